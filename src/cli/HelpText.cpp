/*
 * Holds the help text as one compile-time string and serves it either whole or as its closing
 * companion lines. printHelp writes the text to standard output unchanged. companionUsage finds
 * the first companion line by its leading words and cuts from there to just before the final
 * newline. Anything added to the text must keep the companion lines last and the string ending in
 * a newline, or companionUsage returns the wrong span.
 */
#include "cli/HelpText.h"

#include "cli/Output.h"

namespace marlowick::MarlowickCLI {

namespace {

// Each usage line ends in a newline, and the companion block must stay at the end; the one comment
// inside marks that boundary.
constexpr std::string_view kHelp =
    "marlowick \u2014 local plan/progress bridge\n"
    "migrate-store [--source old-store.json --destination new-store.json]\n"
    "register-plan --input plan.json\n"
    "register-local-plan --input local-plan.json\n"
    "list-local-plans [--include-archived]\n"
    "quorin on|off|status\n"
    "quorin start --input local-plan-with-session.json\n"
    "session-tracking --client <codex|claude> --session-id <id> [--decision <pending|declined|accepted>]\n"
    "import-issue --repo owner/name --issue 123\n"
    "create-issue --repo owner/name --title \"Title\" --body-file plan.md\n"
    "retry-registrations\n"
    "set-next-task --run-id <id> --next-todo-id <todo-id|empty-string>\n"
    "get-plan --plan-id <id>\n"
    "start-run --plan-id <id> --agent <name> --session-id <id> [--repo-path <path>] [--agent-id <id>] "
    "[--parent-run-id <id>]\n"
    "Task mutations require --expected-todo-revision; next selection also requires --expected-plan-revision. "
    "Read get-plan first.\n"
    "set-task-owner --plan-id <id> --todo-id <id> --owner agent|human --expected-todo-revision <n>\n"
    "human-decision --plan-id <id> --todo-id <id> --decision accept|changes --statement "
    "<explicit-human-decision> --expected-todo-revision <n>\n"
    "update-task --run-id <id> --todo-id <id> --status <pending|in_progress|blocked|completed|skipped> "
    "[--message <text>] [--evidence <value>] [--event-id <id>] [ask flags, blocked only]\n"
    "start-task --run-id <id> --todo-id <id> [--message <text>]\n"
    "complete-task --run-id <id> --todo-id <id> [--message <text>] [--evidence <value>]\n"
    "activity --run-id <id> [--message <text>] [--event-id <id>]\n"
    "delete-plan --plan-id <id> [--force]   (archives to deleted-plans/ first; never touches the GitHub issue)\n"
    "archive-plan --plan-id <id>            (puts a finished plan away; keeps every byte)\n"
    "unarchive-plan --plan-id <id>          (brings it back)\n"
    "prune [--older-than-hours 24] [--dry-run]   (drops stale activity pings of ended runs)\n"
    "finish-run --run-id <id> --status <paused|interrupted|finished|failed|waiting_for_user> "
    "[--reason completed|review|decision|blocked|paused|interrupted|failed] [--message <handoff>] "
    "[ask flags; required for waiting_for_user]\n"
    "Ask flags: --ask \"<one sentence to the person>\" --ask-kind decide|check|unblock [--ask-option <choice>]... "
    "[--ask-where <url|device|session>]\n"
    "resolve-ask --plan-id <id> (--run-id <id> | --todo-id <id>)   (the person answered)\n"
    "snapshot\n"
    "watch-session --run-id <id> --source /absolute/session.jsonl --format codex|claude\n"
    "unwatch-session --run-id <id>\n"
    "watch-status\n"
    "watch-once\n"
    "begin-verification --client codex|claude\n"
    "verify-reporting --challenge-id <id> --client codex|claude --session-id <id> --run-id <id>\n"
    "Optional GitHub: connect-github, disconnect-github, sync-plan, create-connected-issue\n"
    "ack-outbox (retired; use scoped sync-plan publication)\n"
    // The companion usage lines close the text.
    "companion status|enable --relay <url>|disable|resume\n"
    "companion evidence --plan-id <id> on|off\n"
    "companion pending-devices|approve --device-id <id>|revoke --device-id <id>|publish-once\n"
    "companion sign-in --email <address>|verify --code <code>|sign-out\n"
    "companion create-workspace [--name <name>] [--replace-publisher]\n";

}  // namespace

// A view of a constexpr string with static storage, so it stays valid for the whole run.
std::string_view helpText() { return kHelp; }

// kFirst must occur in kHelp, and its first occurrence must begin the companion block. For a text
// "a\ncompanion status|x\n" of size 21, find gives 2 and the length is 21 - 2 - 1 = 18, which is
// "companion status|x" without the final newline.
std::string_view companionUsage() {
  constexpr std::string_view kFirst = "companion status|";
  std::size_t start = kHelp.find(kFirst);
  return kHelp.substr(start, kHelp.size() - start - 1);
}

// Written as is, with no newline added, since kHelp already ends in one.
void printHelp() { writeStandardOutput(kHelp); }

}  // namespace marlowick::MarlowickCLI
