#include "host/zip/zip_extractor.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "tests/support/archives.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using host::NSErrorRef;
using host::zip::extractArchive;
using test::ZipEntry;

namespace {

// Every item below root, relative, with its content (files), target (links) or "/" (folders).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "/";
    else out[rel] = test::readFile(it->path());
  }
  return out;
}

bool hasTempFiles(const fs::path& root) {
  for (const auto& [rel, _] : tree(root))
    if (fs::path(rel).filename().string().starts_with(".zx~")) return true;
  return false;
}

struct Extracted {
  bool ok;
  NSErrorRef error;
};

Extracted extract(const fs::path& archive, const fs::path& dest, unsigned threads = 0) {
  NSErrorRef error = host::NSError::make("stale", 1, "stale");
  bool ok = extractArchive(archive.string(), dest.string(), error, {threads});
  return {ok, error};
}

// Many small files, so that extraction runs ahead in parallel.
std::vector<ZipEntry> manyFiles(int n, const std::string& prefix = "d") {
  std::vector<ZipEntry> out;
  for (int i = 0; i < n; ++i)
    out.push_back({prefix + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)});
  return out;
}

class ZipExtractor : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path archive = dir / "a.zip";
  fs::path dest = dir / "out/dest";
};

TEST_F(ZipExtractor, WritesFilesFoldersTimesAndModes) {
  test::writeZip(archive, {
                              {"top.txt", "top", ZipEntry::File, 0400, 1500000000},
                              {"bin/", "", ZipEntry::Folder, 0755, 1400000000},
                              {"bin/run.sh", "#!/bin/sh\n", ZipEntry::File, 0755, 1500000002, true},
                              {"deep/er/x.txt", "x"},
                              {"__MACOSX/._top.txt", "resource fork"},
                              {"dos.txt", "dos", ZipEntry::File, 0644, 1500000004, false, false, false},
                          });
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
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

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

INSTANTIATE_TEST_SUITE_P(Hostile, ZipEntryNames,
                         ::testing::Values(NameCase{"../escape.txt", "escape.txt"},
                                           NameCase{"../../../../../../tmp/escape.txt", "tmp/escape.txt"},
                                           NameCase{"/etc/absolute.txt", "etc/absolute.txt"},
                                           NameCase{"dir\\win\\back.txt", "dir/win/back.txt"},
                                           NameCase{"..\\..\\back.txt", "back.txt"},
                                           NameCase{"a/./b/../c.txt", "a/c.txt"},
                                           NameCase{"a//b.txt", "a/b.txt"}));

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
  entries.insert(entries.begin() + 10, {"x", "plain file"});
  entries.insert(entries.begin() + 60, {"x/y.txt", "cannot be below a file"});
  test::writeZip(archive, entries);
  auto r = extract(archive, dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(test::readFile(dest / "x"), "plain file");
  EXPECT_EQ(test::readFile(dest / "d3/f3.txt"), "content 3");
}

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
  if (what == "not a zip") test::writeFile(archive, std::string(4096, 'z'));
  if (what == "truncated") {
    test::writeZip(archive, manyFiles(20));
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
  EXPECT_EQ(error->description(), std::string("Error Domain=ZipExtractorErrorDomain Code=") +
                                      std::to_string(GetParam().code) + " \"" + GetParam().message + "\"");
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
                         [](const auto& info) {
                           std::string n = info.param.what;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// A bad entry in the middle: entries before it stay, nothing after it is left,
// and a file already under the bad or a later entry's name keeps its content,
// however many threads run.
class ZipStop : public ZipExtractor, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ZipStop, FirstFailingEntryDecides) {
  auto entries = manyFiles(300);
  entries[150].bad_crc = true;
  entries.push_back({"late/new.txt", "in a folder that only a late entry makes"});
  test::writeZip(archive, entries);
  test::writeFile(dest / entries[150].name, "old 150");
  test::writeFile(dest / entries[200].name, "old 200");

  auto r = extract(archive, dest, GetParam());
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->code(), -3);
  EXPECT_EQ(r.error->message(), "crc check failed for file");
  for (int i = 0; i < 150; ++i) EXPECT_EQ(test::readFile(dest / entries[i].name), entries[i].data) << i;
  EXPECT_EQ(test::readFile(dest / entries[150].name), "old 150");
  EXPECT_EQ(test::readFile(dest / entries[200].name), "old 200");
  for (int i = 151; i < 300; ++i)
    if (i != 200) EXPECT_FALSE(fs::exists(dest / entries[i].name)) << i;
  EXPECT_FALSE(fs::exists(dest / "late"));
  EXPECT_FALSE(hasTempFiles(dest));
}

INSTANTIATE_TEST_SUITE_P(Threads, ZipStop, ::testing::Values(1u, 2u, 8u));

TEST_F(ZipExtractor, EntryThatCannotBeOpenedStops) {
  test::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  // Break the second entry's local header signature.
  std::string bytes = test::readFile(archive);
  bytes[bytes.find("PK\x03\x04", 1)] = 'X';
  test::writeFile(archive, bytes);
  auto r = extract(archive, dest);
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->code(), -2);
  EXPECT_EQ(r.error->message(), "failed to open file in zip file");
  EXPECT_EQ(test::readFile(dest / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(dest / "b.txt"));
  EXPECT_FALSE(fs::exists(dest / "c.txt"));
}

TEST_F(ZipExtractor, UnreadableDataStopsWithoutAnError) {
  test::writeZip(archive, {{"bad.txt", std::string(10000, 'q'), ZipEntry::File, 0644, 1600000000, true},
                           {"after.txt", "after"}});
  // Break the deflate stream's first block header (reserved block type).
  std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(30 + std::string("bad.txt").size());
  f.put(static_cast<char>(0xFF));
  f.close();
  auto r = extract(archive, dest);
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
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted = true;
    return true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  fs::path mnt = dir / "small";
  bool mounted = false;
};

TEST_F(ZipFullDisk, NoSpaceForDataStopsWithAWriteError) {
  if (!mountSmall("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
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
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      rlimit lim{64, 64};
      ::setrlimit(RLIMIT_NOFILE, &lim);
      std::vector<int> held;
      for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
      for (int i = 0; i < c.spare && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
      }
      NSErrorRef error;
      bool ok = extractArchive(archive.string(), d.string(), error, {1});
      std::string line = std::to_string(ok) + " " + (error ? error->domain() : "-") + " " +
                         std::to_string(error ? error->code() : 0);
      (void)!::write(pipefd[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(pipefd[1]);
    char buf[256] = {};
    (void)!::read(pipefd[0], buf, sizeof buf - 1);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(std::string(buf), "0 " + std::string(c.domain) + " " + std::to_string(c.code)) << "spare " << c.spare;
    EXPECT_FALSE(fs::exists(d / "d0/f0.txt"));
  }
}

}  // namespace
