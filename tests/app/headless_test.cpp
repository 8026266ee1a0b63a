// Runs the real program without a window, as a user's test pipeline would: it serves the
// protocol, and SIGTERM closes it as closing the window does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/headless.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"
#include "support/test_emulator.h"

using namespace vantor::test;

namespace {

// The program under test, next to the build's test folders.
std::string ProgramPath() { return VANTOR_PROGRAM; }

// The POS channels listen on an address of this test's own, so that other tests running
// the program on the fixed ports at the same time (each on its own address) never meet it.
constexpr const char* kAddress = "127.0.0.73";

pid_t StartHeadless(const std::filesystem::path& dataHome) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::setenv("HOME", dataHome.c_str(), 1);  // keeps the settings file out of the real home
    ::execl(ProgramPath().c_str(), "vantor", "--headless", "--listen", kAddress, "--api-port", "0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Connects as soon as the program listens.
bool ConnectWhenListening(PosClient& client, std::uint16_t port) {
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    try {
      client.Connect(port, kAddress);
      return true;
    } catch (const std::exception&) {
      QThread::msleep(20);
    }
  }
  return false;
}

// Whether the program's fixed ports are free on the test's address.
bool PortsFree() {
  for (int port : {5001, 5002, 5005}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kAddress, &sa.sin_addr);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

// Kills the program if a test ends before it has stopped it.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(Headless, ServesTheDefaultForecourtAndSavesStatesOnSigterm) {
  if (!PortsFree()) GTEST_SKIP() << "ports 5001, 5002 or 5005 are taken by another program";
  TempDir home;
  const pid_t pid = StartHeadless(home.path());
  ASSERT_GT(pid, 0);
  ChildGuard guard{pid};

  // On its first start the program opens its channels, then writes the default
  // configuration and opens them anew: a connection made in between is closed. Log on
  // until a whole answer arrives.
  PosClient pos;
  vantor::TData config;
  QDeadlineTimer deadline(15000);
  while (config.empty() && !deadline.hasExpired()) {
    ASSERT_TRUE(ConnectWhenListening(pos, 5002));
    // Logon with apc 2: the reply, then the configuration of the default layout (five
    // fuelling points) and one status message per point.
    try {
      pos.SendBody(Bytes({0x02, 0x01, 0x00, 0x00}));
    } catch (const std::exception&) {
      continue;  // closed under our feet
    }
    if (!pos.WaitFrames(7, 5000)) continue;
    EXPECT_EQ(pos.NextBody()[1], 0x81);
    config = pos.NextBody();
  }
  EXPECT_EQ(Hex(config), "02 87 00 01 10 05 01 02 03 04 05");
  for (int fp = 1; fp <= 5; ++fp) EXPECT_EQ(pos.NextBody()[3], fp);
  pos.Close();

  const std::filesystem::path states = home.path() / "vantor" / "fp.states";
  std::filesystem::remove(states);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  guard.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(states));
  EXPECT_EQ(std::filesystem::file_size(states), 2176u);
  EXPECT_EQ(std::filesystem::file_size(home.path() / "vantor" / "init.dat"), 223u);
}

// An init.dat that cannot be read is set aside and the default forecourt served; the
// headless program says so on stderr instead of starting as if nothing had happened.
// Run in this process, on ports the system chooses, until a SIGTERM closes it.
TEST(Headless, AnUnreadableConfigurationIsReportedOnStderr) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  std::filesystem::create_directories(data / "init.dat");  // a folder: opens, but cannot be read
  vantor::emulator::Emulator emulator(TestEmulatorOptions(data.string() + "/", dir.dir()));

  const std::filesystem::path err = dir.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, 2);
  ::close(file);
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  const int rc = vantor::app::RunHeadless(emulator, {});
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);

  EXPECT_EQ(rc, 0);
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("vantor: cannot read init.dat"), std::string::npos) << said;
  EXPECT_NE(said.find("init.dat.bad"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_directory(data / "init.dat.bad"));
}

TEST(Headless, WithoutADisplayPointsToHeadless) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(ProgramPath().c_str(), "vantor", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
