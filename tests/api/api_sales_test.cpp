// Stored sales keep their point: every sale listed names the point it was made on, also
// long after its point's buffers have moved on; a data folder without the file that keeps
// the points gives no point for the older sales, never a wrong one.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api_site.h"
#include "common/file_io.h"
#include "forecourt/forecourt.h"
#include "forecourt/transaction_store.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

// A sale of 1.00 on point fp that the POS locks, reads and clears.
int PaidSale(ApiSite& site, PosClient& pos, int fp) {
  const QString point = QString("/api/v1/points/%1/").arg(fp);
  EXPECT_EQ(site.Post(point + "lift", R"({"nozzle": 1})").status, 200);
  site.emu().sim().DoAuthorize(static_cast<std::uint8_t>(fp), 0, 0, 0);
  const int trans = site.Post(point + "dispense", R"({"volume": "1.00"})").json()["sale"].toObject()["trans"].toInt();
  pos.SendBody(LockAndRead(fp, trans, 3));
  pos.SendBody(Clear(fp, trans, 3));
  EXPECT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(fp)->transSeqNo == 0; }));
  return trans;
}

std::vector<int> PointsListed(ApiSite& site, const QString& query) {
  std::vector<int> out;
  for (const auto& t : site.Get("/api/v1/transactions" + query).json()["transactions"].toArray())
    out.push_back(t.toObject()["fp"].isNull() ? 0 : t.toObject()["fp"].toInt());
  return out;
}

TEST(ApiSales, EverySaleNamesItsPointAndAMissingRecordOfThemGivesNoneNotAWrongOne) {
  ApiSite site;
  auto pos = site.LogOn();
  for (int i = 0; i < 12; ++i) PaidSale(site, *pos, i % 2 == 0 ? 1 : 2);
  EXPECT_EQ(PointsListed(site, "?fp=1"), std::vector<int>(6, 1));
  EXPECT_EQ(PointsListed(site, "?fp=2"), std::vector<int>(6, 2));
  EXPECT_EQ(PointsListed(site, "").size(), 12u);

  // A data folder from before the points were kept: the side file is gone.
  std::filesystem::remove(site.dir.path() / "9999.trans.fp");
  const QByteArray config = site.Get("/api/v1/config").body;
  ASSERT_EQ(site.Put("/api/v1/config", config).status, 200);  // the server opens its files anew
  const std::vector<int> listed = PointsListed(site, "");
  ASSERT_EQ(listed.size(), 12u);
  // Newest first: the sales the points' buffers still hold (the last two of each) keep
  // their point; the older ones have none.
  EXPECT_EQ(listed, (std::vector<int>{2, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A new sale is recorded with its point again.
  auto again = site.LogOn();
  PaidSale(site, *again, 3);
  EXPECT_EQ(PointsListed(site, "?fp=3"), std::vector<int>{3});
}

// A dispense's answer names the sale once the sale is on disk: while the data folder's
// writer is held (a disk that does not answer) the answer waits and the API answers
// other requests; once the writer goes on, the answer comes and the ring holds the sale.
TEST(ApiSales, ADispenseIsAnsweredOnceItsSaleIsOnDiskAndOtherRequestsAreAnsweredMeanwhile) {
  ApiSite site;
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  site.emu().sim().DoAuthorize(1, 0, 0, 0);
  site.emu().server()->forecourt().files().Pause(true);
  HttpCall dispense("127.0.0.1", site.apiPort(), "POST", "/api/v1/points/1/dispense", R"({"volume": "1.00"})");
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->transSeqNo == 1; }));
  EXPECT_EQ(site.Get("/api/v1/health").status, 200);
  EXPECT_FALSE(dispense.done()) << "the sale was named before it was on disk";

  site.emu().server()->forecourt().files().Pause(false);
  const HttpAnswer answer = dispense.Answer();
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  EXPECT_EQ(answer.json()["sale"].toObject()["trans"].toInt(), 1);
  const auto ring = ReadWholeFile(site.dir.path() / "9999.trans");
  ASSERT_TRUE(ring && ring->size() >= forecourt::kTransRecordSize);
  EXPECT_FALSE(
      std::all_of(ring->begin(), ring->begin() + forecourt::kTransRecordSize, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace vantor::test
