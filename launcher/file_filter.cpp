#include "launcher/file_filter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "host/fileutil/fileutil.h"
#include "host/foundation/bundle.h"
#include "host/zip/zip_extractor.h"

namespace fu = host::fileutil;
using host::stringByAppendingPathComponent;

namespace {

constexpr const char* kEngineRoot = "base";
// The engine root while the first start fills it. Only the rename to
// kEngineRoot, once every move is done, makes the folder prepared, so a start
// killed before that leaves a folder whose next start goes on moving into it.
constexpr const char* kPreparingRoot = ".base-preparing";
// Beside the engine root: the saves that an import replaced, with the time.
constexpr const char* kKeptSavesPrefix = "saves-replaced-";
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

// The game folder is locked while a start prepares it, so that starts of one
// folder in several processes take turns: a move with replacement would
// remove what another process had just moved. The folder must exist to be
// locked; the first start creates it anyway.
class PreparationLock {
 public:
  explicit PreparationLock(const std::string& game) : lock_((fu::createFolder(game), game)) {
    if (!lock_.held()) host::NSLog("FileFilter - preparing without a lock on {}: {}", game, lock_.failure());
  }

 private:
  fu::FolderLock lock_;
};

// The items of a game folder that its preparation makes at the top: the roots
// and the kept saves, which no move takes into the engine root.
bool isPreparationItem(const std::string& path) {
  const std::string name = host::lastPathComponent(path);
  return name == kEngineRoot || name == kPreparingRoot || name.starts_with(kKeptSavesPrefix);
}

// Moves the regular files and then the folders at the top of the game folder
// into root. Both lists are taken first.
void moveTopLevel(const std::string& game, const std::string& root) {
  auto files = fu::listFiles(game);
  auto folders = fu::listFolders(game);
  for (const auto* list : {&files, &folders})
    for (const auto& item : *list)
      if (!isPreparationItem(item))
        fu::moveItem(item, stringByAppendingPathComponent(root, host::lastPathComponent(item)));
}

// What later starts put into the engine root's "game" by themselves: the font,
// the save folder and the engine's cache.
bool holdsOnlyWhatStartsMake(const std::string& folder) {
  for (const auto& item : fu::listItems(folder)) {
    const std::string name = host::lastPathComponent(item);
    if (name != "DejaVuSans.ttf" && name != "saves" && name != "cache") return false;
  }
  return true;
}

// Earlier starts made the engine root before moving the files and then the
// folders into it; one killed in between left a root without the game's
// "game", which stayed beside it, and the starts after it found no game.
bool rootLeftBetweenItsMoves(const std::string& game, const std::string& root) {
  std::vector<std::string> folders;
  for (const auto& item : fu::listFolders(game)) folders.push_back(host::lastPathComponent(item));
  auto has = [&](const char* name) { return std::find(folders.begin(), folders.end(), name) != folders.end(); };
  return has(kEngineRoot) && has("game") && holdsOnlyWhatStartsMake(stringByAppendingPathComponent(root, "game"));
}

// A folder of the game folder named for the replaced saves and the time (UTC)
// of their replacement, unused so far.
std::string keptSavesPath(const std::string& game) {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  auto two = [](long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  const std::string stamp = std::to_string(static_cast<int>(date.year())) + two(static_cast<unsigned>(date.month())) +
                            two(static_cast<unsigned>(date.day())) + "-" + two(time.hours().count()) +
                            two(time.minutes().count()) + two(time.seconds().count());
  const std::string first = stringByAppendingPathComponent(game, kKeptSavesPrefix + stamp);
  std::string path = first;
  for (int n = 2; fu::exists(path); ++n) path = first + "-" + std::to_string(n);
  return path;
}

// Gives such a root its temporary name again, so that the first start's moves
// finish it. The saves that the starts since made go with the game's "game",
// or, when that has a save folder of its own, aside as an import's would.
void reopenRoot(const std::string& game, const std::string& root, const std::string& preparing) {
  const std::string saves = stringByAppendingPathComponent(root, "game/saves");
  if (!fu::listItems(saves).empty()) {
    const std::string beside = stringByAppendingPathComponent(game, "game/saves");
    if (!fu::exists(beside)) {
      if (!fu::moveItem(saves, beside)) return;
    } else {
      const std::string kept = keptSavesPath(game);
      if (!fu::moveItem(saves, kept)) return;
      host::NSLog("rebaseRenpyFile - the saves that were in {} are kept in {}", saves, kept);
    }
  }
  fu::moveItem(root, preparing);
}

// The old save folder replaces the save folder. What that held is moved aside
// first and is put back when the copy fails; when it cannot be moved aside
// nothing is replaced, and a later start tries again.
void importSaves(const std::string& game, const std::string& old_saves, const std::string& saves) {
  std::string kept;
  if (!fu::listItems(saves).empty()) {
    kept = keptSavesPath(game);
    if (!fu::moveItem(saves, kept)) return;
  }
  if (fu::copyItem(old_saves, saves))
    fu::removeItem(old_saves);  // the old save folder goes only once its copy is in place
  else if (!kept.empty() && fu::moveItem(kept, saves))
    kept.clear();
  if (!kept.empty()) host::NSLog("newSavePatj - the saves that were in {} are kept in {}", saves, kept);
}

}  // namespace

void FileFilter::rebaseRenpyFile(host::NSStringRef path) {
  if (!isGameFolderPath(path)) return;
  const std::string& game = path->str();
  std::string root = stringByAppendingPathComponent(game, kEngineRoot);
  std::string preparing = stringByAppendingPathComponent(game, kPreparingRoot);
  PreparationLock lock(game);
  if (fu::exists(root) && rootLeftBetweenItsMoves(game, root)) reopenRoot(game, root, preparing);
  if (!fu::exists(root)) {
    fu::createFolder(preparing);
    moveTopLevel(game, preparing);
    fu::moveItem(preparing, root);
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
  PreparationLock lock(game);
  if (fu::exists(old_saves)) importSaves(game, old_saves, saves);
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
