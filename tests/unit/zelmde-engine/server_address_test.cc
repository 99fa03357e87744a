// How a server Host turns into libpq's host and port lists: one server or a
// cluster, ports per server, IPv6 in brackets, the database, "?standby", and
// the Hosts that name no usable server.
#include "stand-ins/zelmde-engine/postgres/server_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

namespace pg = zelmde_engine::postgres;

// Looks a key up in the option list built for this address and target. The first match wins, and
// an absent key gives "(none)", so a test can tell an option left out from one set to an empty
// value.
std::string Option(const pg::ServerAddress& address, pg::ServerTarget target,
                   const std::string& key) {
  for (const auto& [name, value] : pg::ConnectOptions(address, "u", "p", target)) {
    if (name == key) return value;
  }
  return "(none)";
}

TEST(ServerAddressTest, ServersPortsAndDatabaseBecomeLibpqLists) {
  struct Case {
    // A Host with no database part, such as "db1", is expected to yield "orvel".
    const char* host;
    // For one server without a port, ports stays empty; as soon as there are several, each gets an
    // entry, so "db1,db2:6000,[::1]:6001/x" gives "5432,6000,6001".
    std::string hosts, ports, database;
    bool several, standby;
    // Unlike hosts, this form puts the brackets back around IPv6 and spells out the port even when
    // ports is empty.
    std::string list;
  } cases[] = {
      {"db1", "db1", "", "orvel", false, false, "db1:5432"},
      {"db1/plant", "db1", "", "plant", false, false, "db1:5432"},
      {"db1:5433/plant", "db1", "5433", "plant", false, false, "db1:5433"},
      {"db1,db2,db3/orvel", "db1,db2,db3", "5432,5432,5432", "orvel", true, false,
       "db1:5432,db2:5432,db3:5432"},
      {"db1,db2:6000,[::1]:6001/x", "db1,db2,::1", "5432,6000,6001", "x", true, false,
       "db1:5432,db2:6000,[::1]:6001"},
      {"[fe80::1]/orvel", "fe80::1", "", "orvel", false, false, "[fe80::1]:5432"},
      {"db1,db2/orvel?standby", "db1,db2", "5432,5432", "orvel", true, true, "db1:5432,db2:5432"},
      {"db1?standby", "db1", "", "orvel", false, true, "db1:5432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    pg::ServerAddress address = pg::ParseServerHost(c.host, 5432);
    EXPECT_EQ(address.invalid, "");
    EXPECT_EQ(address.host, c.hosts);
    EXPECT_EQ(address.ports, c.ports);
    EXPECT_EQ(address.database, c.database);
    EXPECT_EQ(address.several, c.several);
    EXPECT_EQ(address.standbyReads, c.standby);
    EXPECT_EQ(pg::ServerList(address), c.list);
    // An empty ports must still reach libpq as the default passed to the parser, here 5432.
    EXPECT_EQ(Option(address, pg::ServerTarget::kPrimary, "port"),
              c.ports.empty() ? "5432" : c.ports);
  }
}

TEST(ServerAddressTest, HostsThatNameNoUsableServerSayWhy) {
  struct Case {
    const char* host;
    // Only a fragment of the message. 0 and 65536 sit just outside the port range, and "54x2" must
    // fail as a whole rather than be read as 54.
    const char* why;
  } cases[] = {
      {"db1,,db3/orvel", "a server name is missing"},
      {"db1,/orvel", "a server name is missing"},
      {"db1:0", "not a number from 1 to 65535"},
      {"db1:65536", "not a number from 1 to 65535"},
      {"db1:54x2", "not a number from 1 to 65535"},
      {"db1:", "not a number from 1 to 65535"},
      {":5432", "a server name is missing"},
      {"[::1", "not closed"},
      {"[]:5432", "not closed"},
      {"[::1]x", "is not a number"},
      {"::1/orvel", "needs brackets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    pg::ServerAddress address = pg::ParseServerHost(c.host, 5432);
    EXPECT_NE(address.invalid.find(c.why), std::string::npos) << address.invalid;
    // A rejected Host leaves no server behind, not even the good names in "db1,,db3/orvel".
    EXPECT_EQ(address.host, "");
  }
}

// A cluster's connections ask for the primary, a reader's reads with
// "?standby" prefer a standby; one server is taken whatever it is.
TEST(ServerAddressTest, AHostWithoutServerLeavesTheServerListEmpty) {
  // Naming no server is not an error: invalid stays empty too, so a caller has to check host to
  // notice it.
  for (const char* host : {"", "/orvel", "?standby"}) {
    SCOPED_TRACE(host);
    pg::ServerAddress address = pg::ParseServerHost(host, 5432);
    EXPECT_EQ(address.host, "");
    EXPECT_EQ(address.invalid, "");
  }
}

TEST(ServerAddressTest, ClusterConnectionsAskForTheServerTheyNeed) {
  pg::ServerAddress one = pg::ParseServerHost("db1/orvel", 5432);
  pg::ServerAddress cluster = pg::ParseServerHost("db1,db2/orvel", 5432);
  EXPECT_EQ(Option(one, pg::ServerTarget::kPrimary, "target_session_attrs"), "(none)");
  // With one server there is nothing to choose between, so the option is left out even when a
  // standby is preferred.
  EXPECT_EQ(Option(one, pg::ServerTarget::kStandbyIfAny, "target_session_attrs"), "(none)");
  // libpq passes over servers whose sessions are read-only, so this finds the primary wherever it
  // stands in the list.
  EXPECT_EQ(Option(cluster, pg::ServerTarget::kPrimary, "target_session_attrs"), "read-write");
  // libpq falls back to any listed server when none is a standby, so reads still work without one.
  EXPECT_EQ(Option(cluster, pg::ServerTarget::kStandbyIfAny, "target_session_attrs"),
            "prefer-standby");
}

}  // namespace
