/*
 * Checks isValidUtf8 with byte sequences on both sides of each limit UTF-8 sets. For example, ED
 * 9F BF is U+D7FF and passes, while ED A0 80 would be the surrogate U+D800 and fails. Failures
 * print the row's description, since the bytes themselves may not be readable.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane {
namespace {

struct Case {
  const char* what;
  // A std::string rather than a char pointer, so that the NUL row, built with an explicit length
  // of 3, keeps the bytes after its NUL.
  std::string bytes;
};

TEST(Utf8, AcceptsWellFormedText) {
  const Case cases[] = {
      {"empty", ""},
      {"ASCII with CRLF", "a\r\nb\r\n"},
      {"byte-order mark", "\xef\xbb\xbfhello"},
      {"NUL is a character", std::string("a\0b", 3)},
      {"two bytes, lowest", "\xc2\x80"},
      {"three bytes", "\xe2\x82\xac"},
      {"Chinese", "启动失败"},
      {"three bytes, lowest", "\xe0\xa0\x80"},
      {"just below the surrogates", "\xed\x9f\xbf"},
      {"just above the surrogates", "\xee\x80\x80"},
      {"four bytes, lowest", "\xf0\x90\x80\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf"},
      {"mixed", "x\xc3\xa9y\xf0\x9f\x98\x80z"},
  };
  for (const Case& c : cases) EXPECT_TRUE(isValidUtf8(c.bytes)) << c.what;
}

// Overlong rows spell a value in more bytes than it needs: E0 9F BF would give U+07FF, which fits
// in two. F4 90 80 80 would give U+110000, one past the last code point.
TEST(Utf8, RejectsMalformedText) {
  const Case cases[] = {
      {"Latin-1 text", "caf\xe9 cr\xe8me"},
      {"Windows-1252 quotes", "\x93quoted\x94"},
      {"stray continuation byte", "a\x80"},
      {"overlong NUL", "\xc0\x80"},
      {"overlong two bytes", "\xc1\xbf"},
      {"overlong three bytes", "\xe0\x9f\xbf"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf"},
      {"high surrogate", "\xed\xa0\x80"},
      {"low surrogate", "\xed\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"F5 lead", "\xf5\x80\x80\x80"},
      {"FF byte", "\xff"},
      {"truncated two bytes at end", "ab\xc3"},
      {"truncated three bytes at end", "\xe2\x82"},
      {"truncated four bytes at end", "\xf0\x9f\x98"},
      {"truncated, then ASCII", "\xe2\x82z"},
      {"lead followed by lead", "\xc3\xc3\xa9"},
      {"five-byte form", "\xf8\x88\x80\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_FALSE(isValidUtf8(c.bytes)) << c.what;
}

}  // namespace
}  // namespace zorvane
