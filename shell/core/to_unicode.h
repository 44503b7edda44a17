#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zorvane {

// What a PDF font's ToUnicode map says each character code stands for. The
// codes are one or two bytes wide, as the font's encoding reads them.
struct ToUnicodeMap {
  int codeBytes = 1;
  std::map<std::uint32_t, std::u32string> text;
};

// Reads the character mappings of a ToUnicode CMap (bfchar and bfrange
// sections); anything else in the program is skipped.
ToUnicodeMap parseToUnicode(std::string_view cmap);

// Writes a ToUnicode CMap any PDF reader understands.
std::string writeToUnicode(const ToUnicodeMap& map);

}  // namespace zorvane
