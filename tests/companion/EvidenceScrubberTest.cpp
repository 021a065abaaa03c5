#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "companion/EvidenceScrubber.h"

namespace marlowick::CompanionEvidenceScrubber {
namespace {

struct Case {
  std::string input;
  std::string scrubbed;
};

void expectScrubs(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(scrub(c.input), c.scrubbed) << "input: " << c.input;
}

TEST(EvidenceScrubber, CollapsesWhiteSpaceControlAndFormatCharacters) {
  expectScrubs({
      {"  ran\tthe\n\ntests \r\n ", "ran the tests"},
      {"a\u00a0b\u2028c\u3000d\u0085e", "a b c d e"},
      {"bell\u0007here", "bell here"},
      {"zero\u200bwidth soft\u00adhyphen", "zero width soft hyphen"},
      // A zero-width joiner is a format character, so a joined emoji falls apart.
      {"\U0001F469\u200D\U0001F4BB done", "\U0001F469 \U0001F4BB done"},
      {"\u200b\n\t", ""},
      {"", ""},
  });
}

TEST(EvidenceScrubber, DropsTheSourceOfACompletionReport) {
  expectScrubs({
      {"Agent-reported completion via codex-mcp:   all 42 tests pass", "Agent-reported completion: all 42 tests pass"},
      {"Agent-reported completion via x:done", "Agent-reported completion: done"},
      {"Agent-reported completion via nothing else", "Agent-reported completion via nothing else"},
      {"Note: Agent-reported completion via x: y", "Note: Agent-reported completion via x: y"},
      {"agent-reported completion via x: y", "agent-reported completion via x: y"},
  });
}

TEST(EvidenceScrubber, RedactsAuthorizationSchemes) {
  expectScrubs({
      {"curl -H Bearer abc.def-123~+/=", "curl -H Bearer [redacted]"},
      {"BASIC dXNlcjpw", "BASIC [redacted]"},
      {"bearer\n\tabcdef", "bearer [redacted]"},
      {"Bearer abcde", "Bearer abcde"},
      {"unbearer abcdefgh", "unbearer abcdefgh"},
      // The header's scheme word is then taken as the value of its key word.
      {"Authorization: Bearer abcdef123456", "Authorization: [redacted] [redacted]"},
  });
}

TEST(EvidenceScrubber, RedactsValuesAfterKeyWords) {
  expectScrubs({
      {R"(password = "correct horse battery" then)", "password = [redacted] then"},
      {"Client-Secret='a b c'", "Client-Secret=[redacted]"},
      {"api_key=abc123 apikey:x ApiKey = y", "api_key=[redacted] apikey:[redacted] ApiKey = [redacted]"},
      {"access-token: t1 refresh_token=t2 private_key=k",
       "access-token: [redacted] refresh_token=[redacted] private_key=[redacted]"},
      {"pwd=1 passwd=2 secret=3 cookie=a=b; sessionid=4 session-id=5",
       "pwd=[redacted] passwd=[redacted] secret=[redacted] cookie=[redacted] sessionid=[redacted] "
       "session-id=[redacted]"},
      {R"(token="unclosed value)", "token=[redacted] value"},
      // A key word glued to a letter, digit or underscore is not one.
      {"mytoken=abc 2pwd=abc _password=abc", "mytoken=abc 2pwd=abc _password=abc"},
      {"token is here", "token is here"},
  });
}

// Credentials as people paste them, and prose that only looks like them.
TEST(EvidenceScrubber, RedactsCommonCredentialFormsAndKeepsProse) {
  const std::string key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\n"
      "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "QyNTUxOQAAACBxqfZ4\n"
      "AAAEC0c2U=\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  expectScrubs({
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=[redacted]"},
      {"PGPASSWORD=hunter2", "PGPASSWORD=[redacted]"},
      {R"(MYSQL_ROOT_PASSWORD: "Tr0ub4dor&3")", "MYSQL_ROOT_PASSWORD: [redacted]"},
      {"SECRET_KEY=django-insecure-9x!k2@q", "SECRET_KEY=[redacted]"},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENG", "AWS_SECRET_ACCESS_KEY=[redacted]"},
      {R"({"password":"hunter2","api_key":"abc123"})", R"({"password":[redacted],"api_key":[redacted]})"},
      {R"({"token": "tok_live_abc"})", R"({"token": [redacted]})"},
      {"Authorization: Token 3b5f0c8a", "Authorization: [redacted] [redacted]"},
      {"curl -u admin:hunter2", "curl -u admin:[redacted]"},
      {R"(DB_PASSWORD=hunter2 and {"api_key":"abc123"})", R"(DB_PASSWORD=[redacted] and {"api_key":[redacted]})"},
      {"db_password: hunter2 authToken=abc", "db_password: [redacted] authToken=[redacted]"},
      // The whole block goes, its short last line included; without its last
      // armour line, the rest of the text goes with it.
      {"key:\n" + key + "then done", "key: [redacted] then done"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\nAbC9=", "[redacted]"},
      {"tokens: 1500 used", "tokens: 1500 used"},
      {"the password field is now validated", "the password field is now validated"},
      {"passwordless login works", "passwordless login works"},
      {"token bucket refills at 10/s", "token bucket refills at 10/s"},
      {"secretary", "secretary"},
      {"Authorization header is checked", "Authorization header is checked"},
  });
}

// Passwords as programs take them on their command lines and as
// configuration files hold them, beside options and prose that only look like
// them: the left column loses its secret, the right one stays as it is.
TEST(EvidenceScrubber, RedactsPasswordsGivenToProgramsAndKeepsTheirLookAlikes) {
  expectScrubs({
      {"mysql --password Hunter2Secret", "mysql --password [redacted]"},
      {"--password=Hunter2Secret", "--password=[redacted]"},
      {"mysql -u root --passwd 'Hunter 2' -h db", "mysql -u root --passwd [redacted] -h db"},
      {"machine api.example.com login bob password s3cr3tPa55",
       "machine api.example.com login bob password [redacted]"},
      {"openssl pkcs12 -passout pass:Hunter2Secret", "openssl pkcs12 -passout pass:[redacted]"},
      {"openssl rsa -passin pass:Hunter2Secret -pass pass:Other2Secret",
       "openssl rsa -passin pass:[redacted] -pass pass:[redacted]"},
      {"docker login -p MyP4ssw0rd123 registry", "docker login -p [redacted] registry"},
      {"podman login -u bob -p MyP4ssw0rd123 registry", "podman login -u bob -p [redacted] registry"},
      {"sshpass -p 'Hunter2!' ssh host", "sshpass -p [redacted] ssh host"},
      {"Cookie: sessionid=abc123def; csrftoken=Xy7PqR2s", "Cookie: [redacted]"},
      {R"({"Cookie": "a=1; b=2", "x": 1})", R"({"Cookie": [redacted], "x": 1})"},
      {R"({"auths":{"r.io":{"auth":"dXNlcjpwYXNzd29yZA=="}}})", R"({"auths":{"r.io":{"auth":[redacted]}}})"},
      {R"({"identitytoken": "eyJ0eXAi"})", R"({"identitytoken": [redacted]})"},
      {"AccountKey=Zm9vYmFyYmF6cXV4cXV1eA==;", "AccountKey=[redacted];"},
      {"AccountName=acct;AccountKey=Zm9vYmFyYmF6cXV4cXV1eA==;EndpointSuffix=core.windows.net",
       "AccountName=acct;AccountKey=[redacted];EndpointSuffix=core.windows.net"},
  });
  for (const char* kept : {
           "ssh -p 22 host",
           "docker run -p 8080:80 img",
           "--port 8080",
           "make -j 8",
           "password reset flow tested",
           "login page shows the password field",
           "Authorization: header removed from logs",
           "docker login registry",
           "cookie banner hidden",
           // Options, not passwords: the first prompts, the second reads a file.
           "mysql --password --host db",
           "docker login --password-stdin registry",
           "openssl rsa -passin env:KEY_PASS",
           "the machine learning password field",
       }) {
    EXPECT_EQ(scrub(kept), kept);
  }
}

TEST(EvidenceScrubber, KeepsOnlyCleanGitHubLinks) {
  expectScrubs({
      {"(https://www.github.com/owner/repo/issues/12?tab=1#top).", "(https://github.com/owner/repo/issues/12)."},
      {"(http://github.com/owner/repo/issues/12).", "([url])."},
      {"HTTPS://GitHub.COM/Owner/Repo/pull/3/files#diff", "https://github.com/Owner/Repo/pull/3/files"},
      {"https://github.com https://github.com/", "https://github.com https://github.com/"},
      {"https://github.com/o/r/commit/0123456789abcdef0123456789abcdef01234567", "[url]"},
      {"https://github.com/o/r/blob/main/abcdefghijklmnopqrstuvwx1234", "[url]"},
      {"https://github.com/o/r/tree/ghp_abcdefgh1234", "[url]"},
      {"https://github.com/o//r", "[url]"},
      {"https://github.com/o/r/blob/main/a%20b.md", "https://github.com/o/r/blob/main/a%20b.md"},
      {"https://github.com/o/r\u00e9", "[url]"},
      {"https://github.com/o/r/blob/main/a+b", "[url]"},
      {"https://user@github.com/o/r https://github.com:443/o/r", "[url] [url]"},
      {"https://gist.github.com/o/1 https://example.com/o", "[url] [url]"},
      {"mailto:me@example.org file:///etc/passwd www.example.com WWW.github.com/o", "[url] [url] [url] [url]"},
      {"ftp://github.com/o", "[url]"},
  });
}

TEST(EvidenceScrubber, ReplacesEmailAddresses) {
  expectScrubs({
      {"<jane.doe+ci@example.org>", "<[email]>"},
      {"mail me@x.io,", "mail [email],"},
      {"a@b host@local user@host.c", "a@b host@local user@host.c"},
  });
}

TEST(EvidenceScrubber, ReplacesPathsButKeepsFractionsAndIssueReferences) {
  expectScrubs({
      {"see /tmp/run.log.", "see [path]."},
      {"~/notes ~ C:\\Users\\me src/main.cpp", "[path] [path] [path] [path]"},
      {"passed 41/42 of owner/repo.name#12", "passed 41/42 of owner/repo.name#12"},
      {"1/2/3 owner/repo#x", "[path] [path]"},
      // A rate is a number per unit of at most three letters.
      {"2.5/min, 10/s, 10/tmp4 and 10/secs", "2.5/min, 10/s, [path] and [path]"},
  });
}

TEST(EvidenceScrubber, ReplacesTokens) {
  expectScrubs({
      {"run 123e4567-e89b-12d3-a456-426614174000 and 123E4567-E89B-12D3-A456-426614174000", "run [token] and [token]"},
      {"sha 0123456789abcdef0123456789ABCDEF", "sha [token]"},
      {"id=(0123456789abcdef0123456789abcdef)", "[token])"},
      {"key mwp_abcdefgh mwp_abcdefg", "key [token] mwp_abcdefg"},
      {"abcdefghij1234567890abcd abcdefghij1234567890abc", "[token] abcdefghij1234567890abc"},
      {"abcdefghijklmnopqrstuvwxyz 123456789012345678901234", "abcdefghijklmnopqrstuvwxyz 123456789012345678901234"},
      // Placeholders from the earlier passes stay as they are.
      {"[redacted] [token] arr[0]. (((", "[redacted] [token] arr[0]. ((("},
  });
}

TEST(EvidenceScrubber, RecognisesEveryCredentialShape) {
  struct Shape {
    std::string token;     // the shortest that counts
    std::string tooShort;  // one character short of it
  };
  const std::vector<Shape> shapes = {
      {"ghp_abcd1234", "ghp_abcd123"},
      {"gho_abcd1234", "gho_abcd123"},
      {"ghu_abcd1234", "ghu_abcd123"},
      {"ghs_abcd1234", "ghs_abcd123"},
      {"ghr_abcd1234", "ghr_abcd123"},
      {"github_pat_ab_d1234", "github_pat_ab_d123"},
      {"sk-ab_d-234", "sk-ab_d-23"},
      {"sk_live_abcd1234", "sk_live_abcd123"},
      {"sk_test_abcd1234", "sk_test_abcd123"},
      {"rk_live_abcd1234", "rk_live_abcd123"},
      {"rk_test_abcd1234", "rk_test_abcd123"},
      {"pk_live_abcd1234", "pk_live_abcd123"},
      {"pk_test_abcd1234", "pk_test_abcd123"},
      {"xoxb-abcd-234", "xoxb-abcd-23"},
      {"xoxa-abcd-234", "xoxa-abcd-23"},
      {"xoxp-abcd-234", "xoxp-abcd-23"},
      {"xoxr-abcd-234", "xoxr-abcd-23"},
      {"xoxs-abcd-234", "xoxs-abcd-23"},
      {"mwp_ab_d-234", "mwp_ab_d-23"},
      {"AKIAABCDEFGH1234", "AKIAABCDEFGH123"},
      {"ASIAABCDEFGH1234", "ASIAABCDEFGH123"},
      {"AIzaabcdefghij-_12345678", "AIzaabcdefghij-_1234567"},
      {"ya29.abcd_-12", "ya29.abcd_-1"},
      {"glpat-abcd_-12", "glpat-abcd_-1"},
      {"npm_abcdefghij1234567890", "npm_abcdefghij123456789"},
      {"pypi-abcdefghij_-abcdefgh", "pypi-abcdefghij_-abcdefg"},
      {"eyJhbGciOiJ.eyJz", "eyJhbGciOi.eyJz"},
  };
  for (const Shape& s : shapes) {
    EXPECT_EQ(scrub("k " + s.token + "."), "k [token].") << s.token;
    EXPECT_EQ(scrub("(x" + s.token + "y)"), "([token])") << s.token;
    EXPECT_EQ(scrub(s.tooShort), s.tooShort);
  }
  // Prefixes are case-sensitive, and AWS keys take upper case only.
  for (const char* other : {"GHP_abcd1234", "Sk_live_abcd1234", "AKIAabcdefgh1234", "EYJhbGciOiJ.eyJz"}) {
    EXPECT_EQ(scrub(other), other);
  }
}

// Grapheme clusters decide what counts as a punctuation character.
TEST(EvidenceScrubber, PunctuationCarryingAMarkStaysWithTheWord) {
  expectScrubs({
      {"(/etc/passwd)", "([path])"},
      {"(\u0301/etc/passwd", "[path]"},
  });
}

// Texts long enough that a pattern saving a state per character would make
// the engine give up.
TEST(EvidenceScrubber, ScrubsLongRunsWithoutGivingUp) {
  std::string jwt;
  for (int i = 0; i < 100000; ++i) jwt += "eyJ";
  EXPECT_EQ(scrub(jwt + ".abcd"), "[token]");
  EXPECT_EQ(scrub(R"(password=")" + std::string(300000, 'x')), "password=[redacted]");
  EXPECT_EQ(scrub("Bearer " + std::string(300000, 'x')), "Bearer [redacted]");
  std::string cookie = "Cookie: a=b";
  for (int i = 0; i < 200000; ++i) cookie += "; c=d";
  EXPECT_EQ(scrub(cookie + " kept"), "Cookie: [redacted] kept");
  EXPECT_EQ(scrub("-----BEGIN PRIVATE KEY-----" + std::string(300000, 'x') + "-----END PRIVATE KEY----- after"),
            "[redacted] after");
}

// The patterns are rewritten for linear time; these hold them against the
// plain forms they stand for on many small texts.
class Regex {
 public:
  explicit Regex(std::string_view source) {
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    pattern_.reset(icu::RegexPattern::compile(text, 0, where, status));
    if (U_SUCCESS(status)) matcher_.reset(pattern_->matcher(status));
    EXPECT_TRUE(U_SUCCESS(status)) << source;
  }

  bool finds(const std::string& text) { return run(text, false); }
  bool matches(const std::string& text) { return run(text, true); }
  std::string replaceAll(const std::string& text, const char* replacement) {
    input_ = icu::UnicodeString::fromUTF8(text);
    matcher_->reset(input_);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    matcher_->replaceAll(icu::UnicodeString::fromUTF8(replacement), status).toUTF8String(out);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
  }

 private:
  bool run(const std::string& text, bool whole) {
    input_ = icu::UnicodeString::fromUTF8(text);
    matcher_->reset(input_);
    UErrorCode status = U_ZERO_ERROR;
    bool found = whole ? matcher_->matches(status) : matcher_->find(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return found;
  }

  std::unique_ptr<icu::RegexPattern> pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  icu::UnicodeString input_;
};

// Texts made of `pieces` joined at random, up to `maxPieces` long.
std::vector<std::string> randomTexts(const std::vector<std::string>& pieces, int maxPieces, int count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    out.push_back(std::move(text));
  }
  return out;
}

TEST(PatternEquivalence, Email) {
  Regex plain(R"([^\s@]+@[^\s@]+\.[A-Za-z]{2,})");
  Regex linear(pattern::email);
  for (const std::string& text : randomTexts({"a", "Z", "1", "@", ".", " ", "\u00e9"}, 12, 20000)) {
    EXPECT_EQ(linear.finds(text), plain.finds(text)) << text;
  }
}

TEST(PatternEquivalence, DistinctiveToken) {
  std::vector<Regex> plain;
  for (const char* p :
       {R"((?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})", R"(gh[pousr]_[A-Za-z0-9]{8,})",
        R"(github_pat_[A-Za-z0-9_]{8,})", R"(sk-[A-Za-z0-9_-]{8,})", R"(sk_(live|test)_[A-Za-z0-9]{8,})",
        R"((rk|pk)_(live|test)_[A-Za-z0-9]{8,})", R"(xox[abprs]-[A-Za-z0-9-]{8,})", R"(mwp_[A-Za-z0-9_-]{8,})",
        R"(AKIA[A-Z0-9]{12,})", R"(ASIA[A-Z0-9]{12,})", R"(AIza[A-Za-z0-9_-]{20,})", R"(ya29\.[A-Za-z0-9_-]{8,})",
        R"(glpat-[A-Za-z0-9_-]{8,})", R"(npm_[A-Za-z0-9]{20,})", R"(pypi-[A-Za-z0-9_-]{20,})",
        R"(eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,})", R"((?i)[0-9a-f]{32,})"}) {
    plain.emplace_back(p);
  }
  Regex linear(pattern::distinctiveToken);
  const std::vector<std::string> pieces = {"eyJ",      "eyJ",      "abcd",  "A1",         "-",      "_",    ".",
                                           " ",        "f0e1",     "ABCD",  "0123abcd",   "-0123-", "ghp_", "sk-",
                                           "sk_live_", "pk_test_", "xoxb-", "mwp_",       "AKIA",   "AIza", "ya29.",
                                           "glpat-",   "npm_",     "pypi-", "github_pat_"};
  int matched = 0;
  for (const std::string& text : randomTexts(pieces, 10, 15000)) {
    bool expected = std::any_of(plain.begin(), plain.end(), [&](Regex& p) { return p.finds(text); });
    matched += expected;
    EXPECT_EQ(linear.finds(text), expected) << text;
  }
  EXPECT_GT(matched, 1000);  // the texts reach both answers
}

TEST(PatternEquivalence, GitHubPath) {
  Regex plain(R"(^(/[A-Za-z0-9_.~%-]+)*/?$)");
  Regex linear(pattern::githubPath);
  for (const std::string& text : randomTexts({"/", "/", "a", "%", "~", ".", "-", "+", "?", " "}, 8, 20000)) {
    EXPECT_EQ(linear.matches(text), plain.matches(text)) << text;
  }
}

TEST(PatternEquivalence, Redactions) {
  Regex plainScheme(R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{6,})");
  Regex linearScheme(pattern::authorization);
  Regex plainHeader(R"re((?i)(\b(?:proxy-)?authorization["']?\s*[:=]\s*["']?)(?!(?-i:[a-z]+\s+[a-z]+\b)))re"
                    R"re(([A-Za-z][A-Za-z0-9_-]*)\s+[A-Za-z0-9._~+/=-]{6,})re");
  Regex linearHeader(pattern::authorizationHeader);
  Regex plainKey(
      R"re((?i)(?:\b|(?<=[A-Za-z0-9]_)|(?-i:(?<=[A-Za-z0-9])(?=[A-Z]))))re"
      R"re((password|passwd|pwd|secret[_-]?key|secret|client[_-]?secret|token|access[_-]?token|refresh[_-]?token|)re"
      R"re(api[_-]?key|apikey|access[_-]?key|private[_-]?key|)re"
      R"re(authorization(?!["']?\s*[:=]\s*(?-i:[a-z]+\s+[a-z]+\b))|cookie|session[_-]?id|sessionid))re"
      R"re((["']?\s*[:=]\s*)("[^"]*"|'[^']*'|\S+))re");
  Regex linearKey(pattern::keyValue);
  const std::vector<std::string> pieces = {"Bearer", "basic", " ",     "abc",      "x.y",           "=",     ":",
                                           "\"",     "'",     "token", "Password", "api-key",       "_",     "\u00e9",
                                           "\u00a0", "DB",    "PG",    "PASSWORD", "Authorization", "Token", "header",
                                           "removed"};
  for (const std::string& text : randomTexts(pieces, 10, 20000)) {
    EXPECT_EQ(linearScheme.replaceAll(text, "$1 [redacted]"), plainScheme.replaceAll(text, "$1 [redacted]")) << text;
    EXPECT_EQ(linearHeader.replaceAll(text, "$1$2 [redacted]"), plainHeader.replaceAll(text, "$1$2 [redacted]"))
        << text;
    EXPECT_EQ(linearKey.replaceAll(text, "$1$2[redacted]"), plainKey.replaceAll(text, "$1$2[redacted]")) << text;
  }
}

TEST(EvidenceScrubberCap, CutsAtCharacterBoundaries) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 5 scalars, one character
  struct CapCase {
    std::string text;
    std::int64_t maxLength;
    std::string capped;
  };
  const std::vector<CapCase> cases = {
      {std::string(300, 'a'), 280, std::string(279, 'a') + "\u2026"},
      {std::string(280, 'a'), 280, std::string(280, 'a')},
      {"abc def", 5, "abc\u2026"},
      {"\t  abcdef", 5, "a\u2026"},
      {"ab\ncdef", 4, "ab\n\u2026"},
      {"a\r\nbcd", 4, "a\r\n\u2026"},
      {"ab" + family + "cd", 9, "ab" + family + "cd"},
      {"ab" + family + "cd", 8, "ab" + family + "\u2026"},
      {"ab" + family + "cd", 7, "ab\u2026"},
      {"e\u0301e\u0301e\u0301", 4, "e\u0301\u2026"},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 3, "\U0001F1EB\U0001F1F7\u2026"},
      {"abc", 1, "\u2026"},
      {"", 0, ""},
  };
  for (const CapCase& c : cases) EXPECT_EQ(cap(c.text, c.maxLength), c.capped) << c.text << " at " << c.maxLength;
}

TEST(EvidenceScrubberCap, ScrubsBeforeCapping) {
  std::string text = "token=" + std::string(400, 'x') + " " + std::string(300, 'y');
  EXPECT_EQ(scrubAndCap(text, 20), "token=[redacted] yy\u2026");
  EXPECT_EQ(scrubAndCap("see ~/a.txt", 1000), "see [path]");
}

TEST(EvidenceScrubberSummary, TakesTheNewestNonBlankEntry) {
  EXPECT_EQ(summary({"older", "ran /tmp/x", " \n"}, 280), "ran [path]");
  EXPECT_EQ(summary({"older", std::string(300, 'z')}, 280), std::string(279, 'z') + "\u2026");
  EXPECT_EQ(summary({}, 280), std::nullopt);
  EXPECT_EQ(summary({"  ", "\t"}, 280), std::nullopt);
  // A newest entry that scrubs to nothing hides the older ones.
  EXPECT_EQ(summary({"older", "\u200b"}, 280), std::nullopt);
}

}  // namespace
}  // namespace marlowick::CompanionEvidenceScrubber
