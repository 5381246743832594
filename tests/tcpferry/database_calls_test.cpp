// The database calls and gethostname through a real server, answered from
// the host's /etc/hosts, /etc/services and /etc/protocols.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>

#include "tests/tcpferry/loopback.h"

namespace tcpferry_test {
namespace {

using DatabaseCallTest = SocketTest;

// The network-order port as the client holds it: its two bytes read as a
// little-endian number.
uint32_t NetworkPort(uint16_t port) { return htons(port); }

TEST_F(DatabaseCallTest, HostByNameAnswersInTheHostTail) {
  Block request(268, 0x55);
  request.Text(0, "localhost");
  std::vector<uint8_t> reply = Reply(Call(kGetHostByName, request));
  ASSERT_EQ(reply.size(), 268u);
  EXPECT_EQ(TextAt(reply, 0, 128), "localhost");  // the request's own field
  EXPECT_EQ(TextAt(reply, 128, 128), "localhost");
  EXPECT_EQ(reply[128 + 9], 0);  // the rest of the name field is NULs
  EXPECT_EQ(reply[255], 0);
  EXPECT_EQ(U16At(reply, 256), 2);  // AF_INET
  EXPECT_EQ(U16At(reply, 258), 4);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 260, reply.begin() + 264),
            (std::vector<uint8_t>{127, 0, 0, 1}));
  // Dotted addresses are answered too.
  reply = Reply(Call(kGetHostByName, Block(268).Text(0, "127.0.0.1")));
  EXPECT_EQ(U32At(reply, 260), htonl(INADDR_LOOPBACK));
  // A name without its NUL ends at its field's last byte: the fields after
  // it are never read as part of it.
  Block unterminated(268, 'a');
  EXPECT_EQ(Call(kGetHostByName, unterminated), 0);
}

TEST_F(DatabaseCallTest, HostByAddressOfLoopback) {
  Block request(188, 0x33);
  uint8_t loopback[4] = {127, 0, 0, 1};
  request.Bytes(0, loopback, 4).U32(40, 0xAAAA0004).U32(44, 0xBBBB0002);  // low 16 bits passed
  std::vector<uint8_t> reply = Reply(Call(kGetHostByAddr, request));
  ASSERT_EQ(reply.size(), 188u);
  EXPECT_EQ(TextAt(reply, 48, 128), "localhost");
  EXPECT_EQ(U16At(reply, 176), 2);
  EXPECT_EQ(U16At(reply, 178), 4);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 180, reply.begin() + 188),
            (std::vector<uint8_t>{127, 0, 0, 1, 0, 0, 0, 0}));
  // A length past the 40-byte address field is refused, not read.
  request.U32(40, 41);
  EXPECT_EQ(Call(kGetHostByAddr, request), 0);
  EXPECT_EQ(LastError(), kWSAEFAULT);
  // Another family: the stack's error, and 0.
  request.U32(40, 4).U32(44, 23);
  EXPECT_EQ(Call(kGetHostByAddr, request), 0);
  EXPECT_EQ(LastError(), kWSAEAFNOSUPPORT);
}

TEST_F(DatabaseCallTest, ServiceByPortWithTheTopBitSet) {
  // 443 in network order is the bytes 01 BB: as a 16-bit number BB01h, top
  // bit set, so the answer's port field is FFFFBB01h.
  Block request(216, 0x44);
  request.U32(0, 0x12340000 | NetworkPort(443)).Text(4, "tcp");
  std::vector<uint8_t> reply = Reply(Call(kGetServByPort, request));
  ASSERT_EQ(reply.size(), 216u);
  EXPECT_EQ(TextAt(reply, 84, 80), "https");
  EXPECT_EQ(U32At(reply, 164), 0xFFFFBB01u);
  EXPECT_EQ(TextAt(reply, 168, 48), "tcp");
  // A port below 80h in its low byte stays positive: 7 is 0700h.
  reply = Reply(Call(kGetServByPort, Block(216).U32(0, NetworkPort(7)).Text(4, "udp")));
  EXPECT_EQ(TextAt(reply, 84, 80), "echo");
  EXPECT_EQ(U32At(reply, 164), 0x0700u);
  EXPECT_EQ(TextAt(reply, 168, 48), "udp");
}

TEST_F(DatabaseCallTest, ServiceByName) {
  Block request(292, 0x66);
  request.Text(0, "www").Text(80, "tcp");  // an alias finds the service
  std::vector<uint8_t> reply = Reply(Call(kGetServByName, request));
  ASSERT_EQ(reply.size(), 292u);
  EXPECT_EQ(TextAt(reply, 160, 80), "http");
  EXPECT_EQ(U32At(reply, 240), NetworkPort(80));
  EXPECT_EQ(TextAt(reply, 244, 48), "tcp");
  EXPECT_EQ(reply[291], 0);  // the protocol field NUL-filled to its end
  // An empty protocol field is passed as an empty string, which names no
  // protocol: nothing is found (a missing protocol would have found echo).
  EXPECT_EQ(Call(kGetServByName, Block(292).Text(0, "echo").Text(80, "")), 0);
  EXPECT_EQ(LastError(), kWSANO_DATA);
}

TEST_F(DatabaseCallTest, ProtocolsAtTheirOwnOffsetsAndWidths) {
  // By name: the number in 16 bits at 256.
  Block request(258, 0x77);
  request.Text(0, "UDP");  // an alias
  std::vector<uint8_t> reply = Reply(Call(kGetProtoByName, request));
  ASSERT_EQ(reply.size(), 258u);
  EXPECT_EQ(TextAt(reply, 128, 128), "udp");
  EXPECT_EQ(U16At(reply, 256), 17);
  // By number: a fresh 132-byte block, the number in 32 bits at 128, and
  // the low 16 bits of the request passed.
  reply = Reply(Call(kGetProtoByNumber, Fields({0xFFFF0006})));
  ASSERT_EQ(reply.size(), 132u);
  EXPECT_EQ(TextAt(reply, 0, 128), "tcp");
  EXPECT_EQ(reply[127], 0);
  EXPECT_EQ(U32At(reply, 128), 6u);
  EXPECT_EQ(Call(kGetProtoByNumber, std::vector<uint8_t>{1, 0}), 0);  // too short: nothing read
}

TEST_F(DatabaseCallTest, FailingLookupsReturnZeroAndKeepTheirError) {
  struct Case {
    const char* what;
    uint16_t index;
    std::vector<uint8_t> block;
    std::vector<int32_t> errors;  // what call 40 may report
  };
  const Case cases[] = {
      {"host by name", kGetHostByName, Block(268).Text(0, kNoSuchHost).bytes(), {kWSAHOST_NOT_FOUND}},
      {"service by name", kGetServByName, Block(292).Text(0, "nosuchservice").Text(80, "tcp").bytes(),
       {kWSANO_DATA}},
      {"service by port", kGetServByPort, Block(216).U32(0, NetworkPort(1)).Text(4, "nosuchproto").bytes(),
       {kWSANO_DATA}},
      {"protocol by name", kGetProtoByName, Block(258).Text(0, "nosuchprotocol").bytes(), {kWSANO_DATA}},
      {"protocol by number", kGetProtoByNumber, Fields({250}), {kWSANO_DATA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.index, c.block), 0);  // never -1
    int32_t error = LastError();
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
  }
}

TEST_F(DatabaseCallTest, HostNameWithinItsRoom) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected), 0);
  std::vector<uint8_t> reply = Reply(Call(kGetHostName, Fields({128})));
  ASSERT_EQ(reply.size(), 132u);
  EXPECT_EQ(TextAt(reply, 4, 128), expected);
  // More room than the field: at most 128 is passed.
  reply = Reply(Call(kGetHostName, Fields({0x7FFF})));
  EXPECT_EQ(TextAt(reply, 4, 128), expected);
  // Too little room: -1, the stack's WSAEFAULT.
  EXPECT_EQ(Call(kGetHostName, Fields({1})), -1);
  EXPECT_EQ(LastError(), kWSAEFAULT);
}

}  // namespace
}  // namespace tcpferry_test
