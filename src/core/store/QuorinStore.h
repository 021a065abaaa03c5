#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/model/SessionObservation.h"
#include "core/model/StoreError.h"
#include "core/model/StoreSnapshot.h"
#include "core/model/SyncBatch.h"
#include "core/store/DeletedPlanSummary.h"
#include "core/store/PruneSummary.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreRequests.h"
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/JsonDocument.h"
#include "platform/JsonWriter.h"

namespace marlowick {

// The one store file of a user. Every operation is one transaction: lock,
// reload, normalise, run the body, persist if the body changed something,
// unlock. Other processes write the same file, so what is in memory is
// trusted only while the file under the lock is still the one this object
// read or wrote last (same identity: device, inode, size, both times).
class QuorinStore {
 public:
  static constexpr std::int64_t currentSchemaVersion = 5;
  // A file of this schema or older is copied aside, once, before the store
  // first rewrites it in the current one.
  static constexpr std::int64_t newestSchemaBackedUp = 4;

  // MARLOWICK_STORE when set and not empty, else "Marlowick/store-v3.json" in
  // the per-user data folder ($XDG_DATA_HOME, else ~/.local/share).
  static std::filesystem::path defaultURL(const Environment& environment);
  static std::filesystem::path defaultURL();
  // "store.json" in the default folder; MARLOWICK_STORE never moves it.
  static std::filesystem::path legacyURL();

  // The lock file of the store at `url` (StoreFiles::lock), shared by every
  // name of one store.
  static std::filesystem::path lockURL(const std::filesystem::path& url);

  // What opening reads of an existing file: every record, ready for the
  // first transaction, or only enough to refuse an unsound file as the first
  // would, for a process that reads a part of the store (forEachPlan) or
  // nothing. Either way any operation works; the first transaction of a
  // `checked` store decodes the rest.
  enum class Opening { decoded, checked };

  // Opens without locking and without creating anything on disk; refuses a
  // store that needs migration, has a newer schema or does not decode. The
  // store file never grows past `maxFileBytes`, what it reads back at most: a
  // change that would pass it is refused and nothing is written.
  explicit QuorinStore(std::filesystem::path url, Opening opening = Opening::decoded,
                       std::size_t maxFileBytes = json::Document::kMaxTextBytes);
  QuorinStore();

  QuorinStore(const QuorinStore&) = delete;
  QuorinStore& operator=(const QuorinStore&) = delete;

  const std::filesystem::path& url() const { return url_; }

  StoreSnapshot read();
  // Runs `reader` on the current snapshot in one transaction, sparing the copy
  // of the whole store that read() makes; it should pick out what it needs.
  // It runs under the store lock and must not call the store.
  template <class Reader>
  auto read(Reader&& reader) -> std::invoke_result_t<Reader&, const StoreSnapshot&> {
    return transaction([&] { return reader(std::as_const(snapshot_)); });
  }
  // Hands each plan, in store order and as read() would show it, to `reader`
  // until it returns false; a read-only transaction. A store opened `checked`
  // decodes one plan at a time, so only what the reader keeps takes memory.
  void forEachPlan(const std::function<bool(const Plan&)>& reader);
  // Writes the whole store as read() shows it, keys sorted, in one read-only
  // transaction; a store opened `checked` is written one record at a time, so
  // that only the text written takes memory.
  void encodeSorted(json::JsonWriter& writer);

  // --- operations -------------------------------------------------------
  // Each group is implemented in the .cpp file named in its heading.

  // Registration and registration retries (StoreRegistration.cpp)
  // Stores a new plan as built, or returns the stored plan that the request
  // repeats (same creation request key, else same issue host, repository and
  // number) when its title and todos are unchanged. ("register" is a keyword.)
  Plan registerPlan(const Plan& plan);
  // Registers a new local plan with a fresh "local:" ID; the key must not be blank.
  Plan registerLocal(const LocalPlanRequest& request);
  // Refreshes a GitHub plan from its issue checklist without losing local
  // progress: a checked pending todo completes, nothing ever reopens.
  void reconcileGitHubChecklist(const std::string& planID, const std::string& title, const std::vector<Todo>& todos);
  // Queues unless a retry with the same ID is queued already.
  void enqueueRegistrationRetry(const RegistrationRetry& retry);
  // Removes every retry with that ID; always rewrites the store.
  void clearRegistrationRetry(const std::string& id);

  // Runs (StoreRuns.cpp)
  // Creates an active run, or returns the worker's (plan, session, agent ID)
  // run that is still active without writing anything.
  Run startRun(const StartRunRequest& request);
  // Ends an active run with a hand-off; an identical repeat succeeds and writes nothing.
  void finishRun(const FinishRunRequest& request);

  // Task updates (StoreTaskUpdates.cpp)
  // Reports on one todo, chooses or clears the plan's next todo, and records
  // the run's activity. A repeat with the same event ID and request succeeds
  // and writes nothing; the same ID with another request is refused. Without
  // an explicit event ID a call never counts as a repeat.
  void update(const TaskUpdateRequest& request);

  // Asks, owners and human decisions (StoreDecisions.cpp)
  // Exactly one of runID (a hand-off's ask) or todoID (a blocked todo's ask);
  // an ask already answered or absent succeeds and writes nothing.
  void resolveAsk(const std::string& planID, const std::optional<std::string>& runID,
                  const std::optional<std::string>& todoID);
  // Also when the owner does not change: both revisions rise and the event is logged.
  void setTaskOwner(const TaskOwnerRequest& request);
  // The person's verdict on a human-owned todo: acceptance completes it, a
  // request for changes blocks it and adds a pending follow-up todo for the agent.
  void recordHumanDecision(const HumanDecisionRequest& request);
  // "MW-CHANGE-" and the first 8 hex digits of a new UUID, drawn again while a
  // todo of `plan` already has that ID.
  static std::string followUpTodoID(const Plan& plan, std::string (*newUUID)() = crypto::newUUID);

  // Tracking settings and session tracking (StoreTracking.cpp)
  // Always rewrites the store, also when the value is unchanged.
  TrackingSettings setTrackingSettings(const TrackingSettings& settings);
  std::optional<SessionTracking> sessionTracking(const std::string& client, const std::string& sessionID);
  // Inserts the decision for (client, session ID), or replaces the stored one
  // whole with `updatedAt` set to now; returns it as stored.
  SessionTracking setSessionTracking(const SessionTracking& tracking);

  // Reporting verification tests (StoreVerification.cpp)
  // A new test for "codex" or "claude"; earlier unverified tests of that client
  // are cancelled and the list keeps the newest 20.
  ReportingVerification beginVerification(const std::string& client, Timestamp now);
  void cancelVerification(const std::string& id, Timestamp now = timestamp::now());
  // Passes once the given finished run of that session completed the test's
  // local plan; repeating a success with the same run and session writes nothing.
  ReportingVerification verifyReporting(const VerifyReportingRequest& request, Timestamp now);

  // Issue creation intents, GitHub connections and publication (StoreGitHub.cpp)
  // The operations that would reach GitHub (prepare, attach, begin) pass the
  // GitHub preference gate before taking the lock. The `now` arguments are the
  // clock, a parameter so that lease and intent times can be controlled.
  static constexpr std::chrono::seconds kSyncLease{120};

  // Retired: outbox entries leave only through exact published batches.
  [[noreturn]] void acknowledgeOutbox();
  // Records the plan's intent, or returns the one already made for the same repository.
  IssueCreation prepareIssueCreation(const IssueCreationRequest& request, Timestamp now = timestamp::now());
  // Succeeds once per intent, just before the one creation request.
  void claimIssueCreation(const std::string& id, Timestamp now = timestamp::now());
  // Takes back the claim of a creation request that never started, so that
  // the next call creates the issue; an intent with its issue recorded keeps it.
  void withdrawIssueClaim(const std::string& id);
  void recordCreatedIssue(const std::string& id, const std::string& issueURL);
  void attachGitHub(const AttachGitHubRequest& request, Timestamp now = timestamp::now());
  void disconnectGitHub(const std::string& planID, std::int64_t expectedPlanRevision, Timestamp now = timestamp::now());
  // Takes the publication lease and hands out the plan's pending outbox entries.
  SyncBatch beginSync(const std::string& planID, std::int64_t expectedPlanRevision, Timestamp now = timestamp::now());
  void completeSync(const SyncBatch& batch, const std::string& commentURL, Timestamp now = timestamp::now());
  // Never refuses: a batch that no longer holds the lease changes nothing.
  void failSync(const SyncBatch& batch, const std::string& message);
  void recordSync(const std::string& planID, const std::string& hash);

  // Session observations (StoreObservations.cpp)
  // Records the new observations of an active run: activity, and the
  // completions that pass ownership and freshness. An empty batch returns
  // before any transaction.
  void observe(const std::string& runID, const std::vector<SessionObservation>& observations,
               const std::string& source);

  // Archive, deletion and pruning (StoreUpkeep.cpp)
  // Marks the plan archived at `now`; an archived plan keeps its first mark.
  Plan archivePlan(const std::string& planID, Timestamp now);
  Plan unarchivePlan(const std::string& planID);
  // (StoreDeletion.cpp) Archives the plan with its runs, events and outbox
  // entries to "deleted-plans/" beside the store, then removes them and every
  // record that names the plan. Refuses an active run unless forced.
  DeletedPlanSummary deletePlan(const std::string& planID, bool force, Timestamp now);
  // Removes "activity" and "session_activity" entries created strictly before
  // now - olderThan seconds, except those of active runs.
  PruneSummary prune(double olderThan, bool dryRun, Timestamp now);

 private:
  friend class StoreTestAccess;

  // Runs `body` on the freshly loaded snapshot under the store lock and
  // returns its value. The body calls persist() once it has changed the
  // snapshot; a body that throws before that leaves the file untouched.
  template <class Body>
  auto transaction(Body&& body, Opening opening = Opening::decoded) -> std::invoke_result_t<Body&> {
    std::lock_guard guard(mutex_);
    // Resolved under the lock: the read, the write and every side file of
    // this transaction reach the file whose lock is held, however the path
    // at url_ moves.
    LockedStoreFiles held = StoreFiles::lockForTransaction(url_);
    Step step(files_, std::move(held.files));
    reload(opening);
    ForgetOnFailure forget(loaded_);
    return body();
  }

  // Names the store's files, its folder held open, for one step (a
  // transaction, or the read at opening) and no longer: between calls nothing
  // of the store is held, so the volume that holds it can be unmounted while
  // a server idles.
  class Step {
   public:
    Step(std::optional<StoreFiles>& files, StoreFiles held) : files_(files) { files_.emplace(std::move(held)); }
    ~Step() { files_.reset(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    std::optional<StoreFiles>& files_;
  };

  // A body that fails may have changed the snapshot half-way: it no longer
  // stands for the file.
  class ForgetOnFailure {
   public:
    explicit ForgetOnFailure(std::optional<files::FileIdentity>& loaded) : loaded_(loaded) {}
    ~ForgetOnFailure() {
      if (std::uncaught_exceptions() > exceptions_) loaded_.reset();
    }
    ForgetOnFailure(const ForgetOnFailure&) = delete;
    ForgetOnFailure& operator=(const ForgetOnFailure&) = delete;

   private:
    std::optional<files::FileIdentity>& loaded_;
    int exceptions_ = std::uncaught_exceptions();
  };

  // Reads the file unless snapshot_ already holds it; with Opening::checked,
  // only checks a file it reads, leaving snapshot_'s lists empty.
  void reload(Opening opening = Opening::decoded);
  // Reads the file into snapshot_; false when there is none.
  bool load(Opening opening);
  // Decodes the file that load(Opening::checked) checked.
  void decodeDocument();
  // Parses and checks fileBytes_ for the fields other than lists, the plans'
  // texts and the selections; `decoded` when the file's form asks for a whole
  // decoding instead.
  Opening check();
  // Whether the reused snapshot equals a fresh reading (debug builds).
  void checkAgainstFile();
  void persist();
  // Keeps the file as schema `schemaVersion` left it, once, before it is
  // first rewritten.
  void backUp(std::int64_t schemaVersion);
  static void normaliseNextTodos(StoreSnapshot& snapshot);
  // A plan's next todo as its latest selection event (if any) names it, or
  // none when that todo is gone.
  static void normaliseNextTodo(Plan& plan, const std::optional<std::string>* selected);

  // Appends unless the ID is already in the log; connected plans also get an
  // outbox copy.
  void appendEvent(ProgressEvent event);
  static void checkRevision(std::optional<std::int64_t> expected, std::int64_t actual, const std::string& entity);
  // revision + by (by >= 1), refused when it would pass the 64-bit range;
  // `entity` as for checkRevision.
  static std::int64_t raisedRevision(std::int64_t revision, const std::string& entity, std::int64_t by = 1);
  // A parent and its direct subagent, or two subagents of one parent.
  bool runsShareFamily(const std::string& a, const std::string& b) const;
  static void validate(const Plan& plan);

  std::filesystem::path url_;
  // The files of the store as the current step resolved url_; nothing
  // between steps.
  std::optional<StoreFiles> files_;
  std::size_t maxFileBytes_;
  std::mutex mutex_;
  StoreSnapshot snapshot_;
  // The schema the current transaction read from disk, for the one-time
  // backup; nothing when there was no file.
  std::optional<std::int64_t> diskSchemaVersion_;
  // The identity of the file that snapshot_ holds, set only while snapshot_
  // is what reading that file gives.
  std::optional<files::FileIdentity> loaded_;
  // snapshot_ was written here and may keep fractions of a second that the
  // file dropped; they go before it is reused.
  bool unsettled_ = false;
  // snapshot_ holds every record of the file loaded_ names; when false, only
  // its fields other than lists, and document_ holds the checked file.
  bool decoded_ = true;
  // Of a checked file: the latest next-task selection of each plan that has one.
  std::map<std::string, std::optional<std::string>, std::less<>> selections_;
  // Of a checked file: the text of each element of each list, in fileBytes_.
  std::map<std::string, std::vector<std::string_view>, std::less<>> listTexts_;
  // Decodes each element of the list under `key` of a checked file into one
  // reused record, normalised as read() shows it, until `reader` returns false.
  template <class Record, class Reader>
  void forEachElement(std::string_view key, Reader&& reader);
  std::uint64_t fileReads_ = 0;
  // Kept across transactions so that re-reading a large store reuses warm
  // memory: the file's bytes, their parse, and the text written last.
  std::string fileBytes_;
  json::Document document_;
  std::string written_;
};

}  // namespace marlowick
