// A stand-in app bundle whose resource folder holds a test's archives.
#pragma once

#include <filesystem>

namespace test {

// The app bundle of a test process: a temporary folder with Resources/, made on
// first use and named by RENHOST_BUNDLE before anything reads the main bundle.
class TestBundle {
 public:
  static TestBundle& get();
  std::filesystem::path resources() const { return path_ / "Resources"; }
  // Empties the resource folder.
  void clear();

 private:
  TestBundle();
  std::filesystem::path path_;
};

}  // namespace test
