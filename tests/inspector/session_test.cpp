// A whole POS session with the emulator (logon, status, authorise, a sale, reading and
// locking the transaction, clearing it) over a real socket, then decoded three ways:
// by the decoder, by "vantor --decode" from the traffic log the program wrote, and by
// the Wireshark dissector under tshark from a capture of the same bytes. All three must
// name every frame alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fuelling_fixture.h"
#include "config/config_model.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// The frames of a byte stream, cut at each ETX.
std::vector<TData> Frames(const TData& stream) {
  std::vector<TData> out;
  TData frame;
  for (std::uint8_t b : stream) {
    frame.push_back(b);
    if (b == wire::kETX) out.push_back(std::exchange(frame, {}));
  }
  return out;
}

std::vector<std::string> Summaries(const std::vector<TData>& frames) {
  std::vector<std::string> out;
  for (const TData& f : frames) out.push_back(wire::DecodeFrame(f).summary);
  return out;
}

std::vector<std::string> Names(const std::vector<TData>& frames) {
  std::vector<std::string> out;
  for (const TData& f : frames) out.push_back(wire::DecodeFrame(f).name);
  return out;
}

bool OnPath(const std::string& program) {
  return RunChild({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}, 10000).exitCode == 0;
}

class InspectorSession : public FuellingFixture {
 protected:
  void SetUp() override {
    FuellingFixture::SetUp();
    pos = Connect(2);
    Send(LogonBody(2, "UNSO_FPSTA_1"));
    Sync();
    Send(Bytes({0x02, 0x15, 0x01, 0x01}));  // status of point 1
    ASSERT_TRUE(sim().LiftNozzle(1, 1));
    Send(Bytes({0x02, 0x24, 0x00, 0x01, 0x03}));  // authorise point 1
    Sync();
    sim().SetFlowRate(1, 10);
    Steps(12);
    sim().HangUp(1);
    Send(Bytes({0x02, 0x19, 0x00, 0x01}));  // fuelling data
    Send(Bytes({0x02, 0x16, 0x00, 0x01}));  // buffered transaction
    // POS 3 locks transaction 1 and reads grade, price, volume, amount, nozzle, start
    // date and time and the number.
    Send(Bytes({0x02, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x51, 0x52, 0x53, 0x54, 0x56, 0x61, 0x62, 0x63}));
    Send(Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}));  // clear it
    Sync();
    ASSERT_EQ(Fp(1).transSeqNo, 0);
    received = Frames(pos->received());
  }

  void Send(const TData& body) {
    const TData frame = wire::EncodeFrame(body);
    sent.push_back(frame);
    pos->SendRaw(frame);
  }
  // Waits until everything sent so far is answered: an acknowledgement request goes
  // last and its reply comes back.
  void Sync() {
    Send(Bytes({0x02, 0x04, 0x00}));
    while (true) {
      const TData body = pos->NextBody();
      if (body.size() == 3 && body[1] == 0x84) break;
    }
  }

  std::unique_ptr<PosClient> pos;
  std::vector<TData> sent;
  std::vector<TData> received;
};

TEST_F(InspectorSession, TheDecoderNamesEveryFrameOfTheSession) {
  const std::vector<std::string> in = Names(sent);
  const std::vector<std::string> expectedIn = {"Logon",
                                               "AckRequest",
                                               "FpStatusRequest",
                                               "AuthorizeRequest",
                                               "AckRequest",
                                               "FuellingDataRequest",
                                               "FpTransStatusRequest",
                                               "ReadTransRequest",
                                               "ClearTransRequest",
                                               "AckRequest"};
  EXPECT_EQ(in, expectedIn);
  const std::vector<std::string> out = Names(received);
  for (const char* name : {"LogonReply", "ConfigMessage", "FpStatusMessage", "FpStatusReply", "AuthorizeReply",
                           "TransactionMessage", "FuellingDataReply", "FpTransStatusReply", "TransStatusNotice",
                           "ReadTransReply", "ClearTransReply", "TransClearNotice", "AckReply"})
    EXPECT_NE(std::find(out.begin(), out.end(), name), out.end()) << name;
  for (const TData& f : received) EXPECT_EQ(wire::DecodeFrame(f).verdict, wire::FrameVerdict::Ok);
  // The read reply in the POS's units: the sale of 1.20 units of ULP at 1.010.
  const std::string read = Summaries(received)[received.size() - 5];
  EXPECT_EQ(read.rfind("ReadTransReply apc=1 subcode=0 fp=1 grade=1 price=1.010 volume=1.20 amount=1.21 nozzle=1 ", 0),
            0u)
      << read;
}

// The lines of "vantor --decode" for frames, by direction: "in" lines, and "out" and
// "bcast" lines together from the first "in" line on (every reply and broadcast then
// went to the one POS; before it, the start-up broadcasts went to nobody).
struct DecodedLog {
  std::vector<std::string> in, out, startup, other;
};

DecodedLog ParseDecodeOutput(const std::string& text) {
  DecodedLog decoded;
  constexpr std::size_t kSummaryAt = 25;  // "hh:nn:ss:zzz dir   chan  summary"
  for (const std::string& line : Split(text, '\n')) {
    const std::string dir = line.size() > kSummaryAt ? line.substr(13, 5) : "";
    if (dir == "in   ")
      decoded.in.push_back(line.substr(kSummaryAt));
    else if (dir == "out  " || dir == "bcast")
      (decoded.in.empty() ? decoded.startup : decoded.out).push_back(line.substr(kSummaryAt));
    else
      decoded.other.push_back(line);
  }
  return decoded;
}

TEST_F(InspectorSession, DecodeCommandReadsTheLogTheProgramWrote) {
  const std::string logFile = emu().LogFilePath();
  ASSERT_TRUE(std::filesystem::exists(logFile));
  TempDir dataHome;  // no init.dat there: the default decimal places, as in this forecourt
  const ChildResult r = RunChild(
      {"/usr/bin/env", "XDG_DATA_HOME=" + dataHome.path().string(), VANTOR_PROGRAM, "--decode", logFile}, 30000);
  ASSERT_EQ(r.exitCode, 0);
  const DecodedLog decoded = ParseDecodeOutput(r.out);
  EXPECT_EQ(decoded.in, Summaries(sent));
  EXPECT_EQ(decoded.out, Summaries(received));
  EXPECT_TRUE(decoded.other.empty()) << decoded.other.front();
  // Before the POS came, the start-up status of every point went out to nobody.
  ASSERT_FALSE(decoded.startup.empty());
  for (const std::string& s : decoded.startup) EXPECT_EQ(s.rfind("FpStatusMessage ", 0), 0u) << s;
  // A broadcast shows its channel; a reply cannot.
  EXPECT_NE(r.out.find(" bcast APC2  TransactionMessage apc=2 subcode=0 fp=1 trans=1 lock=0 volume=1.20 amount=1.21\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(" in    APC?  AuthorizeRequest apc=2 subcode=0 fp=1 pos=3\n"), std::string::npos);
}

TEST_F(InspectorSession, DecodeCommandTakesTheDecimalPlacesOfTheGivenDataFolder) {
  // A data folder whose configuration has three volume decimals: the sale of 120 volume
  // units reads 0.120 there, and --data-dir counts before and after --decode alike.
  TempDir dataHome, site;
  config::ConfigModel three;
  three.DataDir = site.dir();
  three.SetDefaults();
  three.dpLittres = 3;
  three.SaveConfig();
  const std::string logFile = emu().LogFilePath();
  const std::vector<std::vector<std::string>> commands = {
      {"/usr/bin/env", "XDG_DATA_HOME=" + dataHome.path().string(), VANTOR_PROGRAM, "--decode", logFile, "--data-dir",
       site.dir()},
      {"/usr/bin/env", "XDG_DATA_HOME=" + dataHome.path().string(), VANTOR_PROGRAM, "--data-dir", site.dir(),
       "--decode", logFile}};
  for (const auto& command : commands) {
    const ChildResult r = RunChild(command, 30000);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(" bcast APC2  TransactionMessage apc=2 subcode=0 fp=1 trans=1 lock=0 volume=0.120 "),
              std::string::npos)
        << r.out;
  }
}

TEST_F(InspectorSession, DecodeCommandMarksLinesItCannotReadAndGoesOn) {
  // The log on standard input, with lines the log writer never writes among its own.
  std::ifstream logIn(emu().LogFilePath());
  std::vector<std::string> lines;
  for (std::string l; std::getline(logIn, l);) lines.push_back(l);
  ASSERT_GT(lines.size(), 4u);
  const std::string stamp = lines[0].substr(0, lines[0].find("---") + 3);
  lines.insert(lines.begin() + 2, "not a log line");
  lines.insert(lines.begin() + 3, stamp + "12:00:00:000 TX:");
  lines.insert(lines.begin() + 4, stamp + "01-3G.");
  TempDir tmp;
  const std::filesystem::path mangled = tmp.path() / "mangled.log";
  {
    std::ofstream out(mangled);
    for (const std::string& l : lines) out << l << "\r\n";
  }
  const ChildResult r = RunChild({"/bin/sh", "-c", "XDG_DATA_HOME=\"$1\" \"$2\" --decode < \"$3\"", "sh",
                                  tmp.path().string(), VANTOR_PROGRAM, mangled.string()},
                                 30000);
  ASSERT_EQ(r.exitCode, 0);
  const DecodedLog decoded = ParseDecodeOutput(r.out);
  EXPECT_EQ(decoded.in, Summaries(sent));
  EXPECT_EQ(decoded.out, Summaries(received));
  const std::vector<std::string> expected = {"?? unparsed: not a log line",
                                             "?? unparsed: 12:00:00:000 TX:", "?? unparsed: " + stamp + "01-3G."};
  EXPECT_EQ(decoded.other, expected);
}

// One TCP connection as text2pcap reads it: "I" packets from the POS, "O" packets from
// the emulator, each as offset-prefixed hex lines.
void WritePacket(std::ostream& out, char direction, const TData& bytes) {
  out << direction << '\n';
  for (std::size_t off = 0; off < bytes.size(); off += 16) {
    char head[24];
    std::snprintf(head, sizeof head, "%06zx", off);
    out << head;
    for (std::size_t i = off; i < bytes.size() && i < off + 16; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, " %02x", bytes[i]);
      out << b;
    }
    out << '\n';
  }
}

TData Join(const TData& a, const TData& b) {
  TData out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST_F(InspectorSession, WiresharkDissectorNamesEveryFrameAsTheDecoderDoes) {
  if (!OnPath("tshark") || !OnPath("text2pcap"))
    GTEST_SKIP() << "tshark and text2pcap are not installed (Debian packages tshark and wireshark-common; "
                    "scripts/deps.sh installs them)";
  ASSERT_GE(sent.size(), 3u);
  ASSERT_GE(received.size(), 4u);
  // After the session, frames a faulty POS might send: the dissector gives them the
  // decoder's verdicts.
  std::vector<TData> fromPos = sent;
  TData badChecksum = wire::EncodeFrame(Bytes({0x01, 0x24, 0x00, 0x01, 0x03}));
  badChecksum[6] = 0x3F;
  TData badLength = wire::EncodeFrame(Bytes({0x01, 0x15, 0x00, 0x01}));
  badLength[10] = 0x39;
  for (const TData& f :
       {badChecksum, badLength, wire::EncodeFrame(Bytes({0x01, 0x02, 0x00})),
        wire::EncodeFrame(Bytes({0x01, 0x24, 0x01, 0x01})), wire::EncodeFrame(TData{}), Bytes({0x30, 0x31, 0x03})})
    fromPos.push_back(f);
  TempDir tmp;
  for (const int port : {5001, 5002, 5005}) {
    SCOPED_TRACE(port);
    // Segments as TCP may deliver them: the first frame each way split over two
    // segments, two frames in one segment, the rest one per segment.
    const std::filesystem::path text = tmp.path() / ("session" + std::to_string(port) + ".txt");
    {
      std::ofstream out(text);
      const TData& first = fromPos[0];
      WritePacket(out, 'I', TData(first.begin(), first.begin() + 9));
      WritePacket(out, 'I', TData(first.begin() + 9, first.end()));
      WritePacket(out, 'I', Join(fromPos[1], fromPos[2]));
      for (std::size_t i = 3; i < fromPos.size(); ++i) WritePacket(out, 'I', fromPos[i]);
      const TData& reply = received[0];
      WritePacket(out, 'O', TData(reply.begin(), reply.begin() + 30));
      WritePacket(out, 'O', Join(TData(reply.begin() + 30, reply.end()), received[1]));
      WritePacket(out, 'O', Join(received[2], received[3]));
      for (std::size_t i = 4; i < received.size(); ++i) WritePacket(out, 'O', received[i]);
    }
    const std::filesystem::path pcap = tmp.path() / ("session" + std::to_string(port) + ".pcap");
    const ChildResult made = RunChild({"/usr/bin/env", "text2pcap", "-q", "-D", "-4", "10.0.0.1,10.0.0.2", "-T",
                                       "40000," + std::to_string(port), text.string(), pcap.string()},
                                      30000);
    ASSERT_EQ(made.exitCode, 0);

    // Lua scripts given with -X are loaded also when tshark runs as root (CI).
    const ChildResult r = RunChild(
        {"/usr/bin/env", "tshark", "-n", "-X", std::string("lua_script:") + VANTOR_DISSECTOR, "-r", pcap.string(), "-T",
         "fields", "-E", "aggregator=~", "-e", "tcp.srcport", "-e", "vantor.name", "-e", "vantor.summary"},
        60000);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> inNames, outNames, inSummaries, outSummaries;
    for (const std::string& line : Split(r.out, '\n')) {
      const std::vector<std::string> cols = Split(line, '\t');
      if (cols.size() < 3) continue;  // a segment that only starts a frame
      const bool byPos = cols[0] == "40000";
      for (const std::string& n : Split(cols[1], '~')) (byPos ? inNames : outNames).push_back(n);
      for (const std::string& s : Split(cols[2], '~')) (byPos ? inSummaries : outSummaries).push_back(s);
    }
    EXPECT_EQ(inNames, Names(fromPos));
    EXPECT_EQ(outNames, Names(received));
    EXPECT_EQ(inSummaries, Summaries(fromPos));
    EXPECT_EQ(outSummaries, Summaries(received));
  }
}

}  // namespace
}  // namespace vantor::test
