#include "url_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane {
namespace {

TEST(UrlPolicy, InternalMeansExactlyThePageOrigin) {
  const struct {
    std::string url;
    bool internal;
  } cases[] = {
      {"zorvane://app/", true},
      {"zorvane://app", true},
      {"zorvane://app/index.html", true},
      {"zorvane://app/assets/js/app.js?v=1#top", true},
      {"zorvane://app?x", true},
      {"ZORVANE://app/", true},   // schemes are case-insensitive
      {"zorvane://APP/", false},  // but this host is kept as written: another origin
      {"zorvane://app.evil/", false},
      {"zorvane://app@evil/", false},
      {"zorvane://app:8080/", false},
      {"zorvane://apple/", false},
      {"zorvane://evil/app/", false},
      {"zorvane:app/", false},
      {"zorvane:/app/", false},
      {" zorvane://app/", false},
      {"https://app/", false},
      {"blob:zorvane://app/1234", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInternalUrl(c.url), c.internal) << c.url;
}

TEST(UrlPolicy, OnlyWebMailAndPhoneAddressesOpenOutside) {
  const struct {
    std::string url;
    bool openable;
  } cases[] = {
      {"https://example.com/", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/path?q=1#f", true},
      {"https://user@example.com:8443/", true},
      {"http://[::1]:8080/", true},
      {"mailto:someone@example.com", true},
      {"MailTo:someone@example.com?subject=Hi there", true},
      {"tel:+49-30-1234567", true},
      {"https://", false},
      {"https://user@/", false},
      {"https://:443/", false},
      {"http://[]/", false},
      {"https:example.com", false},
      {"http:/example.com", false},
      {"mailto:", false},
      {"tel:", false},
      {"https://example.com/\nx", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"data:text/html,hi", false},
      {"zorvane://app/", false},
      {" https://example.com/", false},
      {"//example.com/", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenableExternally(c.url), c.openable) << c.url;
}

TEST(UrlPolicy, JudgesNavigation) {
  using V = NavigationVerdict;
  const struct {
    std::string url;
    bool clicked;
    V verdict;
  } cases[] = {
      {"zorvane://app/index.html", false, V::kAllow},
      {"zorvane://app/index.html", true, V::kAllow},
      {"blob:zorvane://app/5f1c", false, V::kAllow},
      {"data:text/html,<p>x</p>", false, V::kAllow},
      {"about:blank", false, V::kAllow},
      {"about:srcdoc", false, V::kAllow},
      {"https://example.com/", true, V::kOpenInBrowser},
      {"mailto:a@example.com", true, V::kOpenInBrowser},
      {"https://example.com/", false, V::kRefuse},
      {"javascript:alert(1)", true, V::kRefuse},
      {"file:///home/user/a.md", true, V::kRefuse},
      {"ftp://example.com/", true, V::kRefuse},
      {"zorvane://app.evil/", true, V::kRefuse},
      {"not a url", true, V::kRefuse},
      {"", true, V::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgeNavigation(c.url, c.clicked), c.verdict) << c.url << " clicked=" << c.clicked;
  }
}

}  // namespace
}  // namespace zorvane
