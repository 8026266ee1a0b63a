#include "protocol/requests/dispatcher.h"

#include <array>

#include "forecourt/fp_record.h"
#include "wire/frame_codec.h"
#include "wire/message_codes.h"

namespace vantor::protocol::requests {
namespace {

using Handler = void (*)(const Request&);

// The catalogue: request code -> handler of the same name; codes left empty are ignored.
constexpr std::array<Handler, wire::kHighestRequestCode + 1> MakeCatalogue() {
  // Value-initialised, so codes the catalogue does not name stay null, which Dispatch tests for.
  std::array<Handler, wire::kHighestRequestCode + 1> t{};
#define VANTOR_REQUEST_HANDLER(code, name) t[code] = name;
  VANTOR_REQUEST_CATALOGUE(VANTOR_REQUEST_HANDLER)
#undef VANTOR_REQUEST_HANDLER
  return t;
}

constexpr auto kCatalogue = MakeCatalogue();

}  // namespace

void Dispatch(TProtocolServer& srv, int apc, int code, int subcode, const wire::RequestParams& p, wire::Peer& peer) {
  if (code < 0 || code > wire::kHighestRequestCode) return;
  const Handler h = kCatalogue[static_cast<std::size_t>(code)];
  if (!h) return;
  h(Request{srv, apc, code, subcode, p, peer, wire::ReadRequestFields(*wire::FindRequestLayout(code), subcode, p)});
}

void Reply(const Request& r, const TData& body) { r.srv.SendToClient(r.peer, wire::EncodeFrame(body)); }

TData RejectBody(int apc, int code, int subcode) {
  return TData{Byte(apc), wire::kRejectCode, 0x00, Byte(code), Byte(subcode), 0x02, 0x00};
}

void RejectReply(const Request& r) { Reply(r, RejectBody(r.apc, r.code, r.subcode)); }

bool AddressesPoints(int fpid, bool allowAll) { return (allowAll && fpid == 0) || forecourt::FpTable::Valid(fpid); }

}  // namespace vantor::protocol::requests
