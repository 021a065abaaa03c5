#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Todo.h"

// Reads a plan's todos from the Markdown checklist of a GitHub issue body.
namespace marlowick::GitHubChecklist {

// The todos of the body's task lines, in order, with the stage headings they
// stand under; lines inside code fences and inside Marlowick's own progress
// section are skipped. Pure; never fails. Runs in time linear in the body.
std::vector<Todo> parse(std::string_view body);

namespace detail {

// The body's lines as the reader takes them: split at LF, VT, FF, CR, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR (CR LF is two breaks), untrimmed.
std::vector<std::string_view> lines(std::string_view body);

// The task-line pattern, in ICU syntax, that matchTaskLine() implements.
inline constexpr std::string_view kTaskPattern =
    "^-\\s+\\[([ xX])\\]\\s+\\*\\*(MW-[A-Za-z0-9-]+)(?:\\s+\u2014\\s+(.+?)\\*\\*(.*)|\\*\\*\\s+\u2014\\s+(.+))$";

// The stage-heading pattern, in ICU syntax, that isStage() answers for.
inline constexpr std::string_view kStagePattern =
    "(?i)^(stage|phase|part)\\s+\\S|^[A-Z](?:$|[.):](?:\\s|$)|\\s+[\u2014\u2013-](?:\\s|$))";

// Whether the heading text names a stage: what the stage pattern finds in
// it, in time that does not grow with the heading.
bool isStage(std::string_view heading);

// The groups of a line that the task pattern matches, as a backtracking
// matcher would assign them; a group that took no part is absent.
struct TaskGroups {
  std::string box;                         // 1
  std::string id;                          // 2
  std::optional<std::string> description;  // 3: ID and description share one bold span
  std::optional<std::string> tail;         // 4: what follows that bold span
  std::optional<std::string> rest;         // 5: the description after a bold ID
  bool operator==(const TaskGroups&) const = default;
};

// Matches one line (without line breaks) in a single pass; unlike a
// backtracking matcher it needs no memory that grows with the line.
std::optional<TaskGroups> matchTaskLine(std::string_view line);

}  // namespace detail

}  // namespace marlowick::GitHubChecklist
