#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Reads up to n bytes at offset, across short reads and interruptions; fewer
// only at the end of the file or on an error.
std::size_t preadFull(int fd, void* buffer, std::size_t n, std::uint64_t offset);

}  // namespace host
