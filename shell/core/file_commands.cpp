#include "file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base64.h"
#include "os_error.h"
#include "utf8.h"

namespace zorvane {

namespace {

// The system calls take C strings, so a NUL inside the path would silently
// name a different file.
constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// Linux writes at most about 2 GiB per call anyway.
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 30;

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

// Keeps temporary names below NAME_MAX however long the target's name is.
constexpr std::size_t kMaxNameInTemp = 200;

Error osFailure(int code) { return failure(osErrorText(code)); }

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }

  // Answers 0 or the error number. Some file systems report delayed write
  // errors only here. Not retried on EINTR: Linux has released the
  // descriptor either way.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opening non-blocking keeps a FIFO without a peer from hanging the window
// forever; the reads and writes themselves should block as usual.
void makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Answers 0 or the error number.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask() can only be read by setting it, which would briefly change it for
// any other thread creating files; /proc reports it without that.
}  // namespace

mode_t currentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void syncFolder(const std::string& folder) {
  const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// What a plain save does: truncate and write. A failure part-way leaves the
// file partly written.
Status writeInPlace(const std::string& path, std::string_view contents) {
  const int fd = openRetrying(
      path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return osFailure(errno);
  FileDescriptor file(fd);
  makeBlocking(fd);
  if (const int error = writeAll(fd, contents)) return osFailure(error);
  if (const int error = file.close()) return osFailure(error);
  return success();
}

std::string mebibytes(std::uint64_t bytes, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals,
                static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << 20));
  return text;
}

std::string tooLargeText(std::uint64_t size) {
  return "file too large: " + mebibytes(size, 1) + " MiB (limit " + mebibytes(kMaxReadBytes, 0) +
         " MiB)";
}

std::string_view kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

// Only regular files of a bounded size are read: a pipe could block the
// reader until its writer closes, and a device such as /dev/zero never ends.
Status checkReadable(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return osFailure(EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return failure("only regular files can be read, this is " +
                   std::string(kindOf(status.st_mode)));
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxReadBytes) {
    return failure(tooLargeText(static_cast<std::uint64_t>(status.st_size)));
  }
  return success();
}

}  // namespace

// Follows symbolic links by hand rather than with realpath(): the final
// target may not exist yet (a dangling link is saved through, creating the
// file it names), and each hop is resolved against the folder of its link.
Result<std::string> followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string link(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n < 0) return current;  // the open further on reports why
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    current = link.starts_with('/') ? link : folderOf(current) + "/" + link;
  }
  return osFailure(ELOOP);
}

Result<std::string> readFileBytes(const std::string& path) {
  if (hasNul(path)) return failure(std::string(kNulInPathText));
  // Looked at before opening: opening a device can have effects of its own.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) return osFailure(errno);
  if (Status readable = checkReadable(named); !readable) return failure(readable.error());

  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return osFailure(errno);
  FileDescriptor file(fd);
  // Checked again on what was opened: the name may point elsewhere by now.
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return osFailure(errno);
  if (Status readable = checkReadable(opened); !readable) return failure(readable.error());
  makeBlocking(fd);
  try {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return osFailure(errno);
      }
      if (n == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      // A file still growing while it is read.
      if (bytes.size() > kMaxReadBytes) return failure(tooLargeText(bytes.size()));
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return osFailure(ENOMEM);
  }
}

Result<std::string> readFileBase64(const std::string& path) {
  Result<std::string> bytes = readFileBytes(path);
  if (!bytes) return failure(bytes.error());
  try {
    return base64Encode(bytes.value());
  } catch (const std::bad_alloc&) {
    return osFailure(ENOMEM);
  }
}

Result<std::string> readTextFile(const std::string& path) {
  Result<std::string> bytes = readFileBytes(path);
  if (!bytes) return bytes;
  if (!isValidUtf8(bytes.value())) return failure(std::string(kInvalidUtf8Text));
  return bytes;
}

Status saveTextFile(const std::string& path, std::string_view contents) {
  if (hasNul(path)) return failure(std::string(kNulInPathText));
  // No file name to put a temporary beside; the open reports what is wrong.
  if (path.empty() || path.ends_with('/')) return writeInPlace(path, contents);

  Result<std::string> resolved = followLinks(path);
  if (!resolved) return failure(resolved.error());
  const std::string& target = resolved.value();
  const std::string name = nameOf(target);
  if (name == "." || name == "..") return writeInPlace(target, contents);

  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return osFailure(errno);
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return osFailure(EISDIR);
    // A rename would replace a device or FIFO node itself, and would split a
    // hard link so the other names keep the old contents.
    if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) return writeInPlace(target, contents);
    // A rename needs only the folder's permission; without this check a
    // read-only file in a writable folder would be replaced.
    const int probe = openRetrying(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return osFailure(errno);
    ::close(probe);
  }

  const std::string folder = folderOf(target);
  std::string tempPath = folder + "/." + name.substr(0, kMaxNameInTemp) + ".XXXXXX";
  const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0) return writeInPlace(target, contents);
  FileDescriptor temp(fd);
  const auto discard = [&](int error) -> Status {
    temp.close();
    ::unlink(tempPath.c_str());
    return osFailure(error);
  };

  if (const int error = writeAll(fd, contents)) return discard(error);
  mode_t mode;
  if (exists) {
    // Saving must not take the file away from its owner or group; where
    // they cannot be kept, a plain save in place keeps them.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      temp.close();
      ::unlink(tempPath.c_str());
      return writeInPlace(target, contents);
    }
    mode = existing.st_mode & 07777;  // after fchown, which clears set-id bits
  } else {
    mode = 0666 & ~currentUmask();
  }
  if (::fchmod(fd, mode) != 0) return discard(errno);
  if (::fsync(fd) != 0) return discard(errno);
  if (const int error = temp.close()) {
    ::unlink(tempPath.c_str());
    return osFailure(error);
  }
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempPath.c_str());
    // The target is untouched. These are the cases where the folder refuses
    // the replacement but the file itself may still take a plain save: a
    // sticky folder, a file that is a mount point of its own.
    if (error == EPERM || error == EACCES || error == EBUSY || error == EXDEV) {
      return writeInPlace(target, contents);
    }
    return osFailure(error);
  }
  syncFolder(folder);
  return success();
}

}  // namespace zorvane
