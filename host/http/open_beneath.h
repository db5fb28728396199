// Opening an item beneath a folder without ever leaving it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace host::http {

// Opens for reading the item that `relative` (normalised, not empty) names
// beneath the folder `dirfd`, following no symbolic link at any component: a
// regular file or a folder, its status in `st`; -1 for anything else.
int openBeneath(int dirfd, const std::string& relative, struct ::stat& st);
// The same, one component at a time: what openBeneath does where the kernel
// cannot resolve a path beneath a folder by itself.
int openByWalk(int dirfd, std::string_view relative, struct ::stat& st);

}  // namespace host::http
