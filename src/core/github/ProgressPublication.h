#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/github/GitHubRunner.h"
#include "core/model/SyncBatch.h"

namespace marlowick {

class QuorinStore;

namespace GitHubSync {

// Posts an approved snapshot as a new comment on the plan's issue, or finds
// the comment an unfinished earlier attempt posted, and completes the batch
// in the store. Any failure after the gate is first recorded against the
// batch (which releases its lease) and then thrown; so is an interruption
// while gh runs, recorded as "Interrupted by SIGINT" (or its signal).
// Returns the comment URL.
std::string publish(const SyncBatch& batch, QuorinStore& store,
                    const std::optional<std::filesystem::path>& executable = std::nullopt,
                    const RunLimits& limits = {});

namespace detail {

// The URL of the comment in gh's listing of an issue's comments that already
// carries this publication: the first comment posted after the connection's
// last publication whose body starts with `marker`. None when there is no such
// comment, or when it has no URL (a new comment is posted then). Throws what
// pagedObjects() throws.
std::optional<std::string> postedComment(std::string_view listing, const GitHubConnection& connection,
                                         std::string_view marker);

}  // namespace detail

}  // namespace GitHubSync
}  // namespace marlowick
