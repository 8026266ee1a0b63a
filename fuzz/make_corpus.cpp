// Writes the seed corpora of the fuzz targets: fuzz_make_corpus <folder> fills
// <folder>/receive, <folder>/config_files, <folder>/state_files, <folder>/api and
// <folder>/api_session with valid inputs:
// a frame of every request code in its full form, a few conversations, and valid
// configuration and state files in the input layouts the targets read.
#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/file_io.h"
#include "config/config_model.h"
#include "forecourt/forecourt.h"
#include "forecourt/forecourt_tables.h"
#include "api_session_ops.h"
#include "fuzz_support.h"

using namespace vantor;
namespace fs = std::filesystem;

namespace {

// Creates the folder when needed and replaces a file of the same name, so running the tool again
// refreshes the seeds instead of appending to them. Names must be unique within a folder, or the
// later seed wins.
void Write(const fs::path& folder, const std::string& name, const TData& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Joins the parts in order with nothing between them, so a part whose end matters has to carry its
// own length, as the steps of Read do.
TData Cat(std::initializer_list<TData> parts) {
  TData out;
  for (const TData& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A read step of the receive target: connection c gets the bytes (at most 255 per step,
// so longer frames are cut into several reads).
TData Read(int c, const TData& bytes) {
  TData out;
  std::size_t at = 0;
  // A 300-byte argument becomes two steps, c 255 and 255 bytes, then c 45 and 45 bytes. The body
  // runs once even for no bytes and then writes length 0, which the receive target takes as "the
  // rest of the input", so an empty argument does not give an empty read.
  do {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < bytes.size());
  return out;
}

// A gesture step: kind 0..7, point and nozzle.
TData Gesture(int kind, int fp, int nozzle) {
  // The point takes the low five bits and the nozzle the top three, so fp must stay below 32 and
  // nozzle below 8. Gesture(0, 3, 1) gives E0 23. For kind 3 the target doubles the nozzle field
  // into a flow rate: 5 means 10.
  return {static_cast<std::uint8_t>(0xE0 | kind), static_cast<std::uint8_t>((nozzle << 5) | fp)};
}

// Builds the body only; callers pass it through Frame. The text length is one byte, so the text
// may have at most 255 characters: "UNSO_FPSTA_1" gives 0x0C, and an empty text leaves a body of
// four bytes.
TData Logon(std::uint8_t apc, const std::string& text) {
  TData body{apc, 0x01, 0x00, static_cast<std::uint8_t>(text.size())};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

// The name becomes the seed's file name, and the body is still unframed: ReceiveCorpus adds the
// frame and the read step.
struct Request {
  const char* name;
  TData body;
};

// Every handled request code in its full form, for fuelling point 1.
const std::vector<Request>& Requests() {
  // The number that starts a name is the request code, the second body byte, in decimal:
  // 21-fp-status carries 0x15. A code with several forms needs a different name for each, as the
  // three seeds for 36 have.
  static const std::vector<Request> requests = {
      {"01-logon", Logon(0x01, "UNSO_FPSTA_1")},
      {"04-ack", {0x01, 0x04, 0x00}},
      {"09-fixed-info", {0x01, 0x09, 0x00}},
      {"10-apc-echo", {0x07, 0x0A, 0x00}},
      {"11-grade-names", {0x01, 0x0B, 0x00}},
      {"12-price-change", {0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09, 0x14, 0x49}},
      {"13-grade-prices", {0x01, 0x0D, 0x00}},
      {"17-fp-totals", {0x01, 0x11, 0x00, 0x01}},
      {"18-pump-totals", {0x01, 0x12, 0x00, 0x01}},
      {"21-fp-status", {0x01, 0x15, 0x01, 0x01}},
      {"22-fp-trans-status", {0x01, 0x16, 0x00, 0x01}},
      {"25-fuelling-data", {0x01, 0x19, 0x00, 0x01}},
      {"34-open", {0x01, 0x22, 0x00, 0x01, 0x00}},
      {"35-close", {0x01, 0x23, 0x00, 0x01}},
      {"36-authorize", {0x01, 0x24, 0x00, 0x03, 0x02}},
      {"36-authorize-volume", {0x01, 0x24, 0x01, 0x03, 0x02, 0x01, 0x00, 0x12, 0x50}},
      {"36-authorize-money-subcode-2", {0x01, 0x24, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00}},
      {"37-prepay", {0x01, 0x25, 0x00, 0x04, 0x02, 0x05, 0x00, 0x10, 0x00}},
      {"38-deauthorize", {0x01, 0x26, 0x00, 0x03, 0x02}},
      {"39-emergency-stop", {0x01, 0x27, 0x00, 0x00, 0x02}},
      {"40-emergency-stop-release", {0x01, 0x28, 0x00, 0x00, 0x02}},
      {"43-blank-record", {0x01, 0x2B, 0x00, 0x00}},
      {"45-fp-ack", {0x01, 0x2D, 0x00, 0x01}},
      {"46-read-trans", {0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x41, 0x42, 0x43, 0x45, 0x46,
                         0x47, 0x51, 0x52, 0x53, 0x54, 0x56, 0x61, 0x62, 0x63, 0x71, 0x72, 0x73, 0x74}},
      {"48-unlock-trans", {0x01, 0x30, 0x00, 0x01, 0x03, 0x00, 0x01}},
      {"49-clear-trans", {0x01, 0x31, 0x00, 0x02, 0x00, 0x00, 0x02}},
  };
  return requests;
}

// Writes one seed per request, then the conversations. The connection numbers are the receive
// target's: 0 and 1 are on channel 1, 2 and 3 on channel 2, 4 on channel 5, and 5 is the
// connection without a socket.
void ReceiveCorpus(const fs::path& out) {
  for (const Request& r : Requests()) Write(out, r.name, Read(0, fuzz::Frame(r.body)));
  Write(out, "ignored-codes",
        Cat({Read(1, fuzz::Frame({0x01, 0x02, 0x00})), Read(4, fuzz::Frame({0x01, 0x32, 0x00, 0x01})),
             Read(5, fuzz::Frame({0x01, 0xFF, 0xFF}))}));
  // Bodies of 0, 1, 2 and 3 bytes, back to back on one connection. The last two carry code 0x15
  // without the point number that the full request has.
  Write(
      out, "heartbeat-and-short-bodies",
      Read(0, Cat({fuzz::Frame({}), fuzz::Frame({0x01}), fuzz::Frame({0x01, 0x15}), fuzz::Frame({0x01, 0x15, 0x00})})));
  // Connection 2 is on channel 2, in line with APC 2 in the logon. The target itself supplies the
  // sales: each input starts with one stored on points 1 and 2.
  Write(out, "logon-apc2-with-sales", Read(2, fuzz::Frame(Logon(0x02, "UNSO_FPSTA_2"))));
  // Two frames cut at odd places and interleaved with another connection's frame.
  const TData a = Cat({fuzz::Frame({0x01, 0x15, 0x00, 0x02}), fuzz::Frame({0x01, 0x0B, 0x00})});
  const TData b = fuzz::Frame({0x05, 0x0A, 0x00});
  // The cuts fall after bytes 7 and 30 of a, so a must have at least 30 bytes. Frame b arrives
  // whole at each cut, on other connections, so the seed only works out if unfinished bytes are
  // kept per connection.
  Write(out, "cut-and-interleaved",
        Cat({Read(0, TData(a.begin(), a.begin() + 7)), Read(4, b), Read(0, TData(a.begin() + 7, a.begin() + 30)),
             Read(5, b), Read(0, TData(a.begin() + 30, a.end()))}));
  // A whole fuelling on point 3, then a POS locks, reads, unlocks, locks again and clears it.
  Write(out, "sale-lock-read-clear",
        Cat({Read(0, fuzz::Frame({0x01, 0x24, 0x00, 0x03, 0x04})), Gesture(0, 3, 1), Gesture(3, 3, 5),
             TData{0xE4, 0x1F}, Gesture(2, 3, 0), Read(2, fuzz::Frame({0x01, 0x16, 0x00, 0x03})),
             Read(2, fuzz::Frame({0x01, 0x2E, 0x00, 0x03, 0x00, 0x03, 0x04, 0x00, 0x51, 0x53, 0x54, 0x61, 0x74})),
             Read(3, fuzz::Frame({0x01, 0x30, 0x00, 0x03, 0x04, 0x00, 0x03})),
             Read(3, fuzz::Frame({0x01, 0x2E, 0x00, 0x03, 0x00, 0x03, 0x06, 0x00, 0x63})),
             Read(2, fuzz::Frame({0x01, 0x31, 0x00, 0x03, 0x06, 0x00, 0x03}))}));
  // A POS resets its connection between two requests and another POS goes on.
  Write(out, "reset-between-requests",
        Cat({Read(0, fuzz::Frame({0x01, 0x15, 0x00, 0x01})), TData{0xD8},
             Read(0, Cat({fuzz::Frame({0x01, 0x16, 0x00, 0x01}), fuzz::Frame(Logon(0x02, "UNSO_FPSTA_1"))})),
             Read(2, fuzz::Frame({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x51})), TData{0xDA},
             Read(1, fuzz::Frame({0x01, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}))}));
  // Prepay with a volume limit reached while fuelling, on the shortcut gesture too.
  Write(out, "prepay-and-fuel",
        Cat({Read(1, fuzz::Frame({0x01, 0x25, 0x00, 0x04, 0x02, 0x05, 0x00, 0x01, 0x00})), Gesture(0, 4, 1),
             Gesture(3, 4, 5), TData{0xE4, 0x3F}, Gesture(7, 5, 1), Read(0, fuzz::Frame({0x01, 0x19, 0x00, 0x04})),
             Read(0, fuzz::Frame(Logon(0x02, "")))}));
}

// An input here is a flag byte, the length of the init image, the image and the prices. Bit 0 goes
// with the image and bit 1 with the prices. The length is one byte, so the image has to stay
// within 255 bytes for it to be right.
void ConfigCorpus(const fs::path& out) {
  config::ConfigModel model;
  model.SetDefaults();
  const auto image = model.Encode();
  // Prices lie four bytes apart, and the slots not set stay 0. As 1200 is 0x04B0, the first four
  // bytes are B0 04 00 00.
  TData prices(32, 0);
  PutLE16(prices.data(), 1200);
  PutLE16(prices.data() + 4, 1300);
  const TData init(image.begin(), image.end());
  Write(out, "default-with-prices", Cat({{0x03, static_cast<std::uint8_t>(init.size())}, init, prices}));
  Write(out, "default-only", Cat({{0x01, static_cast<std::uint8_t>(init.size())}, init}));
  // Both parts are cut short: the image to 100 bytes, with a length that agrees, and the prices to
  // 5 bytes, which is the whole first slot and the low byte of 1300.
  Write(out, "short-init",
        Cat({{0x03, 100}, TData(init.begin(), init.begin() + 100), TData(prices.begin(), prices.begin() + 5)}));
  Write(out, "no-files", {0x00, 0x00});
}

// Forecourt's constructor takes a sink for its messages. No POS is connected here, so both
// broadcasts and single replies are dropped.
struct NoSink : forecourt::MessageSink {
  void BroadCastAdd(const TData&, bool) override {}
  void SendToClient(wire::Peer&, const TData&) override {}
};

// Gets its seeds by running a real Forecourt in an empty scratch folder and reading back the files
// it wrote, so they follow the file formats of the code itself.
void StateCorpus(const fs::path& out) {
  const fs::path dir = fuzz::ScratchFolder("corpus");
  forecourt::ForecourtTables tables;
  NoSink sink;
  forecourt::Forecourt fc(tables, dir, sink);
  fc.LoadStateFiles();
  for (int fp = 1; fp <= 5; ++fp) fc.Find(fp)->nozzleGrades = {1, 2, 3, 0, 0};
  const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 7, 45, 0);
  // The figures of each sale agree: 1010 * 1250 / 1000 is 1262.5, rounded up to 1263, and the
  // other two come out exactly at 2050 and 995.
  fc.AddTransaction(1, 1, 1010, 1263, 1, start, 1250);
  fc.AddTransaction(2, 2, 1025, 2050, 2, start + 0.5, 2000);
  fc.AddTransaction(1, 3, 995, 995, 3, start + 1.25, 1000);
  // Leaves point 2 locked by 3 and with bit 0 of its substates set. The fields are written
  // directly, so the save has to come after them for fp.states to hold these values.
  fc.Find(2)->lockId = 3;
  fc.Find(2)->substates |= 1;
  fc.SaveFpStates();
  const TData fpStates = *ReadWholeFile(dir / "fp.states");
  const TData grades = *ReadWholeFile(dir / "grades");
  const TData trans = *ReadWholeFile(dir / "trans");
  const TData store = *ReadWholeFile(dir / "9999.trans");
  // Takes 160 bytes, four records of 40, which is one more than the three sales added above.
  const TData firstRecords(store.begin(), store.begin() + 4 * 40);
  // The five-byte header: flags, the size of fp.states with its low byte first, then one byte each
  // for grades and trans, which must therefore stay within 255 bytes. An fp.states of 300 bytes
  // would give 2C 01. The store has no size because it comes last.
  const auto head = [&](std::uint8_t flags) {
    return TData{flags, static_cast<std::uint8_t>(fpStates.size()), static_cast<std::uint8_t>(fpStates.size() >> 8),
                 static_cast<std::uint8_t>(grades.size()), static_cast<std::uint8_t>(trans.size())};
  };
  Write(out, "three-sales", Cat({head(0x0F), fpStates, grades, trans, firstRecords}));
  // Differs from the seed before it only in bit 4 of the flags.
  Write(out, "three-sales-full-store", Cat({head(0x1F), fpStates, grades, trans, firstRecords}));
  Write(out, "no-files", {0x00, 0x00, 0x00, 0x00, 0x00});
}

// Seeds of the API target: byte 0 is the piece size (0: all at once), then the bytes of
// one connection, requests one after the other as a client sends them.
void ApiCorpus(const fs::path& out) {
  // Each header line ends in its own CRLF, so the builders below add just one more to close the
  // headers.
  const std::string host = "Host: 127.0.0.1:5080\r\nAuthorization: Bearer fuzz\r\n";
  const auto get = [&](const std::string& path) { return "GET " + path + " HTTP/1.1\r\n" + host + "\r\n"; };
  const auto send = [&](const std::string& method, const std::string& path, const std::string& body) {
    return method + " " + path + " HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Sends the whole body as one chunk, with its size in hex, then the closing zero chunk:
  // {"nozzle": 2} has 13 bytes and is announced as "d". The body must not be empty, since a first
  // chunk of size 0 would already end the request.
  const auto chunked = [&](const std::string& method, const std::string& path, const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return method + " " + path + " HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body +
           "\r\n0\r\n\r\n";
  };
  const auto seed = [&](const std::string& name, std::uint8_t piece, const std::string& text) {
    TData bytes{piece};
    bytes.insert(bytes.end(), text.begin(), text.end());
    Write(out, name, bytes);
  };
  seed("reads", 0,
       get("/api/v1/forecourt") + get("/api/v1/points/1") + get("/api/v1/transactions?fp=1&last=3") +
           get("/api/v1/clients") + get("/api/v1/config") + get("/api/v1/speed") + get("/api/v1/faults") +
           "HEAD /api/v1/speed HTTP/1.1\r\n" + host + "\r\n");
  seed("sale", 0,
       send("POST", "/api/v1/points/1/lift", R"({"nozzle": 1})") +
           send("POST", "/api/v1/points/1/flow", R"({"rate": 5})") +
           send("POST", "/api/v1/points/1/dispense", R"({"volume": "1.00"})") +
           send("POST", "/api/v1/points/1/hangup", "{}"));
  // Pieces of 7 bytes split the request line, the headers and the chunk framing between reads.
  seed("sale-in-pieces", 7,
       chunked("POST", "/api/v1/points/2/lift", R"({"nozzle": 2})") +
           chunked("POST", "/api/v1/points/2/dispense", R"({"amount": "2.50"})"));
  seed("faults", 0,
       send("POST", "/api/v1/faults", R"({"kind": "delay", "channel": 1, "ms": 5, "client": "127.0.0.1:4000"})") +
           send("POST", "/api/v1/faults", R"({"kind": "offline", "fp": 2})") + send("DELETE", "/api/v1/faults/1", "") +
           send("DELETE", "/api/v1/faults", ""));
  seed(
      "config", 0,
      send("PUT", "/api/v1/speed", R"({"speed": 2.5})") +
          send(
              "PUT", "/api/v1/config",
              R"({"grades": [{"slot": 1, "name": "ULP", "price": 1010}], "points": [{"fp": 1, "nozzles": [1, 0, 0, 0, 0]}],)"
              R"( "decimals": {"volume": 2, "price": 3, "money": 2}})"));
  // Written out by hand because get would add the loopback Host and the Authorization header, and
  // this request has to go without both. It arrives one byte at a time.
  seed("refusals", 1, "GET /api/v1/speed HTTP/1.1\r\nHost: evil.example:5080\r\n\r\n");
  // Both paths exist in the seeds above, but with other methods: speed with GET and PUT, lift with
  // POST.
  seed("wrong-method", 0, send("DELETE", "/api/v1/speed", "") + get("/api/v1/points/1/lift"));
  seed("console", 3, get("/") + get("/console.js") + get("/missing.css"));
  // A complete WebSocket handshake with no frame after it; the events seed of the session corpus
  // has frames as well.
  seed("upgrade", 0,
       "GET /api/v1/events?types=point HTTP/1.1\r\n" + host +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
}

// Seeds of the api_session target: each a short session that a test script and a POS
// could have; the fuzzer combines and changes them.
void ApiSessionCorpus(const fs::path& out) {
  using namespace fuzz::session;
  constexpr std::uint8_t kApc2 = 1;         // POS slot 1 is on channel 2
  constexpr std::uint8_t kWait50 = 7 << 5;  // a journal wait for any entry, 50 ms at most
  // The slot and the flags share one byte, so the slot must stay clear of the flag bits; the seeds
  // use slots 0 to 3.
  const auto api = [](std::uint8_t slot, ApiCall call, std::uint8_t arg = 0, std::uint8_t flags = 0) {
    return Step(kRequest, static_cast<std::uint8_t>(slot | flags), call, arg);
  };
  // The damage starts at bit 2, which leaves two bits for the slot: a slot above 3 would change
  // the damage.
  const auto pos = [](std::uint8_t slot, PosCall call, std::uint8_t arg = 0, std::uint8_t damage = 0) {
    return Step(kPos, static_cast<std::uint8_t>(slot | damage << 2), call, arg);
  };
  const auto run = [](std::uint8_t ms = 0) { return Step(kRun, ms); };
  const TData logon = Steps({pos(kApc2, kLogon), run()});
  const auto write = [&](const std::string& name, const TData& steps) { Write(out, name, steps); };

  // The order matters: the sale has to be dispensed before the POS can read it, and is read before
  // it is cleared. In a view argument the view number starts at bit 3, so 3 << 3 asks for view 3.
  write("sale", Cat({logon, api(0, kLift), run(), pos(kApc2, kAuthorize), run(), api(0, kDispense), run(),
                     pos(kApc2, kReadTrans), run(), pos(kApc2, kClearTrans), run(), api(0, kView, 3 << 3), run()}));
  // The lift uses slot 1 because slot 0 still has the wait outstanding, and it comes afterwards so
  // that it can supply the entry being waited for.
  write("wait-then-lift", Cat({logon, api(0, kJournalWait, kWait50), run(), api(1, kLift), run()}));
  write("journal", Steps({api(0, kJournalGet, 1), api(0, kJournalDelete), api(0, kJournalGet, 3),
                          api(0, kJournalVerify, 1), api(0, kJournalVerify, 0), run()}));
  // The second logon and the second change both come after a configuration change, so they meet a
  // configuration that is no longer the initial one.
  write("config",
        Cat({logon, api(0, kConfigPut, 2), run(), logon, api(0, kConfigPut, 4), api(0, kView, 11 << 3), run()}));
  write("reset-and-clear", Cat({logon, api(0, kLift, 1), run(), api(0, kClear), run(), api(0, kReset), run()}));
  write("faults", Cat({logon, api(0, kFaultPost, 0), api(0, kFaultPost, 2), run(), pos(kApc2, kStatus), run(5),
                       api(0, kFaultDelete, 1), api(0, kFaultsDelete), run()}));
  write("scenario",
        Cat({logon, api(0, kScenarioPost, 0), run(8), api(0, kScenarioGet), run(8), api(0, kScenarioPost, 4), run(),
             api(0, kScenarioConfirm), run(2), api(0, kScenarioDelete), run()}));
  write("point-wait", Cat({logon, api(0, kPointWait, 1 << 3 | 7 << 5), run(), api(1, kLift), run()}));
  // Slot 2 is upgraded first, so that the logon and the lift happen while it is listening. Plain
  // requests then stay on slot 0 and the WebSocket frames go to slot 2.
  write("events", Cat({Step(kUpgrade, 2), run(), logon, api(0, kLift), run(), Step(kWsFrame, 2, 0), run(),
                       Step(kWsFrame, 2, 1), run()}));
  write("damaged-frames", Cat({logon, pos(kApc2, kStatus, 0, kFlipByte), pos(kApc2, kStatus, 1, kBadChecksum),
                               pos(kApc2, kAuthorize, 0, kCut), run(), pos(kApc2, kStatus, 0, kNoisePrefix),
                               pos(0, kAnyCode, 0x44), pos(2, kLogon, 1 << 5), run(), Step(kPosClose, kApc2), run()}));
  // The lift and the hang-up sit between the start and the end of the recording, so that they fall
  // inside it.
  write("recording-and-generator", Cat({logon, api(0, kRecordingPost, 1), api(0, kLift, 2), api(0, kHangup, 2), run(),
                                        api(0, kRecordingDelete), Step(kFlowTimer, 1, 99), api(0, kGeneratorPost, 1),
                                        run(5), api(0, kGeneratorDelete), Step(kFlowTimer, 0), run()}));
  TData views;
  // Asks for views 0 to 17 and spreads them over slots 0 to 3: v = 5 goes to slot 1 with argument
  // 40. The largest argument, 17 << 3, is 136; from view 32 on the number would no longer fit in
  // the byte.
  for (std::uint8_t v = 0; v < 18; ++v) views = Cat({views, api(v % 4, kView, static_cast<std::uint8_t>(v << 3))});
  write("views", Cat({views, run()}));
  write("speed-and-checks", Cat({api(0, kSpeedPut, 1), api(0, kChecksConfigPut, 1), pos(0, kLogon), run(),
                                 Step(kFlowSteps, 3), api(0, kChecksDelete), api(0, kSpeedPut, 3), run()}));
  // The requests follow each other without a run step between them, and the stop comes before its
  // release.
  write("pos-requests", Cat({logon, pos(kApc2, kTransStatus), pos(kApc2, kAuthorizeVolume, 2), pos(kApc2, kPrepay, 3),
                             pos(kApc2, kDeauthorize, 3), pos(kApc2, kEmergencyStop), pos(kApc2, kEmergencyRelease),
                             pos(kApc2, kFuellingData), pos(kApc2, kUnlockTrans), pos(kApc2, kInfo, 1 << 5),
                             pos(kApc2, kPriceChange), run()}));
  // The Content-Length is not a number. A raw step is followed by the bytes it announces, 54 here,
  // and as that count is one byte the text may not exceed 255.
  const std::string garbage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n";
  TData raw = Step(kRaw, 3, static_cast<std::uint8_t>(garbage.size()));
  raw.insert(raw.end(), garbage.begin(), garbage.end());
  // The raw bytes and the three flagged requests each have their own slot, so a connection that
  // ends early does not take the others with it.
  write("raw-and-flags", Cat({raw, run(), api(0, kView, 0, kFlagClose), api(1, kLift, 0, kFlagSplit),
                              api(2, kFaultPost, 1, kFlagChunked | kFlagContinue), run()}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  fuzz::InitProcess();
  const fs::path out = argv[1];
  // Each target needs its own folder: the input layouts differ, and names repeat between corpora.
  // In a shared folder the state_files "no-files" would replace the config_files one, and the
  // "sale" of api_session that of api.
  ReceiveCorpus(out / "receive");
  ConfigCorpus(out / "config_files");
  StateCorpus(out / "state_files");
  ApiCorpus(out / "api");
  ApiSessionCorpus(out / "api_session");
  return 0;
}
