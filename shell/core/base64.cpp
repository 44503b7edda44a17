/*
 * Turns bytes into Base64 text in one pass: whole groups of three first, then the one or two bytes
 * left over, padded to four characters.
 */
#include "base64.h"

namespace zorvane {

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned triple = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[triple >> 18 & 0x3f];
    out += kAlphabet[triple >> 12 & 0x3f];
    out += kAlphabet[triple >> 6 & 0x3f];
    out += kAlphabet[triple & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned first = static_cast<unsigned char>(bytes[i]);
    out += kAlphabet[first >> 2];
    // The last two bits become the top of a six-bit digit: 0x4d gives 19 and 16, so "TQ==".
    out += kAlphabet[(first & 0x03) << 4];
    out += "==";
  } else if (rest == 2) {
    const unsigned pair =
        static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]);
    out += kAlphabet[pair >> 10 & 0x3f];
    out += kAlphabet[pair >> 4 & 0x3f];
    out += kAlphabet[(pair & 0x0f) << 2];
    out += '=';
  }
  return out;
}

}  // namespace zorvane
