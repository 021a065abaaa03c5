#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick::CompanionEvidenceScrubber {

inline constexpr std::string_view pathPlaceholder = "[path]";
inline constexpr std::string_view urlPlaceholder = "[url]";
inline constexpr std::string_view emailPlaceholder = "[email]";
inline constexpr std::string_view tokenPlaceholder = "[token]";
inline constexpr std::string_view redactedPlaceholder = "[redacted]";

// Split from a word before it is classified.
inline constexpr std::string_view leadingPunctuation = "([{<\"'`";
inline constexpr std::string_view trailingPunctuation = ")]}>\"'`.,;:!?";

// The ICU patterns, written so that every search is linear in the text and
// keeps one saved state per loop rather than one per character (the engine
// saves a state per character for "\S+", "{n,}" and possessive loops, but
// not for a greedy loop over a set). Where a plain pattern would backtrack over
// the rest of the text from every starting point, an equivalent form bounds
// each attempt.
namespace pattern {
inline constexpr std::string_view completion = R"re(^Agent-reported completion via [^:]*:\s*)re";
inline constexpr std::string_view authorization =
    R"re((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{6}[A-Za-z0-9._~+/=-]*)re";
// Any scheme word, but only as the value of an authorization header: "Token"
// and the like are too common in prose to be taken anywhere. Two lower-case
// words after the separator are prose ("Authorization: header removed").
inline constexpr std::string_view authorizationHeader =
    R"re((?i)(\b(?:proxy-)?authorization["']?\s*[:=]\s*["']?)(?!(?-i:[a-z]+\s+[a-z]+\b)))re"
    R"re(([A-Za-z][A-Za-z0-9_-]*)\s+[A-Za-z0-9._~+/=-]{6}[A-Za-z0-9._~+/=-]*)re";
// A key word starts at a word boundary, after a letter or digit and an
// underscore (DB_PASSWORD), or as a capital after a letter or digit
// (PGPASSWORD, authToken). A quoted key may close its quote before the
// separator. An authorization key followed by prose, as above, is no key.
inline constexpr std::string_view keyValue =
    R"re((?i)(?:\b|(?<=[A-Za-z0-9]_)|(?-i:(?<=[A-Za-z0-9])(?=[A-Z]))))re"
    R"re((password|passwd|pwd|secret[_-]?key|secret|client[_-]?secret|token|access[_-]?token|refresh[_-]?token|)re"
    R"re(api[_-]?key|apikey|access[_-]?key|private[_-]?key|)re"
    R"re(authorization(?!["']?\s*[:=]\s*(?-i:[a-z]+\s+[a-z]+\b))|cookie|session[_-]?id|sessionid))re"
    R"re((["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s]+))re";
// A password given to a program on its command line: --password (or
// --passwd) and its value, OpenSSL's "pass:" argument, and -p where docker,
// podman or sshpass read a password from it (elsewhere -p is a port or a
// count). A value that starts with a dash is the next option.
inline constexpr std::string_view passwordOption =
    R"re(((?<![\w-])--?passw(?:or)?d(?:=|\s+)|(?<![\w-])-pass(?:in|out)?\s+pass:)re"
    R"re(|\b(?:docker|podman)\s+login(?:\s+[^\s]+){0,6}?\s+-p\s+|\bsshpass(?:\s+-[^\s]+){0,4}?\s+-p\s*))re"
    R"re((?!-)("[^"]*"|'[^']*'|[^\s]+))re";
// The password of a .netrc entry: "machine <host> login <user> password <value>".
inline constexpr std::string_view netrcPassword =
    R"re((\bmachine\s+[^\s]+\s+login\s+[^\s]+\s+password\s+)("[^"]*"|'[^']*'|[^\s]+))re";
// A cookie header and its first value; the "; name=value" pairs after it go
// too, taken without the engine, which would save a state for every pair.
inline constexpr std::string_view cookieHeader = R"re((?i)(\b(?:set-)?cookie["']?\s*:\s*["']?)[^\s;"']+)re";
// The credentials of a container registry's client configuration (JSON).
inline constexpr std::string_view registryAuth = R"re(("(?:auth|identitytoken|registrytoken)"\s*:\s*)"[^"]*")re";
// A storage account key in a connection string, up to the ";" that ends it.
inline constexpr std::string_view accountKey = R"re((?i)(\baccount[_-]?key\s*=\s*)[^\s;]+)re";
// The password of a "user:password" pair given to -u or --user (curl and
// its kin); the user name stays.
inline constexpr std::string_view userOption = R"re((?<![^\s])((?:-u|--user)(?:=|\s+)["']?[^\s:"']*:)[^\s"']+)re";
// The armour lines of a private key, whose body goes with them.
inline constexpr std::string_view privateKeyBegin = R"re(-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----)re";
inline constexpr std::string_view privateKeyEnd = R"re(-----END [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----)re";
// Holds a match exactly when "[^\s@]+@[^\s@]+\.[A-Za-z]{2,}" does: one character
// before the "@" and two letters after the dot decide.
inline constexpr std::string_view email = R"re([^\s@]@[^\s@]+\.[A-Za-z]{2})re";
// A UUID or 32 hexadecimal digits or more (sharing their first eight), or a
// known credential shape. An open repetition at the end of an alternative is
// cut to its minimum, which decides alone; a compact JSON Web Token is tried
// once per run of its characters, from the run's first "eyJ", which leaves the
// longest tail for the rest.
inline constexpr std::string_view distinctiveToken =
    R"re((?i:[0-9a-f]{8}(?:-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{24})))re"
    R"re(|gh[pousr]_[A-Za-z0-9]{8})re"
    R"re(|github_pat_[A-Za-z0-9_]{8})re"
    R"re(|sk-[A-Za-z0-9_-]{8})re"
    R"re(|sk_(?:live|test)_[A-Za-z0-9]{8})re"
    R"re(|[rp]k_(?:live|test)_[A-Za-z0-9]{8})re"
    R"re(|xox[baprs]-[A-Za-z0-9-]{8})re"
    R"re(|mwp_[A-Za-z0-9_-]{8})re"
    R"re(|AKIA[A-Z0-9]{12})re"
    R"re(|ASIA[A-Z0-9]{12})re"
    R"re(|AIza[A-Za-z0-9_-]{20})re"
    R"re(|ya29\.[A-Za-z0-9_-]{8})re"
    R"re(|glpat-[A-Za-z0-9_-]{8})re"
    R"re(|npm_[A-Za-z0-9]{20})re"
    R"re(|pypi-[A-Za-z0-9_-]{20})re"
    R"re(|(?<![A-Za-z0-9_-])(?>[A-Za-z0-9_-]*?eyJ)[A-Za-z0-9_-]{8}[A-Za-z0-9_-]*\.[A-Za-z0-9_-]{4})re";
// Shortest text any alternative above can match.
inline constexpr int distinctiveTokenMinLength = 11;
inline constexpr std::string_view fraction = R"re(^[0-9]+/[0-9]+$)re";
// A number per short unit ("10/s", "2.5/min"): a rate, never a path worth hiding.
inline constexpr std::string_view rate = R"re(^[0-9]+(?:\.[0-9]+)?/[A-Za-z]{1,3}$)re";
inline constexpr std::string_view issueReference = R"re(^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+#[0-9]+$)re";
inline constexpr std::string_view genericToken = R"re(^[A-Za-z0-9_+/=.-]+$)re";
inline constexpr int genericTokenMinLength = 24;
// Matches what "^(/[A-Za-z0-9_.~%-]+)*/?$" matches, without a saved state for
// every path segment.
inline constexpr std::string_view githubPath = R"re(^(?!.*//)(?:/[A-Za-z0-9_.~%/-]*)?$)re";
}  // namespace pattern

// One line of text with credentials, tokens, e-mail addresses, local paths and
// links other than to GitHub replaced by placeholders. Never fails.
std::string scrub(std::string_view text);

// At most `maxLength` Unicode scalars (for a positive limit). A shortened text
// ends in an ellipsis and never ends inside a user-perceived character.
std::string cap(std::string_view text, std::int64_t maxLength);

// What every free text leaving the machine goes through.
std::string scrubAndCap(std::string_view text, std::int64_t maxLength);

// The newest non-blank entry (the list runs oldest first), scrubbed and capped;
// none when there is no such entry or it scrubs to nothing.
std::optional<std::string> summary(const std::vector<std::string>& evidence, std::int64_t maxLength);

}  // namespace marlowick::CompanionEvidenceScrubber
