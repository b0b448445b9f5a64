// Which waiting connection gives way to a new one: the per-peer limit, the
// overall limit, the grace of young connections, logged-on and checking
// connections kept, peers' shares, and trusted peers first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cctype>
#include <string>
#include <vector>

#include "remoteconn/ConnectionAdmission.h"

using ConnectionAdmission::Decision;
using ConnectionAdmission::Served;

namespace {

ConnectionPeer Peer(char name) {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0xC0000200u + static_cast<unsigned char>(name));  // 192.0.2.x
  return ConnectionPeer::Of(address, ConnectionPeer::kNoAccount);
}

}  // namespace

TEST(ConnectionAdmission, Rules) {
  // A served connection: peer, age in seconds, then "L" logged on or "C"
  // checking its password ("A9C"); plain ones wait. Peers in lower case
  // (served or newcomer) are trusted.
  struct Case {
    const char* name;
    int maxConnections;
    int maxPerPeer;
    std::vector<std::string> served;
    char newcomer;
    Decision::Kind kind;
    // Index into served of the connection that has to go, or -1 when none does, which covers both
    // a refusal and a newcomer that finds room.
    int giveWay;
  };
  // Two rows traced. With B60, A6, A9 and a limit of 2, A is full; 6 and 9 are both past the grace
  // of 5, so the older A9 goes, index 2, and B60 is left alone. With B1, B1, B2, A60L and 4
  // places, B holds three against the newcomer's none, so its oldest, B2 at index 2, goes even
  // within the grace.
  const Case cases[] = {
      {"room: taken", 4, 2, {"A1"}, 'A', Decision::TAKE, -1},
      {"own peer full, all young: refused", 8, 2, {"A1", "A2"}, 'A', Decision::REFUSE_PEER_FULL, -1},
      {"own peer full: its oldest past grace, not another's",
       8,
       2,
       {"B60", "A6", "A9"},
       'A',
       Decision::TAKE,
       2},
      {"a password check keeps its place", 8, 2, {"A9C", "A6"}, 'A', Decision::TAKE, 1},
      {"logged-on ones never give way", 4, 2, {"A60L", "A60L", "A60L", "A9"}, 'A', Decision::TAKE, 3},
      {"full of logged-on: refused", 2, 2, {"A60L", "B60L"}, 'C', Decision::REFUSE_FULL, -1},
      {"full: a larger peer gives way though young",
       4,
       4,
       {"B1", "B1", "B2", "A60L"},
       'O',
       Decision::TAKE,
       2},
      {"full, equal shares: the young keep their place",
       3,
       4,
       {"A1", "B1", "C1"},
       'O',
       Decision::REFUSE_FULL,
       -1},
      {"full, equal shares: the oldest past grace", 3, 4, {"A1", "B7", "C6"}, 'O', Decision::TAKE, 1},
      {"full: the oldest past grace, whoever its peer",
       4,
       4,
       {"O1", "O2", "A60", "B60"},
       'O',
       Decision::TAKE,
       2},
      {"full: own old one rather than a smaller peer's",
       4,
       4,
       {"O1", "O9", "A60", "B60"},
       'O',
       Decision::TAKE,
       1},
      {"full: the largest peer first", 5, 4, {"A60", "B1", "B3", "B2", "C60"}, 'O', Decision::TAKE, 2},
      {"full of young ones: a trusted newcomer takes the oldest untrusted place",
       3,
       4,
       {"A1", "B2", "c3"},
       'o',
       Decision::TAKE,
       1},
      {"a trusted newcomer: untrusted ones first, however young",
       3,
       4,
       {"c60", "A0", "B1"},
       'o',
       Decision::TAKE,
       2},
      {"a trusted newcomer among trusted: past grace, whoever",
       3,
       4,
       {"c1", "d9", "E0L"},
       'o',
       Decision::TAKE,
       1},
      {"a trusted newcomer at its own limit: only its own",
       3,
       1,
       {"A60", "o1"},
       'o',
       Decision::REFUSE_PEER_FULL,
       -1},
      {"an untrusted newcomer: trusted ones keep their place past grace",
       2,
       4,
       {"c60", "d60"},
       'O',
       Decision::REFUSE_FULL,
       -1},
      {"an untrusted newcomer: a trusted peer's larger share gives way",
       3,
       4,
       {"c1", "c2", "D60L"},
       'O',
       Decision::TAKE,
       1},
  };
  // One time is used for every row and handed to Decide, so the ages are exact however long the
  // test runs.
  const ConnectionAdmission::Clock::time_point now = ConnectionAdmission::Clock::now();
  for (const Case& c : cases) {
    ConnectionLimits limits;
    limits.maxConnections = c.maxConnections;
    limits.maxPendingPerPeer = c.maxPerPeer;
    // The ages in the table keep clear of the limit itself: up to 3 seconds is young, from 6 on is
    // past the grace.
    limits.pendingGraceSeconds = 5;
    std::vector<Served> served;
    for (const std::string& text : c.served) {
      // For a plain entry such as "A6" this is the last digit, which matches neither letter, so
      // the entry waits.
      const char flag = text.back();
      const bool loggedOn = flag == 'L';
      const bool checking = flag == 'C';
      // stoi stops at the first character that is no digit, so "A60L" gives 60.
      const int age = std::stoi(text.substr(1));
      // The two flags differ only for a password check: "A9C" gives true and false, "A6" true and
      // true, "A60L" false and false. The check still counts toward its peer's limit but cannot be
      // picked, which is why A6 goes in the row with A9C.
      served.push_back({Peer(text[0]), now - std::chrono::seconds(age), !loggedOn, !loggedOn && !checking,
                        std::islower(static_cast<unsigned char>(text[0])) != 0});
    }
    // Trust is handed to Decide apart from the peer, whose address says nothing about it.
    const bool trusted = std::islower(static_cast<unsigned char>(c.newcomer)) != 0;
    const Decision decision = ConnectionAdmission::Decide(served, Peer(c.newcomer), now, limits, trusted);
    EXPECT_EQ(c.kind, decision.kind) << c.name;
    EXPECT_EQ(c.giveWay, decision.giveWay) << c.name;
  }
}
