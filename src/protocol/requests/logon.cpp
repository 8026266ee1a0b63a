// Logon and the requests answered with fixed bodies.
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <string>

#include "common/uncaught.h"
#include "forecourt/messages.h"
#include "wire/frame_codec.h"
#include "protocol/requests/dispatcher.h"
#include "wire/peer.h"

namespace vantor::protocol::requests {
namespace {

// Unsolicited notice broadcast on APC2 for a logon that asks for a master reset; the two
// date-times are fixed.
const TData kMasterResetNotice{0x02, 0x86, 0x00, 0x02, 0x01, 0x71, 0x20, 0x07, 0x12, 0x22, 0x16,
                               0x28, 0x14, 0x00, 0x20, 0x07, 0x12, 0x28, 0x10, 0x04, 0x07, 0x00};
constexpr int kMasterResetWaitMs = 1000;

// The logon's effects and answers, once any wait is over.
void Logged(const Request& r, const std::string& text) {
  auto& tables = r.srv.tables();
  if (text.find("UNSO_FPSTA_1") != std::string::npos)
    tables.unsoFpStatusMode = 1;
  else if (text.find("UNSO_FPSTA_2") != std::string::npos)
    tables.unsoFpStatusMode = 2;
  else
    tables.unsoFpStatusMode = 0;

  if (Byte(r.apc) == 0x01) {
    r.srv.SendToClient(r.peer, r.srv.logonsuccess());
  } else {
    TData body = LogonSuccessBody();
    body[0] = Byte(r.apc);
    Reply(r, body);
  }
  ++r.srv.fCountLogon;
  if (r.apc != 2) return;

  auto& fc = r.srv.forecourt();
  const int lines = r.srv.fnlines();
  fc.ConfigChange(r.peer, lines);
  for (int fp = 1; fp <= lines; ++fp) fc.StateChange(r.peer, fp);
  for (int fp = 1; fp <= lines; ++fp)
    if (const forecourt::TFpRecord* rec = fc.Find(fp); rec && rec->transSeqNo != 0) fc.BroadCastTransaction(fp);
}

}  // namespace

void Logon(const Request& r) {
  // The text is read whole before anything happens: a short logon has no effect at all.
  const std::string text = wire::ReadLogonText(r.p, r.f.count);
  if (text.find("MASTER-RESET") == std::string::npos) return Logged(r, text);

  // A second later the notice, then the logon's answers. The second is a timer's: the
  // other connections are served meanwhile, and this one's next frames wait for its
  // answers. A connection gone meanwhile is answered no more.
  r.peer.HoldInput();
  QPointer<wire::Peer> peer(&r.peer);
  QTimer::singleShot(kMasterResetWaitMs, Qt::PreciseTimer, &r.srv,
                     [&srv = r.srv, peer, apc = r.apc, code = r.code, subcode = r.subcode, text] {
                       GuardEvent([&] {
                         srv.BroadcastToChannel(kBroadcastChannel, wire::EncodeFrame(kMasterResetNotice));
                         if (!peer || peer->Gone()) return;
                         const wire::RequestParams none{std::span<const std::uint8_t>()};
                         Logged(Request{srv, apc, code, subcode, none, *peer}, text);
                       });
                       if (peer) peer->ReleaseInput();
                     });
}

void AckRequest(const Request& r) { Reply(r, TData{0x01, 0x84, 0x00}); }

void FixedInfoRequest(const Request& r) {
  Reply(r, TData{0x01, 0x89, 0x00, 0x01, 0x20, 0x07, 0x12, 0x18, 0x09, 0x41, 0x55});
}

void ApcEchoRequest(const Request& r) { Reply(r, TData{Byte(r.apc), 0x8A, 0x00}); }

void BlankRecordRequest(const Request& r) {
  // Its byte 3 is read by its layout but not used: a request without it gets no reply.
  // 01 AB 00 01, nine zero bytes, six blanks.
  TData body(19, 0x00);
  body[0] = 0x01;
  body[1] = 0xAB;
  body[3] = 0x01;
  std::fill(body.begin() + 13, body.end(), 0x20);
  Reply(r, body);
}

}  // namespace vantor::protocol::requests
