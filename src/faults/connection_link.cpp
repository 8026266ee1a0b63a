#include "faults/connection_link.h"

#include <QPointer>

#include "faults/link_state.h"
#include "wire/peer.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;

// How long an orderly close waits for what is queued to go, and then for the POS to close
// its side, before closing anyway; how long a cut waits for what was handed over to go.
constexpr auto kOrderlyClose = 5s;

}  // namespace

ChannelFaults::Connection::Connection(ChannelFaults& faults, wire::Peer& connection, int channel)
    : faults_(faults), connection_(connection), channel_(channel) {}

QString ChannelFaults::Connection::Who() const {
  return QString("APC%1 %2:%3").arg(channel_).arg(QString::fromStdString(connection_.host())).arg(connection_.port());
}

std::string ChannelFaults::Connection::Client() const { return connection_.address(); }

void ChannelFaults::Connection::Report(const Fault& fault, const QString& what, std::span<const std::uint8_t> frame) {
  ActedOn on;
  on.channel = channel_;
  on.client = Client();
  if (!frame.empty()) {
    const wire::DecodedFrame d =
        wire::DecodeFrame(frame, faults_.decimals_ ? faults_.decimals_() : wire::DecimalPlaces{}, wire::Summary::Left);
    on.frame = d.name;
    on.fp = d.fp;
  }
  faults_.registry_.ReportAction(fault, what, on);
}

bool ChannelFaults::Connection::Holding() const {
  const LinkState* state = LinkState::Of(connection_);
  return state && state->held;
}

long long& ChannelFaults::Connection::Tally(const Fault& fault) {
  return faults_.StateOf(connection_).tallies[fault.id];
}

void ChannelFaults::Connection::ForgetTally(const Fault& fault) {
  if (LinkState* state = LinkState::Of(connection_)) state->tallies.erase(fault.id);
}

void ChannelFaults::Connection::PauseReading(bool pause) { connection_.PauseReading(pause); }

void ChannelFaults::Connection::Close() {
  if (connection_.Gone()) return;
  if (faults_.ApplyingTo(*this).First(std::nullopt,
                                      [this](const Fault& f, const Kind& k) { return k.Closes(f, *this); }))
    return;
  connection_.Close();
}

void ChannelFaults::Connection::Reset() {
  if (!connection_.Gone()) connection_.Close(wire::Peer::CloseHow::Reset);
}

void ChannelFaults::Connection::CloseOrderly() {
  // What is queued goes first, then a FIN; the POS's own close ends it (or, if it never
  // closes, a hard close a while later). Nothing more is read meanwhile.
  connection_.PauseReading(true);
  QPointer<wire::Peer> conn(&connection_);
  ChannelFaults& faults = faults_;
  const auto sent = [conn] { return !conn || conn->Gone() || (conn->PendingOutput() == 0 && !Queued(*conn)); };
  faults_.Wait(connection_, kOrderlyClose, sent, [&faults, conn](bool allSent) {
    if (!conn || conn->Gone()) return;
    if (!allSent) {
      conn->Close();
      return;
    }
    conn->ShutdownOutput();
    conn->PauseReading(false);  // its EOF is read, and the connection ends as a normal close
    faults.Wait(*conn, kOrderlyClose, {}, [conn](bool) {
      if (conn && !conn->Gone()) conn->Close();
    });
  });
}

void ChannelFaults::Connection::CloseOnceSent() {
  // The close flushes nothing queued: it waits until what was handed over has gone out.
  QPointer<wire::Peer> conn(&connection_);
  ChannelFaults& faults = faults_;
  const int channel = channel_;
  faults_.Wait(
      connection_, kOrderlyClose, [conn] { return !conn || conn->Gone() || conn->PendingOutput() == 0; },
      [&faults, conn, channel](bool) {
        if (conn && !conn->Gone()) Connection(faults, *conn, channel).Close();
      });
}

}  // namespace vantor::faults
