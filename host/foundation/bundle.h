// NSBundle's main bundle (the app folder) and the application's standard folders.
#pragma once

#include <optional>
#include <string>

#include "host/foundation/percent_encoding.h"

namespace host {

// The main bundle: the app folder, "<app>/bin/renhost" being the executable.
// $RENHOST_BUNDLE names it explicitly (tests run executables outside the app
// folder); otherwise it is the folder two levels above the running executable.
class NSBundle {
 public:
  static NSBundle& mainBundle();

  const std::string& bundlePath() const { return bundle_path_; }
  // "<app>/Resources": the resource folder, also the working directory once
  // the application has launched.
  std::string resourcePath() const;
  // "<app>/Frameworks": the engine's compiled modules.
  std::string privateFrameworksPath() const;
  // The path of resource "name.type" in the resource folder, or none when no
  // such file exists. An empty type means the name alone.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
  // The same as a file URL ("file://" and the path, percent-escaped), or none.
  std::optional<std::string> URLForResource(const std::string& name, const std::string& extension) const;

 private:
  NSBundle();
  std::string bundle_path_;
};

enum class NSSearchPathDirectory { Documents, Library, ApplicationSupport, Caches, Temporary };

// The application home: $RENHOST_HOME, else $XDG_DATA_HOME/renhost, else
// ~/.local/share/renhost. Read anew on each call.
std::string applicationHome();
// A standard folder under the application home ("Documents", "Library",
// "Library/Application Support", "Library/Caches", "tmp"). Not created here.
std::string standardFolder(NSSearchPathDirectory which);

}  // namespace host
