/*
 * Checks the e-mail sign-in and workspace-creation records once decodeRecord has read every field,
 * and names the wire strings of their two enums; the first failing rule throws, so the later rules
 * in that check() are never reached.
 */
#include "wire/CompanionAuthModels.h"

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionEmailStartRequest::Client>> enumNames(CompanionEmailStartRequest::Client) {
  using Client = CompanionEmailStartRequest::Client;
  // The exact strings that stand for each client value on the wire.
  static constexpr EnumName<Client> kNames[] = {{Client::web, "web"}, {Client::mac, "mac"}, {Client::ios, "ios"}};
  return kNames;
}

std::span<const EnumName<CompanionWorkspaceMembership::Role>> enumNames(CompanionWorkspaceMembership::Role) {
  using Role = CompanionWorkspaceMembership::Role;
  static constexpr EnumName<Role> kNames[] = {{Role::owner, "owner"}, {Role::member, "member"}};
  return kNames;
}

void CompanionEmailStartRequest::check(const CompanionDecoder& d) const {
  // The pattern is checked before the length, so an address that is both malformed and over 254
  // scalars is reported by the pattern rule, with the address quoted.
  d.require(email, CompanionPattern::email, "email");
  d.requireLength(email, 1, 254, "email");
}

void CompanionEmailStartResponse::check(const CompanionDecoder& d) const {
  d.require(challengeID, CompanionPattern::challengeID, "challengeID");
}

void CompanionEmailVerifyRequest::check(const CompanionDecoder& d) const {
  d.require(challengeID, CompanionPattern::challengeID, "challengeID");
  // The boolean form with a fixed message keeps the secret code out of the error text; the pattern
  // form would quote it.
  d.require(CompanionPattern::matches(code, CompanionPattern::signInCode), "code is not an 8-symbol sign-in code");
}

void CompanionWorkspaceMembership::check(const CompanionDecoder& d) const {
  d.require(workspaceID, CompanionPattern::workspaceID, "workspaceID");
}

void CompanionEmailVerifyResponse::check(const CompanionDecoder& d) const {
  d.require(accountID, CompanionPattern::accountID, "accountID");
}

void CompanionWorkspaceCreateRequest::check(const CompanionDecoder& d) const {
  d.requireLength(name, 1, 100, "name");
  // A missing or null workspaceID reads absent and skips this check.
  if (workspaceID) d.require(*workspaceID, CompanionPattern::workspaceID, "workspaceID");
}

void CompanionWorkspaceCreateResponse::check(const CompanionDecoder& d) const {
  d.require(workspaceID, CompanionPattern::workspaceID, "workspaceID");
  d.require(publisherID, CompanionPattern::publisherID, "publisherID");
  d.require(CompanionPattern::matches(publisherToken, CompanionPattern::publisherToken),
            "publisherToken has the wrong shape");
}

}  // namespace marlowick::wire
