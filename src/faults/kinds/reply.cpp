// reply: a request answered with a body of the tester's choosing (framed as ever) instead
// of being handled.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "faults/kinds/kinds.h"
#include "wire/frame_codec.h"

namespace vantor::faults::kinds {
namespace {

constexpr int kMaxReplyBody = 4096;

// The body's bytes in hex, from 3 (APC, code, subcode) to kMaxReplyBody bytes.
Member BodyHexMember() {
  return {"bodyHex",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const QString text = v.isString() ? v.toString() : QString();
            static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
            if (!hex.match(text).hasMatch() || text.size() / 2 < 3 || text.size() / 2 > kMaxReplyBody)
              return "bodyHex: must be the body's bytes in hex, from 3 (APC, code, subcode) to " +
                     std::to_string(kMaxReplyBody) + " bytes";
            const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
            f.body.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return {};
          },
          [](const Fault& f, QJsonObject& o) {
            o["bodyHex"] =
                QString::fromLatin1(QByteArray(f.body.data(), static_cast<qsizetype>(f.body.size())).toHex().toUpper());
          }};
}

class ReplyKind final : public Kind {
 public:
  ReplyKind() : Kind(FaultKind::Reply, "reply", Target::Channel, Limits::Aimed, {BodyHexMember()}) {}

  std::string Words(const Fault& f) const override {
    return " with a body of " + std::to_string(f.body.size()) + " bytes";
  }

  bool ActsToward(const Fault&, Toward toward) const override { return toward == Toward::Controller; }

  std::optional<TData> Answers(const Fault& f, Transit& t) const override {
    if (!t.Aimed(f) || !t.Draw(f)) return std::nullopt;
    TData body(f.body.begin(), f.body.end());
    t.Report(f,
             t.Named() + " answered with the given body, not handled: " + QString::fromStdString(wire::HexDump(body)));
    return body;
  }
};

}  // namespace

const Kind& Reply() {
  static const ReplyKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
