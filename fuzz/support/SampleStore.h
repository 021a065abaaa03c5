#pragma once

// A small store that touches every kind of record, built from the records
// themselves with fixed IDs, so that seeds can name what is in it.

#include <string>
#include <string_view>

#include "core/model/StoreSnapshot.h"
#include "core/store/QuorinStore.h"
#include "platform/Json.h"

namespace marlowick::fuzz {

inline constexpr const char* kLocalPlanID = "local-plan";
inline constexpr const char* kGitHubPlanID = "github-plan";
inline constexpr const char* kRunID = "run-1";
inline constexpr const char* kSessionID = "session-1";
inline constexpr const char* kVerificationID = "challenge-1";

// Seeds name the folder of the sample transcripts by this placeholder, which
// the MCP target replaces with the folder it made them in.
inline constexpr std::string_view kTranscripts = "@TRANSCRIPTS@";
// The transcript of run-1's Codex session, and of run-2's Claude subagent.
inline constexpr std::string_view kCodexTranscript = "codex.jsonl";
inline constexpr std::string_view kClaudeTranscript = "agent-agent-a.jsonl";

// Whole seconds only, so a timestamp built here has no fraction.
inline Timestamp at(std::int64_t unixSeconds) { return timestamp::fromUnixSeconds(unixSeconds); }

inline StoreSnapshot sampleSnapshot() {
  StoreSnapshot snapshot;
  // Set to the store's current schema version so the text reads as a current store file.
  snapshot.schemaVersion = QuorinStore::currentSchemaVersion;

  Todo first("MW-1", "Write the parser", "It reads every sample", TodoStatus::completed, std::nullopt, {"tests pass"},
             2, "Stage 1");
  // The evidence names run-1, which exists below.
  first.evidenceRecords.push_back({"tests pass", "agent", kRunID, at(1'700'000'100)});
  first.updatedAt = at(1'700'000'100);
  Todo second("MW-2", "Ask the person", {}, TodoStatus::blocked, std::nullopt, {}, 1, std::nullopt, TaskOwner::human);
  second.ask = Ask{"Which store?", AskKind::decide, {"this one", "that one"}, "src/store"};
  second.blockerReason = "waiting";
  Todo child("MW-2-a", "A child step", {}, TodoStatus::inProgress, "MW-2");
  child.assignedRunID = kRunID;
  Plan local = Plan::localPlan(kLocalPlanID, "Local plan", {first, second, child}, "/work/project", "request-1", 3,
                               at(1'700'000'200));
  local.nextTodoID = "MW-2-a";
  snapshot.plans.push_back(local);

  Plan connected = Plan::gitHubPlan(kGitHubPlanID, "owner/repo", 7, "https://github.com/owner/repo/issues/7",
                                    "Connected plan", {Todo("MW-9", "Publish")}, 1, at(1'700'000'300), "hash-1");
  // Dereferences the optional that gitHubPlan is expected to fill.
  connected.github->generation = "generation-1";
  connected.github->lastSyncedAt = at(1'700'000'250);
  connected.github->lastCommentURL = "https://github.com/owner/repo/issues/7#issuecomment-1";
  snapshot.plans.push_back(connected);

  Run run(kRunID, kLocalPlanID, "codex", kSessionID, "/work/project", RunStatus::active, at(1'700'000'000),
          std::nullopt, at(1'700'000'150), at(1'700'000'100), "MW-2-a");
  snapshot.runs.push_back(run);
  // run-2 lies on the GitHub plan and names run-1 as its last argument. Its handoff below carries
  // an ask with an empty option list and no trailing field.
  Run finished("run-2", kGitHubPlanID, "claude", "session-2", "/work/other", RunStatus::waitingForUser,
               at(1'700'000'000), at(1'700'000'400), at(1'700'000'400), std::nullopt, std::nullopt, "agent-a", kRunID);
  finished.handoff = Handoff{EndingReason::decision,
                             "Needs a choice",
                             {"MW-9"},
                             std::nullopt,
                             Ask{"Ship it?", AskKind::check, {}, std::nullopt}};
  snapshot.runs.push_back(finished);

  // The events are at 0, 50 and 300 seconds past the base time. The third event mixes plans and
  // runs and holds a non-ASCII em dash.
  ProgressEvent started{"event-1", "run_started",     kLocalPlanID, kRunID, std::nullopt, "Started",
                        {},        at(1'700'000'000), std::nullopt};
  ProgressEvent selected{"event-2", "next_task_selected", kLocalPlanID, kRunID, "MW-2-a", std::nullopt,
                         {},        at(1'700'000'050),    "signature-1"};
  ProgressEvent updated{"event-3",  "todo_updated",    kGitHubPlanID, "run-2", "MW-9", "Done \u2014 see /docs",
                        {"a", "b"}, at(1'700'000'300), std::nullopt};
  snapshot.events = {started, selected, updated};
  // The outbox holds a copy of the third event with the same ID as the one in the event list.
  snapshot.outbox = {updated};
  snapshot.registrationRetries.push_back(RegistrationRetry::make(
      "owner/repo", 8, "https://github.com/owner/repo/issues/8", "store was busy", at(1'700'000'500)));
  snapshot.trackingSettings.askAtSessionStart = true;
  snapshot.sessionTracking.push_back(
      {"codex", kSessionID, SessionTrackingDecision::accepted, kLocalPlanID, kRunID, "request-1", at(1'700'000'000)});
  ReportingVerification verification;
  verification.id = kVerificationID;
  verification.client = "codex";
  verification.createdAt = at(1'700'000'000);
  verification.expiresAt = at(1'700'000'600);
  snapshot.reportingVerifications = std::vector<ReportingVerification>{verification};
  IssueCreation creation;
  creation.id = "creation-1";
  creation.planID = kLocalPlanID;
  creation.repository = "owner/repo";
  creation.title = "Local plan";
  // The body holds a non-ASCII em dash, like the third event.
  creation.body = "### Marlowick progress\n\n- [x] MW-1 \u2014 Write the parser (agent, completed)";
  creation.planRevision = 3;
  creation.createdAt = at(1'700'000'700);
  snapshot.issueCreations = std::vector<IssueCreation>{creation};
  return snapshot;
}

// Uses the same JSON style that gh_output's round-trip check uses.
inline std::string storeText(const StoreSnapshot& snapshot) { return json::encode(snapshot, json::JsonStyle::store()); }

}  // namespace marlowick::fuzz
