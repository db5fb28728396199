/*
 * Tests NSFileManager and the free helpers beside it against a fresh temporary folder for each
 * case, reached through p(), which joins a relative name onto it. Each operation is tried on
 * files, folders, hidden names, working and dangling symlinks, and Unix sockets. A failing call
 * that is given an error pointer must fill it with the Cocoa domain, a specific code and, where
 * given, an exact message. Failures must also leave the file system as it was. Symlink resolution
 * and reading a file as UTF-8 text are covered last.
 */
#include "host/foundation/file_manager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FileManager : public ::testing::Test {
 protected:
  // Joins rel onto the case's temporary folder and gives it as a string, the form the manager's
  // methods take.
  std::string p(const std::string& rel) const { return (dir / rel).string(); }
  host::NSFileManagerRef fm = host::NSFileManager::defaultManager();
  test::TempDir dir;
};

// Each item is taken as an NSString, and the result is sorted since listing order is the file
// system's.
std::vector<std::string> names(const std::shared_ptr<host::NSArray>& list) {
  std::vector<std::string> out;
  for (const auto& n : list->items()) out.push_back(std::static_pointer_cast<host::NSString>(n)->str());
  std::sort(out.begin(), out.end());
  return out;
}

// Binding an AF_UNIX stream socket to a path leaves a socket file there after the descriptor is
// closed, giving an entry that is neither file, folder nor link.
void makeSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

TEST_F(FileManager, DefaultManagerIsOneObject) { EXPECT_EQ(host::NSFileManager::defaultManager(), fm); }

// contentsOfDirectoryAtPath gives bare names, hidden ones and dangling links included; on failure
// it returns null and sets the error, with the no-such-file read code for a missing folder and the
// unknown read code for a plain file.
TEST_F(FileManager, ListsNamesWithHiddenOnesAndGivesErrorsForWhatIsNoFolder) {
  test::writeFile(dir / "f/a.txt", "a");
  test::writeFile(dir / "f/.hidden", "h");
  fs::create_directories(dir / "f/sub");
  fs::create_symlink("nowhere", dir / "f/dangling");
  // Starts null, so the check after the successful call shows that success leaves it unset.
  host::NSErrorRef error;
  auto list = fm->contentsOfDirectoryAtPath(p("f"), &error);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(names(list), (std::vector<std::string>{".hidden", "a.txt", "dangling", "sub"}));

  EXPECT_EQ(fm->contentsOfDirectoryAtPath(p("missing"), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), host::NSCocoaErrorDomain);
  EXPECT_EQ(error->code(), host::NSFileReadNoSuchFileError);
  EXPECT_EQ(error->message(), "The folder \u201cmissing\u201d doesn\u2019t exist.");
  // Cleared so the next check sees only what the next call sets.
  error.reset();
  EXPECT_EQ(fm->contentsOfDirectoryAtPath(p("f/a.txt"), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileReadUnknownError);
  // Passing no error pointer is allowed; the call still returns null.
  EXPECT_EQ(fm->contentsOfDirectoryAtPath(p("missing")), nullptr);  // no error asked for
}

// fileExistsAtPath follows the final link, so a dangling link and the empty string count as
// missing; attributesOfItemAtPath describes the link itself, so both links report the
// symbolic-link type.
TEST_F(FileManager, ExistsFollowsLinksAndAttributesDoNot) {
  test::writeFile(dir / "a.txt", "a");
  fs::create_directories(dir / "sub");
  fs::create_symlink("sub", dir / "to-sub");
  fs::create_symlink("nowhere", dir / "dangling");
  EXPECT_TRUE(fm->fileExistsAtPath(p("a.txt")));
  EXPECT_TRUE(fm->fileExistsAtPath(p("to-sub")));
  EXPECT_FALSE(fm->fileExistsAtPath(p("dangling")));
  EXPECT_FALSE(fm->fileExistsAtPath(p("missing")));
  EXPECT_FALSE(fm->fileExistsAtPath(""));

  // fileType of null attributes is null, which shows here as (none).
  auto type = [&](const std::string& rel) -> std::string {
    auto t = host::fileType(fm->attributesOfItemAtPath(p(rel)));
    return t ? t->str() : "(none)";
  };
  EXPECT_EQ(type("a.txt"), host::NSFileTypeRegular);
  EXPECT_EQ(type("sub"), host::NSFileTypeDirectory);
  EXPECT_EQ(type("to-sub"), host::NSFileTypeSymbolicLink);
  EXPECT_EQ(type("dangling"), host::NSFileTypeSymbolicLink);
  host::NSErrorRef error;
  EXPECT_EQ(fm->attributesOfItemAtPath(p("missing"), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileReadNoSuchFileError);
  EXPECT_EQ(type("missing"), "(none)");
}

// removeItemAtPath deletes a folder with everything in it and, given a link, only the link;
// removing a path already gone fails with the no-such-file code, not its read variant.
TEST_F(FileManager, RemovesFilesLinksAndWholeFolders) {
  test::writeFile(dir / "f/deep/x", "x");
  fs::create_directories(dir / "keep");
  fs::create_symlink(dir / "keep", dir / "link");
  EXPECT_TRUE(fm->removeItemAtPath(p("f")));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(fm->removeItemAtPath(p("link")));  // the link, not its target
  EXPECT_TRUE(fs::is_directory(dir / "keep"));
  host::NSErrorRef error;
  EXPECT_FALSE(fm->removeItemAtPath(p("f"), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileNoSuchFileError);
}

// copyItemAtPath copies a folder recursively, hidden files included, and remakes every symlink
// with the same stored target text, whether it points at a file, a folder or nothing; copying a
// link by itself also gives a link.
TEST_F(FileManager, CopiesFilesFoldersAndLinksAsLinks) {
  test::writeFile(dir / "src/a.txt", "alpha");
  test::writeFile(dir / "src/sub/.h", "hidden");
  fs::create_symlink("a.txt", dir / "src/la");
  fs::create_symlink("sub", dir / "src/ld");
  fs::create_symlink("gone", dir / "src/dangling");
  ASSERT_TRUE(fm->copyItemAtPath(p("src"), p("dst")));
  EXPECT_EQ(test::readFile(dir / "dst/a.txt"), "alpha");
  EXPECT_EQ(test::readFile(dir / "dst/sub/.h"), "hidden");
  for (const char* link : {"la", "ld", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dir / "dst" / link)) << link;
    // Compares the link text, not the resolved targets, so a relative link stays relative in the
    // copy.
    EXPECT_EQ(fs::read_symlink(dir / "dst" / link), fs::read_symlink(dir / "src" / link));
  }
  ASSERT_TRUE(fm->copyItemAtPath(p("src/ld"), p("only-link")));
  EXPECT_TRUE(fs::is_symlink(dir / "only-link"));
}

// One failing copy: name becomes the generated test name, target is the relative destination, code
// the expected error code.
struct CopyFailure {
  const char* name;
  const char* target;
  long code;
  std::string message;  // empty: the message depends on the temporary folder's name
};

class FileManagerCopyFailures : public FileManager, public ::testing::WithParamInterface<CopyFailure> {};

// After each failing copy, taken.txt, the dangling link and the absence of missing must be as they
// were, so no partial write and no parent folder was made.
TEST_P(FileManagerCopyFailures, LeaveTheTargetAsItWas) {
  test::writeFile(dir / "a.txt", "new");
  test::writeFile(dir / "taken.txt", "old");
  fs::create_symlink("nowhere", dir / "dangling");
  const auto& c = GetParam();
  host::NSErrorRef error;
  EXPECT_FALSE(fm->copyItemAtPath(p("a.txt"), p(c.target), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), host::NSCocoaErrorDomain);
  EXPECT_EQ(error->code(), c.code);
  // With an empty expected message only its ending is checked, since the start names the temporary
  // folder.
  if (!c.message.empty())
    EXPECT_EQ(error->message(), c.message);
  else
    EXPECT_TRUE(error->message().ends_with("because an item with the same name already exists.")) << error->message();
  EXPECT_EQ(test::readFile(dir / "taken.txt"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A dangling link counts as an existing item, like a file; a destination whose folder is missing
// gets the no-such-file code and a message naming both items.
INSTANTIATE_TEST_SUITE_P(
    Targets, FileManagerCopyFailures,
    ::testing::Values(CopyFailure{"ExistingFile", "taken.txt", host::NSFileWriteFileExistsError, ""},
                      CopyFailure{"DanglingLink", "dangling", host::NSFileWriteFileExistsError, ""},
                      CopyFailure{
                          "MissingFolder", "missing/a.txt", host::NSFileNoSuchFileError,
                          "\u201ca.txt\u201d couldn\u2019t be copied to \u201cmissing\u201d because either the former "
                          "doesn\u2019t exist, or the folder containing the latter doesn\u2019t exist."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The message names the destination's parent folder, t here, not its full path.
TEST_F(FileManager, ExistingTargetMessageNamesItsFolder) {
  test::writeFile(dir / "a.txt", "new");
  test::writeFile(dir / "t/a.txt", "old");
  host::NSErrorRef error;
  EXPECT_FALSE(fm->copyItemAtPath(p("a.txt"), p("t/a.txt"), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(),
            "\u201ca.txt\u201d couldn\u2019t be copied to \u201ct\u201d because an item with the same name already "
            "exists.");
}

// A missing source gives the read no-such-file code. A socket cannot be copied, giving the write
// unknown code with nothing made at the target, which symlink_status checks so that not even a
// dangling link would pass. A socket inside a folder fails the whole folder copy, and the partial
// copy is gone.
TEST_F(FileManager, CopyOfAMissingSourceOrASocketFails) {
  host::NSErrorRef error;
  EXPECT_FALSE(fm->copyItemAtPath(p("missing"), p("x"), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileReadNoSuchFileError);
  makeSocket(dir / "s");
  error.reset();
  EXPECT_FALSE(fm->copyItemAtPath(p("s"), p("copy"), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileWriteUnknownError);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "copy")));
  // Inside a folder: nothing of the half-made copy is left.
  test::writeFile(dir / "f/a", "a");
  makeSocket(dir / "f/s");
  EXPECT_FALSE(fm->copyItemAtPath(p("f"), p("g")));
  EXPECT_FALSE(fs::exists(dir / "g"));
}

// Without intermediates a missing parent fails and an existing folder is an error; with
// intermediates both succeed.
TEST_F(FileManager, CreatesFolders) {
  host::NSErrorRef error;
  EXPECT_FALSE(fm->createDirectoryAtPath(p("a/b"), false, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileNoSuchFileError);
  EXPECT_TRUE(fm->createDirectoryAtPath(p("a/b"), true));
  EXPECT_TRUE(fm->createDirectoryAtPath(p("a/b"), true));  // existing counts with intermediates
  error.reset();
  EXPECT_FALSE(fm->createDirectoryAtPath(p("a/b"), false, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), host::NSFileWriteFileExistsError);
  EXPECT_TRUE(fm->createDirectoryAtPath(p("a/c"), false));
  EXPECT_TRUE(fs::is_directory(dir / "a/c"));
}

// stringByResolvingSymlinksInPath resolves links, drops '..' and a trailing slash, and keeps
// components that do not exist, x/y here; real is worked out through the same call, since the
// temporary folder's own path may contain links.
TEST_F(FileManager, ResolvesLinksAndDotsInPaths) {
  fs::create_directories(dir / "real/sub");
  fs::create_symlink(dir / "real", dir / "link");
  std::string real = host::stringByResolvingSymlinksInPath(p("real"));
  EXPECT_EQ(host::stringByResolvingSymlinksInPath(p("link/sub")), real + "/sub");
  EXPECT_EQ(host::stringByResolvingSymlinksInPath(p("link/sub/../x/y/")), real + "/x/y");
  EXPECT_EQ(host::stringByResolvingSymlinksInPath(""), "");
}

// bytes is what gets written as the file; valid says whether reading should give those same bytes
// back.
struct TextCase {
  const char* name;
  std::optional<std::string> bytes;  // none: no file
  bool valid;
};

class ContentsOfFile : public FileManager, public ::testing::WithParamInterface<TextCase> {};

// Bytes that are not well-formed UTF-8, and a missing file, give null; a NUL byte is valid and
// stays in the string.
TEST_P(ContentsOfFile, IsTheTextOnlyForValidUTF8) {
  const auto& c = GetParam();
  if (c.bytes) test::writeFile(dir / "page", *c.bytes);
  auto s = host::stringWithContentsOfFile(p("page"));
  if (c.valid) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->str(), *c.bytes);
  } else {
    EXPECT_EQ(s, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ContentsOfFile,
    ::testing::Values(TextCase{"Ascii", "<p>hello</p>\n", true}, TextCase{"Empty", "", true},
                      TextCase{"MultiByte", "\u83b7\u53d6 caf\u00e9 \U0001F600", true},
                      TextCase{"NoFile", std::nullopt, false}, TextCase{"Latin1", "caf\xe9", false},
                      TextCase{"StrayContinuation", "a\x80z", false}, TextCase{"Truncated", "ab\xe8\x8e", false},
                      TextCase{"Overlong", "\xc0\xaf", false}, TextCase{"Surrogate", "\xed\xa0\x80", false},
                      TextCase{"AboveUnicode", "\xf4\x90\x80\x80", false},
                      TextCase{"NulInside", std::string("a\0b", 3), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A folder at the path is not read as text and gives null.
TEST_F(FileManager, ContentsOfAFolderIsNone) {
  fs::create_directories(dir / "page");
  EXPECT_EQ(host::stringWithContentsOfFile(p("page")), nullptr);
}

}  // namespace
