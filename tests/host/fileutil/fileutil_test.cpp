/*
 * Tests the host file helpers against a fresh temporary home. Each case points RENHOST_HOME and
 * HOME into a new TempDir, so Documents and the other standard folders sit under home/app and
 * nothing outside it is touched. Paths are first checked for re-rooting into Documents. Listing,
 * existence, copy, move, removal and folder creation are then checked on real files, links, fifos
 * and mounts, and the mount cases skip themselves when the process may not mount. The last cases
 * fork a second process to show that a FolderLock blocks across processes and says why it fails on
 * a non-folder.
 */
#include "host/fileutil/fileutil.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/foundation/bundle.h"
#include "tests/support/archives.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bundle.h"

namespace fs = std::filesystem;
namespace fu = host::fileutil;

namespace {

class FileUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect of setting up the test bundle, which the resource-path checks below
    // rely on.
    test::TestBundle::get();
    ::setenv("RENHOST_HOME", (home / "app").c_str(), 1);
    ::setenv("HOME", (home / "user").c_str(), 1);
    // Documents exists before any case runs, so every case can write under docs; setenv above
    // points the app home at home/app, which is why docs is what documentsPath() must return.
    fs::create_directories(docs);
  }
  // Takes the vector by value and sorts that copy, so listings, whose order the file system
  // decides, can be compared with a fixed expectation.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  test::TempDir home;
  // Declared after home, so home is already constructed when this initializer reads it.
  fs::path docs = home / "app/Documents";
};

// Paths already under the app home (Documents, Library and its subfolders, tmp) or under the
// bundle's resources are kept as they are; any other absolute path and any relative path gets
// Documents put in front.
TEST_F(FileUtil, PathsOutsideTheStandardFoldersAreTakenRelativeToDocuments) {
  std::string d = docs.string();
  EXPECT_EQ(fu::documentsPath(), d);
  EXPECT_EQ(fu::pathInDocuments("a/b"), d + "/a/b");
  EXPECT_EQ(fu::resolvePath(d + "/g"), d + "/g");
  for (const char* rel : {"Library/Caches/x", "Library/Application Support/x", "Library/x", "tmp/x"}) {
    std::string p = (home / "app" / rel).string();
    EXPECT_EQ(fu::resolvePath(p), p);
  }
  std::string res = host::NSBundle::mainBundle().resourcePath() + "/font.obj";
  EXPECT_EQ(fu::resourcePath(), host::NSBundle::mainBundle().resourcePath());
  EXPECT_EQ(fu::resolvePath(res), res);
  // An absolute path outside the allowed roots is not refused but re-rooted: /etc/passwd becomes
  // docs + "/etc/passwd".
  EXPECT_EQ(fu::resolvePath("/etc/passwd"), d + "/etc/passwd");
  EXPECT_EQ(fu::resolvePath("rel/x"), d + "/rel/x");
  // Re-rooted paths are where the operations act.
  ASSERT_TRUE(fu::createFolder("made/here"));
  EXPECT_TRUE(fs::is_directory(docs / "made/here"));
  // The relative name goes through the same re-rooting, so exists finds what createFolder made
  // under docs.
  EXPECT_TRUE(fu::exists("made/here"));
}

// exists follows a final symlink: a link to a file counts, while a dangling link counts the same
// as a missing name.
TEST_F(FileUtil, ExistsFollowsAFinalLink) {
  test::writeFile(docs / "file", "x");
  fs::create_symlink(docs / "file", docs / "good");
  fs::create_symlink(docs / "missing", docs / "dangling");
  EXPECT_TRUE(fu::exists((docs / "file").string()));
  EXPECT_TRUE(fu::exists((docs / "good").string()));
  EXPECT_FALSE(fu::exists((docs / "dangling").string()));
  EXPECT_FALSE(fu::exists((docs / "nothing").string()));
}

// listFiles and listFolders include hidden names but leave out symlinks, even ones to a file or
// folder, and the fifo; listItems gives every entry of every kind. A missing folder or a plain
// file gives an empty list.
TEST_F(FileUtil, ListingsKeepTheirKindsAndLeaveLinksOut) {
  fs::path g = docs / "g";
  test::writeFile(g / "a.txt", "a");
  test::writeFile(g / ".hidden", "h");
  fs::create_directories(g / "sub/inner");
  fs::create_directories(g / ".hdir");
  fs::create_symlink(g / "a.txt", g / "file-link");
  fs::create_directory_symlink(g / "sub", g / "dir-link");
  ASSERT_EQ(::mkfifo((g / "fifo").c_str(), 0644), 0);
  // Each expected entry is the listed folder, a slash, then the name.
  std::string p = g.string() + "/";
  EXPECT_EQ(sorted(fu::listFiles(g.string())), (std::vector<std::string>{p + ".hidden", p + "a.txt"}));
  EXPECT_EQ(sorted(fu::listFolders(g.string())), (std::vector<std::string>{p + ".hdir", p + "sub"}));
  EXPECT_EQ(sorted(fu::listItems(g.string())),
            (std::vector<std::string>{p + ".hdir", p + ".hidden", p + "a.txt", p + "dir-link", p + "fifo",
                                      p + "file-link", p + "sub"}));
  EXPECT_TRUE(fu::listFiles((docs / "missing").string()).empty());
  EXPECT_TRUE(fu::listItems((g / "a.txt").string()).empty());
}

// copyItem replaces an existing target folder as a whole rather than merging into it, copies a
// symlink as a link, and leaves the source in place; moveItem makes missing parents of the target.
TEST_F(FileUtil, MoveAndCopyReplaceTheTargetAndMakeParents) {
  test::writeFile(docs / "src/one.txt", "one");
  fs::create_symlink("one.txt", docs / "src/link");
  test::writeFile(docs / "dst/old.txt", "old");
  ASSERT_TRUE(fu::copyItem((docs / "src").string(), (docs / "dst").string()));
  // old.txt was only in the old target, so its absence shows the target was removed before the
  // copy went in.
  EXPECT_FALSE(fs::exists(docs / "dst/old.txt"));
  EXPECT_EQ(test::readFile(docs / "dst/one.txt"), "one");
  EXPECT_TRUE(fs::is_symlink(docs / "dst/link"));
  EXPECT_TRUE(fs::exists(docs / "src/one.txt"));

  ASSERT_TRUE(fu::moveItem((docs / "src").string(), (docs / "deep/er/moved").string()));
  EXPECT_FALSE(fs::exists(docs / "src"));
  EXPECT_EQ(test::readFile(docs / "deep/er/moved/one.txt"), "one");

  test::writeFile(docs / "f.txt", "new");
  test::writeFile(docs / "g.txt", "old");
  ASSERT_TRUE(fu::moveItem((docs / "f.txt").string(), (docs / "g.txt").string()));
  EXPECT_EQ(test::readFile(docs / "g.txt"), "new");
  // A missing source fails before the existing target is touched.
  EXPECT_FALSE(fu::moveItem((docs / "absent").string(), (docs / "g.txt").string()));
  EXPECT_EQ(test::readFile(docs / "g.txt"), "new") << "a failed move leaves the target";
}

// When the existing target cannot be removed, copy and move both fail, and neither the target's
// contents nor the source change.
TEST_F(FileUtil, TargetThatCannotBeRemovedFailsAndNothingElseHappens) {
  // A target on a read-only mount cannot be removed.
  fs::path ro = docs / "ro";
  test::writeFile(ro / "target/keep.txt", "keep");
  // Binds ro onto itself, then remounts that bind read-only; either step fails without privilege,
  // and the case is then skipped.
  if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "cannot make a read-only bind mount";
  // Detaches the mount on every way out of the case, failed assertions included, so the read-only
  // mount does not outlive it.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{ro};
  test::writeFile(docs / "src.txt", "src");
  EXPECT_FALSE(fu::copyItem((docs / "src.txt").string(), (ro / "target").string()));
  EXPECT_FALSE(fu::moveItem((docs / "src.txt").string(), (ro / "target").string()));
  EXPECT_EQ(test::readFile(ro / "target/keep.txt"), "keep");
  EXPECT_EQ(test::readFile(docs / "src.txt"), "src");
}

// rename cannot cross file systems, so moving a folder onto the tmpfs must copy it and then remove
// the source; both halves are checked.
TEST_F(FileUtil, MoveAcrossFileSystemsCopiesThenRemoves) {
  fs::path mnt = docs / "other-fs";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  test::writeFile(docs / "folder/a.txt", "a");
  ASSERT_TRUE(fu::moveItem((docs / "folder").string(), (mnt / "folder").string()));
  EXPECT_EQ(test::readFile(mnt / "folder/a.txt"), "a");
  EXPECT_FALSE(fs::exists(docs / "folder"));
}

TEST_F(FileUtil, RemoveAndCreateFolders) {
  test::writeFile(docs / "tree/a/b.txt", "b");
  fs::create_directory_symlink(docs / "tree", docs / "tree-link");
  EXPECT_TRUE(fu::removeItem((docs / "tree-link").string()));
  EXPECT_TRUE(fs::exists(docs / "tree/a/b.txt")) << "a link goes, not what it points to";
  EXPECT_TRUE(fu::removeItem((docs / "tree").string()));
  EXPECT_FALSE(fs::exists(docs / "tree"));
  EXPECT_FALSE(fu::removeItem((docs / "tree").string()));

  EXPECT_TRUE(fu::createFolder((docs / "x/y/z").string()));
  EXPECT_TRUE(fu::createFolder((docs / "x/y/z").string())) << "an existing folder is success";
  test::writeFile(docs / "plain", "p");
  EXPECT_FALSE(fu::createFolder((docs / "plain").string()));
  EXPECT_FALSE(fu::createFolder((docs / "plain/sub").string()));
}

// Whether the kernel lists process pid as waiting for a whole-file lock.
bool waitingForAFileLock(pid_t pid) {
  std::istringstream locks(test::readFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    // Words are split on whitespace; the size check below skips short lines before w[5] is read.
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // "N: -> FLOCK ADVISORY WRITE PID ..."
    if (w.size() > 5 && w[1] == "->" && w[2] == "FLOCK" && w[5] == std::to_string(pid)) return true;
  }
  return false;
}

// A second holder, in another process, waits until the first lets go, and
// then has the lock.
TEST_F(FileUtil, AFolderLockMakesAnotherProcessWait) {
  const std::string folder = (docs / "game").string();
  fs::create_directories(folder);
  // The second process is made before the first lock is taken: a forked copy
  // would share the first holder's open folder, and its lock with it.
  int go[2], out[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(out), 0);
  // Flushes stdio buffers so text buffered before the fork is not written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes the pipe ends it does not use, blocks on go until the parent holds the first
  // lock, sends back what it saw through out, and leaves with _exit so no test-framework teardown
  // runs in the copy.
  if (pid == 0) {
    ::close(go[1]);
    ::close(out[0]);
    char byte;
    // End of file or an error on go means the parent never let it go; status 2 marks that.
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    fu::FolderLock second(folder);
    // The parent writes the marker only while it holds the first lock, so reading it here shows
    // this lock was granted after that point.
    std::string seen = second.held() ? test::readFile(docs / "marker") : "not held: " + second.failure();
    ssize_t written = ::write(out[1], seen.data(), seen.size());
    ::_exit(written == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  ::close(go[0]);
  ::close(out[1]);
  // Held through a unique_ptr so that reset() below lets go of the lock at a chosen moment.
  auto first = std::make_unique<fu::FolderLock>(folder);
  ASSERT_TRUE(first->held()) << first->failure();
  // Only now is the child let go, so its lock request meets a lock already held.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  // Polls until the kernel lists the child as blocked; if the child has already exited, waitpid
  // returns its pid instead of 0 and the case fails.
  while (!waitingForAFileLock(pid)) {
    int status;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the second holder did not wait";
    ::usleep(1000);
  }
  test::writeFile(docs / "marker", "written while the first held it");
  // Letting go of the first lock is what lets the child's FolderLock constructor return.
  first.reset();
  std::string seen;
  char buffer[256];
  // Reads until end of file, which comes once the child exits, since the parent closed its own
  // write end earlier.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, "written while the first held it");
}

// A FolderLock on a missing path or on a plain file is not held, and failure() names the path and
// includes strerror's text for ENOENT or ENOTDIR.
TEST_F(FileUtil, AFolderLockOnNoFolderIsNotHeldAndSaysWhy) {
  test::writeFile(docs / "file", "x");
  struct Case {
    fs::path path;
    int error;
  } cases[] = {{docs / "missing", ENOENT}, {docs / "file", ENOTDIR}};
  for (const Case& c : cases) {
    fu::FolderLock lock(c.path.string());
    EXPECT_FALSE(lock.held()) << c.path;
    EXPECT_NE(lock.failure().find(c.path.string()), std::string::npos) << lock.failure();
    EXPECT_NE(lock.failure().find(std::strerror(c.error)), std::string::npos) << lock.failure();
  }
}

}  // namespace
