#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/GitHubConnection.h"
#include "core/model/Todo.h"
#include "core/model/Vocabulary.h"
#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick {

// An ordered list of todos; local, or connected to one GitHub issue through `github`.
struct Plan {
  std::string id{};
  std::optional<GitHubConnection> github{};
  std::string title{};
  std::vector<Todo> todos{};
  std::int64_t revision = 0;
  Timestamp updatedAt{};
  std::optional<std::string> nextTodoID{};
  std::optional<std::string> workspacePath{};
  std::optional<std::string> creationRequestKey{};
  std::optional<Timestamp> archivedAt{};

  // A GitHub plan whose connection has a fresh generation and no sync bookkeeping.
  static Plan gitHubPlan(std::string id, std::string repository, std::int64_t issueNumber, std::string issueURL,
                         std::string title, std::vector<Todo> todos, std::int64_t revision, Timestamp updatedAt,
                         std::optional<std::string> lastSyncedProgressHash);
  static Plan localPlan(std::string localID, std::string title, std::vector<Todo> todos,
                        std::optional<std::string> workspacePath, std::optional<std::string> creationRequestKey,
                        std::int64_t revision, Timestamp updatedAt);

  bool operator==(const Plan&) const = default;

  bool isArchived() const { return archivedAt.has_value(); }
  bool isGitHub() const { return github.has_value(); }
  PlanSource source() const { return github ? PlanSource::github : PlanSource::local; }
  std::optional<std::string> repository() const;
  std::optional<std::int64_t> issueNumber() const;
  std::optional<std::string> issueURL() const;
  std::optional<std::string> lastSyncedProgressHash() const;
  // Stored in the connection; a local plan has nowhere to keep it and stays unchanged.
  void setLastSyncedProgressHash(std::optional<std::string> hash);

  // The selected todo while it is still open; a stale selection reads as none. Null when none.
  const Todo* nextTodo() const;

  // "Local", or "owner/name #42".
  std::string displaySubtitle() const;

  // The store form keeps the older flat keys beside "github"; see Plan.cpp.
  void encodeJson(json::JsonWriter& w) const;
  static void decodeJson(json::Decoder& d, json::Node v, Plan& plan);

  // Every member once, for walks over the records; not the stored form.
  template <class Fields>
  void fields(Fields& f) {
    leadingFields(f);
    f("github", github);
    trailingFields(f);
  }

 private:
  template <class Fields>
  void leadingFields(Fields& f) {
    f("id", id);
    f("title", title);
    f("todos", todos);
    f("revision", revision, 0);
    f("updatedAt", updatedAt, timestamp::distantPast());
  }
  template <class Fields>
  void trailingFields(Fields& f) {
    f("workspacePath", workspacePath);
    f("creationRequestKey", creationRequestKey);
    f("nextTodoID", nextTodoID);
    f("archivedAt", archivedAt);
  }
};

}  // namespace marlowick
