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

// Characters a font may draw with the glyph of a common ideograph, which a
// PDF reader then cannot tell from it: radicals and strokes, compatibility
// ideographs and the rare ideographs of the extension blocks.
bool isLookAlike(char32_t c);

// A PDF gives back one character per glyph. `written` is what the PDF says
// a glyph reads as (nothing if it says nothing), `sameGlyph` the characters
// the font draws with that glyph. Returns a better reading, if any: the
// common ideograph where the PDF names a look-alike the document never
// contains (running text avoids them), or any character the glyph stands
// for where the PDF names none.
std::optional<char32_t> betterReading(std::optional<char32_t> written,
                                      const std::vector<char32_t>& sameGlyph,
                                      const std::set<char32_t>& writtenInDocument);

// The look-alikes a document's text (UTF-8) contains, which must keep
// reading as themselves.
std::set<char32_t> lookAlikesIn(std::string_view utf8);

}  // namespace zorvane
