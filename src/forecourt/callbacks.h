#pragma once
// Routines through which the protocol server drives the pump simulator.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <string>

namespace vantor::forecourt {

using TFuncLog = std::function<void(const std::string& caption, const std::string& s)>;

// How a frame is shown in the traffic log: HexDump of its bytes (sent frames) or
// HexDump of the characters of its frame text (received frames).
enum class FrameDump { Bytes, FrameText };
// Logs a caption and a frame, which the log renders as dump says; lets the log build the
// line in place instead of receiving it as a string.
using TFuncLogFrame =
    std::function<void(std::string_view caption, FrameDump dump, std::span<const std::uint8_t> frame)>;
// The request in hand has been handled (see ServerCallbacks::logrequest).
using TFuncLogRequestEnd = std::function<void()>;
using TFuncAuthorize =
    std::function<void(std::uint8_t line, std::uint8_t preset, std::uint16_t value, std::uint8_t grid)>;
using TFuncLineAction = std::function<void(std::uint8_t line)>;
using TFuncBool = std::function<bool()>;
using TFuncFuellingData = std::function<void(std::uint8_t line, std::int32_t& volume, std::int32_t& money)>;

struct ServerCallbacks {
  TFuncAuthorize authorize;
  TFuncLineAction deauthorize;
  TFuncLog logfunc;
  TFuncLogFrame logframe;  // optional: without it frames go to logfunc as text
  // Optional: logs a received frame before it is handled, but may hold its entry back
  // until the log's next entry (its reply's, as a rule) or logrequestend, whichever
  // comes first, so that a request and its reply reach the log in one write. Without it
  // a received frame is logged as logframe logs it.
  TFuncLogFrame logrequest;
  TFuncLogRequestEnd logrequestend;
  TFuncBool checkprices;
  TFuncLineAction stop;
  TFuncFuellingData fuellingdata;
  // A POS cleared the point's buffered sale and the table holds the point's new state:
  // the simulator shows it and has it broadcast.
  TFuncLineAction cleared;
};

}  // namespace vantor::forecourt
