#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace zorvane {

// One face of a font file on this machine.
struct FontFace {
  std::filesystem::path file;
  unsigned index = 0;
};

// Finds the installed face a PostScript name (NotoSansCJKsc-Regular) names.
using FontFinder = std::function<std::optional<FontFace>(const std::string& postScriptName)>;

// The faces fontconfig knows.
FontFinder installedFonts();

// Rewrites a PDF the web engine printed, in place, so that its text is
// searchable and its fonts are small: glyphs it drew one by one as paths
// become a subset of the installed font they came from, whole embedded
// fonts are cut down to the glyphs the pages use, and a glyph a font shares
// between a radical and its ideograph reads as the ideograph unless
// `documentText` (the printed document's source, UTF-8) holds the radical
// itself. The file is replaced only when the rewrite succeeded.
Status tidyPrintedPdf(const std::filesystem::path& pdf, const FontFinder& findFont,
                      std::string_view documentText = {});

}  // namespace zorvane
