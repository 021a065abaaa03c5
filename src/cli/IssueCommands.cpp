/*
 * Runs gh through /usr/bin/env to import a GitHub issue as a plan or to create an issue and
 * register it, and parses what gh prints. runProcess is the launcher the gh calls here go through:
 * for gh it checks the GitHub preference first, it joins output and errors, and it turns a failed
 * exit into CLIError::usage. createIssue and importIssue build on it, while the detail functions
 * parse output apart from any run. The create-issue command holds signals from creation through
 * registration under one SignalHold and queues a registration retry when registration fails.
 * retry-registrations works through that queue by the same import path.
 */
#include <exception>
#include <string>
#include <vector>

#include "cli/CLIError.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/GitHubIssues.h"
#include "cli/Output.h"
#include "core/github/GitHubChecklist.h"
#include "core/model/GitHubSync.h"
#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"
#include "platform/Unicode.h"

namespace marlowick::MarlowickCLI {

namespace {

// Shared by the command's option check and importIssue's own number check, so both refusals read
// alike.
constexpr const char* kImportUsage = "import-issue requires --repo owner/name and --issue number";

// What `gh issue view --json title,body,url` answers; other keys are ignored.
struct Issue {
  std::string title;
  std::string body;
  std::string url;

  // The decoder calls f once per key with the member to fill; a key added here must also be asked
  // of gh in importIssue's --json list.
  template <class Fields>
  void fields(Fields& f) {
    f("title", title);
    f("body", body);
    f("url", url);
  }
};

// Splits on Unicode whitespace and newlines, not only ASCII, by working on scalars; runs of
// separators and leading or trailing ones yield no empty pieces, so "a\n  b " gives "a" and "b".
std::vector<std::string> whitespaceSeparated(std::string_view text) {
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t c : unicode::toScalars(text)) {
    if (!unicode::isWhitespaceOrNewline(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      pieces.push_back(unicode::fromScalars(piece));
      piece.clear();
    }
  }
  // The last piece has no separator after it, so it is flushed here.
  if (!piece.empty()) pieces.push_back(unicode::fromScalars(piece));
  return pieces;
}

}  // namespace

namespace detail {

std::optional<std::int64_t> issueNumberOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    std::size_t path = url.find('/');
    // A URL with a scheme but no path after its host leaves an empty string.
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  while (url.ends_with('/')) url.remove_suffix(1);
  std::size_t slash = url.rfind('/');
  // Without a scheme the string is read as a path as it stands, so a bare "17" is its own last
  // component.
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::optional<std::int64_t> number = readInteger(last);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

std::string createdIssueURL(std::string_view output) {
  // Output is made valid UTF-8 before splitting, because the split works on scalars; the trimmed
  // whole is kept for the error message.
  std::string trimmed = unicode::trim(unicode::toValidUTF8(output));
  std::vector<std::string> pieces = whitespaceSeparated(trimmed);
  if (pieces.empty() || pieces.back().find("/issues/") == std::string::npos) {
    throw CLIError::usage("gh issue create returned no issue URL: " + trimmed);
  }
  return pieces.back();
}

Plan importedPlan(const std::string& repository, std::int64_t issueNumber, std::string_view output) {
  // A decoding failure escapes as the JSON error. The plan's id is RegistrationRetry::identifier,
  // the same key the create-issue command clears from the retry queue after registering.
  Issue issue = json::decodeText<Issue>(output);
  return Plan::gitHubPlan(RegistrationRetry::identifier(repository, issueNumber), repository, issueNumber,
                          std::move(issue.url), std::move(issue.title), GitHubChecklist::parse(issue.body), 0,
                          timestamp::now(), std::nullopt);
}

}  // namespace detail

namespace {

// The retry hint shown in error messages; this form stops before --issue, so callers can append a
// placeholder.
std::string importCommand(const std::string& repository) { return "import-issue --repo " + repository; }

std::string importCommand(const std::string& repository, std::int64_t issueNumber) {
  return importCommand(repository) + " --issue " + std::to_string(issueNumber);
}

}  // namespace

std::string runProcess(std::string_view tool, const std::vector<std::string>& arguments,
                       platform::Subprocess::Options options) {
  // The store's own path, as every other step of the command names it.
  if (tool == "gh") GitHubPreferences::requireEnabled(openStore().url());
  // The tool name is env's first argument, so env resolves it on PATH.
  std::vector<std::string> command{std::string(tool)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Set after the caller's options are copied, so these three settings override whatever the
  // caller asked.
  options.output = platform::Subprocess::Output::pipe;
  options.errors = platform::Subprocess::Errors::joined;
  options.interruptible = true;
  platform::Subprocess::Result result = platform::Subprocess::run("/usr/bin/env", command, options);
  // The joined output of a failed run becomes the error message, trimmed and made valid UTF-8.
  if (!result.succeeded()) throw CLIError::usage(unicode::trim(unicode::toValidUTF8(result.output)));
  return std::move(result.output);
}

std::string createIssue(const std::string& repository, const std::string& title, const std::string& bodyFile,
                        const platform::SignalHold& hold) {
  // The repository is checked before anything is launched, so a bad one costs no gh run.
  GitHubSync::checkRepository(repository);
  // Read after an interruption: if it is still false, gh had not started and the Interrupted is
  // rethrown as it is.
  bool started = false;
  platform::Subprocess::Options options;
  options.hold = &hold;
  options.started = &started;
  // Ending gh now could lose the issue it creates, which nothing would find
  // again: the first signal waits for its answer.
  options.firstSignalWaits = [](int signal) {
    writeErrorLine(platform::Subprocess::Interrupted{signal}.description() +
                   "; waiting for gh to finish creating the issue, so that it is not lost (a second signal stops gh "
                   "at once)");
  };
  try {
    // A failed gh run, or output with no issue URL, reaches the caller as CLIError::usage.
    return detail::createdIssueURL(runProcess(
        "gh", {"issue", "create", "--repo", repository, "--title", title, "--body-file", bodyFile}, options));
  } catch (const platform::Subprocess::Interrupted& interrupted) {
    if (!started) throw;  // nothing went out
    // A second signal stopped gh: GitHub may have made the issue all the same.
    hold.keep(interrupted.signal);
    throw CLIError::usage(interrupted.description() +
                          " while gh created the issue; it may exist on GitHub. Retry with " +
                          importCommand(repository) + " --issue <number>");
  }
}

Plan importIssue(const std::string& repository, std::int64_t issueNumber, const platform::SignalHold* hold) {
  GitHubSync::checkRepository(repository);
  // Checked here as well, since retryRegistrations calls this without the command's option check.
  if (issueNumber < 1) throw CLIError::usage(kImportUsage);
  platform::Subprocess::Options options;
  // May be null, as retryRegistrations passes no hold.
  options.hold = hold;
  return detail::importedPlan(
      repository, issueNumber,
      runProcess("gh", {"issue", "view", std::to_string(issueNumber), "--repo", repository, "--json", "title,body,url"},
                 options));
}

namespace Commands {

void importIssue(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> repository = value("--repo", arguments);
  std::optional<std::int64_t> issueNumber = readInteger(value("--issue", arguments));
  // Zero or a negative number is refused here, before any gh run or store call.
  if (!repository || !issueNumber || *issueNumber < 1) throw CLIError::usage(kImportUsage);
  printJSON(store.registerPlan(MarlowickCLI::importIssue(*repository, *issueNumber)));
}

void createIssue(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> repository = value("--repo", arguments);
  std::optional<std::string> title = value("--title", arguments);
  std::optional<std::string> bodyFile = value("--body-file", arguments);
  if (!repository || !title || !bodyFile)
    throw CLIError::usage("create-issue requires --repo, --title and --body-file");

  // From the creation request until the issue is registered or queued and
  // that is reported, a signal waits for the outcome. Whatever ends the step,
  // its error line is the issue's record, printed before the program ends by
  // the signal.
  platform::SignalHold hold;
  // A failed or interrupted creation throws from here, and nothing is queued, since no issue
  // number is known yet.
  std::string issueURL = MarlowickCLI::createIssue(*repository, *title, *bodyFile, hold);
  std::optional<std::int64_t> issueNumber = detail::issueNumberOf(issueURL);
  // The queue entry needs a number, so a URL without one gets only a retry hint.
  if (!issueNumber) {
    throw CLIError::usage("GitHub created the issue but returned an unparseable URL: " + issueURL + ". Retry with " +
                          importCommand(*repository) + " --issue <number>");
  }

  // The issue exists: the queue keeps it for retry-registrations.
  auto registrationFailed = [&](const std::string& reason) {
    // The lambda always throws, whether or not queueing succeeds, so a caught registration failure
    // never reaches printJSON below.
    std::string failed = "GitHub issue created at " + issueURL + ", but local registration failed: " + reason;
    try {
      store.enqueueRegistrationRetry(
          RegistrationRetry::make(*repository, *issueNumber, issueURL, reason, timestamp::now()));
    } catch (const std::exception& queueing) {
      // The issue exists and nothing records it: the message is all that is left.
      throw CLIError::usage(failed + "; queueing the registration retry also failed: " + queueing.what() +
                            ". Retry with " + importCommand(*repository, *issueNumber));
    }
    throw CLIError::usage(failed + ". Retry with " + importCommand(*repository, *issueNumber));
  };
  // Declared outside the try so that it outlives it; it is printed only when registration
  // succeeded.
  Plan registered;
  try {
    registered = store.registerPlan(MarlowickCLI::importIssue(*repository, *issueNumber, &hold));
    // A retry entry left by an earlier attempt for the same issue is cleared once registration
    // succeeds.
    store.clearRegistrationRetry(RegistrationRetry::identifier(*repository, *issueNumber));
  } catch (const platform::Subprocess::Interrupted& interrupted) {
    // A signal during the import is kept for the program's edge, as one during creation is, and
    // the issue is queued.
    hold.keep(interrupted.signal);
    registrationFailed(interrupted.description());
  } catch (const std::exception& registration) {
    registrationFailed(registration.what());
  }
  printJSON(registered);
  // Released only after printJSON, so the registered plan is reported while signals are still held
  // back.
  hold.release();
}

void retryRegistrations(const Arguments&, QuorinStore& store) {
  std::vector<std::string> failures;
  // The queue is read once. A failed entry is collected rather than stopping the loop, so later
  // entries are still tried.
  for (const RegistrationRetry& retry : store.read().registrationRetries) {
    try {
      store.registerPlan(MarlowickCLI::importIssue(retry.repository, retry.issueNumber));
      store.clearRegistrationRetry(retry.id);
    } catch (const std::exception& error) {
      failures.push_back(retry.repository + "#" + std::to_string(retry.issueNumber) + ": " + error.what());
      // Skips the success line for an entry that failed.
      continue;
    }
    printQuotingLine("registered " + retry.issueURL);
  }
  if (failures.empty()) return;
  std::string message = "registration retries still pending: ";
  // Two failures give "registration retries still pending: o/r#3: e1; o/r#9: e2".
  for (std::size_t i = 0; i < failures.size(); ++i) message += (i ? "; " : "") + failures[i];
  // Entries registered earlier in the loop stay registered, and their lines stay printed, even
  // when this throws.
  throw CLIError::usage(message);
}

}  // namespace Commands

}  // namespace marlowick::MarlowickCLI
