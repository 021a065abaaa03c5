#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "companion/CompanionOutboxState.h"
#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick {

// What one publish cycle did. Its JSON is an object with one key, the case
// name, whose value holds the case's values: {"paused": {"_0": "rejected"}}.
class CompanionPublishOutcome {
 public:
  // Each case lists the keys of its values, as the field lists of records do.
  struct Disabled {
    bool operator==(const Disabled&) const = default;
    template <class Fields>
    void fields(Fields&) {}
  };
  struct NotConfigured {
    std::string reason;
    bool operator==(const NotConfigured&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("_0", reason);
    }
  };
  struct Paused {
    CompanionPublisherPause reason;
    bool operator==(const Paused&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("_0", reason);
    }
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
    template <class Fields>
    void fields(Fields&) {}
  };
  struct BackingOff {
    Timestamp until;
    bool operator==(const BackingOff&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("until", until);
    }
  };
  struct Published {
    std::int64_t sent;
    std::int64_t acceptedThroughSequence;
    bool operator==(const Published&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("sent", sent);
      f("acceptedThroughSequence", acceptedThroughSequence);
    }
  };
  // A published batch that began with a resync baseline.
  struct Resynced {
    std::int64_t sent;
    std::int64_t acceptedThroughSequence;
    bool operator==(const Resynced&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("sent", sent);
      f("acceptedThroughSequence", acceptedThroughSequence);
    }
  };
  struct Retrying {
    std::int64_t attempt;
    Timestamp nextAttemptAt;
    std::string reason;
    bool operator==(const Retrying&) const = default;
    template <class Fields>
    void fields(Fields& f) {
      f("attempt", attempt);
      f("nextAttemptAt", nextAttemptAt);
      f("reason", reason);
    }
  };
  using Value = std::variant<Disabled, NotConfigured, Paused, Idle, BackingOff, Published, Resynced, Retrying>;

  CompanionPublishOutcome() = default;  // disabled
  template <class Case>
  requires std::is_constructible_v<Value, Case> CompanionPublishOutcome(Case value) : value_(std::move(value)) {}

  bool operator==(const CompanionPublishOutcome&) const = default;

  const Value& value() const { return value_; }
  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value_);
  }
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value_);
  }
  std::string_view caseName() const;

  void encodeJson(json::JsonWriter& w) const;
  // Fails with a type mismatch "Invalid number of keys found, expected one."
  // unless exactly one key is a case name; other keys are not looked at.
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPublishOutcome& into);

 private:
  Value value_;
};

}  // namespace marlowick
