/*
 * Declares the request and response records of e-mail sign-in and workspace creation on the
 * companion wire. Each record lists its fields once in fields(). That list sets the order in which
 * encodeRecord writes, the keys decodeRecord allows and the order in which it reads them. check()
 * in the .cpp then validates the values. Memberships nested in a verify response are decoded, with
 * their own checks, while the response itself is being read.
 */
#pragma once

// E-mail sign-in and workspace creation. The sign-in code and the publisher
// token are secrets: no refusal message repeats them.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

struct CompanionEmailStartRequest {
  enum class Client { web, mac, ios };

  std::string email{};
  // The wire names come from the enumNames table declared below; mac is what a default-constructed
  // request encodes.
  Client client = Client::mac;

  bool operator==(const CompanionEmailStartRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("email", email);
    f("client", client);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionEmailStartRequest& into) { decodeRecord(d, v, into); }
};
std::span<const EnumName<CompanionEmailStartRequest::Client>> enumNames(CompanionEmailStartRequest::Client);

struct CompanionEmailStartResponse {
  std::string challengeID{};
  // Decoded as RFC 3339, since CompanionDecoder refuses any other date reading.
  Timestamp expiresAt{};  // never compared with the clock here

  bool operator==(const CompanionEmailStartResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("challengeID", challengeID);
    f("expiresAt", expiresAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionEmailStartResponse& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionEmailVerifyRequest {
  std::string challengeID{};
  std::string code{};  // secret; taken as given, neither case-folded nor de-hyphenated

  bool operator==(const CompanionEmailVerifyRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("challengeID", challengeID);
    f("code", code);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionEmailVerifyRequest& into) {
    decodeRecord(d, v, into);
  }
};

// One workspace the signed-in account belongs to. Its workspaceID check runs as each element of a
// verify response's list is decoded.
struct CompanionWorkspaceMembership {
  enum class Role { owner, member };

  std::string workspaceID{};
  Role role = Role::owner;

  bool operator==(const CompanionWorkspaceMembership&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("workspaceID", workspaceID);
    f("role", role);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWorkspaceMembership& into) {
    decodeRecord(d, v, into);
  }
};
std::span<const EnumName<CompanionWorkspaceMembership::Role>> enumNames(CompanionWorkspaceMembership::Role);

// The reading order shapes errors. accountID is read first, then each membership is decoded and
// checked, and only then does check() match accountID against its pattern. So a bad membership
// workspaceID is reported before a malformed accountID.
struct CompanionEmailVerifyResponse {
  std::string accountID{};
  std::vector<CompanionWorkspaceMembership> workspaces{};  // no count limit here

  bool operator==(const CompanionEmailVerifyResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("accountID", accountID);
    f("workspaces", workspaces);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionEmailVerifyResponse& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionWorkspaceCreateRequest {
  std::string name{};  // neither trimmed nor patterned
  // An optional field: missing or null reads absent, and an absent value is left out of the
  // encoded object rather than written as null. No rule in check() reads it.
  std::optional<bool> replacePublisher{};
  // When present it must match the workspace ID pattern; when absent, no ID is sent.
  std::optional<std::string> workspaceID{};

  bool operator==(const CompanionWorkspaceCreateRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("name", name);
    f("replacePublisher", replacePublisher);
    f("workspaceID", workspaceID);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWorkspaceCreateRequest& into) {
    decodeRecord(d, v, into);
  }
};

// Returned once a workspace is made. check() validates all three fields; the token is checked with
// a fixed message so that the secret is never quoted.
struct CompanionWorkspaceCreateResponse {
  std::string workspaceID{};
  std::string publisherID{};
  std::string publisherToken{};  // secret: belongs in the credential store only

  bool operator==(const CompanionWorkspaceCreateResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("workspaceID", workspaceID);
    f("publisherID", publisherID);
    f("publisherToken", publisherToken);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWorkspaceCreateResponse& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
