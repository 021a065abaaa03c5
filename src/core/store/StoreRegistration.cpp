#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/model/GitHubSync.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

constexpr std::string_view kCompletionEvidence = "GitHub checklist reports completion: ";

// Folds only A to Z; other bytes must match exactly, and strings of different lengths never
// compare equal.
bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Publication sends the plan's content to the host of its issue URL, so a
// GitHub plan must carry a real issue URL for its own repository and number.
void checkIssueURL(const Plan& plan) {
  if (!plan.github) return;
  GitHubConnection parsed = GitHubSync::connection(plan.github->issueURL);
  // Example: an issue URL of Owner/Repo issue 7 matches a plan of owner/repo issue 7, but not one
  // of issue 8.
  if (!equalIgnoringASCIICase(parsed.repository, plan.github->repository) ||
      parsed.issueNumber != plan.github->issueNumber) {
    throw StoreError::conflict("issue URL does not match the plan's repository and issue number");
  }
}

bool repeats(const Plan& stored, const Plan& incoming) {
  // With a key, only an equal key in the stored plan makes a repeat; a stored plan without a key
  // never matches.
  if (incoming.creationRequestKey) return stored.creationRequestKey == incoming.creationRequestKey;
  if (!stored.github || !incoming.github) return false;
  // Here the repository is compared exactly, case included.
  return stored.github->host() == incoming.github->host() && stored.github->repository == incoming.github->repository &&
         stored.github->issueNumber == incoming.github->issueNumber;
}

// Refuses a repeat whose content differs from what is stored.
void requireSameContent(const Plan& stored, const Plan& incoming) {
  auto ids = [](const Plan& plan) {
    std::set<std::string_view> set;
    for (const Todo& todo : plan.todos) set.insert(todo.id);
    return set;
  };
  if (ids(stored) != ids(incoming) && !stored.todos.empty()) {
    throw StoreError::conflict("plan contains changed todo IDs");
  }
  auto sameTodoTexts = [&](auto member) {
    return std::equal(stored.todos.begin(), stored.todos.end(), incoming.todos.begin(), incoming.todos.end(),
                      [&](const Todo& a, const Todo& b) { return a.*member == b.*member; });
  };
  if (stored.title != incoming.title || !sameTodoTexts(&Todo::description) || !sameTodoTexts(&Todo::acceptance)) {
    throw StoreError::conflict(
        "registration key already exists with different content; retrieve the plan before editing");
  }
}

}  // namespace

Plan QuorinStore::registerPlan(const Plan& plan) {
  return transaction([&] {
    validate(plan);
    checkIssueURL(plan);
    // The first stored plan that repeats decides; a repeat leaves the store unwritten.
    for (const Plan& stored : snapshot_.plans) {
      if (!repeats(stored, plan)) continue;
      requireSameContent(stored, plan);
      return stored;
    }
    snapshot_.plans.push_back(plan);
    persist();
    return plan;
  });
}

Plan QuorinStore::registerLocal(const LocalPlanRequest& request) {
  // Refused before the transaction: a local plan's repeats are found only by this key.
  if (unicode::isBlank(request.creationRequestKey)) {
    throw StoreError::conflict("creation request key must not be empty");
  }
  // A repeat returns the stored plan with its earlier ID; the fresh ID made here then goes unused.
  return registerPlan(Plan::localPlan("local:" + crypto::newUUID(), request.title, todos(request.todos),
                                      request.workspacePath, request.creationRequestKey, 0, timestamp::now()));
}

void QuorinStore::reconcileGitHubChecklist(const std::string& planID, const std::string& title,
                                           const std::vector<Todo>& todos) {
  transaction([&] {
    auto stored = std::find_if(snapshot_.plans.begin(), snapshot_.plans.end(),
                               [&](const Plan& plan) { return plan.id == planID; });
    if (stored == snapshot_.plans.end()) throw StoreError::notFound(planID);
    if (!stored->github) throw StoreError::conflict("local plans cannot be refreshed from GitHub");
    std::unordered_set<std::string_view> incomingIDs;
    for (const Todo& todo : todos) {
      if (!incomingIDs.insert(todo.id).second) {
        throw StoreError::conflict("GitHub checklist contains duplicate todo IDs");
      }
    }

    Plan working = *stored;
    working.title = title;
    const std::string completion = std::string(kCompletionEvidence) + working.github->issueURL;
    for (const Todo& incoming : todos) {
      auto found = std::find_if(working.todos.begin(), working.todos.end(),
                                [&](const Todo& todo) { return todo.id == incoming.id; });
      if (found == working.todos.end()) {
        Todo added = incoming;
        if (added.status == TodoStatus::completed) added.evidence = {completion};
        working.todos.push_back(std::move(added));
        continue;
      }
      found->description = incoming.description;
      found->stage = incoming.stage;
      // An empty acceptance from GitHub keeps the stored one.
      if (!incoming.acceptance.empty()) found->acceptance = incoming.acceptance;
      // Only a pending todo follows a checked box; GitHub never reopens or overrides local progress.
      if (incoming.status == TodoStatus::completed && found->status == TodoStatus::pending) {
        found->revision = raisedRevision(found->revision, "todo " + found->id);
        found->status = TodoStatus::completed;
        found->evidence.push_back(completion);
      }
    }
    if (working == *stored) return;

    working.revision = raisedRevision(working.revision, "plan");
    working.updatedAt = timestamp::now();
    *stored = std::move(working);

    // Logged only: a refresh came from GitHub, so it is never published back there.
    snapshot_.events.push_back(
        ProgressEvent::withNewID({.type = ProgressEventType::gitHubChecklistRefreshed,
                                  .planID = planID,
                                  .message = "Refreshed " + std::to_string(todos.size()) +
                                             " GitHub checklist items; retained local evidence and historical IDs",
                                  .createdAt = timestamp::now()}));
    persist();
  });
}

void QuorinStore::enqueueRegistrationRetry(const RegistrationRetry& retry) {
  transaction([&] {
    for (const RegistrationRetry& queued : snapshot_.registrationRetries) {
      // An ID already queued makes this a no-op with no write.
      if (queued.id == retry.id) return;
    }
    snapshot_.registrationRetries.push_back(retry);
    persist();
  });
}

void QuorinStore::clearRegistrationRetry(const std::string& id) {
  transaction([&] {
    // Persisted even when no retry had that ID.
    std::erase_if(snapshot_.registrationRetries, [&](const RegistrationRetry& retry) { return retry.id == id; });
    persist();
  });
}

}  // namespace marlowick
