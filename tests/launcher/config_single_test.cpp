/*
 * Tests the one shared ConfigSingle instance. They check that the static accessor, runtime
 * allocation, copy and selector sends all give the same object, and that version "7" is set once,
 * on the first accessor call. They also check that stored arguments are copied into a
 * null-terminated vector of the instance's own, and that a version read on another thread is
 * always a whole text. Cases about first use run in a child process through inFreshProcess. The
 * other cases share the parent's instance, so each one stores or sets what it reads.
 */
#include "launcher/config_single.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::NSString;

// The instance and the argument store are made once per process, so cases about
// their first use run in a child process of their own. The body returns what
// went wrong, empty when nothing did.
template <class F>
void inFreshProcess(F body) {
  // The threadsafe style runs the test binary again for just this case instead of forking, so the
  // child starts with no instance even when the parent already made one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only when the body returned empty text, and the failure text goes to
  // stderr. The empty pattern accepts any stderr, so only the exit code decides the result.
  EXPECT_EXIT(
      {
        std::string failure = body();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Returns from the body instead of using a gtest assertion, so a failure in the child becomes its
// exit code and carries the condition's text.
#define REQUIRE(cond)                                  \
  do {                                                 \
    if (!(cond)) return std::string("failed: " #cond); \
  } while (0)

// Gives "(none)" for a null reference, so comparing it with any set text fails instead of
// dereferencing null.
std::string text(const host::NSStringRef& s) { return s ? s->str() : "(none)"; }

TEST(ConfigSingle, SharedAccessorCopyAndAllocationAllYieldTheOneInstance) {
  inFreshProcess([] {
    auto first = ConfigSingle::sharedConfigSingle();
    REQUIRE(first);
    REQUIRE(ConfigSingle::sharedConfigSingle() == first);
    // The first accessor call in the process is what sets "7".
    REQUIRE(text(first->version()) == "7");

    first->setVersion(NSString::make("8.0.3"));
    host::Class* cls = host::lookUpClass("ConfigSingle");
    REQUIRE(cls);
    // Allocating and initialising through the runtime class gives the shared instance back, not a
    // new object.
    host::id allocated = host::newObject(cls);
    REQUIRE(allocated == first);
    REQUIRE(text(first->version()) == "8.0.3");  // initialiser leaves it alone
    REQUIRE(host::copy(first) == first);
    // send returns a runtime Value, and fromValue unpacks the object reference from it.
    auto viaSelector = host::detail::fromValue<host::id>(host::send(cls, "sharedConfigSingle"));
    REQUIRE(viaSelector == first);

    // Setting none leaves none; "7" is not restored by a later accessor call.
    host::send(first, "setVersion:", {host::Value(host::id())});
    REQUIRE(!ConfigSingle::sharedConfigSingle()->version());
    return std::string();
  });
}

TEST(ConfigSingle, AllocationBeforeTheSharedAccessorHasNoVersionUntilThen) {
  inFreshProcess([] {
    host::id allocated = host::alloc(host::lookUpClass("ConfigSingle"));
    auto config = std::dynamic_pointer_cast<ConfigSingle>(allocated);
    REQUIRE(config);
    // Allocation alone makes the instance but does not set the version; only the accessor does.
    REQUIRE(!config->version());
    REQUIRE(host::alloc(host::lookUpClass("ConfigSingle")) == allocated);
    REQUIRE(ConfigSingle::sharedConfigSingle() == config);
    REQUIRE(text(config->version()) == "7");
    return std::string();
  });
}

TEST(ConfigSingle, ConcurrentFirstCallsMakeOneObjectAndSetSevenOnce) {
  inFreshProcess([] {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::shared_ptr<ConfigSingle>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // All threads count in and spin until the eighth arrives, so their first calls overlap as
        // closely as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        // Odd threads reach the instance by the accessor alone; even ones allocate first, so both
        // first-use paths race.
        if (i % 2) {
          seen[i] = ConfigSingle::sharedConfigSingle();
        } else {
          seen[i] = std::dynamic_pointer_cast<ConfigSingle>(host::alloc(host::lookUpClass("ConfigSingle")));
          ConfigSingle::sharedConfigSingle();
        }
        // A second "7" written after this would overwrite the thread's own text.
        seen[i]->setVersion(NSString::make("v" + std::to_string(i)));
      });
    }
    for (auto& t : threads) t.join();
    // Eight threads, one object.
    for (auto& s : seen) REQUIRE(s && s == seen[0]);
    std::string v = text(seen[0]->version());
    // A final text of "v0" to "v7" has two characters, so it fails if a late "7" overwrote the
    // thread's own text.
    REQUIRE(v.size() == 2 && v[0] == 'v');
    return std::string();
  });
}

TEST(ConfigSingle, NothingIsStoredBeforeTheFirstStore) {
  inFreshProcess([] {
    auto config = ConfigSingle::sharedConfigSingle();
    REQUIRE(config->getArgc() == 0);
    // With no store yet, the vector is null, unlike a store of zero arguments, which gives a
    // vector holding only null.
    REQUIRE(config->getArgvs() == nullptr);
    return std::string();
  });
}

TEST(ConfigSingle, StoreCopiesTheStringsIntoBuffersOfTheirOwn) {
  auto config = ConfigSingle::sharedConfigSingle();
  char root[] = "/home/u/Documents/game/base";
  const char* argv[] = {root};
  config->storeArguments(1, argv);
  ASSERT_EQ(config->getArgc(), 1);
  char** stored = config->getArgvs();
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored[0], nullptr);
  // The stored pointer differs from the caller's buffer, so this is a copy.
  EXPECT_NE(stored[0], root);
  EXPECT_STREQ(stored[0], "/home/u/Documents/game/base");
  EXPECT_EQ(stored[1], nullptr);
  // Overwriting the caller's buffer leaves the stored text unchanged.
  std::memset(root, 'x', sizeof root - 1);
  EXPECT_STREQ(stored[0], "/home/u/Documents/game/base");
}

TEST(ConfigSingle, StoreOfNothingGivesAVectorHoldingOnlyNull) {
  auto config = ConfigSingle::sharedConfigSingle();
  config->storeArguments(0, nullptr);
  EXPECT_EQ(config->getArgc(), 0);
  ASSERT_NE(config->getArgvs(), nullptr);
  EXPECT_EQ(config->getArgvs()[0], nullptr);

  // A negative count is a caller's error: stored as an empty vector.
  config->storeArguments(-3, nullptr);
  EXPECT_EQ(config->getArgc(), 0);
  ASSERT_NE(config->getArgvs(), nullptr);
  EXPECT_EQ(config->getArgvs()[0], nullptr);
}

TEST(ConfigSingle, ALaterStoreReplacesTheVectorButKeepsTheEarlierOneReadable) {
  auto config = ConfigSingle::sharedConfigSingle();
  {
    std::string a = "first";
    const char* argv[] = {a.c_str()};
    config->storeArguments(1, argv);
  }
  // The strings behind the first store are already destroyed here, so the stored text can only
  // come from the copy.
  char** firstVector = config->getArgvs();
  const char* firstString = firstVector[0];
  {
    std::string b = "second", c = "third";
    // The count of 2 decides how many entries are read, so the third is ignored.
    const char* argv[] = {b.c_str(), c.c_str(), "not read"};
    config->storeArguments(2, argv);
  }
  ASSERT_EQ(config->getArgc(), 2);
  char** second = config->getArgvs();
  ASSERT_NE(second, firstVector);
  EXPECT_STREQ(second[0], "second");
  EXPECT_STREQ(second[1], "third");
  EXPECT_EQ(second[2], nullptr);
  // Under AddressSanitizer, reading a freed vector would be reported here.
  EXPECT_STREQ(firstVector[0], "first");
  EXPECT_STREQ(firstString, "first");
}

TEST(ConfigSingle, OperationsAreReachableBySelector) {
  host::id config =
      host::detail::fromValue<host::id>(host::send(host::lookUpClass("ConfigSingle"), "sharedConfigSingle"));
  ASSERT_EQ(config, ConfigSingle::sharedConfigSingle());
  std::string root = "/games/q/base";
  const char* argv[] = {root.c_str()};
  // The selector takes the count as a 64-bit integer and the vector as an untyped pointer.
  host::send(config, "storeArguments:AndArguments:", {std::int64_t{1}, static_cast<void*>(argv)});
  EXPECT_EQ(std::get<std::int64_t>(host::send(config, "getArgc")), 1);
  auto** stored = static_cast<char**>(std::get<void*>(host::send(config, "getArgvs")));
  EXPECT_STREQ(stored[0], "/games/q/base");

  for (const char* prop : {"docpath", "mediapath", "version"}) {
    // For example, "docpath" becomes "setDocpath:".
    std::string setter = std::string("set") + char(std::toupper(prop[0])) + (prop + 1) + ":";
    host::send(config, setter, {host::Value(host::id(NSString::make(std::string("/p/") + prop)))});
    auto got = std::dynamic_pointer_cast<NSString>(std::get<host::id>(host::send(config, prop)));
    ASSERT_TRUE(got) << prop;
    EXPECT_EQ(got->str(), std::string("/p/") + prop);
  }
}

TEST(ConfigSingle, PathPropertiesStartEmptyAndHoldWhatIsSet) {
  inFreshProcess([] {
    auto config = ConfigSingle::sharedConfigSingle();
    REQUIRE(!config->docpath() && !config->mediapath());
    config->setDocpath(NSString::make("/d"));
    config->setMediapath(NSString::make("/m"));
    REQUIRE(text(config->docpath()) == "/d" && text(config->mediapath()) == "/m");
    config->setDocpath(nullptr);
    REQUIRE(!config->docpath() && text(config->mediapath()) == "/m");
    return std::string();
  });
}

TEST(ConfigSingle, VersionReadOnAnotherThreadIsAlwaysOneWholeText) {
  auto config = ConfigSingle::sharedConfigSingle();
  // One text is longer than a short-string buffer, so a read that mixes two writes would produce a
  // text outside this set.
  const std::set<std::string> texts = {"8.0.3", "7.4.11-with-a-longer-text-than-the-short-string-buffer", "8.1"};
  config->setVersion(NSString::make("8.1"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i)
      for (const auto& t : texts) config->setVersion(NSString::make(t));
    done = true;
  });
  int reads = 0, bad = 0;
  // Reads are counted only while the writer is still running; null or any unlisted text counts as
  // bad.
  while (!done.load()) {
    auto v = config->version();
    if (!v || !texts.count(v->str())) ++bad;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
}

}  // namespace
