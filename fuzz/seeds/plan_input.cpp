// Plan input files for register-plan, register-local-plan and quorin start.

#include "cli/PlanInput.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

using MarlowickCLI::LocalPlanInput;
using MarlowickCLI::PlanInput;

std::vector<TodoInput> sampleTodos() {
  return {
      TodoInput{.id = "MW-1",
                .description = "Write the parser",
                .acceptance = "It reads every sample",
                .stage = "Stage 1",
                .owner = TaskOwner::agent},
      TodoInput{.id = "MW-2", .description = "Decide the layout", .owner = TaskOwner::human},
      TodoInput{.id = "MW-3", .description = "Caf\u00e9 \u2014 \U0001F600 \"quoted\" / slashed", .stage = "Stage 2"},
  };
}

// Assigning through a reference to the GitHubPlanRequest base copies every request field into the
// input; the id is set after that assignment.
PlanInput gitHubInput(std::optional<std::string> id, GitHubPlanRequest request) {
  PlanInput input;
  static_cast<GitHubPlanRequest&>(input) = std::move(request);
  input.id = std::move(id);
  return input;
}

// The same base-assignment pattern as gitHubInput; the client, session and agent stay empty unless
// given.
LocalPlanInput localInput(LocalPlanRequest request, std::optional<std::string> client = std::nullopt,
                          std::optional<std::string> sessionID = std::nullopt,
                          std::optional<std::string> agent = std::nullopt) {
  LocalPlanInput input;
  static_cast<LocalPlanRequest&>(input) = std::move(request);
  input.client = std::move(client);
  input.sessionID = std::move(sessionID);
  input.agent = std::move(agent);
  return input;
}

// Every seed but "github-pretty" and "empty-object" uses the store style.
template <class T>
std::string encoded(const T& value) {
  return json::encode(value, json::JsonStyle::store());
}

const SeedRegistration registration{
    "plan_input", [](Corpus& corpus) {
      PlanInput github = gitHubInput("plan-1", {.repository = "owner/repo",
                                                .issueNumber = 42,
                                                .issueURL = "https://github.com/owner/repo/issues/42",
                                                .title = "Ship the parser",
                                                .todos = sampleTodos()});
      corpus.add("github", encoded(github));
      PlanInput minimal = gitHubInput(std::nullopt, {.repository = "owner/repo",
                                                     .issueNumber = 1,
                                                     .issueURL = "https://github.com/owner/repo/issues/1",
                                                     .title = "T",
                                                     .todos = {TodoInput{.id = "a", .description = "b"}}});
      corpus.add("github-minimal", encoded(minimal));
      // The same input as "github", encoded in the CLI style instead.
      corpus.add("github-pretty", json::encode(github, json::JsonStyle::cli()));

      LocalPlanInput local = localInput({.title = "Local plan",
                                         .todos = sampleTodos(),
                                         .workspacePath = "/work/project",
                                         .creationRequestKey = "request-1"});
      corpus.add("local", encoded(local));
      // No workspace path is given, but client, session and agent are all set, as the quorin-start
      // seed needs.
      LocalPlanInput session = localInput({.title = "Session plan",
                                           .todos = {TodoInput{.id = "t-1", .description = "One step"}},
                                           .creationRequestKey = "request-2"},
                                          "codex", "session-1", "codex");
      corpus.add("quorin-start", encoded(session));
      corpus.add("empty-object", "{}");
    }};

}  // namespace
}  // namespace marlowick::fuzz
