#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/EvidenceRecord.h"
#include "core/model/Vocabulary.h"
#include "platform/Timestamp.h"

namespace marlowick {

struct Todo {
  std::string id{};
  std::string description{};
  std::string acceptance{};
  TodoStatus status = TodoStatus::pending;
  std::optional<std::string> parentID{};
  std::optional<std::string> stage{};
  std::vector<std::string> evidence{};
  std::int64_t revision = 0;
  TaskOwner owner = TaskOwner::agent;
  std::optional<std::string> assignedRunID{};
  std::optional<std::string> skipReason{};
  std::optional<std::string> blockerReason{};
  std::optional<Ask> ask{};
  std::vector<EvidenceRecord> evidenceRecords{};
  std::optional<Timestamp> updatedAt{};

  Todo() = default;
  // The todo of a plan being registered; the bookkeeping fields start empty.
  Todo(std::string id, std::string description, std::string acceptance = {}, TodoStatus status = TodoStatus::pending,
       std::optional<std::string> parentID = {}, std::vector<std::string> evidence = {}, std::int64_t revision = 0,
       std::optional<std::string> stage = {}, TaskOwner owner = TaskOwner::agent);

  bool operator==(const Todo&) const = default;

  // Completed or skipped; a blocked todo is not resolved, ask or not.
  bool isResolved() const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("description", description);
    f("acceptance", acceptance, {});
    f("status", status, TodoStatus::pending);
    f("parentID", parentID);
    f("stage", stage);
    f("evidence", evidence, {});
    f("revision", revision, 0);
    f("owner", owner, TaskOwner::agent);
    f("assignedRunID", assignedRunID);
    f("skipReason", skipReason);
    f("blockerReason", blockerReason);
    f("ask", ask);
    f("evidenceRecords", evidenceRecords, {});
    f("updatedAt", updatedAt);
  }
};

// One todo as a plan's registration gives it: the CLI's input document and
// the MCP tools read it through this one field list.
struct TodoInput {
  std::string id{};
  std::string description{};
  std::optional<std::string> acceptance{};
  std::optional<std::string> stage{};
  std::optional<TaskOwner> owner{};

  bool operator==(const TodoInput&) const = default;

  // A pending todo at revision 0; an absent acceptance is empty, an absent owner the agent.
  Todo todo() const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("description", description);
    f("acceptance", acceptance);
    f("stage", stage);
    f("owner", owner);
  }
};

std::vector<Todo> todos(const std::vector<TodoInput>& inputs);

}  // namespace marlowick
