#pragma once

#include <filesystem>

namespace marlowick::StoreMigration {

// Moves a legacy store to `destinationURL` under the locks of both: backs the
// legacy file up byte for byte, copies its watchers and celebrations sidecars,
// retires it with the largest schema and writes the destination last. Never
// overwrites a destination, backup or sidecar that exists.
void migrate(const std::filesystem::path& legacyURL, const std::filesystem::path& destinationURL);

}  // namespace marlowick::StoreMigration
