/*
 * Checks the plan records once they are decoded: each record's check reports a broken rule to the
 * CompanionDecoder it receives, through require or requireLength, with the field path in the
 * message. The plan's own rules live in validationProblem, which returns the first broken rule as
 * text and needs no decoder; check hands that text to the decoder's fail.
 */
#include "wire/CompanionWireModels.h"

#include <string_view>
#include <unordered_set>

#include "wire/CompanionPattern.h"
#include "wire/CompanionWire.h"

namespace marlowick::wire {

namespace {

// The host that CompanionGitHubRef::check joins into the required prefix of an issue URL.
constexpr std::string_view kGitHubWebHost = "github.com";

}  // namespace

void CompanionGitHubRef::check(const CompanionDecoder& d) const {
  d.require(repository, CompanionPattern::githubRepository, "github.repository");
  // Zero, the default, fails here, so a ref built without setting a number never passes.
  d.require(issueNumber >= 1, "github.issueNumber must be positive");
  if (!issueURL) return;
  d.require(*issueURL, CompanionPattern::githubIssueURL, "github.issueURL");
  std::string prefix = "https://" + std::string(kGitHubWebHost) + "/" + repository + "/";
  // Appended, not "/" + string: GCC 12 at -O3 warns (-Wrestrict) about the latter.
  std::string suffix = std::string(1, '/').append(std::to_string(issueNumber));
  d.require(issueURL->starts_with(prefix) && issueURL->ends_with(suffix),
            "github.issueURL must point at the plan's issue");
}

void CompanionWireAsk::check(const CompanionDecoder& d) const {
  if (text) d.requireLength(*text, 1, CompanionWire::askTextMaxLength, "ask.text");
  if (options) {
    auto count = static_cast<std::int64_t>(options->size());
    d.require(count >= 1 && count <= CompanionWire::askOptionsMaxCount, [] {
      return "ask.options must hold 1..." + std::to_string(CompanionWire::askOptionsMaxCount) + " choices";
    });
    for (const std::string& option : *options) {
      d.requireLength(option, 1, CompanionWire::askOptionMaxLength, "ask.options item");
    }
  }
  if (location) d.requireLength(*location, 1, CompanionWire::askWhereMaxLength, "ask.where");
  // A bare kind passes, and so does text on its own; options or a location without text are
  // refused.
  d.require(text || (!options && !location), "ask.options and ask.where need ask.text");
}

void CompanionWireTodo::check(const CompanionDecoder& d) const {
  d.requireLength(todoID, 1, CompanionWire::idMaxLength, "todo.todoID");
  d.require(order >= 0 && revision >= 0, "todo.order and todo.revision must be non-negative");
  d.requireLength(description, 1, CompanionWire::descriptionMaxLength, "todo.description");
  if (evidenceSummary) {
    d.requireLength(*evidenceSummary, 1, CompanionWire::evidenceSummaryMaxLength, "todo.evidenceSummary");
  }
}

void CompanionWireRun::check(const CompanionDecoder& d) const {
  d.requireLength(runID, 1, CompanionWire::idMaxLength, "run.runID");
  d.requireLength(agent, 1, CompanionWire::agentMaxLength, "run.agent");
  // Both or neither: a childCount without agents fails, and so do agents without a childCount.
  d.require(childCount.has_value() == agents.has_value(), "run.childCount and run.agents must be present together");
  if (!agents) return;
  d.require(*childCount >= 1, "run.childCount must be >= 1 when present");
  // For agents ["a","b"], childCount must be 2, and each entry counts even if a name repeats.
  d.require(static_cast<std::int64_t>(agents->size()) == *childCount, "run.childCount must equal run.agents.count");
  for (const std::string& name : *agents) d.requireLength(name, 1, CompanionWire::agentMaxLength, "run.agents item");
}

// Rules are tried in a fixed order and the first failure is returned, so a plan with several
// problems reports only the earliest: source identity, planID, revision, title, sizes, duplicate
// IDs, order, then nextTodoID.
std::optional<std::string> CompanionWirePlan::validationProblem() const {
  switch (source) {
    case PlanSource::local:
      if (github) return "local plans must not carry GitHub identity";
      if (!CompanionPattern::matches(planID, CompanionPattern::localPlanID)) {
        return "local planID must match " + std::string(CompanionPattern::localPlanID);
      }
      break;
    case PlanSource::github:
      if (!github) return "GitHub plans require github identity";
      if (!CompanionPattern::matches(planID, CompanionPattern::githubPlanID) ||
          planID != "github:" + github->repository + "#" + std::to_string(github->issueNumber)) {
        return "GitHub planID must be github:<repository>#<issueNumber>";
      }
      break;
  }
  if (revision < 0) return "plan.revision must be non-negative";
  std::int64_t titleLength = CompanionWire::codePointLength(title);
  if (titleLength < 1 || titleLength > CompanionWire::titleMaxLength) return "plan.title length out of range";
  if (todos.size() > maxTodos || runs.size() > maxRuns) return "too many todos or runs";
  std::unordered_set<std::string_view> todoIDs;
  for (const CompanionWireTodo& todo : todos) {
    if (!todoIDs.insert(todo.todoID).second) return "duplicate todoID";
  }
  for (std::size_t i = 0; i < todos.size(); ++i) {
    if (todos[i].order != static_cast<std::int64_t>(i)) return "todo.order must equal its array index";
  }
  if (nextTodoID && !todoIDs.contains(*nextTodoID)) return "nextTodoID is not a todo of this plan";
  return std::nullopt;
}

void CompanionWirePlan::check(const CompanionDecoder& d) const {
  if (auto problem = validationProblem()) d.fail(*problem);
}

}  // namespace marlowick::wire
