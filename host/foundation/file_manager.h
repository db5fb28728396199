// NSFileManager: the file manager used directly, with paths taken unchanged
// (relative ones against the working directory) and no parent folders made.
// Failures come back as NSError in the Cocoa domain with the platform's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/foundation/error.h"
#include "host/foundation/foundation.h"

namespace host {

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

// The Cocoa error codes these operations give.
enum NSCocoaFileError : long {
  NSFileNoSuchFileError = 4,
  NSFileReadUnknownError = 256,
  NSFileReadNoPermissionError = 257,
  NSFileReadNoSuchFileError = 260,
  NSFileWriteUnknownError = 512,
  NSFileWriteNoPermissionError = 513,
  NSFileWriteFileExistsError = 516,
  NSFileWriteOutOfSpaceError = 640,
};

// The attribute key and its values (attributesOfItemAtPath).
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileTypeSocket = "NSFileTypeSocket";
inline constexpr const char* NSFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr const char* NSFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr const char* NSFileTypeUnknown = "NSFileTypeUnknown";

// [attributes fileType]: the NSFileType entry, or none.
NSStringRef fileType(const std::shared_ptr<NSDictionary>& attributes);

// The platform's numbers for the standard folders and the user's domain.
enum NSSearchPathDirectoryCode : long {
  NSLibraryDirectory = 5,
  NSCachesDirectory = 13,
  NSApplicationSupportDirectory = 14,
  NSDocumentDirectory = 9,
};
inline constexpr long NSUserDomainMask = 1;

class NSFileManager : public NSObject {
 public:
  static std::shared_ptr<NSFileManager> defaultManager();

  // The file URLs of a standard folder in the given domains: one URL (the
  // folder under the application home) when the domains hold the user's,
  // an empty array for any other folder or domain.
  std::shared_ptr<NSArray> URLsForDirectory(std::uint64_t directory, std::uint64_t domains);

  // The names of the items directly in a folder, hidden ones included, "." and
  // ".." not, in the file system's order. None, with the error, when the folder
  // cannot be listed (missing, not a folder, no permission).
  std::shared_ptr<NSArray> contentsOfDirectoryAtPath(const std::string& path, NSErrorRef* error = nullptr);
  // Whether anything exists at the path; a final symbolic link is followed.
  bool fileExistsAtPath(const std::string& path);
  // Removes a file or link, or a folder with everything it holds.
  bool removeItemAtPath(const std::string& path, NSErrorRef* error = nullptr);
  // The item's attributes (NSFileType), a final symbolic link not followed.
  std::shared_ptr<NSDictionary> attributesOfItemAtPath(const std::string& path, NSErrorRef* error = nullptr);
  // Copies one item, a folder with everything it holds; symbolic links are
  // copied as links. Fails when anything (a dangling link too) is at the target
  // or the folder that is to hold it does not exist.
  bool copyItemAtPath(const std::string& from, const std::string& to, NSErrorRef* error = nullptr);
  // Makes a folder; with intermediates its missing parents too, and an existing
  // folder then counts as success.
  bool createDirectoryAtPath(const std::string& path, bool intermediates, NSErrorRef* error = nullptr);
};
using NSFileManagerRef = std::shared_ptr<NSFileManager>;

// -[NSString stringByResolvingSymlinksInPath] for an absolute path (relative
// ones are first taken against the working directory): symbolic links in the
// existing part resolved, "." and ".." removed, the rest kept as written.
std::string stringByResolvingSymlinksInPath(const std::string& path);

// +[NSString stringWithContentsOfFile:encoding:NSUTF8StringEncoding error:]:
// the whole file as text, or none when it cannot be read or is not valid UTF-8.
NSStringRef stringWithContentsOfFile(const std::string& path);

}  // namespace host
