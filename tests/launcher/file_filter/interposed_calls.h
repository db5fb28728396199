// The test binaries of the game folder preparation define rename and flock
// themselves, over the C library's, so that a test can end its process in the
// middle of the moves or have a file system refuse locks.
#pragma once

#include <string>

namespace test {

// From now on, this process kills itself with SIGKILL when it is about to make
// its (count+1)th rename: count renames take effect, the next one does not.
void killBeforeRename(int count);
// The renames made since the last killBeforeRename (or since the start).
int renamesMade();
// Renames whose target begins with prefix fail with error (empty: none do).
void failRenamesInto(const std::string& prefix, int error);
// flock fails with error, as on a file system without locks (0: it works).
void failFlockWith(int error);

}  // namespace test
