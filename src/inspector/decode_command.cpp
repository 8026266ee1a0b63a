/*
 * Turns a recorded traffic log into readable lines on standard output. RunDecodeCommand picks the
 * input and the decimal places, DecodeTrafficLog passes each line through the log reader, and
 * FormatEntry words the entries that come back.
 */
#include "inspector/decode_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "common/file_io.h"
#include "config/config_model.h"

namespace vantor::inspector {
namespace {

std::string PaddedDirection(Direction d) {
  std::string word(DirectionName(d));
  // Pads to five characters so that the columns line up; a longer name would be cut.
  word.resize(5, ' ');
  return word;
}

}  // namespace
wire::DecimalPlaces DecimalPlacesOfDataDir(const std::string& dataDir) {
  wire::DecimalPlaces dp;
  try {
    const auto image = ReadWholeFile(dataDir + config::kInitFileName, config::kInitFileSize);
    // Without the file, or without decimals in it, the defaults of DecimalPlaces stand.
    if (!image) return dp;
    if (const auto decimals = config::ReadDecimalsOfInit(*image)) {
      dp.price = decimals->price;
      dp.volume = decimals->volume;
      dp.amount = decimals->amount;
    }
  } catch (const std::exception&) {
    // An unreadable init.dat: decode with the defaults.
  }
  return dp;
}

wire::DecimalPlaces DecimalPlacesOf(const config::ConfigModel& config) {
  return wire::DecimalPlaces{config.dpPrice, config.dpLittres, config.dpMoney};
}

std::string FormatEntry(const LogEntry& entry, const wire::DecimalPlaces& dp) {
  switch (entry.kind) {
    case LogEntry::Kind::Frame: {
      // Only a broadcast is tied to a channel here; for the other directions it stays open.
      const std::string channel = entry.direction == Direction::Broadcast ? "APC2" : "APC?";
      return entry.time + " " + PaddedDirection(entry.direction) + " " + channel + "  " +
             wire::DecodeFrame(entry.frame, dp).summary;
    }
    case LogEntry::Kind::Note: return entry.time + " note  " + entry.caption + ": " + entry.text;
    case LogEntry::Kind::Unparsed: break;
  }
  return "?? unparsed: " + entry.text;
}

std::size_t DecodeTrafficLog(std::istream& in, std::ostream& out, const wire::DecimalPlaces& dp) {
  TrafficLogReader reader;
  std::size_t unparsed = 0;
  auto write = [&](const std::vector<LogEntry>& entries) {
    for (const LogEntry& e : entries) {
      if (e.kind == LogEntry::Kind::Unparsed) ++unparsed;
      out << FormatEntry(e, dp) << '\n';
    }
  };
  std::string line;
  while (std::getline(in, line)) write(reader.Feed(line));
  // Entries the reader still holds after the last line come out here; without this call they would
  // be lost.
  write(reader.Finish());
  out.flush();
  return unparsed;
}

// Returns 1 only when the file cannot be opened; unparsed entries are printed but do not change
// the result.
int RunDecodeCommand(const std::string& file, const std::string& dataDir) {
  const wire::DecimalPlaces dp = DecimalPlacesOfDataDir(dataDir);
  if (file.empty() || file == "-") {
    DecodeTrafficLog(std::cin, std::cout, dp);
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantor: cannot read '%s'\n", file.c_str());
    return 1;
  }
  DecodeTrafficLog(in, std::cout, dp);
  return 0;
}

}  // namespace vantor::inspector
