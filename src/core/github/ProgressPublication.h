#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/GitHubRunner.h"
#include "core/model/SyncBatch.h"

namespace marlowick {

class QuorinStore;

namespace GitHubSync {

// Posts an approved snapshot as a new comment on the plan's issue, or finds
// the comment with its marker that the signed-in account posted before
// (gh is asked who that is only when a marked comment is listed), and
// completes the batch in the store. Any failure after the gate is first recorded against the
// batch (which releases its lease) and then thrown; so is an interruption
// while gh runs, recorded as "Interrupted by SIGINT" (or its signal).
// Returns the comment URL.
std::string publish(const SyncBatch& batch, QuorinStore& store,
                    const std::optional<std::filesystem::path>& executable = std::nullopt,
                    const RunLimits& limits = {});

// A person's approved publication, as both programs run it: takes the lease
// for the reviewed revision (QuorinStore::beginSync) and publishes the batch.
// From before the lease until the outcome is recorded, the signals that
// would end the program are held back (platform::SignalHold): one that came
// meanwhile ends gh and is recorded as its failure, or, once a comment was
// posted or found, waits until the publication is recorded; then it is
// thrown as platform::Subprocess::Interrupted.
// While the lease's lock is awaited, nothing is held yet: a signal ends the
// program at once.
// A publication that fails under a held signal leaves the signal for the
// program's edge, which reports the failure first.
std::string publishReviewed(const std::string& planID, std::int64_t expectedPlanRevision, QuorinStore& store,
                            const std::optional<std::filesystem::path>& executable = std::nullopt,
                            RunLimits limits = {});

namespace detail {

// The comments in gh's listing that may carry this publication's snapshot,
// in the listing's order: those from the connection's last recorded comment
// on (when it is gone, those created at or after its last publication) whose
// body starts with `marker`. Who wrote them is not looked at here. Throws
// what pagedObjects() throws.
std::vector<boost::json::object> markedComments(std::string_view listing, const GitHubConnection& connection,
                                                std::string_view marker);

}  // namespace detail

}  // namespace GitHubSync
}  // namespace marlowick
