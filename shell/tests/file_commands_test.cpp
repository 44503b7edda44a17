/*
 * Drives reading and saving against real temporary folders and pins the exact error texts. Reads
 * accept only regular files up to a size limit and give back raw bytes, Base64 or text that must
 * be valid UTF-8. Saves normally replace the file through a rename, so the old contents stay whole
 * if writing fails, and fall back to writing in place where a replacement is impossible, would
 * change the owner or would split hard links. Cases that depend on permissions or process limits
 * run in helpers that hand their result back as text.
 */
#include "file_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "os_error.h"
#include "test_support.h"
#include "utf8.h"

namespace zorvane {
namespace {

using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kMissing = "No such file or directory (os error 2)";
constexpr std::string_view kDenied = "Permission denied (os error 13)";
constexpr std::string_view kIsFolder = "Is a directory (os error 21)";

// Tells a replacement from a write in place: a rename puts a new inode behind the name. It follows
// links, and a path that cannot be examined gives 0, so two missing files would compare equal.
ino_t inodeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

std::string errorOf(const Status& status) { return status ? "<succeeded>" : status.error(); }

template <class T>
std::string errorOf(const Result<T>& result) {
  return result ? "<succeeded>" : result.error();
}

TEST(OsError, DescribesTheErrorAndItsNumber) {
  EXPECT_EQ(osErrorText(ENOENT), kMissing);
  EXPECT_EQ(osErrorText(EACCES), kDenied);
  EXPECT_EQ(osErrorText(EISDIR), kIsFolder);
  EXPECT_EQ(osErrorText(99999), "Unknown error 99999 (os error 99999)");
}

TEST(ReadFile, AnswersEveryByte) {
  TempDir dir;
  std::string bytes("\0\x01\xff\r\n\xef\xbb\xbf", 8);
  // 7 and 256 share no factor, so i * 7 runs through each byte value before it repeats. The whole
  // blob is 200008 bytes.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // several read chunks
  writeFile(dir / "blob", bytes);
  writeFile(dir / "empty", "");
  writeFile(dir / "four", "abcd");

  const Result<std::string> raw = readFileBytes(dir / "blob");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw.value(), bytes);
  const Result<std::string> encoded = readFileBase64(dir / "blob");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded.value(), base64Encode(bytes));

  const Result<std::string> empty = readFileBase64(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value(), "");
  const Result<std::string> four = readFileBase64(dir / "four");
  ASSERT_TRUE(four);
  // "abc" fills one group, YWJj; the single d left over gives ZA and two padding signs.
  EXPECT_EQ(four.value(), "YWJjZA==");
}

TEST(ReadTextFile, KeepsTheTextByteForByte) {
  TempDir dir;
  // The byte order mark, carriage returns and tab must come back as they were; normalising them
  // here would alter untouched lines on the next save.
  const std::string text = "\xef\xbb\xbf# Title\r\n\r\n正文\tend\r\n";
  writeFile(dir / "a.md", text);
  const Result<std::string> read = readTextFile(dir / "a.md");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), text);
}

TEST(ReadTextFile, RefusesBytesThatAreNotUtf8) {
  TempDir dir;
  writeFile(dir / "latin1.txt", "R\xe9sum\xe9 na\xefve\n");
  // ED A0 80 has the shape of a three byte sequence but encodes the surrogate U+D800, which UTF-8
  // forbids, so checking lead and continuation bytes alone is not enough.
  writeFile(dir / "surrogate.txt", "ok \xed\xa0\x80");
  EXPECT_EQ(errorOf(readTextFile(dir / "latin1.txt")), kInvalidUtf8Text);
  EXPECT_EQ(errorOf(readTextFile(dir / "surrogate.txt")), kInvalidUtf8Text);
  // Base64 takes any bytes.
  EXPECT_TRUE(readFileBase64(dir / "latin1.txt"));
}

TEST(FileErrors, AreTheSystemTexts) {
  TempDir dir;
  writeFile(dir / "plain", "x");
  ::mkdir((dir / "folder").c_str(), 0755);

  EXPECT_EQ(errorOf(readTextFile(dir / "missing.md")), kMissing);
  EXPECT_EQ(errorOf(readFileBase64(dir / "no-folder/a.png")), kMissing);
  EXPECT_EQ(errorOf(readTextFile(dir / "folder")), kIsFolder);
  EXPECT_EQ(errorOf(readTextFile(dir / "plain/a.md")), "Not a directory (os error 20)");

  EXPECT_EQ(errorOf(saveTextFile(dir / "no-folder/a.md", "x")), kMissing);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-folder")) << "missing folders are never made";
  EXPECT_EQ(errorOf(saveTextFile(dir / "folder", "x")), kIsFolder);
  EXPECT_EQ(errorOf(saveTextFile(dir / "folder/", "x")), kIsFolder);

  // A NUL would cut the path short and name another file.
  EXPECT_EQ(errorOf(saveTextFile(dir / std::string("plain\0.md", 9), "y")),
            "file name contained an unexpected NUL byte");
  EXPECT_EQ(readFile(dir / "plain"), "x");
  EXPECT_FALSE(readTextFile(dir / std::string("plain\0", 6)));

  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "plain"}));
}

TEST(FileErrors, DeniedPermissionIsReported) {
  TempDir dir;
  writeFile(dir / "secret.md", "secret");
  ::chmod((dir / "secret.md").c_str(), 0000);
  // Owned by whoever saves it, so only its mode stands in the way.
  writeFile(dir / "readonly.md", "old");
  ::chmod((dir / "readonly.md").c_str(), 0444);
  // Only root can give files away. Run by another user, the file already belongs to the process
  // that saves it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "readonly.md").c_str(), testing::kNobody, testing::kNobody), 0);
  }
  ::chmod(dir.path().c_str(), 0777);  // the folder would allow a replacement
  ::mkdir((dir / "closed").c_str(), 0555);

  const std::string texts = testing::runUnprivileged([&] {
    return errorOf(readTextFile(dir / "secret.md")) + "|" +
           errorOf(readFileBase64(dir / "secret.md")) + "|" +
           errorOf(saveTextFile(dir / "readonly.md", "new")) + "|" +
           errorOf(saveTextFile(dir / "closed/new.md", "new"));
  });
  const std::string denied(kDenied);
  EXPECT_EQ(texts, denied + "|" + denied + "|" + denied + "|" + denied);
  // The folder would let readonly.md be swapped by a rename, which does not look at the file's own
  // mode. The save has to refuse by that mode itself, and the old text, old mode and unchanged
  // folder listing show that it did.
  EXPECT_EQ(readFile(dir / "readonly.md"), "old");
  EXPECT_EQ(modeOf(dir / "readonly.md"), 0444u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"closed", "readonly.md", "secret.md"}));
  EXPECT_TRUE(namesIn(dir / "closed").empty());
}

TEST(SaveTextFile, WritesExactlyTheContents) {
  TempDir dir;
  const std::string text = "\xef\xbb\xbfline\r\nzweite\n第三\n";
  ASSERT_TRUE(saveTextFile(dir / "new.md", text));
  EXPECT_EQ(readFile(dir / "new.md"), text);
  // A new file gets the usual creation mode, 0644 under a umask of 022, and not the tighter mode
  // that temporary files tend to have.
  EXPECT_EQ(modeOf(dir / "new.md"), 0666u & ~testing::currentUmask());

  writeFile(dir / "old.md", "a much longer old text than the new one");
  ASSERT_TRUE(saveTextFile(dir / "old.md", "short"));
  EXPECT_EQ(readFile(dir / "old.md"), "short");

  ASSERT_TRUE(saveTextFile(dir / "old.md", ""));
  EXPECT_EQ(readFile(dir / "old.md"), "");
  ASSERT_TRUE(saveTextFile(dir / "empty-new.md", ""));
  EXPECT_EQ(readFile(dir / "empty-new.md"), "");

  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty-new.md", "new.md", "old.md"}))
      << "no temporary file may stay behind";
}

TEST(SaveTextFile, ReplacesTheFileAtOnceAndKeepsItsMode) {
  TempDir dir;
  for (const mode_t mode : {0640u, 0755u, 0600u, 0444u}) {
    const std::string path = dir / ("file-" + std::to_string(mode));
    writeFile(path, "old contents");
    ::chmod(path.c_str(), mode);
    // A reader that has the old file open keeps seeing it whole: the new
    // contents arrive as a new file renamed over the name.
    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    // Without the owner's write bit, 0444 here, a normal user is refused, while root goes on to
    // the replacement below.
    if (::geteuid() != 0 && (mode & 0200) == 0) {
      EXPECT_EQ(errorOf(saveTextFile(path, "new")), kDenied);
      ::close(reader);
      continue;
    }
    ASSERT_TRUE(saveTextFile(path, "new contents"));
    EXPECT_EQ(readFile(path), "new contents");
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    char buffer[64] = {};
    // Old and new text are both 12 bytes long, so the count alone proves nothing; the comparison
    // that follows tells the two apart.
    EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 12);
    EXPECT_EQ(std::string(buffer), "old contents");
    ::close(reader);
  }
  EXPECT_EQ(namesIn(dir.path()).size(), 4u);
}

TEST(SaveTextFile, WritesThroughSymbolicLinks) {
  TempDir dir;
  ::mkdir((dir / "real").c_str(), 0755);
  ::mkdir((dir / "links").c_str(), 0755);
  writeFile(dir / "real/doc.md", "old");
  ::chmod((dir / "real/doc.md").c_str(), 0640);
  ASSERT_EQ(::symlink((dir / "real/doc.md").c_str(), (dir / "links/absolute.md").c_str()), 0);
  ASSERT_EQ(::symlink("../real/doc.md", (dir / "links/relative.md").c_str()), 0);
  // The chained link leads to relative.md and that one to real/doc.md. Relative targets count from
  // the folder of the link, here links, not from the working directory.
  ASSERT_EQ(::symlink("relative.md", (dir / "links/chained.md").c_str()), 0);
  ASSERT_EQ(::symlink("../real/later.md", (dir / "links/dangling.md").c_str()), 0);

  for (const char* link : {"links/absolute.md", "links/relative.md", "links/chained.md"}) {
    const std::string text = std::string("via ") + link;
    ASSERT_TRUE(saveTextFile(dir / link, text)) << link;
    EXPECT_EQ(readFile(dir / "real/doc.md"), text);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
    EXPECT_EQ(modeOf(dir / "real/doc.md"), 0640u);
  }
  EXPECT_EQ(std::filesystem::read_symlink(dir / "links/relative.md"), "../real/doc.md");

  // The link's target does not exist yet: the save creates real/later.md and keeps the link, where
  // a rename over links/dangling.md would have replaced it with a plain file.
  ASSERT_TRUE(saveTextFile(dir / "links/dangling.md", "created"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "links/dangling.md"));
  EXPECT_EQ(readFile(dir / "real/later.md"), "created");

  EXPECT_EQ(namesIn(dir / "real"), (std::vector<std::string>{"doc.md", "later.md"}));
  EXPECT_EQ(namesIn(dir / "links").size(), 4u);

  ASSERT_EQ(::symlink("loop-b", (dir / "links/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (dir / "links/loop-b").c_str()), 0);
  EXPECT_EQ(errorOf(saveTextFile(dir / "links/loop-a", "x")),
            "Too many levels of symbolic links (os error 40)");
}

TEST(SaveTextFile, HardLinkedNamesAllSeeTheNewContents) {
  TempDir dir;
  writeFile(dir / "one.md", "old");
  ASSERT_EQ(::link((dir / "one.md").c_str(), (dir / "two.md").c_str()), 0);
  // Renaming a new file over two.md would leave one.md with the old text, so a file with several
  // names has to be written in place, and the shared inode confirms it.
  ASSERT_TRUE(saveTextFile(dir / "two.md", "new"));
  EXPECT_EQ(readFile(dir / "one.md"), "new");
  EXPECT_EQ(inodeOf(dir / "one.md"), inodeOf(dir / "two.md"));
}

TEST(SaveTextFile, FifoWithoutReaderFailsInsteadOfHanging) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // Opening a pipe for writing normally waits for a reader. A non-blocking open fails with ENXIO,
  // number 6, instead, and the pipe must survive the attempt.
  EXPECT_EQ(errorOf(saveTextFile(dir / "pipe", "x")), "No such device or address (os error 6)");
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
}

TEST(SaveTextFile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  writeFile(dir / "doc.md", "old contents");
  const std::string text = testing::runInChild([&] {
    // Writing past the size limit then fails with EFBIG part-way through.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, hence the child. Of 100000 bytes at most the first
    // 4096 fit in one file, so the failure comes after some data has been written, and ignoring
    // SIGXFSZ turns the deadly signal into an error code.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("<setrlimit failed>");
    return errorOf(saveTextFile(dir / "doc.md", std::string(100000, 'n')));
  });
  EXPECT_EQ(text, "File too large (os error 27)");
  EXPECT_EQ(readFile(dir / "doc.md"), "old contents");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.md"});
}

TEST(SaveTextFile, WritesInPlaceWhenTheFolderTakesNoNewFile) {
  TempDir dir;
  ::mkdir((dir / "closed").c_str(), 0755);
  writeFile(dir / "closed/doc.md", "old contents");
  ::chmod((dir / "closed/doc.md").c_str(), 0666);
  ::chmod((dir / "closed").c_str(), 0555);
  // The folder is 0555 and takes no temporary file, but the file itself is 0666. An unchanged
  // inode proves that the contents went into the existing file.
  const ino_t before = inodeOf(dir / "closed/doc.md");

  const std::string text =
      testing::runUnprivileged([&] { return errorOf(saveTextFile(dir / "closed/doc.md", "new")); });
  EXPECT_EQ(text, "<succeeded>");
  EXPECT_EQ(readFile(dir / "closed/doc.md"), "new");
  EXPECT_EQ(inodeOf(dir / "closed/doc.md"), before);
  EXPECT_EQ(namesIn(dir / "closed"), std::vector<std::string>{"doc.md"});
}

TEST(SaveTextFile, KeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);

  // Root can give the new file to the old owner.
  writeFile(dir / "theirs.md", "old");
  ASSERT_EQ(::chown((dir / "theirs.md").c_str(), testing::kNobody, testing::kNobody), 0);
  // A replacement is a new file owned by its creator, so root has to pass it on to the old owner
  // and group.
  ASSERT_TRUE(saveTextFile(dir / "theirs.md", "new"));
  struct stat status {};
  ::stat((dir / "theirs.md").c_str(), &status);
  EXPECT_EQ(status.st_uid, testing::kNobody);
  EXPECT_EQ(status.st_gid, testing::kNobody);
  EXPECT_EQ(readFile(dir / "theirs.md"), "new");

  // Another user cannot, so the save goes in place and root keeps the file.
  writeFile(dir / "roots.md", "old");
  ::chmod((dir / "roots.md").c_str(), 0666);
  // The folder is open to everyone, so a rename would succeed but leave the file owned by the
  // saver. Owner 0 afterwards shows that the existing file was written instead.
  const std::string text =
      testing::runUnprivileged([&] { return errorOf(saveTextFile(dir / "roots.md", "new")); });
  EXPECT_EQ(text, "<succeeded>");
  ::stat((dir / "roots.md").c_str(), &status);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(readFile(dir / "roots.md"), "new");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"roots.md", "theirs.md"}));
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// Each of these would block the reader or never end if it were read.
TEST(ReadLimits, RefuseWhatIsNotARegularFileBeforeReadingIt) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  // sun_path must also hold the terminating NUL, so the length has to be strictly smaller; a long
  // temporary folder path stops the test here.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::mkdir((dir / "folder").c_str(), 0755);

  const struct {
    std::string path;
    std::string expected;
  } kCases[] = {
      {dir / "pipe", "only regular files can be read, this is a named pipe (FIFO)"},
      {"/dev/zero", "only regular files can be read, this is a device"},
      {"/dev/null", "only regular files can be read, this is a device"},
      {socketPath, "only regular files can be read, this is a socket"},
      {dir / "folder", std::string(kIsFolder)},
  };
  // The three readers must agree on the message. A folder keeps the system's own text, unlike the
  // other kinds, which get a sentence naming what they are.
  for (const auto& c : kCases) {
    EXPECT_EQ(errorOf(readFileBytes(c.path)), c.expected) << c.path;
    EXPECT_EQ(errorOf(readFileBase64(c.path)), c.expected) << c.path;
    EXPECT_EQ(errorOf(readTextFile(c.path)), c.expected) << c.path;
  }
  ::close(listener);
}

TEST(ReadLimits, RefuseFilesAboveTheLimitWithTheirSize) {
  TempDir dir;
  // Sparse: no disk space is used, but the size is what is checked.
  const auto makeSized = [&](const std::string& name, off_t size) {
    // A failed assertion in here only leaves the lambda; the test itself goes on, and the size
    // checks below then fail.
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  makeSized("huge.png", off_t{300} << 20);
  // One byte past the limit is refused, although rounding to one decimal shows it as 256.0 MiB,
  // the same as the limit.
  makeSized("just-over.md", static_cast<off_t>(kMaxReadBytes) + 1);
  EXPECT_EQ(errorOf(readFileBase64(dir / "huge.png")), "file too large: 300.0 MiB (limit 256 MiB)");
  EXPECT_EQ(errorOf(readTextFile(dir / "huge.png")), "file too large: 300.0 MiB (limit 256 MiB)");
  EXPECT_EQ(errorOf(readTextFile(dir / "just-over.md")),
            "file too large: 256.0 MiB (limit 256 MiB)");
}

TEST(ReadLimits, SymbolicLinksToRegularFilesStillRead) {
  TempDir dir;
  writeFile(dir / "note.md", "# linked");
  ASSERT_EQ(::symlink("note.md", (dir / "link.md").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "link.md").c_str(), (dir / "link-to-link.md").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  for (const char* name : {"link.md", "link-to-link.md"}) {
    const Result<std::string> text = readTextFile(dir / name);
    ASSERT_TRUE(text) << name << ": " << text.error();
    EXPECT_EQ(text.value(), "# linked");
  }
  EXPECT_EQ(readFileBase64(dir / "link.md").value(), base64Encode("# linked"));
  // The target decides, not the link: zero leads to a device and is refused like the device
  // itself.
  EXPECT_EQ(errorOf(readFileBytes(dir / "zero")),
            "only regular files can be read, this is a device");
}

}  // namespace
}  // namespace zorvane
