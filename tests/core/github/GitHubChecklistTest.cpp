#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/github/GitHubChecklist.h"
#include "platform/Regex.h"
#include "platform/Unicode.h"

namespace marlowick {
namespace {

// What a parsed todo shows of a line; the rest is fixed by the parser.
struct Seen {
  std::string id;
  std::string description;
  std::string acceptance;
  TodoStatus status = TodoStatus::pending;
  std::optional<std::string> stage;
  // The defaulted equality lets EXPECT_EQ compare whole vectors, and operator<< below prints both
  // sides of a failure.
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.id << " | " << s.description << " | " << s.acceptance << " | " << toString(s.status) << " | "
             << s.stage.value_or("(no stage)") << "}";
}

std::vector<Seen> seen(std::string_view body) {
  std::vector<Seen> out;
  for (const Todo& todo : GitHubChecklist::parse(body)) {
    out.push_back({todo.id, todo.description, todo.acceptance, todo.status, todo.stage});
  }
  return out;
}

TEST(GitHubChecklist, TheIssueBodyFixture) {
  const std::string body =
      "Intro text that is no task.\r\n"
      "## Stage 1 setup\r\n"
      "- [x] **MW-1 \u2014 Write the parser** Check: parser tests pass\n"
      "- [ ] **MW-2** \u2014 Document it Check: not an acceptance here\n"
      "### Notes\n"
      "  - [X] **MW-3 \u2014 Indented and upper-case box**   \n"
      "```\n"
      "- [ ] **MW-FENCED \u2014 inside a backtick fence**\n"
      "<!-- marlowick:progress:start -->\n"
      "~~~\n"
      "- [ ] **MW-PROGRESS \u2014 inside the progress section, fences closed**\n"
      "<!-- marlowick:progress:end -->\n"
      "## Other section\n"
      "- [ ] **MW-4 \u2014 No stage here** then Check: one Check: two\n"
      "## B. Second part\n"
      "- [ ] **MW-4 \u2014 Same ID again**\n"
      "## **Phase two** ##\n"
      "- [ ] **MW-5 \u2014 Under a decorated heading**\n";
  // MW-2's bold holds only the ID, so its description runs to the line's end and "Check:" is not
  // split off. In MW-4 only the first "Check:" splits. Both MW-4 lines are kept, and "Other
  // section", at the stage heading's level, ends the stage.
  const std::vector<Seen> expected = {
      {"MW-1", "Write the parser", "parser tests pass", TodoStatus::completed, "Stage 1 setup"},
      {"MW-2", "Document it Check: not an acceptance here", "", TodoStatus::pending, "Stage 1 setup"},
      {"MW-3", "Indented and upper-case box", "", TodoStatus::completed, "Stage 1 setup"},
      {"MW-4", "No stage here", "one Check: two", TodoStatus::pending, std::nullopt},
      {"MW-4", "Same ID again", "", TodoStatus::pending, "B. Second part"},
      {"MW-5", "Under a decorated heading", "", TodoStatus::pending, "Phase two"},
  };
  EXPECT_EQ(seen(body), expected);

  // Everything the parser does not read from a line stays at its default: agent owner, revision 0,
  // and no links, reasons, ask, time or evidence.
  for (const Todo& todo : GitHubChecklist::parse(body)) {
    EXPECT_EQ(todo.owner, TaskOwner::agent);
    EXPECT_EQ(todo.revision, 0);
    EXPECT_FALSE(todo.parentID || todo.assignedRunID || todo.skipReason || todo.blockerReason || todo.ask ||
                 todo.updatedAt);
    EXPECT_TRUE(todo.evidence.empty() && todo.evidenceRecords.empty());
  }
}

TEST(GitHubChecklist, LinesThatAreNoTasks) {
  // Each line differs from a valid task in one way: the dash kind, prefix case, box content,
  // bullet, spacing, ID characters, missing bold, or an empty description.
  for (const char* line : {
           "- [x] **MW-1 - hyphen instead of the em dash**",
           "- [x] **MW-1 \u2013 en dash**",
           "- [x] **mw-1 \u2014 lower-case prefix**",
           "- [y] **MW-1 \u2014 another box**",
           "- [] **MW-1 \u2014 empty box**",
           "* [ ] **MW-1 \u2014 star bullet**",
           "-[ ] **MW-1 \u2014 no space after the dash**",
           "- [ ] **MW-1_x \u2014 underscore in the ID**",
           "- [ ] MW-1 \u2014 not bold",
           "- [ ] **MW-1** \u2014 ",
       }) {
    EXPECT_EQ(seen(line), std::vector<Seen>{}) << line;
  }
  EXPECT_EQ(seen(""), std::vector<Seen>{});
}

TEST(GitHubChecklist, StagesFollowHeadingLevels) {
  struct Case {
    const char* name;
    std::string headings;  // lines before the task line
    std::optional<std::string> stage;
  };
  const std::string task = "- [ ] **MW-9 \u2014 Task**";
  const Case cases[] = {
      {"stage word and number", "## stage 2", "stage 2"},
      {"a deeper non-stage heading keeps it", "## Stage 2\n### Details", "Stage 2"},
      {"a same-level non-stage heading ends it", "## Stage 2\n## Details", std::nullopt},
      {"a higher heading ends it", "### Part one\n# Title", std::nullopt},
      {"a deeper stage replaces it", "## Stage 2\n### Phase x", "Phase x"},
      {"letter and full stop", "## Stage 2\n## A. Build", "A. Build"},
      {"letter alone", "## c", "c"},
      {"letter and parenthesis at the end", "## D)", "D)"},
      {"letter and dash", "## E \u2013 wiring", "E \u2013 wiring"},
      {"letter glued to a word", "## Ab", std::nullopt},
      {"stage without more text", "## Stage", std::nullopt},
      {"hash glued to a letter", "## Stage 1\n#Stage 2\n## Not a stage", std::nullopt},
      {"seven hashes are no heading", "## Stage 1\n####### Other", "Stage 1"},
      {"hashes inside a fence", "## Stage 1\n```\n## Other\n```", "Stage 1"},
      {"decorated", "## **Stage 3** ###", "Stage 3"},
  };
  for (const Case& c : cases) {
    // The heading lines come straight before the task line, so the stage is whatever those
    // headings leave in force.
    auto todos = seen(c.headings + "\n" + task);
    ASSERT_EQ(todos.size(), 1u) << c.name;
    EXPECT_EQ(todos[0].stage, c.stage) << c.name;
  }
}

TEST(GitHubChecklist, LongLinesStillParse) {
  const std::string longText(100'000, 'a');
  // Both task shapes keep their full 100,000-character text. The near-misses below must finish
  // promptly: an all-asterisk description is still a task, while an ID followed only by spaces and
  // a one-letter heading followed by spaces and a word match nothing.
  auto shapeA = GitHubChecklist::parse("- [x] **MW-1 \u2014 " + longText + "** Check: " + longText + "b");
  ASSERT_EQ(shapeA.size(), 1u);
  EXPECT_EQ(shapeA[0].id, "MW-1");
  EXPECT_TRUE(shapeA[0].description == longText) << shapeA[0].description.size();
  EXPECT_TRUE(shapeA[0].acceptance == longText + "b") << shapeA[0].acceptance.size();
  auto shapeB = GitHubChecklist::parse("- [ ] **MW-2** \u2014 " + longText);
  ASSERT_EQ(shapeB.size(), 1u);
  EXPECT_TRUE(shapeB[0].description == longText) << shapeB[0].description.size();
  // Near misses that make a backtracking matcher work hard.
  EXPECT_EQ(seen("- [ ] **MW-3 \u2014 " + std::string(100'000, '*')).size(), 1u);
  EXPECT_EQ(seen("- [ ] **MW-" + std::string(100'000, '1') + " " + std::string(100'000, ' ') + "x"),
            std::vector<Seen>{});
  EXPECT_EQ(seen("## A" + std::string(100'000, ' ') + "x\n- [ ] **MW-4 \u2014 t**")[0].stage, std::nullopt);
}

// The ICU pattern itself, as the reference for the single-pass matcher.
std::optional<GitHubChecklist::detail::TaskGroups> referenceMatch(const Regex& pattern, const std::string& line) {
  // Groups 1 and 2 are dereferenced as present in any whole match. Groups 3 to 5 may be absent and
  // map to nullopt.
  auto groups = pattern.wholeMatchGroups(line);
  if (!groups) return std::nullopt;
  auto text = [&](std::size_t number) -> std::optional<std::string> {
    const auto& span = (*groups)[number];
    if (!span) return std::nullopt;
    return line.substr(span->begin, span->end - span->begin);
  };
  return GitHubChecklist::detail::TaskGroups{*text(1), *text(2), text(3), text(4), text(5)};
}

std::string shown(const std::optional<GitHubChecklist::detail::TaskGroups>& g) {
  // Both results become one string, so a mismatch prints both sides. A missing group shows as "-"
  // and an empty one as "<>", which keeps the two apart.
  if (!g) return "(no match)";
  auto part = [](const std::optional<std::string>& p) { return p ? "<" + *p + ">" : std::string("-"); };
  return "<" + g->box + "> <" + g->id + "> " + part(g->description) + " " + part(g->tail) + " " + part(g->rest);
}

// Short lines built from the pieces the pattern cares about, many of them
// near-misses of the two task shapes: the groups must be exactly those a
// backtracking matcher assigns.
TEST(GitHubChecklist, TaskLinesMatchLikeThePattern) {
  // The pieces include several kinds of spaces, a zero-width space and both dash kinds, to probe
  // which whitespace and dashes the matcher accepts.
  const std::vector<std::string> pieces = {"-", " ", "  ", "\t",     "\u00a0", "\u3000", "[",      "]",
                                           "x", "X", "y",  "*",      "**",     "MW-",    "MW",     "mw-",
                                           "1", "a", "_",  "\u2014", "\u2013", "Check:", "\u200b", "\u00e9"};
  const std::vector<std::string> templates = {
      "- [x] **MW-1 \u2014 Write it** Check: done",
      "- [ ] **MW-2** \u2014 Describe it",
      "- [X] **MW-a-b \u2014  ** tail",
      "- [ ] **MW-3 \u2014 ***",
  };
  std::mt19937 random(20260101);
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  Regex reference(GitHubChecklist::detail::kTaskPattern);
  int matched = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string line;
    // Even rounds join 0 to 13 random pieces, so the line may be empty. Odd rounds make 1 to 3
    // edits to a template. Each edit replaces 0 to 2 scalars at a random spot with a piece, so a
    // count of 0 inserts. Editing scalars keeps multibyte characters whole.
    if (round % 2 == 0) {
      for (std::size_t count = pick(14); count > 0; --count) line += pieces[pick(pieces.size())];
    } else {
      // A template with a few of its characters replaced by pieces.
      std::u32string base = unicode::toScalars(templates[pick(templates.size())]);
      for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
        std::size_t at = pick(base.size());
        base.replace(at, pick(3), unicode::toScalars(pieces[pick(pieces.size())]));
      }
      line = unicode::fromScalars(base);
    }
    auto expected = referenceMatch(reference, line);
    matched += expected.has_value();
    EXPECT_EQ(shown(GitHubChecklist::detail::matchTaskLine(line)), shown(expected)) << "line: " << line;
    // Stops at the first mismatch, so one bad case does not flood the output with thousands of
    // failures.
    if (HasFailure()) break;
  }
  // Requires more than 1000 matching lines, so a generator that produced only non-matches would
  // fail instead of passing without testing anything.
  EXPECT_GT(matched, 1000) << "the lines should exercise both shapes";
}

// The parser shortens long headings before the stage pattern sees them; the
// verdict must be the pattern's on the whole heading.
TEST(GitHubChecklist, StageHeadingsMatchLikeThePattern) {
  // (?i) applies to the whole pattern, so "b" passes [A-Z] too. The long s and the Kelvin sign are
  // in the pieces because ICU's case-insensitive matching folds them to s and k.
  Regex stage("(?i)^(stage|phase|part)\\s+\\S|^[A-Z](?:$|[.):](?:\\s|$)|\\s+[\u2014\u2013-](?:\\s|$))");
  const std::vector<std::string> pieces = {"stage",  "Stage",  "PHASE", "part", "\u017ftage", "A",     "b", "K",
                                           "\u212a", " ",      "   ",   "\t",   "\u00a0",     ".",     ")", ":",
                                           "\u2014", "\u2013", "-",     "x",    "1",          "\u00e9"};
  std::mt19937 random(7);
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  int stages = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t count = 1 + pick(6); count > 0; --count) text += pieces[pick(pieces.size())];
    // Every 50th heading gets 40 spaces and an x added, which makes it long enough for the parser
    // to shorten before checking.
    if (round % 50 == 0) text += std::string(40, ' ') + "x";
    if (std::string(unicode::trimHorizontalSpace(text) != text || text.find_first_of("#*") != std::string::npos)) continue;
    bool expected = stage.contains(text);
    stages += expected;
    auto todos = GitHubChecklist::parse("## " + text + "\n- [ ] **MW-1 \u2014 t**");
    ASSERT_EQ(todos.size(), 1u);
    // The stage must be present exactly when the pattern matches the whole heading text.
    EXPECT_EQ(todos[0].stage.has_value(), expected) << "heading: " << text;
    if (HasFailure()) break;
  }
  // Requires more than 1000 headings to be stages, so both verdicts are exercised.
  EXPECT_GT(stages, 1000);
}

}  // namespace
}  // namespace marlowick
