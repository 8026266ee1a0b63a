#pragma once
// A protocol server on ephemeral ports with a temporary data folder, for end-to-end
// tests: it records the server's log lines, the simulator callbacks and every error that
// reaches the application's uncaught-error handler.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "forecourt/forecourt_tables.h"
#include "forecourt/grade_table.h"
#include "protocol/protocol_server.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"

namespace vantor::test {

// The acknowledgement request and its reply: a request every server answers at once,
// used to prove that what came before it has been handled.
inline const TData kAck = Bytes({0x01, 0x04, 0x00});
inline const TData kAckReply = Bytes({0x01, 0x84, 0x00});

struct LogLine {
  std::string caption;
  std::string line;
  std::chrono::steady_clock::time_point at;
};

struct ServerOptions {
  std::uint8_t nlines = 4;
  std::vector<forecourt::TGradeDef> grades;
  // Nozzle grade ids of lines 1..20 ([line - 1][nozzle - 1]).
  std::array<std::array<std::uint8_t, 5>, 20> lineNozzles{};
  // 0: every channel on an ephemeral port.
  std::uint16_t basePort = 0;
  // Long enough that no heartbeat interferes unless a test asks for one.
  int heartbeatIntervalMs = 600000;
  protocol::ConnectionCaps caps;
  std::size_t bufferBudget = net::kDefaultBufferBudget;
};

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture();
  ~ServerFixture() override;

  // Builds the server (state files are loaded from the data folder at this point).
  void StartServer(const ServerOptions& options = {});
  protocol::TProtocolServer& srv() { return *server; }

  // A POS client on channel 1, 2 or 5, once the server has accepted it.
  std::unique_ptr<PosClient> Connect(int channel);
  // Sends a body and returns the body of the next frame that arrives.
  static TData Ask(PosClient& pos, const TData& body);

  // Log lines with the given caption, in order.
  std::vector<LogLine> Lines(const std::string& caption) const;
  std::size_t Count(const std::string& caption) const;
  // Log lines whose caption starts with "error".
  std::size_t ErrorCount() const;
  // Index in `log` of the first line with the caption (and line, when given); -1 if none.
  int IndexOf(const std::string& caption, const std::string& line = {}) const;

  std::filesystem::path File(const std::string& name) const { return dir.path() / name; }

  TempDir dir;
  forecourt::ForecourtTables tables;
  std::vector<LogLine> log;
  std::vector<std::string> uncaught;

  // What the simulator side saw.
  std::vector<int> stops;
  std::vector<int> fuellingDataLines;
  std::int32_t fuellingVolume = 0;
  std::int32_t fuellingMoney = 0;
  int checkPricesCalls = 0;

  std::unique_ptr<protocol::TProtocolServer> server;
};

// The bytes of a file (empty when it is missing).
TData ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const TData& bytes);

}  // namespace vantor::test
