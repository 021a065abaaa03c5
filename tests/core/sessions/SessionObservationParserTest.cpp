/*
 * Tests the parser that turns one transcript line, a Claude or Codex JSON record, into an optional
 * observation carrying a message summary, completion markers and a time. The helpers build records
 * as JSON text for session S1 at times relative to a fixed clock, and parse() always hands the
 * parser the watched session "S1", the event ID "E1" and that clock. The tests cover the
 * completion-marker rules, which Claude and Codex record kinds give which message, records that
 * give nothing, inputs that throw, and how session and agent identities are read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sessions/SessionObservationParser.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

namespace Parser = SessionObservationParser;
using boost::json::object;

// The fixed "now" every parse is given, so time limits can be tested to the second.
const Timestamp kNow = *timestamp::parseISO8601("2026-02-03T04:05:06Z");

// For example, at(61) is the ISO text one minute and one second after kNow, which the parser
// rejects as too far ahead.
std::string at(int secondsFromNow) { return timestamp::formatISO8601(kNow + std::chrono::seconds(secondsFromNow)); }

// Builds long texts that go past the caps under test: 300 characters of evidence, 240 of message
// and 80 of tool name.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A Claude record of `type` whose message has `role` and `content`.
std::string claude(std::string_view type, boost::json::value content, std::string role = "assistant",
                   std::string sessionID = "S1", std::string time = at(0)) {
  // The parser reads these four keys; the defaults make an assistant record of the watched session
  // S1 stamped at kNow.
  object record{{"type", type},
                {"sessionId", sessionID},
                {"timestamp", time},
                {"message", object{{"role", role}, {"content", std::move(content)}}}};
  return boost::json::serialize(record);
}

// One text block per word; the parser joins the blocks with a single space, so "Done." and a
// marker line become "Done. - [x] …".
boost::json::array texts(std::initializer_list<std::string_view> words) {
  boost::json::array items;
  for (auto text : words) items.push_back(object{{"type", "text"}, {"text", text}});
  return items;
}

// Wraps a payload in a response_item envelope, which carries no session ID of its own.
std::string codex(object payload, std::string time = at(0)) {
  return boost::json::serialize(
      object{{"type", "response_item"}, {"timestamp", time}, {"payload", std::move(payload)}});
}

// Claude by default; the watched session is "S1", so any record with another sessionId gives
// nothing.
std::optional<SessionObservation> parse(const std::string& line, SessionFormat format = SessionFormat::claude) {
  return Parser::parse(line, format, "S1", "E1", kNow);
}

// A marker needs an ID containing a hyphen and something after it, then a dash or
// "done"/"completed" and non-empty evidence. It may sit behind a checkbox "[x]" or "[X]" followed
// by exactly one space, indented by at most three spaces and no tab. Lines inside a backtick or
// tilde fence are skipped, and only a fence of the same kind closes one.
TEST(CompletionMarkers, FindTheReportedLinesAndOnlyThose) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ObservedCompletion> expected;
  };
  const std::string longEvidence = repeated("e", 400);
  // "é" as a letter and a combining accent: two scalars, one character.
  const std::string accented = repeated("e\u0301", 400);
  // In the accented case each character is "e" (1 byte) plus U+0301 (2 bytes in UTF-8), so 300
  // characters are 900 bytes; that is why the expected evidence is substr(0, 900).
  const std::vector<Case> cases = {
      {"checkbox", "- [x] MW-1 \u2014 tests pass", {{"MW-1", "tests pass"}}},
      {"upper-case X, en dash, longer ID", "- [X] MW-CHANGE-3 \u2013 merged", {{"MW-CHANGE-3", "merged"}}},
      {"done after the ID", "MW-2: done \u2014 shipped", {{"MW-2", "shipped"}}},
      {"completed and a hyphen", "MW-2: completed - shipped it", {{"MW-2", "shipped it"}}},
      {"done behind a checkbox", "- [x] MW-2: done - yes", {{"MW-2", "yes"}}},
      {"bare ID and dash", "MW-2 \u2014 shipped", {}},
      {"\": done \" inside the evidence", "MW-2 \u2014 see: done here", {{"MW-2", "see: done here"}}},
      {"ID without a hyphen", "Parser: done \u2014 yes", {}},
      {"ID ending in its hyphen", "MW-: done \u2014 yes", {}},
      {"two spaces after the box", "- [x]  MW-1 \u2014 a", {}},
      {"empty box", "- [ ] MW-1 \u2014 a", {}},
      {"no evidence", "- [x] MW-1 \u2014 ", {}},
      {"three spaces of indent", "   - [x] MW-1 \u2014 a", {{"MW-1", "a"}}},
      {"no-break space around", "\u00a0- [x] MW-1 \u2014 a\u00a0", {{"MW-1", "a"}}},
      {"four spaces of indent", "    - [x] MW-1 \u2014 a", {}},
      {"tab indent", "\t- [x] MW-1 \u2014 a", {}},
      {"backtick fence with a language", "```swift\n- [x] MW-1 \u2014 a\n```\n- [x] MW-2 \u2014 b", {{"MW-2", "b"}}},
      {"indented fence still fences", "  ~~~\n- [x] MW-1 \u2014 a\n  ~~~ \n- [x] MW-2 \u2014 b", {{"MW-2", "b"}}},
      {"tilde fence not closed by backticks",
       "~~~\n- [x] MW-1 \u2014 a\n```\n- [x] MW-2 \u2014 b\n~~~\n- [x] MW-3 \u2014 c",
       {{"MW-3", "c"}}},
      {"a fence line reports nothing", "```- [x] MW-1 \u2014 a\n```", {}},
      {"an open fence hides the rest", "```\n- [x] MW-1 \u2014 a", {}},
      {"every line break ends a line",
       "- [x] MW-1 \u2014 a\r\n- [x] MW-2 \u2014 b\u2028- [x] MW-3 \u2014 c\u0085- [x] MW-4 \u2014 d\u2029- [x] MW-5 "
       "\u2014 e",
       {{"MW-1", "a"}, {"MW-2", "b"}, {"MW-3", "c"}, {"MW-4", "d"}, {"MW-5", "e"}}},
      {"repeats are kept", "- [x] MW-1 \u2014 a\n- [x] MW-1 \u2014 a", {{"MW-1", "a"}, {"MW-1", "a"}}},
      {"evidence cut to 300 characters", "- [x] MW-1 \u2014 " + longEvidence, {{"MW-1", longEvidence.substr(0, 300)}}},
      {"characters, not scalars", "- [x] MW-1 \u2014 " + accented, {{"MW-1", accented.substr(0, 900)}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parser::completionMarkers(c.text), c.expected) << c.name;
  }
}

TEST(SessionObservationParser, ReadsClaudeRecords) {
  // The completion comes from the second text block, while the message joins both blocks.
  auto said = parse(claude("assistant", texts({"Done.", "- [x] MW-1 \u2014 tests pass"})));
  ASSERT_TRUE(said);
  EXPECT_EQ(said->id, "E1");
  EXPECT_EQ(said->occurredAt, kNow);
  EXPECT_EQ(said->message, "Done. - [x] MW-1 \u2014 tests pass");
  EXPECT_EQ(said->completions, (std::vector<ObservedCompletion>{{"MW-1", "tests pass"}}));

  // A text block and a tool_use block together: only the text becomes the message.
  boost::json::array both = texts({"Reading it"});
  both.push_back(object{{"type", "tool_use"}, {"name", "Read"}});
  EXPECT_EQ(parse(claude("assistant", both))->message, "Reading it") << "the text wins";

  // Text blocks holding only blanks count as no text, so the tool_use decides the message and no
  // completion is found.
  boost::json::array blank = texts({"  ", "\n"});
  blank.push_back(object{{"type", "tool_use"}, {"name", "Read"}});
  auto tool = parse(claude("assistant", blank));
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->message, "Using tool: Read");
  EXPECT_TRUE(tool->completions.empty());

  // A name of 100 characters is cut to 80; a name that is not a string shows as "tool".
  std::string longName = repeated("n", 100);
  EXPECT_EQ(parse(claude("assistant", boost::json::array{object{{"type", "tool_use"}, {"name", longName}}}))->message,
            "Using tool: " + longName.substr(0, 80));
  EXPECT_EQ(parse(claude("assistant", boost::json::array{object{{"type", "tool_use"}, {"name", 7}}}))->message,
            "Using tool: tool");
  // The line feed in " fence\n```" becomes a space, and the name's own leading space stays, giving
  // two spaces after the colon.
  EXPECT_EQ(
      parse(claude("assistant", boost::json::array{object{{"type", "tool_use"}, {"name", " fence\n```"}}}))->message,
      "Using tool:  fence ```")
      << "a name's line feeds would make the message two lines";

  // A user record whose content holds a tool_result block gives the fixed result message.
  auto result = parse(claude("user", boost::json::array{object{{"type", "tool_result"}}}, "user"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "Tool returned a result");

  // The marker sits past character 400, but the message is cut to the first 240 characters;
  // completions are still found in the whole text.
  std::string text500 = repeated("a", 400) + "\n- [x] MW-9 \u2014 late" + repeated("b", 80);
  auto cut = parse(claude("assistant", texts({text500})));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->message, repeated("a", 240));
  EXPECT_EQ(cut->completions, (std::vector<ObservedCompletion>{{"MW-9", "late" + repeated("b", 80)}}));
}

// Only output_text blocks make the message; the input_text block is left out.
TEST(SessionObservationParser, ReadsCodexRecords) {
  object message{{"type", "message"},
                 {"role", "assistant"},
                 {"content", boost::json::array{object{{"type", "output_text"}, {"text", "Finished."}},
                                                object{{"type", "input_text"}, {"text", "ignored"}},
                                                object{{"type", "output_text"}, {"text", "- [x] MW-2 \u2014 ok"}}}}};
  // A Codex record is never compared with the watched session.
  auto said = Parser::parse(codex(message), SessionFormat::codex, "another session", "E1", kNow);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->message, "Finished. - [x] MW-2 \u2014 ok");
  EXPECT_EQ(said->completions, (std::vector<ObservedCompletion>{{"MW-2", "ok"}}));

  // Tool calls of either kind give "Using tool: <name>", or "tool" when no name is given; their
  // outputs give the result message. User messages and reasoning give nothing.
  struct Case {
    object payload;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {{{"type", "function_call"}, {"name", "shell"}}, "Using tool: shell"},
      {{{"type", "custom_tool_call"}}, "Using tool: tool"},
      {{{"type", "function_call_output"}}, "Tool returned a result"},
      {{{"type", "custom_tool_call_output"}}, "Tool returned a result"},
      {{{"type", "message"}, {"role", "user"}, {"content", message.at("content")}}, std::nullopt},
      {{{"type", "reasoning"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto observed = parse(codex(c.payload), SessionFormat::codex);
    EXPECT_EQ(observed ? std::optional(observed->message) : std::nullopt, c.message) << c.payload;
  }
  // A session_meta record names the session but is never an observation.
  EXPECT_FALSE(
      parse(R"({"type":"session_meta","timestamp":")" + at(0) + R"(","payload":{"id":"S1"}})", SessionFormat::codex));
}

TEST(SessionObservationParser, RecordsThatAreNotObservedGiveNothing) {
  auto withTime = [](std::string time) { return claude("assistant", texts({"hi"}), "assistant", "S1", time); };
  // Each case fails one rule: another sessionId; more than 60 seconds after kNow; a time without a
  // zone, a date only, one whose offset reaches before year 0, or a number; a user record without
  // a tool_result; content that is not an array of objects; blank text with no tool; or JSON that
  // is not a record.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another session", claude("assistant", texts({"- [x] MW-1 \u2014 a"}), "assistant", "S2")},
      {"61 seconds ahead", withTime(at(61))},
      {"no time zone", withTime("2026-02-03T04:05:06")},
      {"a date only", withTime("2026-02-03")},
      {"an offset before year 0", withTime("0000-01-01T00:00:00+00:01")},
      {"numeric time",
       R"({"type":"assistant","sessionId":"S1","timestamp":1,"message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})"},
      {"user record without a tool result", claude("user", texts({"hello"}), "user")},
      {"content as a plain string", claude("user", "tool_result", "user")},
      {"content holding a non-object", claude("user", boost::json::array{object{{"type", "tool_result"}}, 1}, "user")},
      {"blank text, no tool", claude("assistant", texts({" \t\u2028"}))},
      {"an empty object", "{}"},
      {"a list", "[1]"},
  };
  for (const auto& [name, line] : cases) EXPECT_FALSE(parse(line)) << name;

  // Exactly a minute ahead passes; fractions, offsets and surrounding blanks are read.
  EXPECT_TRUE(parse(withTime(at(60))));
  // Leading and trailing blanks around the line are trimmed, and ".250" adds 250 ms.
  auto fraction = parse(" " + withTime("2026-02-03T04:05:06.250Z") + "\n");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->occurredAt, kNow + std::chrono::milliseconds(250));
  // 05:05:06 at +01:00 is 04:05:06 UTC, which is exactly kNow.
  auto offset = parse(withTime("2026-02-03T05:05:06+01:00"));
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->occurredAt, kNow);
}

// Together with the previous test: "{}" and "[1]" give nullopt, while scalars, truncated JSON and
// empty text throw DecodeError.
TEST(SessionObservationParser, OnlyTextThatIsNotAnObjectOrListThrows) {
  for (std::string line : {"7", "\"text\"", "null", "true", "{\"a\":", "not json", ""}) {
    EXPECT_THROW(parse(line), json::DecodeError) << line;
  }
}

// Codex takes the session only from a session_meta payload's string id and never reports an agent.
// Claude reads sessionId and agentId only when they are strings; an empty sessionId is kept as "",
// but an empty agentId gives nullopt.
TEST(SessionObservationParser, IdentitiesOfRecords) {
  auto record = [](std::string_view text) { return json::parse(text).as_object(); };
  struct Case {
    std::string record;
    SessionFormat format;
    std::optional<std::string> session;
    std::optional<std::string> agent;
  };
  const std::vector<Case> cases = {
      {R"({"type":"session_meta","payload":{"id":"S1"}})", SessionFormat::codex, "S1", std::nullopt},
      {R"({"type":"session_meta","payload":{"id":5}})", SessionFormat::codex, std::nullopt, std::nullopt},
      {R"({"type":"response_item","payload":{"id":"S1"}})", SessionFormat::codex, std::nullopt, std::nullopt},
      {R"({"sessionId":"S1","agentId":"a1"})", SessionFormat::codex, std::nullopt, std::nullopt},
      {R"({"sessionId":"S1","agentId":"a1"})", SessionFormat::claude, "S1", "a1"},
      {R"({"sessionId":"","agentId":""})", SessionFormat::claude, "", std::nullopt},
      {R"({"sessionId":1,"agentId":2})", SessionFormat::claude, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parser::identity(record(c.record), c.format), c.session) << c.record;
    EXPECT_EQ(Parser::agentIdentity(record(c.record), c.format), c.agent) << c.record;
  }
}

}  // namespace
}  // namespace marlowick
