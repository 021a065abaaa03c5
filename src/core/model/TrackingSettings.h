#pragma once

namespace marlowick {

// The one user setting kept in the store itself.
struct TrackingSettings {
  bool askAtSessionStart = false;  // offer local tracking to new interactive sessions

  bool operator==(const TrackingSettings&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("askAtSessionStart", askAtSessionStart);
  }
};

}  // namespace marlowick
