#pragma once
// The request dispatcher: one handler per request code, selected from a table. Codes
// without a handler are dropped silently.
#include "common/types.h"
#include "protocol/protocol_server.h"
#include "wire/request_layout.h"
#include "wire/request_params.h"

namespace vantor::protocol::requests {

// One request as the receive path hands it over.
struct Request {
  TProtocolServer& srv;
  int apc;
  int code;
  int subcode;
  const wire::RequestParams& p;  // for the parts whose length the request gives
  wire::Peer& peer;              // the POS that asks, which the replies go to
  // The fixed parameters, read by Dispatch through the request's layout before its
  // handler runs.
  wire::RequestFields f{};
};

// Reads the fixed parameters of a handled request and runs its handler. A parameter that
// did not arrive throws before the handler runs: the request gets no reply.
void Dispatch(TProtocolServer& srv, int apc, int code, int subcode, const wire::RequestParams& p, wire::Peer& peer);

// Helpers shared by the handlers.
// Encodes a body and sends it to the requesting peer.
void Reply(const Request& r, const TData& body);
// The rejection reply [apc, 0x80, 0x00, code, subcode, 0x02, 0x00]: its body, and sent.
TData RejectBody(int apc, int code, int subcode);
void RejectReply(const Request& r);
// The low byte of a header value, as it goes back on the wire.
inline std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }
// Whether a fuelling-point number addresses a record (1..32), or all points (0) for the
// requests that allow it.
bool AddressesPoints(int fpid, bool allowAll);

// Handlers, by family.
void Logon(const Request& r);
void AckRequest(const Request& r);
void FixedInfoRequest(const Request& r);
void ApcEchoRequest(const Request& r);
void BlankRecordRequest(const Request& r);

void OpenFpRequest(const Request& r);
void CloseFpRequest(const Request& r);
void AuthorizeRequest(const Request& r);
void PrepayRequest(const Request& r);
void DeauthorizeRequest(const Request& r);
void EmergencyStopRequest(const Request& r);
void EmergencyStopReleaseRequest(const Request& r);

void FpStatusRequest(const Request& r);
void FuellingDataRequest(const Request& r);
void FpTotalsRequest(const Request& r);
void PumpTotalsRequest(const Request& r);
void FpAckRequest(const Request& r);

void FpTransStatusRequest(const Request& r);
void ReadTransRequest(const Request& r);
void UnlockTransRequest(const Request& r);
void ClearTransRequest(const Request& r);

void GradeNamesRequest(const Request& r);
void PriceChangeRequest(const Request& r);
void GradePricesRequest(const Request& r);

}  // namespace vantor::protocol::requests
