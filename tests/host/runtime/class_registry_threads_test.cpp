// Classes register while other threads ask objects for their class and classes
// for their superclass, as when a library loads on one thread while others
// send messages. The thread sanitizer build reports any access to the class
// table or to a class's resolved superclass that no lock orders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/runtime/runtime.h"

namespace {

constexpr int kLayers = 24;

// Layer<n> derives from Layer<n - 1>; each registers with the one below as its superclass.
template <int N>
class Layer : public Layer<N - 1> {};
template <>
class Layer<0> : public host::NSObject {};

// Never registered: it answers as the deepest layer registered so far.
class BelowAll : public Layer<kLayers - 1> {};

std::string layerName(int n) { return "ThreadsLayer" + std::to_string(n); }

template <int N>
void registerLayer() {
  if constexpr (N == 0)
    host::ClassBuilder::make<Layer<0>>(layerName(0)).commit();
  else
    host::ClassBuilder::make<Layer<N>, Layer<N - 1>>(layerName(N)).commit();
}

template <int... N>
void registerLayers(std::integer_sequence<int, N...>) {
  (registerLayer<N>(), ...);
}

TEST(ClassRegistryThreads, ClassesRegisterWhileOthersAskForClassesAndSuperclasses) {
  std::atomic<bool> done{false};
  std::atomic<int> asked{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      auto object = std::make_shared<BelowAll>();
      // At least one round after the last registration, so that the cache holds
      // what the finished table answers.
      bool last = false;
      while (!last) {
        last = done.load(std::memory_order_acquire);
        for (host::Class* c = object->isa(); c; c = c->superclass()) c->isSubclassOf(c);
        for (host::Class* c : host::allClasses()) c->superclass();
        asked.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::thread registrar([&] {
    registerLayers(std::make_integer_sequence<int, kLayers>{});
    done.store(true, std::memory_order_release);
  });
  registrar.join();
  for (auto& r : readers) r.join();
  EXPECT_GE(asked.load(), 4);

  // Whatever the readers cached while the table grew, the answers are those of the finished table.
  auto object = std::make_shared<BelowAll>();
  EXPECT_EQ(object->isa(), host::lookUpClass(layerName(kLayers - 1)));
  for (int n = 1; n < kLayers; ++n) {
    host::Class* cls = host::lookUpClass(layerName(n));
    ASSERT_NE(cls, nullptr) << layerName(n);
    EXPECT_EQ(cls->superclass(), host::lookUpClass(layerName(n - 1))) << layerName(n);
  }
  EXPECT_EQ(host::lookUpClass(layerName(0))->superclass(), host::lookUpClass("NSObject"));
}

}  // namespace
