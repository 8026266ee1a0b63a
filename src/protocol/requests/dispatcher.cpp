#include "protocol/requests/dispatcher.h"

#include <array>

#include "forecourt/fp_record.h"
#include "protocol/frame_codec.h"

namespace vantor::protocol::requests {
namespace {

using Handler = void (*)(const Request&);

constexpr int kHighestCode = 49;

// The catalogue: request code -> handler; codes left empty are ignored.
constexpr std::array<Handler, kHighestCode + 1> MakeCatalogue() {
  std::array<Handler, kHighestCode + 1> t{};
  t[1] = Logon;
  t[4] = AckRequest;
  t[9] = FixedInfoRequest;
  t[10] = ApcEchoRequest;
  t[11] = GradeNamesRequest;
  t[12] = PriceChangeRequest;
  t[13] = GradePricesRequest;
  t[17] = FpTotalsRequest;
  t[18] = PumpTotalsRequest;
  t[21] = FpStatusRequest;
  t[22] = FpTransStatusRequest;
  t[25] = FuellingDataRequest;
  t[34] = OpenFpRequest;
  t[35] = CloseFpRequest;
  t[36] = AuthorizeRequest;
  t[37] = PrepayRequest;
  t[38] = DeauthorizeRequest;
  t[39] = EmergencyStopRequest;
  t[40] = EmergencyStopReleaseRequest;
  t[43] = BlankRecordRequest;
  t[45] = FpAckRequest;
  t[46] = ReadTransRequest;
  t[48] = UnlockTransRequest;
  t[49] = ClearTransRequest;
  return t;
}

constexpr auto kCatalogue = MakeCatalogue();

}  // namespace

void Dispatch(const Request& r) {
  if (r.code < 0 || r.code > kHighestCode) return;
  if (Handler h = kCatalogue[static_cast<std::size_t>(r.code)]) h(r);
}

void Reply(const Request& r, const TData& body) { r.srv.SendToClient(r.client, EncodeFrame(body)); }

void RejectReply(const Request& r) {
  Reply(r, TData{Byte(r.apc), 0x80, 0x00, Byte(r.code), Byte(r.subcode), 0x02, 0x00});
}

bool AddressesPoints(int fpid, bool allowAll) {
  return (allowAll && fpid == 0) || forecourt::FpTable::Valid(fpid);
}

}  // namespace vantor::protocol::requests
