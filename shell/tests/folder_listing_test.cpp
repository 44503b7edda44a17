/*
 * Builds real folder trees in a temporary directory and checks which files listFolderFiles
 * returns, in what order, and when it refuses. The listing comes back as absolute paths inside a
 * result that must be ok before its value is read. One test covers depth, hidden names, size and
 * links, one the limit on the count, and one a path that is not a folder.
 */
#include "folder_listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_commands.h"
#include "test_support.h"

namespace zorvane {
namespace {

using testing::TempDir;
using testing::writeFile;

// Cuts the temporary folder's path and the slash after it, so each path must lie under dir.
std::vector<std::string> relative(const std::vector<std::string>& paths, const TempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& path : paths) names.push_back(path.substr(dir.path().size() + 1));
  return names;
}

TEST(FolderListing, WalksFilesBeforeSubfoldersDownToTheDropDepthLeavingHiddenAndHugeOnesOut) {
  const TempDir dir;
  std::filesystem::create_directories(dir / "b/1/2/3");
  std::filesystem::create_directories(dir / ".git");
  writeFile(dir / "z.md", "z");
  writeFile(dir / "a.md", "a");
  writeFile(dir / ".hidden.md", "h");
  writeFile(dir / ".git/config.md", "g");
  writeFile(dir / "b/inner.html", "i");
  writeFile(dir / "b/1/2/deepest.md", "d");
  writeFile(dir / "b/1/2/3/too-deep.md", "t");
  // Sparse: takes no room, but is larger than any read may be.
  writeFile(dir / "huge.md", "");
  // One byte past kMaxReadBytes, the smallest size that has to be left out.
  ASSERT_EQ(::truncate((dir / "huge.md").c_str(), static_cast<off_t>(kMaxReadBytes + 1)), 0);
  // A link back up would lead the walk in a circle.
  std::filesystem::create_directory_symlink(dir.path(), dir / "b/loop");
  // A link to a file is listed under its own name, while the link to a folder above is not
  // followed.
  std::filesystem::create_symlink(dir / "a.md", dir / "b/linked.md");

  const auto listed = listFolderFiles(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The order matters here: a folder's files come sorted by name before anything from its
  // subfolders. b/1/2 is three folders down and still listed; b/1/2/3 is four down and is not.
  EXPECT_EQ(relative(listed.value(), dir),
            (std::vector<std::string>{"a.md", "z.md", "b/inner.html", "b/linked.md",
                                      "b/1/2/deepest.md"}));
}

TEST(FolderListing, StopsAtTheDropsNumberOfFiles) {
  const TempDir dir;
  std::filesystem::create_directories(dir / "more");
  // Fills the top folder to exactly the limit, so the file in the subfolder is the first one too
  // many.
  for (std::size_t i = 0; i < kMaxFolderFiles; ++i) writeFile(dir / ("f" + std::to_string(i)), "");
  writeFile(dir / "more/late.md", "");
  const auto listed = listFolderFiles(dir.path());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().size(), kMaxFolderFiles);
  EXPECT_EQ(std::count(listed.value().begin(), listed.value().end(), dir / "more/late.md"), 0);
}

TEST(FolderListing, ANameThatIsNoFolderIsRefused) {
  const TempDir dir;
  writeFile(dir / "file.md", "");
  EXPECT_FALSE(listFolderFiles(dir / "file.md").ok());
  EXPECT_FALSE(listFolderFiles(dir / "missing").ok());
}

}  // namespace
}  // namespace zorvane
