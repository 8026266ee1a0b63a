#pragma once
// Where the parameters of every request stand in its body, written down once: for each
// field its name, its first body byte, how it is encoded, how many bytes it takes and,
// where it depends on one, the subcode that has it. The request handlers get their
// parameters read through these rows and the frame decoder names them from the same rows,
// so the two cannot read a request differently.
//
// A few requests end in a part whose length the request itself gives (the logon text, the
// block of a price change, the data item ids of a transaction read); the readers of those
// parts are here as well, for both.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/message_codes.h"
#include "wire/request_params.h"

namespace vantor::wire {

// The fixed parameters of a request, as read. A parameter the request (or its subcode)
// does not have stays 0.
struct RequestFields {
  int fp = 0;
  int pos = 0;
  int grade = 0;
  int trans = 0;
  int count = 0;  // the length of the logon text; the entries of a price change
  int presetKind = 0;
  int presetValue = 0;
};

enum class FieldCoding : std::uint8_t {
  Bcd,    // `bytes` BCD bytes, one number, most significant first
  Plain,  // one plain byte, 16 x high nibble + low nibble
};

// What a field means to someone who reads the request, and so how the decoder shows it.
enum class FieldMeaning : std::uint8_t {
  FpId,         // a fuelling point; 0 is all points
  Number,       // an id, a count, a transaction number
  PresetKind,   // shown together with the preset value that follows it
  PresetValue,  // a volume or an amount, as the preset kind before it says
  Amount,       // money
  Hidden,       // read, so it must be there, but not shown
};

inline constexpr int kAnySubcode = -1;

struct FieldLayout {
  std::string_view name;      // as the decoder names it
  int RequestFields::*value;  // where the handler finds it; null when only read
  int byte;                   // its first body byte
  int bytes;                  // 1, or the bytes of a BCD number
  FieldCoding coding;
  FieldMeaning meaning;
  int subcode = kAnySubcode;  // read only for this subcode
};

// The part after the fixed fields, whose length the request gives.
enum class RequestTail : std::uint8_t {
  None,
  LogonText,   // `count` characters from body byte 4 on, one plain byte each
  PriceBlock,  // `count` grade ids and then `count` prices, ending the body
  ItemIds,     // data item ids from body byte 8 to the end, one BCD byte each
};

struct RequestLayout {
  RequestCode code;
  std::span<const FieldLayout> fields;  // in the order they are read
  RequestTail tail = RequestTail::None;
};

// The layouts by request code (nullptr for a code outside the catalogue).
extern const std::array<const RequestLayout*, kHighestRequestCode + 1> kRequestLayouts;

// The layout of a request code of the catalogue; nullptr for any other code.
inline const RequestLayout* FindRequestLayout(int code) {
  if (code < 0 || code > kHighestRequestCode) return nullptr;
  return kRequestLayouts[static_cast<std::size_t>(code)];
}

// One field, read as its row says. A field that did not arrive throws ERequestTooShort.
inline int ReadField(const RequestParams& p, const FieldLayout& field) {
  if (field.coding == FieldCoding::Plain) return p.PlainByte(field.byte);
  return field.bytes == 1 ? p.BcdByte(field.byte) : p.BcdNumber(field.byte, field.bytes);
}

// Whether a request with this subcode has the field.
inline bool HasField(const FieldLayout& field, int subcode) {
  return field.subcode == kAnySubcode || field.subcode == subcode;
}

// Every fixed field of a request with this subcode, in the order of its rows. (Inline: the
// request path reads every request through it.)
inline RequestFields ReadRequestFields(const RequestLayout& layout, int subcode, const RequestParams& p) {
  RequestFields values;
  for (const FieldLayout& field : layout.fields) {
    if (!HasField(field, subcode)) continue;
    const int value = ReadField(p, field);
    if (field.value) values.*field.value = value;
  }
  return values;
}

// The logon text: `length` characters from body byte 4 on.
std::string ReadLogonText(const RequestParams& p, int length);

// The data item ids of a transaction read, in request order.
std::vector<int> ReadItemIds(const RequestParams& p);

// One entry of a price change: the k-th grade id and the k-th price.
struct PriceEntry {
  int grade;
  int price;  // 4 BCD digits
};

// The `count` entries of a price change, read from the block of 3 x count bytes that ends
// the body, in block order; nothing when that block would reach into body bytes 3..5.
std::optional<std::vector<PriceEntry>> ReadPriceBlock(const RequestParams& p, int count);

}  // namespace vantor::wire
