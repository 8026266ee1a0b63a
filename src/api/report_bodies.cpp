/*
 * Turns the query strings of the journal's export and coverage routes into typed values, or into
 * the text of a refusal for the caller to answer. Whole yields nothing for text that is no whole
 * number or is out of bounds, and the parsers name the parameter in the refusal. ParseExportQuery
 * takes out the parameters it reads and hands the rest to ParseJournalQuery, while
 * ParseCoverageQuery checks the names itself.
 */
#include "api/report_bodies.h"

namespace vantor::api {
namespace {

std::optional<long long> Whole(const QString& text, const limits::Limit& limit) {
  bool ok = false;
  const long long v = text.toLongLong(&ok);
  if (!ok || !limits::Takes(limit, static_cast<double>(v))) return std::nullopt;
  return v;
}

}  // namespace

Parsed<ExportQuery> ParseExportQuery(const QUrlQuery& query, std::size_t defaultLimit, const limits::Limit& limit,
                                     bool chart) {
  ExportQuery out;
  out.limit = defaultLimit;
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == "limit") {
      const auto v = Whole(raw, limit);
      if (!v) return RangeRefusal("limit", limit);
      out.limit = static_cast<std::size_t>(*v);
    } else if (key == "lastS" && chart) {
      const auto v = Whole(raw, limits::kLookBackS);
      if (!v) return RangeRefusal("lastS", limits::kLookBackS);
      out.lastS = static_cast<int>(*v);
    }
  }
  // Every repeat of the name goes, as the loop has read them all and kept the last. Without
  // `chart`, lastS stays in and is left to ParseJournalQuery.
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
    const auto v = Whole(raw, limits::kJournalSeq);
    if (!v) return RangeRefusal("since", limits::kJournalSeq);
    since = static_cast<std::uint64_t>(*v);
  }
  return since;
}

}  // namespace vantor::api
