#pragma once
// The message codes of the APC protocol, named once. The request catalogue below drives
// the dispatcher (one handler per request, of the same name) and the frame decoder (the
// name of a request and of its reply), so the two can never disagree about a code.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::wire {

// X(code, name) for every request code the dispatcher handles; every other code is
// ignored. A reply carries the request code + 0x80.
#define VANTOR_REQUEST_CATALOGUE(X)  \
  X(1, Logon)                        \
  X(4, AckRequest)                   \
  X(9, FixedInfoRequest)             \
  X(10, ApcEchoRequest)              \
  X(11, GradeNamesRequest)           \
  X(12, PriceChangeRequest)          \
  X(13, GradePricesRequest)          \
  X(17, FpTotalsRequest)             \
  X(18, PumpTotalsRequest)           \
  X(21, FpStatusRequest)             \
  X(22, FpTransStatusRequest)        \
  X(25, FuellingDataRequest)         \
  X(34, OpenFpRequest)               \
  X(35, CloseFpRequest)              \
  X(36, AuthorizeRequest)            \
  X(37, PrepayRequest)               \
  X(38, DeauthorizeRequest)          \
  X(39, EmergencyStopRequest)        \
  X(40, EmergencyStopReleaseRequest) \
  X(43, BlankRecordRequest)          \
  X(45, FpAckRequest)                \
  X(46, ReadTransRequest)            \
  X(48, UnlockTransRequest)          \
  X(49, ClearTransRequest)

enum class RequestCode : std::uint8_t {
#define VANTOR_REQUEST_ENUM(code, name) name = code,
  VANTOR_REQUEST_CATALOGUE(VANTOR_REQUEST_ENUM)
#undef VANTOR_REQUEST_ENUM
};

// Requests above this code are ignored without a look-up.
inline constexpr int kHighestRequestCode = 49;

// The top bit of the code byte marks a reply (or an unsolicited message).
inline constexpr std::uint8_t kReplyBit = 0x80;

// Code bytes of the messages that answer no request of their own code.
inline constexpr std::uint8_t kRejectCode = 0x80;       // RejectReply
inline constexpr std::uint8_t kMasterResetCode = 0x86;  // MasterResetNotice
inline constexpr std::uint8_t kConfigCode = 0x87;       // configuration message
// The APC byte of every unsolicited message.
inline constexpr std::uint8_t kUnsolicitedApc = 0x02;

// Name of a handled request code ("AuthorizeRequest"); empty for an ignored code.
std::string_view RequestName(int code);

// Name of the reply to a handled request code: the request's name with "Request"
// replaced by "Reply" ("AuthorizeReply", "LogonReply"); empty for an ignored code.
std::string ReplyName(int requestCode);

}  // namespace vantor::wire
