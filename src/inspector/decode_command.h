#pragma once
// "vantor --decode [FILE]": the traffic log as one readable line per frame.
#include <iosfwd>
#include <string>

#include "inspector/traffic_log.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::config {
class ConfigModel;
}

namespace vantor::inspector {

// The decimal places for decoding: those of "init.dat" in the data folder when it holds
// them, else those of the default forecourt (price 3, volume 2, amount 2).
wire::DecimalPlaces DecimalPlacesOfDataDir(const std::string& dataDir);
// The decimal places of a loaded configuration.
wire::DecimalPlaces DecimalPlacesOf(const config::ConfigModel& config);

// One output line for an entry of the log:
//   "hh:nn:ss:zzz in    APC?  <name and fields>"   a frame ("in", "out" or "bcast")
//   "hh:nn:ss:zzz note  <caption>: <text>"          any other logged event
//   "?? unparsed: <line>"                           a line that is not the log's
// The log does not record the channel of a received or sent frame ("APC?"); broadcasts
// always go to APC2.
std::string FormatEntry(const LogEntry& entry, const wire::DecimalPlaces& dp);

// Decodes a whole log from `in` to `out`. Returns the number of unparsed lines.
std::size_t DecodeTrafficLog(std::istream& in, std::ostream& out, const wire::DecimalPlaces& dp);

// The command: reads FILE, or standard input when file is empty or "-", and writes to
// standard output, with the decimal places of the configuration in dataDir (a folder
// ending in "/"). Returns the exit code: 0, or 1 when the file cannot be read.
int RunDecodeCommand(const std::string& file, const std::string& dataDir);

}  // namespace vantor::inspector
