#include "printed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "file_commands.h"
#include "os_error.h"
#include "printed_fonts.h"

namespace zorvane {
namespace {

// Keeps temporary names below NAME_MAX however long the target's name is.
constexpr std::size_t kMaxNameInTemp = 200;

// A PDF ends with this mark within its last kilobyte; a print cut short
// does not.
constexpr std::string_view kPdfStart = "%PDF-";
constexpr std::string_view kPdfEnd = "%%EOF";
constexpr long kPdfTailBytes = 1024;

Error osFailure(int code) { return failure(osErrorText(code)); }

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string nameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

Status checkWritableTarget(const std::string& target) {
  struct stat existing;
  if (::stat(target.c_str(), &existing) != 0) {
    return errno == ENOENT ? success() : osFailure(errno);
  }
  if (S_ISDIR(existing.st_mode)) return osFailure(EISDIR);
  if (!S_ISREG(existing.st_mode)) return failure("only a regular file can be replaced by a PDF");
  // A rename needs only the folder's permission; a read-only file must not
  // be replaced for all that.
  const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return osFailure(errno);
  ::close(probe);
  return success();
}

bool holdsWholePdf(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return false;
  char head[5] = {};
  char tail[kPdfTailBytes] = {};
  bool whole = std::fread(head, 1, sizeof head, file) == sizeof head &&
               std::string_view(head, sizeof head) == kPdfStart;
  if (whole) {
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    const long from = size > kPdfTailBytes ? size - kPdfTailBytes : 0;
    std::fseek(file, from, SEEK_SET);
    const std::size_t read = std::fread(tail, 1, sizeof tail, file);
    whole = std::string_view(tail, read).find(kPdfEnd) != std::string_view::npos;
  }
  std::fclose(file);
  return whole;
}

// The engine's PDF draws Chinese glyphs as paths whose text reads as
// radicals; tidying makes it searchable and small. A file that cannot be
// tidied is still the whole print, so it is kept as printed, and the reason
// goes back to the user with the file.
std::string refinePrintedPdf(const std::string& path, std::string_view documentText) {
  Status tidied = tidyPrintedPdf(path, installedFonts(), documentText);
  return tidied ? std::string() : tidied.error();
}

Status takeTargetsPermissions(const std::string& temporary, const std::string& target) {
  struct stat existing;
  mode_t mode = 0666 & ~currentUmask();
  if (::stat(target.c_str(), &existing) == 0) {
    // Owner and group are kept where the process may; the mode always.
    if (::chown(temporary.c_str(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM) {
      return osFailure(errno);
    }
    mode = existing.st_mode & 07777;
  }
  if (::chmod(temporary.c_str(), mode) != 0) return osFailure(errno);
  return success();
}

Status syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osFailure(errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return synced == 0 ? success() : osFailure(error);
}

}  // namespace

Result<std::string> reservePrintedFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return failure("file name contained an unexpected NUL byte");
  }
  if (!path.starts_with('/')) return failure("the PDF needs an absolute path");
  if (path.ends_with('/')) return osFailure(EISDIR);
  Result<std::string> resolved = followLinks(path);
  if (!resolved) return failure(resolved.error());
  const std::string& target = resolved.value();
  if (Status writable = checkWritableTarget(target); !writable) return failure(writable.error());

  std::string temporary =
      folderOf(target) + "/." + nameOf(target).substr(0, kMaxNameInTemp) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return osFailure(errno);
  ::close(fd);
  return temporary;
}

Result<std::string> finishPrintedFile(const std::string& temporary, const std::string& path,
                                      std::string_view documentText) {
  const auto fail = [&](Error error) -> Result<std::string> {
    discardPrintedFile(temporary);
    return error;
  };
  if (!holdsWholePdf(temporary)) return fail(failure("the printed PDF is incomplete"));
  std::string untidied = refinePrintedPdf(temporary, documentText);
  Result<std::string> resolved = followLinks(path);
  if (!resolved) return fail(failure(resolved.error()));
  const std::string& target = resolved.value();
  if (Status kept = takeTargetsPermissions(temporary, target); !kept)
    return fail(failure(kept.error()));
  if (Status synced = syncFile(temporary); !synced) return fail(failure(synced.error()));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(osFailure(errno));
  syncFolder(folderOf(target));
  return untidied;
}

void discardPrintedFile(const std::string& temporary) { ::unlink(temporary.c_str()); }

}  // namespace zorvane
