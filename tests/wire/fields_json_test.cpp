// The decoded fields of a frame as JSON: every kind with its own JSON type, lists and
// records nested, characters from the wire as the characters they are.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <string>

#include "wire/decoder/fields_json.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "support/hex_body.h"

namespace vantor::test {
namespace {

wire::DecodedFrame Decode(const char* body) { return wire::DecodeFrame(wire::EncodeFrame(HexBody(body))); }

std::string Json(const wire::DecodedFrame& d) {
  std::string out;
  wire::AppendFieldsJson(out, d.fields);
  return out;
}

struct FieldCase {
  const char* body;   // hex of the body; 'text' for text
  const char* field;  // the field's name
  const char* json;   // its JSON object
};

const FieldCase kFields[] = {
    // Numbers, texts, decimals.
    {"01 24 01 01 03 02 00 12 50", "fp", R"j({"name":"fp","kind":"number","value":1})j"},
    {"01 24 01 01 03 02 00 12 50", "code", R"j({"name":"code","kind":"text","value":"0x24"})j"},
    {"01 24 01 01 03 02 00 12 50", "presetKind", R"j({"name":"presetKind","kind":"text","value":"amount(2)"})j"},
    {"01 24 01 01 03 02 00 12 50", "presetValue", R"j({"name":"presetValue","kind":"decimal","value":"12.50"})j"},
    // A preset of no known kind has no unit: a plain number.
    {"01 24 01 01 03 07 00 12 50", "presetValue", R"j({"name":"presetValue","kind":"number","value":1250})j"},
    // The point 0 is all points: "all" on a line, 0 in JSON.
    {"01 22 00 00 00", "fp", R"j({"name":"fp","kind":"number","value":0})j"},
    {"02 95 00 03 11 02 52 00", "state", R"j({"name":"state","kind":"text","value":"Idle(2)"})j"},
    {"02 96 00 04 01 01 23 11 00 94 01 23 45 06 78 90", "amount",
     R"j({"name":"amount","kind":"decimal","value":"678.90"})j"},
    // Characters from the wire: the characters themselves, each byte the character of
    // that code, without the quotes and escapes of the line.
    {"02 01 00 0C 'UNSO_FPSTA_1'", "text", R"j({"name":"text","kind":"text","value":"UNSO_FPSTA_1"})j"},
    {"01 01 00 04 22 5C E9 01", "text", "{\"name\":\"text\",\"kind\":\"text\",\"value\":\"\\\"\\\\\xC3\xA9\\u0001\"}"},
    // Lists and records.
    {"01 0C 00 00 00 02 01 02 15 09 14 49", "prices",
     R"j({"name":"prices","kind":"list","value":[{"grade":1,"price":"1.509"},{"grade":2,"price":"1.449"}]})j"},
    {"01 2E 00 01 00 42 03 00 51 53 54 63", "items", R"j({"name":"items","kind":"list","value":[51,53,54,63]})j"},
    {"02 87 00 01 10 05 01 02 03 04 05", "fps", R"j({"name":"fps","kind":"list","value":[1,2,3,4,5]})j"},
    {"02 87 00 01 10 00", "fps", R"j({"name":"fps","kind":"list","value":[]})j"},
    {"01 8B 00 04 01 02 01 'ULP         ' 02 'B20 Bio     '", "grades",
     R"j({"name":"grades","kind":"list","value":[{"grade":1,"name":"ULP"},{"grade":2,"name":"B20 Bio"}]})j"},
    {"01 91 00 05 00 00 00 00 17 50 00 00 00 09 87 65 02 01 01 00 00 00 00 15 00 03 02 00 00 00 00 02 50", "totals",
     R"j({"name":"totals","kind":"list","value":[{"nozzle":1,"grade":1,"total":"15.00"},{"nozzle":3,"grade":2,"total":"2.50"}]})j"},
    // The data items of a transaction read, each of its own kind.
    {"01 AE 00 01 00 02 12 51 01 52 10 10 61 20 24 03 05 47 00 00 00 00", "grade",
     R"j({"name":"grade","kind":"number","value":1})j"},
    {"01 AE 00 01 00 02 12 51 01 52 10 10 61 20 24 03 05 47 00 00 00 00", "price",
     R"j({"name":"price","kind":"decimal","value":"1.010"})j"},
    {"01 AE 00 01 00 02 12 51 01 52 10 10 61 20 24 03 05 47 00 00 00 00", "startDate",
     R"j({"name":"startDate","kind":"text","value":"2024-03-05"})j"},
    {"01 AE 00 01 00 02 12 51 01 52 10 10 61 20 24 03 05 47 00 00 00 00", "item47",
     R"j({"name":"item47","kind":"text","value":"00000000"})j"},
    // What a verdict adds.
    {"01 24 01 01 03 02", "missingByte", R"j({"name":"missingByte","kind":"number","value":6})j"},
    {"01 24 01 01 03 02", "message", R"j({"name":"message","kind":"text","value":"AuthorizeRequest"})j"},
};

class FieldJson : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldJson, HasTheTypeOfItsKind) {
  const FieldCase& c = GetParam();
  const wire::DecodedFrame d = Decode(c.body);
  std::string json;
  for (const wire::FrameField& f : d.fields)
    if (f.name == c.field) wire::AppendFieldsJson(json, {&f, 1});
  ASSERT_FALSE(json.empty()) << d.summary;
  EXPECT_EQ(json, "[" + std::string(c.json) + "]");

  // The whole array is JSON.
  QJsonParseError error{};
  QJsonDocument::fromJson(QByteArray::fromStdString(Json(d)), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << Json(d);
}

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.body << " " << c.field; }

INSTANTIATE_TEST_SUITE_P(Kinds, FieldJson, ::testing::ValuesIn(kFields));

TEST(FieldsJson, AreInWireOrderAndTheLineStaysAsItWas) {
  const wire::DecodedFrame d = Decode("02 01 00 0C 'UNSO_FPSTA_1'");
  EXPECT_EQ(Json(d), R"j([{"name":"apc","kind":"number","value":2},{"name":"code","kind":"text","value":"0x01"},)j"
                     R"j({"name":"subcode","kind":"number","value":0},)j"
                     R"j({"name":"text","kind":"text","value":"UNSO_FPSTA_1"}])j");
  EXPECT_EQ(d.summary, "Logon apc=2 subcode=0 text=\"UNSO_FPSTA_1\"");
  EXPECT_EQ(Json(wire::DecodeFrame(wire::EncodeFrame(TData{}))), "[]");
}

}  // namespace
}  // namespace vantor::test
