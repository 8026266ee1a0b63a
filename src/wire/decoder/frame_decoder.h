#pragma once
// The frame decoder: any frame of the APC channels -> its name and its fields, in the
// units the POS means (BCD numbers as decimals, volumes, amounts and prices with the
// configured decimal places). Pure functions of their arguments; no state, no Qt.
//
// The result is structured so that a JSON event, a table row and a text line can all be
// made from it: the name, the fields in wire order with their kinds, and a one-line
// summary.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::wire {

// Decimal places of the values on the wire (the forecourt configuration's).
struct DecimalPlaces {
  int price = 3;
  int volume = 2;
  int amount = 2;
};

// What kind of frame it was. Anything but Ok is a frame the program would not send and a
// well-behaved POS would not either; its name is then the verdict's name.
enum class FrameVerdict {
  Ok,           // a known message, every field present
  UnknownCode,  // a well-formed frame whose code no handler and no message of the program has
  BadChecksum,  // the checksum field does not match the body
  BadLength,    // the length field does not match the body
  Truncated,    // the frame or the message ends before its last field
  Malformed,    // not a frame: SOH, STX or ETX out of place, or a character outside 0x30..0x3F
};

// What a field's value is, so that each consumer can write it in its own form: the one
// text of `value` for a line or a table, a typed value for JSON (wire/decoder/fields_json).
enum class FieldKind : std::uint8_t {
  Text,     // a name, a state, a code or bytes in hex, as `value` says it: "Idle(2)", "0x2E"
  Number,   // an integer, `number`; `value` is its text ("all" for fuelling point 0)
  Decimal,  // a volume, an amount or a price with its decimal places: `value`, "12.50"
  Chars,    // characters as they came, one per byte, in `chars`; `value` shows them quoted
  List,     // `items`, unnamed, in wire order; `value` joins theirs with commas
  Record,   // `items`, each named; `value` is the record on one line: "1:1.509"
};

struct FrameField {
  std::string name;
  // The value on one line, as the summary and the Traffic window show it.
  std::string value;
  FieldKind kind = FieldKind::Text;
  std::int64_t number = 0;
  std::string chars;
  std::vector<FrameField> items;
  bool operator==(const FrameField&) const = default;
};

struct DecodedFrame {
  FrameVerdict verdict = FrameVerdict::Ok;
  // The message name ("AuthorizeRequest", "FpStatusMessage", "Heartbeat"), or for any
  // verdict but Ok the verdict's name ("BadChecksum"); the message it would have been
  // then stands in the field "message".
  std::string name;
  std::vector<FrameField> fields;
  // The name and every field but the code, on one line: "AuthorizeRequest apc=1 ...".
  std::string summary;
  // The fuelling point the frame concerns (0 for all points), -1 when none.
  int fp = -1;

  // The value of a field, empty when there is none.
  std::string Field(std::string_view fieldName) const;
};

// Whether a decoded frame gets its summary written: a watcher that never shows it (the
// journal, the event stream) leaves it out, which saves about a third of the work.
enum class Summary : bool { Left, Written };

// Decodes one frame, SOH to ETX.
DecodedFrame DecodeFrame(std::span<const std::uint8_t> frame, const DecimalPlaces& dp = {},
                         Summary summary = Summary::Written);

// The summary of a decoded frame, as DecodeFrame writes it: the name and every field but
// the code.
std::string SummaryOf(const DecodedFrame& d);

// Decodes a message body (APC byte, code, subcode, data), as it is before framing.
DecodedFrame DecodeBody(std::span<const std::uint8_t> body, const DecimalPlaces& dp = {});

// "Ok", "UnknownCode", "BadChecksum", "BadLength", "Truncated", "Malformed".
std::string_view VerdictName(FrameVerdict verdict);

}  // namespace vantor::wire
