// Plan input files for register-plan, register-local-plan and quorin start.

#include "cli/PlanInput.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

using MarlowickCLI::LocalPlanInput;
using MarlowickCLI::PlanInput;
using MarlowickCLI::TodoInput;

std::vector<TodoInput> sampleTodos() {
  return {
      TodoInput{"MW-1", "Write the parser", "It reads every sample", TaskOwner::agent, "Stage 1"},
      TodoInput{"MW-2", "Decide the layout", std::nullopt, TaskOwner::human, std::nullopt},
      TodoInput{"MW-3", "Caf\u00e9 \u2014 \U0001F600 \"quoted\" / slashed", std::nullopt, std::nullopt, "Stage 2"},
  };
}

template <class T>
std::string encoded(const T& value) {
  return json::encode(value, json::JsonStyle::store());
}

const SeedRegistration registration{
    "plan_input", [](Corpus& corpus) {
      PlanInput github{"plan-1",          "owner/repo", 42, "https://github.com/owner/repo/issues/42",
                       "Ship the parser", sampleTodos()};
      corpus.add("github", encoded(github));
      PlanInput minimal{std::nullopt, "owner/repo",         1, "https://github.com/owner/repo/issues/1",
                        "T",          {TodoInput{"a", "b"}}};
      corpus.add("github-minimal", encoded(minimal));
      corpus.add("github-pretty", json::encode(github, json::JsonStyle::cli()));

      LocalPlanInput local{"Local plan", sampleTodos(), "/work/project", "request-1",
                           std::nullopt, std::nullopt,  std::nullopt};
      corpus.add("local", encoded(local));
      LocalPlanInput session{
          "Session plan", {TodoInput{"t-1", "One step"}}, std::nullopt, "request-2", "codex", "session-1", "codex"};
      corpus.add("quorin-start", encoded(session));
      corpus.add("empty-object", "{}");
    }};

}  // namespace
}  // namespace marlowick::fuzz
