#include "launcher/config_single.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/dispatch/dispatch.h"

namespace {

// Held until the process ends; never destroyed, not even by static destruction,
// since other threads may still reach the instance while the process exits.
std::shared_ptr<ConfigSingle>& sharedInstance() {
  static auto* instance = new std::shared_ptr<ConfigSingle>();
  return *instance;
}

host::dispatch_once_t sharedConfigSingleFlag;
host::dispatch_once_t allocWithZoneFlag;

std::int32_t storedArgc = 0;
char** storedArgvs = nullptr;

// Every vector ever stored, so that the ones a later store replaced stay
// reachable (and leak checkers see them as kept, which they are).
std::vector<char**>& storedVectors() {
  static auto* vectors = new std::vector<char**>();
  return *vectors;
}

host::Class* configSingleClass() {
  static host::Class* cls = host::lookUpClass("ConfigSingle");
  return cls;
}

void allocWithZoneOnce(void* /*zone: the base allocation takes none*/) {
  sharedInstance() = std::static_pointer_cast<ConfigSingle>(configSingleClass()->allocate());
}

void sharedConfigSingleOnce() {
  // The ordinary allocation arrives at allocWithZone:, then the base initialiser.
  auto object = std::static_pointer_cast<ConfigSingle>(host::newObject(configSingleClass()));
  // Always the object allocWithZone: stored already; writing it again would race
  // with readers that came through allocWithZone: on other threads.
  if (sharedInstance() != object) sharedInstance() = object;
  object->setVersion(host::NSString::make("7"));
}

}  // namespace

ConfigSingle::~ConfigSingle() {
  _version.reset();
  _mediapath.reset();
  _docpath.reset();
}

std::shared_ptr<ConfigSingle> ConfigSingle::sharedConfigSingle() {
  host::dispatch_once(sharedConfigSingleFlag, sharedConfigSingleOnce);
  return sharedInstance();
}

host::id ConfigSingle::allocWithZone(void* zone) {
  host::dispatch_once(allocWithZoneFlag, [zone] { allocWithZoneOnce(zone); });
  return sharedInstance();
}

host::id ConfigSingle::copyWithZone(void*) { return sharedInstance(); }

void ConfigSingle::storeArguments(std::int32_t argc, const char* const* argv) {
  // A negative count, or a count without a vector, is a caller's error; it
  // stores an empty vector rather than one it cannot fill.
  std::int32_t count = argc < 0 || !argv ? 0 : argc;
  auto** vector = static_cast<char**>(std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(char*)));
  if (!vector) return;  // out of memory: the earlier store stays in place
  for (std::int32_t i = 0; i < count; ++i) {
    const char* s = argv[i];
    if (!s) {
      vector[i] = nullptr;
      continue;
    }
    std::size_t size = std::strlen(s) + 1;
    vector[i] = static_cast<char*>(std::malloc(size));
    if (vector[i]) std::memcpy(vector[i], s, size);
  }
  vector[count] = nullptr;
  // The earlier vector is deliberately kept: pointers taken from it stay valid.
  storedVectors().push_back(vector);
  storedArgc = count;
  storedArgvs = vector;
}

std::int32_t ConfigSingle::getArgc() const { return storedArgc; }

char** ConfigSingle::getArgvs() const { return storedArgvs; }

host::NSStringRef ConfigSingle::version() const {
  std::lock_guard lock(version_mutex_);
  return _version;
}

void ConfigSingle::setVersion(host::NSStringRef version) {
  host::NSStringRef old;
  {
    std::lock_guard lock(version_mutex_);
    old = std::exchange(_version, std::move(version));
  }
  // The old string is released outside the lock; readers hold their own reference.
}

namespace {

host::Value sharedConfigSingleImp() { return host::Value(host::id(ConfigSingle::sharedConfigSingle())); }
host::Value allocWithZoneImp(void* zone) { return host::Value(ConfigSingle::allocWithZone(zone)); }

const bool registered = host::ClassBuilder::make<ConfigSingle>("ConfigSingle")
                            .classMethod("sharedConfigSingle", "@16@0:8", &sharedConfigSingleImp)
                            .classMethod("allocWithZone:", "@24@0:8^{_NSZone=}16", &allocWithZoneImp)
                            .method("copyWithZone:", "@24@0:8^{_NSZone=}16", &ConfigSingle::copyWithZone)
                            .method("storeArguments:AndArguments:", "v28@0:8i16^*20", &ConfigSingle::storeArguments)
                            .method("getArgc", "i16@0:8", &ConfigSingle::getArgc)
                            .method("getArgvs", "^*16@0:8", &ConfigSingle::getArgvs)
                            .method("docpath", "@16@0:8", &ConfigSingle::docpath)
                            .method("setDocpath:", "v24@0:8@16", &ConfigSingle::setDocpath)
                            .method("mediapath", "@16@0:8", &ConfigSingle::mediapath)
                            .method("setMediapath:", "v24@0:8@16", &ConfigSingle::setMediapath)
                            .method("version", "@16@0:8", &ConfigSingle::version)
                            .method("setVersion:", "v24@0:8@16", &ConfigSingle::setVersion)
                            .commit();

}  // namespace
