#pragma once

#include <optional>
#include <string_view>

#include "result.h"

namespace zorvane {

// The sheet a print document is laid out for, portrait, in millimetres.
// The web engine ignores the document's own page size, so the page names
// the sheet before it asks for the print panel.
struct PaperSize {
  double widthMm = 0;
  double heightMm = 0;
};

inline constexpr double kMinPaperMm = 25;
inline constexpr double kMaxPaperMm = 2000;

// Checks one side of a sheet the page asked for.
Status checkPaperSide(double mm);

// The name the print system knows a standard sheet by ("iso_a4",
// "na_letter"), so the panel shows it as that paper rather than a custom
// size; nothing for any other size.
std::optional<std::string_view> standardPaperName(const PaperSize& paper);

// The sheets a PDF can be exported on, by the names the page uses for them
// ("a4", "letter"); nothing for any other name.
std::optional<PaperSize> exportPaperNamed(std::string_view name);

}  // namespace zorvane
