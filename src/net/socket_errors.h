#pragma once
// Socket error codes and texts. Errors are reported with the WinSock numbers and texts
// that POS developers know from the real controller's logs; native errno values are
// mapped onto them.
#include <string>

#include "common/errors.h"

namespace vantor::net {

// WinSock code of an errno value; values without a WinSock counterpart are returned
// unchanged (and then have no text of their own).
int WinSockErrorFromErrno(int err);

// Text of a WinSock error code; "Not a WinSock error ?" for codes outside the table.
std::string SocketErrorText(int code);

// A socket error raised to the caller of a socket operation.
class ESocketError : public Exception {
 public:
  ESocketError(int code, const std::string& text) : Exception(text), code_(code) {}
  explicit ESocketError(int code) : ESocketError(code, SocketErrorText(code)) {}
  int code() const { return code_; }

 private:
  int code_;
};

inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEInProgress = 10036;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEFault = 10014;

}  // namespace vantor::net
