/*
 * Checks that makeBridgeSecret gives 32 lowercase hex digits with no repeat in 50 calls, and that
 * sameSecret accepts an exact copy and refuses near misses.
 */
#include "bridge_secret.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zorvane {
namespace {

TEST(BridgeSecret, IsFresh128BitsOfHexEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const Result<std::string> secret = makeBridgeSecret();
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(secret.value().size(), 32u);
    EXPECT_EQ(secret.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(secret.value()).second) << "repeated";
  }
}

TEST(BridgeSecret, MatchesOnlyTheExactSecret) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(sameSecret(secret, secret));
  // The near misses differ in case, length or first digit. The last has 32 bytes with a NUL in the
  // seventeenth place; its length is given because a plain literal would end there.
  const std::string kRefused[] = {
      "",
      "0123456789abcdef0123456789abcdeF",
      "0123456789abcdef0123456789abcde",
      "0123456789abcdef0123456789abcdef0",
      "1123456789abcdef0123456789abcdef",
      std::string("0123456789abcdef\0"
                  "123456789abcdef",
                  32),
  };
  for (const std::string& offered : kRefused) EXPECT_FALSE(sameSecret(offered, secret)) << offered;
  EXPECT_FALSE(sameSecret("", "")) << "no secret set must never match";
}

}  // namespace
}  // namespace zorvane
