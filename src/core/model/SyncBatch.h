#pragma once

#include <string>
#include <vector>

#include "core/model/Plan.h"
#include "platform/Json.h"

namespace marlowick {

// One progress-snapshot publication, handed out by the store and back to it;
// never kept in the store file.
struct SyncBatch {
  std::string id;
  Plan plan;
  std::vector<std::string> eventIDs;
  std::string body;
  std::string hash;  // lower-case hex SHA-256 of body's UTF-8 bytes

  bool operator==(const SyncBatch&) const = default;

  static SyncBatch make(Plan plan, std::vector<std::string> eventIDs);

  // "<!-- marlowick:<plan ID>:<generation>:<hash> -->". The store hands out
  // batches only for connected plans; asking it of a local plan is a logic error.
  std::string marker() const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("plan", plan);
    f("eventIDs", eventIDs);
    f("body", body);
    f("hash", hash);
  }
};

}  // namespace marlowick
