/*
 * Drives the MCP server in process through the McpServerTest fixture: each test builds JSON-RPC
 * request lines or tool-call parameters, hands them to respond or toolResult with the fixture's
 * store, and checks the JSON that comes back as well as what the store holds afterwards. The tests
 * cover the reply envelope (IDs echoed, notifications left unanswered, unknown methods answered
 * with an error), the shape of tool results, how dispatch failures become tool errors, and the
 * plan, run and watch tools end to end. Within a test the calls depend on order: each reads the
 * store the earlier calls changed, and IDs and revisions taken from earlier results go into later
 * arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/McpServer.h"
#include "mcp/McpTesting.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using boost::json::value;

constexpr std::string_view kPlan =
    R"({"title":"Ship it","creationRequestKey":"key-1",
        "todos":[{"id":"A","description":"Build","acceptance":"builds"},{"id":"B","description":"Test"}]})";

// Whatever protocolVersion the request names, the reply carries the server's own initialize
// result, and the envelope has exactly three members: jsonrpc, id and result.
TEST_F(McpServerTest, RepliesCarryTheRequestIDAndErrorsUseCode32603) {
  value initialize = json::parse(
      R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"marlowick","version":"0.2.0"}})");
  // One ID of each JSON kind: a string with a slash, a fraction, an object, null and an integer.
  // Each must come back equal to itself once parsed, and an explicit null ID still counts as a
  // request and gets an answer.
  for (std::string_view id : {R"("a/b")", "1.5", R"({"n":[1]})", "null", "7"}) {
    SCOPED_TRACE(id);
    std::string line = R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"1999-01-01"},"id":)" +
                       std::string(id) + "}";
    // reply also fails the test if the text holds a newline, because each reply must fit on one
    // line.
    auto answer = reply(line);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->as_object().size(), 3u);
    EXPECT_EQ(answer->at("jsonrpc"), value("2.0"));
    EXPECT_EQ(answer->at("id"), json::parse(id));
    EXPECT_EQ(answer->at("result"), initialize);
  }

  // A number comes back as the same number, to the last digit, which a
  // client that reads the nearest double needs to match the reply.
  for (auto [sent, echoed] : {std::pair{"1.111111111111111e+44", "1.111111111111111e+44"},
                              std::pair{"1111111111111111111111", "1.1111111111111111e+21"}, std::pair{"0e400", "0"}}) {
    // The raw text from respond is searched instead of parsed, because parsing would turn the
    // number back into a double and hide how it was written. Worked pairs: 1.111111111111111e+44
    // comes back unchanged; the 22-digit 1111111111111111111111 is beyond int64 and comes back as
    // 1.1111111111111111e+21; 0e400 comes back as 0.
    std::string line = R"({"jsonrpc":"2.0","method":"initialize","id":)" + std::string(sent) + "}";
    auto text = respond(json::parse(line).as_object(), store_);
    ASSERT_TRUE(text);
    // The search includes the comma after the number, so a longer number that merely starts with
    // the expected digits does not match.
    EXPECT_NE(text->find(R"("id":)" + std::string(echoed) + ","), std::string::npos) << *text;
  }

  // An unknown method gets an error member in place of result, with code -32603 and a message that
  // names the method.
  auto unknown = reply(R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(
      *unknown,
      json::parse(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"Method not found: resources/list"}})"));
}

TEST_F(McpServerTest, IgnoresMessagesWithoutAStringMethodAndNeverAnswersNotifications) {
  // With no method there is nothing to dispatch, so no reply is produced at all, not even an
  // error.
  EXPECT_FALSE(reply(R"({})"));
  // A method that is not a string is ignored even though the message carries an id.
  EXPECT_FALSE(reply(R"({"id":1,"method":5})"));
  // notifications/initialized is left unanswered even when it carries an id.
  EXPECT_FALSE(reply(R"({"id":1,"method":"notifications/initialized"})"));
  EXPECT_FALSE(reply(R"({"method":"notifications/initialized"})"));
  EXPECT_FALSE(reply(R"({"method":"notifications/cancelled","params":{"requestId":1}})"));
  // Without an id, initialize is a notification and gets no result, unlike the id:null request
  // above, which is answered.
  EXPECT_FALSE(reply(R"({"method":"initialize"})"));

  // A notification still runs: only its answer is withheld.
  EXPECT_FALSE(reply(R"({"method":"tools/call","params":{"name":"register_local_plan","arguments":)" +
                     std::string(kPlan) + "}}"));
  // The store holds the plan even though no reply was sent, which shows the tool call ran.
  ASSERT_EQ(store_.read().plans.size(), 1u);
  EXPECT_EQ(store_.read().plans[0].title, "Ship it");
}

TEST_F(McpServerTest, ToolResultsCarryStructuredContentOnlyForObjects) {
  auto listed = reply(R"({"id":1,"method":"tools/list"})");
  ASSERT_TRUE(listed);
  // tools/list must name at least one tool.
  EXPECT_FALSE(listed->at("result").at("tools").as_array().empty());

  auto registered = reply(R"({"id":2,"method":"tools/call","params":{"name":"register_local_plan","arguments":)" +
                          std::string(kPlan) + "}}");
  ASSERT_TRUE(registered);
  const object& result = registered->at("result").as_object();
  EXPECT_EQ(result.at("isError"), value(false));
  ASSERT_TRUE(result.contains("structuredContent"));
  EXPECT_EQ(result.at("content").at(0).at("type"), value("text"));
  // For an object result the text content is exactly the serialised structuredContent, so a client
  // that reads either one sees the same JSON.
  EXPECT_EQ(result.at("content").at(0).at("text").as_string(), serialise(result.at("structuredContent")));

  // An array is no MCP structured content; the text alone carries it.
  object listing = callTool("list_local_plans", R"({"includeArchived":false})");
  // list_local_plans returns an array, so its result must still succeed but carry no
  // structuredContent member.
  EXPECT_EQ(listing.at("isError"), value(false));
  EXPECT_FALSE(listing.contains("structuredContent"));
  value plans = json::parse(listing.at("content").at(0).at("text").as_string());
  ASSERT_TRUE(plans.is_array());
  ASSERT_EQ(plans.as_array().size(), 1u);
  // The single listed plan is the one registered just above.
  EXPECT_EQ(plans.at(0).at("id"), result.at("structuredContent").at("id"));
}

TEST_F(McpServerTest, DispatchFailuresBecomeToolErrors) {
  struct Case {
    std::string_view params;
    std::string_view text;
  } cases[] = {
      {R"({})", "Invalid params"},
      {R"({"name":7})", "Invalid params"},
      {R"({"name":""})", "Method not found: "},
      {R"({"name":"Health"})", "Method not found: Health"},
      {R"({"name":"get_plan","arguments":["planID"]})", "Invalid params"},
      {R"({"name":"get_plan","arguments":{"planID":"missing"}})", "Not found: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // toolResult is called directly with the params. Each failure comes back as an ordinary
    // result, with isError true and one text item holding the message, in place of a JSON-RPC
    // error. An empty name gives "Method not found: " with nothing after it, and "Health" fails
    // while "health" below works, so names are matched with case.
    object result = toolResult(json::parse(c.params).as_object(), store_);
    EXPECT_EQ(value(result),
              json::parse(R"({"content":[{"type":"text","text":")" + std::string(c.text) + R"("}],"isError":true})"));
  }
  // Params that are a string and not an object still produce a result envelope, with the text
  // Invalid params.
  auto noParams = reply(R"({"id":3,"method":"tools/call","params":"health"})");
  ASSERT_TRUE(noParams);
  EXPECT_EQ(noParams->at("result").at("content").at(0).at("text"), value("Invalid params"));

  // health succeeds even when its arguments are an array, so it reads none of them.
  EXPECT_EQ(ok("health", "[1]"), json::parse(R"({"protocolVersion":3,"schemaVersion":5,
              "capabilities":["local_plans","expected_revisions","human_handoff","reporting_verification","asks"]})"));
}

TEST_F(McpServerTest, PlanToolsRenderRecordsWithDatesAsSecondsSince2001) {
  value plan = ok("register_local_plan", kPlan);
  std::string planID(plan.at("id").as_string());
  // Registered plan IDs begin with the prefix local:.
  EXPECT_EQ(planID.rfind("local:", 0), 0u);
  ASSERT_TRUE(plan.at("updatedAt").is_number());
  double seconds = plan.at("updatedAt").to_number<double>();
  // updatedAt is a number of seconds, compared with the current time with 600 seconds of slack.
  EXPECT_NEAR(seconds, timestamp::secondsSince2001(timestamp::now()), 600);
  // The acceptance that kPlan leaves out for B comes back as an empty string.
  EXPECT_EQ(plan.at("todos").at(1).at("acceptance"), value(""));

  // Repeating the registration returns the first plan.
  EXPECT_EQ(ok("register_local_plan", kPlan).at("id"), plan.at("id"));
  // A key made only of blanks counts as empty, and the store refuses it as a Conflict, not as
  // Invalid params.
  EXPECT_EQ(refusal("register_local_plan",
                    R"({"title":"T","creationRequestKey":"  ","todos":[{"id":"A","description":"d"}]})"),
            "Conflict: creation request key must not be empty");

  value archived = ok("archive_plan", R"({"planID":")" + planID + R"("})");
  EXPECT_TRUE(archived.at("archivedAt").is_number());
  // includeArchived given as the string yes is not a JSON boolean and reads as false, so the
  // archived plan is hidden; true lists it.
  EXPECT_EQ(ok("list_local_plans", R"({"includeArchived":"yes"})"), json::parse("[]"));
  EXPECT_EQ(ok("list_local_plans", R"({"includeArchived":true})").as_array().size(), 1u);
  EXPECT_TRUE(ok("get_plan", R"({"planID":")" + planID + R"("})").at("archivedAt").is_number());
  // Unarchiving removes the archivedAt member instead of setting it to null.
  EXPECT_FALSE(ok("unarchive_plan", R"({"planID":")" + planID + R"("})").as_object().contains("archivedAt"));

  EXPECT_EQ(ok("get_tracking_settings"), json::parse(R"({"askAtSessionStart":false})"));
  EXPECT_EQ(ok("set_tracking_settings", R"({"askAtSessionStart":true})"), json::parse(R"({"askAtSessionStart":true})"));
  // A session with no tracking decision yet answers with session null.
  EXPECT_EQ(ok("get_session_tracking", R"({"client":"codex","sessionID":"s1"})"), json::parse(R"({"session":null})"));
  // A decision outside the known values is refused by the argument reader, before the store sees
  // it.
  EXPECT_EQ(refusal("set_session_tracking", R"({"client":"codex","sessionID":"s1","decision":"maybe"})"),
            "Invalid params");
  value tracking = ok("set_session_tracking",
                      R"({"client":"codex","sessionID":"s1","decision":"accepted","planID":")" + planID + R"("})");
  EXPECT_EQ(tracking.at("decision"), value("accepted"));
  EXPECT_EQ(ok("get_session_tracking", R"({"client":"codex","sessionID":"s1"})").at("session").at("planID"),
            value(planID));
}

TEST_F(McpServerTest, RunToolsMapArgumentsToTheStoreAndPassItsRefusalsThrough) {
  std::string planID(ok("register_local_plan", kPlan).at("id").as_string());
  std::string start = R"({"planID":")" + planID + R"(","agent":"codex","sessionID":"s1","repositoryPath":"/r"})";
  value run = ok("start_run", start);
  std::string runID(run.at("id").as_string());
  // Starting a run again with the same arguments returns the same run ID.
  EXPECT_EQ(ok("start_run", start).at("id"), run.at("id"));
  EXPECT_TRUE(run.at("startedAt").is_number());

  auto runArgs = [&](std::string_view more) { return R"({"runID":")" + runID + "\"," + std::string(more) + "}"; };

  // Without an expected revision the store refuses, and its message states the current revision,
  // here 0, for the retry.
  EXPECT_EQ(refusal("start_task", runArgs(R"("todoID":"A")")),
            "Conflict: expected revision required for todo A; get_plan, then retry with revision 0");
  EXPECT_EQ(
      refusal("start_task", runArgs(R"("todoID":"A","expectedTodoRevision":0,"ask":{"text":"Q?","kind":"check"})")),
      "Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead");
  // 0.0 is accepted as the whole number 0.
  EXPECT_EQ(ok("start_task", runArgs(R"("todoID":"A","expectedTodoRevision":0.0)")), json::parse(R"({"ok":true})"));

  // start_task moved A from revision 0 to 1, so the completion must expect 1.
  std::string complete =
      runArgs(R"("todoID":"A","expectedTodoRevision":1,"eventID":"E1","message":"done","evidence":["ctest passed"])");
  EXPECT_EQ(ok("complete_task", complete), json::parse(R"({"ok":true})"));
  EXPECT_EQ(ok("complete_task", complete), json::parse(R"({"ok":true})")) << "an exact repeat changes nothing";
  // The same eventID with a different message is refused instead of being taken as a repeat.
  EXPECT_EQ(refusal("complete_task", runArgs(R"("todoID":"A","expectedTodoRevision":1,"eventID":"E1","message":"x")")),
            "Conflict: event ID reused with different or legacy payload");

  value plan = ok("get_plan", R"({"planID":")" + planID + R"("})");
  EXPECT_EQ(plan.at("todos").at(0).at("status"), value("completed"));
  EXPECT_EQ(plan.at("todos").at(0).at("evidence"), json::parse(R"(["ctest passed"])"));

  // done is not a task status, so the reader refuses it before the store is consulted.
  EXPECT_EQ(refusal("update_task", runArgs(R"("todoID":"B","status":"done","expectedTodoRevision":0)")),
            "Invalid params");
  // A blank ask text passes the argument reader and is refused by the store as a Conflict.
  EXPECT_EQ(
      refusal(
          "update_task",
          runArgs(R"("todoID":"B","status":"blocked","expectedTodoRevision":0,"ask":{"text":" ","kind":"decide"})")),
      "Conflict: ask.text must say what you need from the person");

  // nextTodoID is required, so supplying only the revision is Invalid params.
  EXPECT_EQ(refusal("set_next_task", runArgs(R"("expectedPlanRevision":0)")), "Invalid params");
  // The plan's current revision is read from get_plan so that the expected refusal message can be
  // built with it.
  std::int64_t revision = plan.at("revision").as_int64();
  EXPECT_EQ(
      refusal("set_next_task", runArgs(R"("nextTodoID":"B")")),
      "Conflict: expected revision required for plan; get_plan, then retry with revision " + std::to_string(revision));
  std::string next = runArgs(R"("nextTodoID":"","expectedPlanRevision":)" + std::to_string(revision));
  EXPECT_EQ(ok("set_next_task", next), json::parse(R"({"ok":true})"));
  // The successful call moved the plan revision on, so the same arguments now fail the revision
  // check.
  EXPECT_EQ(refusal("set_next_task", next).rfind("Conflict: stale plan revision ", 0), 0u)
      << "each call is a new request";
  // report_activity returns an object, so its result carries structuredContent that matches the
  // text.
  object activity = callTool("report_activity", runArgs(R"("message":"looking around")"));
  EXPECT_EQ(activity.at("content").at(0).at("text"), value(R"({"ok":true})"));
  EXPECT_EQ(activity.at("structuredContent"), json::parse(R"({"ok":true})"));

  EXPECT_EQ(refusal("finish_run", runArgs(R"("status":"active")")), "Conflict: finish cannot leave a run active");
  // A null reason is refused, not taken as absent.
  EXPECT_EQ(refusal("finish_run", runArgs(R"("status":"paused","reason":null)")), "Invalid params");
  EXPECT_EQ(refusal("resolve_ask", R"({"planID":")" + planID + R"("})"),
            "Conflict: resolve exactly one ask: a runID or a todoID");
  // Owner values are matched with case, so Human is refused and human below is accepted.
  EXPECT_EQ(refusal("set_task_owner",
                    R"({"planID":")" + planID + R"(","todoID":"B","owner":"Human","expectedTodoRevision":0})"),
            "Invalid params");
  // Changing B's owner moves B to revision 1, which the human-decision calls below expect.
  EXPECT_EQ(
      ok("set_task_owner", R"({"planID":")" + planID + R"(","todoID":"B","owner":"human","expectedTodoRevision":0})"),
      json::parse(R"({"ok":true})"));
  // accepted must be a JSON boolean; the string yes is Invalid params.
  EXPECT_EQ(refusal("record_human_decision",
                    R"({"planID":")" + planID +
                        R"(","todoID":"B","accepted":"yes","statement":"ok","expectedTodoRevision":1})"),
            "Invalid params");
  // A blank statement passes the reader and the store refuses it as a Conflict.
  EXPECT_EQ(refusal("record_human_decision",
                    R"({"planID":")" + planID +
                        R"(","todoID":"B","accepted":true,"statement":"  ","expectedTodoRevision":1})"),
            "Conflict: record the explicit human decision");
  EXPECT_EQ(ok("finish_run", runArgs(R"("status":"finished","message":"Please review B")")),
            json::parse(R"({"ok":true})"));
  EXPECT_EQ(ok("record_human_decision",
               R"({"planID":")" + planID +
                   R"(","todoID":"B","accepted":true,"statement":"Looks right","expectedTodoRevision":1})"),
            json::parse(R"({"ok":true})"));
  // The accepted human decision leaves B completed.
  EXPECT_EQ(ok("get_plan", R"({"planID":")" + planID + R"("})").at("todos").at(1).at("status"), value("completed"));
}

TEST_F(McpServerTest, WatchToolsLinkListAndUnlinkThroughTheStateFileBesideTheStore) {
  EXPECT_EQ(ok("watch_status"), json::parse(R"({"watches":[]})"));
  // Unwatching a run that was never linked still succeeds.
  EXPECT_EQ(ok("unwatch_session", R"({"runID":"never-linked"})"), json::parse(R"({"ok":true})"));
  // The format is read first: a bad one is refused before the run is looked up.
  EXPECT_EQ(refusal("watch_session", R"({"runID":"no-run","sourcePath":"/s.jsonl","format":"Codex"})"),
            "Invalid params");
  // With a valid format the run lookup comes next, and a missing run is Not found.
  EXPECT_EQ(refusal("watch_session", R"({"runID":"no-run","sourcePath":"/s.jsonl","format":"codex"})"),
            "Not found: run no-run");
  // An empty sourcePath is refused by the reader.
  EXPECT_EQ(refusal("watch_session", R"({"runID":"r","sourcePath":"","format":"codex"})"), "Invalid params");

  std::string planID(ok("register_local_plan", kPlan).at("id").as_string());
  std::string runID(
      ok("start_run", R"({"planID":")" + planID + R"(","agent":"claude","sessionID":"s1","repositoryPath":"/r"})")
          .at("id")
          .as_string());
  // The transcript is placed under root_, so TearDown deletes it with the store.
  fs::path transcript = root_ / "t.jsonl";
  std::string header = R"({"type":"user","sessionId":"s1","timestamp":"2026-01-01T00:00:00Z"})"
                       "\n";
  files::writeAtomically(transcript, header);
  std::string link = R"({"runID":")" + runID + R"(","sourcePath":")" + transcript.string() + R"(","format":"claude"})";
  // A relative path is refused by the store, after the reader has accepted it.
  EXPECT_EQ(refusal("watch_session", R"({"runID":")" + runID + R"(","sourcePath":"t.jsonl","format":"claude"})"),
            "Conflict: select an absolute session .jsonl path");
  value watch = ok("watch_session", link);
  EXPECT_EQ(watch.at("runID"), value(runID));
  // The watch starts at the end of what the file already holds, here header.size() bytes, past the
  // header.
  EXPECT_EQ(watch.at("offset"), value(header.size()));
  EXPECT_EQ(watch.at("status"), value("Watching \u2014 waiting for new session output"));
  EXPECT_FALSE(watch.as_object().contains("agentID"));
  // The watch state is written to a file named after the store file, beside it in root_.
  EXPECT_TRUE(fs::exists(root_ / "store-v3.watchers.json"));
  // watch_status lists exactly the watch that watch_session returned.
  EXPECT_EQ(ok("watch_status"), value(boost::json::object{{"watches", boost::json::array{watch}}}));
  EXPECT_EQ(ok("unwatch_session", R"({"runID":")" + runID + R"("})"), json::parse(R"({"ok":true})"));
  EXPECT_EQ(ok("watch_status"), json::parse(R"({"watches":[]})"));
}

}  // namespace
}  // namespace marlowick::MarlowickMCP
