#pragma once
// Reading the fields of a message body for the decoder, and writing them down.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/decoder/frame_decoder.h"

namespace vantor::wire::decoder {

// Thrown when a field lies beyond the end of the body.
struct BodyTooShort {
  std::size_t missingByte;  // index of the first body byte the field needs and the body lacks
};

class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}
  std::size_t size() const { return body_.size(); }
  bool Has(std::size_t i) const { return i < body_.size(); }
  // Body byte i as it stands.
  int Plain(std::size_t i) const;
  // Body byte i as a BCD byte: 10 x high nibble + low nibble, as the program reads it
  // (a nibble above 9 counts with its value).
  int Bcd(std::size_t i) const;
  // count BCD bytes from body byte i, most significant first.
  std::int64_t BcdNumber(std::size_t i, int count) const;

 private:
  std::span<const std::uint8_t> body_;
};

// Fields of each kind, with the text of their value.
FrameField TextField(std::string name, std::string text);
FrameField NumberField(std::string name, std::int64_t value);
FrameField DecimalField(std::string name, std::string text);
FrameField CharsField(std::string name, std::span<const std::uint8_t> chars);
// A list of unnamed items; its text joins theirs with commas.
FrameField ListField(std::string name, std::vector<FrameField> items);
// A record of named parts, with its text on one line.
FrameField RecordField(std::string text, std::vector<FrameField> parts);

// The fields of one message as they are read.
class Fields {
 public:
  // Room for the fields of most messages from the start: a frame is decoded for every
  // watcher of the traffic, so growing the list step by step would cost each frame.
  explicit Fields(const DecimalPlaces& dp) : dp_(dp) { list_.reserve(kUsualFields); }
  static constexpr std::size_t kUsualFields = 12;
  const DecimalPlaces& dp() const { return dp_; }

  void Add(FrameField field) { list_.push_back(std::move(field)); }
  void AddText(std::string name, std::string text) { Add(TextField(std::move(name), std::move(text))); }
  void AddInt(std::string name, std::int64_t value) { Add(NumberField(std::move(name), value)); }
  // A fuelling-point id; 0 reads "all". Also remembered as the frame's fuelling point.
  void AddFp(int fp);
  void AddVolume(std::string name, std::int64_t value) { Add(Volume(std::move(name), value)); }
  void AddAmount(std::string name, std::int64_t value) { Add(Amount(std::move(name), value)); }
  void AddPrice(std::string name, std::int64_t value) { Add(Price(std::move(name), value)); }
  void AddChars(std::string name, std::span<const std::uint8_t> chars) { Add(CharsField(std::move(name), chars)); }

  // Volumes, amounts and prices with the configured decimal places, for a list or a record.
  FrameField Volume(std::string name, std::int64_t value) const;
  FrameField Amount(std::string name, std::int64_t value) const;
  FrameField Price(std::string name, std::int64_t value) const;

  std::vector<FrameField>& list() { return list_; }
  int fp() const { return fp_; }

  // value / 10^decimals with exactly that many decimals: 1250 with 2 is "12.50".
  static std::string Scaled(std::int64_t value, int decimals);
  // Two upper-case hex digits: "0x2E".
  static std::string Hex2(int value);
  // Bytes as upper-case hex: "012007".
  static std::string HexBytes(std::span<const std::uint8_t> bytes);
  // Text in double quotes; quotes, backslashes and bytes outside 0x20..0x7E as \xNN.
  static std::string Quoted(std::span<const std::uint8_t> bytes);

 private:
  DecimalPlaces dp_;
  std::vector<FrameField> list_;
  int fp_ = -1;
};

// Readers of the data of one message kind: body bytes 3 and on.
using FieldReader = void (*)(const BodyReader&, Fields&);

// The data readers of the request with this code and of its reply; nullptr when the
// code is not in the request catalogue.
FieldReader RequestFieldReader(int code);
FieldReader ReplyFieldReader(int requestCode);

// Unsolicited messages and the replies whose code byte is shared or stands alone: the
// name and the reader for a body with code byte >= 0x80, or an empty name when the code
// byte belongs to no message of the program.
struct ReplyKind {
  std::string name;
  FieldReader reader = nullptr;
};
ReplyKind ClassifyReply(const BodyReader& body);

// Name and meaning of the main state and the substate bits of a fuelling point.
std::string StateText(int state);
std::string SubstatesText(int substates);

}  // namespace vantor::wire::decoder
