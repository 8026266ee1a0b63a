#pragma once
// A forecourt over a temporary data folder whose messages are recorded instead of sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "common/types.h"
#include "forecourt/forecourt.h"
#include "forecourt/forecourt_tables.h"
#include "support/pos_client.h"
#include "wire/peer.h"
#include "support/temp_dir.h"

namespace vantor::test {

class RecordingSink : public forecourt::MessageSink {
 public:
  void BroadCastAdd(const TData& frame, bool oncemore) override {
    broadcasts.push_back(DecodeBody(frame));
    if (oncemore) ++repeated;
  }
  void SendToClient(wire::Peer& peer, const TData& frame) override { sent.emplace_back(&peer, DecodeBody(frame)); }

  // Message bodies, in order.
  std::vector<TData> broadcasts;
  std::vector<std::pair<wire::Peer*, TData>> sent;
  int repeated = 0;
};

class ForecourtFixture : public ::testing::Test {
 protected:
  // Builds the forecourt over the data folder and loads its state files.
  forecourt::Forecourt& Load() {
    fc = std::make_unique<forecourt::Forecourt>(tables, dir.path(), sink);
    fc->LoadStateFiles();
    fc->fstop = [this](std::uint8_t line) { stops.push_back(line); };
    return *fc;
  }
  forecourt::TFpRecord& Fp(int fpid) { return *tables.fpTable.Find(fpid); }
  std::filesystem::path File(const char* name) const { return dir.path() / name; }

  TempDir dir;
  forecourt::ForecourtTables tables;
  RecordingSink sink;
  std::vector<int> stops;
  std::unique_ptr<forecourt::Forecourt> fc;
};

}  // namespace vantor::test
