// The process-wide configuration object: the engine argument vector that the game
// start hands to SDL_main, and the engine version text of the latest start request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"

class ConfigSingle : public host::NSObject {
 public:
  ~ConfigSingle() override;

  // The one instance; made on first use from any thread, never destroyed.
  static std::shared_ptr<ConfigSingle> sharedConfigSingle();
  // Allocation of the class arrives here: it always yields the one instance.
  static host::id allocWithZone(void* zone);
  host::id copyWithZone(void* zone);

  // Copies argc strings of argv into buffers of their own. The vector handed out
  // before stays valid: no stored vector is ever freed. Main thread only.
  void storeArguments(std::int32_t argc, const char* const* argv);
  std::int32_t getArgc() const;
  // NULL-terminated; null before the first store.
  char** getArgvs() const;

  host::NSStringRef docpath() const { return _docpath; }
  void setDocpath(host::NSStringRef docpath) { _docpath = std::move(docpath); }
  host::NSStringRef mediapath() const { return _mediapath; }
  void setMediapath(host::NSStringRef mediapath) { _mediapath = std::move(mediapath); }
  // Safe to read while another thread sets it: a reader gets the old or the new
  // string, whole.
  host::NSStringRef version() const;
  void setVersion(host::NSStringRef version);

 private:
  host::NSStringRef _docpath;
  host::NSStringRef _mediapath;
  host::NSStringRef _version;
  mutable std::mutex version_mutex_;
};
