// The pure rules of the control API: access, request bodies, event types. Tables of
// cases, no sockets.
#include <gtest/gtest.h>

#include "api/access.h"
#include "api/bodies.h"
#include "api/event_stream.h"

namespace vantor::test {
namespace {

// Test names from the `name` field of a table of cases.
template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest builds the test's name from this, so within a table it must be unique, not empty,
  // and made of letters and digits.
  return info.param.name;
}

using api::AccessPolicy;
using api::BearerFromSubprotocols;
using api::CheckAccess;
using api::RequestHead;

// The head is filled by position: method, Origin, Authorization, Content-Type, Host. A case that
// stops before the fifth leaves Host at its default, which the rules let through.
struct AccessCase {
  const char* name;
  RequestHead head;
  QByteArray token;  // of the API
  int status;        // 0: allowed
};

// Empty on purpose: it only ties the table to the TEST_P, so both must use this same name.
class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, Rule) {
  const AccessCase& c = GetParam();
  const AccessPolicy policy{"127.0.0.1", 5080, c.token};
  const auto refusal = api::CheckAccess(c.head, policy);
  // No refusal is turned into 0, so a single comparison covers both the allowed and the refused
  // cases.
  EXPECT_EQ(refusal ? refusal->status : 0, c.status) << (refusal ? refusal->error.toStdString() : "");
}

// Cases that break two rules, or keep one and break another, fix the order of the checks. A
// foreign Origin is a 403 even with the right token, and text/plain without the token is a 401,
// not a 415. The wrong tokens are near misses: one differs in the case of its last letter, one is
// a letter short.
INSTANTIATE_TEST_SUITE_P(
    Cases, Access,
    ::testing::Values(
        AccessCase{"PlainGet", {"GET", {}, {}, {}}, {}, 0},
        AccessCase{"OwnOrigin", {"GET", "http://127.0.0.1:5080", {}, {}}, {}, 0},
        AccessCase{"LocalhostOrigin", {"GET", "http://localhost:5080", {}, {}}, {}, 0},
        AccessCase{"OtherPort", {"GET", "http://127.0.0.1:8080", {}, {}}, {}, 403},
        AccessCase{"ForeignOrigin", {"GET", "http://example.com", {}, {}}, {}, 403},
        AccessCase{"NullOrigin", {"GET", "null", {}, {}}, {}, 403},
        AccessCase{"ForeignOriginWithToken", {"GET", "http://example.com", "Bearer s3cret", {}}, "s3cret", 403},
        AccessCase{"NoToken", {"GET", {}, {}, {}}, "s3cret", 401},
        AccessCase{"WrongToken", {"GET", {}, "Bearer s3creT", {}}, "s3cret", 401},
        AccessCase{"PrefixOfToken", {"GET", {}, "Bearer s3cre", {}}, "s3cret", 401},
        AccessCase{"NotBearer", {"GET", {}, "Basic s3cret", {}}, "s3cret", 401},
        AccessCase{"RightToken", {"GET", {}, "Bearer s3cret", {}}, "s3cret", 0},
        AccessCase{"PostJson", {"POST", {}, {}, "application/json"}, {}, 0},
        AccessCase{"PostJsonCharset", {"POST", {}, {}, "Application/JSON; charset=utf-8"}, {}, 0},
        AccessCase{"PostText", {"POST", {}, {}, "text/plain"}, {}, 415},
        AccessCase{"PostForm", {"POST", {}, {}, "application/x-www-form-urlencoded"}, {}, 415},
        AccessCase{"PutWithoutType", {"PUT", {}, {}, {}}, {}, 415},
        AccessCase{"TokenBeforeMediaType", {"POST", {}, {}, "text/plain"}, "s3cret", 401},
        // Host: any port (a container's mapping), a name only with a token.
        AccessCase{"HostOnAMappedPort", {"GET", {}, {}, {}, "127.0.0.1:15080"}, {}, 0},
        AccessCase{"HostPortNotANumber", {"GET", {}, {}, {}, "127.0.0.1:80x"}, {}, 403},
        AccessCase{"HostPortTooHigh", {"GET", {}, {}, {}, "127.0.0.1:99999"}, {}, 403},
        AccessCase{"HostNameWithoutAToken", {"GET", {}, {}, {}, "vantor:5080"}, {}, 403},
        AccessCase{"HostNameWithTheToken", {"GET", {}, "Bearer s3cret", {}, "vantor:5080"}, "s3cret", 0},
        AccessCase{"HostNameStillWantsTheToken", {"GET", {}, {}, {}, "vantor.lab:5080"}, "s3cret", 401},
        AccessCase{"HostNotAName", {"GET", {}, "Bearer s3cret", {}, "a_b/c:5080"}, "s3cret", 403},
        // Origin: the API's own addresses, or the very Host the request came by.
        AccessCase{"OriginOfTheMappedPort",
                   {"POST", "http://127.0.0.1:15080", {}, "application/json", "127.0.0.1:15080"},
                   {},
                   0},
        AccessCase{
            "OriginNotTheHost", {"POST", "http://127.0.0.1:15080", {}, "application/json", "127.0.0.1:5080"}, {}, 403},
        AccessCase{"OriginOfANameWithTheToken",
                   {"POST", "http://vantor:5080", "Bearer s3cret", "application/json", "vantor:5080"},
                   "s3cret",
                   0}),
    NameOf<AccessCase>);

TEST(AccessOrigins, IncludeTheBindAddress) {
  // The loopback origins come first and the bind address last. An IPv6 address needs brackets, or
  // its colons would run into the port's.
  EXPECT_EQ(api::OwnOrigins({"::1", 81, {}}),
            QStringList({"http://127.0.0.1:81", "http://localhost:81", "http://[::1]:81"}));
  EXPECT_EQ(api::OwnOrigins({"127.0.0.2", 81, {}}).last(), "http://127.0.0.2:81");
  EXPECT_TRUE(api::ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(api::ConstantTimeEquals("abc", "abcd"));
  // Different lengths, one of them zero, must compare unequal and not be read past the shorter
  // text.
  EXPECT_FALSE(api::ConstantTimeEquals("", "a"));
}

// Bodies: each case either parses (fault empty) or names its fault.
struct BodyCase {
  const char* name;
  // A function and not a result, because the parsers return different types; it also puts the
  // parsing inside the test and not in the building of the table.
  std::function<QString()> fault;  // empty text: parsed
  bool ok;
};

// Brings every parser's result down to one text. Empty stands for parsed, so a parser must never
// fail with an empty fault.
template <class T>
QString FaultOf(const api::Parsed<T>& p) {
  const QString* e = std::get_if<QString>(&p);
  return e ? *e : QString();
}

class Bodies : public ::testing::TestWithParam<BodyCase> {};

// Only whether there is a fault is compared. Its wording is printed on failure and may change
// freely.
TEST_P(Bodies, Parse) {
  const QString fault = GetParam().fault();
  EXPECT_EQ(fault.isEmpty(), GetParam().ok) << fault.toStdString();
}

// Limits are held by cases on or near both sides: a rate of 10 parses and 11 does not. Volumes and
// amounts must be text, so the number 12.34 is refused while "12.34" parses. The 2, 2 given to
// ParseDispense are the decimals allowed, which is why "1.234" fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bodies,
    ::testing::Values(
        BodyCase{"Lift", [] { return FaultOf(api::ParseLift(R"({"nozzle": 2})")); }, true},
        BodyCase{"LiftNozzleSix", [] { return FaultOf(api::ParseLift(R"({"nozzle": 6})")); }, false},
        BodyCase{"LiftFraction", [] { return FaultOf(api::ParseLift(R"({"nozzle": 1.5})")); }, false},
        BodyCase{"LiftText", [] { return FaultOf(api::ParseLift(R"({"nozzle": "1"})")); }, false},
        BodyCase{"LiftUnknownField", [] { return FaultOf(api::ParseLift(R"({"nozzle": 1, "x": 0})")); }, false},
        BodyCase{"NotJson", [] { return FaultOf(api::ParseLift("nozzle=1")); }, false},
        BodyCase{"NotAnObject", [] { return FaultOf(api::ParseFlow("[10]")); }, false},
        BodyCase{"FlowTen", [] { return FaultOf(api::ParseFlow(R"({"rate": 10})")); }, true},
        BodyCase{"FlowEleven", [] { return FaultOf(api::ParseFlow(R"({"rate": 11})")); }, false},
        BodyCase{"FlowNegative", [] { return FaultOf(api::ParseFlow(R"({"rate": -1})")); }, false},
        BodyCase{"EmptyObject", [] { return FaultOf(api::ParseEmpty("{}")); }, true},
        BodyCase{"EmptyBody", [] { return FaultOf(api::ParseEmpty("")); }, true},
        BodyCase{"EmptyWithField", [] { return FaultOf(api::ParseEmpty(R"({"now": true})")); }, false},
        BodyCase{"DispenseVolume", [] { return FaultOf(api::ParseDispense(R"({"volume": "12.34"})", 2, 2)); }, true},
        BodyCase{"DispenseWhole", [] { return FaultOf(api::ParseDispense(R"({"amount": "20"})", 2, 2)); }, true},
        BodyCase{"DispenseTooManyDecimals", [] { return FaultOf(api::ParseDispense(R"({"volume": "1.234"})", 2, 2)); },
                 false},
        BodyCase{"DispenseNumber", [] { return FaultOf(api::ParseDispense(R"({"volume": 12.34})", 2, 2)); }, false},
        BodyCase{"DispenseZero", [] { return FaultOf(api::ParseDispense(R"({"volume": "0.00"})", 2, 2)); }, false},
        BodyCase{"DispenseTooMuch", [] { return FaultOf(api::ParseDispense(R"({"volume": "10000.01"})", 2, 2)); },
                 false},
        BodyCase{"DispenseBoth", [] { return FaultOf(api::ParseDispense(R"({"volume": "1", "amount": "1"})", 2, 2)); },
                 false},
        BodyCase{"DispenseNeither", [] { return FaultOf(api::ParseDispense("{}", 2, 2)); }, false},
        BodyCase{"DispenseSign", [] { return FaultOf(api::ParseDispense(R"({"volume": "-1"})", 2, 2)); }, false},
        BodyCase{"SpeedFraction", [] { return FaultOf(api::ParseSpeed(R"({"speed": 2.5})")); }, true},
        BodyCase{"SpeedZero", [] { return FaultOf(api::ParseSpeed(R"({"speed": 0})")); }, false},
        BodyCase{"SpeedTooFast", [] { return FaultOf(api::ParseSpeed(R"({"speed": 101})")); }, false}),
    NameOf<BodyCase>);

// The second argument is the most decimals accepted, the third the power of ten of the result:
// "12.34" with 4 gives 12.34 * 10000 = 123400, and "20" with 8 gives 20 * 100000000. Digits are
// needed on both sides of a point, and an exponent is no decimal.
TEST(BodiesDecimal, Scales) {
  EXPECT_EQ(api::ParseDecimal("12.34", 2, 4), 123400);
  EXPECT_EQ(api::ParseDecimal("20", 2, 8), 2000000000);
  EXPECT_EQ(api::ParseDecimal("0.5", 3, 4), 5000);
  EXPECT_EQ(api::ParseDecimal("1.", 2, 4), std::nullopt);
  EXPECT_EQ(api::ParseDecimal(".5", 2, 4), std::nullopt);
  EXPECT_EQ(api::ParseDecimal("1e3", 2, 4), std::nullopt);
}

// A browser page cannot set an Authorization header on a WebSocket, so the token comes among the
// offered subprotocols. The result has the form of that header's value and goes through
// CheckAccess like any other.
TEST(AccessSubprotocols, CarryTheBearerTokenOfAPage) {
  // Null means that no token was offered, which differs from an offer that cannot be decoded,
  // further down.
  EXPECT_TRUE(BearerFromSubprotocols({}).isNull());
  EXPECT_TRUE(BearerFromSubprotocols("vantor.v1").isNull());
  // "tok~~~?>" in base64url without padding is "dG9rfn5-Pz4" (standard base64: "dG9rfn5+Pz4=").
  EXPECT_EQ(BearerFromSubprotocols("vantor.v1, vantor.bearer.dG9rfn5-Pz4"), "Bearer tok~~~?>");
  // The order of the offers and the space after the comma must not matter.
  EXPECT_EQ(BearerFromSubprotocols("vantor.bearer.dG9rfn5-Pz4,vantor.v1"), "Bearer tok~~~?>");
  // An offer that does not decode is a wrong token, refused like one.
  EXPECT_EQ(BearerFromSubprotocols("vantor.v1, vantor.bearer.%%"), "Bearer");
  const AccessPolicy policy{"127.0.0.1", 5080, "tok~~~?>"};
  // CheckAccess returns the refusal, so false here means allowed and true on the next line means
  // refused.
  EXPECT_FALSE(CheckAccess({"GET", {}, BearerFromSubprotocols("vantor.bearer.dG9rfn5-Pz4"), {}}, policy));
  EXPECT_TRUE(CheckAccess({"GET", {}, BearerFromSubprotocols("vantor.bearer.%%"), {}}, policy));
}

// The flag tells whether types were given at all. Not given means all events, while given but
// empty is an error, so the two must not be merged.
TEST(EventTypes, Parse) {
  EXPECT_EQ(api::ParseEventTypes({}, false), api::kAllEvents);
  // The types are bits joined with |, so a list gives the union of its names.
  EXPECT_EQ(api::ParseEventTypes("point,sale", true), api::kPointEvents | api::kSaleEvents);
  EXPECT_EQ(api::ParseEventTypes("frame", true), api::kFrameEvents);
  // One unknown name fails the whole list; it is not skipped.
  EXPECT_EQ(api::ParseEventTypes("points", true), std::nullopt);
  EXPECT_EQ(api::ParseEventTypes("", true), std::nullopt);
}

}  // namespace
}  // namespace vantor::test
