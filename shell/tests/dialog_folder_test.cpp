/*
 * Tables the choice of a dialog's starting folder, using real directories on disk. A requested
 * path wins only when it is absolute and names an existing directory; otherwise the documents
 * folder is used if it exists, then home. Three empty inputs give an empty answer.
 */
#include "dialog_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace zorvane {
namespace {

using testing::TempDir;

TEST(DialogFolder, TheAskedFolderThenDocumentsThenHome) {
  TempDir dir;
  const std::string bound = dir / "notes";
  const std::string documents = dir / "Documents";
  const std::string home = dir.path();
  ::mkdir(bound.c_str(), 0755);
  ::mkdir(documents.c_str(), 0755);
  std::ofstream(dir / "file.md") << "# a";

  // The folder notes does exist below home, yet the bare relative name is not looked up there.
  const struct {
    std::string requested, documents, home, expected;
  } cases[] = {
      {bound, documents, home, bound},
      {"", documents, home, documents},
      {dir / "gone", documents, home, documents},     // the bound file's folder was removed
      {dir / "file.md", documents, home, documents},  // a file is no folder
      {"notes", documents, home, documents},          // relative: to what?
      {"", "", home, home},                           // no Documents folder configured
      {"", dir / "missing", home, home},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogStartFolder(c.requested, c.documents, c.home), c.expected)
        << "asked " << c.requested << ", documents " << c.documents;
  }
}

}  // namespace
}  // namespace zorvane
