#pragma once

// Minting and invalidating the relay's pairing tokens. A pairing token is a
// secret: these decoders name the field and the pattern of a refused value but
// never the value, whichever field it is.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

// The mint call's body: an empty object.
struct CompanionPairingTokenRequest {
  bool operator==(const CompanionPairingTokenRequest&) const = default;

  template <class Fields>
  void fields(Fields&) {}
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPairingTokenRequest& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionPairingTokenResponse {
  static constexpr std::string_view tokenIDPattern = "^pt_[A-Za-z0-9_-]{1,64}$";
  static constexpr std::string_view tokenPattern = "^mwq_[A-Za-z0-9_-]{43}$";

  std::string tokenID{};
  std::string token{};        // secret; what the pairing QR code carries
  std::string workspaceID{};  // passed on as received, never compared
  Timestamp expiresAt{};      // never compared with the clock here

  bool operator==(const CompanionPairingTokenResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("tokenID", tokenID);
    f("token", token);
    f("workspaceID", workspaceID);
    f("expiresAt", expiresAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPairingTokenResponse& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionPairingTokenInvalidateResponse {
  std::int64_t invalidated = 0;  // how many tokens the relay invalidated

  bool operator==(const CompanionPairingTokenInvalidateResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("invalidated", invalidated);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPairingTokenInvalidateResponse& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
