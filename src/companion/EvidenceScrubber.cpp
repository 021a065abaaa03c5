/*
 * Turns free text into one scrubbed line before it leaves the machine: whitespace is collapsed, a
 * completion report's source name is dropped, private key blocks and credentials in headers,
 * options, netrc entries, cookies, registry configs, connection strings and key=value pairs are
 * redacted, and then each word is classified and replaced by a URL, e-mail, token or path
 * placeholder. Patterns are compiled once in a shared static, while each scrub builds its own
 * Matchers, which create ICU matchers on first use. Any engine error becomes EngineFailure, which
 * scrub catches to return the redacted placeholder instead of a half-scrubbed text. cap shortens
 * to a scalar budget with an ellipsis, and summary applies both to the newest non-blank entry.
 */
#include "companion/EvidenceScrubber.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

#include "core/model/GitHubConnection.h"
#include "platform/URLComponents.h"
#include "platform/Unicode.h"
#include "wire/CompanionWire.h"

namespace marlowick::CompanionEvidenceScrubber {

namespace {

// Thrown when the regular-expression engine gives up; the whole text is then
// withheld rather than let through half-scrubbed.
struct EngineFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every engine call on the scrub path reports through here, so one catch in scrub covers them all.
void check(UErrorCode status) {
  if (U_FAILURE(status)) throw EngineFailure(u_errorName(status));
}

icu::UnicodeString unicodeText(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view source) {
  UParseError where;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicodeText(source), 0, where, status));
  // A logic_error rather than EngineFailure, so a broken pattern is not silently turned into
  // "[redacted]" by scrub but escapes from the first call to patterns().
  if (U_FAILURE(status)) throw std::logic_error("bad scrubber pattern: " + std::string(source));
  return compiled;
}

// Compiled once; a compiled pattern is immutable and safe to share between
// threads, while each scrub makes its own matchers.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> completion = compile(pattern::completion);
  std::unique_ptr<icu::RegexPattern> authorization = compile(pattern::authorization);
  std::unique_ptr<icu::RegexPattern> authorizationHeader = compile(pattern::authorizationHeader);
  std::unique_ptr<icu::RegexPattern> keyValue = compile(pattern::keyValue);
  std::unique_ptr<icu::RegexPattern> userOption = compile(pattern::userOption);
  std::unique_ptr<icu::RegexPattern> passwordOption = compile(pattern::passwordOption);
  std::unique_ptr<icu::RegexPattern> netrcPassword = compile(pattern::netrcPassword);
  std::unique_ptr<icu::RegexPattern> cookieHeader = compile(pattern::cookieHeader);
  std::unique_ptr<icu::RegexPattern> registryAuth = compile(pattern::registryAuth);
  std::unique_ptr<icu::RegexPattern> accountKey = compile(pattern::accountKey);
  std::unique_ptr<icu::RegexPattern> privateKeyBegin = compile(pattern::privateKeyBegin);
  std::unique_ptr<icu::RegexPattern> privateKeyEnd = compile(pattern::privateKeyEnd);
  std::unique_ptr<icu::RegexPattern> email = compile(pattern::email);
  std::unique_ptr<icu::RegexPattern> distinctiveToken = compile(pattern::distinctiveToken);
  std::unique_ptr<icu::RegexPattern> fraction = compile(pattern::fraction);
  std::unique_ptr<icu::RegexPattern> rate = compile(pattern::rate);
  std::unique_ptr<icu::RegexPattern> issueReference = compile(pattern::issueReference);
  std::unique_ptr<icu::RegexPattern> genericToken = compile(pattern::genericToken);
  std::unique_ptr<icu::RegexPattern> githubPath = compile(pattern::githubPath);
};

// A function-local static: compiled on first use, and its initialisation is synchronised by the
// language.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// A matcher made on first use, then reset onto each text or part of one.
class Matcher {
 public:
  explicit Matcher(const icu::RegexPattern& pattern) : pattern_(pattern) {}

  // The matcher is reset onto the text before the region is set, because resetting restores the
  // whole text as the region; the matcher then refers to `text`, which must not change while it is
  // used.
  icu::RegexMatcher& on(const icu::UnicodeString& text, int32_t start, int32_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_) {
      matcher_.reset(pattern_.matcher(status));
      check(status);
    }
    matcher_->reset(text);
    matcher_->region(start, limit, status);
    check(status);
    return *matcher_;
  }
  icu::RegexMatcher& on(const icu::UnicodeString& text) { return on(text, 0, text.length()); }

  bool foundIn(const icu::UnicodeString& text, int32_t start, int32_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    bool found = on(text, start, limit).find(status);
    check(status);
    return found;
  }
  bool matchesWhole(const icu::UnicodeString& text, int32_t start, int32_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    bool matched = on(text, start, limit).matches(status);
    check(status);
    return matched;
  }

 private:
  const icu::RegexPattern& pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Built once per scrub, so concurrent scrubs share only the immutable compiled patterns.
struct Matchers {
  Matcher completion{*patterns().completion};
  Matcher authorization{*patterns().authorization};
  Matcher authorizationHeader{*patterns().authorizationHeader};
  Matcher keyValue{*patterns().keyValue};
  Matcher userOption{*patterns().userOption};
  Matcher passwordOption{*patterns().passwordOption};
  Matcher netrcPassword{*patterns().netrcPassword};
  Matcher cookieHeader{*patterns().cookieHeader};
  Matcher registryAuth{*patterns().registryAuth};
  Matcher accountKey{*patterns().accountKey};
  Matcher privateKeyBegin{*patterns().privateKeyBegin};
  Matcher privateKeyEnd{*patterns().privateKeyEnd};
  Matcher email{*patterns().email};
  Matcher distinctiveToken{*patterns().distinctiveToken};
  Matcher fraction{*patterns().fraction};
  Matcher rate{*patterns().rate};
  Matcher issueReference{*patterns().issueReference};
  Matcher genericToken{*patterns().genericToken};
  Matcher githubPath{*patterns().githubPath};
};

bool isSeparator(char32_t c) { return unicode::isWhitespaceOrNewline(c) || unicode::isControlOrFormat(c); }

// Pass 1: one line, words separated by single blanks.
icu::UnicodeString collapseWhitespace(std::string_view utf8) {
  icu::UnicodeString out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  bool blankPending = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (isSeparator(static_cast<char32_t>(c))) {
      blankPending = !out.isEmpty();
      continue;
    }
    if (blankPending) out.append(u' ');
    blankPending = false;
    out.append(c);
  }
  return out;
}

// Every match of the matcher's pattern replaced. The engine's own replaceAll
// ends quietly at an engine failure and would let the rest of the text pass.
void replaceAll(icu::UnicodeString& text, Matcher& matcher, const char16_t* replacement, bool firstOnly = false) {
  icu::RegexMatcher& m = matcher.on(text);
  icu::UnicodeString with(replacement);
  icu::UnicodeString out;
  UErrorCode status = U_ZERO_ERROR;
  bool found = false;
  while (m.find(status)) {
    found = true;
    m.appendReplacement(out, with, status);
    check(status);
    if (firstOnly) break;
  }
  check(status);
  // With no match the text is left as it was instead of being rebuilt.
  if (!found) return;
  m.appendTail(out);
  text = std::move(out);
}

// Pass 2: the reporting source's name does not leave the machine.
void normaliseCompletionReport(icu::UnicodeString& text, Matcher& matcher) {
  static const icu::UnicodeString kStart(u"Agent-reported completion via ");
  // The pattern is anchored at the start, so one replacement is all there can be; "Agent-reported
  // completion via X: done" becomes "Agent-reported completion: done", and the plain prefix test
  // keeps the engine off every other text.
  if (text.startsWith(kStart)) replaceAll(text, matcher, u"Agent-reported completion: ", true);
}

// A private key goes whole, from its first armour line to its last, or to
// the end of the text when that is missing: no line of its body is kept, the
// short last one included.
void removePrivateKeys(icu::UnicodeString& text, Matcher& begin, Matcher& end) {
  static const icu::UnicodeString kArmour(u"-----BEGIN ");
  // A cheap test that keeps texts without any armour line from the engine.
  if (text.indexOf(kArmour) < 0) return;
  icu::UnicodeString out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t kept = 0;  // the text before this is in `out`
  icu::RegexMatcher& header = begin.on(text);
  while (header.find(status)) {
    int32_t start = header.start(status);
    if (start < kept) continue;  // inside a block already removed
    int32_t stop = text.length();
    // The footer is searched only after this header, so an END line earlier in the text does not
    // close the block.
    icu::RegexMatcher& footer = end.on(text, header.end(status), text.length());
    if (footer.find(status)) stop = footer.end(status);
    check(status);
    out.append(text, kept, start - kept).append(u"[redacted]");
    kept = stop;
    if (stop == text.length()) break;
  }
  check(status);
  // Nothing was removed: no header matched, since a block at the very start still leaves
  // "[redacted]" in `out`.
  if (kept == 0 && out.isEmpty()) return;
  out.append(text, kept, text.length() - kept);
  text = std::move(out);
}

// Where the "; name=value" pairs that follow `start` end: a cookie header's
// later pairs, each after a semicolon and at most one blank.
int32_t cookiePairsEnd(const icu::UnicodeString& text, int32_t start) {
  auto isValueCharacter = [](char16_t c) { return c != u' ' && c != u';' && c != u'"' && c != u'\''; };
  int32_t length = text.length();
  while (start < length && text.charAt(start) == u';') {
    int32_t at = start + 1;
    if (at < length && text.charAt(at) == u' ') ++at;
    int32_t name = at;
    while (at < length && isValueCharacter(text.charAt(at)) && text.charAt(at) != u'=') ++at;
    if (at == name || at == length || text.charAt(at) != u'=') break;
    ++at;
    while (at < length && isValueCharacter(text.charAt(at))) ++at;
    start = at;
  }
  return start;
}

// Every cookie header's value goes, all its pairs with it.
void redactCookieHeaders(icu::UnicodeString& text, Matcher& matcher) {
  icu::RegexMatcher& header = matcher.on(text);
  icu::UnicodeString out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t kept = 0;  // the text before this is in `out`
  // Searching from `kept` starts past the pairs already taken, so no header is found inside a
  // value that is being removed.
  while (header.find(kept, status)) {
    // Group 1 ends where the value begins, so "Cookie: " itself stays.
    int32_t valueStart = header.end(1, status);
    int32_t valueEnd = cookiePairsEnd(text, header.end(status));
    check(status);
    out.append(text, kept, valueStart - kept).append(u"[redacted]");
    kept = valueEnd;
  }
  check(status);
  // A found header always moves `kept` past zero, so zero means there was none.
  if (kept == 0) return;
  out.append(text, kept, text.length() - kept);
  text = std::move(out);
}

// Only ASCII counts: without the check U+0128 would be cut to the char "(" and be taken for
// punctuation.
bool isIn(std::string_view set, char16_t c) { return c < 0x80 && set.find(static_cast<char>(c)) != set.npos; }

// Whether the unit at `i` is a user-perceived character of its own within [start, limit).
bool standsAlone(const icu::UnicodeString& text, int32_t i, int32_t start, int32_t limit) {
  if (i > start && unicode::joinsNext(static_cast<char32_t>(text.char32At(i - 1)))) return false;
  return i + 1 >= limit || !unicode::joinsPrevious(static_cast<char32_t>(text.char32At(i + 1)));
}

// Lower-casing the whole text would give the same answer for the prefixes
// used here: no other character lowers to one of their letters.
bool startsWithIgnoringASCIICase(const icu::UnicodeString& text, int32_t start, int32_t limit,
                                 std::u16string_view prefix) {
  if (limit - start < static_cast<int32_t>(prefix.size())) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    char16_t c = text.charAt(start + static_cast<int32_t>(k));
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[k]) return false;
  }
  return true;
}

bool contains(const icu::UnicodeString& text, int32_t start, int32_t limit, const icu::UnicodeString& what) {
  return text.indexOf(what, start, limit - start) >= 0;
}

bool isASCIILetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isASCIIDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Splits the line at blanks and sends each word's core, its punctuation stripped, through one
// ordered classification; the punctuation is copied around the result.
class TokenRewriter {
 public:
  explicit TokenRewriter(Matchers& m) : m_(m) {}

  // Pass 5.
  icu::UnicodeString rewrite(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    int32_t length = text.length();
    for (int32_t start = 0; start < length;) {
      // Empty pieces between repeated blanks are skipped, so the output has single blanks even
      // after replacements.
      int32_t end = text.indexOf(u' ', start);
      if (end < 0) end = length;
      if (end > start) {
        if (!out.isEmpty()) out.append(u' ');
        rewritePiece(text, start, end, out);
      }
      start = end + 1;
    }
    return out;
  }

 private:
  void rewritePiece(const icu::UnicodeString& text, int32_t start, int32_t end, icu::UnicodeString& out) {
    int32_t coreStart = start;
    int32_t coreEnd = end;
    while (coreStart < coreEnd && isIn(leadingPunctuation, text.charAt(coreStart)) &&
           standsAlone(text, coreStart, coreStart, coreEnd)) {
      ++coreStart;
    }
    // Stripping from the end never removes a "[", so this holds throughout.
    bool holdsOpeningBracket = text.indexOf(u'[', coreStart, coreEnd - coreStart) >= 0;
    while (coreEnd > coreStart && isIn(trailingPunctuation, text.charAt(coreEnd - 1)) &&
           standsAlone(text, coreEnd - 1, coreStart, coreEnd)) {
      // Example: "a[0]." loses its final "." but keeps "]" because the core holds "[".
      if (text.charAt(coreEnd - 1) == u']' && holdsOpeningBracket) break;  // a subscript such as a[0] stays whole
      --coreEnd;
    }
    // A word of punctuation alone is copied unchanged.
    if (coreStart == coreEnd) {
      out.append(text, start, end - start);
      return;
    }
    out.append(text, start, coreStart - start);
    classify(text, coreStart, coreEnd, out);
    out.append(text, coreEnd, end - coreEnd);
  }

  void classify(const icu::UnicodeString& text, int32_t start, int32_t limit, icu::UnicodeString& out) {
    static const icu::UnicodeString kSchemeSeparator(u"://");
    static const icu::UnicodeString kAt(u"@");
    if (contains(text, start, limit, kSchemeSeparator) || startsWithIgnoringASCIICase(text, start, limit, u"www.") ||
        startsWithIgnoringASCIICase(text, start, limit, u"mailto:") ||
        startsWithIgnoringASCIICase(text, start, limit, u"file:")) {
      std::optional<std::string> link = githubLink(text.tempSubStringBetween(start, limit));
      out.append(link ? unicodeText(*link) : unicodeText(urlPlaceholder));
      return;
    }
    // The "@" test keeps the engine off most words.
    if (contains(text, start, limit, kAt) && m_.email.foundIn(text, start, limit)) {
      out.append(unicodeText(emailPlaceholder));
      return;
    }
    if (isDistinctiveToken(text, start, limit)) {
      out.append(unicodeText(tokenPlaceholder));
      return;
    }
    char16_t first = text.charAt(start);
    // After the token tests, so a token holding a "/" is reported as a token; "3/4", "10/s" and
    // "org/repo#12" stay, while "~/notes" or "a/b.txt" become "[path]".
    if (first == u'~' || text.indexOf(u'/', start, limit - start) >= 0 ||
        text.indexOf(u'\\', start, limit - start) >= 0) {
      bool kept = m_.fraction.matchesWhole(text, start, limit) || m_.rate.matchesWhole(text, start, limit) ||
                  m_.issueReference.matchesWhole(text, start, limit);
      out.append(kept ? text.tempSubStringBetween(start, limit) : unicodeText(pathPlaceholder));
      return;
    }
    // Any word with "/" was settled above, so this rule only sees cores without one.
    if (isGenericToken(text, start, limit)) {
      out.append(unicodeText(tokenPlaceholder));
      return;
    }
    out.append(text, start, limit - start);
  }

  bool isDistinctiveToken(const icu::UnicodeString& text, int32_t start, int32_t limit) {
    // Shorter cores cannot match any alternative, so the engine is skipped for them.
    return limit - start >= pattern::distinctiveTokenMinLength && m_.distinctiveToken.foundIn(text, start, limit);
  }

  bool isGenericToken(const icu::UnicodeString& text, int32_t start, int32_t limit) {
    // Example: a 24-letter word without a digit stays, while 24 or more token characters mixing
    // ASCII letters and digits become "[token]".
    if (limit - start < pattern::genericTokenMinLength || !m_.genericToken.matchesWhole(text, start, limit))
      return false;
    bool letter = false;
    bool digit = false;
    for (int32_t i = start; i < limit; ++i) {
      letter = letter || isASCIILetter(text.charAt(i));
      digit = digit || isASCIIDigit(text.charAt(i));
    }
    return letter && digit;
  }

  // The link on the GitHub web host without query, fragment or "www.", when
  // its path carries nothing that looks like a secret.
  std::optional<std::string> githubLink(const icu::UnicodeString& core) {
    std::string utf8;
    core.toUTF8String(utf8);
    std::optional<URLComponents> url = URLComponents::parse(utf8);
    if (!url || unicode::toLower(url->scheme) != "https") return std::nullopt;
    std::string host = unicode::toLower(url->host);
    std::string_view webHost = GitHubConnection::kWebHost;
    if (host != webHost && host != "www." + std::string(webHost)) return std::nullopt;
    if (url->hasUserInfo || url->hasPort) return std::nullopt;

    icu::UnicodeString path = unicodeText(url->percentEncodedPath);
    if (!path.isEmpty()) {
      // The whole path must have the plain segment shape and hold no distinctive token, and then
      // each piece must not look like a generic token.
      if (!m_.githubPath.matchesWhole(path, 0, path.length()) || isDistinctiveToken(path, 0, path.length())) {
        return std::nullopt;
      }
      for (const std::string& piece : URLComponents::pathPieces(url->percentEncodedPath)) {
        icu::UnicodeString text = unicodeText(piece);
        if (isGenericToken(text, 0, text.length())) return std::nullopt;
      }
    }
    return "https://" + std::string(webHost) + url->percentEncodedPath;
  }

  Matchers& m_;
};

std::string scrubText(std::string_view text) {
  Matchers matchers;
  icu::UnicodeString line = collapseWhitespace(text);
  normaliseCompletionReport(line, matchers.completion);
  removePrivateKeys(line, matchers.privateKeyBegin, matchers.privateKeyEnd);
  // Needs no separator, so it runs on every text.
  replaceAll(line, matchers.authorization, u"$1 [redacted]");
  replaceAll(line, matchers.passwordOption, u"$1[redacted]");
  replaceAll(line, matchers.netrcPassword, u"$1[redacted]");
  // A key word's separator is a colon or an equals sign, as is a user and
  // password pair's.
  if (line.indexOf(u':') >= 0 || line.indexOf(u'=') >= 0) {
    replaceAll(line, matchers.authorizationHeader, u"$1$2 [redacted]");
    // Before the key words, which would take only a cookie header's first pair.
    redactCookieHeaders(line, matchers.cookieHeader);
    replaceAll(line, matchers.registryAuth, u"$1[redacted]");
    replaceAll(line, matchers.accountKey, u"$1[redacted]");
    replaceAll(line, matchers.keyValue, u"$1$2[redacted]");
    replaceAll(line, matchers.userOption, u"$1[redacted]");
  }
  // Word rewriting comes last, after the credential passes have already replaced their values.
  icu::UnicodeString scrubbed = TokenRewriter(matchers).rewrite(line);
  std::string out;
  scrubbed.toUTF8String(out);
  return out;
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Any engine failure withholds the whole text; other exceptions pass through.
std::string scrub(std::string_view text) {
  try {
    return scrubText(text);
  } catch (const EngineFailure&) {
    return std::string(redactedPlaceholder);
  }
}

// Example: "hello world" with a limit of 5 keeps four scalars, "hell", then the ellipsis; a limit
// of zero or less leaves the ellipsis alone. Blanks and tabs at either end of the kept part are
// trimmed, so the result can be shorter still.
std::string cap(std::string_view text, std::int64_t maxLength) {
  if (wire::CompanionWire::codePointLength(text) <= maxLength) return std::string(text);
  std::int64_t budget = maxLength > 0 ? maxLength - 1 : 0;
  std::string_view taken = text.substr(0, unicode::graphemePrefixLength(text, budget));
  while (!taken.empty() && isBlankOrTab(taken.front())) taken.remove_prefix(1);
  while (!taken.empty() && isBlankOrTab(taken.back())) taken.remove_suffix(1);
  return std::string(taken) + "\u2026";
}

std::string scrubAndCap(std::string_view text, std::int64_t maxLength) { return cap(scrub(text), maxLength); }

// Walks from the newest entry back; the first non-blank one decides, and if it scrubs to nothing
// no older entry is tried.
std::optional<std::string> summary(const std::vector<std::string>& evidence, std::int64_t maxLength) {
  for (auto entry = evidence.rbegin(); entry != evidence.rend(); ++entry) {
    if (unicode::isBlank(*entry)) continue;
    std::string scrubbed = scrub(*entry);
    if (scrubbed.empty()) return std::nullopt;
    return cap(scrubbed, maxLength);
  }
  return std::nullopt;
}

}  // namespace marlowick::CompanionEvidenceScrubber
