#include "tests/support/test_bundle.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test {

TestBundle& TestBundle::get() {
  static TestBundle bundle;
  return bundle;
}

TestBundle::TestBundle() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "renhost-bundle-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
  std::filesystem::create_directories(resources());
  ::setenv("RENHOST_BUNDLE", path_.c_str(), 1);
  // Left behind on purpose: the bundle lives as long as the process.
}

void TestBundle::clear() {
  for (const auto& e : std::filesystem::directory_iterator(resources())) std::filesystem::remove_all(e.path());
}

}  // namespace test
