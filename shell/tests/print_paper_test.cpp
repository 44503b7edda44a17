/*
 * Checks which paper sizes, in millimetres, get a standard name and which side lengths are
 * accepted at all.
 */
#include "print_paper.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorvane {
namespace {

// Small rounding is tolerated: 210.3 by 296.6 is off by 0.3 and 0.4 and still A4, while 211 is off
// by 1 and has no name.
TEST(PrintPaper, StandardSheetsAreKnownByTheirNames) {
  const struct {
    PaperSize paper;
    std::optional<std::string_view> name;
  } cases[] = {
      {{210, 297}, "iso_a4"},        {{210.3, 296.6}, "iso_a4"},  // rounding on the page's side
      {{215.9, 279.4}, "na_letter"}, {{216, 279}, "na_letter"},
      {{297, 210}, std::nullopt},  // landscape is not what the page lays out
      {{148, 210}, std::nullopt},    {{211, 297}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standardPaperName(c.paper), c.name) << c.paper.widthMm << " x " << c.paper.heightMm;
  }
}

TEST(PrintPaper, SidesOutsideWhatAPrinterTakesAreRefused) {
  EXPECT_TRUE(checkPaperSide(25));
  EXPECT_TRUE(checkPaperSide(2000));
  EXPECT_TRUE(checkPaperSide(215.9));
  // Both limits, 25 and 2000, are themselves accepted. NaN needs its own case because every
  // ordered comparison with it is false.
  for (double bad : {24.9, 2000.1, 0.0, -210.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(checkPaperSide(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorvane
