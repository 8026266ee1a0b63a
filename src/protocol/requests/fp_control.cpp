// Requests that command a fuelling point: open, close, authorise (plain, with a preset,
// prepaid), deauthorise, emergency stop and its release. The reply always goes out
// before the change it causes.
#include <cstdio>

#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"
#include "protocol/requests/dispatcher.h"
#include "wire/frame_codec.h"

namespace vantor::protocol::requests {
namespace {

constexpr std::uint8_t kPrepayPreset = 3;

// Body shared by the accepting replies here: four bytes, with the point number in BCD, so point 12
// goes out as 0x12.
void ReplyForPoint(const Request& r, std::uint8_t replyCode, std::uint8_t subcode, int fpid) {
  Reply(r, TData{Byte(r.apc), replyCode, subcode, wire::ToBcd(fpid)});
}

void AuthorizeFP(const Request& r, int fpid, int posid, std::uint8_t preset, std::uint16_t value, std::uint8_t grid) {
  if (fpid == 0) {
    for (int fp = 1; fp <= r.srv.fnlines(); ++fp) AuthorizeFP(r, fp, posid, preset, value, grid);
    return;
  }
  const forecourt::TFpRecord* rec = r.srv.forecourt().Find(fpid);
  if (!rec) return;
  if (!forecourt::InSet(forecourt::kAuthorisable, rec->state)) {
    RejectReply(r);
    return;
  }
  // A sale that cannot be stored is not started: while the data folder cannot take the
  // state files, fuel does not flow (the sales already made wait in memory).
  if (!r.srv.forecourt().StorageOk()) {
    RejectReply(r);
    r.srv.onlog("authorisation refused",
                "FP " + std::to_string(fpid) + ": sales cannot be stored: " + r.srv.forecourt().StorageProblem());
    return;
  }
  if (preset == kPrepayPreset)
    ReplyForPoint(r, 0xA5, 0x00, fpid);
  else
    ReplyForPoint(r, 0xA4, Byte(r.subcode), fpid);
  const auto& authorize = r.srv.callbacks().authorize;
  if (!authorize) return;
  const auto line = static_cast<std::uint8_t>(fpid);
  if (preset == 0)
    authorize(line, 0, 0, 0);
  else
    authorize(line, preset, value, grid);
}

void DeauthorizeFP(const Request& r, int fpid, int posid) {
  if (fpid == 0) {
    for (int fp = 1; fp <= r.srv.fnlines(); ++fp) DeauthorizeFP(r, fp, posid);
    return;
  }
  forecourt::TFpRecord* rec = r.srv.forecourt().Find(fpid);
  if (!rec) return;
  if (!forecourt::InSet(forecourt::kDeauthorisable, rec->state) ||
      (rec->lockId != 0 && rec->lockId != static_cast<std::uint8_t>(posid))) {
    RejectReply(r);
    return;
  }
  ReplyForPoint(r, 0xA6, Byte(r.subcode), fpid);
  // The lock ends here; the pumps end the authorisation (PointEvent::Deauthorise).
  rec->lockId = 0;
  if (r.srv.callbacks().deauthorize) r.srv.callbacks().deauthorize(static_cast<std::uint8_t>(fpid));
}

}  // namespace

void OpenFpRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  // A request for point 0 gets one reply here, carrying 0, unlike authorise and deauthorise, which
  // answer point by point.
  ReplyForPoint(r, 0xA2, 0x00, fpid);
  r.srv.forecourt().OpenFP(fpid);
}

void CloseFpRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  ReplyForPoint(r, 0xA3, 0x00, fpid);
  r.srv.forecourt().CloseFP(fpid);
}

void AuthorizeRequest(const Request& r) {
  // Subcodes 1 and 2 carry a preset (at bytes of their own); the others none, kind 0.
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  AuthorizeFP(r, fpid, r.f.pos, static_cast<std::uint8_t>(r.f.presetKind), static_cast<std::uint16_t>(r.f.presetValue),
              0);
}

void PrepayRequest(const Request& r) {
  const int fpid = r.f.fp;
  const int posid = r.f.pos;
  const int grade = r.f.grade;
  const int value = r.f.presetValue;
  if (AddressesPoints(fpid, true)) {
    // The grade is a protocol grade id: one of the grades this server announces (or any,
    // as the controller takes it).
    if (r.srv.asController().prepayAnyGrade || (grade >= 1 && grade <= r.srv.fngrades()))
      AuthorizeFP(r, fpid, posid, kPrepayPreset, static_cast<std::uint16_t>(value), static_cast<std::uint8_t>(grade));
    else
      RejectReply(r);
  }
  char line[96];
  std::snprintf(line, sizeof line, "fpid %d, posid %d, grade %d, preset %d", fpid, posid, grade, value);
  r.srv.onlog("prepay", line);
}

void DeauthorizeRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  DeauthorizeFP(r, fpid, r.f.pos);
}

void EmergencyStopRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  ReplyForPoint(r, 0xA7, 0x00, fpid);
  r.srv.forecourt().EmergencyStop(fpid, r.f.pos, true);
}

void EmergencyStopReleaseRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!AddressesPoints(fpid, true)) return;
  ReplyForPoint(r, 0xA8, 0x00, fpid);
  r.srv.forecourt().EmergencyStop(fpid, r.f.pos, false);
}

}  // namespace vantor::protocol::requests
