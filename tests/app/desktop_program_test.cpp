// The real program with its window (on the offscreen platform), as a user runs it: a
// SIGTERM or SIGINT closes the window as the user closes it, so the states of the points
// are saved and the program ends with 0.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "../api/api_site.h"
#include "support/child_process.h"
#include "config/config_model.h"
#include "forecourt/fp_record.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;
using forecourt::TFpRecord;

constexpr quint16 kApiPort = 5080;

bool PortsFree(const char* address) {
  for (quint16 port : {quint16(5001), quint16(5002), quint16(5005), kApiPort}) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QString::fromLatin1(address)), port)) return false;
  }
  return true;
}

std::vector<TFpRecord> ReadStates(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<TFpRecord> records;
  for (std::size_t at = 0; at + forecourt::kFpRecordSize <= bytes.size(); at += forecourt::kFpRecordSize)
    records.push_back(forecourt::DecodeFpRecord(
        std::span<const std::uint8_t, forecourt::kFpRecordSize>(bytes.data() + at, forecourt::kFpRecordSize)));
  return records;
}

struct SignalCase {
  const char* name;
  int signo;
  // POS channels and API on an address of each case's own: CTest runs the cases side by
  // side.
  const char* address;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DesktopProgram : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DesktopProgram, ASignalClosesTheWindowAndSavesThePointsStates) {
  const char* const address = GetParam().address;
  if (!PortsFree(address)) GTEST_SKIP() << "ports of " << address << " are taken by another program";
  TempDir home;
  const fs::path data = home.path() / "data";
  {  // The default forecourt, so that the start needs no reset.
    fs::create_directories(data);
    config::ConfigModel m;
    m.DataDir = data.string() + "/";
    m.SetDefaults();
    m.SaveConfig();
  }
  const std::string homeDir = home.path().string();
  ChildProcess program({VANTOR_PROGRAM, "--listen", address, "--api-bind", address, "--api-port",
                        std::to_string(kApiPort), "--data-dir", data.string()},
                       [homeDir] {
                         ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                         ::setenv("HOME", homeDir.c_str(), 1);  // keeps the settings file out of the real home
                       });
  const QString api = QString::fromLatin1(address);
  QDeadlineTimer deadline(20000);
  while (Http(api, kApiPort, "GET", "/api/v1/points/1").status != 200) {
    ASSERT_FALSE(deadline.hasExpired()) << program.Output();
    ASSERT_FALSE(program.Ended()) << program.Output();
    QThread::msleep(50);
  }

  // A POS authorises points 1 and 2; point 2 then sells a litre through the API.
  PosClient pos(5001, address);
  for (int fp : {1, 2}) {
    pos.SendBody(Bytes({0x01, 0x24, 0x00, fp, 0x01}));
    ASSERT_EQ(pos.NextBody().at(1), 0xA4);
  }
  ASSERT_EQ(Http(api, kApiPort, "POST", "/api/v1/points/2/lift", R"({"nozzle": 1})").status, 200);
  const HttpAnswer sold = Http(api, kApiPort, "POST", "/api/v1/points/2/dispense", R"({"volume": "1.00"})");
  ASSERT_EQ(sold.status, 200) << sold.body.toStdString();
  const int trans = sold.json()["sale"].toObject()["trans"].toInt();
  ASSERT_GT(trans, 0);
  pos.Close();

  // The sale saved the states; only the close can write them again.
  const fs::path states = data / "fp.states";
  ASSERT_TRUE(fs::remove(states));
  ASSERT_EQ(::kill(program.pid(), GetParam().signo), 0);
  const ChildResult end = program.Wait(20000);
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exitCode, 0) << end.out;

  ASSERT_TRUE(fs::exists(states));
  const std::vector<TFpRecord> records = ReadStates(states);
  ASSERT_EQ(records.size(), std::size_t(forecourt::kFpCount));
  EXPECT_EQ(records[0].state, forecourt::fpsPreAuthorized);
  EXPECT_EQ(records[1].state, forecourt::fpsUnavailable);
  EXPECT_EQ(records[1].transSeqNo, trans);
  EXPECT_FALSE(records[1].substates & (1 << forecourt::hasFreeBuffer));
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopProgram,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM, "127.0.0.74"},
                                           SignalCase{"Sigint", SIGINT, "127.0.0.75"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace vantor::test
