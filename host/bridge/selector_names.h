// Python names of selectors: each "_" of a name stands for a ":" of its
// selector ("initWithFile_" names "initWithFile:").
#pragma once

#include <string>
#include <string_view>

namespace host::bridge {

std::string selectorForName(std::string_view name);
std::string nameForSelector(std::string_view selector);

}  // namespace host::bridge
