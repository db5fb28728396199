// The operating system's version as this host reports it: $RENHOST_SYSTEM_VERSION
// ("major.minor[.patch]"), "17.0" when unset or unreadable. It stands for the
// device's system version, which decides what the platform's interfaces offer.
#pragma once

#include <string>

namespace host {

// The version text in use.
std::string systemVersion();
// True when the reported version is at least major.minor (read anew each call).
bool isOperatingSystemAtLeastVersion(int major, int minor, int patch = 0);

}  // namespace host
