/*
 * Turns one line of a Claude or Codex JSONL transcript into an observation. parse decodes the line
 * and checks its timestamp against the caller's clock. It then hands the record to claudeRecord or
 * codexRecord, which reduce it to a Said: the agent's text, a tool message, or both. From the text
 * it builds a one-line message capped in graphemes and scans it with completionMarkers.
 * completionMarkers splits the text with forEachLine, skips fenced and indented code, and
 * pre-filters lines with isCandidate before running the shared static pattern.
 */
#include "core/sessions/SessionObservationParser.h"

#include <algorithm>

#include "platform/Json.h"
#include "platform/Regex.h"
#include "platform/Unicode.h"

namespace marlowick::SessionObservationParser {

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Text limits in user-perceived characters.
constexpr std::size_t kToolNameLength = 80;
constexpr std::size_t kMessageLength = 240;
constexpr std::size_t kEvidenceLength = 300;

constexpr std::string_view kToolResult = "Tool returned a result";

// objectAt returns this by reference in place of a missing or non-object member; static storage
// keeps that reference valid.
const object kEmptyObject;

// A member of the wrong type counts as absent.
std::optional<std::string_view> stringAt(const object& record, std::string_view key) {
  const value* found = record.if_contains(key);
  if (!found || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_string());
}

const object& objectAt(const object& record, std::string_view key) {
  const value* found = record.if_contains(key);
  return found && found->is_object() ? found->get_object() : kEmptyObject;
}

// A content list counts only when every element is an object.
std::vector<const object*> contentItems(const object& message) {
  std::vector<const object*> items;
  const value* found = message.if_contains("content");
  if (!found || !found->is_array()) return items;
  for (const value& element : found->get_array()) {
    // One non-object element discards the whole list, so a mixed content list yields neither text
    // nor tool items.
    if (!element.is_object()) return {};
    items.push_back(&element.get_object());
  }
  return items;
}

// An absent or non-string "type" is an empty optional, which never equals any type.
bool hasType(const object& item, std::string_view type) { return stringAt(item, "type") == type; }

// The `text` strings of the items of one type, joined with line feeds.
std::string joinedText(const std::vector<const object*>& items, std::string_view type) {
  std::string text;
  bool first = true;
  for (const object* item : items) {
    if (!hasType(*item, type)) continue;
    auto words = stringAt(*item, "text");
    if (!words) continue;
    // Skipped items add no separator: text "a", a tool item, then text "b" give "a\nb".
    if (!first) text += '\n';
    text += *words;
    first = false;
  }
  return text;
}

std::string usingTool(const object& item) {
  std::string_view name = stringAt(item, "name").value_or("tool");
  return "Using tool: " + std::string(unicode::leadingGraphemes(name, kToolNameLength));
}

// What one record says: the agent's words, or a tool message, or neither.
struct Said {
  std::string text;
  std::optional<std::string> toolMessage;
};

std::optional<Said> claudeRecord(const object& record, const std::string& sessionID) {
  // Records of another session, or without a string "sessionId", are dropped first.
  if (stringAt(record, "sessionId") != sessionID) return std::nullopt;
  const object& message = objectAt(record, "message");
  std::vector<const object*> content = contentItems(message);
  auto type = stringAt(record, "type");
  if (type == "assistant" && stringAt(message, "role") == "assistant") {
    Said said{joinedText(content, "text"), std::nullopt};
    auto tool =
        std::find_if(content.begin(), content.end(), [](const object* item) { return hasType(*item, "tool_use"); });
    // Only the first tool_use item names the tool. Text and tool message can both be set.
    if (tool != content.end()) said.toolMessage = usingTool(**tool);
    return said;
  }
  // A user record counts only through a tool_result item, and its own words are not kept.
  if (type == "user" &&
      std::any_of(content.begin(), content.end(), [](const object* item) { return hasType(*item, "tool_result"); })) {
    return Said{{}, std::string(kToolResult)};
  }
  return std::nullopt;
}

std::optional<Said> codexRecord(const object& record) {
  if (stringAt(record, "type") != "response_item") return std::nullopt;
  const value* found = record.if_contains("payload");
  if (!found || !found->is_object()) return std::nullopt;
  const object& payload = found->get_object();
  auto type = stringAt(payload, "type");
  if (!type) return std::nullopt;
  if (*type == "message") {
    if (stringAt(payload, "role") != "assistant") return std::nullopt;
    // Only "output_text" items of assistant messages become text.
    return Said{joinedText(contentItems(payload), "output_text"), std::nullopt};
  }
  if (*type == "function_call" || *type == "custom_tool_call") return Said{{}, usingTool(payload)};
  if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    return Said{{}, std::string(kToolResult)};
  }
  return std::nullopt;
}

std::string replaceLineFeeds(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Line breaks end lines: U+000A to U+000D, U+0085, U+2028 and U+2029. Returns
// the length of the break at `at`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  // Bytes 0x0A to 0x0D are single-byte breaks, so "\r\n" counts as two and an empty line is
  // visited between them.
  if (c >= 0x0A && c <= 0x0D) return 1;
  // substr clips at the text's end, so a sequence cut short there does not match.
  if (c == 0xC2 && text.substr(at, 2) == "\xC2\x85") return 2;
  if (c == 0xE2 && (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9")) return 3;
  return 0;
}

template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t length = lineBreakAt(text, at)) {
      visit(text.substr(start, at - start));
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  // A trailing break adds no empty last line, text without breaks is one line, and empty text
  // visits nothing.
  if (start < text.size()) visit(text.substr(start));
}

const Regex& completionPattern() {
  static const Regex pattern(
      R"(^(?:- \[[xX]\] |)([A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)+)(?:: completed|: done)? [—–-] (.+)$)");
  return pattern;
}

// The pattern alone would accept a bare "ID — evidence" line. Only lines with a checked box or ":
// completed " / ": done " reach it, so such a line reports nothing.
bool isCandidate(std::string_view line) {
  return line.starts_with("- [x] ") || line.starts_with("- [X] ") ||
         line.find(": completed ") != std::string_view::npos || line.find(": done ") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> identity(const object& record, SessionFormat format) {
  if (format == SessionFormat::claude) {
    // For Claude any string "sessionId" counts, the empty one included. The Codex path reads only
    // "session_meta" records.
    if (auto session = stringAt(record, "sessionId")) return std::string(*session);
    return std::nullopt;
  }
  if (stringAt(record, "type") != "session_meta") return std::nullopt;
  const value* payload = record.if_contains("payload");
  if (!payload || !payload->is_object()) return std::nullopt;
  if (auto id = stringAt(payload->get_object(), "id")) return std::string(*id);
  return std::nullopt;
}

std::optional<std::string> agentIdentity(const object& record, SessionFormat format) {
  if (format != SessionFormat::claude) return std::nullopt;
  auto agent = stringAt(record, "agentId");
  if (!agent || agent->empty()) return std::nullopt;
  return std::string(*agent);
}

std::optional<SessionObservation> parse(std::string_view line, SessionFormat format, const std::string& sessionID,
                                        const std::string& eventID, Timestamp now) {
  value root = json::parse(line);
  // A top-level list is skipped quietly. Any other non-object throws, which callers can count as
  // malformed.
  if (root.is_array()) return std::nullopt;
  if (!root.is_object()) throw json::DecodeError("a transcript record must be a JSON object or list");
  const object& record = root.get_object();

  auto stamp = stringAt(record, "timestamp");
  if (!stamp) return std::nullopt;
  std::optional<Timestamp> occurredAt = timestamp::parseInternetDateTime(*stamp);
  // Only records dated more than kFutureTolerance after `now` are dropped; older records of any
  // age pass.
  if (!occurredAt || *occurredAt > now + kFutureTolerance) return std::nullopt;

  // Every format other than claude takes the Codex path.
  std::optional<Said> said = format == SessionFormat::claude ? claudeRecord(record, sessionID) : codexRecord(record);
  if (!said) return std::nullopt;
  std::string text = unicode::trim(said->text);
  if (text.empty() && !said->toolMessage) return std::nullopt;

  SessionObservation observation{eventID, *occurredAt, {}, {}};
  // When there is text, the tool message is dropped, and completions come only from the trimmed
  // text.
  if (text.empty()) {
    // A tool's name is the agent's text too: the message stays one line.
    observation.message = replaceLineFeeds(std::move(*said->toolMessage));
  } else {
    observation.completions = completionMarkers(text);
    // Markers are found before line feeds become spaces, because the scan is line by line. Only
    // "\n" is replaced: "\r" and the other breaks stay.
    observation.message = std::string(unicode::leadingGraphemes(replaceLineFeeds(text), kMessageLength));
  }
  return observation;
}

std::vector<ObservedCompletion> completionMarkers(std::string_view text) {
  std::vector<ObservedCompletion> completions;
  std::optional<std::string_view> openFence;
  forEachLine(text, [&](std::string_view line) {
    std::string_view trimmed = unicode::trimHorizontalSpace(line);
    // Either marker opens a fence, but only the same marker closes it, so "~~~" inside a "```"
    // block is content. Fence lines never report.
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      std::string_view marker = trimmed.substr(0, 3);
      if (!openFence) {
        openFence = marker;
      } else if (*openFence == marker) {
        openFence.reset();
      }
      return;
    }
    if (openFence) return;
    // Indentation is checked on the untrimmed line: four spaces or a tab is code, while fewer
    // leading spaces are trimmed away.
    if (line.starts_with("    ") || line.starts_with('\t')) return;
    if (!isCandidate(trimmed)) return;
    if (auto groups = completionPattern().wholeMatchGroups(trimmed)) {
      // Both groups are mandatory in the pattern, so a whole match has them.
      auto piece = [&](std::size_t n) {
        return trimmed.substr((*groups)[n]->begin, (*groups)[n]->end - (*groups)[n]->begin);
      };
      // The evidence is capped at kEvidenceLength graphemes; the ID is kept whole.
      completions.push_back({std::string(piece(1)), std::string(unicode::leadingGraphemes(piece(2), kEvidenceLength))});
    }
  });
  return completions;
}

}  // namespace marlowick::SessionObservationParser
