// FileFilter's listing of Documents as game entries.
#include <string_view>

#include "host/fileutil/fileutil.h"
#include "host/foundation/bundle.h"
#include "launcher/file_filter.h"

namespace fu = host::fileutil;

namespace {

// The title is the text after the path's last "/".
std::shared_ptr<GameEntry> makeEntry(const std::string& path, const char* subtitle) {
  return host::NSDictionary::dictionaryWithObjects({
      {"path", host::NSString::make(path)},
      {"title", FileFilter::getDirName(host::NSString::make(path))},
      {"subtitle", host::NSString::make(subtitle)},
  });
}

}  // namespace

host::NSStringRef FileFilter::getAPPDocumentPath() {
  return host::NSString::make(host::standardFolder(host::NSSearchPathDirectory::Documents));
}

// Items come from a single level of Documents, in the order they are listed, and every Documents
// item is tested.
std::shared_ptr<host::NSArray> FileFilter::FilterRenpy() {
  std::vector<host::id> entries;
  std::string documents = getAPPDocumentPath()->str();
  for (const std::string& item : fu::listItems(documents)) {
    std::string_view path = item;
    // The whole path is searched, so a Documents folder under a ".Trash" lists nothing.
    if (path.find(".Trash") != std::string_view::npos) continue;
    // The ".swf" test comes first, so a folder named "x.swf" that holds "base" is listed as Flash.
    if (path.ends_with(".swf")) {
      entries.push_back(makeEntry(item, "Flash"));
    } else if (fu::exists(host::stringByAppendingPathComponent(item, "base")) ||
               fu::exists(host::stringByAppendingPathComponent(item, "renpy"))) {
      entries.push_back(makeEntry(item, "Ren'py"));
    }
  }
  return host::NSArray::arrayWithObjects(std::move(entries));
}

// For example, "/Docs/Game" gives "Game", "Game" gives "Game", and "/Docs/" gives empty text.
host::NSStringRef FileFilter::getDirName(host::NSStringRef path) {
  if (!path) return host::NSString::make("");
  const std::string& text = path->str();
  std::size_t slash = text.rfind('/');
  return host::NSString::make(slash == std::string::npos ? text : text.substr(slash + 1));
}
