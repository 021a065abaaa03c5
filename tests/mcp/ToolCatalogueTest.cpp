#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mcp/McpServer.h"
#include "mcp/ToolCatalogue.h"
#include "mcp/ToolDispatch.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {
namespace {

using boost::json::value;

// The shared schemas stand as "$ask", "$todos" and "$evidence" in the catalogue below.
constexpr std::string_view kAskSchema = R"({
  "type": "object",
  "required": ["text", "kind"],
  "additionalProperties": false,
  "description": "What you need from the person, addressed to them. Good: 'Should the panel open on hover or on click?' Bad: 'Implemented the panel; waiting on design.'",
  "properties": {
    "text": {"type": "string", "minLength": 1, "maxLength": 280,
             "description": "One sentence to the person, ideally a question"},
    "kind": {"type": "string", "enum": ["decide", "check", "unblock"],
             "description": "decide: choose or approve; check: look at or try something; unblock: provide something outside the agent's reach"},
    "options": {"type": "array", "maxItems": 4, "items": {"type": "string", "maxLength": 80},
                "description": "The choices, for a decision"},
    "where": {"type": "string", "maxLength": 200, "description": "Where to act: a URL, device, app or session"}
  }
})";

constexpr std::string_view kTodosSchema = R"({
  "type": "array",
  "minItems": 1,
  "items": {
    "type": "object",
    "required": ["id", "description"],
    "properties": {
      "id": {"type": "string"},
      "description": {"type": "string"},
      "acceptance": {"type": "string"},
      "stage": {"type": "string"},
      "owner": {"type": "string", "enum": ["agent", "human"]}
    }
  }
})";

// No minItems is given, so an empty evidence array matches this schema.
constexpr std::string_view kEvidenceSchema = R"({"type": "array", "items": {"type": "string"}})";

// The order of the entries matters, because the first test compares descriptors by index against
// what tools() emits. Within each schema, "required" is a JSON array and compares element by
// element, so the server must list its required names in the same order as here (alphabetical in
// every entry). Tools that take no arguments still spell out an empty "properties" object and an
// empty "required" array, so the server must emit both rather than leave them out.
constexpr std::string_view kCatalogue = R"([
  {"name": "connect_github",
   "description": "Explicitly connect an issue to a local plan, preserving the local checklist",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "issueURL": {"type": "string"},
                    "expectedPlanRevision": {"type": "integer"}},
     "required": ["expectedPlanRevision", "issueURL", "planID"]}},
  {"name": "disconnect_github",
   "description": "Disconnect GitHub while preserving local work",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "expectedPlanRevision": {"type": "integer"}},
     "required": ["expectedPlanRevision", "planID"]}},
  {"name": "preview_github_sync",
   "description": "Read the exact snapshot to review before optional publication",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}},
     "required": ["planID"]}},
  {"name": "publish_github_snapshot",
   "description": "Publish the explicitly approved preview as a new GitHub comment; never overwrite issue text",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "expectedPlanRevision": {"type": "integer"},
                    "publish": {"type": "boolean"}},
     "required": ["expectedPlanRevision", "planID", "publish"]}},
  {"name": "create_connected_issue",
   "description": "Create and attach a GitHub issue only after explicit publication approval",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "repository": {"type": "string"},
                    "expectedPlanRevision": {"type": "integer"}, "publish": {"type": "boolean"}},
     "required": ["expectedPlanRevision", "planID", "publish", "repository"]}},
  {"name": "health",
   "description": "Read protocol and supported capabilities; this alone is not agent reporting verification",
   "inputSchema": {"type": "object", "additionalProperties": false, "properties": {}, "required": []}},
  {"name": "verify_reporting",
   "description": "After completing the app-generated test checklist, verify reporting for this exact client/session and challenge",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"challengeID": {"type": "string"}, "client": {"type": "string"},
                    "sessionID": {"type": "string"}, "runID": {"type": "string"}},
     "required": ["challengeID", "client", "runID", "sessionID"]}},
  {"name": "register_plan",
   "description": "Register or update a Marlowick-ready GitHub issue plan. Plan directly as one-to-one persistent todos; each todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"repository": {"type": "string"}, "issueNumber": {"type": "integer"},
                    "issueURL": {"type": "string"}, "title": {"type": "string"}, "todos": "$todos"},
     "required": ["issueNumber", "issueURL", "repository", "title", "todos"]}},
  {"name": "register_local_plan",
   "description": "Register or retrieve a Marlowick-ready local plan without GitHub. Plan directly as one-to-one persistent todos; each todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check. creationRequestKey makes retries idempotent",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"title": {"type": "string"}, "todos": "$todos", "workspacePath": {"type": "string"},
                    "creationRequestKey": {"type": "string"}},
     "required": ["creationRequestKey", "title", "todos"]}},
  {"name": "list_local_plans",
   "description": "List persistent local plans for explicit resumption. Archived plans are left out unless includeArchived is true",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"includeArchived": {"type": "boolean"}},
     "required": ["includeArchived"]}},
  {"name": "get_tracking_settings",
   "description": "Read whether new interactive sessions should offer local tracking",
   "inputSchema": {"type": "object", "additionalProperties": false, "properties": {}, "required": []}},
  {"name": "set_tracking_settings",
   "description": "Enable or disable the local-tracking question for future sessions",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"askAtSessionStart": {"type": "boolean"}},
     "required": ["askAtSessionStart"]}},
  {"name": "get_session_tracking",
   "description": "Read the tracking decision and binding for one client session",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"client": {"type": "string"}, "sessionID": {"type": "string"}},
     "required": ["client", "sessionID"]}},
  {"name": "set_session_tracking",
   "description": "Persist a pending, declined or accepted session decision and optional plan/run binding",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"client": {"type": "string"}, "sessionID": {"type": "string"}, "decision": {"type": "string"},
                    "planID": {"type": "string"}, "runID": {"type": "string"},
                    "creationRequestKey": {"type": "string"}},
     "required": ["client", "decision", "sessionID"]}},
  {"name": "get_plan",
   "description": "Read a persistent plan and its current progress",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}},
     "required": ["planID"]}},
  {"name": "start_run",
   "description": "Associate an agent session with a plan. Pass agentID (and parentRunID) for a subagent so its run stays distinct from the parent's",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "agent": {"type": "string"}, "sessionID": {"type": "string"},
                    "repositoryPath": {"type": "string"}, "agentID": {"type": "string"},
                    "parentRunID": {"type": "string"}, "resumesRunID": {"type": "string"}},
     "required": ["agent", "planID", "repositoryPath", "sessionID"]}},
  {"name": "watch_session",
   "description": "Link this run to its own local session JSONL file. The menu-bar app watches new output without requiring repeated reporting. format must be codex or claude; sourcePath must be absolute. Historical records are skipped.",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "sourcePath": {"type": "string"}, "format": {"type": "string"}},
     "required": ["format", "runID", "sourcePath"]}},
  {"name": "unwatch_session",
   "description": "Stop observing a linked session without changing its tasks or run",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}},
     "required": ["runID"]}},
  {"name": "watch_status",
   "description": "Show linked session watcher status",
   "inputSchema": {"type": "object", "additionalProperties": false, "properties": {}, "required": []}},
  {"name": "set_next_task",
   "description": "Set the issue next task by stable ID; empty nextTodoID clears it",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "nextTodoID": {"type": "string"},
                    "expectedTodoRevision": {"type": "integer"}, "expectedPlanRevision": {"type": "integer"}},
     "required": ["expectedPlanRevision", "nextTodoID", "runID"]}},
  {"name": "start_task",
   "description": "Mark a stable todo as in progress. Optional nextTodoID selects the next unfinished task; empty string clears it",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "todoID": {"type": "string"}, "message": {"type": "string"},
                    "eventID": {"type": "string"}, "nextTodoID": {"type": "string"},
                    "expectedTodoRevision": {"type": "integer"}, "expectedPlanRevision": {"type": "integer"}},
     "required": ["expectedTodoRevision", "runID", "todoID"]}},
  {"name": "complete_task",
   "description": "Mark a stable todo completed with evidence. Optional nextTodoID selects the next unfinished task; empty string clears it",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "todoID": {"type": "string"}, "message": {"type": "string"},
                    "evidence": "$evidence", "eventID": {"type": "string"}, "nextTodoID": {"type": "string"},
                    "expectedTodoRevision": {"type": "integer"}, "expectedPlanRevision": {"type": "integer"}},
     "required": ["expectedTodoRevision", "runID", "todoID"]}},
  {"name": "update_task",
   "description": "Set a todo state and attach evidence. Optional nextTodoID selects the next unfinished task; empty string clears it. A blocked task that needs the person must carry an ask; without one it is shown as the agent's own blocker, not as needing the person",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "todoID": {"type": "string"},
                    "status": {"type": "string", "enum": ["pending", "in_progress", "blocked", "completed", "skipped"]},
                    "message": {"type": "string"}, "evidence": "$evidence", "eventID": {"type": "string"},
                    "nextTodoID": {"type": "string"}, "expectedTodoRevision": {"type": "integer"},
                    "expectedPlanRevision": {"type": "integer"}, "ask": "$ask"},
     "required": ["expectedTodoRevision", "runID", "status", "todoID"]}},
  {"name": "report_activity",
   "description": "Record agent activity without changing task completion. Optional nextTodoID selects the next unfinished task; empty string clears it",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"}, "message": {"type": "string"}, "eventID": {"type": "string"},
                    "nextTodoID": {"type": "string"}, "expectedTodoRevision": {"type": "integer"},
                    "expectedPlanRevision": {"type": "integer"}},
     "required": ["runID"]}},
  {"name": "finish_run",
   "description": "Record a paused, interrupted, failed, or finished agent run. waiting_for_user requires an ask: one sentence to the person saying what you need (a question, not a status report), with kind decide, check or unblock. message stays the status summary",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"runID": {"type": "string"},
                    "status": {"type": "string", "enum": ["finished", "waiting_for_user", "paused", "interrupted", "failed"]},
                    "message": {"type": "string"}, "reason": {"type": "string"}, "ask": "$ask"},
     "required": ["runID", "status"]}},
  {"name": "resolve_ask",
   "description": "Record that the person answered an ask, by runID (a waiting run) or todoID (a blocked task). Only when the person has actually answered",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "runID": {"type": "string"}, "todoID": {"type": "string"}},
     "required": ["planID"]}},
  {"name": "delete_plan",
   "description": "Permanently remove a plan and its runs and history from Marlowick (a copy is archived locally; a GitHub issue is never touched). Only when the user explicitly asks to delete that plan. confirmTitle must equal the plan's exact title",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "confirmTitle": {"type": "string"}, "force": {"type": "boolean"}},
     "required": ["confirmTitle", "planID"]}},
  {"name": "archive_plan",
   "description": "Put a finished plan away: it keeps all its data but stops appearing in the menu bar, the badge and on paired phones. Refused while the plan has an active run. Reversible with unarchive_plan",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}},
     "required": ["planID"]}},
  {"name": "unarchive_plan",
   "description": "Bring an archived plan back exactly as it was",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}},
     "required": ["planID"]}},
  {"name": "set_task_owner",
   "description": "Explicitly assign a task to agent or human",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "todoID": {"type": "string"}, "owner": {"type": "string"},
                    "expectedTodoRevision": {"type": "integer"}},
     "required": ["expectedTodoRevision", "owner", "planID", "todoID"]}},
  {"name": "record_human_decision",
   "description": "Record a specific explicit user decision. Never infer approval",
   "inputSchema": {"type": "object", "additionalProperties": false,
     "properties": {"planID": {"type": "string"}, "todoID": {"type": "string"}, "accepted": {"type": "boolean"},
                    "statement": {"type": "string"}, "expectedTodoRevision": {"type": "integer"}},
     "required": ["accepted", "expectedTodoRevision", "planID", "statement", "todoID"]}}
])";

// The expected catalogue with the shared schemas put in place of their "$" names.
boost::json::array expectedCatalogue() {
  // The text must parse to an array, since the result is taken with as_array. Each parse makes a
  // fresh tree, so the substitutions below do not touch kCatalogue.
  boost::json::array catalogue = json::parse(kCatalogue).as_array();
  // Every descriptor must have inputSchema.properties, because at() throws otherwise. That
  // includes the argument-less tools, whose properties object is simply empty.
  for (auto& descriptor : catalogue) {
    // The loop walks the properties object by reference, so assigning to property.value() rewrites
    // the schema inside the catalogue itself.
    for (auto& property : descriptor.at("inputSchema").at("properties").as_object()) {
      // An ordinary property schema is an object; only a bare string can be a placeholder, so
      // anything else is skipped.
      if (!property.value().is_string()) continue;
      std::string_view name = property.value().get_string();
      // Each use parses its own copy. The "$ask" in update_task and the one in finish_run
      // therefore become separate values that compare equal. A string naming none of the three
      // placeholders is left as a string, and would then fail to match the object the server
      // sends.
      if (name == "$ask") property.value() = json::parse(kAskSchema);
      if (name == "$todos") property.value() = json::parse(kTodosSchema);
      if (name == "$evidence") property.value() = json::parse(kEvidenceSchema);
    }
  }
  // Returns a catalogue with no placeholders left, ready to compare directly with the server's
  // output.
  return catalogue;
}

// Throws if a descriptor has no "name" or its name is not a string. The name is copied into a
// std::string so it can go into std::set<std::string> and be passed to hasTool.
std::string nameOf(const value& descriptor) { return std::string(descriptor.at("name").as_string()); }

// Checks content and order together: each listed descriptor must equal the catalogue entry at the
// same position, down to descriptions, types and enums.
TEST(ToolCatalogueTest, ListsEveryCallableToolExactlyAsDescribedAndInOrder) {
  // Only catalogue entries whose name hasTool accepts are kept. A build that offers fewer tools
  // still passes here, as long as the ones it lists keep catalogue order and match exactly. For
  // example, if hasTool rejected the five GitHub tools, the other 26 entries would be expected,
  // starting with "health".
  boost::json::array expected;
  for (const auto& descriptor : expectedCatalogue()) {
    if (hasTool(nameOf(descriptor))) expected.push_back(descriptor);
  }
  // What "tools/list" sends, read back as a client reads it.
  boost::json::array listed = json::parse(serialise(tools())).as_array();

  // Asserting on the size first stops the test before the loop indexes expected with positions
  // taken from listed, which could run past its end.
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // On a mismatch, the message prints the descriptor as it was actually sent, alongside its
    // index, so the difference from the catalogue can be read off directly.
    EXPECT_EQ(listed[i], expected[i]) << "tool " << i << ": " << boost::json::serialize(listed[i]);
  }
}

// Complements the ordered comparison: that test tolerates tools the build leaves out, while this
// one requires every catalogued tool to be present.
TEST(ToolCatalogueTest, EveryBuiltToolIsListedAndEveryListedToolIsCatalogued) {
  std::set<std::string> catalogued;
  // Names are collected into a set, so a duplicated name in the catalogue would shrink the count
  // and fail the assertion below.
  for (const auto& descriptor : expectedCatalogue()) catalogued.insert(nameOf(descriptor));
  // Pins the catalogue at 31 distinct names, matching the 31 names written out in the loop below.
  // Adding a tool means updating the catalogue, this count and that list together.
  ASSERT_EQ(catalogued.size(), 31u);

  std::set<std::string> listed;
  // Building a set here also removes duplicate names from tools(), so the membership checks below
  // are about names only. A duplicate would still be caught by the size check in the ordered test.
  for (const auto& descriptor : tools()) listed.insert(nameOf(descriptor));
  // A tool that is built but missing from the catalogue fails here, because the ordered test never
  // looks at names outside the catalogue.
  for (const auto& name : listed) EXPECT_TRUE(catalogued.contains(name)) << name;

  // The same 31 names as the catalogue, written out a second time and in a different order.
  // Removing any tool from the build fails here, even though the filtered comparison above would
  // still pass.
  for (std::string_view name : {"health",
                                "verify_reporting",
                                "register_plan",
                                "register_local_plan",
                                "list_local_plans",
                                "get_plan",
                                "get_tracking_settings",
                                "set_tracking_settings",
                                "get_session_tracking",
                                "set_session_tracking",
                                "archive_plan",
                                "unarchive_plan",
                                "start_run",
                                "start_task",
                                "complete_task",
                                "update_task",
                                "report_activity",
                                "set_next_task",
                                "finish_run",
                                "resolve_ask",
                                "set_task_owner",
                                "record_human_decision",
                                "watch_session",
                                "unwatch_session",
                                "watch_status",
                                "connect_github",
                                "disconnect_github",
                                "preview_github_sync",
                                "publish_github_snapshot",
                                "create_connected_issue",
                                "delete_plan"}) {
    // The conversion is needed because std::set<std::string> with its default comparator looks
    // keys up only by std::string, not by string_view.
    EXPECT_TRUE(listed.contains(std::string(name))) << name;
  }
  // Checks that the empty string is not treated as the name of any tool.
  EXPECT_FALSE(hasTool("")) << "the empty name is no tool";
}

// Wrapping each result in a JSON value compares the two calls by content, so repeated calls must
// yield equal descriptors in the same order.
TEST(ToolCatalogueTest, IsTheSameOnEveryAccess) { EXPECT_EQ(value(tools()), value(tools())); }

}  // namespace
}  // namespace marlowick::MarlowickMCP
