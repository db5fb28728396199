// FileFilter's bundle page, resource copies, folder copy and alert.
#include <string_view>

#include "host/fileutil/fileutil.h"
#include "host/foundation/bundle.h"
#include "host/foundation/file_manager.h"
#include "launcher/file_filter.h"

namespace fu = host::fileutil;
using host::stringByAppendingPathComponent;

namespace {

constexpr const char* kPageFolder = "htmls";

const std::string& text(const host::NSStringRef& s) {
  static const std::string empty;
  return s ? s->str() : empty;
}

// Whether path is the folder or lies inside it, links resolved on both sides.
bool isSameOrInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::string p = host::stringByResolvingSymlinksInPath(path);
  std::string f = host::stringByResolvingSymlinksInPath(folder);
  if (p == f) return true;
  if (!f.ends_with('/')) f += '/';
  return p.starts_with(f);
}

// The item at path itself, its parent's links resolved but not a final link.
std::string itemPath(const std::string& path) {
  return stringByAppendingPathComponent(
      host::stringByResolvingSymlinksInPath(host::stringByDeletingLastPathComponent(path)),
      host::lastPathComponent(path));
}

// A resource path to copy to target, or none (said in the log) when the
// bundle has no such resource or the copy would overwrite the resource itself.
std::optional<std::string> resourceToCopy(const std::string& name, const std::string& type, const std::string& target) {
  // An empty name would find the resource folder itself.
  auto resource = name.empty() ? std::nullopt : host::NSBundle::mainBundle().pathForResource(name, type);
  if (!resource) {
    host::NSLog("copyFilesToPath - no resource {} in the bundle to copy to {}", type.empty() ? name : name + "." + type,
                target);
    return std::nullopt;
  }
  if (isSameOrInside(itemPath(fu::resolvePath(target)), *resource)) {
    host::NSLog("copyFilesToPath - refused to copy {} onto itself at {}", *resource, target);
    return std::nullopt;
  }
  return resource;
}

bool deepCopy(const std::string& source, const std::string& target) {
  auto fm = host::NSFileManager::defaultManager();
  host::NSErrorRef error;
  auto names = fm->contentsOfDirectoryAtPath(source, &error);
  if (!names) {
    host::NSLog("获取文件列表出错: {}", error ? error->description() : "(null)");
    return false;
  }
  // Existing target items are removed before the copy, so a target in the
  // source would eat the items still to be copied.
  if (target.empty() || isSameOrInside(target, source)) {
    host::NSLog("deepCopyFiles - refused to copy {} into \"{}\", which is no folder outside it", source, target);
    return false;
  }
  for (const auto& entry : names->items()) {
    const std::string& name = std::static_pointer_cast<host::NSString>(entry)->str();
    std::string from = stringByAppendingPathComponent(source, name);
    std::string to = stringByAppendingPathComponent(target, name);
    // The source may lie inside the target; an item there that holds it must stay.
    if (isSameOrInside(source, itemPath(to))) {
      host::NSLog("deepCopyFiles - refused to replace {}, which holds the source {}", to, source);
      return false;
    }
    if (fm->fileExistsAtPath(to)) fm->removeItemAtPath(to);
    auto type = host::fileType(fm->attributesOfItemAtPath(from));
    if (type && type->str() == host::NSFileTypeDirectory) {
      // The folder is made in the target, so the copy keeps the source's tree.
      host::NSErrorRef made;
      if (!fm->createDirectoryAtPath(to, false, &made)) {
        host::NSLog("拷贝文件 {} 出错: {}", name, made->description());
        return false;
      }
      if (!deepCopy(from, to)) return false;
      continue;
    }
    host::NSErrorRef copied;
    if (!fm->copyItemAtPath(from, to, &copied)) {
      host::NSLog("拷贝文件 {} 出错: {}", name, copied ? copied->description() : "(null)");
      return false;
    }
  }
  return true;
}

}  // namespace

host::NSStringRef FileFilter::getBundleString() {
  auto page = host::NSBundle::mainBundle().pathForResource("htmls/RenpyContent", "html");
  return page ? host::stringWithContentsOfFile(*page) : nullptr;
}

// The app folder keeps its resources in Resources/, which stands for the
// platform's flat bundle folder: the page folder lies there.
host::NSStringRef FileFilter::getBaseURL() {
  return host::NSString::make(
      host::fileURLWithPath(stringByAppendingPathComponent(host::NSBundle::mainBundle().resourcePath(), kPageFolder)));
}

void FileFilter::copyFilesToPath(host::NSStringRef folder, host::NSStringRef name, host::NSStringRef type) {
  std::string file = host::describe(name) + "." + host::describe(type);
  std::string target = stringByAppendingPathComponent(text(folder), file);
  auto resource = resourceToCopy(text(name), text(type), target);
  if (!resource) return;
  fu::copyItem(*resource, target);
}

void FileFilter::copyFilesToPath(host::NSStringRef folder, host::NSStringRef name) {
  std::string target = stringByAppendingPathComponent(text(folder), text(name));
  auto resource = resourceToCopy(text(name), "", target);
  if (!resource) return;
  // Removed where the layer's test and copy look, so all three act on the same item.
  std::string item = fu::resolvePath(target);
  if (fu::exists(item)) host::NSFileManager::defaultManager()->removeItemAtPath(item);
  fu::copyItem(*resource, item);
}

void FileFilter::showMessageOKHandler(host::UIAlertActionRef) {}

void FileFilter::ShowMessage(host::NSStringRef message, host::UIViewControllerRef controller) {
  if (!controller) return;
  auto alert = host::UIAlertController::alertControllerWithTitle(host::NSString::make("Alert"), std::move(message),
                                                                 host::UIAlertControllerStyleAlert);
  alert->addAction(host::UIAlertAction::actionWithTitle(host::NSString::make("OK"), host::UIAlertActionStyleDefault,
                                                        &FileFilter::showMessageOKHandler));
  controller->presentViewController(alert, true, nullptr);
}

bool FileFilter::deepCopyFilesWithSourcePath(host::NSStringRef source, host::NSStringRef target) {
  return deepCopy(text(source), text(target));
}
