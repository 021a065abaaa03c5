#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "core/store/QuorinStore.h"
#include "core/store/StoreFiles.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "platform/Unicode.h"

namespace marlowick {
namespace fs = std::filesystem;

namespace {

bool keptInArchiveName(const std::string& character) {
  if (character == "-") return true;
  std::u32string scalars = unicode::toScalars(character);
  if (!unicode::isLetter(scalars.front()) && !unicode::isNumber(scalars.front())) return false;
  // A prepended letter can pull a following "/" or "." into its cluster; no
  // ASCII punctuation or control may reach the file name.
  return std::ranges::none_of(scalars,
                              [](char32_t c) { return c < 0x80 && !unicode::isLetter(c) && !unicode::isNumber(c); });
}

// A file name takes at most 255 bytes: the plan's part stays within this,
// leaving room for the time stamp, a "-<n>" for a repeat and ".json".
constexpr std::size_t kMaxIDPartBytes = 200;
constexpr std::size_t kHashDigits = 16;

// The sanitised plan ID; past the bound, a readable prefix of whole
// characters and a short hash of the full ID, so that long IDs stay apart.
std::string archiveIDPart(const std::string& planID) {
  constexpr std::size_t kPrefixBytes = kMaxIDPartBytes - 1 - kHashDigits;
  std::string part;
  std::size_t prefixEnd = std::string::npos;
  for (const std::string& character : unicode::graphemes(planID)) {
    std::string_view kept = keptInArchiveName(character) ? std::string_view(character) : "_";
    if (prefixEnd == std::string::npos && part.size() + kept.size() > kPrefixBytes) prefixEnd = part.size();
    part += kept;
  }
  if (part.size() <= kMaxIDPartBytes) return part;
  part.resize(prefixEnd);
  return part.append(1, '-').append(crypto::sha256Hex(planID).substr(0, kHashDigits));
}

// "github:octo/app#7" at 2026-03-04T05:06:07Z gives "github_octo_app_7-2026-03-04T050607Z".
std::string archiveStem(const std::string& planID, Timestamp now) {
  std::string stem = archiveIDPart(planID);
  stem += '-';
  for (char c : timestamp::formatISO8601(now)) {
    if (c != ':') stem += c;
  }
  return stem;
}

class RemoveOnExit {
 public:
  explicit RemoveOnExit(const files::FolderEntry& file) : file_(file) {}
  ~RemoveOnExit() { ::unlinkat(file_.folder().fd(), file_.name().c_str(), 0); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  const files::FolderEntry& file_;
};

// Writes the archive in full under a private name, then links it to the first
// free name: "<stem>.json", "<stem>-2.json", ... A link never replaces, so an
// archive already there (another plan's, or an earlier attempt of this one)
// survives, and no reader ever sees a partly written archive.
fs::path writeArchive(const files::Folder& folder, const std::string& stem, std::string_view bytes) {
  // Names are appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + string.
  std::string draftName = std::string(1, '.').append(crypto::newUUID()).append(".draft");
  files::FolderEntry draft(folder, draftName, folder.path() / draftName);
  files::writeAtomically(draft, bytes);
  RemoveOnExit cleanup(draft);
  for (int attempt = 1;; ++attempt) {
    std::string name = stem;
    if (attempt > 1) name.append(1, '-').append(std::to_string(attempt));
    name.append(".json");
    fs::path target = folder.path() / name;
    if (::linkat(folder.fd(), draft.name().c_str(), folder.fd(), name.c_str(), 0) == 0) {
      folder.sync();
      return target;
    }
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), target.string());
  }
}

}  // namespace

DeletedPlanSummary QuorinStore::deletePlan(const std::string& planID, bool force, Timestamp now) {
  return transaction([&] {
    auto ofPlan = [&](const auto& record) { return record.planID == planID; };
    auto isPlan = [&](const Plan& plan) { return plan.id == planID; };

    auto first = std::ranges::find_if(snapshot_.plans, isPlan);
    if (first == snapshot_.plans.end()) throw StoreError::notFound("plan " + planID);

    DeletedPlanArchive archive;
    archive.deletedAt = now;
    archive.plan = *first;
    std::copy_if(std::next(first), snapshot_.plans.end(), std::back_inserter(archive.duplicatePlans), isPlan);
    std::ranges::copy_if(snapshot_.runs, std::back_inserter(archive.runs), ofPlan);
    if (!force && std::ranges::any_of(archive.runs, [](const Run& run) { return run.status == RunStatus::active; })) {
      throw StoreError::conflict("plan has an active run; finish it or delete with force");
    }
    std::ranges::copy_if(snapshot_.events, std::back_inserter(archive.events), ofPlan);
    std::ranges::copy_if(snapshot_.outbox, std::back_inserter(archive.outbox), ofPlan);

    fs::path archivePath = writeArchive(files_->openDeletedPlans(), archiveStem(planID, now),
                                        json::encode(archive, json::JsonStyle::store()));

    std::erase_if(snapshot_.plans, isPlan);
    std::erase_if(snapshot_.runs, ofPlan);
    std::erase_if(snapshot_.events, ofPlan);
    std::erase_if(snapshot_.outbox, ofPlan);
    // A GitHub plan's ID has the form of a retry's ID for the same issue.
    std::erase_if(snapshot_.registrationRetries, [&](const RegistrationRetry& retry) { return retry.id == planID; });
    std::erase_if(snapshot_.sessionTracking, [&](const SessionTracking& s) { return s.planID == planID; });
    if (snapshot_.reportingVerifications) {
      std::erase_if(*snapshot_.reportingVerifications,
                    [&](const ReportingVerification& v) { return v.planID == planID; });
    }
    if (snapshot_.issueCreations) std::erase_if(*snapshot_.issueCreations, ofPlan);
    persist();

    DeletedPlanSummary summary;
    summary.planID = planID;
    summary.title = archive.plan.title;
    for (const Run& run : archive.runs) summary.runIDs.push_back(run.id);
    std::ranges::sort(summary.runIDs);
    summary.runIDs.erase(std::unique(summary.runIDs.begin(), summary.runIDs.end()), summary.runIDs.end());
    summary.events = static_cast<std::int64_t>(archive.events.size());
    summary.outbox = static_cast<std::int64_t>(archive.outbox.size());
    summary.archivePath = archivePath.string();
    return summary;
  });
}

}  // namespace marlowick
