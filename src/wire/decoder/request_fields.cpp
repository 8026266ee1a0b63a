// The fields of every request of the catalogue and of its reply, by code. Body byte
// indexes count from 0: byte 0 is the APC byte, 1 the code, 2 the subcode.
#include <algorithm>
#include <array>

#include "wire/decoder/body_reader.h"
#include "wire/message_codes.h"
#include "wire/request_layout.h"
#include "wire/request_params.h"
#include "wire/trans_items.h"

namespace vantor::wire::decoder {
namespace {

// --- Requests ---------------------------------------------------------------------
// A request is read through its layout, by the very reader the handlers use, and each
// field is shown as soon as it is read: a request cut short shows the fields before the
// cut.

// The preset kinds as the simulator takes them, and what their value is: 1 a volume, 2 an
// amount, 3 a prepaid amount; 0 none.
struct PresetKindEntry {
  // Matched against the preset kind that a request carries; the add member then decides how the
  // preset value behind it is shown, so a new kind needs just a new row in the table.
  int kind;
  const char* name;
  void (Fields::*add)(std::string, std::int64_t);
};
constexpr PresetKindEntry kPresetKinds[] = {
    {0, "none", &Fields::AddInt},
    {1, "volume", &Fields::AddVolume},
    {2, "amount", &Fields::AddAmount},
    {3, "prepay", &Fields::AddAmount},
};
// Its kind is not compared with anything. RequestData prints the number it read beside the name,
// as in "unknown(7)", and shows the value as a plain integer because its unit is not known.
constexpr PresetKindEntry kUnknownPresetKind{-1, "unknown", &Fields::AddInt};

// The reference points to a constant of static storage, so callers may keep it.
const PresetKindEntry& FindPresetKind(int kind) {
  for (const PresetKindEntry& k : kPresetKinds)
    if (k.kind == kind) return k;
  return kUnknownPresetKind;
}

// The nibble characters of body bytes 3 and on, as they came on the wire.
std::vector<std::uint8_t> ParameterChars(const BodyReader& b) {
  // RequestParams takes nibble characters, while the body reader holds whole bytes, so each byte
  // is split again: 0x25 becomes 0x32 0x35.
  std::vector<std::uint8_t> chars;
  // The sizes are unsigned: without the test, a body shorter than 3 bytes would wrap around to a
  // huge reserve.
  chars.reserve(b.size() > 3 ? 2 * (b.size() - 3) : 0);
  for (std::size_t i = 3; i < b.size(); ++i) {
    const int byte = b.Plain(i);
    chars.push_back(static_cast<std::uint8_t>(0x30 + (byte >> 4)));
    chars.push_back(static_cast<std::uint8_t>(0x30 + (byte & 0x0F)));
  }
  return chars;
}

// A grade and its price, "1:1.509", as price changes and the grade prices reply list them.
FrameField GradePrice(const Fields& f, int grade, std::int64_t price) {
  FrameField priceField = f.Price("price", price);
  // The text copies the price's rendered value, so it has to be built before priceField is moved
  // into the record.
  std::string text = std::to_string(grade) + ":" + priceField.value;
  return RecordField(std::move(text), {NumberField("grade", grade), std::move(priceField)});
}

// Shows what follows the fixed fields. The logon text and the price block take their length from
// values.count, so the layout's fields must have been read before this runs.
void AddRequestTail(RequestTail tail, const RequestParams& p, const RequestFields& values, const BodyReader& b,
                    Fields& f) {
  switch (tail) {
    case RequestTail::None: return;
    case RequestTail::LogonText: {
      const std::string text = ReadLogonText(p, values.count);
      f.AddChars("text", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      return;
    }
    case RequestTail::PriceBlock: {
      // The block is located from the end of the body: with count 2 and a last byte index of 11 it
      // starts at 11 - 6 + 1 = 6, grades in bytes 6 and 7, prices in 8..9 and 10..11. A start
      // before byte 6 gives no entries at all.
      const auto entries = ReadPriceBlock(p, values.count);
      // Bytes count from 0, so the body's size is the index of the first byte that is missing.
      if (!entries) throw BodyTooShort{b.size()};
      std::vector<FrameField> prices;
      for (const PriceEntry& e : *entries) prices.push_back(GradePrice(f, e.grade, e.price));
      f.Add(ListField("prices", std::move(prices)));
      return;
    }
    case RequestTail::ItemIds: {
      std::vector<FrameField> items;
      for (int id : ReadItemIds(p)) items.push_back(NumberField("", id));
      f.Add(ListField("items", std::move(items)));
      return;
    }
  }
}

// Decodes a request by walking its layout. The result of the look-up is used without a null test:
// RequestFieldReader hands this function out only for codes that have a layout.
void RequestData(const BodyReader& b, Fields& f) {
  const RequestLayout& layout = *FindRequestLayout(b.Plain(1));
  const int subcode = b.Plain(2);
  const std::vector<std::uint8_t> chars = ParameterChars(b);
  const RequestParams p(chars);
  try {
    RequestFields values;
    const FieldLayout* presetKind = nullptr;  // waits for the value it qualifies
    for (const FieldLayout& field : layout.fields) {
      // Authorize lists its preset twice: subcode 1 takes the kind from byte 5 and the value from
      // 6..8, subcode 2 from byte 7 and 8..10. The entries of the other subcode must be skipped
      // before they are read.
      if (!HasField(field, subcode)) continue;
      // Hidden fields are read too, although they are not shown: the handler needs those bytes as
      // well, so a request without them has to count as cut short here.
      const int value = ReadField(p, field);
      // Later steps depend on the stored values: the tail on count, the preset value on
      // presetKind. A byte that is read without being used has no member to go to.
      if (field.value) values.*field.value = value;
      const std::string name(field.name);
      switch (field.meaning) {
        case FieldMeaning::FpId: f.AddFp(value); break;
        case FieldMeaning::Number: f.AddInt(name, value); break;
        case FieldMeaning::Amount: f.AddAmount(name, value); break;
        case FieldMeaning::PresetKind: presetKind = &field; break;
        case FieldMeaning::PresetValue: {
          // The kind decides the unit, so the layout must list it before its value. Kind 2 gives
          // the text "amount(2)" and then the value through AddAmount; kind 1 would send the same
          // digits through AddVolume.
          const PresetKindEntry& kind = FindPresetKind(values.presetKind);
          if (presetKind)
            f.AddText(std::string(presetKind->name),
                      std::string(kind.name) + '(' + std::to_string(values.presetKind) + ')');
          (f.*kind.add)(name, value);
          break;
        }
        case FieldMeaning::Hidden: break;
      }
    }
    // Stays inside the try so that a tail cut short is reported in the same way as a missing
    // field.
    AddRequestTail(layout.tail, p, values, b, f);
  } catch (const ERequestTooShort& e) {
    // Callers of a field reader deal with the decoder's own exception. The fields added to f
    // before the cut remain there.
    throw BodyTooShort{static_cast<std::size_t>(e.missingByte())};
  }
}

// --- Replies ----------------------------------------------------------------------

void NoData(const BodyReader&, Fields&) {}

void Fp(const BodyReader& b, Fields& f) { f.AddFp(b.Bcd(3)); }

// Shows the data bytes from byte 3 on as hex, without splitting them into fields.
void FixedData(const BodyReader& b, Fields& f) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 3; i < b.size(); ++i) data.push_back(static_cast<std::uint8_t>(b.Plain(i)));
  f.AddText("data", Fields::HexBytes(data));
}

void GradeNames(const BodyReader& b, Fields& f) {
  const int g = b.Plain(5);
  f.AddInt("count", g);
  std::vector<FrameField> grades;
  for (int i = 0; i < g; ++i) {
    // A record is 13 bytes, the grade id and 12 name characters: the second one (i = 1) starts at
    // byte 19 and has its name in 20..31.
    const auto at = static_cast<std::size_t>(6 + 13 * i);
    // Trailing blanks are padding and are cut off; a name of nothing but blanks ends up empty.
    std::vector<std::uint8_t> name;
    for (std::size_t k = 1; k <= 12; ++k) name.push_back(static_cast<std::uint8_t>(b.Plain(at + k)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const int id = b.Plain(at);
    FrameField nameField = CharsField("name", name);
    std::string text = std::to_string(id) + ":" + nameField.value;
    grades.push_back(RecordField(std::move(text), {NumberField("grade", id), std::move(nameField)}));
  }
  f.Add(ListField("grades", std::move(grades)));
}

// Unlike the grade names, ids and prices are not interleaved: all g ids come first, from byte 7,
// then g prices of two BCD bytes. With g = 3 the ids are bytes 7 to 9 and the prices start at 10,
// 12 and 14.
void GradePrices(const BodyReader& b, Fields& f) {
  const int g = b.Plain(5);
  f.AddInt("count", g);
  std::vector<FrameField> prices;
  for (int i = 0; i < g; ++i) {
    const int id = b.Plain(static_cast<std::size_t>(7 + i));
    prices.push_back(GradePrice(f, id, b.BcdNumber(static_cast<std::size_t>(7 + g + 2 * i), 2)));
  }
  f.Add(ListField("prices", std::move(prices)));
}

// Totals replies: the head, then one slot per nozzle with a grade (nozzle, grade, total).
void Totals(const BodyReader& b, Fields& f, bool withFpTotals) {
  f.AddFp(b.Bcd(3));
  // Bytes 4..15 are left out of the display for pump totals, but the nozzle count is at byte 16 in
  // both replies.
  if (withFpTotals) {
    f.AddVolume("volumeTotal", b.BcdNumber(4, 6));
    f.AddAmount("amountTotal", b.BcdNumber(10, 6));
  }
  const int n = b.Plain(16);
  std::vector<FrameField> slots;
  for (int j = 0; j < n; ++j) {
    // A slot takes 8 bytes, nozzle, grade and a six-byte total: slot 1 starts at byte 25 and its
    // total fills 27..32.
    const auto at = static_cast<std::size_t>(17 + 8 * j);
    const int nozzle = b.Plain(at);
    const int grade = b.Plain(at + 1);
    FrameField total = f.Volume("total", b.BcdNumber(at + 2, 6));
    // Uses total.value, so it must come before total is moved into the record.
    std::string text = std::to_string(nozzle) + ":grade" + std::to_string(grade) + "=" + total.value;
    slots.push_back(
        RecordField(std::move(text), {NumberField("nozzle", nozzle), NumberField("grade", grade), std::move(total)}));
  }
  f.AddInt("nozzles", n);
  f.Add(ListField("totals", std::move(slots)));
}

void FpTotals(const BodyReader& b, Fields& f) { Totals(b, f, true); }
void PumpTotals(const BodyReader& b, Fields& f) { Totals(b, f, false); }

// Volume in bytes 4..6 and amount in 7..9, six BCD digits each.
void FuellingData(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddVolume("volume", b.BcdNumber(4, 3));
  f.AddAmount("amount", b.BcdNumber(7, 3));
}

FrameField TransItemField(const TransItem& item, const BodyReader& b, std::size_t at, const Fields& f) {
  std::string name(item.name);
  auto two = [&](std::size_t i) {
    const int v = b.Bcd(i);
    return std::string(v < 10 ? "0" : "") + std::to_string(v);
  };
  switch (item.kind) {
    case TransItemKind::Bcd: return NumberField(std::move(name), b.BcdNumber(at, item.length));
    case TransItemKind::Price: return f.Price(std::move(name), b.BcdNumber(at, item.length));
    case TransItemKind::Volume: return f.Volume(std::move(name), b.BcdNumber(at, item.length));
    case TransItemKind::Amount: return f.Amount(std::move(name), b.BcdNumber(at, item.length));
    case TransItemKind::Date:
      return TextField(std::move(name), two(at) + two(at + 1) + "-" + two(at + 2) + "-" + two(at + 3));
    case TransItemKind::Time: return TextField(std::move(name), two(at) + ":" + two(at + 1) + ":" + two(at + 2));
    case TransItemKind::Constant: break;
  }
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(item.length));
  for (int k = 0; k < item.length; ++k)
    raw.push_back(static_cast<std::uint8_t>(b.Plain(at + static_cast<std::size_t>(k))));
  return TextField(std::move(name), Fields::HexBytes(raw));
}

// Entries carry no length of their own; it comes from the item table by id, so one wrong length
// there would shift every entry behind it.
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
      // Starts at the unknown id itself, so the id is part of the hex text.
      for (std::size_t i = at; i < b.size(); ++i) rest.push_back(static_cast<std::uint8_t>(b.Plain(i)));
      f.AddText("rest", Fields::HexBytes(rest));
      return;
    }
    f.Add(TransItemField(*item, b, at + 1, f));
    // Steps over the id byte and the data: a three-byte item at byte 7 puts the next id at byte
    // 11.
    at += 1 + static_cast<std::size_t>(item->length);
  }
}

// A null reader differs from NoData: NoData stands for a reply with nothing to show, null for one
// whose data this table cannot read.
struct ReplyLayout {
  RequestCode code;
  FieldReader reader;
};

// The data of the reply to every request of the catalogue. The shared code bytes 0x95 and
// 0x96 (replies and unsolicited messages alike) are told apart in ClassifyReply.
constexpr std::array<ReplyLayout, 24> kReplies{{
    {RequestCode::Logon, NoData},
    {RequestCode::AckRequest, NoData},
    {RequestCode::FixedInfoRequest, FixedData},
    {RequestCode::ApcEchoRequest, NoData},
    {RequestCode::GradeNamesRequest, GradeNames},
    {RequestCode::PriceChangeRequest, NoData},
    {RequestCode::GradePricesRequest, GradePrices},
    {RequestCode::FpTotalsRequest, FpTotals},
    {RequestCode::PumpTotalsRequest, PumpTotals},
    {RequestCode::FpStatusRequest, nullptr},
    {RequestCode::FpTransStatusRequest, nullptr},
    {RequestCode::FuellingDataRequest, FuellingData},
    {RequestCode::OpenFpRequest, Fp},
    {RequestCode::CloseFpRequest, Fp},
    {RequestCode::AuthorizeRequest, Fp},
    {RequestCode::PrepayRequest, Fp},
    {RequestCode::DeauthorizeRequest, Fp},
    {RequestCode::EmergencyStopRequest, Fp},
    {RequestCode::EmergencyStopReleaseRequest, Fp},
    {RequestCode::BlankRecordRequest, NoData},
    {RequestCode::FpAckRequest, Fp},
    {RequestCode::ReadTransRequest, ReadTransReply},
    {RequestCode::UnlockTransRequest, Fp},
    {RequestCode::ClearTransRequest, Fp},
}};

}  // namespace

// Null for a code without a layout, which is what keeps RequestData's unchecked look-up valid.
FieldReader RequestFieldReader(int code) { return FindRequestLayout(code) ? RequestData : nullptr; }

// Takes the request's code, without the reply bit. Null can mean an unknown code or one of the two
// status requests, so the caller cannot tell these apart from the result.
FieldReader ReplyFieldReader(int requestCode) {
  const auto it = std::find_if(kReplies.begin(), kReplies.end(),
                               [&](const ReplyLayout& l) { return static_cast<int>(l.code) == requestCode; });
  return it == kReplies.end() ? nullptr : it->reader;
}

}  // namespace vantor::wire::decoder
