// A sale's figures at the edges of its fields: a volume or an amount that would not fit
// the six BCD digits the protocol carries them in is refused before anything changes,
// and one that fits is stored and shown exactly.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "api_site.h"

namespace vantor::test {
namespace {

struct FigureCase {
  const char* name;
  int volumeDecimals, moneyDecimals, priceDecimals, price;
  const char* body;    // the dispense
  int status;          // 200 or 400
  const char* volume;  // of the sale, on 200
  const char* amount;
};

class SaleFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(SaleFigures, FitOrAreRefused) {
  const FigureCase& c = GetParam();
  ApiSite site;
  QJsonObject config = site.Get("/api/v1/config").json();
  config["decimals"] =
      QJsonObject{{"volume", c.volumeDecimals}, {"money", c.moneyDecimals}, {"price", c.priceDecimals}};
  QJsonArray grades = config["grades"].toArray();
  QJsonObject g1 = grades[0].toObject();
  g1["price"] = c.price;
  grades[0] = g1;
  config["grades"] = grades;
  const HttpAnswer put = site.Put("/api/v1/config", QJsonDocument(config).toJson());
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  site.emu().sim().DoAuthorize(1, 0, 0, 0);
  const QJsonObject before = site.Get("/api/v1/points/1").json();

  const HttpAnswer a = site.Post("/api/v1/points/1/dispense", c.body);
  ASSERT_EQ(a.status, c.status) << a.body.toStdString();
  const QJsonArray sales = site.Get("/api/v1/transactions").json()["transactions"].toArray();
  if (c.status != 200) {
    EXPECT_EQ(site.Get("/api/v1/points/1").json(), before);
    EXPECT_TRUE(sales.isEmpty());
    return;
  }
  const QJsonObject sale = a.json()["sale"].toObject();
  EXPECT_EQ(sale["volume"], c.volume);
  EXPECT_EQ(sale["amount"], c.amount);
  ASSERT_EQ(sales.size(), 1);
  EXPECT_EQ(sales[0].toObject()["volume"], c.volume);
  EXPECT_EQ(sales[0].toObject()["amount"], c.amount);
  // What the displays show is what was stored.
  const QJsonObject display = a.json()["point"].toObject()["display"].toObject();
  EXPECT_EQ(display["volume"], c.volume);
  EXPECT_EQ(display["amount"], c.amount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaleFigures,
    ::testing::Values(
        // The largest volume: 9999.99 of a cheap grade fits, 10000.00 has seven digits.
        FigureCase{"LargestVolume", 2, 2, 3, 652, R"({"volume": "9999.99"})", 200, "9999.99", "6519.99"},
        FigureCase{"VolumeOneDigitTooLong", 2, 2, 3, 652, R"({"volume": "10000.00"})", 400, "", ""},
        // The largest amount at 1.010: 9900.98 units cost 9999.99; a hundredth more does not fit.
        FigureCase{"LargestAmountByVolume", 2, 2, 3, 1010, R"({"volume": "9900.98"})", 200, "9900.98", "9999.99"},
        FigureCase{"AmountOneDigitTooLong", 2, 2, 3, 1010, R"({"volume": "9900.99"})", 400, "", ""},
        FigureCase{"LargestAmountAsked", 2, 2, 3, 1010, R"({"amount": "9999.99"})", 200, "9900.98", "9999.99"},
        FigureCase{"AmountAskedTooLong", 2, 2, 3, 1010, R"({"amount": "10000.00"})", 400, "", ""},
        // Price 9999 without decimals, amounts with three: 0.100 units cost 999.900, and
        // 10000.000 units would have cost 99990000.000 (once stored wrapped round 2^32).
        FigureCase{"DearGradeFits", 3, 3, 0, 9999, R"({"volume": "0.100"})", 200, "0.100", "999.900"},
        FigureCase{"DearGradeOneThousandthMore", 3, 3, 0, 9999, R"({"volume": "0.101"})", 400, "", ""},
        FigureCase{"DearGradeTenThousandUnits", 3, 3, 0, 9999, R"({"volume": "10000.000"})", 400, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::test
