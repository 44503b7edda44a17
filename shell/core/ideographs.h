#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zorvane {

// Radicals and strokes that CJK fonts draw with the very glyph of the
// ideograph they come from (⽂ and 文, ⻚ and 页).
bool isRadicalLookAlike(char32_t c);

bool isUnifiedIdeograph(char32_t c);

// A PDF gives back one character per glyph. `written` is what the PDF says
// a glyph reads as (nothing if it says nothing), `sameGlyph` the characters
// the font draws with that glyph. Returns a better reading, if any: the
// unified ideograph where the PDF names a radical look-alike the document
// never contains (radicals are compatibility forms that running text
// avoids), or any character the glyph stands for where the PDF names none.
std::optional<char32_t> betterReading(std::optional<char32_t> written,
                                      const std::vector<char32_t>& sameGlyph,
                                      const std::set<char32_t>& writtenInDocument);

// The radical look-alikes a document's text (UTF-8) contains, which must
// keep reading as themselves.
std::set<char32_t> radicalLookAlikesIn(std::string_view utf8);

}  // namespace zorvane
