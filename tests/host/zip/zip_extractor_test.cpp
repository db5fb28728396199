/*
 * Tests extractArchive, which unpacks a zip archive into a destination folder, using archives
 * built by the support helpers. Local helpers snapshot a folder as a map from relative path to
 * content, find the ".zx~" temporary names, and read or set a file's mode, time and inode. The
 * fixture gives each test a fresh temporary folder that holds both the archive and the
 * destination. The cases cover modes and times, hostile names, links, error codes, stopping at the
 * first bad entry at several thread counts, cleanup after a killed run, keeping files that already
 * match, full disks, descriptor limits and an optional record of unchanged files.
 */
#include "host/zip/zip_extractor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/zip/extraction_record.h"
#include "tests/support/archives.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using host::NSErrorRef;
using host::zip::extractArchive;
using test::ZipEntry;

namespace {

// Every item below root, relative, with its content (files), target (links) or "/" (folders).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map instead of an error from the iterator, so tests can compare
  // the tree of a destination that was never created.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first and shown with a "->" prefix. The iterator does not follow directory
    // links by default, so a link to an outside folder is listed but its contents are not.
    if (it->is_symlink())
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "/";
    else
      out[rel] = test::readFile(it->path());
  }
  return out;
}

// The items below root that carry an extraction's temporary names, relative.
std::vector<std::string> temporaries(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& [rel, _] : tree(root))
    if (fs::path(rel).filename().string().starts_with(".zx~")) out.push_back(rel);
  return out;
}

bool hasTempFiles(const fs::path& root) { return !temporaries(root).empty(); }

// A process that runs until the test ends.
class LiveProcess {
 public:
  // The child blocks reading the pipe until no write end is open anywhere. The parent keeps the
  // only other write end, so the child lives exactly as long as this object.
  LiveProcess() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
  }
  // Closing the write end lets the child's read return 0 and exit; waitpid then reaps it so no
  // zombie is left behind.
  ~LiveProcess() {
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  int release_;
};

// Result of one extraction: the returned flag and whatever the error reference holds afterwards.
struct Extracted {
  bool ok;
  NSErrorRef error;
};

Extracted extract(const fs::path& archive, const fs::path& dest, unsigned threads = 0) {
  // The error starts as a non-null placeholder. A successful extraction that reports a null error
  // has therefore reset it, rather than left it untouched.
  NSErrorRef error = host::NSError::make("stale", 1, "stale");
  // The braces fill the first option with threads; when the caller gives none, 0 is passed.
  bool ok = extractArchive(archive.string(), dest.string(), error, {threads});
  return {ok, error};
}

// An extraction that stopped with the archive error `code` and `message`.
void expectStopped(const Extracted& r, int code, const char* message) {
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->code(), code);
  EXPECT_EQ(r.error->message(), message);
}

// Many small files, so that extraction runs ahead in parallel.
std::vector<ZipEntry> manyFiles(int n, const std::string& prefix = "d") {
  std::vector<ZipEntry> out;
  // Spreads the files over seven folders by i % 7. For example, entry 3 is "d3/f3.txt" and entry 9
  // is "d2/f9.txt".
  for (int i = 0; i < n; ++i)
    out.push_back({prefix + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)});
  return out;
}

// An existing file's mode, time and identity.
struct FileState {
  unsigned mode;
  std::time_t mtime;
  ino_t ino;
  nlink_t links;
};

FileState stateOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Only the permission bits (07777) are kept. lstat describes a link itself rather than its
  // target, which the link tests depend on.
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_mtime, st.st_ino, st.st_nlink};
}

void setState(const fs::path& path, unsigned mode, std::time_t mtime) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  // Sets both the access time and the modification time to mtime. Flag 0 makes utimensat follow
  // links.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ZipExtractor : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path archive = dir / "a.zip";
  // The destination sits two levels down, so tests can check that nothing lands in "out" beside it
  // or in the folder above.
  fs::path dest = dir / "out/dest";
};

TEST_F(ZipExtractor, WritesFilesFoldersTimesAndModes) {
  // "top.txt" has mode 0400, and an older, longer file already sits under its name. The
  // "__MACOSX/" entry is expected to be dropped, and "mine.txt", which the archive lacks, is
  // expected to stay.
  test::writeZip(archive, {
                              {"top.txt", "top", ZipEntry::File, 0400, 1500000000},
                              {"bin/", "", ZipEntry::Folder, 0755, 1400000000},
                              {"bin/run.sh", "#!/bin/sh\n", ZipEntry::File, 0755, 1500000002, true},
                              {"deep/er/x.txt", "x"},
                              {"__MACOSX/._top.txt", "resource fork"},
                              {"dos.txt", "dos", ZipEntry::File, 0644, 1500000004, false, false, false},
                          });
  // The old content is longer than the new, so reading back exactly "top" shows the file was
  // truncated and not overwritten in place.
  test::writeFile(dest / "top.txt", "old content, longer than the new");
  test::writeFile(dest / "mine.txt", "not in the archive");

  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(tree(dest), (std::map<std::string, std::string>{{"bin", "/"},
                                                            {"bin/run.sh", "#!/bin/sh\n"},
                                                            {"deep", "/"},
                                                            {"deep/er", "/"},
                                                            {"deep/er/x.txt", "x"},
                                                            {"dos.txt", "dos"},
                                                            {"mine.txt", "not in the archive"},
                                                            {"top.txt", "top"}}));
  struct stat st;
  ASSERT_EQ(::stat((dest / "top.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "owner read and write are added";
  EXPECT_EQ(st.st_mtime, 1500000000);
  ASSERT_EQ(::stat((dest / "bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1500000002);
  ASSERT_EQ(::stat((dest / "bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1400000000) << "folder times are set after its files were written";
  ASSERT_EQ(::stat((dest / "dos.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000004);
  // For "dos.txt" only the owner read and write bits are checked; no other mode bits are expected.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

// An entry name as stored in the archive, and the path below the destination where the test
// expects it to land.
struct NameCase {
  const char* stored;
  const char* lands;
};

class ZipEntryNames : public ZipExtractor, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZipEntryNames, StayBelowTheDestination) {
  test::writeZip(archive, {{GetParam().stored, "payload"}});
  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(test::readFile(dest / GetParam().lands), "payload");
  // Nothing beside or above the destination.
  EXPECT_EQ(tree(dir / "out").size(), tree(dest).size() + 1);
  EXPECT_EQ(tree(dir.path()).count("a.zip"), 1u);
}

// These cases show that ".." components are dropped rather than climbing above the root, a leading
// "/" is stripped, and backslashes act as separators. "." and empty components also collapse, so
// "a/./b/../c.txt" lands at "a/c.txt".
INSTANTIATE_TEST_SUITE_P(Hostile, ZipEntryNames,
                         ::testing::Values(NameCase{"../escape.txt", "escape.txt"},
                                           NameCase{"../../../../../../tmp/escape.txt", "tmp/escape.txt"},
                                           NameCase{"/etc/absolute.txt", "etc/absolute.txt"},
                                           NameCase{"dir\\win\\back.txt", "dir/win/back.txt"},
                                           NameCase{"..\\..\\back.txt", "back.txt"},
                                           NameCase{"a/./b/../c.txt", "a/c.txt"}, NameCase{"a//b.txt", "a/b.txt"}));

// "present" is a link to an outside folder that already exists in dest, and "link" is one the
// archive itself creates. Entries below either link must leave the outside folder empty. The links
// themselves are restored, a file is replaced by a link, and later entries are still written with
// success reported.
TEST_F(ZipExtractor, RestoresLinksButNeverWritesThroughOne) {
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest / "present");
  test::writeFile(dest / "was-file", "replaced by a link");
  test::writeZip(archive, {
                              {"link", outside.string(), ZipEntry::Link, 0777},
                              {"link/through.txt", "must not land outside"},
                              {"present/through.txt", "must not land outside"},
                              {"was-file", "target.txt", ZipEntry::Link, 0777},
                              {"after.txt", "goes on"},
                          });
  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(fs::read_symlink(dest / "link"), outside);
  EXPECT_EQ(fs::read_symlink(dest / "was-file"), "target.txt");
  EXPECT_EQ(test::readFile(dest / "after.txt"), "goes on");
}

// A folder with contents already sits at a file entry's name. The test expects that entry to be
// skipped and the folder kept, with later entries written, success reported and no temporary left.
TEST_F(ZipExtractor, SkipsAnEntryWhoseFileCannotBeCreated) {
  fs::create_directories(dest / "taken/inner");
  test::writeZip(archive, {{"taken", "a folder is there"}, {"next.txt", "next"}});
  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_TRUE(fs::is_directory(dest / "taken/inner"));
  EXPECT_EQ(test::readFile(dest / "next.txt"), "next");
  EXPECT_FALSE(hasTempFiles(dest));
}

TEST_F(ZipExtractor, AFileThenAnEntryBelowItKeepsArchiveOrder) {
  // Enough entries for parallel extraction; "x" as a file makes "x/y" impossible.
  auto entries = manyFiles(100);
  // With about fifty entries between them, a parallel run could reach "x/y.txt" early. "x" must
  // still end up as the plain file, and the run must still succeed.
  entries.insert(entries.begin() + 10, {"x", "plain file"});
  entries.insert(entries.begin() + 60, {"x/y.txt", "cannot be below a file"});
  test::writeZip(archive, entries);
  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(test::readFile(dest / "x"), "plain file");
  EXPECT_EQ(test::readFile(dest / "d3/f3.txt"), "content 3");
}

// A way to break the call, and the error code and message the test expects for it.
struct FailCase {
  const char* what;
  long code;
  const char* message;
};

class ZipErrors : public ZipExtractor, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ZipErrors, ReportCodeAndMessage) {
  std::string what = GetParam().what;
  std::string archive_arg = archive.string(), dest_arg = dest.string();
  if (what == "empty path") archive_arg.clear();
  if (what == "empty destination") dest_arg.clear();
  // 4096 "z" bytes hold no zip structure at all. The "missing" case writes nothing, so its archive
  // does not exist.
  if (what == "not a zip") test::writeFile(archive, std::string(4096, 'z'));
  if (what == "truncated") {
    test::writeZip(archive, manyFiles(20));
    // Cutting the file in half removes the central directory at the end, so opening fails with the
    // same -1 as a missing file.
    test::truncateFile(archive, fs::file_size(archive) / 2);
  }
  if (what == "no entries") test::writeZip(archive, {});
  if (what == "damaged directory") {
    test::writeZip(archive, {{"only.txt", "only"}});
    // Break the signature of the first central directory record.
    std::string bytes = test::readFile(archive);
    bytes[bytes.find("PK\x01\x02")] = 'X';
    test::writeFile(archive, bytes);
  }
  NSErrorRef error;
  EXPECT_FALSE(extractArchive(archive_arg, dest_arg, error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), host::zip::ZipErrorDomain);
  EXPECT_EQ(error->code(), GetParam().code);
  EXPECT_EQ(error->message(), GetParam().message);
  // The description joins the domain, the code and the quoted message. For example, code -6 gives:
  // Error Domain=ZipExtractorErrorDomain Code=-6 "received invalid argument(s)".
  EXPECT_EQ(error->description(), std::string("Error Domain=ZipExtractorErrorDomain Code=") +
                                      std::to_string(GetParam().code) + " \"" + GetParam().message + "\"");
  // "d0" is the first folder a manyFiles archive would create, so its absence shows that no case
  // wrote any entry.
  EXPECT_FALSE(fs::exists(dest / "d0"));
}

INSTANTIATE_TEST_SUITE_P(Archive, ZipErrors,
                         ::testing::Values(FailCase{"empty path", -6, "received invalid argument(s)"},
                                           FailCase{"empty destination", -6, "received invalid argument(s)"},
                                           FailCase{"missing", -1, "failed to open zip file"},
                                           FailCase{"not a zip", -1, "failed to open zip file"},
                                           FailCase{"truncated", -1, "failed to open zip file"},
                                           FailCase{"no entries", -1, "failed to open zip file"},
                                           FailCase{"damaged directory", -2, "failed to open first file in zip file"}),
                         [](const auto& param_info) {
                           std::string n = param_info.param.what;
                           // Spaces become underscores, so "empty path" is named "empty_path".
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// A bad entry in the middle: entries before it stay, nothing after it is left,
// and a file already under the bad or a later entry's name keeps its content,
// however many threads run.
class ZipStop : public ZipExtractor, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ZipStop, FirstFailingEntryDecides) {
  auto entries = manyFiles(300);
  // Large, so that the entries after it run ahead while it is checked.
  entries[150].data = std::string(4 << 20, 'b');
  entries[150].bad_crc = true;
  // This last entry is the only one that creates the folder "late", so that folder's absence shows
  // no work done after the failure survives.
  entries.push_back({"late/new.txt", "in a folder that only a late entry makes"});
  test::writeZip(archive, entries);
  test::writeFile(dest / entries[150].name, "old 150");
  test::writeFile(dest / entries[200].name, "old 200");
  // Files that already hold their entries' data, with other modes and times:
  // the one before the failure takes its entry's, the one after keeps its own.
  for (int i : {100, 250}) {
    test::writeFile(dest / entries[i].name, entries[i].data);
    setState(dest / entries[i].name, 0604, 1300000000);
  }

  auto r = extract(archive, dest, GetParam());
  expectStopped(r, -3, "crc check failed for file");
  // Every entry before the failing one must be in place, even with 8 threads.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(test::readFile(dest / entries[i].name), entries[i].data) << i;
  EXPECT_EQ(test::readFile(dest / entries[150].name), "old 150");
  EXPECT_EQ(test::readFile(dest / entries[200].name), "old 200");
  // The preexisting files 200 and 250 are skipped. Every other later entry must be absent, so
  // files written ahead of the failure must be removed.
  for (int i = 151; i < 300; ++i)
    if (i != 200 && i != 250) {
      EXPECT_FALSE(fs::exists(dest / entries[i].name)) << i;
    }
  FileState before_stop = stateOf(dest / entries[100].name), after_stop = stateOf(dest / entries[250].name);
  // Entry 100 took its entry's mode and time, which for manyFiles entries are the ZipEntry
  // defaults, 0644 and 1600000000.
  EXPECT_EQ(before_stop.mode, 0644u);
  EXPECT_EQ(before_stop.mtime, 1600000000);
  EXPECT_EQ(after_stop.mode, 0604u);
  EXPECT_EQ(after_stop.mtime, 1300000000);
  EXPECT_EQ(test::readFile(dest / entries[250].name), entries[250].data);
  EXPECT_FALSE(fs::exists(dest / "late"));
  EXPECT_FALSE(hasTempFiles(dest));
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipStop, ::testing::Values(1u, 2u, 8u));

// An extraction killed in the middle of writing leaves its temporary files; the
// next one into the folder removes them, and leaves those of a process that
// still runs alone.
class ZipKilled : public ZipExtractor, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ZipKilled, TheNextExtractionRemovesWhatTheKilledOneLeft) {
  auto entries = manyFiles(300);
  // Past the child's file size limit: the kernel ends it while it writes this.
  entries[150].data = std::string(1 << 20, 'k');
  test::writeZip(archive, entries);
  test::ForkResult killed = test::runInFork(
      [&] {
        // Turns core dumps off, so the killed child leaves no core file behind.
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // Writing past the RLIMIT_FSIZE limit raises SIGXFSZ, whose default action ends the
        // process partway through the large entry.
        rlimit file_size{256 << 10, 256 << 10};
        ::setrlimit(RLIMIT_FSIZE, &file_size);
        extract(archive, dest, GetParam());
        return std::string("not killed");
      },
      true);
  // The test expects status -1 for the killed child. If the child was not killed, its returned
  // text is printed with the failure.
  ASSERT_EQ(killed.status, -1) << killed.out;
  ASSERT_TRUE(hasTempFiles(dest)) << "the killed extraction left nothing to remove";

  LiveProcess live;
  // Temporary names carry a process id between ".zx~" and the next "~". Using a live pid makes
  // these files look like another running extraction's work.
  const std::string theirs = ".zx~" + std::to_string(live.pid()) + "~";
  test::writeFile(dest / (theirs + "3"), "written ahead by a live extraction");
  test::writeFile(dest / "d2" / (theirs + "9"), "written ahead by a live extraction");

  auto r = extract(archive, dest, GetParam());
  ASSERT_TRUE(r.ok);
  // Exactly the two live-process files must remain, and every temporary left by the killed run
  // must be gone.
  EXPECT_EQ(temporaries(dest), (std::vector<std::string>{theirs + "3", "d2/" + theirs + "9"}));
  EXPECT_EQ(test::readFile(dest / "d2" / (theirs + "9")), "written ahead by a live extraction");
  // The second run must also complete every entry, including the large one that killed the first
  // run.
  for (const auto& e : entries) EXPECT_EQ(test::readFile(dest / e.name), e.data) << e.name;
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipKilled, ::testing::Values(1u, 8u));

// A file that already holds an entry's data stays, and takes the entry's mode
// and time.
struct KeepCase {
  // One kept-file case: a name, the data, whether the entry is deflated, and the existing file's
  // mode and time before extraction.
  const char* what;
  std::string data;
  bool deflate;
  unsigned old_mode;
  std::time_t old_mtime;
};

class ZipKeep : public ZipExtractor, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ZipKeep, AFileHoldingTheEntrysDataTakesItsModeAndTime) {
  const KeepCase& c = GetParam();
  test::writeZip(archive, {{"lib/same.bin", c.data, ZipEntry::File, 0750, 1500000000, c.deflate}});
  test::writeFile(dest / "lib/same.bin", c.data);
  setState(dest / "lib/same.bin", c.old_mode, c.old_mtime);
  // The inode is compared before and after extraction. An equal inode means the file was kept and
  // fixed in place, not written again.
  ino_t before = stateOf(dest / "lib/same.bin").ino;

  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(test::readFile(dest / "lib/same.bin"), c.data);
  FileState after = stateOf(dest / "lib/same.bin");
  EXPECT_EQ(after.mode, 0750u);
  EXPECT_EQ(after.mtime, 1500000000);
  EXPECT_EQ(after.ino, before) << "kept, not written again";
}

std::string bigData() {
  // 600 KiB of bytes computed from each index, so the data is not one repeated byte. For example,
  // index 32 gives (32 * 7919) >> 5 = 7919, and its low byte is 239.
  std::string out(600 * 1024, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7919) >> 5);
  return out;
}

// Mode 04777 includes the setuid bit. The cases vary the mode, the time, both or neither, and add
// empty and 600 KiB data, both stored and deflated. Every case expects 0750 and 1500000000
// afterwards.
INSTANTIATE_TEST_SUITE_P(Existing, ZipKeep,
                         ::testing::Values(KeepCase{"stored_mode_and_time", "same bytes", false, 04777, 1700000000},
                                           KeepCase{"stored_mode", "same bytes", false, 0600, 1500000000},
                                           KeepCase{"stored_time", "same bytes", false, 0750, 1400000000},
                                           KeepCase{"stored_as_is", "same bytes", false, 0750, 1500000000},
                                           KeepCase{"stored_empty", "", false, 0644, 1700000000},
                                           KeepCase{"stored_large", bigData(), false, 0644, 1700000000},
                                           KeepCase{"deflated_mode_and_time", "same bytes", true, 0444, 1700000000},
                                           KeepCase{"deflated_large", bigData(), true, 0644, 1700000000}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A file of the entry's size with other bytes is written again.
struct ReplaceCase {
  const char* what;
  bool deflate;
  std::size_t differs_at;  // the existing file's one different byte
};

class ZipReplace : public ZipExtractor, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ZipReplace, AFileOfTheSameSizeWithOtherBytesIsReplaced) {
  const ReplaceCase& c = GetParam();
  std::string data = bigData();
  std::string old = data;
  // XOR with 1 flips the lowest bit of one byte, so the size stays equal and only the content
  // differs.
  old[c.differs_at] = static_cast<char>(old[c.differs_at] ^ 1);
  test::writeZip(archive, {{"same-size.bin", data, ZipEntry::File, 0640, 1500000000, c.deflate}});
  test::writeFile(dest / "same-size.bin", old);
  setState(dest / "same-size.bin", 0640, 1500000000);

  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(test::readFile(dest / "same-size.bin") == data);
  FileState after = stateOf(dest / "same-size.bin");
  EXPECT_EQ(after.mode, 0640u);
  EXPECT_EQ(after.mtime, 1500000000);
  EXPECT_FALSE(hasTempFiles(dest));
}

// The different byte sits at the start, in the middle (300 KiB) or at the very end (600 * 1024 -
// 1).
INSTANTIATE_TEST_SUITE_P(Existing, ZipReplace,
                         ::testing::Values(ReplaceCase{"stored_first_byte", false, 0},
                                           ReplaceCase{"stored_second_read", false, 300 * 1024},
                                           ReplaceCase{"stored_last_byte", false, 600 * 1024 - 1},
                                           ReplaceCase{"deflated_first_byte", true, 0},
                                           ReplaceCase{"deflated_last_byte", true, 600 * 1024 - 1}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A link at the entry's name, to a file outside that holds the entry's data,
// is replaced by the entry's file; the file outside is left as it was.
class ZipLinkedFile : public ZipExtractor, public ::testing::WithParamInterface<bool> {};

TEST_P(ZipLinkedFile, IsReplacedAndTheOtherNameKeepsItsFile) {
  // true puts a symbolic link at the entry's name, and false puts a hard link to the same outside
  // file.
  bool symbolic = GetParam();
  fs::path outside = dir / "outside/kept.txt";
  test::writeFile(outside, "the entry's data");
  setState(outside, 0604, 1300000000);
  fs::create_directories(dest);
  if (symbolic)
    fs::create_symlink(outside, dest / "name.txt");
  else
    fs::create_hard_link(outside, dest / "name.txt");
  FileState before = stateOf(outside);
  test::writeZip(archive, {{"name.txt", "the entry's data", ZipEntry::File, 0640, 1500000000}});

  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(fs::is_symlink(dest / "name.txt"));
  EXPECT_EQ(test::readFile(dest / "name.txt"), "the entry's data");
  FileState in_dest = stateOf(dest / "name.txt");
  EXPECT_EQ(in_dest.mode, 0640u);
  EXPECT_EQ(in_dest.mtime, 1500000000);
  // One link means the name now has its own new inode and is no longer shared with the outside
  // file.
  EXPECT_EQ(in_dest.links, 1u);

  FileState after = stateOf(outside);
  EXPECT_EQ(test::readFile(outside), "the entry's data");
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.mtime, before.mtime);
  EXPECT_EQ(after.ino, before.ino);
  // The outside file keeps its inode, mode, time and content, and drops back to one link once
  // dest's name is replaced.
  EXPECT_NE(in_dest.ino, before.ino);
  EXPECT_EQ(after.links, 1u);
}

INSTANTIATE_TEST_SUITE_P(Existing, ZipLinkedFile, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "symbolic_link" : "hard_link"; });

TEST_F(ZipExtractor, AFileHoldingDataWithABadChecksumStops) {
  // b.txt's entry is marked with a bad checksum, yet the existing file matches its data. The test
  // expects a stop with -3 and b.txt's old mode and time left as they were, so matching data does
  // not skip the check.
  test::writeZip(
      archive,
      {{"a.txt", "a"}, {"b.txt", "same bytes", ZipEntry::File, 0644, 1500000000, false, true}, {"c.txt", "c"}});
  test::writeFile(dest / "b.txt", "same bytes");
  setState(dest / "b.txt", 0600, 1300000000);
  auto r = extract(archive, dest);
  expectStopped(r, -3, "crc check failed for file");
  EXPECT_EQ(test::readFile(dest / "a.txt"), "a");
  EXPECT_EQ(stateOf(dest / "b.txt").mode, 0600u);
  EXPECT_EQ(stateOf(dest / "b.txt").mtime, 1300000000);
  EXPECT_FALSE(fs::exists(dest / "c.txt"));
}

// Two entries of one name: the later one's data ends under it, also when the
// file there already holds it and the earlier entry is slow to write.
TEST_F(ZipExtractor, TheLastOfTwoEntriesOfOneNameWins) {
  // 16 << 20 is 16 MiB. This first entry is meant to be slow to write at 8 threads, while the
  // existing file already holds the later entry's "later".
  std::vector<ZipEntry> entries = {{"slow.bin", std::string(16 << 20, 's')}, {"twice.txt", "first"}};
  for (auto& e : manyFiles(100)) entries.push_back(e);
  entries.push_back({"twice.txt", "later"});
  test::writeZip(archive, entries);
  test::writeFile(dest / "twice.txt", "later");
  auto r = extract(archive, dest, 8);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(test::readFile(dest / "twice.txt"), "later");
}

TEST_F(ZipExtractor, EntryThatCannotBeOpenedStops) {
  test::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  // Break the second entry's local header signature.
  std::string bytes = test::readFile(archive);
  // The search starts at offset 1 to pass the first local header at offset 0, so it finds b.txt's
  // header.
  bytes[bytes.find("PK\x03\x04", 1)] = 'X';
  test::writeFile(archive, bytes);
  auto r = extract(archive, dest);
  // This breakage gives code -2 like a damaged directory, but with its own message, and a.txt is
  // still written.
  expectStopped(r, -2, "failed to open file in zip file");
  EXPECT_EQ(test::readFile(dest / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(dest / "b.txt"));
  EXPECT_FALSE(fs::exists(dest / "c.txt"));
}

TEST_F(ZipExtractor, UnreadableDataStopsWithoutAnError) {
  test::writeZip(
      archive, {{"bad.txt", std::string(10000, 'q'), ZipEntry::File, 0644, 1600000000, true}, {"after.txt", "after"}});
  // Break the deflate stream's first block header (reserved block type).
  std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
  // 30 bytes is the fixed local header length, so the offset lands on the first data byte after
  // the name, provided writeZip writes no extra field.
  f.seekp(30 + std::string("bad.txt").size());
  f.put(static_cast<char>(0xFF));
  f.close();
  auto r = extract(archive, dest);
  // The extraction fails but leaves the error null. Neither the bad entry nor the later one may
  // exist, and no temporary may be left.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_FALSE(fs::exists(dest / "bad.txt"));
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
  EXPECT_FALSE(hasTempFiles(dest));
}

// A small tmpfs as the destination: out of space for data, and out of inodes.
class ZipFullDisk : public ZipExtractor {
 protected:
  bool mountSmall(const std::string& options) {
    fs::create_directories(mnt);
    // Mounting needs privileges; on failure this returns false and the tests skip.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted = true;
    return true;
  }
  void TearDown() override {
    // MNT_DETACH detaches the mount even if something still holds it open, so the temporary folder
    // can be removed.
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  fs::path mnt = dir / "small";
  bool mounted = false;
};

TEST_F(ZipFullDisk, NoSpaceForDataStopsWithAWriteError) {
  if (!mountSmall("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  // The 1 MiB tmpfs fits "small.txt" but not the 3 MiB "big.bin".
  test::writeZip(archive, {{"small.txt", "fits"}, {"big.bin", std::string(3 << 20, 'b')}, {"after.txt", "after"}});
  auto r = extract(archive, mnt / "dest");
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->domain(), host::zip::ZipErrorDomain);
  EXPECT_EQ(r.error->code(), -5);
  EXPECT_EQ(r.error->message(), "Failed to write file (check your free space)");
  EXPECT_EQ(test::readFile(mnt / "dest/small.txt"), "fits");
  EXPECT_FALSE(fs::exists(mnt / "dest/big.bin")) << "no partly written file under its name";
  EXPECT_FALSE(fs::exists(mnt / "dest/after.txt"));
  EXPECT_FALSE(hasTempFiles(mnt / "dest"));
}

TEST_F(ZipFullDisk, NoInodeForAFileStopsWithTheSystemError) {
  // Eight inodes cannot hold forty files in seven folders. Extraction must stop with the system's
  // ENOSPC and not the zip domain, and "x4/f39.txt", the last entry, must be missing.
  if (!mountSmall("size=4m,nr_inodes=8")) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  test::writeZip(archive, manyFiles(40, "x"));
  fs::create_directories(mnt / "dest");
  auto r = extract(archive, mnt / "dest", 1);
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->domain(), host::NSPOSIXErrorDomain);
  EXPECT_EQ(r.error->code(), ENOSPC);
  EXPECT_FALSE(fs::exists(mnt / "dest/x4/f39.txt"));
}

TEST_F(ZipExtractor, TooManyOpenFilesStopsWithTheSystemError) {
  test::writeZip(archive, manyFiles(10));
  // In a child, all descriptors but `spare` in use: with none the archive does
  // not open; with one or two, the reader or the first file cannot be opened.
  struct Case {
    int spare;
    long code;
    const char* domain;
  };
  for (Case c : {Case{0, -1, host::zip::ZipErrorDomain}, Case{1, EMFILE, host::NSPOSIXErrorDomain},
                 Case{2, EMFILE, host::NSPOSIXErrorDomain}}) {
    fs::path d = dir / ("fd" + std::to_string(c.spare));
    fs::create_directories(d);
    test::ForkResult r = test::runInFork(
        [&] {
          // Lowers the limit to 64 descriptors, and dup of stdin then fills every free slot until
          // it fails.
          rlimit lim{64, 64};
          ::setrlimit(RLIMIT_NOFILE, &lim);
          std::vector<int> held;
          for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
          // Frees exactly spare descriptors. With 0 the archive cannot open (-1 in the zip
          // domain); with 1 or 2 the system error EMFILE comes through.
          for (int i = 0; i < c.spare && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
          }
          NSErrorRef error;
          bool ok = extractArchive(archive.string(), d.string(), error, {1});
          // Formats the result as "ok domain code". For example, the spare-1 case must print "0"
          // followed by the POSIX domain and EMFILE.
          return std::to_string(ok) + " " + (error ? error->domain() : "-") + " " +
                 std::to_string(error ? error->code() : 0);
        },
        true);
    EXPECT_EQ(r.out, "0 " + std::string(c.domain) + " " + std::to_string(c.code)) << "spare " << c.spare;
    EXPECT_FALSE(fs::exists(d / "d0/f0.txt"));
  }
}

// Starts with a record of what was found in place: every change made to a file
// since the last start, whatever its times say, has it replaced; files the
// archive does not hold stay; an unchanged tree is left untouched.
struct ChangeCase {
  // A named change made to the extracted "game/a.txt" between two recorded runs.
  const char* what;
  void (*change)(const fs::path& file);  // the file holds "entry data A" (mode 0640, mtime 1500000000)
};

// Back to the entry's mode and time, as a careful user would leave it.
void restoreState(const fs::path& file) { setState(file, 0640, 1500000000); }

class ZipRecordChange : public ZipExtractor, public ::testing::WithParamInterface<std::tuple<ChangeCase, unsigned>> {
 protected:
  fs::path record = dir / "caches/payload.record";

  // The options pass the thread count from the parameter and the record path, so later runs can
  // trust files found unchanged.
  Extracted extractRecorded(const fs::path& from) {
    NSErrorRef error;
    host::zip::Options options{std::get<1>(GetParam()), record.string()};
    bool ok = extractArchive(from.string(), dest.string(), error, options);
    return {ok, error};
  }

  // Lets the file clock move on, so that what the last extraction looked at is
  // older than the next one's beginning by more than a time stamp's step.
  static void nextClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

std::vector<ZipEntry> recordEntries() {
  // Adds a deflated a.txt and a stored 600 KiB b.bin, both with mode 0640 and time 1500000000, to
  // eighty small files.
  std::vector<ZipEntry> entries = manyFiles(80);
  entries.push_back({"game/a.txt", "entry data A", ZipEntry::File, 0640, 1500000000, true});
  entries.push_back({"game/b.bin", bigData(), ZipEntry::File, 0640, 1500000000, false});
  return entries;
}

TEST_P(ZipRecordChange, TheChangedFileIsReplacedAndNoOtherIsTouched) {
  const ChangeCase& c = std::get<0>(GetParam());
  test::writeZip(archive, recordEntries());
  test::writeFile(dest / "game/own.txt", "not in the archive");
  // The first start writes everything, the second finds it in place and records it.
  ASSERT_TRUE(extractRecorded(archive).ok);
  nextClockTick();
  ASSERT_TRUE(extractRecorded(archive).ok);
  ASSERT_TRUE(fs::exists(record));
  // b.bin's inode and change time are taken after the recorded run. Any later write, chmod or time
  // change on it would move its ctime.
  struct stat untouched_before {};
  ASSERT_EQ(::lstat((dest / "game/b.bin").c_str(), &untouched_before), 0);

  c.change(dest / "game/a.txt");
  auto r = extractRecorded(archive);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(test::readFile(dest / "game/a.txt"), "entry data A");
  FileState after = stateOf(dest / "game/a.txt");
  EXPECT_EQ(after.mode, 0640u);
  EXPECT_EQ(after.mtime, 1500000000);
  EXPECT_EQ(test::readFile(dest / "game/own.txt"), "not in the archive");
  EXPECT_EQ(test::readFile(dest / "d3/f3.txt"), "content 3");

  struct stat untouched_after {};
  ASSERT_EQ(::lstat((dest / "game/b.bin").c_str(), &untouched_after), 0);
  EXPECT_EQ(untouched_after.st_ino, untouched_before.st_ino);
  EXPECT_EQ(untouched_after.st_ctim.tv_sec, untouched_before.st_ctim.tv_sec);
  EXPECT_EQ(untouched_after.st_ctim.tv_nsec, untouched_before.st_ctim.tv_nsec) << "neither written nor fixed";
}

const ChangeCase kChanges[] = {
    {"content_same_size_times_restored",
     [](const fs::path& f) {
       test::writeFile(f, "entry data B");
       restoreState(f);
     }},
    {"content_same_size",
     [](const fs::path& f) {
       // Offset 11 is the last character, so 'A' becomes 'Z' in place on the same inode and with
       // the same size.
       std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
       out.seekp(11);
       out.put('Z');
     }},
    {"mode", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0600), 0); }},
    {"mode_and_back",
     [](const fs::path& f) {
       ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
       ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
     }},
    {"time", [](const fs::path& f) { setState(f, 0640, 1400000000); }},
    {"replaced_by_another_file",
     [](const fs::path& f) {
       fs::path other = f.parent_path() / "other";
       test::writeFile(other, "entry data C");
       restoreState(other);
       fs::rename(other, f);
     }},
    {"removed", [](const fs::path& f) { fs::remove(f); }},
    {"same_data_written_again",
     [](const fs::path& f) {
       test::writeFile(f, "entry data A");
       restoreState(f);
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, ZipRecordChange,
                         ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Values(1u, 8u)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).what) + "_" +
                                  std::to_string(std::get<1>(param_info.param)) + "_threads";
                         });

// The record stands for one archive: another archive under the same name, with
// the same sizes and times, has its own data put in place.
TEST_F(ZipExtractor, ARecordOfAnotherArchiveIsNotTrusted) {
  fs::path record = dir / "caches/payload.record";
  // Runs with one thread and the record path, like extractRecorded.
  auto recorded = [&](const fs::path& from) {
    NSErrorRef error;
    return extractArchive(from.string(), dest.string(), error, {1, record.string()});
  };
  test::writeZip(archive, {{"game/a.txt", "version one"}, {"game/b.txt", "kept as is"}});
  ASSERT_TRUE(recorded(archive));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(recorded(archive));
  fs::path update = dir / "update.zip";
  test::writeZip(update, {{"game/a.txt", "version two"}, {"game/b.txt", "kept as is"}});
  // Moves the new archive to the same path. "version one" and "version two" both have eleven
  // characters, so only the content differs.
  fs::rename(update, archive);
  ASSERT_TRUE(recorded(archive));
  EXPECT_EQ(test::readFile(dest / "game/a.txt"), "version two");
  EXPECT_EQ(test::readFile(dest / "game/b.txt"), "kept as is");
}

// A record that names a changed file as it is now would keep the change, were
// it believed: intact, it is; damaged, or made for another archive or folder,
// it costs only the full comparison.
struct DamageCase {
  const char* what;
  std::string (*damage)(const std::string& record);
  bool believed;
};

class ZipRecordDamage : public ZipExtractor, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ZipRecordDamage, IsBelievedOnlyIntact) {
  fs::path record = dir / "caches/payload.record";
  auto recorded = [&] {
    NSErrorRef error;
    return extractArchive(archive.string(), dest.string(), error, {1, record.string()});
  };
  test::writeZip(archive, {{"game/a.txt", "entry data A"}, {"game/b.txt", "entry data B"}});
  ASSERT_TRUE(recorded());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(recorded());
  std::string text = test::readFile(record);
  const std::size_t key_at = text.find('\n') + 1;
  const std::string key = text.substr(key_at, text.find('\n', key_at) - key_at);

  // Other bytes under the entry's mode and time: only the file's identity tells.
  test::writeFile(dest / "game/a.txt", "entry data Z");
  setState(dest / "game/a.txt", 0644, 1600000000);
  // Records a.txt as it is after the change. INT64_MAX as the since time keeps every identity,
  // since none is newer than it.
  host::zip::ExtractionRecord present;
  for (const char* name : {"game/a.txt", "game/b.txt"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0);
    present.add(name, host::zip::FileIdentity::of(st), INT64_MAX);
  }
  ASSERT_TRUE(present.save(record.string(), key));
  test::writeFile(record, GetParam().damage(test::readFile(record)));

  ASSERT_TRUE(recorded());
  // A believed record keeps the changed "entry data Z". A rejected one costs a full comparison,
  // which puts "entry data A" back.
  EXPECT_EQ(test::readFile(dest / "game/a.txt"), GetParam().believed ? "entry data Z" : "entry data A");
  EXPECT_EQ(test::readFile(dest / "game/b.txt"), "entry data B");
}

// The record with its line number line (0 the header, 1 the key, then one per
// file) replaced.
std::string replaceLine(const std::string& record, std::size_t line, const std::string& with) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line; ++i) at = record.find('\n', at) + 1;
  return record.substr(0, at) + with + record.substr(record.find('\n', at));
}

INSTANTIATE_TEST_SUITE_P(
    Records, ZipRecordDamage,
    ::testing::Values(DamageCase{"intact", [](const std::string& r) { return r; }, true},
                      DamageCase{"garbage_header",
                                 [](const std::string& r) { return replaceLine(r, 0, "\x01\x02 not a record"); },
                                 false},
                      DamageCase{"no_header", [](const std::string& r) { return r.substr(r.find('\n') + 1); }, false},
                      DamageCase{"cut_short", [](const std::string& r) { return r + "1 2 3"; }, false},
                      DamageCase{"line_broken",
                                 [](const std::string& r) {
                                   std::string out = r;
                                   // Changes the first character of the line that ends with "
                                   // game/b.txt".
                                   out[out.rfind('\n', out.find(" game/b.txt\n")) + 1] = 'x';
                                   return out;
                                 },
                                 false},
                      DamageCase{"other_key",
                                 [](const std::string& r) {
                                   std::string out = r;
                                   // Inserts "1" right after "archive " in the record, so the key
                                   // no longer matches the archive.
                                   out.insert(out.find("archive ") + 8, "1");
                                   return out;
                                 },
                                 false}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// An identity taken within the clock tick an extraction began in could belong
// to a file that changed right after it was looked at: it is not recorded.
TEST(ExtractionRecord, KeepsOnlyIdentitiesOlderThanTheExtraction) {
  host::zip::ExtractionRecord record;
  // Times here are in nanoseconds, going by the field names ctime_ns and mtime_ns.
  const std::int64_t since = 2'000'000'000'000'000'000;
  // 0100644 is a regular file with mode 0644, and both of its times are five million nanoseconds
  // before since.
  host::zip::FileIdentity old_file{1, 2, 3, 0100644, since - 5'000'000, since - 5'000'000};
  host::zip::FileIdentity changed_then = old_file;
  // A change time equal to since is dropped, so a kept identity must be strictly older than the
  // start.
  changed_then.ctime_ns = since;
  host::zip::FileIdentity future_mtime = old_file;
  // A modification time even one nanosecond after since is dropped as well.
  future_mtime.mtime_ns = since + 1;
  record.add("old", old_file, since);
  record.add("changed", changed_then, since);
  record.add("future", future_mtime, since);
  // A name containing a newline is refused, because the saved record holds one file per line.
  record.add("line\nbreak", old_file, since);
  ASSERT_NE(record.find("old"), nullptr);
  EXPECT_EQ(*record.find("old"), old_file);
  EXPECT_EQ(record.find("changed"), nullptr);
  EXPECT_EQ(record.find("future"), nullptr);
  EXPECT_EQ(record.find("line\nbreak"), nullptr);
}

}  // namespace
