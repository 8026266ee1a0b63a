#pragma once
// Routines through which the protocol server drives the pump simulator.
#include <cstdint>
#include <functional>
#include <string>

namespace vantor::forecourt {

using TFuncLog = std::function<void(const std::string& caption, const std::string& s)>;
using TFuncAuthorize = std::function<void(std::uint8_t line, std::uint8_t preset, std::uint16_t value, std::uint8_t grid)>;
using TFuncLineAction = std::function<void(std::uint8_t line)>;
using TFuncBool = std::function<bool()>;
using TFuncFuellingData = std::function<void(std::uint8_t line, std::int32_t& volume, std::int32_t& money)>;

struct ServerCallbacks {
  TFuncAuthorize authorize;
  TFuncLineAction deauthorize;
  TFuncLog logfunc;
  TFuncBool checkprices;
  TFuncLineAction stop;
  TFuncFuellingData fuellingdata;
  // A POS cleared the point's buffered sale and the table holds the point's new state:
  // the simulator shows it and has it broadcast.
  TFuncLineAction cleared;
};

}  // namespace vantor::forecourt
