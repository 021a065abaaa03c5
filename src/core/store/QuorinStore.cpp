#include "core/store/QuorinStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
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

fs::path QuorinStore::lockURL(const fs::path& url) { return StoreFiles(url).lock(); }

QuorinStore::QuorinStore(fs::path url, Opening opening, std::size_t maxFileBytes)
    : url_(std::move(url)),
      maxFileBytes_(std::min(maxFileBytes, json::Document::kMaxTextBytes)),
      document_(maxFileBytes_) {
  if (samePath(url_, defaultLocation()) && !fs::exists(url_) && fs::exists(legacyURL())) {
    throw StoreError::conflict(
        "Local data needs migration. Quit older Marlowick clients, then run marlowick migrate-store and reconnect "
        "your agents.");
  }
  // What is read here serves the first transaction too, unless the file
  // changes in between.
  Step step(files_, StoreFiles(url_));
  if (!load(opening)) {
    snapshot_ = emptySnapshot();
    return;
  }
  if (snapshot_.schemaVersion > currentSchemaVersion) throw schemaTooNew(snapshot_.schemaVersion);
}

bool QuorinStore::load(Opening opening) {
  loaded_.reset();
  // Room for the next write as well, which goes into this storage (persist);
  // none for a file that the read refuses.
  auto current = files::identityOf(files_->storeEntry());
  if (current && static_cast<std::uint64_t>(current->size) <= maxFileBytes_) {
    fileBytes_.reserve(roomToWrite(static_cast<std::size_t>(current->size)));
  }
  std::optional<files::FileIdentity> identity;
  if (!files::readFileInto(files_->storeEntry(), fileBytes_, &identity, maxFileBytes_)) return false;
  ++fileReads_;
  try {
    if (opening == Opening::checked) opening = check();
    // Decoding over the previous snapshot reuses its strings and lists.
    if (opening == Opening::decoded) json::parseAndDecode(document_, fileBytes_, snapshot_);
  } catch (...) {
    snapshot_ = emptySnapshot();  // never a half-decoded snapshot
    decoded_ = true;
    throw;
  }
  decoded_ = opening == Opening::decoded;
  diskSchemaVersion_ = snapshot_.schemaVersion;
  loaded_ = identity;
  unsettled_ = false;
  return true;
}

QuorinStore::Opening QuorinStore::check() {
  // Of the lists only the plans' texts are kept, for forEachPlan, and the
  // latest next-task selection of each plan.
  selections_.clear();
  for (auto& [key, texts] : listTexts_) texts.clear();
  std::vector<std::string_view>* texts = nullptr;
  std::string_view textsKey;
  json::scanText(document_, fileBytes_, snapshot_,
                 [&](std::string_view key, const auto& record, std::string_view text) {
                   if (!texts || key != textsKey) {
                     texts = &listTexts_.try_emplace(std::string(key)).first->second;
                     textsKey = key;
                   }
                   texts->push_back(text);
                   if constexpr (std::is_same_v<std::decay_t<decltype(record)>, ProgressEvent>) {
                     if (key == "events" && record.type == ProgressEventType::nextTaskSelected) {
                       selections_[record.planID] = record.todoID;
                     }
                   }
                 });
  // Of repeated keys the last counts, which the lists above cannot tell.
  return json::repeatsRootKey(document_.root()) ? Opening::decoded : Opening::checked;
}

void QuorinStore::decodeDocument() {
  try {
    json::parseAndDecode(document_, fileBytes_, snapshot_);
  } catch (...) {
    snapshot_ = emptySnapshot();
    loaded_.reset();
    throw;
  }
  decoded_ = true;
}

void QuorinStore::reload(Opening opening) {
  std::optional<files::FileIdentity> current = files::identityOf(files_->storeEntry());
  if (current && current == loaded_) {
    if (!decoded_) {
      if (opening == Opening::decoded) decodeDocument();
    } else if (unsettled_) {
      json::floorToWholeSeconds(snapshot_);
      unsettled_ = false;
    }
#ifndef NDEBUG
    if (decoded_) checkAgainstFile();
#endif
  } else if (!load(opening)) {
    snapshot_ = emptySnapshot();
    decoded_ = true;
    diskSchemaVersion_.reset();
  }
  if (snapshot_.schemaVersion > currentSchemaVersion) throw schemaTooNew(snapshot_.schemaVersion);
  if (decoded_) normaliseNextTodos(snapshot_);
}

void QuorinStore::forEachPlan(const std::function<bool(const Plan&)>& reader) {
  transaction(
      [&] {
        if (decoded_) {
          for (const Plan& plan : snapshot_.plans) {
            if (!reader(plan)) return;
          }
          return;
        }
        forEachElement<Plan>("plans", reader);
      },
      Opening::checked);
}

template <class Record, class Reader>
void QuorinStore::forEachElement(std::string_view key, Reader&& reader) {
  auto texts = listTexts_.find(key);
  if (texts == listTexts_.end()) return;
  // The file was checked whole, so its elements parse and decode without fault.
  json::Document document;
  Record record;
  for (std::string_view text : texts->second) {
    document.parse(text);
    json::decodeInto(document.root(), record);
    if constexpr (std::is_same_v<Record, Plan>) {
      auto selected = selections_.find(record.id);
      normaliseNextTodo(record, selected == selections_.end() ? nullptr : &selected->second);
    }
    if (!reader(std::as_const(record))) return;
  }
}

namespace {

// Writes one field of a snapshot, found by key, as the field list's encoder
// would; its lists come element by element from `list`.
template <class List>
struct SortedField {
  json::JsonWriter& writer;
  std::string_view only;
  List& list;

  template <class T>
  void operator()(std::string_view key, T& member, const std::type_identity_t<T>& = {}) {
    if (key != only) return;
    if constexpr (json::IsOptional<T>::value) {
      if (!member) return;
    }
    writer.key(key);
    json::encode(writer, member);
  }
  template <class E>
  void operator()(std::string_view key, std::vector<E>& member, const std::type_identity_t<std::vector<E>>& = {}) {
    if (key != only) return;
    writer.key(key);
    writer.beginArray();
    list(key, member);
    writer.endArray();
  }
  template <class E>
  void omitEmpty(std::string_view, std::vector<E>&) {
    static_assert(sizeof(E) == 0, "no such field in a snapshot");
  }
};

}  // namespace

void QuorinStore::encodeSorted(json::JsonWriter& writer) {
  transaction(
      [&] {
        if (decoded_) return json::encode(writer, snapshot_);
        // Room for the whole text at once: a document regrown late would
        // hold its old and new storage at the same time.
        writer.reserve(2 * fileBytes_.size() + 4096);
        std::vector<std::string_view> keys = json::detail::fieldKeys<StoreSnapshot>();
        std::sort(keys.begin(), keys.end());
        auto list = [&](std::string_view key, auto& empty) {
          using Record = typename std::decay_t<decltype(empty)>::value_type;
          forEachElement<Record>(key, [&](const Record& record) {
            json::encode(writer, record);
            return true;
          });
        };
        writer.beginObjectInKeyOrder();
        for (std::string_view key : keys) {
          SortedField<decltype(list)> field{writer, key, list};
          snapshot_.fields(field);
        }
        writer.endObject();
      },
      Opening::checked);
}

void QuorinStore::checkAgainstFile() {
  StoreSnapshot fresh = json::decodeText<StoreSnapshot>(files::readFile(files_->storeEntry()));
  normaliseNextTodos(fresh);
  StoreSnapshot reused = snapshot_;
  normaliseNextTodos(reused);
  if (fresh != reused) {
    std::fprintf(stderr, "QuorinStore: the reused snapshot differs from %s\n", files_->store().c_str());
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
    if (found != latest.end()) normaliseNextTodo(plan, &found->second->todoID);
  }
}

void QuorinStore::normaliseNextTodo(Plan& plan, const std::optional<std::string>* selected) {
  if (!selected) return;
  plan.nextTodoID = *selected;
  if (plan.nextTodoID && !plan.nextTodo()) plan.nextTodoID.reset();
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
  const files::FolderEntry& file = files_->storeEntry();
  if (diskSchemaVersion_ && *diskSchemaVersion_ <= newestSchemaBackedUp) backUp(*diskSchemaVersion_);
  files::writeAtomically(file, written_, "tmp");
  diskSchemaVersion_ = currentSchemaVersion;
  // Under the lock nobody else replaces the file, so this is what was written.
  if (!altered) loaded_ = files::identityOf(file);
  unsettled_ = true;
}

void QuorinStore::backUp(std::int64_t schemaVersion) {
  auto old = files::readFileIfExists(files_->storeEntry());
  if (!old) return;
  files::FolderEntry backup = files_->schemaBackup(schemaVersion);
  // Made new or kept: only the person's own copy there counts as the backup,
  // anything else is refused and the upgrade waits, and nothing there is
  // replaced. Judged before anything is made beside it, and again when the
  // name was taken meanwhile.
  constexpr int kRounds = 1000;
  for (int round = 1; round <= kRounds; ++round) {
    if (files::holdsOwnCopy(backup) || files::NewFile(backup, *old).place()) return;
  }
  throw std::system_error(EAGAIN, std::generic_category(), backup.path().string());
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
    throw StoreError::conflict("stale " + entity + " revision " + std::to_string(*expected) + "; current revision is " +
                               std::to_string(actual) + "; reload before retrying");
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
