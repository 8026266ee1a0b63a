// The fields of every request of the catalogue and of its reply, by code. Body byte
// indexes count from 0: byte 0 is the APC byte, 1 the code, 2 the subcode.
#include <algorithm>
#include <array>

#include "wire/decoder/body_reader.h"
#include "wire/message_codes.h"
#include "wire/trans_items.h"

namespace vantor::wire::decoder {
namespace {

// --- Requests ---------------------------------------------------------------------

void NoData(const BodyReader&, Fields&) {}

void Fp(const BodyReader& b, Fields& f) { f.AddFp(b.Bcd(3)); }

void FpUnused(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  b.Plain(4);  // read by the handler, value not used
}

void FpPos(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddInt("pos", b.Bcd(4));
}

void LogonText(const BodyReader& b, Fields& f) {
  const int n = b.Plain(3);
  std::vector<std::uint8_t> text;
  for (int k = 1; k <= n; ++k) text.push_back(static_cast<std::uint8_t>(b.Plain(static_cast<std::size_t>(3 + k))));
  f.Add("text", Fields::Quoted(text));
}

void BlankRecord(const BodyReader& b, Fields&) { b.Plain(3); }

// The preset kinds as the simulator takes them: 1 a volume, 2 an amount, 3 a prepaid
// amount; 0 none.
std::string PresetKindText(int kind) {
  switch (kind) {
    case 0: return "none(0)";
    case 1: return "volume(1)";
    case 2: return "amount(2)";
    case 3: return "prepay(3)";
    default: return "unknown(" + std::to_string(kind) + ")";
  }
}

void AddPreset(Fields& f, int kind, std::int64_t value) {
  f.Add("presetKind", PresetKindText(kind));
  if (kind == 1)
    f.AddVolume("presetValue", value);
  else if (kind == 2 || kind == 3)
    f.AddAmount("presetValue", value);
  else
    f.AddInt("presetValue", value);
}

void Authorize(const BodyReader& b, Fields& f) {
  FpPos(b, f);
  const int subcode = b.Plain(2);
  if (subcode == 1) AddPreset(f, b.Bcd(5), b.BcdNumber(6, 3));
  if (subcode == 2) AddPreset(f, b.Bcd(7), b.BcdNumber(8, 3));
}

void Prepay(const BodyReader& b, Fields& f) {
  FpPos(b, f);
  f.AddInt("grade", b.Bcd(5));
  f.AddAmount("presetValue", b.BcdNumber(6, 3));
}

void PriceChange(const BodyReader& b, Fields& f) {
  const int n = b.Bcd(5);
  f.AddInt("count", n);
  // The block of n grade ids and n prices ends the body.
  const auto end = static_cast<std::int64_t>(b.size()) - 1;
  const std::int64_t first = end - 3 * n + 1;
  if (first < 6) throw BodyTooShort{b.size()};
  std::string prices;
  for (int k = 0; k < n; ++k) {
    const auto grade = static_cast<std::size_t>(first + k);
    const auto price = static_cast<std::size_t>(first + n + 2 * k);
    if (!prices.empty()) prices += ',';
    prices += std::to_string(b.Bcd(grade)) + ":" + Fields::Scaled(b.BcdNumber(price, 2), f.dp().price);
  }
  f.Add("prices", prices);
}

void ReadTrans(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddInt("trans", b.BcdNumber(4, 2));
  f.AddInt("pos", b.Bcd(6));
  std::string items;
  for (std::size_t i = 8; i < b.size(); ++i) {
    if (!items.empty()) items += ',';
    items += std::to_string(b.Bcd(i));
  }
  f.Add("items", items);
}

void UnlockTrans(const BodyReader& b, Fields& f) {
  FpPos(b, f);
  f.AddInt("trans", b.BcdNumber(5, 2));
}

void ClearTrans(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  b.Plain(4);  // read by the handler, value not used
  f.AddInt("trans", b.BcdNumber(5, 2));
}

// --- Replies ----------------------------------------------------------------------

void FixedData(const BodyReader& b, Fields& f) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 3; i < b.size(); ++i) data.push_back(static_cast<std::uint8_t>(b.Plain(i)));
  f.Add("data", Fields::HexBytes(data));
}

void GradeNames(const BodyReader& b, Fields& f) {
  const int g = b.Plain(5);
  f.AddInt("count", g);
  std::string grades;
  for (int i = 0; i < g; ++i) {
    const auto at = static_cast<std::size_t>(6 + 13 * i);
    std::vector<std::uint8_t> name;
    for (std::size_t k = 1; k <= 12; ++k) name.push_back(static_cast<std::uint8_t>(b.Plain(at + k)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!grades.empty()) grades += ',';
    grades += std::to_string(b.Plain(at)) + ":" + Fields::Quoted(name);
  }
  f.Add("grades", grades);
}

void GradePrices(const BodyReader& b, Fields& f) {
  const int g = b.Plain(5);
  f.AddInt("count", g);
  std::string prices;
  for (int i = 0; i < g; ++i) {
    const int id = b.Plain(static_cast<std::size_t>(7 + i));
    const std::int64_t price = b.BcdNumber(static_cast<std::size_t>(7 + g + 2 * i), 2);
    if (!prices.empty()) prices += ',';
    prices += std::to_string(id) + ":" + Fields::Scaled(price, f.dp().price);
  }
  f.Add("prices", prices);
}

// Totals replies: the head, then one slot per nozzle with a grade (nozzle, grade, total).
void Totals(const BodyReader& b, Fields& f, bool withFpTotals) {
  f.AddFp(b.Bcd(3));
  if (withFpTotals) {
    f.AddVolume("volumeTotal", b.BcdNumber(4, 6));
    f.AddAmount("amountTotal", b.BcdNumber(10, 6));
  }
  const int n = b.Plain(16);
  std::string slots;
  for (int j = 0; j < n; ++j) {
    const auto at = static_cast<std::size_t>(17 + 8 * j);
    if (!slots.empty()) slots += ',';
    slots += std::to_string(b.Plain(at)) + ":grade" + std::to_string(b.Plain(at + 1)) + "=" +
             Fields::Scaled(b.BcdNumber(at + 2, 6), f.dp().volume);
  }
  f.AddInt("nozzles", n);
  f.Add("totals", slots);
}

void FpTotals(const BodyReader& b, Fields& f) { Totals(b, f, true); }
void PumpTotals(const BodyReader& b, Fields& f) { Totals(b, f, false); }

void FuellingData(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddVolume("volume", b.BcdNumber(4, 3));
  f.AddAmount("amount", b.BcdNumber(7, 3));
}

std::string TransItemValue(const TransItem& item, const BodyReader& b, std::size_t at, const DecimalPlaces& dp) {
  auto two = [&](std::size_t i) {
    const int v = b.Bcd(i);
    return std::string(v < 10 ? "0" : "") + std::to_string(v);
  };
  switch (item.kind) {
    case TransItemKind::Bcd: return std::to_string(b.BcdNumber(at, item.length));
    case TransItemKind::Price: return Fields::Scaled(b.BcdNumber(at, item.length), dp.price);
    case TransItemKind::Volume: return Fields::Scaled(b.BcdNumber(at, item.length), dp.volume);
    case TransItemKind::Amount: return Fields::Scaled(b.BcdNumber(at, item.length), dp.amount);
    case TransItemKind::Date: return two(at) + two(at + 1) + "-" + two(at + 2) + "-" + two(at + 3);
    case TransItemKind::Time: return two(at) + ":" + two(at + 1) + ":" + two(at + 2);
    case TransItemKind::Constant: break;
  }
  std::vector<std::uint8_t> raw;
  for (int k = 0; k < item.length; ++k) raw.push_back(static_cast<std::uint8_t>(b.Plain(at + static_cast<std::size_t>(k))));
  return Fields::HexBytes(raw);
}

void ReadTransReply(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  b.Plain(6);  // 00 02 12 close the head
  std::size_t at = 7;
  while (at < b.size()) {
    const int id = b.Bcd(at);
    const TransItem* item = FindTransItem(id);
    if (!item) {
      // An entry the program never writes: the rest cannot be split into entries.
      std::vector<std::uint8_t> rest;
      for (std::size_t i = at; i < b.size(); ++i) rest.push_back(static_cast<std::uint8_t>(b.Plain(i)));
      f.Add("rest", Fields::HexBytes(rest));
      return;
    }
    f.Add(std::string(item->name), TransItemValue(*item, b, at + 1, f.dp()));
    at += 1 + static_cast<std::size_t>(item->length);
  }
}

struct Layout {
  RequestCode code;
  FieldReader request;
  FieldReader reply;
};

// Every request of the catalogue with its data and the data of its reply. The shared
// code bytes 0x95 and 0x96 (replies and unsolicited messages alike) are told apart in
// ClassifyReply.
constexpr std::array<Layout, 24> kLayouts{{
    {RequestCode::Logon, LogonText, NoData},
    {RequestCode::AckRequest, NoData, NoData},
    {RequestCode::FixedInfoRequest, NoData, FixedData},
    {RequestCode::ApcEchoRequest, NoData, NoData},
    {RequestCode::GradeNamesRequest, NoData, GradeNames},
    {RequestCode::PriceChangeRequest, PriceChange, NoData},
    {RequestCode::GradePricesRequest, NoData, GradePrices},
    {RequestCode::FpTotalsRequest, Fp, FpTotals},
    {RequestCode::PumpTotalsRequest, Fp, PumpTotals},
    {RequestCode::FpStatusRequest, Fp, nullptr},
    {RequestCode::FpTransStatusRequest, Fp, nullptr},
    {RequestCode::FuellingDataRequest, Fp, FuellingData},
    {RequestCode::OpenFpRequest, FpUnused, Fp},
    {RequestCode::CloseFpRequest, Fp, Fp},
    {RequestCode::AuthorizeRequest, Authorize, Fp},
    {RequestCode::PrepayRequest, Prepay, Fp},
    {RequestCode::DeauthorizeRequest, FpPos, Fp},
    {RequestCode::EmergencyStopRequest, FpPos, Fp},
    {RequestCode::EmergencyStopReleaseRequest, FpPos, Fp},
    {RequestCode::BlankRecordRequest, BlankRecord, NoData},
    {RequestCode::FpAckRequest, Fp, Fp},
    {RequestCode::ReadTransRequest, ReadTrans, ReadTransReply},
    {RequestCode::UnlockTransRequest, UnlockTrans, Fp},
    {RequestCode::ClearTransRequest, ClearTrans, Fp},
}};

const Layout* FindLayout(int code) {
  const auto it = std::find_if(kLayouts.begin(), kLayouts.end(),
                               [&](const Layout& l) { return static_cast<int>(l.code) == code; });
  return it == kLayouts.end() ? nullptr : &*it;
}

}  // namespace

FieldReader RequestFieldReader(int code) {
  const Layout* l = FindLayout(code);
  return l ? l->request : nullptr;
}

FieldReader ReplyFieldReader(int requestCode) {
  const Layout* l = FindLayout(requestCode);
  return l ? l->reply : nullptr;
}

}  // namespace vantor::wire::decoder
