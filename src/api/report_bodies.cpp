#include "api/report_bodies.h"

namespace vantor::api {
namespace {

std::optional<long long> Whole(const QString& text, long long lo, long long hi) {
  bool ok = false;
  const long long v = text.toLongLong(&ok);
  if (!ok || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

Parsed<ExportQuery> ParseExportQuery(const QUrlQuery& query, std::size_t defaultLimit, std::size_t maxLimit,
                                     bool chart) {
  ExportQuery out;
  out.limit = defaultLimit;
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == "limit") {
      const auto v = Whole(raw, 1, static_cast<long long>(maxLimit));
      if (!v) return QString("'limit' must be a whole number 1..%1").arg(maxLimit);
      out.limit = static_cast<std::size_t>(*v);
    } else if (key == "lastS" && chart) {
      const auto v = Whole(raw, 1, kMaxLookBackS);
      if (!v) return QString("'lastS' must be a whole number of seconds 1..%1").arg(kMaxLookBackS);
      out.lastS = static_cast<int>(*v);
    }
  }
  QUrlQuery rest = query;
  rest.removeAllQueryItems("limit");
  if (chart) rest.removeAllQueryItems("lastS");
  // The journal's own parameters, read as GET /journal reads them.
  auto journal = ParseJournalQuery(rest);
  if (const QString* e = std::get_if<QString>(&journal)) return *e;
  out.journal = std::move(std::get<JournalQuery>(journal));
  return out;
}

Parsed<std::uint64_t> ParseCoverageQuery(const QUrlQuery& query) {
  std::uint64_t since = 0;
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (key != "since") return "unknown parameter '" + key + "'";
    const auto v = Whole(raw, 0, 9007199254740992LL);
    if (!v) return QString("'since' must be a journal seq, a whole number 0 or more");
    since = static_cast<std::uint64_t>(*v);
  }
  return since;
}

}  // namespace vantor::api
