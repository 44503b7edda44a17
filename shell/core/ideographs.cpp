#include "ideographs.h"

namespace zorvane {

bool isRadicalLookAlike(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2EFF)     // CJK Radicals Supplement
         || (c >= 0x2F00 && c <= 0x2FDF)  // Kangxi Radicals
         || (c >= 0x31C0 && c <= 0x31EF);  // CJK Strokes
}

bool isUnifiedIdeograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2EBEF) || (c >= 0x30000 && c <= 0x323AF);
}

std::optional<char32_t> betterReading(std::optional<char32_t> written,
                                      const std::vector<char32_t>& sameGlyph,
                                      const std::set<char32_t>& writtenInDocument) {
  if (written && (!isRadicalLookAlike(*written) || writtenInDocument.count(*written))) {
    return std::nullopt;
  }
  std::optional<char32_t> ideograph;
  std::optional<char32_t> anything;
  for (char32_t candidate : sameGlyph) {
    if (isUnifiedIdeograph(candidate) && (!ideograph || candidate < *ideograph)) {
      ideograph = candidate;
    }
    if (!anything || candidate < *anything) anything = candidate;
  }
  if (ideograph) return ideograph;
  if (!written) return anything;
  return std::nullopt;
}

std::set<char32_t> radicalLookAlikesIn(std::string_view utf8) {
  std::set<char32_t> found;
  // Every look-alike is three bytes long in UTF-8: E2 BA 80 to E2 BF 9F and
  // E3 87 80 to E3 87 AF.
  for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 != 0xE2 && b0 != 0xE3) continue;
    const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
    const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    const char32_t c = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if (isRadicalLookAlike(c)) found.insert(c);
  }
  return found;
}

}  // namespace zorvane
