/*
 * Pins the CLI help text to an exact byte string. The comparison is made in whole and through
 * three spot checks on the encoding, the line count and the final line. Adding or rewording a
 * command means updating kExpected and the counts below together. A mismatch in the spot checks
 * points more directly at the cause than the large full-string diff does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/HelpText.h"

namespace marlowick::MarlowickCLI {
namespace {

// The published text, line for line; the code joins it from literals, so
// a lost space at a join or a changed word shows up here.
constexpr std::string_view kExpected = R"(marlowick — local plan/progress bridge
migrate-store [--source old-store.json --destination new-store.json]
register-plan --input plan.json
register-local-plan --input local-plan.json
list-local-plans [--include-archived]
quorin on|off|status
quorin start --input local-plan-with-session.json
session-tracking --client <codex|claude> --session-id <id> [--decision <pending|declined|accepted>]
import-issue --repo owner/name --issue 123
create-issue --repo owner/name --title "Title" --body-file plan.md
retry-registrations
set-next-task --run-id <id> --next-todo-id <todo-id|empty-string>
get-plan --plan-id <id>
start-run --plan-id <id> --agent <name> --session-id <id> [--repo-path <path>] [--agent-id <id>] [--parent-run-id <id>]
Task mutations require --expected-todo-revision; next selection also requires --expected-plan-revision. Read get-plan first.
set-task-owner --plan-id <id> --todo-id <id> --owner agent|human --expected-todo-revision <n>
human-decision --plan-id <id> --todo-id <id> --decision accept|changes --statement <explicit-human-decision> --expected-todo-revision <n>
update-task --run-id <id> --todo-id <id> --status <pending|in_progress|blocked|completed|skipped> [--message <text>] [--evidence <value>] [--event-id <id>] [ask flags, blocked only]
start-task --run-id <id> --todo-id <id> [--message <text>]
complete-task --run-id <id> --todo-id <id> [--message <text>] [--evidence <value>]
activity --run-id <id> [--message <text>] [--event-id <id>]
delete-plan --plan-id <id> [--force]   (archives to deleted-plans/ first; never touches the GitHub issue)
archive-plan --plan-id <id>            (puts a finished plan away; keeps every byte)
unarchive-plan --plan-id <id>          (brings it back)
prune [--older-than-hours 24] [--dry-run]   (drops stale activity pings of ended runs)
finish-run --run-id <id> --status <paused|interrupted|finished|failed|waiting_for_user> [--reason completed|review|decision|blocked|paused|interrupted|failed] [--message <handoff>] [ask flags; required for waiting_for_user]
Ask flags: --ask "<one sentence to the person>" --ask-kind decide|check|unblock [--ask-option <choice>]... [--ask-where <url|device|session>]
resolve-ask --plan-id <id> (--run-id <id> | --todo-id <id>)   (the person answered)
snapshot
watch-session --run-id <id> --source /absolute/session.jsonl --format codex|claude
unwatch-session --run-id <id>
watch-status
watch-once
begin-verification --client codex|claude
verify-reporting --challenge-id <id> --client codex|claude --session-id <id> --run-id <id>
Optional GitHub: connect-github, disconnect-github, sync-plan, create-connected-issue
ack-outbox (retired; use scoped sync-plan publication)
companion status|enable --relay <url>|disable|resume
companion evidence --plan-id <id> on|off
companion pending-devices|approve --device-id <id>|revoke --device-id <id>|publish-once
companion sign-in --email <address>|verify --code <code>|sign-out
companion create-workspace [--name <name>] [--replace-publisher]
)";

TEST(HelpTextTest, IsTheExactBytes) {
  // The full comparison catches any changed character, including spacing inside the aligned
  // parenthetical notes.
  EXPECT_EQ(helpText(), kExpected);
  // The em dash is U+2014 in UTF-8, not a hyphen.
  EXPECT_EQ(helpText().substr(0, 13), "marlowick \xE2\x80\x94");
  // There are 42 lines and each ends with a newline, including the last, so a new command line
  // raises this to 43. A missing final newline lowers it.
  EXPECT_EQ(std::count(helpText().begin(), helpText().end(), '\n'), 42);
  // The raw literal closes on its own line, so the text ends with a newline. This check fails if
  // the last command changes or the trailing newline is lost.
  EXPECT_TRUE(helpText().ends_with("companion create-workspace [--name <name>] [--replace-publisher]\n"));
}

}  // namespace
}  // namespace marlowick::MarlowickCLI
