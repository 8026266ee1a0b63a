// The match as pure code: what is refused, and a frame as it passes a channel matched by
// its head and by its fields as the decoder writes them.
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "matching/match.h"
#include "wire/frame_codec.h"

namespace vantor::matching {
namespace {

Match M(const char* json) {
  MatchParse p = ParseMatch(QJsonDocument::fromJson(json).object());
  EXPECT_TRUE(p.match) << p.error;
  return p.match.value_or(Match{});
}

TEST(Match, UnknownMembersAndWrongValuesAreRefused) {
  for (const char* bad : {R"({"nmae": "x"})", R"({"dir": "up"})", R"({"broadcast": 1})", R"({"channel": 3})",
                          R"({"fp": -1})", R"({"fields": 5})", R"({"name": ""})"})
    EXPECT_FALSE(ParseMatch(QJsonDocument::fromJson(bad).object()).match) << bad;
  EXPECT_FALSE(ParseMatch(QJsonValue(3)).match);
  EXPECT_NE(ParseMatch(QJsonDocument::fromJson(R"({"nmae": "x"})").object()).error.find("nmae"), std::string::npos);
}

TEST(Match, AFrameAsItPassesMatchesByItsHeadAndItsDecodedFields) {
  // An authorisation of point 2 with a volume preset, as a POS sends it on APC1.
  const TData body{0x02, 0x24, 0x01, wire::ToBcd(2), 0x03, 0x01, 0x00, 0x10, 0x00};
  const TData frame = wire::EncodeFrame(body);
  const wire::DecodedFrame d = wire::DecodeFrame(frame);
  const Subject s{d.name, Dir::Rx, false, 1, "127.0.0.1:4000", d.fp};
  EXPECT_TRUE(MatchesFrame(M(R"({"name": "AuthorizeRequest", "fp": 2})"), s, d));
  EXPECT_TRUE(MatchesFrame(M(R"({"dir": "rx", "channel": 1, "client": "127.0.0.1:4000"})"), s, d));
  EXPECT_FALSE(MatchesFrame(M(R"({"name": "AuthorizeRequest", "fp": 3})"), s, d));
  EXPECT_FALSE(MatchesFrame(M(R"({"channel": 2})"), s, d));
  EXPECT_TRUE(MatchesFrame(M(R"({"fields": {"fp": 2}})"), s, d));
  EXPECT_FALSE(MatchesFrame(M(R"({"fields": {"fp": "2"}})"), s, d)) << "a number, not a text";
  EXPECT_FALSE(MatchesFrame(M(R"({"fields": {"nozzle": 1}})"), s, d)) << "no such field";
  // Read back as given, for a listing.
  EXPECT_EQ(MatchToJson(M(R"({"name": "AuthorizeRequest", "fp": 2})")),
            QJsonDocument::fromJson(R"({"name": "AuthorizeRequest", "fp": 2})").object());
}

}  // namespace
}  // namespace vantor::matching
