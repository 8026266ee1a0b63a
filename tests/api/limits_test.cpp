// The table of limits, walked front by front: every front that takes a bounded number
// takes each bound and refuses a value just past it, and its refusal says the range in the
// table's words; in front of them it puts only where the value came from (the option or
// its variable, the field, the file's line and column). The fronts: the options and their
// variables, the control API's bodies and parameters over real sockets, the scenario
// files, the emulator's gestures and the fault parser. The OpenAPI document's bounds are
// those of the table, and the table as the API hands it out is the table.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/openapi_document.h"
#include "api_site.h"
#include "app/options.h"
#include "common/limits.h"
#include "faults/fault.h"
#include "scenario/scenario.h"
#include "sweep/settings.h"

namespace vantor::test {
namespace {

using limits::Limit;

// A value as the fronts are given it: whole numbers without a point, others with as few
// decimals as they need (or the limit's own places).
std::string Written(const Limit& limit, double v) {
  // Sums such as 0.1 - 0.001 can carry a binary residue, which rounding to nine decimals removes,
  // so that the front gets 0.099. Large values are left alone: v * 1e9 would go far past 2^53, up
  // to which a double holds every whole number, and the rounding could change their last digits.
  if (std::fabs(v) < 1e9) v = std::round(v * 1e9) / 1e9;
  return limits::Figure(limit, v);
}

// One limit at one front. Both functions get the value as text: the walk calls `answer` to use the
// front and compares the result with what `refusal` says it must, or must not, be. The functions
// may hold a reference to the ApiSite, so a Probe must not be run after the site is gone.
struct Probe {
  // Must point at the table's own object: the walk looks limits up by address, so a copy would
  // count as not in the table.
  const Limit* limit;
  std::string front;  // where the value goes, for the failure messages
  // The front's answer to a value: its refusal, or empty when it takes the value (any
  // other answer means that the range let it through and a later rule spoke).
  std::function<std::string(const std::string& value)> answer;
  // The refusal it must give a value past a bound, from the table's words of the range.
  std::function<std::string(const std::string& words, const std::string& value)> refusal;
  bool counted = false;  // the value is a count of characters, items or bytes: none below 0
  double step = 0;       // how far past a bound; 0: 1 for a whole number, 0.001 for a decimal
};

// --- the fronts ----------------------------------------------------------------------------

Probe Option(const Limit& limit, const std::string& option, const std::string& variable, bool viaVariable) {
  Probe p{&limit, viaVariable ? variable : option};
  p.answer = [=](const std::string& v) {
    if (!viaVariable) return app::ParseOptions({option, v}, nullptr).error;
    // The lookup answers for the one variable and gives null for the others. The pointer from
    // v.c_str() stays valid because v outlives the call.
    return app::ParseOptions({}, [&](const char* name) { return name == variable ? v.c_str() : nullptr; }).error;
  };
  p.refusal = [=](const std::string& words, const std::string& v) {
    return (viaVariable ? variable : option) + " wants " + words + ", not '" + v + "'";
  };
  return p;
}

// Empty for any 2xx. A failure without an error text gives its status, "status 404" for instance,
// so that it is not read as an acceptance and shows up in the test's message.
std::string ErrorOf(const HttpAnswer& a) {
  if (a.status / 100 == 2) return {};
  const QString error = a.json()["error"].toString();
  return error.isEmpty() ? "status " + std::to_string(a.status) : error.toStdString();
}

// A route whose body or query holds the value where `shape` writes "$".
Probe Route(ApiSite& site, const Limit& limit, const char* method, const std::string& path, const std::string& shape,
            const std::string& field) {
  Probe p{&limit, std::string(method) + " " + path + " " + shape};
  p.answer = [&site, method, path, shape](const std::string& v) {
    std::string body = shape, target = path;
    // With an empty shape the value goes into the path, else into the body. The one chosen has to
    // hold a "$": without it find gives npos and replace throws. Probes below that pass neither a
    // shape nor a "$" have their `answer` replaced before it is run.
    std::string& into = shape.empty() ? target : body;
    into.replace(into.find('$'), 1, v);
    return ErrorOf(Http(QString::fromStdString(site.address), site.apiPort(), method, QString::fromStdString(target),
                        QByteArray::fromStdString(body)));
  };
  p.refusal = [=](const std::string& words, const std::string&) { return "'" + field + "' must be " + words; };
  return p;
}

Probe Query(ApiSite& site, const Limit& limit, const std::string& pathAndQuery, const std::string& field) {
  return Route(site, limit, "GET", pathAndQuery, "", field);
}

// A configuration like the site's, with one member changed by `change`; a configuration
// taken is put back, so that the points stay as they were for the other fronts.
Probe Config(ApiSite& site, const Limit& limit, const std::string& what,
             std::function<void(QJsonObject&, const std::string&)> change, std::string prefix, std::string field) {
  Probe p{&limit, "PUT /api/v1/config " + what};
  p.answer = [&site, change](const std::string& v) {
    // Read anew for each value, since the changed configuration is sent whole and `before` is what
    // goes back. Without that, point 1 renumbered by the fp probe would be missing from the
    // /points/1 routes.
    const QJsonObject before = site.Get("/api/v1/config").json();
    QJsonObject config = before;
    change(config, v);
    const HttpAnswer a = site.Put("/api/v1/config", QJsonDocument(config).toJson());
    if (a.status == 200) EXPECT_EQ(site.Put("/api/v1/config", QJsonDocument(before).toJson()).status, 200);
    return ErrorOf(a);
  };
  // The prefix says where in the configuration the value stands. With an empty field the words
  // follow it directly: "grade slot 1: a name has " + "at most 12 characters".
  p.refusal = [=](const std::string& words, const std::string&) {
    return prefix + (field.empty() ? words : "'" + field + "' must be " + words);
  };
  return p;
}

QJsonValue Number(const std::string& v) { return std::stod(v); }

template <class F>
QJsonObject With(QJsonObject o, const char* key, F change) {
  // A QJsonValue is a copy, not a view into the object, so the member is taken out, changed and
  // written back; without the last step the object would stay as it was. The object itself comes
  // in by value, so the caller has to assign the result.
  QJsonValue member = o[key];
  change(member);
  o[key] = member;
  return o;
}

void SetInArray(QJsonValue& array, int at, const char* key, const QJsonValue& v) {
  QJsonArray a = array.toArray();
  QJsonObject item = a[at].toObject();
  item[key] = v;
  a[at] = item;
  array = a;
}

// The loader's refusal of a scenario file, after the file, the line and the column it
// starts with.
std::string LoaderRefusal(const std::string& text) {
  const std::string error = scenario::LoadText(text, "f.yaml").error;
  static const std::regex place(R"(^f\.yaml:\d+:\d+: )");
  std::smatch m;
  if (error.empty()) return error;
  // An error that does not open with the file, line and column gets "no place: " in front. The
  // expected refusals do not start that way, so a lost position fails the walk wherever a refusal
  // is due.
  return std::regex_search(error, m, place) ? m.suffix().str() : "no place: " + error;
}

// A scenario whose text holds the value where `shape` writes "$".
Probe Scenario(const Limit& limit, const std::string& shape, const std::string& field, bool saysValue = true) {
  Probe p{&limit, "scenario " + shape};
  p.answer = [shape](const std::string& v) {
    std::string text = "version: 1\nname: limits\n" + shape;
    text.replace(text.find('$'), 1, v);
    return LoaderRefusal(text);
  };
  p.refusal = [=](const std::string& words, const std::string& v) {
    return "'" + field + "' must be " + words + (saysValue ? ", not '" + v + "'" : "");
  };
  return p;
}

Probe Gesture(const Limit& limit, const std::string& what, std::function<emulator::Outcome(double)> gesture,
              const std::string& field) {
  Probe p{&limit, "gesture " + what};
  // Calls the emulator directly, without HTTP, which shows that the gesture itself keeps the range
  // and does not leave it to the routes.
  p.answer = [gesture](const std::string& v) {
    const emulator::Outcome o = gesture(std::stod(v));
    return o.ok() ? std::string() : o.reason();
  };
  p.refusal = [=](const std::string& words, const std::string&) { return "'" + field + "' must be " + words; };
  return p;
}

// The fault parser: its refusal is the field and the table's words, as the other fronts';
// only a fault's fp is said in the parser's own words still ("from 1 to 20").
Probe Fault(const Limit& limit, const std::string& shape, const std::string& field) {
  Probe p{&limit, "fault " + shape};
  p.answer = [shape](const std::string& v) {
    std::string text = shape;
    text.replace(text.find('$'), 1, v);
    return faults::ParseFault(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()).error;
  };
  p.refusal = [field](const std::string& words, const std::string&) { return field + ": must be " + words; };
  return p;
}

// Makes the input for limits on a count: the value is how many, not what. Repeated("3", "{}", ",
// ") gives {}, {}, {} and "0" gives an empty text.
std::string Repeated(const std::string& v, const std::string& piece, const std::string& between = "") {
  std::string out;
  for (int i = 0; i < std::stoi(v); ++i) out += (i ? between : "") + piece;
  return out;
}

std::vector<Probe> Probes(ApiSite& site) {
  namespace l = limits;
  std::vector<Probe> out;
  const auto add = [&](Probe p) { out.push_back(std::move(p)); };

  // Each option is walked twice, on the command line and through its variable, since the refusal
  // names the one the value came from. The two connection options share a limit and are both
  // walked.
  for (bool variable : {false, true}) {
    add(Option(l::kSpeed, "--speed", "VANTOR_SPEED", variable));
    add(Option(l::kJournalSize, "--journal-size", "VANTOR_JOURNAL_SIZE", variable));
    add(Option(l::kConnections, "--max-pos-connections", "VANTOR_MAX_POS_CONNECTIONS", variable));
    add(Option(l::kConnections, "--max-channel-connections", "VANTOR_MAX_CHANNEL_CONNECTIONS", variable));
    add(Option(l::kPort, "--api-port", "VANTOR_API_PORT", variable));
    add(Option(l::kSweepPatienceMs, "--sweep-patience", "VANTOR_SWEEP_PATIENCE", variable));
  }

  // The routes act on one live site, so a value within range may still be turned down for the
  // state a point is in. The walk allows that: for such a value it asks only that the answer is
  // not the range refusal.
  add(Route(site, l::kSpeed, "PUT", "/api/v1/speed", R"({"speed": $})", "speed"));
  add(Route(site, l::kNozzle, "POST", "/api/v1/points/1/lift", R"({"nozzle": $})", "nozzle"));
  add(Route(site, l::kFlowRate, "POST", "/api/v1/points/1/flow", R"({"rate": $})", "rate"));
  for (const char* kind : {"volume", "amount"}) {
    const bool volume = std::string(kind) == "volume";
    Probe p = Route(site, volume ? l::kDispenseVolume : l::kDispenseAmount, "POST", "/api/v1/points/1/dispense",
                    std::string(R"({")") + kind + R"(": "$"})", kind);
    const QJsonObject decimals = site.Get("/api/v1/config").json()["decimals"].toObject();
    const int places = decimals[volume ? "volume" : "money"].toInt();
    // One unit in the last place the site accepts. For a volume with two places that is 0.01: 0 is
    // refused, 0.01 and 10000 are taken and 10000.01 is refused. The default step for decimals
    // would try 0.001, which has a place too many.
    p.step = std::pow(10, -places);
    p.refusal = [kind, places](const std::string& words, const std::string&) {
      return std::string("'") + kind + "' must be " + words + ", with at most " + std::to_string(places) +
             " decimal places";
    };
    add(p);
  }
  add(Config(
      site, l::kGradeSlot, "slot",
      [](QJsonObject& c, const std::string& v) {
        c = With(c, "grades", [&](QJsonValue& g) { SetInArray(g, 0, "slot", Number(v)); });
      },
      "", "slot"));
  add(Config(
      site, l::kPrice, "price",
      [](QJsonObject& c, const std::string& v) {
        c = With(c, "grades", [&](QJsonValue& g) { SetInArray(g, 0, "price", Number(v)); });
      },
      "grade slot 1: ", "price"));
  Probe name = Config(
      site, l::kGradeName, "name",
      [](QJsonObject& c, const std::string& v) {
        c = With(c, "grades",
                 [&](QJsonValue& g) { SetInArray(g, 0, "name", QString::fromStdString(Repeated(v, "A"))); });
      },
      "grade slot 1: a name has ", "");
  name.counted = true;
  add(name);
  add(Config(
      site, l::kPoint, "fp",
      [](QJsonObject& c, const std::string& v) {
        c = With(c, "points", [&](QJsonValue& p) { SetInArray(p, 0, "fp", Number(v)); });
      },
      "", "fp"));
  add(Config(
      site, l::kNozzleGrade, "nozzle's grade slot",
      [](QJsonObject& c, const std::string& v) {
        // The grade slots are a list inside a point, one level deeper than SetInArray reaches: the
        // list is copied out, its first entry changed and the whole list stored back as the
        // point's member.
        c = With(c, "points", [&](QJsonValue& p) {
          QJsonArray nozzles = p.toArray()[0].toObject()["nozzles"].toArray();
          nozzles[0] = Number(v);
          SetInArray(p, 0, "nozzles", nozzles);
        });
      },
      "point 1, nozzle 1: ", ""));
  add(Config(
      site, l::kDecimals, "decimals",
      [](QJsonObject& c, const std::string& v) {
        c = With(c, "decimals", [&](QJsonValue& d) {
          QJsonObject o = d.toObject();
          o["volume"] = Number(v);
          d = o;
        });
      },
      "decimals: ", "volume"));

  add(Query(site, l::kPoint, "/api/v1/transactions?fp=$", "fp"));
  add(Query(site, l::kRecentSales, "/api/v1/transactions?last=$", "last"));
  add(Query(site, l::kJournalSeq, "/api/v1/journal?since=$", "since"));
  add(Query(site, l::kJournalPage, "/api/v1/journal?limit=$", "limit"));
  Probe framePoint = Query(site, l::kFramePoint, "/api/v1/journal?fp=$", "fp");
  framePoint.refusal = [](const std::string& words, const std::string&) {
    return "'parameters': 'fp' must be " + words;
  };
  add(framePoint);
  add(Query(site, l::kCaptureFrames, "/api/v1/journal.pcap?limit=$", "limit"));
  add(Query(site, l::kChartRows, "/api/v1/journal.svg?limit=$", "limit"));
  add(Query(site, l::kLookBackS, "/api/v1/journal.svg?lastS=$", "lastS"));
  add(Query(site, l::kJournalSeq, "/api/v1/coverage?since=$", "since"));
  add(Route(site, l::kJournalSeq, "POST", "/api/v1/journal/verify", R"({"match": {}, "since": $})", "since"));
  // Has no shape and no "$" in the path, so the answer made by Route could not run and is
  // replaced. The state is read anew for every value because the probes before it can change the
  // point.
  Probe wait = Route(site, l::kWaitMs, "POST", "/api/v1/points/1/wait", "", "timeoutMs");
  wait.answer = [&site](const std::string& v) {
    // A wait for the state the point is in: answered at once when taken.
    const QString state = site.Get("/api/v1/points/1").json()["state"].toString();
    return ErrorOf(site.Post("/api/v1/points/1/wait", QByteArray::fromStdString(R"({"state": ")" + state.toStdString() +
                                                                                R"(", "timeoutMs": )" + v + "}")));
  };
  add(wait);
  Probe sequence = Route(site, l::kSequenceMatches, "POST", "/api/v1/journal/verify", "", "sequence");
  sequence.answer = [&site](const std::string& v) {
    return ErrorOf(site.Post("/api/v1/journal/verify",
                             QByteArray::fromStdString(R"({"sequence": [)" + Repeated(v, "{}", ", ") + "]}")));
  };
  sequence.counted = true;
  add(sequence);
  // Walks the definitions instead of a list written here, so that a new threshold is covered
  // without a change to the test. The member's name is the limit's name.
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) {
    const std::string threshold(d.limit->name);
    add(Route(site, *d.limit, "PUT", "/api/v1/checks/config", "{\"" + threshold + "\": $}", threshold));
  }
  Probe reason = Route(site, l::kAnswerReason, "POST", "/api/v1/scenarios/1/confirm", "", "reason");
  reason.answer = [&site](const std::string& v) {
    return ErrorOf(site.Post("/api/v1/scenarios/1/confirm",
                             QByteArray::fromStdString(R"({"reason": ")" + Repeated(v, "r") + "\"}")));
  };
  reason.counted = true;
  add(reason);
  Probe recording = Route(site, l::kScenarioName, "POST", "/api/v1/recording", "", "name");
  recording.answer = [&site](const std::string& v) {
    const HttpAnswer a =
        site.Post("/api/v1/recording", QByteArray::fromStdString(R"({"name": ")" + Repeated(v, "n") + "\"}"));
    // A name taken starts a recording; it is ended here so that the next value is judged by its
    // name and does not meet a recording under way.
    if (a.status == 201) site.Delete("/api/v1/recording");
    return ErrorOf(a);
  };
  recording.refusal = [](const std::string& words, const std::string&) {
    return "name: must be a text of one line, " + words + ", without control characters";
  };
  recording.counted = true;
  add(recording);

  // The generator's plan: a plan taken starts a run, which is stopped at once.
  const auto plan = [&site](const Limit& limit, const std::string& shape, const std::string& member) {
    Probe p = Route(site, limit, "POST", "/api/v1/generator", shape, member);
    p.answer = [&site, shape](const std::string& v) {
      std::string body = shape;
      body.replace(body.find('$'), 1, v);
      const HttpAnswer a = site.Post("/api/v1/generator", QByteArray::fromStdString(body));
      // Sent whether or not the plan was taken, and its answer is not looked at: a run left going
      // could get in the way of the next plan.
      site.Delete("/api/v1/generator");
      return ErrorOf(a);
    };
    p.refusal = [member](const std::string& words, const std::string&) { return member + ": must be " + words; };
    return p;
  };
  // The value is how many points are listed: 3 gives [1, 2, 3]. The numbers differ, so a repeated
  // point cannot be the reason for a refusal.
  Probe points = plan(l::kCustomerPoints, "", "points");
  points.answer = [&site](const std::string& v) {
    std::string list;
    for (int fp = 1; fp <= std::stoi(v); ++fp) list += (fp > 1 ? ", " : "") + std::to_string(fp);
    const HttpAnswer a = site.Post("/api/v1/generator", QByteArray::fromStdString(R"({"points": [)" + list + "]}"));
    site.Delete("/api/v1/generator");
    return ErrorOf(a);
  };
  points.counted = true;
  add(points);
  // Here the value is the number of a point inside the list, not the length of the list, hence
  // another limit and "each" in the refusal.
  Probe point = plan(l::kPoint, R"({"points": [$]})", "points");
  point.refusal = [](const std::string& words, const std::string&) { return "points: each must be " + words; };
  add(point);
  // The range starts at 0.1, so with the default step for decimals the walk takes 0.1 and refuses
  // 0.099; at the top it takes 3600 and refuses 3600.001.
  add(plan(l::kCustomersPerHour, R"({"points": [1], "customersPerHour": $})", "customersPerHour"));
  // `max` stands at the limit's own maximum so that a `min` of 1000.00 does not exceed it. The
  // value 1000.01 is both past the range and above `max`, and the range refusal must be the one
  // given. The step of 0.01 makes 0.09 at the low end.
  Probe volume = plan(l::kCustomerVolume, R"({"points": [1], "volume": {"min": "$", "max": "1000.00"}})", "volume.min");
  volume.step = 0.01;
  add(volume);
  add(plan(l::kWalkOffAfterS, R"({"points": [1], "walkOffAfterS": $})", "walkOffAfterS"));
  add(plan(l::kDurationS, R"({"points": [1], "durationS": $})", "durationS"));
  add(plan(l::kGeneratorSeed, R"({"points": [1], "seed": $})", "seed"));

  // Opens the list of steps and its first item; a shape adds the step itself. The files are only
  // loaded, never run, so a long wait or many repeats at the upper bound cost the test no time.
  const std::string steps = "steps:\n  - ";
  add(Scenario(l::kPoint, steps + "lift: {fp: $}", "fp"));
  add(Scenario(l::kNozzle, steps + "lift: {fp: 1, nozzle: $}", "nozzle"));
  add(Scenario(l::kNozzle, steps + "expect: {point: {fp: 1, nozzle: $}}", "nozzle"));
  add(Scenario(l::kFlowRate, steps + "flow: {fp: 1, rate: $}", "rate"));
  add(Scenario(l::kSpeed, steps + "speed: $", "speed", false));
  add(Scenario(l::kSaleNumber, steps + "expect: {sale: {fp: 1, trans: $}}", "trans"));
  add(Scenario(l::kSaleNumber, steps + "prompt: {text: t, ask: {what: amount, fp: 1, sale: $}}", "sale"));
  add(Scenario(l::kGradeId, steps + "prompt: {text: t, ask: {what: price, grade: $}}", "grade"));
  add(Scenario(l::kScenarioTimeoutMs, "timeoutMs: $\n" + steps + "wait: 0", "timeoutMs"));
  add(Scenario(l::kScenarioTimeoutMs, steps + "expect: {point: {fp: 1, state: Idle}, withinMs: $}", "withinMs"));
  add(Scenario(l::kScenarioWaitMs, steps + "wait: $", "wait"));
  add(Scenario(l::kRepeatTimes, steps + "repeat: {times: $, steps: [{wait: 0}]}", "times"));
  add(Scenario(l::kFrameCount, steps + "expect: {frame: {dir: rx, count: $}}", "count"));
  add(Scenario(l::kClientCount, steps + "expect: {clients: {channel: 1, min: $}}", "min"));
  add(Scenario(l::kListenerCount, steps + "expect: {listeners: {min: $}}", "min"));
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) {
    const std::string threshold(d.limit->name);
    add(Scenario(*d.limit, steps + "checks: {" + threshold + ": $}", threshold));
  }
  Probe framePointInFile = Scenario(l::kFramePoint, steps + "expect: {frame: {fp: $}}", "fp");
  framePointInFile.refusal = [](const std::string& words, const std::string&) {
    return "'frame': 'fp' must be " + words;
  };
  add(framePointInFile);
  Probe scenarioName = Scenario(l::kScenarioName, "", "name", false);
  scenarioName.answer = [](const std::string& v) {
    return LoaderRefusal("version: 1\nname: \"" + Repeated(v, "n") + "\"\nsteps: []\n");
  };
  scenarioName.counted = true;
  add(scenarioName);

  emulator::Emulator& emu = site.emu();
  add(Gesture(
      l::kNozzle, "Lift", [&emu](double v) { return emu.Lift(1, static_cast<int>(v)); }, "nozzle"));
  add(Gesture(
      l::kFlowRate, "Flow", [&emu](double v) { return emu.Flow(1, static_cast<int>(v)); }, "rate"));
  add(Gesture(
      l::kSpeed, "SetSpeed", [&emu](double v) { return emu.SetSpeed(v); }, "speed"));

  add(Fault(l::kFaultDelayMs, R"({"kind": "delay", "channel": 1, "ms": $})", "ms"));
  add(Fault(l::kFaultDelayMs, R"({"kind": "delay", "channel": 1, "ms": 0, "maxMs": $})", "maxMs"));
  add(Fault(l::kFaultPieceBytes, R"({"kind": "split", "channel": 1, "bytes": $, "gapMs": 0})", "bytes"));
  add(Fault(l::kFaultCutBytes, R"({"kind": "cut", "channel": 1, "bytes": $})", "bytes"));
  add(Fault(l::kFaultGapMs, R"({"kind": "split", "channel": 1, "bytes": 5, "gapMs": $})", "gapMs"));
  add(Fault(l::kFaultEvery, R"({"kind": "drop", "channel": 1, "every": $})", "every"));
  add(Fault(l::kFaultRefuseS, R"({"kind": "refuse", "channel": 1, "seconds": $})", "seconds"));
  add(Fault(l::kFaultTimes, R"({"kind": "drop", "channel": 1, "every": 1, "times": $})", "times"));
  add(Fault(l::kFaultBytesPerS, R"({"kind": "bandwidth", "channel": 1, "bytesPerS": $})", "bytesPerS"));
  add(Fault(l::kFaultAfterS, R"({"kind": "silent", "channel": 1, "afterS": $})", "afterS"));
  add(Fault(l::kFaultForS, R"({"kind": "silent", "channel": 1, "forS": $})", "forS"));
  add(Fault(l::kFaultProbability, R"({"kind": "drop", "channel": 1, "every": 1, "probability": $})", "probability"));
  add(Fault(l::kFaultSeed, R"({"kind": "drop", "channel": 1, "every": 1, "seed": $})", "seed"));
  add(Fault(l::kFaultPriceDelta, R"({"kind": "priceMismatch", "fp": 1, "delta": $})", "delta"));
  Probe faultPoint = Fault(l::kPoint, R"({"kind": "offline", "fp": $})", "fp");
  // Leaves the table's words aside but builds the range from the limit's own min and max, so a
  // change of bounds in the table is followed here too.
  faultPoint.refusal = [](const std::string&, const std::string&) {
    return "fp: must be a whole number from " + limits::Figure(l::kPoint, l::kPoint.min) + " to " +
           limits::Figure(l::kPoint, l::kPoint.max);
  };
  add(faultPoint);
  // A sweep's settings, as POST /api/v1/sweep reads its body.
  for (const auto& row :
       {std::pair{&l::kPoint, "fp"}, {&l::kSweepPatienceMs, "patienceMs"}, {&l::kSweepBoundMs, "boundMs"}}) {
    const Limit* limit = row.first;
    const char* member = row.second;
    Probe p{limit, std::string("sweep ") + member};
    p.answer = [member](const std::string& v) {
      const QByteArray body = QByteArray::fromStdString(std::string("{\"") + member + "\": " + v + "}");
      const auto parsed = sweep::ParseSettings(QJsonDocument::fromJson(body).object());
      return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : std::string();
    };
    p.refusal = [limit, member](const std::string&, const std::string&) {
      const Limit& l = *limit;
      return std::string("'") + member + "' must be a whole number from " + limits::Figure(l, l.min) + " to " +
             limits::Figure(l, l.max);
    };
    add(p);
  }
  // The limit counts bytes and two hex digits make one, so 3 gives 010101, a text of six
  // characters.
  Probe reply = Fault(l::kFaultReplyBytes, "", "bodyHex");
  reply.answer = [](const std::string& v) {
    const QJsonObject fault{{"kind", "reply"}, {"channel", 1}, {"bodyHex", QString::fromStdString(Repeated(v, "01"))}};
    return faults::ParseFault(fault).error;
  };
  reply.counted = true;
  add(reply);
  return out;
}

// --- the walk --------------------------------------------------------------------------------

TEST(Limits, EveryFrontTakesEachBoundAndRefusesJustPastItInTheTablesWords) {
  // Declared before the probes so that it is destroyed after them: their functions hold references
  // to it.
  ApiSite site;
  const std::vector<Probe> probes = Probes(site);
  std::set<const Limit*> probed;
  for (const Probe& p : probes) probed.insert(p.limit);
  const std::set<const Limit*> table(limits::All().begin(), limits::All().end());
  // The two sets must be equal: this loop catches a probe whose limit is not in the table, the
  // next one a limit without a probe. A new limit therefore needs a probe before the test passes.
  for (const Limit* limit : probed) EXPECT_TRUE(table.count(limit)) << limit->name << " is not in the table";
  // Every limit of the table has a front that takes it from outside, walked here.
  for (const Limit* limit : limits::All()) EXPECT_TRUE(probed.count(limit)) << limit->name << " has no front walked";

  for (const Probe& p : probes) {
    const Limit& l = *p.limit;
    const double step = p.step > 0 ? p.step : l.kind == limits::Kind::Whole ? 1 : 0.001;
    const std::string words = limits::Text(l);
    SCOPED_TRACE(std::string(l.name) + " at " + p.front);
    // Compares the full text, so a refusal for another reason or in other words fails just as an
    // acceptance does.
    const auto refused = [&](double v) {
      const std::string value = Written(l, v);
      EXPECT_EQ(p.answer(value), p.refusal(words, value)) << "value " << value;
    };
    // Weaker than an acceptance: any answer passes except the range refusal for this very value.
    const auto taken = [&](double v) {
      const std::string value = Written(l, v);
      EXPECT_NE(p.answer(value), p.refusal(words, value)) << "value " << value;
    };
    // With aboveMin the bound is not part of the range: 0 seconds for a fault's forS is refused
    // and the next step above it is taken.
    if (l.aboveMin) {
      refused(l.min);
      taken(l.min + step);
    } else {
      taken(l.min);
      // A count of -1 cannot be built: Repeated would give the same empty text as for 0, which may
      // be allowed.
      if (!(p.counted && l.min - step < 0)) refused(l.min - step);
    }
    taken(l.max);
    // In a double 2^53 + 1 rounds back to 2^53, so such a bound has no next value to try; a bound
    // of 2^53 - 1 still has one.
    if (l.max + step != l.max) refused(l.max + step);  // past 2^53 a JSON number is the bound itself
  }
}

TEST(Limits, TheWordsOfARangeAreTheTablesOwn) {
  struct Case {
    const Limit* limit;
    const char* words;
  };
  // The words are spelled out as literals. The walk takes its expected words from limits::Text, so
  // a mistake there would agree with itself; here it would not.
  const Case cases[] = {
      {&limits::kFlowRate, "a whole number 0..10"},
      {&limits::kSpeed, "a number 1..100"},
      {&limits::kCustomersPerHour, "a number 0.1..3600"},
      {&limits::kJournalSize, "a number of entries 0..10000000"},
      {&limits::kPort, "a port 0..65535"},
      {&limits::kLookBackS, "a whole number of seconds 1..86400"},
      {&limits::kGradeName, "at most 12 characters"},
      {&limits::kSequenceMatches, "an array of 1..100 matches"},
      {&limits::kCustomerVolume, "a volume such as \"12.50\" from 0.10 to 1000.00, with at most 4 decimals"},
      {&limits::kDispenseVolume, "a text such as \"12.34\" above 0 and at most 10000"},
      {&limits::kJournalSeq, "a journal seq, a whole number 0 or more"},
      {&limits::kFaultProbability, "a number from 0 to 1"},
      {&limits::kFaultForS, "a number of seconds above 0 to 86400"},
  };
  for (const Case& c : cases) EXPECT_EQ(limits::Text(*c.limit), c.words) << c.limit->name;
  for (const Limit* l : limits::All()) {
    EXPECT_EQ(limits::Find(l->name), l);
    EXPECT_TRUE(l->aboveMin || limits::Takes(*l, l->min)) << l->name;
    EXPECT_TRUE(limits::Takes(*l, l->max)) << l->name;
    // NaN compares false with both bounds, so a check that only asked for v < min or v > max would
    // let it in.
    EXPECT_FALSE(limits::Takes(*l, std::nan(""))) << l->name;
    // The range has to be at least 1 wide so that min + 0.5 lies inside it and only the fraction
    // can be the reason for the refusal.
    if (l->kind == limits::Kind::Whole && l->max - l->min >= 1) EXPECT_FALSE(limits::Takes(*l, l->min + 0.5));
  }
  EXPECT_EQ(limits::Find("no such limit"), nullptr);
}

// --- the OpenAPI document and GET /api/v1/limits -------------------------------------------

// Every schema of a JSON tree, with where it stands.
void Schemas(const QJsonValue& v, const std::string& at,
             const std::function<void(const QJsonObject&, const std::string&)>& f) {
  if (v.isArray()) {
    const QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) Schemas(a[i], at + "/" + std::to_string(i), f);
  } else if (v.isObject()) {
    const QJsonObject o = v.toObject();
    // Called for every object, schema or not, and for a parent before its members; the callbacks
    // pick out what concerns them by its keys. `at` grows by "/" and the key or index, for the
    // messages.
    f(o, at);
    for (auto it = o.begin(); it != o.end(); ++it) Schemas(it.value(), at + "/" + it.key().toStdString(), f);
  }
}

// The key of the lower bound depends on the type. A schema of another type, or of none, is looked
// at as a number.
QString LowKey(const QJsonObject& s) {
  const QString t = s["type"].toString();
  return t == "string" ? "minLength" : t == "array" ? "minItems" : "minimum";
}

double Low(const QJsonObject& s) { return s[LowKey(s)].toDouble(0); }

// -1 stands for a missing upper bound, which the test below recognises by High(s) < 0. In Low a
// missing bound reads as 0.
double High(const QJsonObject& s) {
  const QString t = s["type"].toString();
  return s[t == "string" ? "maxLength" : t == "array" ? "maxItems" : "maximum"].toDouble(-1);
}

TEST(Limits, TheOpenApiDocumentsBoundsAreTheTables) {
  ApiSite site;
  const QJsonObject served = site.Get("/api/v1/openapi.json").json();
  ASSERT_EQ(QJsonDocument(served).toJson(), QJsonDocument(api::OpenApiDocument()).toJson());
  int named = 0;
  Schemas(served, "", [&](const QJsonObject& s, const std::string& at) {
    // Under x-limit the schema's bounds are the limit's min and max. Under x-limit-count the array
    // has a fixed length, the limit's maximum, so minItems and maxItems are both that number.
    for (const char* key : {"x-limit", "x-limit-count"}) {
      if (!s.contains(key)) continue;
      ++named;
      const Limit* l = limits::Find(s[key].toString().toStdString());
      // Inside a lambda ASSERT leaves the lambda only, so the schemas after this one are still
      // checked.
      ASSERT_NE(l, nullptr) << at << ": " << key << " names no limit";
      if (std::string(key) == "x-limit-count") {
        EXPECT_EQ(s["minItems"].toDouble(), l->max) << at;
        EXPECT_EQ(s["maxItems"].toDouble(), l->max) << at;
        continue;
      }
      EXPECT_EQ(Low(s), l->min) << at;
      EXPECT_EQ(High(s), l->max) << at;
      EXPECT_EQ(s["exclusiveMinimum"].toBool(), l->aboveMin) << at;
    }
  });
  // Without this the checks above would pass on a document whose schemas name no limits.
  EXPECT_GT(named, 100);
  // The file itself repeats no bounds of the table: a schema bounded as a limit is names it.
  QFile file(QStringLiteral(":/api/openapi.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  Schemas(QJsonDocument::fromJson(file.readAll()).object(), "", [&](const QJsonObject& s, const std::string& at) {
    // Skips schemas that name a limit and those without both a lower and an upper bound. Any other
    // whose two bounds equal those of some limit fails, even if they agree by chance; it then has
    // to name the limit.
    if (s.contains("x-limit") || !s.contains(LowKey(s)) || High(s) < 0) return;
    for (const Limit* l : limits::All())
      EXPECT_FALSE(Low(s) == l->min && High(s) == l->max) << at << " repeats the bounds of " << l->name;
  });
}

TEST(Limits, TheApiHandsOutTheTable) {
  ApiSite site;
  const HttpAnswer a = site.Get("/api/v1/limits");
  ASSERT_EQ(a.status, 200);
  const QJsonObject all = a.json()["limits"].toObject();
  // Together with the loop below, the equal size rules out entries that are not in the table; a
  // limit that is missing gives an empty object and fails on its kind.
  EXPECT_EQ(all.size(), static_cast<qsizetype>(limits::All().size()));
  for (const Limit* l : limits::All()) {
    const QJsonObject o = all[QString::fromLatin1(l->name)].toObject();
    EXPECT_EQ(o["min"].toDouble(), l->min) << l->name;
    EXPECT_EQ(o["max"].toDouble(), l->max) << l->name;
    EXPECT_EQ(o["kind"], l->kind == limits::Kind::Whole ? "whole" : "decimal") << l->name;
    EXPECT_EQ(o["unit"].toString().toStdString(), l->unit) << l->name;
    EXPECT_EQ(o["text"].toString().toStdString(), limits::Text(*l)) << l->name;
    EXPECT_EQ(o["aboveMin"].toBool(), l->aboveMin) << l->name;
  }
  // A parameter the route does not know is refused with 400 instead of being ignored.
  EXPECT_EQ(site.Get("/api/v1/limits?name=speed").status, 400);
}

}  // namespace
}  // namespace vantor::test
