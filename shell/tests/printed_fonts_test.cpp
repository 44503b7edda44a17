#include "printed_fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "test_support.h"

namespace zorvane {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Printed by the web engine from the HTML beside it: Chinese in a Japanese
// face, so the engine drew each glyph as a path, read two of them back as
// radicals (⾥ ⻚) and some as nothing at all.
const std::string kDrawnAsPaths =
    std::string(ZORVANE_FIXTURE_DIR) + "/printing/chinese-drawn-as-paths.pdf";
constexpr std::string_view kWritten = "里文页中文文档这里是页面门人";

std::string output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[4096];
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, n);
  }
  return text;
}

std::string textOf(const std::string& pdf) {
  std::string text = output("pdftotext -q '" + pdf + "' -");
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return text;
}

std::string copyOfFixture(const TempDir& dir) {
  const std::string pdf = dir / "printed.pdf";
  std::filesystem::copy_file(kDrawnAsPaths, pdf);
  return pdf;
}

TEST(PrintedFonts, PathGlyphsBecomeASearchableSubsetOfTheirFont) {
  TempDir dir;
  const std::string pdf = copyOfFixture(dir);
  ASSERT_NE(textOf(pdf), kWritten);  // the fault the rewrite is for

  ASSERT_TRUE(tidyPrintedPdf(pdf, installedFonts()));
  EXPECT_EQ(textOf(pdf), kWritten);
  const std::string fonts = output("pdffonts '" + pdf + "'");
  EXPECT_EQ(fonts.find("Type 3"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+NotoSansCJKjp-Regular"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("CID Type 0C       Custom           yes yes yes"), std::string::npos)
      << fonts;
  EXPECT_LT(std::filesystem::file_size(pdf), std::filesystem::file_size(kDrawnAsPaths));

  // A second pass finds nothing left to do and changes nothing that matters.
  ASSERT_TRUE(tidyPrintedPdf(pdf, installedFonts()));
  EXPECT_EQ(textOf(pdf), kWritten);
}

TEST(PrintedFonts, PagesLookTheSameAfterTheRewrite) {
  TempDir dir;
  const std::string pdf = copyOfFixture(dir);
  ASSERT_TRUE(tidyPrintedPdf(pdf, installedFonts()));
  // Rendered in grey: the same outlines in the same places leave only a
  // few pixels of antialiasing between the two; a wrong glyph leaves many.
  output("pdftoppm -r 100 -gray '" + kDrawnAsPaths + "' '" + (dir / "before") + "'");
  output("pdftoppm -r 100 -gray '" + pdf + "' '" + (dir / "after") + "'");
  const std::string before = readFile(dir / "before-1.pgm");
  const std::string after = readFile(dir / "after-1.pgm");
  ASSERT_EQ(before.size(), after.size());
  std::size_t inked = 0, differing = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const int a = static_cast<unsigned char>(before[i]);
    const int b = static_cast<unsigned char>(after[i]);
    if (a < 128) ++inked;
    if (std::abs(a - b) > 96) ++differing;
  }
  EXPECT_GT(inked, 1000u);
  EXPECT_LT(differing, inked / 50) << differing << " of " << inked;
}

TEST(PrintedFonts, ARadicalTheDocumentWritesStaysARadical) {
  TempDir dir;
  const std::string pdf = copyOfFixture(dir);
  ASSERT_TRUE(tidyPrintedPdf(pdf, installedFonts(), "<p>部首：⾥</p>"));
  const std::string text = textOf(pdf);
  EXPECT_EQ(text, "⾥文页中文文档这⾥是页面门人");
}

TEST(PrintedFonts, WithoutTheFontThePathsStayAndTheFileStillPrints) {
  TempDir dir;
  const std::string pdf = copyOfFixture(dir);
  const FontFinder nothingInstalled = [](const std::string&) { return std::nullopt; };
  ASSERT_TRUE(tidyPrintedPdf(pdf, nothingInstalled));
  EXPECT_NE(output("pdffonts '" + pdf + "'").find("Type 3"), std::string::npos);
  EXPECT_EQ(output("pdfinfo '" + pdf + "' | grep -c '^Pages: *1$'"), "1\n");

  // A name that leads to something that is not a font is the same as none.
  writeFile(dir / "not-a-font.otf", "nothing here");
  const FontFinder wrongFile = [&](const std::string&) {
    return FontFace{dir / "not-a-font.otf", 0};
  };
  ASSERT_TRUE(tidyPrintedPdf(pdf, wrongFile));
}

TEST(PrintedFonts, AFileThatIsNoPdfIsLeftAsItWas) {
  TempDir dir;
  const std::string notPdf = dir / "notes.pdf";
  writeFile(notPdf, "just some text");
  const auto result = tidyPrintedPdf(notPdf, installedFonts());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("printed PDF"), std::string::npos);
  EXPECT_EQ(readFile(notPdf), "just some text");
  EXPECT_EQ(testing::namesIn(dir.path()), std::vector<std::string>{"notes.pdf"});

  EXPECT_FALSE(tidyPrintedPdf(dir / "missing.pdf", installedFonts()));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.pdf"));
}

}  // namespace
}  // namespace zorvane
