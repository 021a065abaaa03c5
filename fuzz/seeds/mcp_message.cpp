// MCP sessions against the sample store: the handshake, the catalogue, and a
// call of every tool, one request per line, each seed a short session.

#include <boost/json.hpp>

#include "core/model/Todo.h"
#include "platform/Json.h"
#include "seeds/Seeds.h"
#include "support/SampleStore.h"

namespace marlowick::fuzz {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// One JSON-RPC message per line, encoded in the MCP style.
std::string line(const value& message) { return json::encode(message, json::JsonStyle::mcp()) + "\n"; }

// The params key is left out when params is empty, so "tools/list" and similar requests carry no
// params at all.
std::string request(value id, std::string_view method, object params = {}) {
  object message{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
  if (!params.empty()) message["params"] = std::move(params);
  return line(message);
}

// The params object always holds name and arguments, so even an empty arguments object is sent as
// "arguments": {}.
std::string call(value id, std::string_view tool, object arguments) {
  return request(std::move(id), "tools/call", object{{"name", tool}, {"arguments", std::move(arguments)}});
}

// A todo item as the tools take it, from a Todo's own rendering.
value todoItem(const Todo& todo) {
  value rendered = json::parse(json::encode(todo, json::JsonStyle::mcp()));
  object item;
  for (const char* key : {"id", "description", "acceptance", "stage", "owner"}) {
    if (const value* found = rendered.as_object().if_contains(key)) item[key] = *found;
  }
  return item;
}

// The initialize request takes id 1 and is followed by the initialized notification, which has no
// id; every tool seed starts with this pair.
const std::string kHandshake = request(1, "initialize",
                                       object{{"protocolVersion", "2025-06-18"},
                                              {"capabilities", object{}},
                                              {"clientInfo", object{{"name", "fuzz"}, {"version", "1"}}}}) +
                               line(object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

const SeedRegistration registration{
    "mcp_message", [](Corpus& corpus) {
      array todos{todoItem(Todo("MW-1", "First step", "It works", TodoStatus::pending, std::nullopt, {}, 0, "Stage 1")),
                  todoItem(Todo("MW-2", "Second step", {}, TodoStatus::pending, std::nullopt, {}, 0, std::nullopt,
                                TaskOwner::human))};
      corpus.add("handshake", kHandshake + request(2, "tools/list"));
      // No handshake here: a request for a method outside the tools, then a ping sent as a
      // notification without an id.
      corpus.add("unknown-method", request(1, "resources/list") + line(object{{"jsonrpc", "2.0"}, {"method", "ping"}}));
      // A tool call sent without the handshake first.
      corpus.add("health", call(1, "health", {}));

      // The seed's file name, the tool called and its arguments.
      struct ToolSeed {
        const char* name;
        const char* tool;
        object arguments;
      };
      // Most entries name records through the sample store's constants (kLocalPlanID, kRunID,
      // kSessionID and others); a few use literal ids such as "session-9" and "run-2", and
      // "watch-missing" uses a path outside the transcripts folder.
      const std::vector<ToolSeed> tools = {
          {"register-plan",
           "register_plan",
           {{"repository", "owner/repo"},
            {"issueNumber", 9},
            {"issueURL", "https://github.com/owner/repo/issues/9"},
            {"title", "New plan"},
            {"todos", todos}}},
          {"register-local-plan",
           "register_local_plan",
           {{"title", "Local"}, {"todos", todos}, {"workspacePath", "/work"}, {"creationRequestKey", "request-9"}}},
          {"list-local-plans", "list_local_plans", {{"includeArchived", true}}},
          {"get-plan", "get_plan", {{"planID", kLocalPlanID}}},
          {"get-tracking-settings", "get_tracking_settings", {}},
          {"set-tracking-settings", "set_tracking_settings", {{"askAtSessionStart", false}}},
          {"get-session-tracking", "get_session_tracking", {{"client", "codex"}, {"sessionID", kSessionID}}},
          {"set-session-tracking",
           "set_session_tracking",
           {{"client", "claude"}, {"sessionID", "session-9"}, {"decision", "declined"}}},
          {"archive-plan", "archive_plan", {{"planID", kLocalPlanID}}},
          {"unarchive-plan", "unarchive_plan", {{"planID", kLocalPlanID}}},
          {"verify-reporting",
           "verify_reporting",
           {{"challengeID", kVerificationID}, {"client", "codex"}, {"sessionID", kSessionID}, {"runID", kRunID}}},
          {"start-run",
           "start_run",
           {{"planID", kLocalPlanID},
            {"agent", "codex"},
            {"sessionID", "session-3"},
            {"repositoryPath", "/work"},
            {"parentRunID", kRunID},
            {"agentID", "agent-b"}}},
          {"start-task", "start_task", {{"runID", kRunID}, {"todoID", "MW-1"}, {"expectedTodoRevision", 2}}},
          {"complete-task",
           "complete_task",
           {{"runID", kRunID},
            {"todoID", "MW-2-a"},
            {"message", "done"},
            {"evidence", array{"tests pass"}},
            {"eventID", "event-9"},
            {"nextTodoID", "MW-2"}}},
          {"update-task",
           "update_task",
           {{"runID", kRunID},
            {"todoID", "MW-2"},
            {"status", "blocked"},
            {"ask", object{{"text", "Which?"}, {"kind", "decide"}, {"options", array{"a", "b"}}, {"where", "src"}}}}},
          {"report-activity",
           "report_activity",
           {{"runID", kRunID}, {"message", "working"}, {"expectedPlanRevision", 3}}},
          {"set-next-task", "set_next_task", {{"runID", kRunID}, {"nextTodoID", "MW-2"}}},
          {"finish-run",
           "finish_run",
           {{"runID", kRunID},
            {"status", "waitingForUser"},
            {"reason", "decision"},
            {"ask", object{{"text", "Ship?"}, {"kind", "check"}}}}},
          {"resolve-ask", "resolve_ask", {{"planID", kLocalPlanID}, {"todoID", "MW-2"}}},
          {"set-task-owner",
           "set_task_owner",
           {{"planID", kLocalPlanID}, {"todoID", "MW-1"}, {"owner", "human"}, {"expectedTodoRevision", 2}}},
          {"record-human-decision",
           "record_human_decision",
           {{"planID", kLocalPlanID},
            {"todoID", "MW-2"},
            {"accepted", true},
            {"statement", "Yes"},
            {"expectedTodoRevision", 1}}},
          {"watch-session",
           "watch_session",
           {{"runID", kRunID},
            {"sourcePath", std::string(kTranscripts) + "/" + std::string(kCodexTranscript)},
            {"format", "codex"}}},
          {"watch-subagent",
           "watch_session",
           {{"runID", "run-2"},
            {"sourcePath", std::string(kTranscripts) + "/" + std::string(kClaudeTranscript)},
            {"format", "claude"}}},
          {"watch-missing",
           "watch_session",
           {{"runID", kRunID}, {"sourcePath", "/nonexistent/session.jsonl"}, {"format", "codex"}}},
          {"unwatch-session", "unwatch_session", {{"runID", kRunID}}},
          {"watch-status", "watch_status", {}},
          {"connect-github",
           "connect_github",
           {{"planID", kLocalPlanID},
            {"issueURL", "https://github.com/owner/repo/issues/3"},
            {"expectedPlanRevision", 3}}},
          {"disconnect-github", "disconnect_github", {{"planID", kGitHubPlanID}, {"expectedPlanRevision", 1}}},
          {"preview-github-sync", "preview_github_sync", {{"planID", kGitHubPlanID}}},
          {"publish-github-snapshot",
           "publish_github_snapshot",
           {{"planID", kGitHubPlanID}, {"expectedPlanRevision", 1}, {"publish", true}}},
          {"create-connected-issue",
           "create_connected_issue",
           {{"planID", kLocalPlanID}, {"repository", "owner/repo"}, {"expectedPlanRevision", 3}, {"publish", true}}},
          {"delete-plan", "delete_plan", {{"planID", kLocalPlanID}, {"confirmTitle", "Local plan"}, {"force", true}}},
      };
      // Each tool seed is the handshake followed by one call with id 2, since id 1 is taken by
      // initialize.
      for (const ToolSeed& seed : tools) corpus.add(seed.name, kHandshake + call(2, seed.tool, seed.arguments));
      std::string codexPath = std::string(kTranscripts) + "/" + std::string(kCodexTranscript);
      // Without a handshake: the same transcript is watched twice for one run, then the status is
      // read, the run is unwatched, and the status is read again.
      corpus.add("watch-sequence",
                 call(1, "watch_session", {{"runID", kRunID}, {"sourcePath", codexPath}, {"format", "codex"}}) +
                     call(2, "watch_session", {{"runID", kRunID}, {"sourcePath", codexPath}, {"format", "codex"}}) +
                     call(3, "watch_status", {}) + call(4, "unwatch_session", {{"runID", kRunID}}) +
                     call(5, "watch_status", {}));
      // The third call uses the string id "three", and a bare "[]" line, which is not a message
      // object, sits between two calls.
      corpus.add("task-sequence", call(1, "start_task", {{"runID", kRunID}, {"todoID", "MW-1"}}) +
                                      call(2, "complete_task", {{"runID", kRunID}, {"todoID", "MW-1"}}) +
                                      call("three", "get_plan", {{"planID", kLocalPlanID}}) + "[]\n" +
                                      call(4, "health", {}));
    }};

}  // namespace
}  // namespace marlowick::fuzz
