// The traffic log on standard output as a container's log or a CI job's service log reads
// it, from the real program: the kinds asked for in the log's own lines, JSON lines that are
// the journal's entries, and a reader that goes away while the program serves on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

// An FpStatusRequest of point 1 on APC1 with a wrong checksum: a finding of the checks.
TData BadChecksumFrame() {
  return TData{0x01, '0', '0', '0', '0', '9', '9', '0', '0', '0', '4',
               0x02, '0', '1', '1', '5', '0', '0', '0', '1', 0x03};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogStdout, FindingsAndScenarioStepsOnlyInTheLogsOwnLines) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  ProgramSite site(VANTOR_HEADLESS_PROGRAM, {"--log-stdout", "findings,scenarios"});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  PosClient pos(5001);
  pos.SendRaw(BadChecksumFrame());
  ASSERT_TRUE(site.process().WaitForOutput("malformed-frame", 10000)) << site.Output();
  const std::string out = site.Output();
  // No frame went to standard output, though the file has them.
  EXPECT_EQ(out.find(" RX\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" TX-B:\n"), std::string::npos) << out;
  std::ifstream file(site.dataDir() + "vantor.log");
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find(" TX-B:\n"), std::string::npos);
  // The finding's two lines are the file's own.
  const std::vector<std::string> lines = Lines(out);
  const auto finding = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("finding 1 malformed-frame") != std::string::npos;
  });
  ASSERT_NE(finding, lines.end()) << out;
  ASSERT_NE(finding, lines.begin());
  EXPECT_NE(log.str().find(*(finding - 1) + "\n" + *finding + "\n"), std::string::npos) << *finding;
  EXPECT_NE((finding - 1)->find(" CHECK"), std::string::npos) << *(finding - 1);
  pos.Close();
}

TEST(LogStdout, JsonLinesAreTheJournalsEntriesAndEveryOtherLineANote) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  ProgramSite site(VANTOR_HEADLESS_PROGRAM, {"--log-stdout", "--log-format", "json"});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  PosClient pos(5002);
  pos.SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(pos.WaitFrames(1, 5000));
  pos.SendRaw(BadChecksumFrame());
  ASSERT_TRUE(site.process().WaitForOutput("malformed-frame", 10000)) << site.Output();
  std::uint64_t lastSeq = 0;
  int logons = 0, findings = 0;
  for (const std::string& line : Lines(site.Output())) {
    if (line.rfind("vantor: ready:", 0) == 0) continue;  // the program's own line
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    const QString dir = o["dir"].toString();
    if (dir == "note") {
      EXPECT_TRUE(o.contains("time") && o.contains("name") && o.contains("text")) << line;
      EXPECT_NE(o["name"].toString(), "CHECK") << "a finding twice: " << line;
      continue;
    }
    const auto seq = static_cast<std::uint64_t>(o["seq"].toInteger());
    EXPECT_GT(seq, lastSeq) << line;
    lastSeq = seq;
    for (const char* key : {"time", "channel", "client", "broadcast", "name", "fp", "fields", "hex"})
      EXPECT_TRUE(o.contains(key)) << key << " in " << line;
    if (dir == "rx" && o["name"] == "Logon") ++logons;
    if (dir == "check" && o["name"] == "malformed-frame") ++findings;
  }
  EXPECT_EQ(logons, 1);
  EXPECT_EQ(findings, 1);
  pos.Close();
}

TEST(LogStdout, AReaderThatGoesAwayEndsTheCopyAndTheProgramServesOn) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir home;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::setenv("HOME", home.dir().c_str(), 1);
    ::setenv("VANTOR_LOG_STDOUT", "1", 1);
    ::execl(VANTOR_HEADLESS_PROGRAM, "vantor-headless", "--data-dir", (home.dir() + "data").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  // Read until the program is ready, then the reader goes.
  std::string said;
  for (QDeadlineTimer deadline(20000); said.find("vantor: ready:") == std::string::npos && !deadline.hasExpired();) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(said.find("vantor: ready:"), std::string::npos) << said;
  ::close(out[0]);

  // Every frame from now on meets a closed pipe; the POS is served all the same.
  PosClient pos(5002);
  for (int i = 0; i < 20; ++i) {
    pos.SendBody(Bytes({0x02, 0x15, 0x00, 0x01}));
    ASSERT_NO_THROW(pos.NextBody(5000)) << "request " << i;
  }
  pos.Close();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  std::ifstream file(home.dir() + "data/vantor.log");
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find("standard output: its reader has gone"), std::string::npos);
}

}  // namespace
}  // namespace vantor::test
