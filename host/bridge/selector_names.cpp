/*
 * Converts between Python names and selectors by swapping each '_' for ':' or back, character for
 * character, so lengths never change.
 */
#include "host/bridge/selector_names.h"

#include <algorithm>

namespace host::bridge {

std::string selectorForName(std::string_view name) {
  std::string selector(name);
  std::replace(selector.begin(), selector.end(), '_', ':');
  return selector;
}

std::string nameForSelector(std::string_view selector) {
  std::string name(selector);
  std::replace(name.begin(), name.end(), ':', '_');
  return name;
}

}  // namespace host::bridge
