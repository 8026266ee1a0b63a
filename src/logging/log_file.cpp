#include "logging/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace vantor::logging {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// How often a file held open is compared with its name.
constexpr long long kPathCheckMs = 1000;

// Milliseconds of a clock that never goes back; the coarse clock is read without a
// system call.
long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TLogFileObj::TLogFileObj(std::string fileName) : FLogFileName(std::move(fileName)) {}

TLogFileObj::~TLogFileObj() { Close(); }

bool TLogFileObj::Open(bool truncate, std::string& errorText) {
  Close();
  // Unbuffered appends: every line is on disk once Write returns, so the size check
  // after a write sees it and nothing is lost when the process dies. A symbolic link in
  // the log's place is not followed: nobody redirects the log's lines into another file.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(FLogFileName.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errorText = ErrnoText(errno);
    ::close(fd);
    return false;
  }
  FFd = fd;
  FSize = st.st_size;
  FDev = st.st_dev;
  FIno = st.st_ino;
  FNextCheckMs = MonotonicMs() + kPathCheckMs;
  return true;
}

bool TLogFileObj::StillAtPath() {
  const long long now = MonotonicMs();
  if (now < FNextCheckMs) return true;
  FNextCheckMs = now + kPathCheckMs;
  struct stat st {};
  if (::stat(FLogFileName.c_str(), &st) != 0) return false;
  if (static_cast<unsigned long long>(st.st_dev) != FDev || static_cast<unsigned long long>(st.st_ino) != FIno)
    return false;
  // Someone may have cleared or appended to the file meanwhile.
  FSize = st.st_size;
  return true;
}

void TLogFileObj::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

namespace {
// Next to a write system call, a relaxed atomic add costs nothing worth measuring.
std::atomic<unsigned long long> g_bytesWritten{0};
}  // namespace

unsigned long long TLogFileObj::BytesWrittenByProcess() { return g_bytesWritten.load(std::memory_order_relaxed); }

void TLogFileObj::Write(std::string_view bytes) {
  if (FFd < 0) throw EInOutError("log file " + FLogFileName + " is not open");
  while (!bytes.empty()) {
    const ssize_t n = ::write(FFd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("cannot write log file " + FLogFileName + ": " + ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    FSize += n;
    g_bytesWritten.fetch_add(static_cast<unsigned long long>(n), std::memory_order_relaxed);
  }
}

void TLogFileObj::Write(std::string_view first, std::string_view second) {
  if (FFd < 0) throw EInOutError("log file " + FLogFileName + " is not open");
  iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                     {const_cast<char*>(second.data()), second.size()}};
  iovec* at = pieces;
  int count = 2;
  while (count > 0) {
    const ssize_t n = ::writev(FFd, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("cannot write log file " + FLogFileName + ": " + ErrnoText(errno));
    }
    FSize += n;
    g_bytesWritten.fetch_add(static_cast<unsigned long long>(n), std::memory_order_relaxed);
    // What the system took: whole pieces, then part of the next one.
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
}

}  // namespace vantor::logging
