// The real program keeps every sale: on a data folder whose disk fills up (a small tmpfs
// in a mount namespace of the test's own) and through a SIGKILL in the middle of a
// fuelling. A POS on real sockets and the control API drive it, in a network of the
// test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QJsonArray>
#include <filesystem>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../api/api_site.h"
#include "common/file_io.h"
#include "forecourt/fp_record.h"
#include "forecourt/transaction_store.h"
#include "simulator/fuelling_file.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

const QString kHost = "127.0.0.2";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HttpAnswer Api(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  return Http(kHost, 5080, method, "/api/v1" + path, body);
}

// The reply to a request whose code byte is `code`, past the broadcasts that come on the
// same connection.
TData Answer(PosClient& pos, const TData& request) {
  pos.SendBody(request);
  for (;;) {
    TData body = pos.NextBody(5000);
    if (body.size() >= 2 && body[0] == request[0] && (body[1] == (request[1] | 0x80) || body[1] == 0x80)) return body;
  }
}

TData Authorise(int fp) { return Bytes({0x01, 0x24, 0x00, fp, 0x01}); }

// The sales the program holds, newest first: number and volume.
std::vector<std::pair<int, QString>> Sales() {
  std::vector<std::pair<int, QString>> out;
  for (const auto& v : Api("GET", "/transactions?last=20").json()["transactions"].toArray())
    out.emplace_back(v.toObject()["trans"].toInt(), v.toObject()["volume"].toString());
  return out;
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  }
  std::unique_ptr<ProgramSite> Start(const std::string& dataDir) {
    auto site = std::make_unique<ProgramSite>(
        VANTOR_PROGRAM, std::vector<std::string>{"--listen", kHost.toStdString(), "--api-bind", kHost.toStdString(),
                                                 "--data-dir", dataDir, "--log-dir", logs()});
    EXPECT_TRUE(site->WaitReady()) << site->Output();
    return site;
  }
  std::string logs() const { return dir.dir() + "logs"; }

  PrivateNetwork net;
  TempDir dir;
};

// A small tmpfs as the data folder, in a mount namespace of this process's own.
class FullDisk : public Durability {
 protected:
  void SetUp() override {
    Durability::SetUp();
    if (IsSkipped()) return;
    disk = dir.path() / "disk";
    fs::create_directories(disk);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs in a mount namespace of its own (it needs root): "
                   << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }
  // Fills the disk to its last byte.
  void Fill() {
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::write(fd, block.data(), 1);
    ::close(fd);
  }
  fs::path disk;
  bool mounted = false;
};

TEST_F(FullDisk, ASaleIsAnsweredKeptAndWrittenWhenRoomComesBackAndNoNumberIsGivenTwice) {
  auto site = Start((disk / "data").string());
  PosClient pos(5002, kHost.toStdString().c_str());
  const auto sale = [&](int fp) {
    EXPECT_EQ(Api("POST", QString("/points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
    EXPECT_EQ(Hex(Answer(pos, Authorise(fp))).substr(0, 5), "01 A4");
    const HttpAnswer done = Api("POST", QString("/points/%1/dispense").arg(fp), R"({"volume": "5.00"})");
    EXPECT_EQ(done.status, 200) << done.body.toStdString();
    return done.json()["sale"].toObject()["trans"].toInt();
  };
  EXPECT_EQ(sale(1), 1);
  // Point 2 authorised while there is room; then the disk fills up.
  ASSERT_EQ(Api("POST", "/points/2/lift", R"({"nozzle": 1})").status, 200);
  ASSERT_EQ(Hex(Answer(pos, Authorise(2))).substr(0, 5), "01 A4");
  Fill();

  const HttpAnswer done = Api("POST", "/points/2/dispense", R"({"volume": "5.00"})");
  ASSERT_EQ(done.status, 200) << done.body.toStdString();
  EXPECT_EQ(done.json()["sale"].toObject()["trans"].toInt(), 2);
  // The POS reads the sale as any other.
  EXPECT_EQ(Hex(Answer(pos, Bytes({0x01, 0x16, 0x00, 0x02}))), "01 96 00 02 01 00 02 14 00 94 00 05 00 00 05 05 01");
  const HttpAnswer health = Api("GET", "/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.json()["status"].toString(), "failing");
  EXPECT_EQ(health.json()["dataDir"].toString(), "full");
  EXPECT_TRUE(health.json()["reason"].toString().contains("the data folder")) << health.body.toStdString();
  // No fuel flows for a sale that might not be stored.
  EXPECT_EQ(Hex(Answer(pos, Authorise(3))), "01 80 00 24 00 02 00");

  fs::remove(disk / "filler");
  ASSERT_TRUE(PumpUntil([] { return Api("GET", "/health").status == 200; }, 10000))
      << "the folder stayed failing: " << Api("GET", "/health").body.toStdString();
  EXPECT_EQ(sale(3), 3);
  site->process().Kill(SIGKILL);

  site = Start((disk / "data").string());
  const auto sales = Sales();
  const std::vector<std::pair<int, QString>> want{{3, "5.00"}, {2, "5.00"}, {1, "5.00"}};
  EXPECT_EQ(sales, want);
  const std::string log = ReadText(fs::path(logs()) / "vantor.log");
  EXPECT_NE(log.find("the data folder cannot take the state files"), std::string::npos);
  EXPECT_NE(log.find("the data folder takes the state files again"), std::string::npos);
}

// SIGKILL while a point dispenses: the next start books what was last saved.
TEST_F(Durability, AKilledProgramBooksTheFuelItWasDispensingAtTheNextStart) {
  const std::string data = dir.dir() + "data";
  auto site = Start(data);
  PosClient pos(5001, kHost.toStdString().c_str());
  ASSERT_EQ(Api("PUT", "/speed", R"({"speed": 100})").status, 200);
  ASSERT_EQ(Api("POST", "/points/1/lift", R"({"nozzle": 1})").status, 200);
  ASSERT_EQ(Hex(Answer(pos, Authorise(1))).substr(0, 5), "01 A4");
  ASSERT_EQ(Api("POST", "/points/1/flow", R"({"rate": 10})").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return Api("GET", "/points/1").json()["state"].toString() == "Fuelling"; }, 10000));
  // The flow stops at a volume the file then holds; the kill comes once it does.
  ASSERT_EQ(Api("POST", "/points/1/flow", R"({"rate": 0})").status, 200);
  const QString volume = Api("GET", "/points/1").json()["display"].toObject()["volume"].toString();
  const auto saved = [&] {
    const auto bytes = ReadWholeFile(fs::path(data) / simulator::kFuellingsFileName);
    return bytes ? simulator::DecodeFuellings(*bytes)[0].volume4 : 0;
  };
  std::int64_t last = -1;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::int64_t now = saved();
        const bool steady = now > 0 && now == last;
        last = now;
        PumpFor(600);
        return steady && saved() == now;
      },
      20000));
  site->process().Kill(SIGKILL);

  site = Start(data);
  const auto sales = Sales();
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].first, 1);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(last / 10000),
                static_cast<long long>(last % 10000 / 100));
  EXPECT_EQ(sales[0].second.toStdString(), text);
  EXPECT_EQ(volume.toStdString(), text) << "the volume the display showed when the flow stopped";
  EXPECT_EQ(Api("GET", "/points/1").json()["state"].toString(), "Unavailable");
  const std::string log = ReadText(fs::path(logs()) / "vantor.log");
  EXPECT_NE(log.find("FP 1 was fuelling when the program stopped: a sale of the volume last saved, " +
                     std::string(text) + ", is booked as transaction 1"),
            std::string::npos)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

int FromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// SIGKILL in a burst of sales and clears: five points dispense at once, a POS clears each
// sale as it hears of it, and each point cleared sells again, until the kill comes with
// the eighth clear answered while the others' sales are under way. Every sale the POS was
// told of is in the files, every clear it was answered is in the points' states, and
// every state file is whole (found as the kill left it, before a start reads it); the
// next start keeps each of those sales.
TEST_F(Durability, AKillInABurstOfSalesAndClearsLosesNothingThePosWasToldAndLeavesEveryFileWhole) {
  const std::string data = dir.dir() + "data";
  auto site = Start(data);
  PosClient pos(5001, kHost.toStdString().c_str());
  PosClient listener(5002, kHost.toStdString().c_str());
  std::vector<std::unique_ptr<HttpCall>> calls;
  // Point fp sells fp units, the dispense sent without waiting for its answer.
  const auto sell = [&](int fp) {
    ASSERT_EQ(Api("POST", QString("/points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
    ASSERT_EQ(Hex(Answer(pos, Authorise(fp))).substr(0, 5), "01 A4");
    calls.push_back(std::make_unique<HttpCall>(kHost, 5080, "POST", QString("/api/v1/points/%1/dispense").arg(fp),
                                               QString(R"({"volume": "%1.00"})").arg(fp).toUtf8()));
  };
  for (int fp = 1; fp <= 5; ++fp) sell(fp);
  std::map<int, int> told;                   // sale -> point, as the broadcasts tell
  std::deque<std::pair<int, int>> clearing;  // (point, sale) of the clears sent, in order
  std::map<int, int> cleared;                // point -> the last sale whose clear was answered
  int answers = 0;
  const auto take = [&](const TData& body, bool more) {
    if (body.size() >= 7 && body[0] == 0x02 && body[1] == 0x96 && body[4] != 0x00) {
      const int trans = FromBcd(body[5]) * 100 + FromBcd(body[6]);
      told[trans] = FromBcd(body[3]);
      clearing.emplace_back(FromBcd(body[3]), trans);
      if (more) listener.SendBody(Bytes({0x02, 0x31, 0x00, body[3], 0x00, body[5], body[6]}));
    }
    if (body.size() >= 4 && body[1] == 0xB1 && !clearing.empty()) {
      cleared[clearing.front().first] = clearing.front().second;
      clearing.pop_front();
      ++answers;
      if (more) sell(FromBcd(body[3]));
    }
  };
  while (answers < 8) take(listener.NextBody(10000), true);
  site->process().Kill(SIGKILL);
  // What had reached the POS by then counts too.
  listener.Poll();
  while (listener.pending() > 0) take(listener.NextBody(), false);
  ASSERT_FALSE(told.empty());

  const fs::path folder(data);
  const auto ring = ReadWholeFile(folder / "9999.trans");
  ASSERT_TRUE(ring.has_value());
  ASSERT_EQ(ring->size(), forecourt::kTransRecordSize * forecourt::kMaxTransactions);
  const auto points = ReadWholeFile(folder / "9999.trans.fp");
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(points->size(), forecourt::kTransPointRecordSize * forecourt::kMaxTransactions);
  const auto counter = ReadWholeFile(folder / "trans");
  ASSERT_TRUE(counter.has_value());
  ASSERT_EQ(counter->size(), 2u);
  const auto states = ReadWholeFile(folder / "fp.states");
  ASSERT_TRUE(states.has_value());
  ASSERT_EQ(states->size(), forecourt::kFpRecordSize * forecourt::kFpCount);
  EXPECT_GT((*counter)[0] | ((*counter)[1] << 8), told.rbegin()->first) << "a number told may be given again";
  for (const auto& [trans, fp] : told) {
    const auto record = forecourt::DecodeTransRecord(std::span<const std::uint8_t, forecourt::kTransRecordSize>(
        ring->data() + static_cast<std::size_t>(trans - 1) * forecourt::kTransRecordSize, forecourt::kTransRecordSize));
    EXPECT_EQ(record.Volume, fp * 100) << "sale " << trans << " of point " << fp << " was told and is not on disk";
  }
  for (const auto& [fp, trans] : cleared) {
    const auto record = forecourt::DecodeFpRecord(std::span<const std::uint8_t, forecourt::kFpRecordSize>(
        states->data() + static_cast<std::size_t>(fp - 1) * forecourt::kFpRecordSize, forecourt::kFpRecordSize));
    EXPECT_NE(record.transSeqNo, trans) << "the clear of sale " << trans << " was answered and is not on disk";
  }

  site = Start(data);
  std::map<int, QString> kept;
  for (const auto& [trans, volume] : Sales()) kept[trans] = volume;
  for (const auto& [trans, fp] : told) EXPECT_EQ(kept[trans], QString("%1.00").arg(fp)) << "sale " << trans;
}

}  // namespace
}  // namespace vantor::test
