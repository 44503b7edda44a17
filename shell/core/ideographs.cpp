/*
 * Sorts code points into classes by Unicode range and uses those classes to choose between
 * characters that share a glyph. The set built from the document's text feeds that choice: it
 * first narrows the candidates, then can veto the winner. Nothing is kept between calls.
 */
#include "ideographs.h"

namespace zorvane {
namespace {

bool isCompatibilityIdeograph(char32_t c) {
  return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool isExtensionIdeograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2EBEF) ||
         (c >= 0x30000 && c <= 0x323AF);
}

// Angle brackets Unicode deprecated in favour of the CJK ones.
bool isOldAngleBracket(char32_t c) { return c == 0x2329 || c == 0x232A; }
bool isCjkAngleBracket(char32_t c) { return c == 0x3008 || c == 0x3009; }

// Taking the lowest code point makes the choice independent of the order of the candidates.
void keepLowest(std::optional<char32_t>& best, char32_t candidate) {
  if (!best || candidate < *best) best = candidate;
}

}  // namespace

bool isRadicalLookAlike(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2EFF)      // CJK Radicals Supplement
         || (c >= 0x2F00 && c <= 0x2FDF)   // Kangxi Radicals
         || (c >= 0x31C0 && c <= 0x31EF);  // CJK Strokes
}

bool isCommonIdeograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool isLookAlike(char32_t c) {
  return isRadicalLookAlike(c) || isCompatibilityIdeograph(c) || isExtensionIdeograph(c) ||
         isOldAngleBracket(c);
}

// With U+2F42 written, U+2F42 and U+6587 sharing the glyph and only U+6587 in the document, `held`
// is U+6587 alone and becomes the answer. If the document holds only U+2F42, no better class is
// found and the reading stays.
std::optional<char32_t> betterReading(std::optional<char32_t> written,
                                      const std::vector<char32_t>& sameGlyph,
                                      const std::set<char32_t>& inDocument) {
  if (written && !isLookAlike(*written)) return std::nullopt;
  // The characters the document holds are the likelier ones.
  std::vector<char32_t> held;
  for (char32_t candidate : sameGlyph) {
    if (inDocument.count(candidate)) held.push_back(candidate);
  }
  std::optional<char32_t> common, ideograph, bracket, anything;
  for (char32_t candidate : held.empty() ? sameGlyph : held) {
    if (isCommonIdeograph(candidate)) keepLowest(common, candidate);
    if (isExtensionIdeograph(candidate)) keepLowest(ideograph, candidate);
    if (isCjkAngleBracket(candidate)) keepLowest(bracket, candidate);
    keepLowest(anything, candidate);
  }
  std::optional<char32_t> better = common ? common : bracket;
  // A radical drawn like a rare ideograph: still an ideograph, not a radical.
  if (!better && written && ideograph && !isExtensionIdeograph(*written)) better = ideograph;
  if (!written) return better ? better : anything;
  if (!better || *better == *written) return std::nullopt;
  // Decides only when no candidate is in the document, which means `written` was not among them;
  // otherwise `better` already comes from `held`.
  if (inDocument.count(*written) && !inDocument.count(*better)) return std::nullopt;
  return better;
}

std::set<char32_t> cjkCharactersIn(std::string_view utf8) {
  std::set<char32_t> found;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > utf8.size()) break;
    // The mask strips the length bits from the lead byte: E6 96 87 starts as 6 and grows through
    // 0x196 to U+6587.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool wellFormed = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      wellFormed = wellFormed && (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (wellFormed && c >= 0x2E80) found.insert(c);
    // After a malformed sequence only one byte is skipped, so a valid character starting inside it
    // is still found.
    i += wellFormed ? length : 1;
  }
  return found;
}

}  // namespace zorvane
