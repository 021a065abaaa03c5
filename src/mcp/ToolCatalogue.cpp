#include "mcp/ToolCatalogue.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/model/Vocabulary.h"
#include "mcp/ToolDispatch.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::array;
using boost::json::object;

// Left out of `required` unless a rule below adds them back.
constexpr std::array<std::string_view, 17> kOptionalNames = {"ask",
                                                             "todoID",
                                                             "workspacePath",
                                                             "message",
                                                             "evidence",
                                                             "eventID",
                                                             "nextTodoID",
                                                             "reason",
                                                             "resumesRunID",
                                                             "agentID",
                                                             "parentRunID",
                                                             "force",
                                                             "expectedPlanRevision",
                                                             "expectedTodoRevision",
                                                             "planID",
                                                             "runID",
                                                             "creationRequestKey"};

bool contains(std::initializer_list<std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

object typed(std::string_view type) { return object{{"type", type}}; }

object todosSchema() {
  object properties{{"id", typed("string")},
                    {"description", typed("string")},
                    {"acceptance", typed("string")},
                    {"stage", typed("string")},
                    {"owner", object{{"type", "string"}, {"enum", array{"agent", "human"}}}}};
  object item{{"type", "object"}, {"required", array{"id", "description"}}, {"properties", std::move(properties)}};
  return object{{"type", "array"}, {"minItems", 1}, {"items", std::move(item)}};
}

object evidenceSchema() { return object{{"type", "array"}, {"items", typed("string")}}; }

template <class Values>
array words(const Values& values) {
  array out;
  for (auto value : values) out.emplace_back(toString(value));
  return out;
}

object enumSchema(array values) { return object{{"type", "string"}, {"enum", std::move(values)}}; }

object finishingStatusSchema() {
  return enumSchema(array{"finished", "waiting_for_user", "paused", "interrupted", "failed"});
}

std::vector<std::string_view> addedRequiredNames(std::string_view tool) {
  if (contains({"start_task", "complete_task", "update_task", "set_task_owner", "record_human_decision"}, tool)) {
    return {"todoID", "expectedTodoRevision"};
  }
  if (tool == "resolve_ask") return {"planID"};
  if (tool == "set_next_task") return {"nextTodoID", "expectedPlanRevision"};
  if (contains({"connect_github", "disconnect_github", "publish_github_snapshot", "create_connected_issue"}, tool)) {
    return {"expectedPlanRevision"};
  }
  return {};
}

struct Definition {
  std::string_view name;
  std::string_view description;
  std::vector<Property> properties;
};

// Every tool of the server in the order "tools/list" gives them.
const std::vector<Definition>& definitions() {
  static const std::vector<Definition> all = {
      {"connect_github",
       "Explicitly connect an issue to a local plan, preserving the local checklist",
       {{"planID", "string"}, {"issueURL", "string"}, {"expectedPlanRevision", "integer"}}},
      {"disconnect_github",
       "Disconnect GitHub while preserving local work",
       {{"planID", "string"}, {"expectedPlanRevision", "integer"}}},
      {"preview_github_sync", "Read the exact snapshot to review before optional publication", {{"planID", "string"}}},
      {"publish_github_snapshot",
       "Publish the explicitly approved preview as a new GitHub comment; never overwrite issue text",
       {{"planID", "string"}, {"expectedPlanRevision", "integer"}, {"publish", "boolean"}}},
      {"create_connected_issue",
       "Create and attach a GitHub issue only after explicit publication approval",
       {{"planID", "string"}, {"repository", "string"}, {"expectedPlanRevision", "integer"}, {"publish", "boolean"}}},
      {"health", "Read protocol and supported capabilities; this alone is not agent reporting verification", {}},
      {"verify_reporting",
       "After completing the app-generated test checklist, verify reporting for this exact client/session and "
       "challenge",
       {{"challengeID", "string"}, {"client", "string"}, {"sessionID", "string"}, {"runID", "string"}}},
      {"register_plan",
       "Register or update a Marlowick-ready GitHub issue plan. Plan directly as one-to-one persistent todos; each "
       "todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check",
       {{"repository", "string"},
        {"issueNumber", "integer"},
        {"issueURL", "string"},
        {"title", "string"},
        {"todos", "array"}}},
      {"register_local_plan",
       "Register or retrieve a Marlowick-ready local plan without GitHub. Plan directly as one-to-one persistent "
       "todos; each todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check. "
       "creationRequestKey makes retries idempotent",
       {{"title", "string"}, {"todos", "array"}, {"workspacePath", "string"}, {"creationRequestKey", "string"}}},
      {"list_local_plans",
       "List persistent local plans for explicit resumption. Archived plans are left out unless includeArchived is "
       "true",
       {{"includeArchived", "boolean"}}},
      {"get_tracking_settings", "Read whether new interactive sessions should offer local tracking", {}},
      {"set_tracking_settings",
       "Enable or disable the local-tracking question for future sessions",
       {{"askAtSessionStart", "boolean"}}},
      {"get_session_tracking",
       "Read the tracking decision and binding for one client session",
       {{"client", "string"}, {"sessionID", "string"}}},
      {"set_session_tracking",
       "Persist a pending, declined or accepted session decision and optional plan/run binding",
       {{"client", "string"},
        {"sessionID", "string"},
        {"decision", "string"},
        {"planID", "string"},
        {"runID", "string"},
        {"creationRequestKey", "string"}}},
      {"get_plan", "Read a persistent plan and its current progress", {{"planID", "string"}}},
      {"start_run",
       "Associate an agent session with a plan. Pass agentID (and parentRunID) for a subagent so its run stays "
       "distinct from the parent's",
       {{"planID", "string"},
        {"agent", "string"},
        {"sessionID", "string"},
        {"repositoryPath", "string"},
        {"agentID", "string"},
        {"parentRunID", "string"},
        {"resumesRunID", "string"}}},
      {"watch_session",
       "Link this run to its own local session JSONL file. The menu-bar app watches new output without requiring "
       "repeated reporting. format must be codex or claude; sourcePath must be absolute. Historical records are "
       "skipped.",
       {{"runID", "string"}, {"sourcePath", "string"}, {"format", "string"}}},
      {"unwatch_session", "Stop observing a linked session without changing its tasks or run", {{"runID", "string"}}},
      {"watch_status", "Show linked session watcher status", {}},
      {"set_next_task",
       "Set the issue next task by stable ID; empty nextTodoID clears it",
       {{"runID", "string"},
        {"nextTodoID", "string"},
        {"expectedTodoRevision", "integer"},
        {"expectedPlanRevision", "integer"}}},
      {"start_task",
       "Mark a stable todo as in progress. Optional nextTodoID selects the next unfinished task; empty string clears "
       "it",
       {{"runID", "string"},
        {"todoID", "string"},
        {"message", "string"},
        {"eventID", "string"},
        {"nextTodoID", "string"},
        {"expectedTodoRevision", "integer"},
        {"expectedPlanRevision", "integer"}}},
      {"complete_task",
       "Mark a stable todo completed with evidence. Optional nextTodoID selects the next unfinished task; empty "
       "string clears it",
       {{"runID", "string"},
        {"todoID", "string"},
        {"message", "string"},
        {"evidence", "array"},
        {"eventID", "string"},
        {"nextTodoID", "string"},
        {"expectedTodoRevision", "integer"},
        {"expectedPlanRevision", "integer"}}},
      {"update_task",
       "Set a todo state and attach evidence. Optional nextTodoID selects the next unfinished task; empty string "
       "clears it. A blocked task that needs the person must carry an ask; without one it is shown as the agent's "
       "own blocker, not as needing the person",
       {{"runID", "string"},
        {"todoID", "string"},
        {"status", "string"},
        {"message", "string"},
        {"evidence", "array"},
        {"eventID", "string"},
        {"nextTodoID", "string"},
        {"expectedTodoRevision", "integer"},
        {"expectedPlanRevision", "integer"},
        {"ask", "object"}}},
      {"report_activity",
       "Record agent activity without changing task completion. Optional nextTodoID selects the next unfinished "
       "task; empty string clears it",
       {{"runID", "string"},
        {"message", "string"},
        {"eventID", "string"},
        {"nextTodoID", "string"},
        {"expectedTodoRevision", "integer"},
        {"expectedPlanRevision", "integer"}}},
      {"finish_run",
       "Record a paused, interrupted, failed, or finished agent run. waiting_for_user requires an ask: one sentence "
       "to the person saying what you need (a question, not a status report), with kind decide, check or unblock. "
       "message stays the status summary",
       {{"runID", "string"}, {"status", "string"}, {"message", "string"}, {"reason", "string"}, {"ask", "object"}}},
      {"resolve_ask",
       "Record that the person answered an ask, by runID (a waiting run) or todoID (a blocked task). Only when the "
       "person has actually answered",
       {{"planID", "string"}, {"runID", "string"}, {"todoID", "string"}}},
      {"delete_plan",
       "Permanently remove a plan and its runs and history from Marlowick (a copy is archived locally; a GitHub "
       "issue is never touched). Only when the user explicitly asks to delete that plan. confirmTitle must equal "
       "the plan's exact title",
       {{"planID", "string"}, {"confirmTitle", "string"}, {"force", "boolean"}}},
      {"archive_plan",
       "Put a finished plan away: it keeps all its data but stops appearing in the menu bar, the badge and on "
       "paired phones. Refused while the plan has an active run. Reversible with unarchive_plan",
       {{"planID", "string"}}},
      {"unarchive_plan", "Bring an archived plan back exactly as it was", {{"planID", "string"}}},
      {"set_task_owner",
       "Explicitly assign a task to agent or human",
       {{"planID", "string"}, {"todoID", "string"}, {"owner", "string"}, {"expectedTodoRevision", "integer"}}},
      {"record_human_decision",
       "Record a specific explicit user decision. Never infer approval",
       {{"planID", "string"},
        {"todoID", "string"},
        {"accepted", "boolean"},
        {"statement", "string"},
        {"expectedTodoRevision", "integer"}}},
  };
  return all;
}

}  // namespace

object tool(std::string_view name, std::string_view description, const std::vector<Property>& properties) {
  object schemas;
  std::vector<std::string> required;
  for (const auto& property : properties) {
    if (property.name == "todos") {
      schemas[property.name] = todosSchema();
    } else if (property.name == "evidence") {
      schemas[property.name] = evidenceSchema();
    } else if (property.name == "ask") {
      schemas[property.name] = askSchema();
    } else {
      schemas[property.name] = typed(property.type);
    }
    bool optional = std::find(kOptionalNames.begin(), kOptionalNames.end(), property.name) != kOptionalNames.end();
    bool addedBack = contains({"planID", "runID", "creationRequestKey"}, property.name) &&
                     name != "set_session_tracking" && name != "resolve_ask";
    if (!optional || addedBack) required.emplace_back(property.name);
  }
  for (auto added : addedRequiredNames(name)) required.emplace_back(added);
  if (name == "update_task") schemas["status"] = enumSchema(words(wire::kAllTodoStatuses));
  if (name == "finish_run") schemas["status"] = finishingStatusSchema();

  std::sort(required.begin(), required.end());
  required.erase(std::unique(required.begin(), required.end()), required.end());
  array requiredNames;
  for (const auto& entry : required) requiredNames.emplace_back(entry);

  object inputSchema{{"type", "object"},
                     {"properties", std::move(schemas)},
                     {"required", std::move(requiredNames)},
                     {"additionalProperties", false}};
  return object{{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

object askSchema() {
  object properties{
      {"text", object{{"type", "string"},
                      {"minLength", 1},
                      {"maxLength", 280},
                      {"description", "One sentence to the person, ideally a question"}}},
      {"kind", object{{"type", "string"},
                      {"enum", words(wire::kAllAskKinds)},
                      {"description",
                       "decide: choose or approve; check: look at or try something; unblock: provide something "
                       "outside the agent's reach"}}},
      {"options", object{{"type", "array"},
                         {"maxItems", 4},
                         {"items", object{{"type", "string"}, {"maxLength", 80}}},
                         {"description", "The choices, for a decision"}}},
      {"where",
       object{{"type", "string"}, {"maxLength", 200}, {"description", "Where to act: a URL, device, app or session"}}}};
  return object{{"type", "object"},
                {"required", array{"text", "kind"}},
                {"additionalProperties", false},
                {"description",
                 "What you need from the person, addressed to them. Good: 'Should the panel open on hover or on "
                 "click?' Bad: 'Implemented the panel; waiting on design.'"},
                {"properties", std::move(properties)}};
}

array tools() {
  array out;
  for (const auto& definition : definitions()) {
    if (hasTool(definition.name))
      out.emplace_back(tool(definition.name, definition.description, definition.properties));
  }
  return out;
}

}  // namespace marlowick::MarlowickMCP
