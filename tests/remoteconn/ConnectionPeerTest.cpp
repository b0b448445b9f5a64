// Who counts as one peer: loopback addresses of every form are one, a local
// account splits them, IPv4 and IPv4-mapped agree, IPv6 counts by /64; and
// the kernel's answer on who owns a local client's socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "RemoteConnTestSupport.h"
#include "remoteconn/ConnectionPeer.h"
#include "remoteconn/LocalSocketOwner.h"
#include "util/UniqueFd.h"

namespace {

sockaddr_storage Address(const std::string& text) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    address.ss_family = AF_INET;
  } else {
    EXPECT_EQ(1, inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr)) << text;
    address.ss_family = AF_INET6;
  }
  return address;
}

ConnectionPeer Peer(const std::string& text, long long account = ConnectionPeer::kNoAccount) {
  return ConnectionPeer::Of(Address(text), account);
}

}  // namespace

TEST(ConnectionPeer, WhichAddressesAreOnePeer) {
  struct Case {
    const char* a;
    long long accountA;
    const char* b;
    long long accountB;
    bool same;
  };
  const long long none = ConnectionPeer::kNoAccount;
  const Case cases[] = {
      {"127.0.0.1", none, "127.255.3.9", none, true},
      {"127.0.0.1", none, "::1", none, true},
      {"127.0.0.1", none, "::ffff:127.0.0.5", none, true},
      {"127.0.0.1", none, "128.0.0.1", none, false},
      {"127.0.0.1", none, "::2", none, false},
      {"192.0.2.1", none, "::ffff:192.0.2.1", none, true},
      {"192.0.2.1", none, "192.0.2.2", none, false},
      {"2001:db8:0:7::1", none, "2001:db8:0:7:ffff::2", none, true},
      {"2001:db8:0:7::1", none, "2001:db8:0:8::1", none, false},
      // A local account is one peer over every address it uses.
      {"127.0.0.1", 1000, "127.0.0.9", 1000, true},
      {"127.0.0.1", 1000, "192.0.2.1", 1000, true},
      {"127.0.0.1", 1000, "127.0.0.1", 1001, false},
      {"127.0.0.1", 1000, "127.0.0.1", none, false},
      {"192.0.2.1", 1000, "192.0.2.1", none, false},
  };
  for (const Case& c : cases) {
    const ConnectionPeer a = Peer(c.a, c.accountA);
    const ConnectionPeer b = Peer(c.b, c.accountB);
    EXPECT_EQ(c.same, a == b) << c.a << "/" << c.accountA << " vs " << c.b << "/" << c.accountB;
    // Equal peers must have equal hashes to work as keys of a hash table; different peers may
    // share a hash, so nothing is asked of them.
    if (c.same) {
      EXPECT_EQ(a.Hash(), b.Hash()) << c.a << " vs " << c.b;
    }
  }
  EXPECT_TRUE(Peer("::ffff:127.1.2.3").IsLocal());
  EXPECT_FALSE(Peer("192.0.2.1").IsLocal());
}

TEST(ConnectionPeer, LoopbackAndText) {
  const struct {
    const char* address;
    bool loopback;
    const char* text;
  } cases[] = {
      {"127.3.0.1", true, "127.3.0.1"},        {"::1", true, "::1"},
      {"::ffff:127.0.0.2", true, "127.0.0.2"}, {"::ffff:10.0.0.1", false, "10.0.0.1"},
      {"10.0.0.1", false, "10.0.0.1"},         {"2001:db8::1", false, "2001:db8::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.loopback, IsLoopbackAddress(Address(c.address))) << c.address;
    // A mapped address is written as plain IPv4, without its "::ffff:" prefix.
    EXPECT_EQ(c.text, rctest::S(AddressText(Address(c.address))));
  }
}

TEST(LocalSocketOwner, NamesTheAccountOfALocalClientOnly) {
  Tollomar::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in bound{};
  // The port is left at 0, so the kernel picks a free one and getsockname below reads it back.
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  ASSERT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound));
  // The backlog lets a client's connect finish before accept is called, so this single thread can
  // play both sides.
  ASSERT_EQ(0, listen(listener.get(), 4));
  ASSERT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length));
  const int port = ntohs(bound.sin_port);
  LocalSocketOwner owners;

  // Accepts the next connection; the owner the server-side lookup finds.
  auto ownerOfNext = [&](sockaddr_storage* remoteOut = nullptr, sockaddr_storage* localOut = nullptr) {
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    Tollomar::UniqueFd accepted(accept(listener.get(), reinterpret_cast<sockaddr*>(&remote), &remoteLength));
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // The lookup takes both ends of the connection, so the server's own end is read from the
    // accepted socket.
    getsockname(accepted.get(), reinterpret_cast<sockaddr*>(&local), &localLength);
    if (remoteOut != nullptr) *remoteOut = remote;
    if (localOut != nullptr) *localOut = local;
    // The accepted socket is closed only after Find has returned, so the connection is still open
    // on this side during the lookup.
    return owners.Find(remote, local);
  };

  rctest::Client own(port, "127.0.0.7");
  ASSERT_TRUE(own.connected());
  sockaddr_storage remote{};
  sockaddr_storage local{};
  // The client belongs to this process, so its owner is the effective user. Both addresses are
  // kept for the next check.
  EXPECT_EQ(static_cast<long long>(geteuid()), ownerOfNext(&remote, &local));
  // No such client: a port nobody connected from.
  reinterpret_cast<sockaddr_in&>(remote).sin_port = htons(1);
  // Only the remote port has changed, so the -1 comes from the missing client and not from a
  // different address.
  EXPECT_EQ(-1, owners.Find(remote, local));
  // A client that closed before the lookup has no owner worth trusting.
  { rctest::Client gone(port); }
  // The client has connected and closed again, but its connection still waits in the backlog, so
  // accept returns it.
  EXPECT_EQ(-1, ownerOfNext());

  // The skip leaves the test here, so it stands after the checks that need no root.
  if (!rctest::CanActAsOtherUser()) GTEST_SKIP() << "another account needs root";
  rctest::Client other(port, "127.0.0.8", rctest::kOtherUid);
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(rctest::kOtherUid, ownerOfNext());
}
