/*
 * Checks that the policy text in the embedded page equals the compiled-in constant and stands
 * ahead of what it governs, and that the filter rules block everything before letting four address
 * prefixes back in.
 */
#include "content_policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "page_files.h"

namespace zorvane {
namespace {

// The page states the policy itself too; the two must never drift apart.
TEST(ContentPolicy, TheEmbeddedPageCarriesTheSamePolicyInItsHead) {
  const auto index = findPageFile("/index.html");
  ASSERT_TRUE(index);
  const std::string html(index->bytes);
  const std::regex meta(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(html, found, meta)) << "no policy <meta> in index.html";
  EXPECT_EQ(found[1].str(), kContentSecurityPolicy);
  // Before anything it governs: directly after the character set.
  EXPECT_LT(html.find("<meta charset=\"UTF-8\">"), static_cast<std::size_t>(found.position(0)));
  // The first link in the whole page must also be the first one after the policy, so none can
  // precede it. A page without links passes too, since both searches then give npos.
  EXPECT_EQ(html.find("<link"), html.find("<link", static_cast<std::size_t>(found.position(0))));
  EXPECT_EQ(html.find("<script"),
            html.find("<script", static_cast<std::size_t>(found.position(0))));
}

TEST(ContentPolicy, FilterBlocksEverythingThenLetsOnlyLocalAddressesThrough) {
  const auto rules = nlohmann::json::parse(kContentFilterRules);
  ASSERT_TRUE(rules.is_array());
  ASSERT_GE(rules.size(), 2u);
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  std::vector<std::string> allowed;
  for (std::size_t i = 1; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i]["action"]["type"], "ignore-previous-rules");
    allowed.push_back(rules[i]["trigger"]["url-filter"]);
  }
  // Compared as a vector, so an added, missing or reordered prefix fails as well.
  EXPECT_EQ(allowed, (std::vector<std::string>{"^zorvane://app/", "^data:", "^blob:", "^about:"}));
}

}  // namespace
}  // namespace zorvane
