#include "companion/CompanionProjection.h"

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "companion/EvidenceScrubber.h"
#include "core/model/GitHubConnection.h"
#include "core/views/ActiveWork.h"
#include "platform/Unicode.h"
#include "wire/CompanionPattern.h"
#include "wire/CompanionWire.h"

namespace marlowick::CompanionProjection {

namespace {

using CompanionEvidenceScrubber::scrubAndCap;
using wire::CompanionPattern::matches;
namespace Limits = wire::CompanionWire;

using RunRefs = std::vector<const Run*>;

// Skip reasons are recorded against the plan's store ID, so they read as clauses about that plan.
const std::string kDuplicatePlanID = "the store holds more than one plan with this ID; only the first is published";
const std::string kNoTitle = "it has no title";
const std::string kUnexpressibleLocalID = "its plan ID cannot be expressed as a companion local: ID";

// Used when wirePlanID refuses a GitHub-connected plan: the repository fails the pattern or the
// issue number is zero or negative.
std::string unusableGitHubReason(const GitHubConnection& github) {
  return "its GitHub connection is not a usable owner/name#number reference (repository \"" + github.repository +
         "\", issue " + std::to_string(github.issueNumber) + ")";
}

std::string takenIdentityReason(const std::string& earlierPlanID, const std::string& wireID) {
  return "plan " + earlierPlanID + " is already published as " + wireID + "; only one plan can carry that identity";
}

wire::CompanionGitHubRef gitHubRef(const GitHubConnection& github) {
  wire::CompanionGitHubRef ref{.repository = github.repository, .issueNumber = github.issueNumber};
  std::string url = unicode::trim(github.issueURL);
  std::string prefix = "https://" + std::string(GitHubConnection::kWebHost) + "/" + github.repository + "/";
  if (matches(url, wire::CompanionPattern::githubIssueURL) && url.starts_with(prefix) &&
      url.ends_with("/" + std::to_string(github.issueNumber))) {
    ref.issueURL = std::move(url);
  }
  return ref;
}

// Scrubbing can leave nothing, so "unknown" keeps the wire from carrying an empty agent name.
std::string agentName(const Run& run) {
  std::string name = scrubAndCap(run.agent, Limits::agentMaxLength);
  return name.empty() ? "unknown" : name;
}

std::optional<Ask> openAsk(const Run& run) { return run.handoff ? run.handoff->openAsk() : std::nullopt; }

// Live means active, waiting for the user, paused, or holding an open ask, either on the run
// itself or on any of its children. wireRuns ranks live runs ahead of the others before the cap
// applies.
bool isLive(const Run& run, const RunRefs& children) {
  if (run.status == RunStatus::active || run.status == RunStatus::waitingForUser || run.status == RunStatus::paused) {
    return true;
  }
  if (openAsk(run)) return true;
  return std::ranges::any_of(children, [](const Run* child) { return openAsk(*child).has_value(); });
}

// Runs with the same start time are ordered by ID, so the order is total and repeatable.
bool startedEarlier(const Run* a, const Run* b) {
  if (a->startedAt != b->startedAt) return a->startedAt < b->startedAt;
  return a->id < b->id;
}

// When the run has no open ask of its own, the ask of the child that ended most recently (or, if
// it has not ended, was last active most recently) is shown instead. The stable sort keeps store
// order among ties. childCount and agents are set only when there are children, so a childless run
// leaves them absent rather than zero or empty.
wire::CompanionWireRun wireRun(const Run& run, RunRefs children, bool includeAskText) {
  wire::CompanionWireRun out{
      .runID = run.id, .agent = agentName(run), .status = run.status, .lastActivityAt = run.lastActivityAt};
  std::optional<Ask> ask = openAsk(run);
  if (!children.empty()) {
    if (!ask) {
      RunRefs newestFirst = children;
      std::ranges::stable_sort(newestFirst, std::greater<>(),
                               [](const Run* child) { return child->endedAt.value_or(child->lastActivityAt); });
      for (const Run* child : newestFirst) {
        if ((ask = openAsk(*child))) break;
      }
    }
    // children arrives by value, so this sort does not reorder the caller's grouping.
    std::ranges::stable_sort(children, startedEarlier);
    out.childCount = static_cast<std::int64_t>(children.size());
    out.agents.emplace();
    for (const Run* child : children) out.agents->push_back(agentName(*child));
  }
  if (ask) out.ask = wireAsk(*ask, includeAskText);
  return out;
}

// `planRuns` in store order.
std::vector<wire::CompanionWireRun> wireRuns(const RunRefs& planRuns, bool includeAskText) {
  // A run is nested only when its parent is a different run of this same plan. A missing parent, a
  // parent outside the plan or a self-reference leaves it top-level. Only top-level runs have
  // their children listed.
  std::unordered_set<std::string_view> runIDs;
  for (const Run* run : planRuns) runIDs.insert(run->id);
  std::unordered_map<std::string_view, RunRefs> childrenOf;
  RunRefs topLevel;
  for (const Run* run : planRuns) {
    const auto& parent = run->parentRunID;
    if (parent && *parent != run->id && runIDs.contains(*parent)) {
      childrenOf[*parent].push_back(run);
    } else {
      topLevel.push_back(run);
    }
  }
  // Returns a copy, which wireRun may sort freely.
  auto childrenOfRun = [&](const Run* run) {
    auto found = childrenOf.find(run->id);
    return found == childrenOf.end() ? RunRefs{} : found->second;
  };

  // Cap selection: newest activity first, then live runs moved ahead with that order kept, then
  // truncation to maxRunsPerPlan, then re-sorting into start order for the wire. With 25 runs of
  // which 3 are live, the 3 live ones and the 17 most recently active others survive.
  std::ranges::stable_sort(topLevel, [](const Run* a, const Run* b) {
    if (a->lastActivityAt != b->lastActivityAt) return a->lastActivityAt > b->lastActivityAt;
    return a->id > b->id;
  });
  // Not the ranges form: Clang 14 cannot instantiate its result with GCC 12's library.
  std::stable_partition(topLevel.begin(), topLevel.end(),
                        [&](const Run* run) { return isLive(*run, childrenOfRun(run)); });
  if (topLevel.size() > maxRunsPerPlan) topLevel.resize(maxRunsPerPlan);
  std::ranges::stable_sort(topLevel, startedEarlier);

  std::vector<wire::CompanionWireRun> runs;
  runs.reserve(topLevel.size());
  for (const Run* run : topLevel) runs.push_back(wireRun(*run, childrenOfRun(run), includeAskText));
  return runs;
}

// Any failing field skips the whole plan instead of publishing part of it, and the first problem
// found becomes the reason.
CompanionPlanProjection projectPlan(const Plan& plan, const RunRefs& planRuns, bool includeEvidenceSummaries,
                                    bool includeAskText) {
  std::optional<std::string> planID = wirePlanID(plan);
  if (!planID) {
    // A plan with no GitHub connection lands here only when neither its ID nor "local:" plus its
    // ID matches the local pattern.
    return CompanionPlanProjection::skipped(plan.github ? unusableGitHubReason(*plan.github) : kUnexpressibleLocalID);
  }

  // Titles and descriptions leave the machine like any other free text, so
  // they are scrubbed too. Scrubbing also trims, and turns a text of only
  // invisible characters into an empty one.
  std::string title = scrubAndCap(plan.title, Limits::titleMaxLength);
  if (title.empty()) return CompanionPlanProjection::skipped(kNoTitle);

  std::vector<wire::CompanionWireTodo> todos;
  todos.reserve(plan.todos.size());
  for (const Todo& todo : plan.todos) {
    std::string description = scrubAndCap(todo.description, Limits::descriptionMaxLength);
    if (description.empty()) return CompanionPlanProjection::skipped("todo \"" + todo.id + "\" has no description");
    std::int64_t idLength = Limits::codePointLength(todo.id);
    if (idLength == 0 || idLength > Limits::idMaxLength) {
      return CompanionPlanProjection::skipped("a todo ID is empty or longer than " +
                                              std::to_string(Limits::idMaxLength) + " characters");
    }
    wire::CompanionWireTodo out{.todoID = todo.id,
                                .order = static_cast<std::int64_t>(todos.size()),
                                .revision = std::max<std::int64_t>(todo.revision, 0),
                                .description = std::move(description),
                                .status = todo.status};
    if (includeEvidenceSummaries) {
      out.evidenceSummary = CompanionEvidenceScrubber::summary(todo.evidence, Limits::evidenceSummaryMaxLength);
    }
    if (todo.status == TodoStatus::blocked && todo.ask) out.ask = wireAsk(*todo.ask, includeAskText);
    todos.push_back(std::move(out));
  }

  const Todo* next = plan.nextTodo();
  wire::CompanionWirePlan out{.planID = std::move(*planID),
                              .revision = std::max<std::int64_t>(plan.revision, 0),
                              .source = plan.source(),
                              .github = plan.github ? std::optional(gitHubRef(*plan.github)) : std::nullopt,
                              .title = std::move(title),
                              .nextTodoID = next ? std::optional(next->id) : std::nullopt,
                              .updatedAt = plan.updatedAt,
                              .todos = std::move(todos),
                              .runs = wireRuns(planRuns, includeAskText)};
  // Runs after assembly, so any limit the field checks above do not cover still keeps the plan off
  // the wire.
  if (auto problem = out.validationProblem()) return CompanionPlanProjection::skipped(std::move(*problem));
  return CompanionPlanProjection::projected(std::move(out));
}

// Linear scan over every run, keeping store order.
RunRefs runsOfPlan(const std::vector<Run>& runs, std::string_view planID) {
  RunRefs own;
  for (const Run& run : runs) {
    if (run.planID == planID) own.push_back(&run);
  }
  return own;
}

}  // namespace

// Without includeText only the kind goes out. When the scrubbed text is empty, options and
// location are left out too.
wire::CompanionWireAsk wireAsk(const Ask& ask, bool includeText) {
  wire::CompanionWireAsk out{.kind = ask.kind};
  if (!includeText) return out;
  std::string text = scrubAndCap(ask.text, Limits::askTextMaxLength);
  if (text.empty()) return out;
  out.text = std::move(text);

  std::vector<std::string> options;
  // Only the first askOptionsMaxCount options are looked at, and empties are dropped after that,
  // so fewer than the maximum can be published even when later options are non-empty.
  std::size_t considered = std::min(ask.options.size(), static_cast<std::size_t>(Limits::askOptionsMaxCount));
  for (std::size_t i = 0; i < considered; ++i) {
    std::string option = scrubAndCap(ask.options[i], Limits::askOptionMaxLength);
    if (!option.empty()) options.push_back(std::move(option));
  }
  if (!options.empty()) out.options = std::move(options);

  // The location is dropped when scrubbing left any placeholder in it, or when it ends up empty.
  if (ask.location) {
    // A location is worth nothing once part of it is hidden, and may say too much.
    static constexpr std::array kPlaceholders = {
        CompanionEvidenceScrubber::pathPlaceholder, CompanionEvidenceScrubber::urlPlaceholder,
        CompanionEvidenceScrubber::tokenPlaceholder, CompanionEvidenceScrubber::emailPlaceholder,
        CompanionEvidenceScrubber::redactedPlaceholder};
    std::string location = scrubAndCap(*ask.location, Limits::askWhereMaxLength);
    bool touched =
        std::ranges::any_of(kPlaceholders, [&](std::string_view p) { return location.find(p) != std::string::npos; });
    if (!location.empty() && !touched) out.location = std::move(location);
  }
  return out;
}

// A local ID that already matches the pattern is used as is. Otherwise "local:" is prefixed, so
// "abc" becomes "local:abc" if that form matches. A GitHub plan becomes, for example,
// "github:owner/name#12", and gets no local fallback.
std::optional<std::string> wirePlanID(const Plan& plan) {
  if (!plan.github) {
    if (matches(plan.id, wire::CompanionPattern::localPlanID)) return plan.id;
    std::string prefixed = "local:" + plan.id;
    if (matches(prefixed, wire::CompanionPattern::localPlanID)) return prefixed;
    return std::nullopt;
  }
  const GitHubConnection& github = *plan.github;
  if (!matches(github.repository, wire::CompanionPattern::githubRepository) || github.issueNumber <= 0) {
    return std::nullopt;
  }
  return "github:" + github.repository + "#" + std::to_string(github.issueNumber);
}

// Unlike wirePlanID, this also adds the raw ID and the "local:" form for GitHub plans, so a plan
// can yield several identities at once.
std::set<std::string> wirePlanIdentities(const Plan& plan) {
  std::set<std::string> identities;
  if (auto planID = wirePlanID(plan)) identities.insert(std::move(*planID));
  if (wire::CompanionPattern::isPlanID(plan.id)) identities.insert(plan.id);
  if (std::string prefixed = "local:" + plan.id; matches(prefixed, wire::CompanionPattern::localPlanID)) {
    identities.insert(std::move(prefixed));
  }
  return identities;
}

CompanionPlanProjection projection(const Plan& plan, const std::vector<Run>& runs, bool includeEvidenceSummaries,
                                   bool includeAskText) {
  return projectPlan(plan, runsOfPlan(runs, plan.id), includeEvidenceSummaries, includeAskText);
}

// Always includes ask text.
std::optional<wire::CompanionWirePlan> wirePlan(const Plan& plan, const std::vector<Run>& runs,
                                                bool includeEvidenceSummaries) {
  CompanionPlanProjection projected = projection(plan, runs, includeEvidenceSummaries, true);
  if (const auto* out = projected.wirePlan()) return *out;
  return std::nullopt;
}

// The shown set is computed once, from `now`. runsByPlan holds pointers into snapshot.runs, so it
// is valid only while the snapshot lives.
Projected project(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing, Timestamp now) {
  std::set<std::string> shown = ActiveWork::planIDs(snapshot, now);
  std::unordered_map<std::string_view, RunRefs> runsByPlan;
  for (const Run& run : snapshot.runs) runsByPlan[run.planID].push_back(&run);

  Projected result;
  std::unordered_set<std::string_view> seen;
  std::unordered_map<std::string, std::string> carrierOf;  // wire ID -> store plan ID
  for (const Plan& plan : snapshot.plans) {
    if (!shown.contains(plan.id)) continue;
    // The ID is marked seen before the archive check, so later plans sharing an archived plan's ID
    // are still skipped as duplicates.
    if (!seen.insert(plan.id).second) {
      result.skipped.push_back({plan.id, kDuplicatePlanID});
      continue;
    }
    // Shown only through a later plan with its ID: that plan is the duplicate,
    // and an archived plan is never published.
    if (plan.archivedAt) continue;

    auto found = runsByPlan.find(plan.id);
    CompanionPlanProjection projected =
        projectPlan(plan, found == runsByPlan.end() ? RunRefs{} : found->second,
                    sharing.evidenceSummaryPlanIDs.contains(plan.id), sharing.includesAskText);
    if (const std::string* reason = projected.skipReason()) {
      result.skipped.push_back({plan.id, *reason});
      continue;
    }
    const wire::CompanionWirePlan& out = *projected.wirePlan();
    // The first store plan to claim a wire ID keeps it, and later ones are skipped with the
    // earlier plan named. Plans "x" and "local:x" both map to "local:x".
    if (auto [carrier, isNew] = carrierOf.try_emplace(out.planID, plan.id); !isNew) {
      result.skipped.push_back({plan.id, takenIdentityReason(carrier->second, out.planID)});
      continue;
    }
    result.plans.emplace(out.planID, out);
  }

  // Sorting makes the skipped list independent of store order.
  std::ranges::stable_sort(result.skipped, [](const CompanionSkippedPlan& a, const CompanionSkippedPlan& b) {
    return std::tie(a.planID, a.reason) < std::tie(b.planID, b.reason);
  });
  return result;
}

std::vector<CompanionSkippedPlan> skippedPlans(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                               Timestamp now) {
  // Runs the full projection and keeps only the skipped list.
  return project(snapshot, sharing, now).skipped;
}

}  // namespace marlowick::CompanionProjection
