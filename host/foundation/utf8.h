#pragma once

#include <string_view>

namespace host {

// Whether bytes are well-formed UTF-8: no overlong forms, surrogates or values
// past U+10FFFF. What a string made from UTF-8 bytes needs.
bool isValidUTF8(std::string_view bytes);

}  // namespace host
