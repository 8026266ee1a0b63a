// Grade names, grade prices and price changes, end to end with exact bytes and the
// "prices.tmp" file that a price change leaves for the configuration side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "forecourt/grade_table.h"
#include "wire/frame_codec.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using wire::EncodeFrame;

namespace {

// Both requests are a bare header of APC, code and subcode. A reply carries the request's code
// plus 0x80, so 0B is answered by 8B and 0D by 8D.
const TData kGradeNames = Bytes({0x01, 0x0B, 0x00});
const TData kGradePrices = Bytes({0x01, 0x0D, 0x00});

// "prices.tmp": sixteen little-endian words, the given ones first.
TData PriceFile(std::initializer_list<int> prices) {
  // All 32 bytes start at zero, so words without a given price stay 0. Each price goes low byte
  // first: 1509 is 0x05E5 and becomes E5 05. The index is not checked, so pass sixteen prices at
  // most.
  TData out(32, 0x00);
  std::size_t i = 0;
  for (int p : prices) {
    out[i++] = static_cast<std::uint8_t>(p & 0xFF);
    out[i++] = static_cast<std::uint8_t>(p >> 8);
  }
  return out;
}

class GradeRequests : public ServerFixture {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Only grades 1 to 3 are configured; the other twelve of the table's fifteen entries show
    // 9999, which the variants test relies on.
    options.grades = {forecourt::MakeGradeDef("ULP", 1010), forecourt::MakeGradeDef("PULP", 1025),
                      forecourt::MakeGradeDef("B20 Bio", 995)};
    StartServer(options);
    pos = Connect(1);
  }

  // Follows table order, so index 0 is grade 1.
  std::vector<int> Prices() const {
    std::vector<int> out;
    for (const auto& g : tables.gradeTable.entries()) out.push_back(g.price);
    return out;
  }

  std::unique_ptr<PosClient> pos;
};

using GradeSetup = ServerFixture;

}  // namespace

TEST_F(GradeRequests, NamesAndPricesOfTheConfiguredGrades) {
  // Six leading bytes, then 13 per grade: the id and a name padded with spaces to 12 characters,
  // so 6 + 3 * 13 = 45. The price reply lists all ids first, then two BCD bytes per price: 995 is
  // sent as 09 95.
  const TData names = Ask(*pos, kGradeNames);
  EXPECT_EQ(names.size(), 45u);
  EXPECT_EQ(Hex(names),
            "01 8B 00 04 01 03 "
            "01 55 4C 50 20 20 20 20 20 20 20 20 20 "
            "02 50 55 4C 50 20 20 20 20 20 20 20 20 "
            "03 42 32 30 20 42 69 6F 20 20 20 20 20");
  EXPECT_EQ(Hex(Ask(*pos, kGradePrices)), "01 8D 00 01 01 03 01 01 02 03 10 10 10 25 09 95");
}

TEST_F(GradeSetup, GradeRepliesWithoutGradesOrWithLongNames) {
  ServerOptions options;
  // The name has 17 characters; the client gets the first 12, "Super Unlead".
  options.grades = {forecourt::MakeGradeDef("Super Unleaded 98", 1999)};
  StartServer(options);
  auto pos = Connect(5);
  EXPECT_EQ(Hex(Ask(*pos, kGradeNames)), "01 8B 00 04 01 01 01 53 75 70 65 72 20 55 6E 6C 65 61 64");
  EXPECT_EQ(Hex(Ask(*pos, kGradePrices)), "01 8D 00 01 01 01 01 01 19 99");

  // Destroys the first server before the second starts; the old client belonged to it, so a new
  // one is connected. Without grades the count byte is 00 and no entries follow.
  server.reset();
  StartServer(ServerOptions{});
  pos = Connect(5);
  EXPECT_EQ(Hex(Ask(*pos, kGradeNames)), "01 8B 00 04 01 00");
  EXPECT_EQ(Hex(Ask(*pos, kGradePrices)), "01 8D 00 01 01 00 01");
}

TEST_F(GradeRequests, PriceChangeUpdatesTheTableWritesPricesTmpAndCallsCheckPrices) {
  // Bytes 3 and 4 are not read; the block of ids and prices is found from the end.
  pos->SendBody(Bytes({0x01, 0x0C, 0x00, 0x77, 0x77, 0x02, 0x01, 0x02, 0x15, 0x09, 0x14, 0x49}));
  EXPECT_EQ(Hex(pos->NextBody()), "01 8C 00 01");
  EXPECT_TRUE(pos->Silent(50));

  // The count 02 is byte 5 and the block takes 3 * 2 = 6 bytes, so it starts at 12 - 6 = 6: ids 01
  // and 02, then 15 09 and 14 49.
  EXPECT_EQ(Prices()[0], 1509);
  EXPECT_EQ(Prices()[1], 1449);
  EXPECT_EQ(Prices()[2], 995);
  const TData file = ReadFileBytes(File("prices.tmp"));
  EXPECT_EQ(file.size(), 32u);
  EXPECT_EQ(Hex(file), Hex(PriceFile({1509, 1449})));
  EXPECT_EQ(checkPricesCalls, 1);
  // The callback runs after the reply has gone.
  ASSERT_GE(IndexOf("TX:"), 0);
  EXPECT_GT(IndexOf("checkprices"), IndexOf("TX:"));

  // Names stay; prices show the change at once.
  EXPECT_EQ(Ask(*pos, kGradeNames).size(), 45u);
  EXPECT_EQ(Hex(Ask(*pos, kGradePrices)), "01 8D 00 01 01 03 01 01 02 03 15 09 14 49 09 95");
}

TEST_F(GradeRequests, PriceChangeVariants) {
  struct Case {
    const char* what;
    TData body;
    bool answered;
    std::vector<int> prices;  // grades 1..3 afterwards
    TData file;               // "prices.tmp" afterwards; empty: not written
  };
  TData tooMany = Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x16});
  for (int k = 1; k <= 16; ++k) tooMany.push_back(static_cast<std::uint8_t>(k <= 9 ? k : k + 6));
  for (int k = 1; k <= 16; ++k) tooMany.insert(tooMany.end(), {0x12, 0x34});

  const Case cases[] = {
      {"n = 1 for grade 3 only: the file holds entry 1",
       Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x03, 0x11, 0x11}),
       true,
       {1010, 1025, 1111},
       PriceFile({1010})},
      {"n = 0", Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x00}), true, {1010, 1025, 995}, PriceFile({})},
      {"a repeated grade id: the pair nearest the start wins",
       Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x12, 0x00, 0x13, 0x00}),
       true,
       {1010, 1200, 995},
       PriceFile({1010, 1200})},
      {"grade ids outside 1..15 are skipped",
       Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x16, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x13, 0x00}),
       true,
       {1010, 1300, 995},
       PriceFile({1010, 1300, 995})},
      {"more than 15 entries", tooMany, false, {1010, 1025, 995}, {}},
      {"a block that would overlap the first six bytes",
       Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09}),
       false,
       {1010, 1025, 995},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t initial[] = {1010, 1025, 995};
    for (int g = 1; g <= 3; ++g) tables.gradeTable.Find(g)->price = initial[g - 1];
    std::filesystem::remove(File("prices.tmp"));
    checkPricesCalls = 0;
    log.clear();

    if (c.answered) {
      EXPECT_EQ(Hex(Ask(*pos, c.body)), "01 8C 00 01");
      EXPECT_EQ(checkPricesCalls, 1);
    } else {
      pos->SendBody(c.body);
      EXPECT_EQ(Ask(*pos, kAck), kAckReply);
      EXPECT_EQ(checkPricesCalls, 0);
    }
    const std::vector<int> prices = Prices();
    EXPECT_EQ(std::vector<int>(prices.begin(), prices.begin() + 3), c.prices);
    EXPECT_EQ(std::vector<int>(prices.begin() + 3, prices.end()), std::vector<int>(12, 9999));
    if (c.file.empty())
      EXPECT_FALSE(std::filesystem::exists(File("prices.tmp")));
    else
      EXPECT_EQ(Hex(ReadFileBytes(File("prices.tmp"))), Hex(c.file));
    EXPECT_EQ(ErrorCount(), 0u);
  }
}

TEST_F(GradeRequests, PriceChangeCutShortChangesNothing) {
  TData frame = EncodeFrame(Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09, 0x14, 0x49}));
  // Each body byte travels as two frame bytes, one per nibble. The frame's final byte comes after
  // the body, so end() - 2 is the low nibble of 0x49.
  frame.erase(frame.end() - 2);  // the last price byte lost its low nibble
  pos->SendRaw(frame);
  EXPECT_EQ(Ask(*pos, kAck), kAckReply);

  EXPECT_EQ(IndexOf("error add message apc 1, code, 12, subcode 0"), 1);
  EXPECT_EQ(Prices()[0], 1010);
  EXPECT_EQ(Prices()[1], 1025);
  EXPECT_FALSE(std::filesystem::exists(File("prices.tmp")));
  EXPECT_EQ(checkPricesCalls, 0);
}

TEST_F(GradeRequests, PriceChangeThatCannotWritePricesTmpChangesNothing) {
  // These prices differ from the table's, so an overwritten file would show.
  const TData old = PriceFile({1, 2, 3});
  WriteFileBytes(File("prices.tmp"), old);
  // The new file is written beside the old one and renamed over it; a folder in the way
  // makes the write fail.
  std::filesystem::create_directory(File("prices.tmp.tmp~"));

  pos->SendBody(Bytes({0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09, 0x14, 0x49}));
  EXPECT_EQ(Ask(*pos, kAck), kAckReply);

  EXPECT_EQ(IndexOf("error add message apc 1, code, 12, subcode 0"), 1);
  EXPECT_EQ(log.at(2).caption, "exception");
  // A failed write must leave the table alone too; otherwise prices would be in force that the
  // configuration side never received.
  EXPECT_EQ(Prices()[0], 1010);
  EXPECT_EQ(Prices()[1], 1025);
  EXPECT_EQ(ReadFileBytes(File("prices.tmp")), old);
  EXPECT_EQ(checkPricesCalls, 0);
}
