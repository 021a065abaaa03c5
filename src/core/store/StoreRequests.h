#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/Plan.h"
#include "core/model/Todo.h"
#include "core/model/Vocabulary.h"

// What the store's operations of more than three values are asked, one named
// record each, so that a call names every value it gives. A value added to a
// request is added here, in the record and its field list; where a program
// reads a request as it is (the CLI's input document), that field list names
// its keys. The MCP tools that read a part of a request list what they read
// in their own records, and the options and input documents the CLI reads
// through its own readers.
namespace marlowick {

// QuorinStore::registerLocal
struct LocalPlanRequest {
  std::string title{};
  std::vector<TodoInput> todos{};
  std::optional<std::string> workspacePath{};
  std::string creationRequestKey{};

  bool operator==(const LocalPlanRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("title", title);
    f("todos", todos);
    f("workspacePath", workspacePath);
    f("creationRequestKey", creationRequestKey);
  }
};

// A plan of a GitHub issue as both programs read it, for QuorinStore::registerPlan.
struct GitHubPlanRequest {
  std::string repository{};
  std::int64_t issueNumber = 0;
  std::string issueURL{};
  std::string title{};
  std::vector<TodoInput> todos{};

  bool operator==(const GitHubPlanRequest&) const = default;

  // A new plan under `id` at revision 0, updated now.
  Plan plan(std::string id) const;

  template <class Fields>
  void fields(Fields& f) {
    f("repository", repository);
    f("issueNumber", issueNumber);
    f("issueURL", issueURL);
    f("title", title);
    f("todos", todos);
  }
};

// QuorinStore::startRun
struct StartRunRequest {
  std::string planID{};
  std::string agent{};
  std::string sessionID{};
  std::string repositoryPath{};
  std::optional<std::string> agentID{};
  std::optional<std::string> parentRunID{};
  std::optional<std::string> resumesRunID{};

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("agent", agent);
    f("sessionID", sessionID);
    f("repositoryPath", repositoryPath);
    f("agentID", agentID);
    f("parentRunID", parentRunID);
    f("resumesRunID", resumesRunID);
  }
};

// QuorinStore::finishRun
struct FinishRunRequest {
  std::string runID{};
  RunStatus status = RunStatus::finished;
  std::optional<std::string> message{};
  std::optional<EndingReason> reason{};
  std::optional<Ask> ask{};
};

// QuorinStore::update. Its idempotency covers every value but the event ID
// (see RequestSignature).
struct TaskUpdateRequest {
  std::string runID{};
  std::optional<std::string> todoID{};
  std::optional<TodoStatus> status{};
  std::optional<std::string> message{};
  std::vector<std::string> evidence{};
  // None: a fresh one, so that the call never counts as a repeat.
  std::optional<std::string> eventID{};
  std::optional<std::string> nextTodoID{};
  std::optional<std::int64_t> expectedTodoRevision{};
  std::optional<std::int64_t> expectedPlanRevision{};
  std::optional<Ask> ask{};

  bool operator==(const TaskUpdateRequest&) const = default;

  // What the request signature covers, under its own keys: every value but
  // the event ID, which names the request. Stored signatures depend on these
  // keys and values, so a value added above is added here only if a repeat
  // with another such value must be refused.
  template <class Fields>
  void signedFields(Fields& f) const {
    f("run", runID);
    f("todo", todoID);
    f("status", status);
    f("message", message);
    f("evidence", evidence);
    f("next", nextTodoID);
    f("todoRevision", expectedTodoRevision);
    f("planRevision", expectedPlanRevision);
    f("ask", ask);
  }
};

// QuorinStore::setTaskOwner
struct TaskOwnerRequest {
  std::string planID{};
  std::string todoID{};
  TaskOwner owner = TaskOwner::agent;
  std::int64_t expectedTodoRevision = 0;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("todoID", todoID);
    f("owner", owner);
    f("expectedTodoRevision", expectedTodoRevision);
  }
};

// QuorinStore::recordHumanDecision
struct HumanDecisionRequest {
  std::string planID{};
  std::string todoID{};
  bool accepted = false;
  std::string statement{};
  std::int64_t expectedTodoRevision = 0;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("todoID", todoID);
    f("accepted", accepted);
    f("statement", statement);
    f("expectedTodoRevision", expectedTodoRevision);
  }
};

// QuorinStore::verifyReporting
struct VerifyReportingRequest {
  std::string challengeID{};
  std::string client{};
  std::string sessionID{};
  std::string runID{};

  template <class Fields>
  void fields(Fields& f) {
    f("challengeID", challengeID);
    f("client", client);
    f("sessionID", sessionID);
    f("runID", runID);
  }
};

// QuorinStore::prepareIssueCreation
struct IssueCreationRequest {
  std::string planID{};
  std::string repository{};
  std::int64_t expectedPlanRevision = 0;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("repository", repository);
    f("expectedPlanRevision", expectedPlanRevision);
  }
};

// QuorinStore::attachGitHub
struct AttachGitHubRequest {
  std::string planID{};
  std::string issueURL{};
  std::int64_t expectedPlanRevision = 0;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("issueURL", issueURL);
    f("expectedPlanRevision", expectedPlanRevision);
  }
};

}  // namespace marlowick
