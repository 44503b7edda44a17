/*
 * Compares the page files embedded in the program with the page's folder on disk, then checks how
 * they are looked up and typed. allPageFiles supplies the embedded set, findPageFile must return
 * entries of that same set, and mediaTypeFor works from the path alone. The comparison reads the
 * folder when the test runs, so a page changed since the last build makes it fail.
 */
#include "page_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

const fs::path kAppDir = ZORVANE_APP_DIR;

TEST(PageFiles, CarryEveryFileOfThePageByteForByte) {
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(kAppDir)) {
    // The build leaves out hidden files (editor droppings and the like).
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.')) continue;
    // Gives disk paths the form of embedded ones: assets/js/app.js under kAppDir becomes
    // "/assets/js/app.js".
    onDisk.insert("/" + fs::relative(entry.path(), kAppDir).generic_string());
  }
  std::set<std::string> embedded;
  for (const PageFile& file : allPageFiles()) {
    const std::string path(file.path);
    // The insert reports false for a path already seen; without this check the set would hide a
    // duplicate.
    EXPECT_TRUE(embedded.insert(path).second) << "twice: " << path;
    // Stops the test here, because the next line joins the path to kAppDir without adding a
    // separator.
    ASSERT_TRUE(path.starts_with('/')) << path;
    EXPECT_EQ(file.bytes, testing::readFile(kAppDir.string() + path)) << path;
  }
  // Comparing whole sets catches both a file missing from the program and one still embedded after
  // its removal from disk.
  EXPECT_EQ(embedded, onDisk) << "rebuild after changing the page";
}

TEST(PageFiles, FindsOnlyExactPaths) {
  const auto files = allPageFiles();
  ASSERT_FALSE(files.empty());
  const PageFile& some = files.front();
  const auto found = findPageFile(some.path);
  ASSERT_TRUE(found);
  // Equal pointers show that the lookup hands out the embedded bytes themselves rather than a
  // copy.
  EXPECT_EQ(found->bytes.data(), some.bytes.data());

  const std::string path(some.path);
  const std::string name = fs::path(path).filename().string();
  // Near misses of a path that does exist: the lookup must not add a leading slash, drop a
  // trailing one or a query, resolve dot segments, merge double slashes or ignore case.
  for (const std::string& miss :
       {path.substr(1), path + "/", path + "?v=1", "/x/.." + path, "/." + path,
        "//" + path.substr(1), std::string("/nope"), std::string("/../") + name,
        std::string("/index.html/"), std::string("index.html"), std::string("/INDEX.HTML")}) {
    EXPECT_FALSE(findPageFile(miss)) << miss;
  }
}

TEST(PageFiles, BareOriginAnswersTheEntryDocument) {
  if (!fs::exists(kAppDir / "index.html")) GTEST_SKIP() << "the page has no index.html yet";
  const auto index = findPageFile("/index.html");
  ASSERT_TRUE(index);
  for (const std::string_view bare : {"", "/"}) {
    const auto found = findPageFile(bare);
    ASSERT_TRUE(found) << "'" << bare << "'";
    EXPECT_EQ(found->path, "/index.html");
    EXPECT_EQ(found->bytes.data(), index->bytes.data());
  }
}

TEST(PageFiles, MediaTypeFollowsTheExtension) {
  const struct {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/old.HTM", "text/html"},
      {"/assets/css/style.css", "text/css"},
      {"/assets/js/app.js", "text/javascript"},
      {"/vendor/md/markdown-it-anchor.umd.js", "text/javascript"},
      {"/module.MJS", "text/javascript"},
      {"/data.json", "application/json"},
      {"/assets/img/wecom-qr.png", "image/png"},
      {"/a.PNG", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.gif", "image/gif"},
      {"/a.webp", "image/webp"},
      {"/a.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff2", "font/woff2"},
      {"/notes.txt", "text/plain"},
      {"/README.md", "text/markdown"},
      {"/archive.zip", "application/octet-stream"},
      {"/assets/js/md-engine", "application/octet-stream"},
      {"/folder.js/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  // Extensions match in either case and only the last one counts, so markdown-it-anchor.umd.js is
  // a script. A dot in a folder name does not count: "/folder.js/file" falls back to
  // application/octet-stream, as do an empty extension and an empty path.
  for (const auto& c : cases) EXPECT_EQ(mediaTypeFor(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zorvane
