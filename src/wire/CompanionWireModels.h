#pragma once

// A plan as the phone sees it: a compact, scrubbed projection of the store.
// Built and encoded without checks; the decoders and
// CompanionWirePlan::validationProblem are what validate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"
#include "wire/Status.h"

namespace marlowick::wire {

// The GitHub issue behind a github-sourced plan; its check ties a set issueURL to repository and
// issueNumber.
struct CompanionGitHubRef {
  std::string repository{};
  std::int64_t issueNumber = 0;
  std::optional<std::string> issueURL{};

  bool operator==(const CompanionGitHubRef&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("repository", repository);
    f("issueNumber", issueNumber);
    f("issueURL", issueURL);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionGitHubRef& into) { decodeRecord(d, v, into); }
};

// A one-sentence question for the person; a kind alone is valid.
struct CompanionWireAsk {
  AskKind kind = AskKind::decide;
  std::optional<std::string> text{};
  // When present, holds 1 to askOptionsMaxCount entries, each non-empty and no longer than
  // askOptionMaxLength, and needs text.
  std::optional<std::vector<std::string>> options{};
  std::optional<std::string> location{};  // travels as "where"

  bool operator==(const CompanionWireAsk&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("kind", kind);
    f("text", text);
    f("options", options);
    f("where", location);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWireAsk& into) { decodeRecord(d, v, into); }
};

struct CompanionWireTodo {
  std::string todoID{};
  std::int64_t order = 0;  // its 0-based position in the plan
  std::int64_t revision = 0;
  std::string description{};
  TodoStatus status = TodoStatus::pending;
  std::optional<Timestamp> startedAt{};
  std::optional<Timestamp> completedAt{};
  std::optional<std::string> evidenceSummary{};
  std::optional<CompanionWireAsk> ask{};

  bool operator==(const CompanionWireTodo&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("todoID", todoID);
    f("order", order);
    f("revision", revision);
    f("description", description);
    f("status", status);
    // Timestamps go through nullable, while evidenceSummary below uses presentOrNull, whose
    // message says the key must appear even when it is null.
    f.nullable("startedAt", startedAt);
    f.nullable("completedAt", completedAt);
    f.presentOrNull("evidenceSummary", evidenceSummary, "todo.evidenceSummary is required (null when absent)");
    f("ask", ask);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWireTodo& into) { decodeRecord(d, v, into); }
};

// A top-level run, with one agent name per child run.
struct CompanionWireRun {
  std::string runID{};
  std::string agent{};
  RunStatus status = RunStatus::active;
  Timestamp lastActivityAt{};
  // Set together with agents or not at all; when set, it is at least 1 and equals the number of
  // agents.
  std::optional<std::int64_t> childCount{};
  std::optional<std::vector<std::string>> agents{};
  std::optional<CompanionWireAsk> ask{};

  bool operator==(const CompanionWireRun&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("agent", agent);
    f("status", status);
    f("lastActivityAt", lastActivityAt);
    f("childCount", childCount);
    f("agents", agents);
    f("ask", ask);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWireRun& into) { decodeRecord(d, v, into); }
};

struct CompanionWirePlan {
  static constexpr std::size_t maxTodos = 500;
  static constexpr std::size_t maxRuns = 50;

  std::string planID{};  // "local:..." or "github:owner/name#number"
  // validationProblem refuses a negative revision.
  std::int64_t revision = 0;
  PlanSource source = PlanSource::local;
  // Required for github plans and forbidden for local ones by validationProblem.
  std::optional<CompanionGitHubRef> github{};
  std::string title{};
  std::optional<std::string> nextTodoID{};
  Timestamp updatedAt{};
  std::vector<CompanionWireTodo> todos{};
  std::vector<CompanionWireRun> runs{};

  bool operator==(const CompanionWirePlan&) const = default;

  // The first plan-level rule broken, or nothing. Looks at nested records only
  // for their IDs, orders and counts; their own rules are their decoders'.
  std::optional<std::string> validationProblem() const;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("revision", revision);
    f("source", source);
    f("github", github);
    f("title", title);
    // Must appear on the wire even when unset, carried as null, as the message passed here states.
    f.presentOrNull("nextTodoID", nextTodoID, "plan.nextTodoID is required (null when unset)");
    f("updatedAt", updatedAt);
    f("todos", todos);
    f("runs", runs);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWirePlan& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
