// Grade names, grade prices and price changes.
#include <optional>
#include <vector>

#include "common/file_io.h"
#include "forecourt/grade_table.h"
#include "wire/frame_codec.h"
#include "protocol/requests/dispatcher.h"

namespace vantor::protocol::requests {
namespace {

constexpr int kPriceFileWords = 16;

}  // namespace

void GradeNamesRequest(const Request& r) {
  const int g = r.srv.fngrades();
  const auto& table = r.srv.tables().gradeTable;
  TData body{0x01, 0x8B, 0x00, 0x04, 0x01, static_cast<std::uint8_t>(g)};
  for (int i = 1; i <= g; ++i) {
    body.push_back(static_cast<std::uint8_t>(i));
    const std::string_view name = table.Find(i)->name();
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), forecourt::kGradeNameMax - name.size(), 0x20);
  }
  Reply(r, body);
}

void GradePricesRequest(const Request& r) {
  const int g = r.srv.fngrades();
  const auto& table = r.srv.tables().gradeTable;
  TData body{0x01, 0x8D, 0x00, 0x01, 0x01, static_cast<std::uint8_t>(g), 0x01};
  for (int i = 1; i <= g; ++i) body.push_back(static_cast<std::uint8_t>(i));
  body.resize(body.size() + 2 * static_cast<std::size_t>(g), 0x00);
  for (int i = 1; i <= g; ++i) wire::PutBcd(body, g + 8 + 2 * (i - 1), 2, table.Find(i)->price);
  Reply(r, body);
}

void PriceChangeRequest(const Request& r) {
  const int n = r.f.count;
  // More entries than the grade table holds, or a block of 3n bytes that would reach
  // into the header, address nothing: no change, no reply.
  if (n > forecourt::kGradeCount) return;
  // Every entry is read before anything changes.
  const std::optional<std::vector<wire::PriceEntry>> entries = wire::ReadPriceBlock(r.p, n);
  if (!entries) return;

  // The pair nearest the start of the block wins when a grade id repeats: it is applied last.
  forecourt::GradeTable updated = r.srv.tables().gradeTable;
  for (auto e = entries->rbegin(); e != entries->rend(); ++e)
    if (forecourt::TGradeDef* def = updated.Find(e->grade)) def->price = static_cast<std::uint16_t>(e->price);

  // "prices.tmp": the prices of table entries 1..n, then zeros up to the 16th word.
  std::vector<std::uint8_t> file(2 * kPriceFileWords, 0x00);
  for (int k = 1; k <= n; ++k) PutLE16(file.data() + 2 * (k - 1), updated.Find(k)->price);
  r.srv.forecourt().ReplaceStateFile("prices.tmp", file);
  r.srv.tables().gradeTable = updated;

  Reply(r, TData{0x01, 0x8C, 0x00, 0x01});
  if (const auto& check = r.srv.callbacks().checkprices) check();
}

}  // namespace vantor::protocol::requests
