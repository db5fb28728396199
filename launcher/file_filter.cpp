#include "launcher/file_filter.h"

#include <filesystem>
#include <functional>
#include <string_view>

#include "host/fileutil/fileutil.h"
#include "host/foundation/bundle.h"
#include "host/zip/zip_extractor.h"

namespace fu = host::fileutil;
using host::stringByAppendingPathComponent;

namespace {

constexpr const char* kEngineRoot = "base";
constexpr const char* kPayloadArchive = "libfile823.obj";
constexpr const char* kFontArchive = "font.obj";

// The path without "." parts, repeated slashes or a trailing slash.
std::string plainPath(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Where the payload's extraction into an engine root keeps what it found in
// place: among the application's caches, not in the game folder, one per root.
std::string payloadRecord(const std::string& root) {
  return stringByAppendingPathComponent(host::standardFolder(host::NSSearchPathDirectory::Caches),
                                        "payload-" + std::to_string(std::hash<std::string>{}(root)) + ".record");
}

bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The file layer re-roots a path outside the standard folders under Documents,
// so a relative, empty or foreign path would act on some other folder there
// (an empty one on Documents itself). Only a path that the layer takes
// unchanged, with no ".." in it, is worked on; and only one beneath a standard
// folder: the folder itself would have all its games moved into one engine
// root, and the resource folder would lose the archives every start extracts.
bool isGameFolderPath(const host::NSStringRef& path) {
  if (!path || path->str().empty() || path->str().front() != '/') return false;
  const std::string& p = path->str();
  for (std::size_t at = 0; at != std::string::npos;) {
    std::size_t slash = p.find('/', at);
    std::string_view part = std::string_view(p).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") return false;
    at = slash == std::string::npos ? slash : slash + 1;
  }
  if (fu::resolvePath(p) != p) {
    host::NSLog("FileFilter - ignored a path outside the application's folders: {}", p);
    return false;
  }
  const std::string plain = plainPath(p);
  const std::string resources = plainPath(fu::resourcePath());
  if (plain == resources || isInside(plain, resources)) {
    host::NSLog("FileFilter - ignored a path in the application's resources: {}", p);
    return false;
  }
  bool beneath = false;
  for (const std::string& root : fu::rootFolders()) {
    if (root.empty()) continue;
    const std::string folder = plainPath(root);
    if (plain == folder) {
      beneath = false;  // a standard folder itself, even one inside another
      break;
    }
    beneath = beneath || isInside(plain, folder);
  }
  if (beneath) return true;
  host::NSLog("FileFilter - ignored a path that is no folder beneath a standard folder: {}", p);
  return false;
}

}  // namespace

void FileFilter::rebaseRenpyFile(host::NSStringRef path) {
  if (!isGameFolderPath(path)) return;
  const std::string& game = path->str();
  std::string root = stringByAppendingPathComponent(game, kEngineRoot);
  if (!fu::exists(root)) {
    // Both lists are taken before the engine root exists, so it is in neither.
    auto files = fu::listFiles(game);
    auto folders = fu::listFolders(game);
    fu::createFolder(root);
    for (const auto* list : {&files, &folders})
      for (const auto& item : *list)
        fu::moveItem(item, stringByAppendingPathComponent(root, host::lastPathComponent(item)));
  }
  unzipRenpyFile(host::NSString::make(root));
}

void FileFilter::unzipRenpyFile(host::NSStringRef path) {
  if (!isGameFolderPath(path)) return;
  const std::string& root = path->str();
  std::string resources = fu::resourcePath();

  host::NSErrorRef error;
  host::zip::Options options;
  options.record = payloadRecord(root);
  host::zip::extractArchive(stringByAppendingPathComponent(resources, kPayloadArchive), root, error, options);
  if (error) host::NSLog("unzipRenpy - {}", error->description());

  if (!fu::exists(stringByAppendingPathComponent(root, "game/DejaVuSans.ttf"))) {
    host::NSErrorRef font_error;
    host::zip::extractArchive(stringByAppendingPathComponent(resources, kFontArchive),
                              stringByAppendingPathComponent(root, "game"), font_error);
    if (font_error) host::NSLog("unzipFont - {}", font_error->description());
  }
}

void FileFilter::newSavePatj(host::NSStringRef path) {
  if (!isGameFolderPath(path)) return;
  const std::string& game = path->str();
  std::string old_saves = stringByAppendingPathComponent(game, "save");
  std::string saves = stringByAppendingPathComponent(game, "base/game/saves");
  // The old save folder goes only once its copy is in place: no start loses a save.
  if (fu::exists(old_saves) && fu::copyItem(old_saves, saves)) fu::removeItem(old_saves);
  if (!fu::exists(saves)) fu::createFolder(saves);
}

static const bool registered =
    host::ClassBuilder::make<FileFilter>("FileFilter")
        .classMethod("rebaseRenpyFile:", "v24@0:8@16", &FileFilter::rebaseRenpyFile)
        .classMethod("unzipRenpyFile:", "v24@0:8@16", &FileFilter::unzipRenpyFile)
        .classMethod("newSavePatj:", "v24@0:8@16", &FileFilter::newSavePatj)
        .classMethod("getAPPDocumentPath", "@16@0:8", &FileFilter::getAPPDocumentPath)
        .classMethod("FilterRenpy", "@16@0:8", &FileFilter::FilterRenpy)
        .classMethod("getDirName:", "@24@0:8@16", &FileFilter::getDirName)
        .classMethod("getBundleString", "@16@0:8", &FileFilter::getBundleString)
        .classMethod("getBaseURL", "@16@0:8", &FileFilter::getBaseURL)
        .classMethod("copyFilesToPath:fileName:andType:", "v40@0:8@16@24@32",
                     static_cast<void (*)(host::NSStringRef, host::NSStringRef, host::NSStringRef)>(
                         &FileFilter::copyFilesToPath))
        .classMethod("copyFilesToPath:fileName:", "v32@0:8@16@24",
                     static_cast<void (*)(host::NSStringRef, host::NSStringRef)>(&FileFilter::copyFilesToPath))
        .classMethod("ShowMessage:WithController:", "v32@0:8@16@24", &FileFilter::ShowMessage)
        .classMethod("deepCopyFilesWithSourcePath:targetPath:", "B32@0:8@16@24",
                     &FileFilter::deepCopyFilesWithSourcePath)
        .commit();
