/*
 * Pins down, in tables of addresses with expected answers, which URLs belong to the program's own
 * page, which may be handed to another program, and what becomes of a navigation. The first tests
 * judge an address by itself. The navigation test then weighs the address together with the page
 * shown, the kind of navigation, the user gesture and the wish for a new window, and the last one
 * asks which address a frame may hold. The tables share no state, and each check prints its URL so
 * that a failing row can be found.
 */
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

// The query and fragment do not matter, while the path has to be empty, "/" or exactly
// "/index.html"; one more slash after that already names something else.
TEST(UrlPolicy, KnowsThePageEntry) {
  for (const char* url : {"zorvane://app", "zorvane://app/", "zorvane://app/index.html",
                          "zorvane://app/?x=1", "zorvane://app/index.html#fn1"}) {
    EXPECT_TRUE(isPageEntry(url)) << url;
  }
  for (const char* url : {"zorvane://app/assets/css/style.css", "zorvane://app/other.md",
                          "zorvane://app/index.html/", "zorvane://app.evil/", "https://app/"}) {
    EXPECT_FALSE(isPageEntry(url)) << url;
  }
}

TEST(UrlPolicy, JudgesNavigation) {
  using V = NavigationVerdict;
  using K = NavigationKind;
  constexpr std::string_view kShown = "zorvane://app/";
  const struct {
    std::string_view url;
    K kind;
    bool gesture;
    // Works in both directions. A fragment link is refused once it asks for a new window, whereas
    // a web address of kind kOther with a gesture opens in the browser only if it does ask for
    // one.
    bool newWindow;
    V verdict;
  } cases[] = {
      // The page itself: its first load, a reload from the program, history.
      {"zorvane://app/", K::kOther, false, false, V::kAllow},
      {"zorvane://app/index.html", K::kOther, false, false, V::kAllow},
      // A document's links may jump to its anchors, never load another page.
      {"zorvane://app/#fn1", K::kLinkClick, true, false, V::kAllow},
      {"zorvane://app/", K::kLinkClick, true, false, V::kRefuse},
      {"zorvane://app/other.md", K::kLinkClick, true, false, V::kRefuse},
      {"zorvane://app/index.html?q=1", K::kFormSubmission, true, false, V::kRefuse},
      {"zorvane://app/assets/css/style.css", K::kOther, false, false, V::kRefuse},
      {"zorvane://app/#top", K::kLinkClick, true, true, V::kRefuse},
      // Frames and downloads.
      {"blob:zorvane://app/5f1c", K::kLinkClick, true, false, V::kAllow},
      {"data:text/html,<p>x</p>", K::kOther, false, false, V::kAllow},
      {"about:blank", K::kOther, false, false, V::kAllow},
      {"about:srcdoc", K::kOther, false, false, V::kAllow},
      // Out of the program only when the user clicked.
      {"https://example.com/", K::kLinkClick, true, false, V::kOpenInBrowser},
      {"https://example.com/", K::kOther, true, true, V::kOpenInBrowser},
      {"mailto:a@example.com", K::kLinkClick, true, false, V::kOpenInBrowser},
      {"https://example.com/", K::kLinkClick, false, false, V::kRefuse},
      {"https://example.com/", K::kOther, true, false, V::kRefuse},
      {"https://example.com/", K::kFormSubmission, true, false, V::kRefuse},
      {"javascript:alert(1)", K::kLinkClick, true, false, V::kRefuse},
      {"file:///home/user/a.md", K::kLinkClick, true, false, V::kRefuse},
      {"file:///home/user/a.md", K::kOther, false, false, V::kRefuse},
      {"ftp://example.com/", K::kLinkClick, true, false, V::kRefuse},
      {"zorvane://app.evil/", K::kLinkClick, true, false, V::kRefuse},
      {"not a url", K::kLinkClick, true, false, V::kRefuse},
      {"", K::kOther, false, false, V::kRefuse},
  };
  for (const auto& c : cases) {
    const NavigationRequest request{c.url, kShown, c.kind, c.gesture, c.newWindow};
    EXPECT_EQ(judgeNavigation(request), c.verdict)
        << c.url << " kind=" << static_cast<int>(c.kind) << " gesture=" << c.gesture
        << " newWindow=" << c.newWindow;
  }
}

// No row is true in both columns: the page entry belongs in the main frame, inline content such as
// "data:" or "about:blank" in the other frames, and a web or file address in neither. The
// navigation rows above allow "about:blank" without naming a frame, so the difference is checked
// here.
TEST(UrlPolicy, OnlyTheMainFrameHoldsThePageAndItHoldsNothingElse) {
  const struct {
    std::string url;
    bool inMainFrame;
    bool inOtherFrame;
  } cases[] = {
      {"zorvane://app/", true, false},
      {"zorvane://app/index.html?x#y", true, false},
      {"zorvane://app/assets/js/app.js", false, false},
      {"data:text/html,<h1>Fake</h1>", false, true},
      {"blob:zorvane://app/0b1c", false, true},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"https://example.invalid/", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayHoldDocument(c.url, true), c.inMainFrame) << "main frame: " << c.url;
    EXPECT_EQ(mayHoldDocument(c.url, false), c.inOtherFrame) << "other frame: " << c.url;
  }
}

}  // namespace
}  // namespace zorvane
