/*
 * Builds the fixture folder for the folder server's tests, with a few entries placed beside it in
 * the parent folder.
 */
#include "tests/support/web_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace test {

// The page links style.css, which makeWebFolder writes next to it.
const char* const kIndexPage =
    "<!DOCTYPE html><html><head><title>start</title>"
    "<link rel=\"stylesheet\" href=\"style.css\"></head>"
    "<body style=\"background:#c03020\"><h1>Served page</h1></body></html>\n";

void makeWebFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  writeFile(folder / "index.html", kIndexPage);
  writeFile(folder / "style.css", "h1 { color: #ffffff; font-size: 64px; }\n");
  writeFile(folder / "README", "plain bytes\n");
  writeFile(folder / "image.PNG", "not really a picture");
  writeFile(folder / "a name.txt", "with a blank\n");
  // file9 and file10 sort one way as text and the other way as numbers.
  writeFile(folder / "file9.txt", "9\n");
  writeFile(folder / "file10.txt", "10\n");
  writeFile(folder / "sub" / "inner.txt", "inner\n");
  writeFile(folder / ".hidden", "hidden\n");
  // These entries go into the parent folder, which therefore must be writable.
  writeFile(folder.parent_path() / "secret.txt", "outside\n");
  fs::create_directories(folder.parent_path() / "outside");
  writeFile(folder.parent_path() / "outside" / "passwd", "outside\n");
  // The target is relative, so the link resolves inside the folder; create_symlink throws if
  // "link" already exists, so the folder must be fresh.
  fs::create_symlink("index.html", folder / "link");
  fs::create_directory_symlink(folder.parent_path() / "outside", folder / "linkdir");
  ::mkfifo((folder / "pipe").c_str(), 0600);
}

}  // namespace test
