/*
 * Wire record of workspace memberships. It is encoded and decoded by the shared record helpers,
 * driven by fields(), with a check that caps the list length.
 */
#pragma once

#include <vector>

#include "wire/CompanionAuthModels.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

// The workspaces that the signed-in account belongs to. Duplicates are allowed.
struct CompanionWorkspacesResponse {
  static constexpr std::size_t maxWorkspaces = 50;

  std::vector<CompanionWorkspaceMembership> workspaces{};

  bool operator==(const CompanionWorkspacesResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("workspaces", workspaces);
  }
  // Only the count is checked here, with 50 allowed inclusive. Each membership's contents are left
  // to the membership type's own decoding.
  void check(const CompanionDecoder& d) const { d.requireAtMost(workspaces.size(), maxWorkspaces, "workspaces"); }
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWorkspacesResponse& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
