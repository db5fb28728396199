// Comparisons of names the way Foundation's strings compare them.
#pragma once

#include <string_view>

namespace host {

// Equal but for the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Foundation's standard name order as the file browser shows names: letters
// compared without regard to case, runs of digits by their numeric value, ties
// broken by the bytes. Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace host
