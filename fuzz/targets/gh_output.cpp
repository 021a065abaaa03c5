// What gh hands back, through the readers that production uses on it. The
// first byte picks the reader; the rest is gh's output (or, for the
// checklist, an issue body). Checks: the hand-written task-line matcher and
// the stage test agree with the ICU patterns they stand for; an issue URL
// that is accepted normalises to a URL that reads back the same; whatever
// decodes re-encodes and decodes to the same value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CLIError.h"
#include "cli/GitHubIssues.h"
#include "core/github/GitHubChecklist.h"
#include "core/github/GitHubIssueStatus.h"
#include "core/github/IssueCreationFlow.h"
#include "core/github/ProgressPublication.h"
#include "core/model/GitHubSync.h"
#include "core/model/StoreError.h"
#include "platform/Json.h"
#include "platform/Regex.h"
#include "platform/Unicode.h"
#include "support/Scratch.h"

namespace {

using namespace marlowick;
namespace Checklist = GitHubChecklist;

constexpr const char* kTarget = "gh_output";
// Lines longer than this are left to the matcher alone: the backtracking
// pattern takes time that grows quickly with the line.
constexpr std::size_t kOracleLength = 256;

// The task pattern's groups as ICU assigns them.
std::optional<Checklist::detail::TaskGroups> taskGroupsByPattern(std::string_view line) {
  static const Regex kTask(Checklist::detail::kTaskPattern);
  auto groups = kTask.wholeMatchGroups(line);
  if (!groups) return std::nullopt;
  auto piece = [&](std::size_t n) -> std::optional<std::string> {
    if (n >= groups->size() || !(*groups)[n]) return std::nullopt;
    return std::string(line.substr((*groups)[n]->begin, (*groups)[n]->end - (*groups)[n]->begin));
  };
  return Checklist::detail::TaskGroups{piece(1).value_or(""), piece(2).value_or(""), piece(3), piece(4), piece(5)};
}

// Line by line as the checklist reader splits them, with the same trimming.
void checkAgainstPatterns(std::string_view body) {
  static const Regex kStage(Checklist::detail::kStagePattern);
  for (std::string_view raw : Checklist::detail::lines(body)) {
    std::string_view line = unicode::trimHorizontalSpace(raw);
    if (line.size() > kOracleLength) continue;
    if (Checklist::detail::matchTaskLine(line) != taskGroupsByPattern(line)) {
      fuzz::fail(kTarget, "the task-line matcher and the task pattern disagree on: " + std::string(line));
    }
    if (Checklist::detail::isStage(line) != kStage.contains(line)) {
      fuzz::fail(kTarget, "the stage test and the stage pattern disagree on: " + std::string(line));
    }
  }
}

void checkTodos(const std::vector<Todo>& todos) {
  for (const Todo& todo : todos) {
    if (!todo.id.starts_with("MW-") || (todo.status != TodoStatus::pending && todo.status != TodoStatus::completed)) {
      fuzz::fail(kTarget, "a checklist todo with a foreign ID or status: " + todo.id);
    }
    for (const std::string* text : {&todo.id, &todo.description, &todo.acceptance}) {
      if (!unicode::isValidUTF8(*text) || unicode::trimHorizontalSpace(*text) != *text) {
        fuzz::fail(kTarget, "a checklist field that is malformed or untrimmed: " + *text);
      }
    }
  }
}

void checklist(std::string_view body) {
  // A body only ever arrives as a JSON string.
  if (!unicode::isValidUTF8(body)) return;
  checkTodos(Checklist::parse(body));
  checkAgainstPatterns(body);
}

template <class T>
void checkRoundTrip(const T& value, const char* what) {
  std::string encoded = json::encode(value, json::JsonStyle::store());
  if (!(json::decodeText<T>(encoded) == value)) fuzz::fail(kTarget, std::string(what) + " does not read back");
}

// An issue URL that gh gave, as the connection takes it.
void issueURL(std::string_view url) {
  GitHubConnection connection;
  try {
    connection = GitHubSync::connection(url);
  } catch (const StoreError&) {
    return;
  }
  GitHubConnection again;
  try {
    again = GitHubSync::connection(connection.issueURL);
    GitHubSync::checkRepository(connection.repository);
  } catch (const StoreError& error) {
    fuzz::fail(kTarget,
               "the normal form " + connection.issueURL + " of " + std::string(url) + " is refused: " + error.what());
  }
  if (again.issueURL != connection.issueURL || again.repository != connection.repository ||
      again.issueNumber != connection.issueNumber) {
    fuzz::fail(kTarget, "the normal form " + connection.issueURL + " reads as " + again.issueURL);
  }
}

GitHubConnection publishedConnection(unsigned variant) {
  GitHubConnection connection;
  connection.issueURL = "https://github.com/owner/repo/issues/7";
  connection.repository = "owner/repo";
  connection.issueNumber = 7;
  connection.generation = "generation-1";
  if (variant & 1) connection.lastCommentURL = "https://github.com/owner/repo/issues/7#issuecomment-1";
  if (variant & 2) connection.lastSyncedAt = timestamp::fromUnixSeconds(std::int64_t{1'700'000'000});
  return connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr unsigned kReaders = 9;
  unsigned reader = data[0] % kReaders;
  unsigned variant = data[0] / kReaders;
  std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (reader) {
      case 0:
        checklist(output);
        break;
      case 1: {  // gh issue view --json title,body,url, for import-issue
        Plan plan = MarlowickCLI::detail::importedPlan("owner/repo", 7, output);
        checkTodos(plan.todos);
        json::floorToWholeSeconds(plan);  // as the store keeps it
        checkRoundTrip(plan, "an imported plan");
        break;
      }
      case 2: {  // gh issue create
        std::string url = MarlowickCLI::detail::createdIssueURL(output);
        if (!unicode::isValidUTF8(url) || url.find("/issues/") == std::string::npos) {
          fuzz::fail(kTarget, "a created issue URL that is malformed: " + url);
        }
        if (auto number = MarlowickCLI::detail::issueNumberOf(url); number && *number < 1) {
          fuzz::fail(kTarget, "an issue number below 1");
        }
        break;
      }
      case 3: {  // gh issue view --json state,title,body, for the status query
        GitHubIssueDetails details = GitHubIssueStatus::detail::decodeDetails(output);
        if (details.body) checklist(*details.body);
        break;
      }
      case 4: {  // the issue's comments, before publishing
        std::string marker = "<!-- marlowick:github-plan:generation-1:" + std::string(64, 'a') + " -->";
        GitHubSync::detail::markedComments(output, publishedConnection(variant), marker);
        break;
      }
      case 5: {  // the repository's issues, before creating one
        for (const boost::json::object& issue :
             GitHubSync::detail::markedIssues(output, "<!-- marlowick-create:creation-1 -->")) {
          if (issue.contains("pull_request")) fuzz::fail(kTarget, "a pull request taken for an issue");
          if (auto url = GitHubSync::detail::text(issue, "html_url")) issueURL(*url);
        }
        break;
      }
      case 6:  // the answer to a creating request
        issueURL(GitHubSync::detail::htmlURL(output, "missing URL"));
        break;
      case 7: {  // gh api user: as --jq .login prints it, or whole, for a marked comment's author
        std::string login =
            variant & 1 ? GitHubSync::detail::signedInLogin(output) : GitHubSync::detail::accountLogin(output);
        if (login.empty() || !unicode::isValidUTF8(login) || unicode::trim(login) != login) {
          fuzz::fail(kTarget, "an account login that is empty, malformed or untrimmed");
        }
        break;
      }
      default:
        issueURL(output);
        break;
    }
  } catch (const json::DecodeError&) {
  } catch (const StoreError&) {
  } catch (const CLIError&) {
  }
  return 0;
}
