#pragma once
// Every test process has a session bus of its own, started with its test root, so that no GLib
// program a test runs (the test itself or a child) starts one through the desktop's launcher
// (which outlives it), reaches the user's desktop bus, or has the machine's D-Bus services
// started for it: the bus activates nothing. DBUS_SESSION_BUS_ADDRESS names it.

#include <filesystem>
#include <string>

namespace fbtest {

// Starts the bus listening in folder and sets DBUS_SESSION_BUS_ADDRESS; without dbus-daemon the
// address names a socket that is not there, so that no bus is started on demand either.
// Returns the daemon's pid, 0 when it did not start.
int StartSessionBus(const std::filesystem::path& folder);

// The address of this process's session bus ("" when it did not start).
std::string SessionBusAddress();

}  // namespace fbtest
