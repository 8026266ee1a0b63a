#pragma once
// The whole emulator without a window, on ephemeral ports with a temporary data folder
// and the default forecourt (five points, grades ULP 1.010, PULP 1.025, B20 Bio 0.995,
// Diesel 1.000 and LPG 0.652; two volume and two money decimals). The flow timer is
// stopped: a test makes fuel flow by calling Timer1Timer itself, one step at a time.
// Errors that reach the uncaught-error handler are recorded; the traffic log can be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "forecourt/fp_record.h"
#include "forecourt/transaction_store.h"
#include "protocol/protocol_server.h"
#include "emulator/emulator.h"
#include "simulator/simulator_model.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"

namespace vantor::test {

class FuellingFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The journal's entries (0: no journal and no checks); set before SetUp.
  std::size_t journalSize = journal::kDefaultCapacity;

  emulator::Emulator& emu() { return *emu_; }
  simulator::SimulatorModel& sim() { return emu_->sim(); }
  protocol::TProtocolServer& srv() { return *emu_->server(); }
  forecourt::TFpRecord& Fp(int fp) { return *srv().forecourt().Find(fp); }
  const simulator::TPumpSim& Pump(int fp) { return sim().PumpSim[static_cast<std::size_t>(fp)]; }

  // A POS on APC1, APC2 or APC5, once the server has accepted it.
  std::unique_ptr<PosClient> Connect(int channel);
  // A POS on APC2 that has logged on with apc 2 and the given text; the logon reply, the
  // configuration message and the status of every point have been checked and taken.
  std::unique_ptr<PosClient> LogOn(const std::string& text = "UNSO_FPSTA_1");
  // Sends a body and returns the body of the next frame that arrives.
  static TData Ask(PosClient& pos, const TData& body);
  // Proves that nothing reached the client since the last frame taken: an echo request
  // is answered, and its reply is the very next frame.
  static void ExpectNothingMore(PosClient& pos);

  // Flow steps of the model. Step returns the number of steps made.
  void Steps(int count);
  // Steps until the point's nozzle is hung up (at most maxSteps); returns the steps made.
  int StepsUntilHungUp(int fp, int maxSteps = 100000);

  forecourt::TTransRecord Transaction(int n);
  // The entries of the traffic log so far (those waiting for their turn's write written
  // first, with the state files), read back from the file: captions
  // (without the time of day; "RX", "TX:", "TX-B:" for frames) and texts, in order.
  std::vector<std::pair<std::string, std::string>> Log() const;
  // Those of one caption.
  std::vector<std::pair<std::string, std::string>> Lines(const std::string& caption) const;
  // Switches on the fault the JSON object describes (failing the test when it is refused);
  // its id, or 0.
  int AddFault(const std::string& json);
  // Lines of the traffic log under the caption FAULT that contain the text.
  std::size_t FaultLines(const std::string& containing) const;

  TempDir dir;
  std::unique_ptr<emulator::Emulator> emu_;
  std::vector<std::string> uncaught;
};

// Test names from the `name` field of a table of cases.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Status message of point fp in layout mode 1 (with the grade id).
std::string Status1(int fp, int state, int substates, int lockId = 0, int gradeid = 0);

}  // namespace vantor::test
