// Claude and Codex transcripts and agents' completion reports. The first byte
// tells the target what follows (see targets/transcript.cpp).

#include <boost/json.hpp>

#include "platform/Json.h"
#include "platform/Timestamp.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

using boost::json::array;
using boost::json::object;

// The selector byte at the start of each seed: 0 for Codex, 1 for Claude, 2 for a plain report.
constexpr char kCodexTranscript = 0, kClaudeTranscript = 1, kReportText = 2;

// A fixed time from 1,800,000,000 Unix seconds, used in every record's timestamp so the seeds are
// the same on every run.
const std::string kTime = timestamp::formatISO8601(timestamp::fromUnixSeconds(std::int64_t{1'800'000'000}));

// One compact record per line, as JSON Lines.
std::string line(const object& record) {
  return json::encode(boost::json::value(record), json::JsonStyle::wire()) + "\n";
}

// Builds one content item with the given type for each string; an empty list gives an empty array.
array texts(std::string_view type, std::initializer_list<std::string_view> words) {
  array items;
  for (auto text : words) items.push_back(object{{"type", type}, {"text", text}});
  return items;
}

// The session defaults to "S1", the same id as the header record.
object claude(std::string_view type, std::string_view role, array content, std::string_view session = "S1") {
  return object{{"type", type},
                {"sessionId", session},
                {"timestamp", kTime},
                {"message", object{{"role", role}, {"content", std::move(content)}}}};
}

object codex(std::string_view type, object payload) {
  return object{{"type", type}, {"timestamp", kTime}, {"payload", std::move(payload)}};
}

// Completion lines in several forms (a checked checklist item, "ID: done" and "ID: completed"),
// plus one item inside a code fence and one indented four spaces.
const std::string kReport =
    "Progress so far:\n- [x] MW-1 \u2014 tests pass\nMW-2: done \u2014 shipped it\nMW-3: completed - merged\n"
    "```\n- [x] MW-4 \u2014 inside a fence\n```\n    - [x] MW-5 \u2014 indented code";

const SeedRegistration registration{
    "transcript", [](Corpus& corpus) {
      object header{{"type", "summary"}, {"sessionId", "S1"}, {"agentId", "a1"}, {"timestamp", kTime}};
      std::string claudeLines = line(header);
      claudeLines += line(claude("assistant", "assistant", texts("text", {kReport})));
      // Because the text list is empty, this message's content is only the tool_use item.
      array toolUse = texts("text", {});
      toolUse.push_back(object{{"type", "tool_use"}, {"name", "Bash"}, {"input", object{}}});
      claudeLines += line(claude("assistant", "assistant", toolUse));
      claudeLines += line(claude("user", "user", array{object{{"type", "tool_result"}, {"content", "ok"}}}));
      // This message carries session "S2", which differs from the header's "S1".
      claudeLines += line(claude("assistant", "assistant", texts("text", {"other session"}), "S2"));
      corpus.add("claude", std::string(1, kClaudeTranscript) + claudeLines);
      // Agents also write fractions and local offsets.
      object offset = claude("assistant", "assistant", texts("text", {"MW-7: done — offset time"}));
      // Keeps the first 19 characters of kTime and appends a nine-digit fraction and a +05:30
      // offset.
      offset["timestamp"] = kTime.substr(0, 19) + ".123456789+05:30";
      corpus.add("claude-offset", std::string(1, kClaudeTranscript) + line(header) + line(offset));

      // A session_meta record comes first, then assistant text in two parts, tool calls and their
      // output, and finally an event record.
      std::string codexLines = line(codex("session_meta", object{{"id", "S1"}, {"cwd", "/work"}}));
      codexLines += line(codex("response_item", object{{"type", "message"},
                                                       {"role", "assistant"},
                                                       {"content", texts("output_text", {kReport, "second part"})}}));
      codexLines += line(codex("response_item", object{{"type", "function_call"}, {"name", "shell"}}));
      codexLines += line(codex("response_item", object{{"type", "function_call_output"}, {"output", "done"}}));
      codexLines += line(codex("response_item", object{{"type", "custom_tool_call"}, {"name", "apply_patch"}}));
      codexLines += line(codex("event_msg", object{{"type", "token_count"}}));
      corpus.add("codex", std::string(1, kCodexTranscript) + codexLines);

      corpus.add("report", std::string(1, kReportText) + kReport);
      // An upper-case X with an en dash, U+2028 and U+0085 as line breaks, a CRLF ending, and an
      // item between two tilde fence lines.
      corpus.add("report-line-breaks", std::string(1, kReportText) +
                                           "- [X] MW-CHANGE-3 \u2013 merged\u2028MW-4: done \u2014 yes\u0085~~~\r\n"
                                           "- [x] MW-5 \u2014 fenced\n~~~");
    }};

}  // namespace
}  // namespace marlowick::fuzz
