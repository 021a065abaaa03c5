#include "core/sessions/SessionWatcher.h"

#include "core/store/QuorinStore.h"
#include "platform/Json.h"

namespace marlowick {
namespace fs = std::filesystem;

SessionWatcher::SessionWatcher(QuorinStore& store, std::optional<fs::path> stateURL)
    : store_(store), stateURL_(stateURL ? std::move(*stateURL) : defaultStateURL(store.url())) {}

fs::path SessionWatcher::defaultStateURL(const fs::path& storeURL) {
  return files::sidecarPath(storeURL, "watchers.json");
}

void SessionWatcher::unlink(const std::string& runID) {
  std::lock_guard guard(mutex_);
  files::FileLock held = lock();
  std::vector<SessionWatch> watches = readState();
  std::erase_if(watches, [&](const SessionWatch& watch) { return watch.runID == runID; });
  save(watches);
}

files::FileLock SessionWatcher::lock() const {
  files::createPrivateDirectories(stateURL_.parent_path());
  return files::FileLock(files::withSuffix(stateURL_, "lock"), files::FileLock::Wait::fail);
}

std::vector<SessionWatch> SessionWatcher::readState() const {
  auto bytes = files::readFileIfExists(stateURL_);
  if (!bytes) return {};
  return json::decodeText<std::vector<SessionWatch>>(*bytes);
}

void SessionWatcher::save(const std::vector<SessionWatch>& watches) const {
  files::writeAtomically(stateURL_, json::encode(watches, json::JsonStyle::watchState()));
}

}  // namespace marlowick
