// The file-utility layer over the file manager.
//
// Every path handed to it goes through the re-rooting rule (resolvePath): a path
// that begins, as a string, with one of the application's standard folders or
// the main bundle's resource folder is used unchanged; any other path is taken
// relative to Documents.
#pragma once

#include <string>
#include <vector>

namespace host::fileutil {

std::string documentsPath();
std::string resourcePath();
// Documents joined with a relative path.
std::string pathInDocuments(const std::string& relative);

// The folders the re-rooting rule keeps paths in: the standard folders and the
// resource folder, in no particular order.
std::vector<std::string> rootFolders();

// The re-rooting rule.
std::string resolvePath(const std::string& path);

// True for an item of any type; a symbolic link counts by its target.
bool exists(const std::string& path);
// Creates the folder and its missing parents; an existing folder is success.
bool createFolder(const std::string& path);

// The absolute paths of the items directly in a folder, hidden ones included,
// in the platform's listing order (unsorted). A missing or unreadable folder
// gives an empty list. listFiles and listFolders keep items whose own type
// (a final symbolic link not followed) is regular file, respectively folder.
std::vector<std::string> listFiles(const std::string& folder);
std::vector<std::string> listFolders(const std::string& folder);
std::vector<std::string> listItems(const std::string& folder);

// Move or copy (a folder with everything it holds) with replacement: an existing
// target is removed first, and when that fails nothing else is done and false
// is returned; the target's missing parents are made.
bool moveItem(const std::string& from, const std::string& to);
bool copyItem(const std::string& from, const std::string& to);
// Removes a file, or a folder with everything it holds.
bool removeItem(const std::string& path);

// An exclusive lock on a folder, shared with every process that takes one on
// the same folder: taking it waits while another holder has it. It goes with
// the object, and with its process however that ends. When the folder cannot
// be opened or its file system refuses locks, nothing is held and failure()
// says why.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};

}  // namespace host::fileutil
