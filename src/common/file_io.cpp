/*
 * Reads, replaces, patches and flushes files through POSIX descriptors, turning failures into
 * EInOutError or, in ReadNamedFile, into a text. Opens go through OpenWithReserve and closes
 * through CloseFd, so a spare descriptor lent to an open is taken back once a descriptor is
 * closed. Replacing a file runs in a fixed order: write the temporary, flush it if asked, close
 * it, rename it over the target; a step that fails after the temporary was created removes it.
 * Flushing the folder is a separate call, SyncFolderOf.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/descriptor_reserve.h"
#include "common/errors.h"

namespace vantor {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw EInOutError(what + " " + path.filename().string() + ": " + std::strerror(err));
}

// Loops because pwrite may take fewer bytes than asked; the offset is explicit, so the
// descriptor's own position plays no part.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
              const std::filesystem::path& path) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

// Closes a descriptor and gives the reserve back the room it may have lent.
int CloseFd(int fd) {
  // Not retried on EINTR: Linux has released the number by then, and a second close could hit a
  // descriptor another thread has just opened.
  const int rc = ::close(fd);
  const int err = errno;
  RefillDescriptorReserve();
  errno = err;
  return rc;
}

// Opens for reading without waiting on a FIFO or a device that has no writer, and tells
// what the file is. -1 (errno set) when it cannot be opened.
int OpenForReading(const char* path, struct stat& st) {
  // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling one; the callers then refuse both by st_mode.
  const int fd = OpenWithReserve(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    // CloseFd may change errno, and the caller reports the fstat failure.
    const int err = errno;
    CloseFd(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Reads at most `limit` bytes; -1 (errno set) on a failure.
ssize_t ReadUpTo(int fd, std::uint8_t* out, std::size_t limit) {
  // A count below `limit` means the end of the file was reached, since short reads are continued;
  // both callers rely on this.
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) CloseFd(fd_);
}

std::string FileKindName(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
  }
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  struct stat st {};
  UniqueFd fd(OpenForReading(path.c_str(), st));
  if (fd.get() < 0) {
    // ENOENT also covers a missing parent folder; other errors throw, so an unreadable file is not
    // taken for an absent one.
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot open", path, errno);
  }
  if (!S_ISREG(st.st_mode))
    throw EInOutError("cannot read " + path.filename().string() + ": it is " + FileKindName(st.st_mode) +
                      ", not a regular file");
  const std::size_t limit = maxBytes + 1;
  // One byte more than the reported size lets the first pass see the end of the file: for 100
  // bytes the buffer is 101, 100 are read, and the loop stops without growing.
  std::vector<std::uint8_t> out(
      std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // A full buffer at the limit ends the read with maxBytes + 1 bytes, which tells the caller
      // the file is too long. Below it, a file that grew or reports size 0 gets more room: 1 byte
      // becomes 4098.
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2 + 4096));
    }
    const ssize_t n = ReadUpTo(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) Fail("cannot read", path, errno);
    got += static_cast<std::size_t>(n);
    if (got < out.size()) break;  // the end of the file
  }
  out.resize(got);
  return out;
}

NamedFile ReadNamedFile(const std::string& path, std::size_t maxBytes) {
  struct stat st {};
  UniqueFd fd(OpenForReading(path.c_str(), st));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {{}, "no such file"};
    return {{}, "cannot open it: " + std::string(std::strerror(errno))};
  }
  if (!S_ISREG(st.st_mode)) return {{}, "it is " + FileKindName(st.st_mode) + ", not a regular file"};
  const std::string tooLong = "it is longer than " + std::to_string(maxBytes) + " bytes";
  // Refuses by the reported size before the buffer is allocated.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return {{}, tooLong};
  std::string text(maxBytes + 1, '\0');
  const ssize_t n = ReadUpTo(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (n < 0) return {{}, "cannot read it: " + std::string(std::strerror(errno))};
  // The reported size may be stale or 0, so the extra byte decides: with maxBytes 10, reading 11
  // bytes means too long.
  if (static_cast<std::size_t>(n) > maxBytes) return {{}, tooLong};
  text.resize(static_cast<std::size_t>(n));
  return {std::move(text), {}};
}

namespace {

std::filesystem::path TemporaryOf(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  // Appending to the full path keeps the temporary in the target's folder, as rename cannot cross
  // file systems. The name is fixed, so writers of the same path must take turns.
  tmp += ".tmp~";
  return tmp;
}

// Writes the temporary file (flushed when `sync`); throws, leaving none, when it cannot.
void WriteTemporary(const std::filesystem::path& tmp, std::span<const std::uint8_t> bytes, bool sync) {
  UniqueFd fd(OpenWithReserve(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) Fail("cannot create", tmp, errno);
  try {
    WriteAll(fd.get(), bytes.data(), bytes.size(), 0, tmp);
    if (sync && ::fsync(fd.get()) != 0) Fail("cannot flush", tmp, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Closed by hand because close can report a write error that the destructor would drop;
  // release() comes first so that the destructor does not close the number again.
  if (CloseFd(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    Fail("cannot close", tmp, err);
  }
}

void RenameOver(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    Fail("cannot replace", path, err);
  }
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool sync) {
  const std::filesystem::path tmp = TemporaryOf(path);
  WriteTemporary(tmp, bytes, sync);
  RenameOver(tmp, path);
}

void SyncFile(const std::filesystem::path& path) {
  UniqueFd fd(OpenWithReserve(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) Fail("cannot open", path, errno);
  if (::fsync(fd.get()) != 0) Fail("cannot flush", path, errno);
}

void SyncFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent path, which open would reject; it means the current
  // folder.
  if (folder.empty()) folder = ".";
  UniqueFd fd(OpenWithReserve(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) Fail("cannot open the folder of", path, errno);
  if (::fsync(fd.get()) != 0) Fail("cannot flush the folder of", path, errno);
}

void WriteFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                 bool sync) {
  UniqueFd fd(OpenWithReserve(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) Fail("cannot open", path, errno);
  // Bytes are written in place, so a failure here can leave part of them in the file, unlike
  // WriteFileAtomically.
  WriteAll(fd.get(), bytes.data(), bytes.size(), offset, path);
  if (sync && ::fdatasync(fd.get()) != 0) Fail("cannot flush", path, errno);
  if (CloseFd(fd.release()) != 0) Fail("cannot close", path, errno);
}

bool ReadFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  UniqueFd fd(OpenWithReserve(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail("cannot open", path, errno);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", path, errno);
    }
    // The file ended early: the front of `bytes` may already be overwritten. An empty span never
    // gets here and yields true.
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vantor
