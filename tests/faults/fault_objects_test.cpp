// Fault objects: every kind as the documentation writes it is read, written back and read
// again unchanged; every bad object is refused with the field named.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <set>
#include <string>

#include "faults/fault.h"
#include "faults/fault_registry.h"
#include "faults/kind.h"

namespace vantor::faults {
namespace {

// Text that isn't valid JSON, or isn't an object, comes back as an empty object, so a typo in a
// row of the tables shows up as "kind: missing" and not as a JSON error.
QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// One accepted fault: its JSON text and the whole Fault it must become. The name ends up in the
// test's name, so it keeps to letters, digits and underscores and is used once in the table.
struct Good {
  const char* name;
  const char* json;
  Fault expected;
};

// Starts from a default Fault and runs the setters over it from left to right. A row therefore
// names only what differs from the defaults, and the comparison also checks that every field the
// JSON leaves out keeps its default.
Fault Make(FaultKind kind, auto&&... set) {
  Fault f;
  f.kind = kind;
  (set(f), ...);
  return f;
}

// Rows whose setter leaves out something the JSON states pin down the defaults: "checksum" for
// what, "now" for when and channel 0 must all read as the value a fresh Fault has. The row with
// "id": 99 expects no id either, since an id in the text isn't taken over.
const Good kGood[] = {
    {"delay", R"({"kind": "delay", "channel": 1, "ms": 300})",
     Make(FaultKind::Delay,
          [](Fault& f) {
            f.channel = 1;
            f.ms = 300;
          })},
    {"delay_range_broadcasts", R"({"kind": "delay", "channel": 2, "ms": 10, "maxMs": 50, "broadcasts": true})",
     Make(FaultKind::Delay,
          [](Fault& f) {
            f.channel = 2;
            f.ms = 10;
            f.maxMs = 50;
            f.broadcasts = true;
          })},
    {"split", R"({"kind": "split", "channel": 1, "bytes": 5, "gapMs": 20})",
     Make(FaultKind::Split,
          [](Fault& f) {
            f.channel = 1;
            f.bytes = 5;
            f.gapMs = 20;
          })},
    {"corrupt_checksum", R"({"kind": "corrupt", "channel": 1, "every": 3, "what": "checksum"})",
     Make(FaultKind::Corrupt,
          [](Fault& f) {
            // what isn't set although the JSON says "checksum": the text has to come out as the
            // default of that field. The length row below is the one that moves it off the
            // default.
            f.channel = 1;
            f.every = 3;
          })},
    {"corrupt_length", R"({"kind": "corrupt", "channel": 5, "every": 1, "what": "length"})",
     Make(FaultKind::Corrupt,
          [](Fault& f) {
            f.channel = 5;
            f.every = 1;
            f.what = CorruptField::Length;
          })},
    {"drop", R"({"kind": "drop", "channel": 1, "every": 2})",
     Make(FaultKind::Drop,
          [](Fault& f) {
            f.channel = 1;
            f.every = 2;
          })},
    {"silent_one_client", R"({"kind": "silent", "channel": 1, "client": "10.0.0.7:40001"})",
     Make(FaultKind::Silent,
          [](Fault& f) {
            f.channel = 1;
            f.client = ClientEndpoint{"10.0.0.7", 40001};
          })},
    {"disconnect_now", R"({"kind": "disconnect", "channel": 1, "when": "now"})",
     Make(FaultKind::Disconnect, [](Fault& f) { f.channel = 1; })},
    {"disconnect_next", R"({"kind": "disconnect", "channel": 0, "when": "next"})",
     Make(FaultKind::Disconnect, [](Fault& f) { f.when = DisconnectWhen::Next; })},
    {"refuse_all", R"({"kind": "refuse", "channel": 0, "seconds": 5})",
     Make(FaultKind::Refuse, [](Fault& f) { f.seconds = 5; })},
    {"offline", R"({"kind": "offline", "fp": 3})", Make(FaultKind::Offline, [](Fault& f) { f.fp = 3; })},
    {"error", R"({"kind": "error", "fp": 20})", Make(FaultKind::Error, [](Fault& f) { f.fp = 20; })},
    {"stuck_versioned_with_id", R"({"kind": "stuck", "fp": 1, "version": 1, "id": 99})",
     Make(FaultKind::Stuck, [](Fault& f) { f.fp = 1; })},
    // Version 2: aimed, limited, left to chance, and the new kinds.
    {"drop_aimed_limited",
     R"({"kind": "drop", "channel": 1, "every": 1, "match": {"name": "AuthorizeRequest", "fp": 3}, "times": 2,)"
     R"( "afterS": 1.5, "forS": 30, "probability": 0.25, "seed": 7, "version": 2})",
     Make(FaultKind::Drop,
          [](Fault& f) {
            f.channel = 1;
            f.every = 1;
            // The expected match is built by the match parser itself, so this row proves that the
            // object reaches that parser and its result is kept; it doesn't prove how a match is
            // parsed.
            f.match = matching::ParseMatch(QJsonObject{{"name", "AuthorizeRequest"}, {"fp", 3}}).match;
            f.times = 2;
            // Seconds in the JSON, milliseconds in the Fault: 1.5 s becomes 1500 and, on the next
            // line, 30 s becomes 30000.
            f.afterMs = 1500;
            f.forMs = 30000;
            f.probability = 0.25;
            f.seed = 7;
          })},
    {"reject", R"({"kind": "reject", "channel": 0})", Make(FaultKind::Reject, [](Fault&) {})},
    {"reply", R"({"kind": "reply", "channel": 1, "bodyHex": "01840000"})",
     Make(FaultKind::Reply,
          [](Fault& f) {
            f.channel = 1;
            // The length is given because the body holds zero bytes. Built from the bare literal,
            // the string would stop at the first zero and hold 2 bytes in place of 4.
            f.body = std::string("\x01\x84\x00\x00", 4);
          })},
    {"duplicate", R"({"kind": "duplicate", "channel": 2})",
     Make(FaultKind::Duplicate, [](Fault& f) { f.channel = 2; })},
    {"reorder", R"({"kind": "reorder", "channel": 5})", Make(FaultKind::Reorder, [](Fault& f) { f.channel = 5; })},
    {"bandwidth", R"({"kind": "bandwidth", "channel": 1, "bytesPerS": 100})",
     Make(FaultKind::Bandwidth,
          [](Fault& f) {
            f.channel = 1;
            f.bytesPerS = 100;
          })},
    {"cut", R"({"kind": "cut", "channel": 1, "bytes": 100000})",
     Make(FaultKind::Cut,
          [](Fault& f) {
            f.channel = 1;
            f.bytes = 100000;
          })},
    {"close_orderly", R"({"kind": "close", "channel": 1, "how": "orderly"})",
     Make(FaultKind::Close,
          [](Fault& f) {
            f.channel = 1;
            f.how = CloseHow::Orderly;
          })},
    {"half_open", R"({"kind": "halfOpen", "channel": 1, "forS": 2})",
     Make(FaultKind::HalfOpen,
          [](Fault& f) {
            f.channel = 1;
            f.forMs = 2000;
          })},
    {"offline_enforced", R"({"kind": "offline", "fp": 2, "enforce": true})",
     Make(FaultKind::Offline,
          [](Fault& f) {
            f.fp = 2;
            f.enforce = true;
          })},
    {"price_mismatch", R"({"kind": "priceMismatch", "fp": 2, "delta": -0.05})",
     Make(FaultKind::PriceMismatch,
          [](Fault& f) {
            f.fp = 2;
            // The delta is kept as a whole number of thousandths: -0.05 * 1000 = -50. That is why
            // the table of bad objects has 0.0001, a tenth of a thousandth, as refused.
            f.deltaMilli = -50;
          })},
};

class GoodFault : public ::testing::TestWithParam<Good> {};

// Goes from JSON to Fault to JSON to Fault and compares both Faults with the same expected one. A
// field that is read but not written, or written in another unit, fails at the second comparison
// even when the first holds.
TEST_P(GoodFault, IsReadAndWrittenBackUnchanged) {
  const FaultParse p = ParseFault(Json(GetParam().json));
  ASSERT_TRUE(p.fault) << p.error;
  EXPECT_EQ(*p.fault, GetParam().expected);
  Fault listed = *p.fault;
  // A listed fault carries an id, a parsed one doesn't. With 7 set here, the written object must
  // show it, yet reading that object again must still equal the expected Fault, whose id is the
  // default.
  listed.id = 7;
  const QJsonObject written = FaultToJson(listed);
  EXPECT_EQ(written.value("id").toInt(), 7);
  const FaultParse again = ParseFault(written);
  ASSERT_TRUE(again.fault) << again.error;
  EXPECT_EQ(*again.fault, GetParam().expected);
  EXPECT_FALSE(Describe(listed).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, GoodFault, ::testing::ValuesIn(kGood),
                         [](const auto& c) { return std::string(c.param.name); });

// One refused object and how its error must begin. A row may give only the field, such as "fp:",
// where the rest of the wording is left free, or more of the text where the reason matters too.
struct Bad {
  const char* name;
  const char* json;
  const char* error;  // the start of the error text: the field at fault
};

// Several rows sit just past a limit whose inner side the good table accepts: fp 21 is refused and
// fp 20 is read. The two kinds of match error differ on purpose: "'match'" in quotes begins the
// error for a bad match object, while "match: not a field" is for a kind that takes no match at
// all.
const Bad kBad[] = {
    {"no_kind", R"({"channel": 1})", "kind: missing"},
    {"unknown_kind", R"({"kind": "explode", "channel": 1})", "kind: unknown"},
    {"kind_not_text", R"({"kind": 3})", "kind: unknown"},
    {"missing_channel", R"({"kind": "silent"})", "channel: missing"},
    {"channel_3", R"({"kind": "silent", "channel": 3})", "channel: must be 1, 2, 5 or 0"},
    {"channel_text", R"({"kind": "silent", "channel": "1"})", "channel:"},
    {"missing_ms", R"({"kind": "delay", "channel": 1})", "ms: missing"},
    {"negative_ms", R"({"kind": "delay", "channel": 1, "ms": -1})", "ms: must be a whole number"},
    {"fractional_ms", R"({"kind": "delay", "channel": 1, "ms": 1.5})", "ms: must be a whole number"},
    {"huge_ms", R"({"kind": "delay", "channel": 1, "ms": 600001})", "ms: must be a whole number"},
    {"max_below_ms", R"({"kind": "delay", "channel": 1, "ms": 300, "maxMs": 100})", "maxMs: must not be below ms"},
    {"broadcasts_not_bool", R"({"kind": "delay", "channel": 1, "ms": 3, "broadcasts": 1})", "broadcasts:"},
    {"split_zero_bytes", R"({"kind": "split", "channel": 1, "bytes": 0, "gapMs": 20})", "bytes:"},
    {"split_no_gap", R"({"kind": "split", "channel": 1, "bytes": 5})", "gapMs: missing"},
    {"corrupt_every_0", R"({"kind": "corrupt", "channel": 1, "every": 0})", "every:"},
    {"corrupt_what", R"({"kind": "corrupt", "channel": 1, "every": 2, "what": "body"})", "what:"},
    {"drop_no_every", R"({"kind": "drop", "channel": 1})", "every: missing"},
    {"disconnect_when", R"({"kind": "disconnect", "channel": 1, "when": "later"})", "when:"},
    {"refuse_no_seconds", R"({"kind": "refuse", "channel": 0})", "seconds: missing"},
    {"refuse_zero", R"({"kind": "refuse", "channel": 0, "seconds": 0})", "seconds:"},
    {"fp_0", R"({"kind": "offline", "fp": 0})", "fp:"},
    {"fp_21", R"({"kind": "error", "fp": 21})", "fp:"},
    {"point_with_channel", R"({"kind": "stuck", "fp": 1, "channel": 1})", "channel: not a field"},
    {"unknown_field", R"({"kind": "drop", "channel": 1, "every": 2, "evry": 3})", "evry: not a field"},
    {"field_of_other_kind", R"({"kind": "silent", "channel": 1, "ms": 3})", "ms: not a field"},
    {"client_no_port", R"({"kind": "silent", "channel": 1, "client": "10.0.0.7"})", "client:"},
    {"client_port_0", R"({"kind": "silent", "channel": 1, "client": "10.0.0.7:0"})", "client:"},
    {"client_bad_address", R"({"kind": "silent", "channel": 1, "client": "10.0.300.7:80"})", "client:"},
    {"client_name", R"({"kind": "silent", "channel": 1, "client": "pos.local:80"})", "client:"},
    {"version_3", R"({"kind": "silent", "channel": 1, "version": 3})", "version:"},
    {"match_unknown_member", R"({"kind": "drop", "channel": 1, "every": 1, "match": {"nam": "x"}})", "'match'"},
    {"match_not_object", R"({"kind": "reject", "channel": 1, "match": "AuthorizeRequest"})", "'match'"},
    {"match_on_connection_fault", R"({"kind": "cut", "channel": 1, "bytes": 5, "match": {}})", "match: not a field"},
    {"times_0", R"({"kind": "reject", "channel": 1, "times": 0})", "times:"},
    {"times_on_point_fault", R"({"kind": "offline", "fp": 1, "times": 1})", "times: not a field"},
    {"after_negative", R"({"kind": "reject", "channel": 1, "afterS": -1})", "afterS:"},
    {"for_0", R"({"kind": "reject", "channel": 1, "forS": 0})", "forS:"},
    {"for_too_long", R"({"kind": "offline", "fp": 1, "forS": 86401})", "forS:"},
    {"probability_above_1", R"({"kind": "duplicate", "channel": 1, "probability": 1.5})", "probability:"},
    {"probability_text", R"({"kind": "duplicate", "channel": 1, "probability": "0.5"})", "probability:"},
    {"seed_negative", R"({"kind": "duplicate", "channel": 1, "seed": -1})", "seed:"},
    {"reply_no_body", R"({"kind": "reply", "channel": 1})", "bodyHex: missing"},
    {"reply_odd_hex", R"({"kind": "reply", "channel": 1, "bodyHex": "018"})", "bodyHex:"},
    {"reply_not_hex", R"({"kind": "reply", "channel": 1, "bodyHex": "01zz00"})", "bodyHex:"},
    {"reply_too_short", R"({"kind": "reply", "channel": 1, "bodyHex": "0184"})", "bodyHex:"},
    {"bandwidth_0", R"({"kind": "bandwidth", "channel": 1, "bytesPerS": 0})", "bytesPerS:"},
    {"cut_no_bytes", R"({"kind": "cut", "channel": 1})", "bytes: missing"},
    {"close_how", R"({"kind": "close", "channel": 1, "how": "slam"})", "how:"},
    {"enforce_not_bool", R"({"kind": "error", "fp": 1, "enforce": "yes"})", "enforce:"},
    {"enforce_on_stuck", R"({"kind": "stuck", "fp": 1, "enforce": true})", "enforce: not a field"},
    {"delta_0", R"({"kind": "priceMismatch", "fp": 1, "delta": 0})", "delta:"},
    {"delta_fine", R"({"kind": "priceMismatch", "fp": 1, "delta": 0.0001})", "delta:"},
    {"delta_missing", R"({"kind": "priceMismatch", "fp": 1})", "delta: missing"},
};

class BadFault : public ::testing::TestWithParam<Bad> {};

TEST_P(BadFault, IsRefusedNamingTheField) {
  const FaultParse p = ParseFault(Json(GetParam().json));
  EXPECT_FALSE(p.fault);
  // rfind with position 0 can only find the text at the very start, so this means "begins with". A
  // field named later in the message doesn't count.
  EXPECT_EQ(p.error.rfind(GetParam().error, 0), 0u) << p.error;
}

INSTANTIATE_TEST_SUITE_P(Objects, BadFault, ::testing::ValuesIn(kBad),
                         [](const auto& c) { return std::string(c.param.name); });

// The one table of kinds: each kind once, where its enumeration says (the metrics and
// the window count kinds by it), each member once, the target's first.
TEST(FaultKinds, AreListedOnceInTheOrderOfTheirEnumeration) {
  // An ASSERT, because the loop below casts each index to a FaultKind; with a wrong count those
  // comparisons would mean nothing.
  ASSERT_EQ(Kinds().size(), static_cast<std::size_t>(kFaultKindCount));
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < Kinds().size(); ++i) {
    const Kind& kind = *Kinds()[i];
    SCOPED_TRACE(std::string(kind.name()));
    // The position in the table is the enumeration's value, so a new kind has to be put at the
    // same place in both.
    EXPECT_EQ(kind.kind(), static_cast<FaultKind>(i));
    // Addresses are compared, not contents: the lookups by kind and by name must both give the
    // table's own entry.
    EXPECT_EQ(&KindOf(kind.kind()), &kind);
    EXPECT_EQ(KindNamed(kind.name()), &kind);
    EXPECT_TRUE(names.insert(kind.name()).second);
    // Checked with ASSERT since front() on an empty list is undefined.
    ASSERT_FALSE(kind.needs().empty());
    EXPECT_EQ(kind.needs().front().name, kind.target() == Target::Channel ? "channel" : "fp");
    // One set for both lists, so a member that is both needed and optional fails just as one
    // listed twice in the same list does.
    std::set<std::string_view> members;
    for (const std::vector<Member>* list : {&kind.needs(), &kind.mayHave()})
      for (const Member& m : *list) EXPECT_TRUE(members.insert(m.name).second) << m.name;
  }
}

// Every member of every kind, given a value of no type it takes, refuses it naming itself;
// every member a kind needs, left out, is named as missing.
TEST(FaultKinds, EveryMemberNamesItselfWhenItsValueIsWrongOrMissing) {
  // For each kind, first builds the smallest object that parses, then spoils it one member at a
  // time. New kinds and members are covered without adding rows here, as long as one of the sample
  // values suits each needed member.
  for (const Kind* kind : Kinds()) {
    QJsonObject good{{"kind", QString::fromUtf8(kind->name().data(), static_cast<qsizetype>(kind->name().size()))}};
    for (const Member& m : kind->needs()) {
      // read checks a value and stores it in a Fault, answering with an empty text when it
      // accepts. Only the answer matters here, so what it stores is thrown away.
      Fault scratch;
      // A value it takes, among a few that between them suit every member a kind needs.
      for (const QJsonValue v : {QJsonValue(1), QJsonValue(0.01), QJsonValue("checksum"), QJsonValue("now"),
                                 QJsonValue("reset"), QJsonValue("01840000")})
        if (m.read(v, scratch).empty()) {
          // The first value accepted is kept. A channel takes 1 at once; bodyHex passes over the
          // words, which aren't hex, and ends at "01840000".
          good[Latin1(m.name)] = v;
          break;
        }
    }
    // Guards the checks below: if the starting object were refused already, they could pass or
    // fail for a reason that has nothing to do with the member being tried.
    ASSERT_TRUE(ParseFault(good).fault) << ParseFault(good).error;
    for (const std::vector<Member>* list : {&kind->needs(), &kind->mayHave()})
      for (const Member& m : *list) {
        SCOPED_TRACE(std::string(kind->name()) + "." + std::string(m.name));
        // A fresh copy each time, so just one member is wrong. For a needed member the assignment
        // replaces its good value; for an optional one it adds the member.
        QJsonObject bad = good;
        bad[Latin1(m.name)] = QJsonArray{QJsonArray{}};
        const FaultParse p = ParseFault(bad);
        EXPECT_FALSE(p.fault);
        // Looks for the name anywhere in the error, not only at the start, because a bad match is
        // reported with its name in quotes.
        EXPECT_NE(p.error.find(m.name), std::string::npos) << p.error;
      }
    for (const Member& m : kind->needs()) {
      QJsonObject missing = good;
      missing.remove(Latin1(m.name));
      // The whole text is compared, for instance "ms: missing (a delay fault needs it)". Since the
      // other needed members stay in place, no other one can be reported first.
      EXPECT_EQ(ParseFault(missing).error,
                std::string(m.name) + ": missing (a " + std::string(kind->name()) + " fault needs it)");
    }
  }
}

// These go in as raw text, so broken JSON and JSON of the wrong shape can be told apart. The first
// is matched by its beginning only, which leaves room for details after "not JSON".
TEST(FaultJson, BodiesThatAreNoObjectAreRefused) {
  EXPECT_EQ(ParseFaultJson("{\"kind\":").error.rfind("not JSON", 0), 0u);
  EXPECT_EQ(ParseFaultJson("[1]").error, "a fault must be a JSON object");
  EXPECT_TRUE(ParseFaultJson(R"({"kind": "silent", "channel": 2})").fault);
}

TEST(FaultSet, IsAllOrNothingAndNamesTheBadOne) {
  const FaultSetParse good = ParseFaultSet(R"([{"kind": "silent", "channel": 2}, {"kind": "offline", "fp": 3}])");
  ASSERT_TRUE(good.ok()) << good.error;
  EXPECT_EQ(good.faults.size(), 2u);
  // An empty array is a valid set, so success has to be asked of ok() and can't be judged by
  // whether faults were returned.
  EXPECT_TRUE(ParseFaultSet("[]").ok());

  const FaultSetParse bad = ParseFaultSet(R"([{"kind": "silent", "channel": 2}, {"kind": "offline", "fp": 30}])");
  EXPECT_FALSE(bad.ok());
  // The first fault of this set is good by itself, but it must not be handed back when the second
  // fails. Faults are counted from 1 in the error, so the bad one is "fault 2".
  EXPECT_TRUE(bad.faults.empty());
  EXPECT_EQ(bad.error.rfind("fault 2: fp:", 0), 0u) << bad.error;
  EXPECT_EQ(ParseFaultSet(R"({"kind": "silent", "channel": 2})").error,
            "a set of faults must be a JSON array of fault objects");
  EXPECT_EQ(ParseFaultSet("[3]").error, "fault 1: must be a JSON object");

  // No more than may be active at once.
  QByteArray many = "[";
  // The loop runs up to and including the limit and so writes one fault too many: 65 for a limit
  // of 64. The error below spells out both numbers, so a change of kMaxActiveFaults has to be made
  // there as well.
  for (int i = 0; i <= kMaxActiveFaults; ++i) many += QByteArray(i ? "," : "") + R"({"kind": "silent", "channel": 2})";
  EXPECT_EQ(ParseFaultSet(many + "]").error, "a set holds at most 64 faults, not 65");
}

TEST(FaultClient, IsADottedAddressOfDigitsAndAPort) {
  // The extra parentheses keep the comma inside the braces from being taken as a separator of the
  // macro's arguments.
  EXPECT_EQ(ParseClientEndpoint("127.0.0.1:5001"), (ClientEndpoint{"127.0.0.1", 5001}));
  // Most of these would get past a lenient number parser: signs, leading zeros, spaces at the
  // ends. The others have too few or too many parts, a number out of range (256 in the address, 0
  // or 65536 as the port), no port, or an IPv6 address.
  for (const char* bad : {"-0.-0.-0.-0:80", "+1.2.3.4:80", "1.2.3.4:+80", "1.2.3.4:080000", "1.2.3:80", "1.2.3.4.5:80",
                          "256.1.1.1:80", "1.2.3.4:0", "1.2.3.4:65536", "1.2.3.4", " 1.2.3.4:80", "1.2.3.4:80 ",
                          "[::1]:80", "", "01.2.3.4:5", "1.2.3.00:5"})
    EXPECT_EQ(ParseClientEndpoint(bad), std::nullopt) << bad;
}

TEST(FaultRegistry, GivesIdsThatAreNeverReusedAndCountsChannelFaults) {
  FaultRegistry reg;
  std::vector<std::string> seen;
  // Connected without a receiver, the lambdas run directly inside the emitting call. seen
  // therefore holds the signals in the order in which the registry sent them.
  QObject::connect(&reg, &FaultRegistry::added, [&](const Fault& f) { seen.push_back("+" + std::to_string(f.id)); });
  QObject::connect(&reg, &FaultRegistry::removed, [&](const Fault& f, const QString& why) {
    seen.push_back("-" + std::to_string(f.id) + why.toStdString());
  });
  const int a = reg.Add(*ParseFault(Json(R"({"kind": "offline", "fp": 3})")).fault);
  // The offline fault aims at a point, so it doesn't count as a channel fault although the
  // registry is no longer empty.
  EXPECT_FALSE(reg.HasChannelFaults());
  const int b = reg.Add(*ParseFault(Json(R"({"kind": "silent", "channel": 1})")).fault);
  EXPECT_TRUE(reg.HasChannelFaults());
  EXPECT_EQ(reg.Find(b)->kind, FaultKind::Silent);
  EXPECT_TRUE(reg.Remove(b));
  // Removing the same id again answers false and sends no signal: the list below has "-2removed"
  // once.
  EXPECT_FALSE(reg.Remove(b));
  EXPECT_FALSE(reg.HasChannelFaults());
  // Id 2 is free again by now, yet the new fault must get 3.
  const int c = reg.Add(*ParseFault(Json(R"({"kind": "drop", "channel": 1, "every": 2})")).fault);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
  reg.Clear();
  EXPECT_TRUE(reg.empty());
  // Clear reports each fault it drops, in the order of the list and with the same reason as
  // Remove: 1 and then 3, as 2 had gone before.
  EXPECT_EQ(seen, std::vector<std::string>({"+1", "+2", "-2removed", "+3", "-1removed", "-3removed"}));

  // Full: nothing more is listed, and nobody is told of anything.
  for (int i = 0; i < kMaxActiveFaults; ++i)
    EXPECT_GT(reg.Add(*ParseFault(Json(R"({"kind": "offline", "fp": 3})")).fault), 0);
  EXPECT_TRUE(reg.full());
  // Drops the signals of the additions that filled the registry, so that anything found in seen
  // afterwards can only come from the refused one.
  seen.clear();
  // 0 means not added; it can't be mistaken for an id, as ids start at 1. The refused fault is a
  // channel fault on purpose: the last check shows that it wasn't counted either.
  EXPECT_EQ(reg.Add(*ParseFault(Json(R"({"kind": "silent", "channel": 1})")).fault), 0);
  EXPECT_EQ(reg.faults().size(), static_cast<std::size_t>(kMaxActiveFaults));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(reg.HasChannelFaults());
}

}  // namespace
}  // namespace vantor::faults
