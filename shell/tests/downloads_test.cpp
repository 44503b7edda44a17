/*
 * Exercises the way from a suggested download name to a reserved file. A suggestion is reduced to
 * one plain, length-limited name, and a number is worked into it when that name is taken.
 * Reserving creates an empty file, so the next request for the same name moves on to the next
 * number. Failures come back as the system's error text.
 */
#include "downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utf8.h"

namespace zorvane {
namespace {

using testing::namesIn;
using testing::TempDir;

// Only what follows the last slash or backslash counts. Control characters and outer blanks are
// dropped before the check for an empty, "." or ".." name, which is why " \x01.. " ends as
// "download" while "..." stays.
TEST(Downloads, SuggestedNamesBecomePlainFileNames) {
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"文档 1.html", "文档 1.html"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\me\\notes.md", "notes.md"},
      {"dir/sub\\x.png", "x.png"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"bad\nname\t\x7f.md", "badname.md"},
      {std::string("nul\0byte.md", 11), "nulbyte.md"},
      {"", "download"},
      {"   ", "download"},
      {".", "download"},
      {"..", "download"},
      {"folder/", "download"},
      {"a/..", "download"},
      {" \x01.. ", "download"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, OverlongNamesAreShortenedKeepingTheExtension) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "文";  // 3 bytes each
  // 150 characters make 450 bytes. Under a 200 byte cap the extension takes 4, leaving 196, which
  // holds 65 whole characters or 195 bytes, 199 in total. The lower bound catches a cut that drops
  // more than it must.
  const std::string name = safeDownloadName(longName + ".pdf");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with(".pdf"));
  EXPECT_TRUE(isValidUtf8(name));
  EXPECT_GT(name.size(), 190u);
}

// A leading dot does not start an extension, so .profile gets its number at the end, and number 0
// leaves the name alone.
TEST(Downloads, NumbersGoBeforeTheLastExtension) {
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } cases[] = {
      {"a.pdf", 0, "a.pdf"},
      {"a.pdf", 1, "a (1).pdf"},
      {"notes", 2, "notes (2)"},
      {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {".profile", 1, ".profile (1)"},
      {".config.json", 1, ".config (1).json"},
      {"trailing.", 1, "trailing (1)."},
      {"a.pdf", 12, "a (12).pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, c.n), c.numbered) << c.name;
}

TEST(Downloads, ReservesTheFirstFreeNameAndCreatesTheFolder) {
  TempDir dir;
  const std::string folder = dir / "Downloads/Zorvane";
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const Result<std::string> path = reserveDownloadPath(folder, "exports/Report.pdf");
    ASSERT_TRUE(path) << path.error();
    paths.push_back(path.value());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{folder + "/Report.pdf", folder + "/Report (1).pdf",
                                             folder + "/Report (2).pdf"}));
  for (const std::string& path : paths) EXPECT_EQ(testing::readFile(path), "");
  EXPECT_EQ(testing::modeOf(dir / "Downloads"), 0755u & ~testing::currentUmask());
  EXPECT_EQ(testing::modeOf(folder), 0755u & ~testing::currentUmask());

  // A trailing slash on the folder, and a name taken by a dangling link,
  // which must be skipped rather than followed.
  ASSERT_EQ(::symlink("/nonexistent/target", (folder + "/x").c_str()), 0);
  const Result<std::string> next = reserveDownloadPath(folder + "/", "x");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next.value(), folder + "/x (1)");
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Report (1).pdf", "Report (2).pdf",
                                                       "Report.pdf", "x", "x (1)"}));
}

TEST(Downloads, ReportsWhyNoNameCouldBeReserved) {
  TempDir dir;
  testing::writeFile(dir / "file", "");
  const Result<std::string> underFile = reserveDownloadPath(dir / "file/sub", "a.pdf");
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error(), "Not a directory (os error 20)");

  ::mkdir((dir / "closed").c_str(), 0555);
  // Mode 0555 does not stop root, so the call must run unprivileged to be refused; its outcome
  // comes back as text.
  const std::string text = testing::runUnprivileged([&] {
    const Result<std::string> denied = reserveDownloadPath(dir / "closed", "a.pdf");
    return denied ? denied.value() : denied.error();
  });
  EXPECT_EQ(text, "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zorvane
