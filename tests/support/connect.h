// The one way the tests, fuzzers and benchmarks log a client in: an ORVELNet
// object given a host, a port and a login, after CreateSession.
//
// Ownership: the caller owns the client (and closes its session, or lets
// the client's destructor do it). Threads: any. Failure: none of its own;
// `opened` says whether the session opened, and the library told the host
// why not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvelnet/client/orvel_net.h"

namespace test_support {

// What CreateSession is given. Intentionally copyable.
struct Login {
  std::u16string host;  // a database file, or "server/database"
  std::uint32_t port = 0;
  std::optional<std::string> user;      // UTF-8; left unset when nullopt
  std::optional<std::string> password;  // UTF-8; left unset when nullopt
  int capacity = 64;                    // the client's session limit
};

// A client after CreateSession with exactly these settings; `opened` tells
// whether the session opened.
std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const Login& login, bool& opened);

}  // namespace test_support
