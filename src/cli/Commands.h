#pragma once

#include "cli/Options.h"

namespace marlowick {
class QuorinStore;
}

// One function per command branch. Each reads its options from the whole
// argument list, makes its store calls and prints its one result.
namespace marlowick::MarlowickCLI::Commands {

// Plans (PlanCommands.cpp)
void registerPlan(const Arguments& arguments, QuorinStore& store);
void registerLocalPlan(const Arguments& arguments, QuorinStore& store);
void listLocalPlans(const Arguments& arguments, QuorinStore& store);
void getPlan(const Arguments& arguments, QuorinStore& store);
void snapshot(const Arguments& arguments, QuorinStore& store);

// Session tracking (TrackingCommands.cpp)
void quorin(const Arguments& arguments, QuorinStore& store);
void sessionTracking(const Arguments& arguments, QuorinStore& store);

// Runs and tasks (RunCommands.cpp)
void startRun(const Arguments& arguments, QuorinStore& store);
void updateTask(const Arguments& arguments, QuorinStore& store);
void setNextTask(const Arguments& arguments, QuorinStore& store);
void activity(const Arguments& arguments, QuorinStore& store);
void finishRun(const Arguments& arguments, QuorinStore& store);
void resolveAsk(const Arguments& arguments, QuorinStore& store);
void taskDecision(const Arguments& arguments, QuorinStore& store);

// GitHub issue import, creation and registration retries through the
// program's own gh calls (IssueCommands.cpp)
void importIssue(const Arguments& arguments, QuorinStore& store);
void createIssue(const Arguments& arguments, QuorinStore& store);
void retryRegistrations(const Arguments& arguments, QuorinStore& store);

// GitHub connection and publication through the integration (GitHubCommands.cpp)
void createConnectedIssue(const Arguments& arguments, QuorinStore& store);
void connectGitHub(const Arguments& arguments, QuorinStore& store);
void disconnectGitHub(const Arguments& arguments, QuorinStore& store);
void syncPlan(const Arguments& arguments, QuorinStore& store);
void recordSync(const Arguments& arguments, QuorinStore& store);
void ackOutbox(const Arguments& arguments, QuorinStore& store);

// Upkeep (UpkeepCommands.cpp); migrateStore runs without an open store.
void deletePlan(const Arguments& arguments, QuorinStore& store);
void archivePlan(const Arguments& arguments, QuorinStore& store);
void unarchivePlan(const Arguments& arguments, QuorinStore& store);
void prune(const Arguments& arguments, QuorinStore& store);
void migrateStore(const Arguments& arguments);

// Reporting tests (VerificationCommands.cpp)
void beginVerification(const Arguments& arguments, QuorinStore& store);
void verifyReporting(const Arguments& arguments, QuorinStore& store);

// Session watching (WatchCommands.cpp)
void watchSession(const Arguments& arguments, QuorinStore& store);
void unwatchSession(const Arguments& arguments, QuorinStore& store);
void watchStatus(const Arguments& arguments, QuorinStore& store);
void watchOnce(const Arguments& arguments, QuorinStore& store);

}  // namespace marlowick::MarlowickCLI::Commands
