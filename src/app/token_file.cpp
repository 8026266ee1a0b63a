#include "app/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantor::app {
namespace {

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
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
