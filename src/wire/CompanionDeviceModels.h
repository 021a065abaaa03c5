/*
 * Declares the records for pairing a web or iOS device with a workspace, and for the replies that
 * approve, deny or report on it. Each record's fields() drives both its encoding and its strict
 * decoding. The approve and deny responses carry only a status, which their checks fix to one
 * value. The status response has no check() and so accepts any of the five statuses. Defaults
 * equal the fixed values, so a default-constructed approve or deny response encodes to one that
 * its own check accepts.
 */
#pragma once

// Pairing a phone or browser with a workspace, and the publisher's approval.
// The relay sends the pending devices as a bare JSON array: decode them as a
// std::vector<CompanionPendingDevice>.

#include <optional>
#include <span>
#include <string>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

// The wire names "web" and "ios" come from enumNames; pair requests default to web.
enum class CompanionDeviceKind { web, ios };
std::span<const EnumName<CompanionDeviceKind>> enumNames(CompanionDeviceKind);

// All values in declaration order: enumNames(CompanionDeviceStatus{}).
enum class CompanionDeviceStatus { pending, active, denied, expired, revoked };
std::span<const EnumName<CompanionDeviceStatus>> enumNames(CompanionDeviceStatus);

struct CompanionDevicePairRequest {
  std::string label{};
  CompanionDeviceKind kind = CompanionDeviceKind::web;

  bool operator==(const CompanionDevicePairRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("label", label);
    f("kind", kind);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionDevicePairRequest& into) { decodeRecord(d, v, into); }
};

struct CompanionDevicePairResponse {
  std::string deviceID{};
  // The pair response check refuses any status other than pending, so this default is the only
  // value that decodes.
  CompanionDeviceStatus status = CompanionDeviceStatus::pending;  // always pending
  std::string matchPhrase{};                                      // shown on both sides so the person can match them
  Timestamp expiresAt{};

  bool operator==(const CompanionDevicePairResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("deviceID", deviceID);
    f("status", status);
    f("matchPhrase", matchPhrase);
    f("expiresAt", expiresAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionDevicePairResponse& into) {
    decodeRecord(d, v, into);
  }
};

// One entry of the relay's bare JSON array of devices awaiting approval. Each entry is decoded and
// checked on its own as the array is read.
struct CompanionPendingDevice {
  std::string deviceID{};
  std::string label{};
  std::string matchPhrase{};
  std::string requestedBy{};  // the requesting account's e-mail address
  // Missing or null reads absent, and an absent value is omitted on encode. Unlike the pair
  // response, a pending device need not carry an expiry.
  std::optional<Timestamp> expiresAt{};

  bool operator==(const CompanionPendingDevice&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("deviceID", deviceID);
    f("label", label);
    f("matchPhrase", matchPhrase);
    f("requestedBy", requestedBy);
    f("expiresAt", expiresAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPendingDevice& into) { decodeRecord(d, v, into); }
};

struct CompanionDeviceApproveResponse {
  CompanionDeviceStatus status = CompanionDeviceStatus::active;  // always active

  bool operator==(const CompanionDeviceApproveResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("status", status);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionDeviceApproveResponse& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionDeviceDenyResponse {
  CompanionDeviceStatus status = CompanionDeviceStatus::denied;  // always denied

  bool operator==(const CompanionDeviceDenyResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("status", status);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionDeviceDenyResponse& into) {
    decodeRecord(d, v, into);
  }
};

// With no check(), the requires-test in decodeRecord skips the rule step, so decoding ends after
// the unknown-key test and the field read.
struct CompanionDeviceStatusResponse {
  CompanionDeviceStatus status = CompanionDeviceStatus::pending;

  bool operator==(const CompanionDeviceStatusResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("status", status);
  }
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionDeviceStatusResponse& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
