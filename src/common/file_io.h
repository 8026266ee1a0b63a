#pragma once
// Small file helpers shared by the configuration and the forecourt state files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor {

// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The most ReadWholeFile reads unless told otherwise.
inline constexpr std::size_t kMaxReadBytes = 64u << 20;

// Reads a regular file, at most maxBytes + 1 bytes of it, so that a caller sees that a
// file is longer than it may be without ever holding more. Returns nothing when the file
// does not exist; throws EInOutError when it exists but is not a regular file (a folder,
// a FIFO, a device: never waited on) or cannot be read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::size_t maxBytes = kMaxReadBytes);

// A file a user names (a fault set, a scenario, a token, a configuration): its bytes, or
// why it is not taken: it does not exist or cannot be opened, it is not a regular file
// ("it is not a regular file but a character device"), or it is longer than maxBytes.
struct NamedFile {
  std::string bytes;
  std::string error;  // empty when read
  bool ok() const { return error.empty(); }
};
NamedFile ReadNamedFile(const std::string& path, std::size_t maxBytes);

// What a file that is not a regular one is, for messages: "a folder", "a FIFO",
// "a character device", "a block device", "a socket", "a symbolic link".
std::string FileKindName(unsigned mode);

// Replaces a file by the given bytes so that a crash or a full disk never leaves a torn
// or empty file: the bytes go to a temporary file in the same folder, which is flushed
// to disk (unless `sync` is false) and then renamed over the old file. Neither the file
// nor the temporary one is followed when it is a symbolic link: the link itself is
// replaced, never the file it names. Throws EInOutError on failure, leaving the previous
// file as it was.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool sync = true);

// Flushes a file's data to disk. Throws EInOutError when it cannot.
void SyncFile(const std::filesystem::path& path);

// Flushes the folder holding `path` to disk, so that a rename into it is there after a
// crash of the machine. Throws EInOutError when it cannot.
void SyncFolderOf(const std::filesystem::path& path);

// Writes bytes at an offset of an existing file (or creates it), without truncating it;
// with `sync`, the data is on the disk when it returns. A symbolic link in the file's
// place is refused, so that no write ever lands elsewhere. Throws EInOutError on failure.
void WriteFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                 bool sync = false);

// Reads exactly bytes.size() bytes at an offset. Returns false when the file is shorter;
// throws EInOutError when it cannot be opened or read.
bool ReadFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> bytes);

// Little-endian field access on byte buffers.
inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace vantor
