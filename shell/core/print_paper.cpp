#include "print_paper.h"

#include <cmath>
#include <string>

namespace zorvane {

namespace {

// The sheets the page offers: the page's name for each, the print system's,
// and the size.
struct StandardPaper {
  std::string_view pageName;
  std::string_view printName;
  PaperSize size;
};

constexpr StandardPaper kStandardPapers[] = {
    {"a4", "iso_a4", {210.0, 297.0}},
    {"letter", "na_letter", {215.9, 279.4}},
};

// Sizes arrive through text and arithmetic on the page; half a millimetre
// tells the offered papers apart and absorbs any rounding.
constexpr double kToleranceMm = 0.5;

bool near(double a, double b) { return std::fabs(a - b) <= kToleranceMm; }

}  // namespace

Status checkPaperSide(double mm) {
  if (!std::isfinite(mm) || mm < kMinPaperMm || mm > kMaxPaperMm) {
    return failure("a paper side must be between " + std::to_string(int(kMinPaperMm)) + " and " +
                   std::to_string(int(kMaxPaperMm)) + " mm");
  }
  return success();
}

std::optional<std::string_view> standardPaperName(const PaperSize& paper) {
  for (const auto& standard : kStandardPapers) {
    if (near(paper.widthMm, standard.size.widthMm) &&
        near(paper.heightMm, standard.size.heightMm)) {
      return standard.printName;
    }
  }
  return std::nullopt;
}

std::optional<PaperSize> exportPaperNamed(std::string_view name) {
  for (const auto& standard : kStandardPapers) {
    if (standard.pageName == name) return standard.size;
  }
  return std::nullopt;
}

}  // namespace zorvane
