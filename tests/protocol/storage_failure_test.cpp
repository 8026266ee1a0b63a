// A data folder that stops taking the state files while POS clients are served: the sale
// goes on in memory, the POS is answered, new authorisations are refused until what
// waits is written, and the server writes it by itself once it can, saying so in the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/event_loop.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;

namespace {

class StorageFailure : public ServerFixture {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.nlines = 2;
    for (std::size_t line = 0; line < 2; ++line) options.lineNozzles[line] = {1, 0, 0, 0, 0};
    StartServer(options);
  }
};

const TData kAuthorise2 = Bytes({0x01, 0x24, 0x00, 0x02, 0x01});

}  // namespace

TEST_F(StorageFailure, AuthorisationsAreRefusedWhileASaleWaitsAndTakenOnceItIsWritten) {
  auto pos = Connect(1);
  std::filesystem::remove(File("trans"));
  std::filesystem::create_directory(File("trans"));
  EXPECT_EQ(srv().forecourt().AddTransaction(1, 1, 1000, 100, 1, 0, 11), 1);
  ASSERT_EQ(Count("error storage"), 1u);
  EXPECT_NE(Lines("error storage")[0].line.find("1 sale waits in memory"), std::string::npos)
      << Lines("error storage")[0].line;

  // The sale is the POS's as any other: read from memory.
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x01, 0x2E, 0x00, 0x01, 0x01, 0x00, 0x01}))).substr(0, 5), "01 AE");
  EXPECT_EQ(Hex(Ask(*pos, kAuthorise2)), "01 80 00 24 00 02 00");
  ASSERT_EQ(Count("authorisation refused"), 1u);
  EXPECT_NE(Lines("authorisation refused")[0].line.find("FP 2: sales cannot be stored"), std::string::npos);

  std::filesystem::remove(File("trans"));
  ASSERT_TRUE(PumpUntil([&] { return Count("storage") == 1; }, 5000)) << "what waited was not written";
  EXPECT_TRUE(srv().forecourt().StorageOk());
  EXPECT_EQ(Hex(ReadFileBytes(File("trans"))), "02 00");
  EXPECT_EQ(Hex(Ask(*pos, kAuthorise2)), "01 A4 00 02");
}
