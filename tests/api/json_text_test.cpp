// The event stream's hand-written JSON: every text comes out as a JSON string that reads
// back as QString reads the same bytes, and frames carry their length in the right form.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "api/json_text.h"
#include "api/websocket.h"

namespace vantor::api {
namespace {

// `bytes` is a std::string so that it can hold a zero byte and text that is not UTF-8.
struct TextCase {
  const char* name;
  std::string bytes;
};

class JsonString : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonString, ReadsBackAsQStringReadsTheBytes) {
  const std::string& bytes = GetParam().bytes;
  // Wrapped in an array because a QJsonDocument is an array or an object. The expected text comes
  // from QString::fromUtf8, which puts U+FFFD for malformed bytes, so the writer has to end up
  // with the same replacements in the same number.
  std::string json = "[";
  AppendJsonString(json, bytes);
  json += "]";
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
  EXPECT_EQ(doc.array().at(0).toString(), QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// ControlCharacters passes its length, 10, since the zero byte would end a plain literal. The rows
// from Latin1Bytes on are malformed UTF-8: ED A0 80 would be the surrogate U+D800, and F4 90 80 80
// would be U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonString,
    ::testing::Values(TextCase{"Plain", "UNSO_FPSTA_1"}, TextCase{"Empty", ""},
                      TextCase{"QuoteAndBackslash", "a\"b\\c"},
                      TextCase{"ControlCharacters", std::string("\x01\x02\n\r\t\b\f\x1f\x00z", 10)},
                      TextCase{"Utf8", "Pr\xC3\xA9mium \xE2\x82\xAC \xF0\x9F\x9A\x97"},
                      TextCase{"Latin1Bytes", "Pr\xE9mium"}, TextCase{"LoneContinuation", "\x80\xBF"},
                      TextCase{"Overlong", "\xC0\xAF\xE0\x80\xAF"}, TextCase{"Surrogate", "\xED\xA0\x80"},
                      TextCase{"CutShort", "ab\xE2\x82"}, TextCase{"AboveUnicode", "\xF4\x90\x80\x80"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(JsonText, HexIsTwoLowerCaseDigitsPerByte) {
  // Starts with text in it, to show that AppendHex adds to the string and does not replace it.
  std::string out = "x";
  const std::uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xff};
  AppendHex(out, bytes);
  EXPECT_EQ(out, "x01ab00ff");
}

// Length forms: 7 bits up to 125, 16 bits up to 65535, 64 bits beyond.
TEST(JsonText, WebSocketFramesCarryTheirLengthInTheRightForm) {
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{125}, std::size_t{126}, std::size_t{65535}, std::size_t{65536}}) {
    const std::string payload(n, 'x');
    std::string frame;
    AppendWebSocketTextFrame(frame, payload);
    ASSERT_GE(frame.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81) << n;
    const auto b1 = static_cast<unsigned char>(frame[1]);
    std::size_t header = 2, length = b1;
    // 126 and 127 in the second byte are markers, not lengths: the length follows in 2 or 8 bytes,
    // highest first. For n = 126 the two are 00 7E; for 65536 the eight end in 01 00 00.
    if (b1 == 126) {
      header = 4;
      length = static_cast<unsigned char>(frame[2]) << 8 | static_cast<unsigned char>(frame[3]);
    } else if (b1 == 127) {
      header = 10;
      length = 0;
      for (int i = 2; i < 10; ++i)
        length = length << 8 | static_cast<unsigned char>(frame[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(b1 & 0x80, 0) << "a server's frames are not masked";
    EXPECT_EQ(length, n);
    EXPECT_EQ(header, n < 126 ? 2u : n <= 65535 ? 4u : 10u);
    EXPECT_EQ(frame.size(), header + n);
  }
}

}  // namespace
}  // namespace vantor::api
