/*
 * Checks base64Encode with a table of short inputs, which covers the padding cases, and with one
 * string that holds the 256 byte values in order.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane {
namespace {

TEST(Base64, PadsShortTailsAndMatchesTheStandardVectors) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // One, two and three bytes give two, one and no padding signs. The bytes fb ff split into 62, 63
  // and 60, so that row reaches both + and /.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string(1, '\0'), "AA=="},
      {std::string(2, '\0'), "AAA="},
      {std::string(3, '\0'), "AAAA"},
      {"\xff\xff\xff", "////"},
      {"\xfb\xff", "+/8="},
      {"\xff", "/w=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.encoded) << "for " << c.bytes.size() << " bytes";
  }
}

TEST(Base64, EncodesEveryByteValueWithoutLineBreaks) {
  std::string all;
  // 256 bytes are 85 groups of three and one byte over, so the text ends in two padding signs.
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(
      base64Encode(all),
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
      "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

}  // namespace
}  // namespace zorvane
