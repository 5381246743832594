// The database calls and gethostname through a real server, answered from
// the host's /etc/hosts, /etc/services and /etc/protocols.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>

#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

using DatabaseCallTest = SocketTest;

// The network-order port as the client holds it: its two bytes read as a
// little-endian number.
uint32_t NetworkPort(uint16_t port) { return htons(port); }

// The host entry at `tail` of a host reply answers 127.0.0.1 as localhost,
// the rest of the name field NULs and the address field zero-filled.
void ExpectLocalhostEntry(const std::vector<uint8_t>& reply, size_t tail) {
  namespace entry = call::host_entry;
  EXPECT_EQ(TextAt(reply, tail + entry::kName, entry::kNameSize), "localhost");
  EXPECT_EQ(BytesAt(reply, tail + entry::kName + 9, entry::kNameSize - 9),
            std::vector<uint8_t>(entry::kNameSize - 9, 0));
  EXPECT_EQ(U16At(reply, tail + entry::kAddressType), 2);  // AF_INET
  EXPECT_EQ(U16At(reply, tail + entry::kAddressLength), 4);
  EXPECT_EQ(BytesAt(reply, tail + entry::kAddress, entry::kAddressSize),
            (std::vector<uint8_t>{127, 0, 0, 1, 0, 0, 0, 0}));
}

TEST_F(DatabaseCallTest, HostByNameAnswersInTheHostTail) {
  namespace field = call::gethostbyname;
  Block request(field::kSize, 0x55);
  request.Text(field::kName, "localhost");
  std::vector<uint8_t> reply = Reply(Call(call::kGetHostByName, request));
  ASSERT_EQ(reply.size(), field::kSize);
  EXPECT_EQ(TextAt(reply, field::kName, field::kNameSize), "localhost");  // the request's own field
  ExpectLocalhostEntry(reply, field::kHost);
  // Dotted addresses are answered too.
  reply = Reply(Call(call::kGetHostByName, Block(field::kSize).Text(field::kName, "127.0.0.1")));
  EXPECT_EQ(U32At(reply, field::kHost + call::host_entry::kAddress), htonl(INADDR_LOOPBACK));
  // A name without its NUL ends at its field's last byte: the fields after
  // it are never read as part of it.
  Block unterminated(field::kSize, 'a');
  EXPECT_EQ(Call(call::kGetHostByName, unterminated), 0);
}

TEST_F(DatabaseCallTest, HostByAddressOfLoopback) {
  namespace field = call::gethostbyaddr;
  Block request(field::kSize, 0x33);
  uint8_t loopback[4] = {127, 0, 0, 1};
  request.Bytes(field::kAddress, loopback, 4)
      .U32(field::kAddressLength, 0xAAAA0004)  // low 16 bits passed
      .U32(field::kAddressType, 0xBBBB0002);
  std::vector<uint8_t> reply = Reply(Call(call::kGetHostByAddr, request));
  ASSERT_EQ(reply.size(), field::kSize);
  ExpectLocalhostEntry(reply, field::kHost);
  // A length past the address field is refused, not read.
  request.U32(field::kAddressLength, field::kAddressSize + 1);
  EXPECT_EQ(Call(call::kGetHostByAddr, request), 0);
  EXPECT_EQ(LastError(), WSAEFAULT);
  // Another family: the stack's error, and 0.
  request.U32(field::kAddressLength, 4).U32(field::kAddressType, 23);
  EXPECT_EQ(Call(call::kGetHostByAddr, request), 0);
  EXPECT_EQ(LastError(), WSAEAFNOSUPPORT);
}

TEST_F(DatabaseCallTest, ServiceByPortWithTheTopBitSet) {
  namespace field = call::getservbyport;
  namespace entry = call::service_entry;
  // 443 in network order is the bytes 01 BB: as a 16-bit number BB01h, top
  // bit set, so the answer's port field is FFFFBB01h.
  Block request(field::kSize, 0x44);
  request.U32(field::kPort, 0x12340000 | NetworkPort(443)).Text(field::kProtocol, "tcp");
  std::vector<uint8_t> reply = Reply(Call(call::kGetServByPort, request));
  ASSERT_EQ(reply.size(), field::kSize);
  EXPECT_EQ(TextAt(reply, field::kService + entry::kName, entry::kNameSize), "https");
  EXPECT_EQ(U32At(reply, field::kService + entry::kPort), 0xFFFFBB01u);
  EXPECT_EQ(TextAt(reply, field::kService + entry::kProtocol, entry::kProtocolSize), "tcp");
  // A port below 80h in its low byte stays positive: 7 is 0700h.
  reply = Reply(Call(call::kGetServByPort,
                     Block(field::kSize).U32(field::kPort, NetworkPort(7)).Text(field::kProtocol, "udp")));
  EXPECT_EQ(TextAt(reply, field::kService + entry::kName, entry::kNameSize), "echo");
  EXPECT_EQ(U32At(reply, field::kService + entry::kPort), 0x0700u);
  EXPECT_EQ(TextAt(reply, field::kService + entry::kProtocol, entry::kProtocolSize), "udp");
}

TEST_F(DatabaseCallTest, ServiceByName) {
  namespace field = call::getservbyname;
  namespace entry = call::service_entry;
  Block request(field::kSize, 0x66);
  request.Text(field::kName, "www").Text(field::kProtocol, "tcp");  // an alias finds the service
  std::vector<uint8_t> reply = Reply(Call(call::kGetServByName, request));
  ASSERT_EQ(reply.size(), field::kSize);
  EXPECT_EQ(TextAt(reply, field::kService + entry::kName, entry::kNameSize), "http");
  EXPECT_EQ(U32At(reply, field::kService + entry::kPort), NetworkPort(80));
  EXPECT_EQ(TextAt(reply, field::kService + entry::kProtocol, entry::kProtocolSize), "tcp");
  EXPECT_EQ(reply[field::kSize - 1], 0);  // the protocol field NUL-filled to its end
  // An empty protocol field is passed as an empty string, which names no
  // protocol: nothing is found (a missing protocol would have found echo).
  EXPECT_EQ(Call(call::kGetServByName,
                 Block(field::kSize).Text(field::kName, "echo").Text(field::kProtocol, "")),
            0);
  EXPECT_EQ(LastError(), WSANO_DATA);
}

TEST_F(DatabaseCallTest, ProtocolsAtTheirOwnOffsetsAndWidths) {
  // By name: the number in 16 bits.
  namespace by_name = call::getprotobyname;
  Block request(by_name::kSize, 0x77);
  request.Text(by_name::kName, "UDP");  // an alias
  std::vector<uint8_t> reply = Reply(Call(call::kGetProtoByName, request));
  ASSERT_EQ(reply.size(), by_name::kSize);
  EXPECT_EQ(TextAt(reply, by_name::kOfficialName, by_name::kOfficialNameSize), "udp");
  EXPECT_EQ(U16At(reply, by_name::kNumber), 17);
  // By number: a fresh block, the number in 32 bits, and the low 16 bits of
  // the request passed.
  namespace by_number = call::getprotobynumber;
  reply = Reply(Call(call::kGetProtoByNumber, Fields({0xFFFF0006})));
  ASSERT_EQ(reply.size(), by_number::kReplySize);
  EXPECT_EQ(TextAt(reply, by_number::kReplyName, by_number::kReplyNameSize), "tcp");
  EXPECT_EQ(reply[by_number::kReplyName + by_number::kReplyNameSize - 1], 0);
  EXPECT_EQ(U32At(reply, by_number::kReplyNumber), 6u);
  EXPECT_EQ(Call(call::kGetProtoByNumber, std::vector<uint8_t>{1, 0}), 0);  // too short: nothing read
}

TEST_F(DatabaseCallTest, FailingLookupsReturnZeroAndKeepTheirError) {
  struct Case {
    const char* what;
    uint16_t index;
    std::vector<uint8_t> block;
    std::vector<int32_t> errors;  // what call 40 may report
  };
  const Case cases[] = {
      {"host by name",
       call::kGetHostByName,
       Block(call::gethostbyname::kSize).Text(call::gethostbyname::kName, kNoSuchHost).bytes(),
       {WSAHOST_NOT_FOUND}},
      {"service by name",
       call::kGetServByName,
       Block(call::getservbyname::kSize)
           .Text(call::getservbyname::kName, "nosuchservice")
           .Text(call::getservbyname::kProtocol, "tcp")
           .bytes(),
       {WSANO_DATA}},
      {"service by port",
       call::kGetServByPort,
       Block(call::getservbyport::kSize)
           .U32(call::getservbyport::kPort, NetworkPort(1))
           .Text(call::getservbyport::kProtocol, "nosuchproto")
           .bytes(),
       {WSANO_DATA}},
      {"protocol by name",
       call::kGetProtoByName,
       Block(call::getprotobyname::kSize)
           .Text(call::getprotobyname::kName, "nosuchprotocol")
           .bytes(),
       {WSANO_DATA}},
      {"protocol by number", call::kGetProtoByNumber, Fields({250}), {WSANO_DATA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.index, c.block), 0);  // never -1
    int32_t error = LastError();
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
  }
}

TEST_F(DatabaseCallTest, HostNameWithinItsRoom) {
  namespace field = call::gethostname;
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected), 0);
  std::vector<uint8_t> reply = Reply(Call(call::kGetHostName, Fields({field::kNameSize})));
  ASSERT_EQ(reply.size(), field::kSize);
  EXPECT_EQ(TextAt(reply, field::kName, field::kNameSize), expected);
  // More room than the field: at most the field is passed.
  reply = Reply(Call(call::kGetHostName, Fields({0x7FFF})));
  EXPECT_EQ(TextAt(reply, field::kName, field::kNameSize), expected);
  // Too little room: -1, the stack's WSAEFAULT.
  EXPECT_EQ(Call(call::kGetHostName, Fields({1})), -1);
  EXPECT_EQ(LastError(), WSAEFAULT);
}

}  // namespace
}  // namespace tcpferry_test
