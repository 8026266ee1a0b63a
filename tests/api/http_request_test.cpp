// The request reader and the Host rule: tables of byte streams and host names, no
// sockets. Every stream is fed whole and byte by byte, which must come out the same.
#include <gtest/gtest.h>

#include "api/access.h"
#include "api/http_request.h"

namespace vantor::test {
namespace {

using api::HttpRequestReader;
using State = HttpRequestReader::State;

// What one run of the reader comes to. `used` counts the bytes taken from the start of the stream,
// so bytes.mid(used) is what the reader left for the next request.
struct ReadOutcome {
  State state;
  int status = 0;
  QByteArray body;
  qsizetype used = 0;
};

// Feeds `bytes` in pieces of `piece` bytes, as far as the reader takes them, the way a
// connection does (the head is looked at, then the body is read).
ReadOutcome Read(const QByteArray& bytes, qsizetype piece, qint64 maxBody = 64) {
  HttpRequestReader reader(maxBody);
  qsizetype used = 0;
  // `offered` is the end of the window shown to the reader and `used` its start. Bytes the reader
  // does not take stay in the window and are offered again with the next piece: with pieces of 7
  // and nothing taken, the second call sees bytes 0 to 13.
  qsizetype offered = 0;
  while (reader.state() == State::Head || reader.state() == State::Body) {
    offered = std::min(bytes.size(), std::max(offered, used) + piece);
    const qsizetype took = reader.Feed(bytes.constData() + used, offered - used);
    used += took;
    // Ends a stream that stops short of a whole request; without this the loop would never end. A
    // call that takes the head of a stream offered whole goes round once more, with the same end,
    // for the body.
    if (took == 0 && offered == bytes.size()) break;
  }
  return {reader.state(), reader.refusal().status, reader.body(), used};
}

struct StreamCase {
  const char* name;
  QByteArray bytes;
  State state;
  int status;       // of a refusal
  QByteArray body;  // of a whole request
};

class Reader : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Reader, WholeAndByteByByte) {
  const StreamCase& c = GetParam();
  // The whole stream, single bytes, and pieces of 7 that cut lines and chunks at arbitrary places.
  // The braced list needs one type throughout, hence qsizetype{1}.
  for (const qsizetype piece : {c.bytes.size(), qsizetype{1}, qsizetype{7}}) {
    const ReadOutcome r = Read(c.bytes, piece);
    EXPECT_EQ(r.state, c.state) << "pieces of " << piece;
    EXPECT_EQ(r.status, c.status) << "pieces of " << piece;
    if (c.state == State::Done) {
      EXPECT_EQ(r.body, c.body) << "pieces of " << piece;
      // Nothing past the request is taken: what follows it is the next one's.
      EXPECT_EQ(c.bytes.mid(r.used), QByteArray("NEXT")) << "pieces of " << piece;
    }
  }
}

// Ends after the Host line, without the empty line that closes a head: each case adds its own
// header lines and must then close the head itself.
const QByteArray kHead = "POST /api/v1/speed HTTP/1.1\r\nHost: 127.0.0.1:5080\r\n";

// The body limit is the 64 that Read passes by default: a declared 65 is refused before any body
// comes, and chunks are counted together, hex 20 and 21 being 32 + 33 = 65. Chunk sizes are hex,
// so A announces ten bytes, and a size with more digits than 64 bits hold is malformed (400), not
// too large (413). HeadTooLong never closes its head, so the refusal cannot wait for the empty
// line. ControlInValue adds its zero byte as a char, since a literal would be cut there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    ::testing::Values(
        StreamCase{"GetWithoutBody", "GET / HTTP/1.1\r\nHost: h\r\n\r\nNEXT", State::Done, 0, ""},
        StreamCase{"DeclaredLength", kHead + "Content-Length: 5\r\n\r\nhelloNEXT", State::Done, 0, "hello"},
        StreamCase{"Chunked", kHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\nNEXT",
                   State::Done, 0, "hello"},
        StreamCase{"ChunkedWithTrailer",
                   kHead + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\nNEXT", State::Done,
                   0, "0123456789"},
        StreamCase{"DeclaredTooLong", kHead + "Content-Length: 65\r\n\r\n", State::Failed, 413, ""},
        StreamCase{"ChunkedTooLong",
                   kHead + "Transfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'a') + "\r\n21\r\n" +
                       QByteArray(33, 'b'),
                   State::Failed, 413, ""},
        StreamCase{"ChunkSizeTooLong", kHead + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n",
                   State::Failed, 400, ""},
        StreamCase{"ChunkSizeNotHex", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", State::Failed, 400, ""},
        StreamCase{"ChunkWithoutItsLineEnd", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", State::Failed,
                   400, ""},
        StreamCase{"LengthAndChunked", kHead + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", State::Failed,
                   400, ""},
        StreamCase{"OtherCoding", kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::Failed, 501, ""},
        StreamCase{"TwoLengths", kHead + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"SignedLength", kHead + "Content-Length: +3\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"FoldedLine", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"BareLineFeed", "GET / HTTP/1.1\nHost: h\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"AbsoluteTarget", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"HttpTwo", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", State::Failed, 400, ""},
        StreamCase{"ControlInValue", QByteArray("GET / HTTP/1.1\r\nHost: h\r\nX: a") + '\0' + "b\r\n\r\n",
                   State::Failed, 400, ""},
        StreamCase{"HeadTooLong", "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'x'), State::Failed, 431, ""}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

TEST(ReaderHead, StopsAfterTheHeadSoThatTheBodyIsReadOnlyWhenAllowed) {
  HttpRequestReader reader;
  const QByteArray head = kHead + "Content-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  // One call takes the head and no more, though the body's bytes are in the same buffer. This
  // gives the caller a point between the two at which it can answer the Expect header or refuse
  // the request.
  EXPECT_EQ(reader.Feed(head + "body"), head.size());
  EXPECT_EQ(reader.state(), State::Body);
  EXPECT_EQ(reader.headBytes(), head.size());
  EXPECT_EQ(reader.head().Header("expect"), "100-continue");
  EXPECT_EQ(reader.Feed("body"), 4);
  EXPECT_EQ(reader.state(), State::Done);
  reader.Reset();
  EXPECT_EQ(reader.state(), State::Head);
  EXPECT_TRUE(reader.body().isEmpty());
}

TEST(ReaderHead, KeepAliveByVersionAndConnectionHeader) {
  const auto keeps = [](const QByteArray& version, const QByteArray& connection) {
    HttpRequestReader reader;
    QByteArray bytes = "GET / " + version + "\r\nHost: h\r\n";
    // A null array, which is what {} gives, means no Connection line at all; an empty but non-null
    // one would send the line with an empty value.
    if (!connection.isNull()) bytes += "Connection: " + connection + "\r\n";
    reader.Feed(bytes + "\r\n");
    EXPECT_EQ(reader.state(), State::Done);
    return reader.head().KeepsAlive();
  };
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay. The header is a
  // list read without regard to case, so Close counts as the second item after Upgrade.
  EXPECT_TRUE(keeps("HTTP/1.1", {}));
  EXPECT_FALSE(keeps("HTTP/1.1", "close"));
  EXPECT_FALSE(keeps("HTTP/1.1", "Upgrade, Close"));
  EXPECT_FALSE(keeps("HTTP/1.0", {}));
  EXPECT_TRUE(keeps("HTTP/1.0", "keep-alive"));
}

struct HostCase {
  const char* host;
  const char* bind;
  bool own;
};

class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, Rule) {
  const HostCase& c = GetParam();
  EXPECT_EQ(api::IsOwnHost(c.host, api::AccessPolicy{c.bind, 5080, {}}), c.own) << c.host << " bound to " << c.bind;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hosts,
    ::testing::Values(HostCase{"127.0.0.1:5080", "127.0.0.1", true}, HostCase{"localhost:5080", "127.0.0.1", true},
                      HostCase{"LocalHost:5080", "127.0.0.1", true}, HostCase{"[::1]:5080", "127.0.0.1", true},
                      HostCase{"127.0.0.2:5080", "127.0.0.2", true}, HostCase{"127.0.0.1:5080", "127.0.0.2", true},
                      HostCase{"[::1]:5080", "::1", true}, HostCase{"192.168.1.5:5080", "192.168.1.5", true},
                      HostCase{"192.168.1.5:5080", "0.0.0.0", true}, HostCase{"[fe80::1]:5080", "::", true},
                      HostCase{"evil.example:5080", "127.0.0.1", false},
                      HostCase{"evil.example:5080", "0.0.0.0", false}, HostCase{"127.0.0.1:8080", "127.0.0.1", true},
                      HostCase{"127.0.0.1", "127.0.0.1", true}, HostCase{"127.0.0.1:65536", "127.0.0.1", false},
                      HostCase{"127.0.0.1:+80", "127.0.0.1", false}, HostCase{"127.0.0.1:", "127.0.0.1", false},
                      HostCase{"127.0.0.3:5080", "127.0.0.2", false}, HostCase{"10.0.0.1:5080", "192.168.1.5", false},
                      HostCase{"::1:5080", "::1", false}, HostCase{"[127.0.0.1]:5080", "127.0.0.1", false},
                      HostCase{"[::1]x:5080", "::1", false}, HostCase{"", "127.0.0.1", false}));

// The port is not looked at (a container's mapping shows the API on a port of its own);
// a name is served only when the API asks for a token.
TEST(HostsByName, AreOwnOnlyWithAToken) {
  EXPECT_TRUE(api::IsOwnHost("localhost", api::AccessPolicy{"127.0.0.1", 5080, {}}));
  EXPECT_TRUE(api::IsOwnHost("[::1]", api::AccessPolicy{"127.0.0.1", 5080, {}}));
  // This line and the next differ only in the token. With one, a name still has to be well formed:
  // a label may hold a hyphen inside, as site-2 does, but -bad starts with one and a..b has an
  // empty label.
  EXPECT_FALSE(api::IsOwnHost("vantor:5080", api::AccessPolicy{"0.0.0.0", 5080, {}}));
  EXPECT_TRUE(api::IsOwnHost("vantor:5080", api::AccessPolicy{"0.0.0.0", 5080, "s3cret"}));
  EXPECT_TRUE(api::IsOwnHost("site-2.lab.example", api::AccessPolicy{"0.0.0.0", 5080, "s3cret"}));
  EXPECT_FALSE(api::IsOwnHost("-bad.example:5080", api::AccessPolicy{"0.0.0.0", 5080, "s3cret"}));
  EXPECT_FALSE(api::IsOwnHost("a..b:5080", api::AccessPolicy{"0.0.0.0", 5080, "s3cret"}));
}

}  // namespace
}  // namespace vantor::test
