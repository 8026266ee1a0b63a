#pragma once
// Reading the traffic log "vantor.log" back: every logged event is two lines, a caption
// line and a text line, each behind the log writer's date-time stamp and "---":
//
//   <stamp>---hh:nn:ss:zzz RX
//   <stamp>---30-31-20-33-30-...        HexDump of the received frame's text
//   <stamp>---hh:nn:ss:zzz TX:          (TX-B: for a broadcast)
//   <stamp>---01-30-30-...              HexDump of the frame sent
//
// A received frame is logged as the hex of its text ("01 30 30 ..."), a sent one as the
// hex of its bytes; both are turned back into the frame's bytes here. The log does not
// say on which channel a frame came or went, except that broadcasts always go to APC2.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace vantor::inspector {

enum class Direction {
  Received,   // "RX": from a POS
  Sent,       // "TX:": to one POS
  Broadcast,  // "TX-B:": to every POS on APC2
};

// "in", "out" or "bcast".
std::string_view DirectionName(Direction direction);

struct LogEntry {
  enum class Kind {
    Frame,     // a frame with its direction
    Note,      // any other logged event: a caption ("prepay", "exception", ...) and its text
    Unparsed,  // a line that is not what the log writes; kept as it stands
  };
  Kind kind = Kind::Unparsed;
  std::string time;     // "hh:nn:ss:zzz" of the caption line
  std::string caption;  // as logged
  Direction direction = Direction::Received;
  TData frame;       // Kind::Frame
  std::string text;  // Note: the text line; Unparsed: the whole line
};

// Turns log lines into entries, one line at a time. Every line ends up in exactly one
// entry; malformed input gives Unparsed entries, never an error.
class TrafficLogReader {
 public:
  // Feeds one line (without its line end; a trailing CR is ignored). Returns the entries
  // it completes (none while a caption waits for its text line).
  std::vector<LogEntry> Feed(std::string_view line);
  // Ends the input: a caption still waiting becomes a note without text.
  std::vector<LogEntry> Finish();

 private:
  std::optional<LogEntry> pending_;  // a caption line waiting for its text line
};

// The bytes of a HexDump text ("01-30-02." -> 01 30 02); nothing when the text is not one.
std::optional<TData> ParseHexDump(std::string_view text);
// The bytes of a frame text ("01 30 30" -> 01 30 30); nothing when the text is not one.
std::optional<TData> ParseFrameText(std::string_view text);

}  // namespace vantor::inspector
