// The host's own network address, for telling other devices where to connect.
#pragma once

#include <optional>
#include <string>

namespace host::http {

// The numeric IPv4 address of the first network interface that is up, is not
// the loopback interface and has one (the device's "en0"); none otherwise.
std::optional<std::string> primaryIPv4Address();

}  // namespace host::http
