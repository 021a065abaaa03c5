#pragma once

#include <filesystem>

namespace marlowick::StoreMigration {

// Moves a legacy store to `destinationURL` under the locks of both: backs the
// legacy file up byte for byte, copies its watchers and celebrations sidecars,
// retires it with the largest schema and writes the destination last. Never
// overwrites a destination, backup or sidecar that exists, not even one made
// since it was checked: should the destination's name be taken after the
// source was retired, the source is put back as it was before the refusal.
// A sidecar is read
// by the store's rule for the files beside it (StoreFiles::reach). What it
// can refuse before its first write (a source that leads nowhere, a sidecar
// it cannot read, a name already taken) it refuses with nothing written.
void migrate(const std::filesystem::path& legacyURL, const std::filesystem::path& destinationURL);

}  // namespace marlowick::StoreMigration
