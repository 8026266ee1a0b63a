#include "wire/decoder/frame_decoder.h"

#include <array>
#include <utility>

#include "wire/decoder/body_reader.h"
#include "wire/frame_codec.h"
#include "wire/message_codes.h"

namespace vantor::wire {
namespace {

using decoder::BodyReader;
using decoder::BodyTooShort;
using decoder::Fields;
using decoder::NumberField;
using decoder::TextField;

void MakeSummary(DecodedFrame& d) { d.summary = SummaryOf(d); }

DecodedFrame Verdict(FrameVerdict verdict, std::vector<FrameField> fields) {
  DecodedFrame d;
  d.verdict = verdict;
  d.name = VerdictName(verdict);
  d.fields = std::move(fields);
  MakeSummary(d);
  return d;
}

}  // namespace

// The first match counts. A frame that fails its length or checksum and also has a message cut
// short holds "message" twice, and the one added by DecodeFrame stands in front.
std::string DecodedFrame::Field(std::string_view fieldName) const {
  for (const FrameField& f : fields)
    if (f.name == fieldName) return f.value;
  return {};
}

// The enum value is the index, so the names must keep the order of FrameVerdict.
std::string_view VerdictName(FrameVerdict verdict) {
  static constexpr std::array<std::string_view, 6> kNames{"Ok",        "UnknownCode", "BadChecksum",
                                                          "BadLength", "Truncated",   "Malformed"};
  return kNames[static_cast<std::size_t>(verdict)];
}

namespace {

// The body taken apart, its summary written only when asked for.
DecodedFrame DecodeBodyFields(std::span<const std::uint8_t> body, const DecimalPlaces& dp, Summary summary) {
  if (body.empty()) {
    DecodedFrame d;
    d.name = "Heartbeat";
    MakeSummary(d);
    return d;
  }
  const BodyReader b(body);
  // With the APC byte, code and subcode present, the reads below and those in ClassifyReply cannot
  // throw outside the try block.
  if (body.size() < 3) return Verdict(FrameVerdict::Truncated, {NumberField("bodyLength", ssize(body))});

  Fields f(dp);
  f.AddInt("apc", b.Plain(0));
  f.AddText("code", Fields::Hex2(b.Plain(1)));
  f.AddInt("subcode", b.Plain(2));

  const int code = b.Plain(1);
  std::string name;
  decoder::FieldReader reader = nullptr;
  if (code & kReplyBit) {
    decoder::ReplyKind kind = decoder::ClassifyReply(b);
    name = std::move(kind.name);
    reader = kind.reader;
  } else {
    name = RequestName(code);
    reader = decoder::RequestFieldReader(code);
  }
  if (name.empty() || !reader) return Verdict(FrameVerdict::UnknownCode, std::move(f.list()));

  DecodedFrame d;
  try {
    reader(b, f);
    // Moved only after the reader returns, because the catch block still needs the name.
    d.name = std::move(name);
  } catch (const BodyTooShort& shortBody) {
    d.verdict = FrameVerdict::Truncated;
    d.name = VerdictName(d.verdict);
    // Fields read before the throw stay in f, so the result shows how far the message got.
    f.AddText("message", name);
    f.AddInt("missingByte", static_cast<std::int64_t>(shortBody.missingByte));
  }
  d.fields = std::move(f.list());
  d.fp = f.fp();
  if (summary == Summary::Written) MakeSummary(d);
  return d;
}

}  // namespace

std::string SummaryOf(const DecodedFrame& d) {
  std::size_t length = d.name.size();
  for (const FrameField& f : d.fields) length += f.name.size() + f.value.size() + 2;
  std::string out;
  out.reserve(length);
  out = d.name;
  for (const FrameField& f : d.fields) {
    // The name says the code, unless the code is what is wrong.
    if (f.name == "code" && d.verdict != FrameVerdict::UnknownCode) continue;
    out += ' ';
    out += f.name;
    out += '=';
    out += f.value;
  }
  return out;
}

DecodedFrame DecodeBody(std::span<const std::uint8_t> body, const DecimalPlaces& dp) {
  return DecodeBodyFields(body, dp, Summary::Written);
}

DecodedFrame DecodeFrame(std::span<const std::uint8_t> frame, const DecimalPlaces& dp, Summary summary) {
  if (const char* fault = FrameFault(frame)) return Verdict(FrameVerdict::Malformed, {TextField("reason", fault)});
  if (frame.size() < kFrameOverhead || frame.back() != kETX)
    return Verdict(FrameVerdict::Truncated, {NumberField("frameLength", ssize(frame))});
  const std::size_t chars = frame.size() - kFrameOverhead;
  if (chars % 2 != 0) return Verdict(FrameVerdict::Malformed, {TextField("reason", "odd number of body characters")});

  // Laid out as a frame (the checks above are FrameBody's own), so it has a body.
  const TData body = *FrameBody(frame);
  const int checksum = BodyChecksum(body);
  const int checksumField = ChecksumField(frame);
  const int lengthField = LengthField(frame);

  DecodedFrame d = DecodeBodyFields(body, dp, summary);
  std::vector<FrameField> fault;
  if (lengthField != static_cast<int>(body.size())) {
    d.verdict = FrameVerdict::BadLength;
    fault = {NumberField("lengthField", lengthField), NumberField("bodyLength", ssize(body))};
  } else if (checksumField != checksum) {
    d.verdict = FrameVerdict::BadChecksum;
    fault = {TextField("checksumField", Fields::Hex2(checksumField)), TextField("checksum", Fields::Hex2(checksum))};
  } else {
    return d;
  }
  // The frame is still taken apart by the program; show what it would have been.
  fault.push_back(TextField("message", d.name));
  d.fields.insert(d.fields.begin(), fault.begin(), fault.end());
  d.name = VerdictName(d.verdict);
  MakeSummary(d);
  return d;
}

}  // namespace vantor::wire
