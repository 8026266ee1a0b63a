// The file helpers every state and start-up file goes through: reads that never wait on a
// FIFO nor take more than they may, writes that never follow a symbolic link, and the
// reserve of descriptors that lets a sale's file be opened when a client has taken every
// other descriptor.
#include "common/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/descriptor_reserve.h"
#include "common/errors.h"
#include "support/temp_dir.h"

using namespace vantor;
using namespace vantor::test;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(NamedFiles, OnlyARegularFileWithinItsBoundIsTaken) {
  TempDir dir;
  Write(dir.path() / "good", "12345");
  Write(dir.path() / "long", std::string(11, 'x'));
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {(dir.path() / "good").string(), ""},
      {(dir.path() / "missing").string(), "no such file"},
      {(dir.path() / "long").string(), "it is longer than 10 bytes"},
      {(dir.path() / "folder").string(), "it is a folder, not a regular file"},
      // A FIFO without a writer would hold the start for ever: it is refused at once.
      {(dir.path() / "fifo").string(), "it is a FIFO, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const NamedFile f = ReadNamedFile(c.path, 10);
    EXPECT_EQ(f.error, c.error);
    if (f.ok()) {
      EXPECT_EQ(f.bytes, "12345");
    }
  }
}

TEST(StateFileReads, AreBoundedAndNeverWaitOnSomethingThatIsNoFile) {
  TempDir dir;
  Write(dir.path() / "big", std::string(5000, 'x'));
  // At most one byte past the bound: the caller sees the file is too long.
  EXPECT_EQ(ReadWholeFile(dir.path() / "big", 100)->size(), 101u);
  EXPECT_EQ(ReadWholeFile(dir.path() / "big")->size(), 5000u);
  EXPECT_FALSE(ReadWholeFile(dir.path() / "none").has_value());
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(ReadWholeFile(dir.path() / "fifo"), EInOutError);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  EXPECT_THROW(ReadWholeFile(dir.path() / "zero"), EInOutError);
}

// A symbolic link put where a state file (or its temporary copy) goes must not redirect
// the write: the file it names stays as it was.
TEST(StateFileWrites, NeverFollowASymbolicLink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  Write(victim, "keep");
  const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};

  fs::create_symlink(victim, dir.path() / "9999.trans");
  EXPECT_THROW(WriteFileAt(dir.path() / "9999.trans", 0, bytes), EInOutError);
  EXPECT_EQ(Read(victim), "keep");

  fs::create_symlink(victim, dir.path() / "fp.states.tmp~");
  EXPECT_THROW(WriteFileAtomically(dir.path() / "fp.states", bytes), EInOutError);
  EXPECT_EQ(Read(victim), "keep");

  // A link in the file's own place is replaced, not written through.
  fs::remove(dir.path() / "fp.states.tmp~");
  fs::create_symlink(victim, dir.path() / "fp.states");
  WriteFileAtomically(dir.path() / "fp.states", bytes);
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "fp.states"));
  EXPECT_EQ(Read(dir.path() / "fp.states"), "new");
}

// With every descriptor taken, a file is still written when the reserve holds a spare;
// the spare is held again afterwards. Without one the write fails as the system says.
TEST(DescriptorReserve, LendsASpareWhenTheProcessHasNoneLeft) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes{'o', 'k'};
  FillDescriptorReserve(1);
  ASSERT_EQ(SpareDescriptors(), 1);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  bool written = false, second = false, withoutSpare = false;
  try {
    WriteFileAtomically(dir.path() / "fp.states", bytes, false);
    written = true;
    WriteFileAt(dir.path() / "9999.trans", 0, bytes);
    second = true;
  } catch (const EInOutError&) {
  }
  const int spares = SpareDescriptors();
  FillDescriptorReserve(0);
  // The spare's place is taken too.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  try {
    WriteFileAt(dir.path() / "trans", 0, bytes);
    withoutSpare = true;
  } catch (const EInOutError&) {
  }
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(written);
  EXPECT_TRUE(second) << "the spare was not held again after the first file";
  EXPECT_EQ(spares, 1);
  EXPECT_FALSE(withoutSpare) << "the write took a descriptor that did not exist";
  EXPECT_EQ(Read(dir.path() / "fp.states"), "ok");
}
