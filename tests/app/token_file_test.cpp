// The token file: its permissions, its one line, and the real program that reads it
// once at start and never shows the token in its command line.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTcpSocket>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "app/token_file.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

// With a token the error must be empty; with nullptr the token must be empty and the error must
// contain the given text. The rest of a refusal's wording is left free.
struct TokenFileCase {
  const char* name;
  std::string content;
  mode_t mode;
  const char* token;  // nullptr: refused
  const char* error;  // part of the refusal
};

class TokenFile : public ::testing::TestWithParam<TokenFileCase> {};

TEST_P(TokenFile, Read) {
  const TokenFileCase& c = GetParam();
  TempDir dir;
  const std::string path = (dir.path() / "token").string();
  // Binary mode keeps \r\n as written. The unnamed stream is destroyed at the end of this
  // statement, so the content is flushed and the file closed before its mode changes and the
  // reader opens it.
  std::ofstream(path, std::ios::binary) << c.content;
  // The mode a new file gets depends on the umask, so it is set outright. A failure ends the test
  // here, as the permission rows would otherwise judge some other mode.
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  const app::TokenFileRead r = app::ReadTokenFile(path);
  if (c.token) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.token, c.token);
  } else {
    EXPECT_EQ(r.token, "");
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// The three accepted rows all give s3cret: one line end, LF or CRLF, is dropped and may be
// missing. The mode rows expect the octal digits or the chmod advice in the refusal, and 5000
// bytes exceed the bound of 4096.
INSTANTIATE_TEST_SUITE_P(Cases, TokenFile,
                         ::testing::Values(TokenFileCase{"OwnerOnly", "s3cret\n", 0600, "s3cret", ""},
                                           TokenFileCase{"ReadOnlyForTheOwner", "s3cret", 0400, "s3cret", ""},
                                           TokenFileCase{"WindowsLineEnd", "s3cret\r\n", 0600, "s3cret", ""},
                                           TokenFileCase{"GroupMayRead", "s3cret\n", 0640, nullptr, "0640"},
                                           TokenFileCase{"OthersMayRead", "s3cret\n", 0604, nullptr, "chmod 600"},
                                           TokenFileCase{"GroupMayWrite", "s3cret\n", 0620, nullptr, "0620"},
                                           TokenFileCase{"Empty", "", 0600, nullptr, "no token"},
                                           TokenFileCase{"OnlyALineEnd", "\n", 0600, nullptr, "no token"},
                                           TokenFileCase{"TwoLines", "s3cret\nmore\n", 0600, nullptr, "one line"},
                                           TokenFileCase{"Spaces", "s3 cret\n", 0600, nullptr, "one line"},
                                           TokenFileCase{"TooLong", std::string(5000, 'x'), 0600, nullptr,
                                                         "longer than 4096"}),
                         [](const ::testing::TestParamInfo<TokenFileCase>& p) { return std::string(p.param.name); });

TEST(TokenFileOther, AFolderOrNothingIsRefused) {
  TempDir dir;
  EXPECT_NE(app::ReadTokenFile(dir.dir()).error.find("not a regular file"), std::string::npos);
  EXPECT_NE(app::ReadTokenFile((dir.path() / "missing").string()).error.find("cannot open"), std::string::npos);
}

// Whoever else can change the token is refused: another user who owns the file, or
// anyone, when a folder above it is writable by all without the sticky bit.
TEST(TokenFileOther, AFileOthersCanReplaceIsRefused) {
  TempDir dir;
  const auto write = [](const std::filesystem::path& p) {
    std::ofstream(p) << "s3cret\n";
    ::chmod(p.c_str(), 0600);
  };
  const std::filesystem::path open = dir.path() / "open", shared = dir.path() / "shared";
  std::filesystem::create_directories(open / "inner");
  std::filesystem::create_directory(shared);
  ::chmod(open.c_str(), 0777);
  ::chmod(shared.c_str(), 01777);
  write(open / "token");
  write(open / "inner" / "token");
  write(shared / "token");
  EXPECT_NE(app::ReadTokenFile((open / "token").string()).error.find("under " + open.string() + ", a folder anyone"),
            std::string::npos);
  EXPECT_NE(app::ReadTokenFile((open / "inner" / "token").string()).error.find("under " + open.string()),
            std::string::npos)
      << "a folder further up counts too";
  EXPECT_EQ(app::ReadTokenFile((shared / "token").string()).token, "s3cret") << "the sticky bit keeps it the owner's";

  const std::filesystem::path theirs = dir.path() / "theirs";
  write(theirs);
  // The folder checks above run for any user; the rest needs root. geteuid is tested first, so
  // chown is not tried otherwise, and a chown that fails even for root also skips the rest.
  if (::geteuid() != 0 || ::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a file away needs root";
  const app::TokenFileRead r = app::ReadTokenFile(theirs.string());
  EXPECT_EQ(r.token, "");
  EXPECT_NE(r.error.find("belongs to user 65534, not to the user the program runs as (0)"), std::string::npos)
      << r.error;
}

// The answer status of a GET over a plain socket, 0 when there is none.
int Status(quint16 port, const QByteArray& authorization) {
  QTcpSocket s;
  s.connectToHost("127.0.0.10", port);
  if (!PumpUntil([&] { return s.state() == QAbstractSocket::ConnectedState; })) return 0;
  s.write("GET /api/v1/speed HTTP/1.1\r\nHost: 127.0.0.10:" + QByteArray::number(port) + "\r\n" +
          (authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n") +
          "Connection: close\r\n\r\n");
  QByteArray in;
  // The answer starts with a line such as HTTP/1.1 200, 12 bytes with the code at offsets 9 to 11,
  // so reading can stop there. A peer that closes early ends the wait too, and an empty answer
  // converts to 0.
  PumpUntil([&] {
    in += s.readAll();
    return in.size() >= 12 || s.state() == QAbstractSocket::UnconnectedState;
  });
  return in.mid(9, 3).toInt();
}

TEST(TokenFileProgram, TheProgramTakesItsTokenFromTheFileAndRefusesAnOpenOne) {
  TempDir home;
  const std::string token = (home.path() / "token").string();
  std::ofstream(token) << "fromfile\n";
  ::chmod(token.c_str(), 0644);
  const std::vector<std::string> argv{
      VANTOR_PROGRAM,     "--headless", "--listen", "127.0.0.10", "--api-bind",
      "127.0.0.10",       "--api-port", "5080",     "--data-dir", (home.path() / "data").string(),
      "--api-token-file", token};
  // The first word after the command string becomes $0 and the rest $@, so the shell runs the 12
  // words of argv unchanged. 2>&1 brings the refusal into open.out even when it is written to
  // stderr, and exec puts the program in the shell's place.
  const ChildResult open = RunChild({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", argv[0], argv[1], argv[2], argv[3],
                                     argv[4], argv[5], argv[6], argv[7], argv[8], argv[9], argv[10], argv[11]},
                                    10000);
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_NE(open.out.find("--api-token-file " + token + ": its permissions 0644"), std::string::npos) << open.out;

  ::chmod(token.c_str(), 0600);
  ChildProcess program(argv);
  // Status is 0 until something listens and answers, so the wait retries it. Ended cuts the wait
  // short when the program quits at start; the 401 check below then fails on a status of 0.
  ASSERT_TRUE(PumpUntil([&] { return Status(5080, {}) != 0 || program.Ended(); }, 10000)) << "the API did not answer";
  EXPECT_EQ(Status(5080, {}), 401);
  EXPECT_EQ(Status(5080, "Bearer fromfile"), 200);
  std::ifstream cmdline("/proc/" + std::to_string(program.pid()) + "/cmdline", std::ios::binary);
  // The arguments in cmdline are separated by zero bytes, which std::string holds and find
  // searches past. The extra parentheses keep this from being parsed as a function declaration.
  const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args.find("fromfile"), std::string::npos);
  // Shows that the command line was really read: an empty string would pass the check above.
  EXPECT_NE(args.find("--api-token-file"), std::string::npos);
  program.Kill(SIGTERM);
}

}  // namespace
}  // namespace vantor::test
