#include <gtest/gtest.h>

#include "wire/CompanionWireModels.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::edited;
using testing::refusal;

using testing::expectRefusals;
using testing::lengthMessage;
using Case = testing::EditCase;

const std::string kDecoded = "decoded";

// Builds a JSON array of count copies of text, used for option and agent lists of a chosen size
// and content.
array strings(std::size_t count, const std::string& text) {
  array out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(text);
  return out;
}

TEST(CompanionWireModels, GitHubReferenceRefusals) {
  // issueURL is left unset, so the rows that add one test only the URL rules.
  CompanionGitHubRef valid{.repository = "acme/repo", .issueNumber = 7};
  const std::string badRepository =
      "github.repository \"acme\" does not match ^[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}$";
  const std::string wrongIssue = "github.issueURL must point at the plan's issue";
  // An issue or pull-request URL is accepted, and so is null. The URL must name exactly the
  // reference's repository and number, so 70 against 7, repo2 against repo and Acme against acme
  // are refused. An http scheme fails the URL pattern itself. The repository pattern is checked
  // before the issue number.
  expectRefusals(
      valid,
      {
          {"issue URL", [](object& o) { o["issueURL"] = "https://github.com/acme/repo/issues/7"; }, kDecoded},
          {"pull-request URL", [](object& o) { o["issueURL"] = "https://github.com/acme/repo/pull/7"; }, kDecoded},
          {"null URL", [](object& o) { o["issueURL"] = nullptr; }, kDecoded},
          {"bad repository", [](object& o) { o["repository"] = "acme"; }, badRepository},
          {"bad repository before number",
           [](object& o) {
             o["repository"] = "acme";
             o["issueNumber"] = 0;
           },
           badRepository},
          {"number 0", [](object& o) { o["issueNumber"] = 0; }, "github.issueNumber must be positive"},
          {"issue 70", [](object& o) { o["issueURL"] = "https://github.com/acme/repo/issues/70"; }, wrongIssue},
          {"other repository", [](object& o) { o["issueURL"] = "https://github.com/acme/other/issues/7"; }, wrongIssue},
          {"repository prefix", [](object& o) { o["issueURL"] = "https://github.com/acme/repo2/issues/7"; },
           wrongIssue},
          {"case differs", [](object& o) { o["issueURL"] = "https://github.com/Acme/repo/issues/7"; }, wrongIssue},
          {"not a GitHub URL", [](object& o) { o["issueURL"] = "http://github.com/acme/repo/issues/7"; },
           "github.issueURL \"http://github.com/acme/repo/issues/7\" does not match "
           "^https://github\\.com/[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}/(issues|pull)/[1-9][0-9]{0,9}$"},
          {"unknown key", [](object& o) { o["url"] = "x"; },
           "unknown field \"url\" is not part of the companion wire contract"},
      });
}

TEST(CompanionWireModels, AskRefusals) {
  // An ask with only a kind is valid.
  CompanionWireAsk valid{.kind = AskKind::decide};
  const std::string needsText = "ask.options and ask.where need ask.text";
  const std::string optionsCount = "ask.options must hold 1...4 choices";
  // Limits these rows fix: text 1 to 280 characters, 1 to 4 options of 1 to 80 characters each,
  // and where 1 to 200. Options or where without text is refused.
  expectRefusals(
      valid, {
                 {"kind alone", [](object&) {}, kDecoded},
                 {"everything",
                  [](object& o) {
                    o["text"] = "Which?";
                    o["options"] = strings(4, "x");
                    o["where"] = "here";
                  },
                  kDecoded},
                 {"options without text", [](object& o) { o["options"] = strings(1, "x"); }, needsText},
                 {"where without text", [](object& o) { o["where"] = "here"; }, needsText},
                 {"no options",
                  [](object& o) {
                    o["text"] = "t";
                    o["options"] = array();
                  },
                  optionsCount},
                 {"five options",
                  [](object& o) {
                    o["text"] = "t";
                    o["options"] = strings(5, "x");
                  },
                  optionsCount},
                 {"empty option",
                  [](object& o) {
                    // lengthMessage takes the field, the allowed minimum and maximum, and the
                    // length seen, so an empty option reports 0.
                    o["text"] = "t";
                    o["options"] = strings(1, "");
                  },
                  lengthMessage("ask.options item", 1, 80, 0)},
                 {"long option",
                  [](object& o) {
                    o["text"] = "t";
                    o["options"] = strings(1, std::string(81, 'o'));
                  },
                  lengthMessage("ask.options item", 1, 80, 81)},
                 {"long text before options",
                  [](object& o) {
                    // Both faults are present, and the text length is reported before the option
                    // count.
                    o["text"] = std::string(281, 't');
                    o["options"] = array();
                  },
                  lengthMessage("ask.text", 1, 280, 281)},
                 {"empty text", [](object& o) { o["text"] = ""; }, lengthMessage("ask.text", 1, 280, 0)},
                 {"long where",
                  [](object& o) {
                    o["text"] = "t";
                    o["where"] = std::string(201, 'w');
                  },
                  lengthMessage("ask.where", 1, 200, 201)},
                 {"unknown kind", [](object& o) { o["kind"] = "ask"; }, "cannot initialize from invalid value \"ask\""},
                 {"location key", [](object& o) { o["location"] = "x"; },
                  "unknown field \"location\" is not part of the companion wire contract"},
             });
}

TEST(CompanionWireModels, TodoRefusals) {
  CompanionWireTodo valid = testing::todo("t1", 0);
  // order and revision share one message. The description allows 1 to 4000 characters, and a
  // present summary 1 to 280. Timestamps must be RFC 3339 UTC ending in Z. A bad nested ask is
  // reported with the ask's own message.
  expectRefusals(
      valid,
      {
          {"summary null", [](object&) {}, kDecoded},
          {"no start or completion",
           [](object& o) {
             o.erase("startedAt");
             o.erase("completedAt");
           },
           kDecoded},
          {"no summary key", [](object& o) { o.erase("evidenceSummary"); },
           "todo.evidenceSummary is required (null when absent)"},
          {"no summary key before ID check",
           [](object& o) {
             o.erase("evidenceSummary");
             o["todoID"] = "";
           },
           "todo.evidenceSummary is required (null when absent)"},
          {"unknown key before missing summary",
           [](object& o) {
             o.erase("evidenceSummary");
             // Key matching is case-sensitive, so EvidenceSummary is an unknown field, and that
             // refusal comes before the missing-key one.
             o["EvidenceSummary"] = 1;
           },
           "unknown field \"EvidenceSummary\" is not part of the companion wire contract"},
          {"empty ID", [](object& o) { o["todoID"] = ""; }, lengthMessage("todo.todoID", 1, 200, 0)},
          {"long ID", [](object& o) { o["todoID"] = std::string(201, 'i'); },
           lengthMessage("todo.todoID", 1, 200, 201)},
          {"negative order", [](object& o) { o["order"] = -1; }, "todo.order and todo.revision must be non-negative"},
          {"negative revision", [](object& o) { o["revision"] = -1; },
           "todo.order and todo.revision must be non-negative"},
          {"empty description", [](object& o) { o["description"] = ""; },
           lengthMessage("todo.description", 1, 4000, 0)},
          {"long description", [](object& o) { o["description"] = std::string(4001, 'd'); },
           lengthMessage("todo.description", 1, 4000, 4001)},
          {"empty summary", [](object& o) { o["evidenceSummary"] = ""; },
           lengthMessage("todo.evidenceSummary", 1, 280, 0)},
          {"unknown status", [](object& o) { o["status"] = "done"; }, "cannot initialize from invalid value \"done\""},
          {"bad ask",
           [](object& o) {
             o["ask"] = object{{"kind", "check"}, {"where", "x"}};
           },
           "ask.options and ask.where need ask.text"},
          {"bad start", [](object& o) { o["startedAt"] = "2026-01-31"; },
           "expected an RFC 3339 UTC timestamp ending in Z, got 2026-01-31"},
      });
  // Unlike evidenceSummary, startedAt and completedAt may be missing. Decoding leaves them empty,
  // and encoding writes each as an explicit null, with keys in alphabetical order.
  CompanionWireTodo absent = CompanionWire::decode<CompanionWireTodo>(edited(valid, [](object& o) {
    o.erase("startedAt");
    o.erase("completedAt");
  }));
  EXPECT_FALSE(absent.evidenceSummary);
  EXPECT_EQ(CompanionWire::encode(absent),
            R"({"completedAt":null,"description":"Write t1","evidenceSummary":null,"order":0,"revision":2,)"
            R"("startedAt":null,"status":"pending","todoID":"t1"})");
}

TEST(CompanionWireModels, RunRefusals) {
  // This run has neither childCount nor agents.
  CompanionWireRun valid = testing::run("r1");
  const std::string together = "run.childCount and run.agents must be present together";
  // childCount and agents go together: both absent or both null decode, and both present must
  // agree in count and be at least 1. One without the other is refused. Agent names are 1 to 64
  // characters and run IDs 1 to 200.
  expectRefusals(
      valid,
      {
          {"no children", [](object&) {}, kDecoded},
          {"null children",
           [](object& o) {
             o["childCount"] = nullptr;
             o["agents"] = nullptr;
           },
           kDecoded},
          {"two children",
           [](object& o) {
             o["childCount"] = 2;
             o["agents"] = strings(2, "codex");
           },
           kDecoded},
          {"count differs",
           [](object& o) {
             o["childCount"] = 2;
             o["agents"] = strings(1, "codex");
           },
           "run.childCount must equal run.agents.count"},
          {"count 0",
           [](object& o) {
             // A count of zero matches an empty list but is still refused, since the count must be
             // at least 1.
             o["childCount"] = 0;
             o["agents"] = array();
           },
           "run.childCount must be >= 1 when present"},
          {"count alone", [](object& o) { o["childCount"] = 1; }, together},
          {"agents alone", [](object& o) { o["agents"] = strings(1, "codex"); }, together},
          {"empty agent name",
           [](object& o) {
             o["childCount"] = 1;
             o["agents"] = strings(1, "");
           },
           lengthMessage("run.agents item", 1, 64, 0)},
          {"empty run ID",
           [](object& o) {
             // Both fields are empty, and the runID refusal comes first.
             o["runID"] = "";
             o["agent"] = "";
           },
           lengthMessage("run.runID", 1, 200, 0)},
          {"long agent", [](object& o) { o["agent"] = std::string(65, 'a'); }, lengthMessage("run.agent", 1, 64, 65)},
          {"unknown status", [](object& o) { o["status"] = "running"; },
           "cannot initialize from invalid value \"running\""},
          {"no activity", [](object& o) { o.erase("lastActivityAt"); }, "<key not found: lastActivityAt>"},
      });
}

// Plan rules hold for built values (validationProblem) and for decoded ones.
TEST(CompanionWireModels, PlanRulesInOrder) {
  // problem is the expected validationProblem result, empty for a valid plan.
  struct PlanCase {
    const char* name;
    CompanionWirePlan plan;
    std::optional<std::string> problem;
  };
  // local and github start from a valid plan and apply one change, so each row breaks only the
  // rule it names, or two when checking order.
  auto local = [](const std::function<void(CompanionWirePlan&)>& change) {
    CompanionWirePlan plan = testing::localPlan();
    change(plan);
    return plan;
  };
  auto github = [](const std::function<void(CompanionWirePlan&)>& change) {
    CompanionWirePlan plan = testing::githubPlan();
    change(plan);
    return plan;
  };
  auto todos = [](std::size_t count) {
    std::vector<CompanionWireTodo> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(testing::todo("t" + std::to_string(i), std::int64_t(i)));
    return out;
  };
  std::string thousand;
  // Each pair is an e plus a combining acute accent: two scalars in three UTF-8 bytes, forming one
  // grapheme cluster. So 500 pairs are 1000 scalars in 1500 bytes. Since 1000 is accepted and 1001
  // refused, the title limit counts scalars.
  for (int i = 0; i < 500; ++i) thousand += "e\u0301";
  const std::string githubID = "GitHub planID must be github:<repository>#<issueNumber>";
  // A GitHub planID must match the identity exactly: a capital owner, a different number or a
  // leading zero is refused.
  const std::vector<PlanCase> cases = {
      {"local", testing::localPlan(), std::nullopt},
      {"github", testing::githubPlan(), std::nullopt},
      {"local with GitHub identity first", local([](auto& p) {
         // A local plan carrying GitHub identity is refused before the negative revision is
         // reported.
         p.github = CompanionGitHubRef{"acme/repo", 7, {}};
         p.revision = -1;
       }),
       "local plans must not carry GitHub identity"},
      {"local ID", local([](auto& p) { p.planID = "plan-1"; }),
       "local planID must match ^local:[A-Za-z0-9_.:-]{1,128}$"},
      {"GitHub without identity", github([](auto& p) { p.github.reset(); }), "GitHub plans require github identity"},
      {"GitHub ID case", github([](auto& p) { p.planID = "github:Acme/repo#7"; }), githubID},
      {"GitHub ID number", github([](auto& p) { p.planID = "github:acme/repo#8"; }), githubID},
      {"GitHub ID malformed", github([](auto& p) { p.planID = "github:acme/repo#07"; }), githubID},
      {"negative revision", local([](auto& p) { p.revision = -1; }), "plan.revision must be non-negative"},
      {"empty title", local([](auto& p) { p.title = ""; }), "plan.title length out of range"},
      {"1000 scalars", local([&](auto& p) { p.title = thousand; }), std::nullopt},
      {"1001 scalars", local([&](auto& p) { p.title = thousand + "x"; }), "plan.title length out of range"},
      {"500 todos, 50 runs", local([&](auto& p) {
         p.todos = todos(500);
         p.runs.assign(50, testing::run("r"));
       }),
       std::nullopt},
      {"501 todos", local([&](auto& p) { p.todos = todos(501); }), "too many todos or runs"},
      {"51 runs", local([](auto& p) { p.runs.assign(51, testing::run("r")); }), "too many todos or runs"},
      {"orders 0, 1, 1", local([](auto& p) {
         p.todos = {testing::todo("a", 0), testing::todo("b", 1), testing::todo("c", 1)};
       }),
       "todo.order must equal its array index"},
      {"duplicate ID before order", local([](auto& p) {
         // The repeated b also has order 1 at index 2, but the duplicate check comes first.
         p.todos = {testing::todo("a", 0), testing::todo("b", 1), testing::todo("b", 1)};
       }),
       "duplicate todoID"},
      {"next todo", local([](auto& p) { p.nextTodoID = "t2"; }), std::nullopt},
      {"unknown next todo", local([](auto& p) { p.nextTodoID = "t9"; }), "nextTodoID is not a todo of this plan"},
  };
  for (const PlanCase& c : cases) {
    // The encoded plan must decode to the same refusal, and value_or turns an empty problem into
    // the string decoded.
    EXPECT_EQ(c.plan.validationProblem(), c.problem) << c.name;
    EXPECT_EQ(refusal<CompanionWirePlan>(CompanionWire::encode(c.plan)), c.problem.value_or(kDecoded)) << c.name;
  }
}

TEST(CompanionWireModels, PlanDecodingRefusals) {
  CompanionWirePlan valid = testing::localPlan();
  valid.revision = -1;  // nested and read-time refusals come before any plan rule
  expectRefusals(
      valid, {
                 {"no next todo key", [](object& o) { o.erase("nextTodoID"); },
                  "plan.nextTodoID is required (null when unset)"},
                 {"empty todo description", [](object& o) { o["todos"].as_array()[0].as_object()["description"] = ""; },
                  lengthMessage("todo.description", 1, 4000, 0)},
                 {"bad run", [](object& o) { o["runs"].as_array()[0].as_object()["agent"] = ""; },
                  lengthMessage("run.agent", 1, 64, 0)},
                 {"bad reference",
                  [](object& o) {
                    // The repository has no slash between owner and name.
                    o["github"] = object{{"repository", "x"}, {"issueNumber", 1}};
                  },
                  "github.repository \"x\" does not match ^[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}$"},
                 {"unknown source", [](object& o) { o["source"] = "gitlab"; },
                  "cannot initialize from invalid value \"gitlab\""},
                 {"todos null", [](object& o) { o["todos"] = nullptr; }, "<value not found: todos>"},
                 {"plan rules last", [](object&) {}, "plan.revision must be non-negative"},
             });
}

TEST(CompanionWireModels, RoundTrips) {
  CompanionWirePlan full = testing::githubPlan();
  full.github->issueURL = "https://github.com/acme/repo/pull/7";
  full.nextTodoID = "t2";
  full.todos[0].status = TodoStatus::completed;
  full.todos[0].startedAt = testing::at(1769850000);
  full.todos[0].completedAt = testing::at(1769850060);
  full.todos[0].evidenceSummary = "Tests pass \u2014 see https://ci.example/1";
  full.todos[1].status = TodoStatus::blocked;
  full.todos[1].ask = CompanionWireAsk{AskKind::unblock, "Which key?", {{"staging", "prod"}}, "deploy/step 2"};
  full.runs[0].childCount = 2;
  full.runs[0].agents = {{"codex", "claude"}};
  full.runs[0].ask = CompanionWireAsk{.kind = AskKind::check};
  full.runs[0].status = RunStatus::waitingForUser;
  // Round-trips the full plan, then each nested part on its own.
  testing::expectRoundTrip(full);
  testing::expectRoundTrip(testing::localPlan());
  testing::expectRoundTrip(*full.github);
  testing::expectRoundTrip(*full.todos[1].ask);
  testing::expectRoundTrip(full.todos[0]);
  testing::expectRoundTrip(full.runs[0]);
  EXPECT_EQ(CompanionWire::encode(CompanionWireAsk{.kind = AskKind::check}), R"({"kind":"check"})");
}

}  // namespace
}  // namespace marlowick::wire
