// Inputs the fuzz targets found faults with, fed again to the code that failed. Run them
// under the sanitizer build too: some faults show only there.
#include <gtest/gtest.h>

#include <span>

#include "wire/frame_codec.h"
#include "support/loose_peer.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;

namespace {

class FuzzFindings : public ServerFixture {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.nlines = 4;
    for (std::size_t line = 0; line < 4; ++line) options.lineNozzles[line] = {1, 2, 0, 0, 0};
    StartServer(options);
  }

  // A peer without a link: the server handles its reads as any other.
  LoosePeer loose;
};

}  // namespace

// A read of no bytes searched a buffer that did not exist for the end of a frame.
TEST_F(FuzzFindings, EmptyReadChangesNothing) {
  const TData frame = wire::EncodeFrame(Bytes({0x01, 0x16, 0x00, 0x01}));
  const std::span<const std::uint8_t> none;
  srv().APC1ClientRead(loose, none);
  EXPECT_TRUE(loose.Unread().empty());
  EXPECT_EQ(Count("RX"), 0u);

  // Also between the pieces of a frame that arrives cut.
  srv().APC1ClientRead(loose, std::span<const std::uint8_t>(frame).first(10));
  srv().APC1ClientRead(loose, none);
  srv().APC1ClientRead(loose, std::span<const std::uint8_t>(frame).subspan(10));
  EXPECT_EQ(Count("RX"), 1u);
  EXPECT_EQ(Count("TX:"), 1u);
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_TRUE(loose.Unread().empty());
}
