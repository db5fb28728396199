#pragma once

#include <filesystem>
#include <string>

namespace test {

// The start page every served-folder fixture holds.
extern const char* const kIndexPage;

// Fills `folder` with what the folder server's tests look at: "index.html",
// "style.css", "README" (no extension), "image.PNG", "a name.txt",
// "file9.txt", "file10.txt", "sub/inner.txt", ".hidden", a symbolic link
// "link" to index.html, a symbolic link "linkdir" to a folder outside, a FIFO
// "pipe"; and beside the folder a file "secret.txt" that must never be served.
void makeWebFolder(const std::filesystem::path& folder);

}  // namespace test
