// The traffic log of the emulator: "vantor.log" exists from the start, and it is written
// through the process-wide log writer, so it rotates at that writer's size into its
// numbered archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logging/log_to_file.h"
#include "emulator/emulator.h"
#include "support/temp_dir.h"
#include "support/test_emulator.h"

namespace vantor::test {
namespace {

using namespace vantor::simulator;
using namespace vantor::emulator;
namespace fs = std::filesystem;

EmulatorOptions Options(const TempDir& dir) { return TestEmulatorOptions(dir.dir() + "data/", dir.dir() + "logs/"); }

TEST(TrafficLog, ExistsFromTheStartBeforeAnyFrame) {
  TempDir dir;
  Emulator emu(Options(dir));
  emu.Start();
  EXPECT_TRUE(fs::exists(dir.dir() + "logs/vantor.log"));
  emu.Close();
}

TEST(TrafficLog, RotatesAtTheWritersSizeIntoNumberedArchives) {
  TempDir dir;
  Emulator emu(Options(dir));
  emu.Start();
  ASSERT_EQ(logging::Logger().MaxSize(), 5000000);
  const std::string big(1000000, 'x');
  for (int i = 0; i < 6; ++i) emu.WriteLog("caption", big);  // 6 MB: one rotation
  const fs::path logs = dir.dir() + "logs/";
  ASSERT_TRUE(fs::exists(logs / "vantor1..log"));
  EXPECT_GT(fs::file_size(logs / "vantor1..log"), 5000000u);
  EXPECT_LT(fs::file_size(logs / "vantor.log"), 5000000u);
  EXPECT_FALSE(fs::exists(logs / "vantor2..log"));
  emu.Close();
}

}  // namespace
}  // namespace vantor::test
