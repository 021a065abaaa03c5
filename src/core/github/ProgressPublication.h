#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/github/GitHubRunner.h"
#include "core/model/SyncBatch.h"

namespace marlowick {

class QuorinStore;

namespace GitHubSync {

// Posts an approved snapshot as a new comment on the plan's issue, or finds
// the comment an unfinished earlier attempt posted, and completes the batch
// in the store. Any failure after the gate is first recorded against the
// batch (which releases its lease) and then thrown. Returns the comment URL.
std::string publish(const SyncBatch& batch, QuorinStore& store,
                    const std::optional<std::filesystem::path>& executable = std::nullopt,
                    const RunLimits& limits = {});

}  // namespace GitHubSync
}  // namespace marlowick
