// NSLocale's preferred languages, from the process locale as this host has it.
#pragma once

#include <memory>
#include <string>

#include "host/foundation/foundation.h"

namespace host {

class NSLocale : public NSObject {
 public:
  // One language tag: from the first of LANGUAGE (its first entry), LC_ALL,
  // LC_MESSAGES and LANG that is set and not empty, read anew on each call,
  // codeset and modifier dropped and "_" written "-" ("de_DE.UTF-8" gives
  // "de-DE"); "en" for the C or POSIX locale or when none is set.
  static std::shared_ptr<NSArray> preferredLanguages();
};

// The language tag of one locale name, as preferredLanguages makes it.
std::string languageTagForLocale(std::string_view locale);

}  // namespace host
