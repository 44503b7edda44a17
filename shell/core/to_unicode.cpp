/*
 * Turns a ToUnicode CMap into a map from character code to text, and back again. On the way in,
 * the source is cut into hex strings, brackets and words, and the section keywords met so far
 * decide how the next hex string is read. On the way out, ranges are not rebuilt: each code that
 * has text gets its own bfchar entry. The code width travels with the map, so codes are written
 * back as wide as the source declared them.
 */
#include "to_unicode.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace zorvane {
namespace {

// For kHex, text holds just the digits, without the angle brackets or any blanks between them.
struct Token {
  enum Kind { kHex, kWord, kOpenArray, kCloseArray } kind;
  std::string text;
};

std::vector<Token> tokenize(std::string_view source) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < source.size()) {
    const char c = source[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if (c == '%') {
      while (at < source.size() && source[at] != '\n' && source[at] != '\r') ++at;
    } else if (c == '<' && at + 1 < source.size() && source[at + 1] == '<') {
      // Has to be tested before the single '<', or a dictionary would be read as a hex string.
      tokens.push_back({Token::kWord, "<<"});
      at += 2;
    } else if (c == '<') {
      const std::size_t end = source.find('>', at);
      if (end == std::string_view::npos) break;
      std::string hex;
      for (char h : source.substr(at + 1, end - at - 1)) {
        if (std::isxdigit(static_cast<unsigned char>(h))) hex += h;
      }
      tokens.push_back({Token::kHex, hex});
      at = end + 1;
    } else if (c == '[') {
      tokens.push_back({Token::kOpenArray, "["});
      ++at;
    } else if (c == ']') {
      tokens.push_back({Token::kCloseArray, "]"});
      ++at;
    } else {
      const std::size_t start = at;
      while (at < source.size() && !std::isspace(static_cast<unsigned char>(source[at])) &&
             std::string_view("<>[]%").find(source[at]) == std::string_view::npos) {
        ++at;
      }
      // A lone '>' ends the scan at once, so it is stepped over here; otherwise the outer loop
      // would never advance.
      if (at == start) ++at;
      tokens.push_back({Token::kWord, std::string(source.substr(start, at - start))});
    }
  }
  return tokens;
}

// Keeps the first eight digits, which fill 32 bits; an empty string is answered with 0 because
// stoul throws without digits.
std::uint32_t hexValue(const std::string& hex) {
  return hex.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
}

// ToUnicode targets are UTF-16BE, surrogate pairs included.
std::u32string decodeUtf16Hex(const std::string& hex) {
  std::u32string text;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const auto unit = static_cast<char32_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
    if (unit >= 0xD800 && unit < 0xDC00 && i + 8 <= hex.size()) {
      const auto low = static_cast<char32_t>(std::stoul(hex.substr(i + 4, 4), nullptr, 16));
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        text += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 4;
        continue;
      }
    }
    // A surrogate without its partner is kept as it is.
    text += unit;
  }
  return text;
}

// The digit count is a minimum width: 0x41 with 4 becomes 0041, and a longer value is not cut.
std::string hex(std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

std::string encodeUtf16Hex(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out += hex(0xD800 + ((c - 0x10000) >> 10), 4);
      out += hex(0xDC00 + ((c - 0x10000) & 0x3FF), 4);
    } else {
      out += hex(c, 4);
    }
  }
  return out;
}

}  // namespace

ToUnicodeMap parseToUnicode(std::string_view cmap) {
  ToUnicodeMap map;
  const std::vector<Token> tokens = tokenize(cmap);
  enum { kNone, kSpace, kChar, kRange } section = kNone;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == Token::kWord) {
      if (token.text == "begincodespacerange")
        section = kSpace;
      else if (token.text == "beginbfchar")
        section = kChar;
      else if (token.text == "beginbfrange")
        section = kRange;
      else if (token.text.rfind("end", 0) == 0)
        section = kNone;
      continue;
    }
    if (token.kind != Token::kHex) continue;
    if (section == kSpace) {
      // A bound of 0000 has four digits, so codes are two bytes wide; with several ranges the last
      // one read decides.
      map.codeBytes = std::max<int>(1, static_cast<int>(token.text.size() / 2));
      ++i;  // the range's upper end
    } else if (section == kChar && i + 1 < tokens.size() && tokens[i + 1].kind == Token::kHex) {
      map.text[hexValue(token.text)] = decodeUtf16Hex(tokens[i + 1].text);
      ++i;
    } else if (section == kRange && i + 2 < tokens.size() && tokens[i + 1].kind == Token::kHex) {
      const std::uint32_t first = hexValue(token.text);
      const std::uint32_t last = hexValue(tokens[i + 1].text);
      // The order is tested first because the unsigned subtraction would wrap; a span above 0xFFFF
      // is dropped too.
      if (last < first || last - first > 0xFFFF) {
        i += 2;
        continue;
      }
      if (tokens[i + 2].kind == Token::kHex) {
        // A range counts up from its first target in the target's last unit.
        std::u32string target = decodeUtf16Hex(tokens[i + 2].text);
        // Codes 41 to 43 with target 0061 map 0x41 to a, 0x42 to b and 0x43 to c; the empty check
        // guards back().
        for (std::uint32_t code = first; code <= last && !target.empty(); ++code) {
          map.text[code] = target;
          ++target.back();
        }
        i += 2;
      } else if (tokens[i + 2].kind == Token::kOpenArray) {
        std::size_t j = i + 3;
        for (std::uint32_t code = first; j < tokens.size() && tokens[j].kind == Token::kHex;
             ++code, ++j) {
          // Array entries beyond the range's last code are consumed but not stored.
          if (code <= last) map.text[code] = decodeUtf16Hex(tokens[j].text);
        }
        // In a well-formed array j has stopped at the closing bracket, and the loop's own step
        // moves past it.
        i = j;
      }
    }
  }
  return map;
}

std::string writeToUnicode(const ToUnicodeMap& map) {
  const int digits = map.codeBytes * 2;
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<" +
      std::string(digits, '0') + "> <" + std::string(digits, 'F') + ">\nendcodespacerange\n";
  // A reader takes at most a hundred entries in one section.
  auto entry = map.text.begin();
  while (entry != map.text.end()) {
    std::string section;
    int count = 0;
    for (; entry != map.text.end() && count < 100; ++entry) {
      // Skipped before counting, so the number ahead of beginbfchar matches the entries written.
      if (entry->second.empty()) continue;
      section += "<" + hex(entry->first, digits) + "> <" + encodeUtf16Hex(entry->second) + ">\n";
      ++count;
    }
    if (count > 0) out += std::to_string(count) + " beginbfchar\n" + section + "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace zorvane
