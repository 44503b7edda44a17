#include <gtest/gtest.h>

#include "ideographs.h"
#include "to_unicode.h"

namespace zorvane {
namespace {

TEST(ToUnicode, ReadsCharactersRangesAndArraysOfEitherWidth) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar\n<0003> <0020>\n<00A6> <2FA5>\n<0010> <D835DC00>\nendbfchar\n"
      "2 beginbfrange\n<0020> <0022> <0041>\n<0030> <0031> [<6587> <0066006C>]\nendbfrange\n"
      "endcmap end end\n";
  const ToUnicodeMap map = parseToUnicode(cmap);
  EXPECT_EQ(map.codeBytes, 2);
  const std::map<std::uint32_t, std::u32string> expected = {
      {0x03, U" "}, {0xA6, U"\u2FA5"}, {0x10, U"\U0001D400"},  // a surrogate pair
      {0x20, U"A"}, {0x21, U"B"},      {0x22, U"C"},          {0x30, U"文"}, {0x31, U"fl"},
  };
  EXPECT_EQ(map.text, expected);

  // What is written reads back the same, sections of a hundred at most.
  ToUnicodeMap many{1, {}};
  for (std::uint32_t code = 0; code < 250; ++code)
    many.text[code] = std::u32string(1, 0x4E00 + code);
  const std::string written = writeToUnicode(many);
  EXPECT_EQ(parseToUnicode(written).text, many.text);
  EXPECT_EQ(parseToUnicode(written).codeBytes, 1);
  EXPECT_NE(written.find("50 beginbfchar"), std::string::npos);
  EXPECT_EQ(writeToUnicode(map).find("<0010> <D835DC00>") != std::string::npos, true);
}

TEST(ToUnicode, SurvivesBrokenInput) {
  for (const char* broken : {"", "beginbfchar <00", "beginbfrange <05> <01> <41> endbfrange",
                             "beginbfchar <zz> <0041> endbfchar", "beginbfrange <00> <FF> ["}) {
    EXPECT_NO_THROW(parseToUnicode(broken)) << broken;
  }
  EXPECT_TRUE(parseToUnicode("beginbfrange <05> <01> <0041> endbfrange").text.empty());
}

TEST(Ideographs, AGlyphSharedWithALookAlikeReadsAsTheCommonIdeograph) {
  const std::set<char32_t> none;
  const struct {
    std::optional<char32_t> written;
    std::vector<char32_t> sameGlyph;
    std::optional<char32_t> reading;
  } cases[] = {
      {U'\u2F42', {U'\u2F42', U'文'}, U'文'},     // Kangxi radical
      {U'\u2EDA', {U'\u2EDA', U'页'}, U'页'},     // radicals supplement
      {U'\u31D0', {U'\u31D0', U'一'}, U'一'},     // stroke
      {U'\u2F42', {U'\u2F42'}, std::nullopt},     // a radical drawn on its own stays
      {U'文', {U'\u2F42', U'文'}, std::nullopt},  // already right
      {U'A', {U'A', U'一'}, std::nullopt},        // only radicals are in doubt
      {std::nullopt, {U'\u2EC6', U'门'}, U'门'},  // nothing written: the ideograph
      {std::nullopt, {U'\uFF0C'}, U'\uFF0C'},     // nothing written: whatever the glyph is
      {std::nullopt, {}, std::nullopt},
      {U'\u2F42', {U'\u2F42', U'\U00020000', U'文'}, U'文'},  // the common ideograph
      {U'\U0002F8B6', {U'\U0002F8B6', U'拔'}, U'拔'},         // compatibility ideographs
      {U'\uFA4B', {U'\uFA4B', U'碑'}, U'碑'},
      {U'\u3B35', {U'\u3B35', U'胶'}, U'胶'},          // a rare ideograph of the same shape
      {U'\u3B35', {U'\u3B35'}, std::nullopt},          // ... drawn on its own
      {U'\u2F00', {U'\u2F00', U'\u3400'}, U'\u3400'},  // a radical like a rare ideograph
      {U'\u2329', {U'\u2329', U'\u3008'}, U'\u3008'},  // the old angle brackets
      {U'\u232A', {U'\u232A', U'\u3009'}, U'\u3009'},
      {U'\u2329', {U'\u2329'}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(betterReading(c.written, c.sameGlyph, none), c.reading)
        << (c.written ? int(*c.written) : -1);
  }
  // A radical the document itself contains keeps reading as the radical,
  // unless the document has the ideograph too: it is then far likelier.
  EXPECT_EQ(betterReading(U'\u2F42', {U'\u2F42', U'文'}, {U'\u2F42', U'部'}), std::nullopt);
  EXPECT_EQ(betterReading(U'\u2F42', {U'\u2F42', U'文'}, {U'\u2F42', U'文'}), U'文');
  EXPECT_EQ(betterReading(std::nullopt, {U'\u2F42', U'文'}, {U'\u2F42'}), U'\u2F42');
}

TEST(Ideographs, TheDocumentsCjkCharactersAreFound) {
  EXPECT_EQ(cjkCharactersIn("部首⽂ and 文"), (std::set<char32_t>{U'部', U'首', U'\u2F42', U'文'}));
  EXPECT_EQ(cjkCharactersIn("㇐ stroke, 〈\U0002F8B6〉 é"),
            (std::set<char32_t>{U'\u31D0', U'\u3008', U'\U0002F8B6', U'\u3009'}));
  EXPECT_TRUE(cjkCharactersIn("Latin — “quoted” … é").empty());
  EXPECT_TRUE(cjkCharactersIn("\xE2\xBC").empty());       // cut short
  EXPECT_TRUE(cjkCharactersIn("\xBC\xE4\xB8x").empty());  // stray and broken bytes
}

}  // namespace
}  // namespace zorvane
