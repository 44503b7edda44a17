#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zorvane {

// Radicals and strokes that CJK fonts draw with the very glyph of the
// ideograph they come from (⽂ and 文, ⻚ and 页).
bool isRadicalLookAlike(char32_t c);

// The ideographs running Chinese text is written in (U+4E00 to U+9FFF).
bool isCommonIdeograph(char32_t c);

// Characters a font may draw with the glyph of a common ideograph or
// bracket, which a PDF reader then cannot tell from it: radicals and
// strokes, compatibility ideographs, the rare ideographs of the extension
// blocks and the old angle brackets 〈 〉.
bool isLookAlike(char32_t c);

// A PDF gives back one character per glyph. `written` is what the PDF says
// a glyph reads as (nothing if it says nothing), `sameGlyph` the characters
// the font draws with that glyph. Returns a better reading, if any: the
// common ideograph where the PDF names a look-alike the document never
// contains (running text avoids them), or any character the glyph stands
// for where the PDF names none. A look-alike the document contains keeps
// its reading unless the document contains the ideograph too: one glyph
// can read only one way, and running text needs the ideograph.
std::optional<char32_t> betterReading(std::optional<char32_t> written,
                                      const std::vector<char32_t>& sameGlyph,
                                      const std::set<char32_t>& inDocument);

// The characters of a document's text (UTF-8) from the CJK blocks on
// (U+2E80 and above), the ones a reading may be chosen between.
std::set<char32_t> cjkCharactersIn(std::string_view utf8);

}  // namespace zorvane
