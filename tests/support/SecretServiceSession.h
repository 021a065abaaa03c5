// Shell lines for tests that run a real Secret Service (GNOME Keyring) in a
// D-Bus session of their own.
#pragma once

namespace marlowick::testsupport {

// Waits, up to a minute (a loaded machine starts it slowly), until the secret
// service that gnome-keyring-daemon started answers on the bus. The daemon
// returns before it does, and a call in between would have D-Bus start a
// second daemon, which writes to the session's own output.
inline constexpr const char* kAwaitSecretService = R"(
for i in $(seq 1200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
)";

}  // namespace marlowick::testsupport
