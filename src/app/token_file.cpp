#include "app/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vantor::app {
namespace {

std::string Octal(mode_t mode) {
  // The mask leaves at most four octal digits, which fit with the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The first folder on the way from the file to the root in which anyone may replace
// what it holds: writable by all, without the sticky bit that keeps each entry its
// owner's. Empty when there is none.
std::string OpenFolderAbove(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::canonical(fs::absolute(fs::path(path), ec).parent_path(), ec);
  if (ec) return {};
  for (;;) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
      return folder.string();
    if (folder == folder.root_path() || folder.empty()) return {};
    folder = folder.parent_path();
  }
}

}  // namespace

TokenFileRead ReadTokenFile(const std::string& path) {
  // Opened once and looked at through the open descriptor, so that what is checked is
  // what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {{}, "cannot open it: " + std::string(std::strerror(errno))};
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, "cannot read it: " + std::string(std::strerror(errno))};
  if (!S_ISREG(st.st_mode)) return {{}, "it is not a regular file"};
  if ((st.st_mode & 077) != 0)
    return {{},
            "its permissions " + Octal(st.st_mode) +
                " let others than its owner at it; the token must be the owner's alone (chmod 600)"};
  // The owner can change the token: it must be the user the program runs as (or root).
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return {{},
            "it belongs to user " + std::to_string(st.st_uid) + ", not to the user the program runs as (" +
                std::to_string(::geteuid()) + "), who alone should hold the token"};
  if (const std::string folder = OpenFolderAbove(path); !folder.empty())
    return {{},
            "it lies under " + folder +
                ", a folder anyone may write to (without the sticky bit): anyone could put another file in its "
                "place"};
  if (static_cast<std::size_t>(st.st_size) > kMaxTokenFileBytes)
    return {{}, "it is longer than " + std::to_string(kMaxTokenFileBytes) + " bytes; it must hold the token alone"};
  std::string text(kMaxTokenFileBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, "cannot read it: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxTokenFileBytes)
    return {{}, "it is longer than " + std::to_string(kMaxTokenFileBytes) + " bytes; it must hold the token alone"};
  text.resize(have);
  // One line: its line end (LF or CRLF) is not part of the token.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return {{}, "it holds no token"};
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return {{}, "the token must be one line of visible ASCII characters without spaces"};
  return {text, {}};
}

}  // namespace vantor::app
