/*
 * Tests an entry against a match: first the values kept in the entry, then its fields, as JSON for
 * frames and other entries alike.
 */
#include "journal/match.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vantor::journal {

bool Matches(const Match& m, const Entry& e) {
  const matching::Subject s{e.Name(), e.dir, e.broadcast(), e.channel, e.client, e.fp};
  if (!matching::HeadMatches(m, s)) return false;
  if (m.fields.isEmpty()) return true;
  std::string json;
  AppendFieldsJson(json, e);
  // fromRawData copies nothing, so json must outlive the parsing.
  return matching::FieldsHold(
      m, QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size()))).array());
}

}  // namespace vantor::journal
