/*
 * Turns the process locale, read from the environment, into the single language tag that NSLocale
 * reports. It also registers preferredLanguages with the runtime as a class method.
 */
#include "host/foundation/locale.h"

#include <cstdlib>

namespace host {

std::string languageTagForLocale(std::string_view locale) {
  // find_first_of gives npos when neither '.' nor '@' is present, and substr then keeps the whole
  // name: "fr_CA@euro" gives "fr_CA", while "en_US" stays as it is.
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en";
  std::string tag(name);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::shared_ptr<NSArray> NSLocale::preferredLanguages() {
  std::string_view locale;
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    locale = value;
    // LANGUAGE is a list in order of preference, "de_DE:en".
    if (variable[1] == 'A') locale = locale.substr(0, locale.find(':'));
    break;
  }
  // With no variable set, locale stays empty and the tag comes out as "en".
  return NSArray::arrayWithObjects({NSString::make(languageTagForLocale(locale))});
}

namespace {

const bool registered = ClassBuilder::make<NSLocale>("NSLocale")
                            .classMethod("preferredLanguages", "@16@0:8", &NSLocale::preferredLanguages)
                            .commit();

}  // namespace

}  // namespace host
