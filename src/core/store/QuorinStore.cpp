#include "core/store/QuorinStore.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "core/store/FirstWithID.h"
#include "platform/Json.h"
#include "platform/Unicode.h"

namespace marlowick {
namespace fs = std::filesystem;

namespace {

// The per-user data folder always comes from the real process environment.
fs::path dataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  }
  if (!home || !*home) return fs::path(".local") / "share";  // relative, but never a crash
  return fs::path(home) / ".local" / "share";
}

fs::path defaultLocation() { return dataFolder() / "Marlowick" / "store-v3.json"; }

bool samePath(const fs::path& a, const fs::path& b) {
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}


StoreSnapshot emptySnapshot() {
  StoreSnapshot snapshot;
  snapshot.schemaVersion = QuorinStore::currentSchemaVersion;
  return snapshot;
}

// Storage for writing a store of about this size without regrowing.
std::size_t roomToWrite(std::size_t bytes) { return bytes + bytes / 8 + 4096; }

StoreError schemaTooNew(std::int64_t schema) {
  return StoreError::conflict("store schema " + std::to_string(schema) + " is newer than this app supports");
}

}  // namespace

fs::path QuorinStore::defaultURL(const Environment& environment) {
  if (auto it = environment.find("MARLOWICK_STORE"); it != environment.end() && !it->second.empty()) {
    return fs::path(it->second);
  }
  return defaultLocation();
}

fs::path QuorinStore::defaultURL() { return defaultURL(processEnvironment()); }

fs::path QuorinStore::legacyURL() { return defaultLocation().parent_path() / "store.json"; }

QuorinStore::QuorinStore() : QuorinStore(defaultURL()) {}

fs::path QuorinStore::lockURL(const fs::path& url) { return files::withSuffix(files::resolvedPath(url), "lock"); }

QuorinStore::QuorinStore(fs::path url, std::size_t maxFileBytes)
    : url_(std::move(url)), maxFileBytes_(std::min(maxFileBytes, json::Document::kMaxTextBytes)) {
  if (samePath(url_, defaultLocation()) && !fs::exists(url_) && fs::exists(legacyURL())) {
    throw StoreError::conflict(
        "Local data needs migration. Quit older Marlowick clients, then run marlowick migrate-store and reconnect "
        "your agents.");
  }
  // What is read here serves the first transaction too, unless the file
  // changes in between.
  if (!load()) {
    snapshot_ = emptySnapshot();
    return;
  }
  if (snapshot_.schemaVersion > currentSchemaVersion) throw schemaTooNew(snapshot_.schemaVersion);
}

bool QuorinStore::load() {
  loaded_.reset();
  // Room for the next write as well, which goes into this storage (persist).
  if (auto current = files::identityOf(url_)) fileBytes_.reserve(roomToWrite(static_cast<std::size_t>(current->size)));
  std::optional<files::FileIdentity> identity;
  if (!files::readFileInto(url_, fileBytes_, &identity)) return false;
  ++fileReads_;
  try {
    document_.parse(fileBytes_, maxFileBytes_);
    // Decoding over the previous snapshot reuses its strings and lists.
    json::decodeInto(document_.root(), snapshot_);
  } catch (...) {
    snapshot_ = emptySnapshot();  // never a half-decoded snapshot
    throw;
  }
  diskSchemaVersion_ = snapshot_.schemaVersion;
  loaded_ = identity;
  unsettled_ = false;
  return true;
}

void QuorinStore::reload() {
  std::optional<files::FileIdentity> current = files::identityOf(url_);
  if (current && current == loaded_) {
    if (unsettled_) {
      json::floorToWholeSeconds(snapshot_);
      unsettled_ = false;
    }
#ifndef NDEBUG
    checkAgainstFile();
#endif
  } else if (!load()) {
    snapshot_ = emptySnapshot();
    diskSchemaVersion_.reset();
  }
  if (snapshot_.schemaVersion > currentSchemaVersion) throw schemaTooNew(snapshot_.schemaVersion);
  normaliseNextTodos(snapshot_);
}

void QuorinStore::checkAgainstFile() {
  StoreSnapshot fresh = json::decodeText<StoreSnapshot>(files::readFile(url_));
  normaliseNextTodos(fresh);
  StoreSnapshot reused = snapshot_;
  normaliseNextTodos(reused);
  if (fresh != reused) {
    std::fprintf(stderr, "QuorinStore: the reused snapshot differs from %s\n", url_.c_str());
    std::abort();
  }
}

void QuorinStore::normaliseNextTodos(StoreSnapshot& snapshot) {
  // One pass from the newest event back: the first selection seen per plan is
  // its latest one.
  std::unordered_map<std::string_view, const ProgressEvent*> latest;
  for (auto it = snapshot.events.rbegin(); it != snapshot.events.rend(); ++it) {
    if (it->type == ProgressEventType::nextTaskSelected) latest.try_emplace(it->planID, &*it);
  }
  if (latest.empty()) return;
  for (Plan& plan : snapshot.plans) {
    auto found = latest.find(plan.id);
    if (found == latest.end()) continue;
    plan.nextTodoID = found->second->todoID;
    if (plan.nextTodoID && !plan.nextTodo()) plan.nextTodoID.reset();
  }
}

void QuorinStore::persist() {
  loaded_.reset();
  snapshot_.schemaVersion = currentSchemaVersion;
  // The text read last is spent once decoded (the document pointing into it
  // is not read again), and its storage is warm: write over it.
  std::size_t room = roomToWrite(std::max(fileBytes_.size(), written_.size()));
  std::swap(fileBytes_, written_);
  json::JsonWriter writer(json::JsonStyle::store(), std::move(written_));
  writer.reserve(room);
  json::encode(writer, snapshot_);
  bool altered = writer.altered();
  written_ = writer.take();
  // A file the reader refuses would stop every later command, those that
  // could shrink it included.
  if (written_.size() > maxFileBytes_) {
    throw StoreError::conflict("the store would grow to " + std::to_string(written_.size()) +
                               " bytes, past the limit of " + std::to_string(maxFileBytes_) +
                               " bytes it can read back; nothing was written");
  }
  files::createPrivateDirectories(url_.parent_path());
  if (diskSchemaVersion_ && *diskSchemaVersion_ <= newestSchemaBackedUp) {
    fs::path backup = files::withSuffix(url_, "schema-" + std::to_string(*diskSchemaVersion_) + ".backup");
    if (!fs::exists(backup)) {
      if (auto old = files::readFileIfExists(url_)) files::writeAtomically(backup, *old);
    }
  }
  files::writeAtomically(url_, written_, "tmp");
  diskSchemaVersion_ = currentSchemaVersion;
  // Under the lock nobody else replaces the file, so this is what was written.
  if (!altered) loaded_ = files::identityOf(url_);
  unsettled_ = true;
}

StoreSnapshot QuorinStore::read() {
  return transaction([&] { return snapshot_; });
}

void QuorinStore::appendEvent(ProgressEvent event) {
  if (firstWithID(snapshot_.events, event.id)) return;
  const Plan* plan = firstWithID(snapshot_.plans, event.planID);
  bool connected = plan && plan->github.has_value();
  snapshot_.events.push_back(event);
  if (connected) snapshot_.outbox.push_back(std::move(event));
}

void QuorinStore::checkRevision(std::optional<std::int64_t> expected, std::int64_t actual, const std::string& entity) {
  if (!expected) {
    throw StoreError::conflict("expected revision required for " + entity + "; get_plan, then retry with revision " +
                               std::to_string(actual));
  }
  if (*expected != actual) {
    throw StoreError::conflict("stale " + entity + " revision " + std::to_string(*expected) +
                               "; current revision is " + std::to_string(actual) + "; reload before retrying");
  }
}

void QuorinStore::validate(const Plan& plan) {
  if (unicode::isBlank(plan.title)) throw StoreError::conflict("plan title must not be empty");
  std::unordered_set<std::string_view> ids;
  for (const Todo& todo : plan.todos) {
    if (!ids.insert(todo.id).second) throw StoreError::conflict("plan contains duplicate todo IDs");
  }
  for (const Todo& todo : plan.todos) {
    if (unicode::isBlank(todo.id) || unicode::isBlank(todo.description)) {
      throw StoreError::conflict("todo IDs and descriptions must not be empty");
    }
  }
  if (!plan.github) {
    if (!plan.creationRequestKey || plan.creationRequestKey->empty()) {
      throw StoreError::conflict("local plans require a creation request key");
    }
  } else if (plan.github->repository.empty() || plan.github->issueNumber <= 0) {
    throw StoreError::conflict("GitHub plans require repository and issue number");
  }
}

}  // namespace marlowick
