/*
 * Locates the main bundle once, from $RENHOST_BUNDLE or from the running executable's path, and
 * derives the resource folder, the module folder and resource lookups from it. The application
 * home and its standard folders are instead worked out from the environment on every call.
 * Resource lookups build the path first and then check it with stat, so a path is returned only
 * for an item that exists.
 */
#include "host/foundation/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/foundation/foundation.h"

namespace host {

NSBundle::NSBundle() {
  // A variable that is set but empty counts as unset and falls through to the executable's
  // location.
  if (const char* env = std::getenv("RENHOST_BUNDLE"); env && *env) {
    bundle_path_ = env;
    return;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // For "/app/bin/renhost" the bundle is "/app"; if the link cannot be read, the working directory
  // "." is used.
  bundle_path_ = ec ? "." : exe.parent_path().parent_path().string();
}

NSBundle& NSBundle::mainBundle() {
  // Built on first use; initialization of a function-local static is thread-safe.
  static NSBundle bundle;
  return bundle;
}

std::string NSBundle::resourcePath() const { return stringByAppendingPathComponent(bundle_path_, "Resources"); }

std::string NSBundle::privateFrameworksPath() const {
  return stringByAppendingPathComponent(bundle_path_, "Frameworks");
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string file = type.empty() ? name : name + "." + type;
  std::string path = stringByAppendingPathComponent(resourcePath(), file);
  struct stat st;
  // stat follows links, so a link to an existing file is found and a dangling one is not.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::optional<std::string> NSBundle::URLForResource(const std::string& name, const std::string& extension) const {
  auto path = pathForResource(name, extension);
  if (!path) return std::nullopt;
  return fileURLWithPath(*path);
}

std::string applicationHome() {
  if (const char* env = std::getenv("RENHOST_HOME"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return stringByAppendingPathComponent(xdg, "renhost");
  const char* home = std::getenv("HOME");
  return stringByAppendingPathComponent(home && *home ? home : "/", ".local/share/renhost");
}

std::string standardFolder(NSSearchPathDirectory which) {
  // The initial value covers an enum value outside the listed cases.
  const char* rel = "Documents";
  switch (which) {
    case NSSearchPathDirectory::Documents: rel = "Documents"; break;
    case NSSearchPathDirectory::Library: rel = "Library"; break;
    case NSSearchPathDirectory::ApplicationSupport: rel = "Library/Application Support"; break;
    case NSSearchPathDirectory::Caches: rel = "Library/Caches"; break;
    case NSSearchPathDirectory::Temporary: rel = "tmp"; break;
  }
  return stringByAppendingPathComponent(applicationHome(), rel);
}

}  // namespace host
