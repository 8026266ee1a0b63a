#pragma once
// The control API's token kept in a file (--api-token-file), so that it shows neither in
// the process list nor in /proc/PID/cmdline. Like ssh with a private key, a file that
// others than its owner may read, write or replace is refused.
#include <string>

namespace vantor::app {

struct TokenFileRead {
  std::string token;
  std::string error;  // not empty: why there is no token
};

inline constexpr std::size_t kMaxTokenFileBytes = 4096;

// The token: the file's one line, without its line end. Refused: a file that is not a
// regular one, that the group or others have any permission on, that belongs to another
// user than the one the program runs as (root's is taken), that lies under a folder
// anyone may write to without the sticky bit, that is longer than kMaxTokenFileBytes, or
// whose token is empty or holds spaces or control characters.
TokenFileRead ReadTokenFile(const std::string& path);

}  // namespace vantor::app
