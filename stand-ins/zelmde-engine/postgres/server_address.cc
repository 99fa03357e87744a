// Parsing a server Host into libpq's host and port lists.
#include "stand-ins/zelmde-engine/postgres/server_address.h"

#include <charconv>

namespace zelmde_engine::postgres {

namespace {

// Matched only at the very end of Host and cut off before the split at '/', so it never ends up in
// the database name.
constexpr std::string_view kStandbySuffix = "?standby";

// Takes decimal digits only, from 1 to 65535, and leaves `port` untouched on failure. The limit of
// five characters keeps the value at 99999 or less, so it can't overflow; "00080" passes as 80,
// while "5432x" fails because parsing stops before the end.
bool ParsePort(std::string_view text, std::uint32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value == 0 || value > 65535) return false;
  port = value;
  return true;
}

// One server of the list: "name", "name:port", "[v6]" or "[v6]:port".
bool ParseServer(std::string_view text, std::uint32_t default_port, std::string& name,
                 std::uint32_t& port, std::string& why) {
  port = default_port;
  if (text.empty()) {
    why = "a server name is missing in the host list";
    return false;
  }
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    // close == 1 is "[]", an address with nothing in it, refused with the same text.
    if (close == std::string_view::npos || close == 1) {
      why = "an IPv6 address in brackets is not closed";
      return false;
    }
    // The name is kept without its brackets; ServerList puts them back for display.
    name = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':' || !ParsePort(rest.substr(1), port)) {
      why = "the port after " + std::string(text.substr(0, close + 1)) +
            " is not a number from 1 to 65535";
      return false;
    }
    return true;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    name = std::string(text);
    return true;
  }
  // With a second colon, as in "::1", the port can't be told from the address, so brackets are
  // required.
  if (text.find(':', colon + 1) != std::string_view::npos) {
    why = "an IPv6 address needs brackets: [" + std::string(text) + "]";
    return false;
  }
  name = std::string(text.substr(0, colon));
  if (name.empty()) {
    why = "a server name is missing before :" + std::string(text.substr(colon + 1));
    return false;
  }
  if (!ParsePort(text.substr(colon + 1), port)) {
    why = "the port of " + name + " is not a number from 1 to 65535";
    return false;
  }
  return true;
}

}  // namespace

ServerAddress ParseServerHost(std::string_view host, std::uint32_t port) {
  ServerAddress address;
  address.port = port;
  if (host.size() >= kStandbySuffix.size() &&
      host.substr(host.size() - kStandbySuffix.size()) == kStandbySuffix) {
    address.standbyReads = true;
    host.remove_suffix(kStandbySuffix.size());
  }
  // A '/' inside brackets cannot occur; the first one ends the server list.
  std::size_t slash = host.find('/');
  std::string_view servers = host.substr(0, slash);
  // "db1/" names no database and keeps the default one.
  if (slash != std::string_view::npos && slash + 1 < host.size()) {
    address.database = std::string(host.substr(slash + 1));
  }
  // No server at all leaves `host` empty for the caller to say so.
  if (servers.empty()) return address;
  std::string names, ports;
  bool other_port = false;
  std::size_t count = 0;
  // A trailing comma, as in "db1,", sets `start` to the end of the list; the empty piece then
  // reaches ParseServer, which refuses it.
  for (std::size_t start = 0;;) {
    std::size_t comma = servers.find(',', start);
    std::string_view one =
        servers.substr(start, comma == std::string_view::npos ? servers.npos : comma - start);
    std::string name;
    std::uint32_t server_port = 0;
    // One bad server refuses the whole list: `host` is filled only after the loop, so it stays
    // empty even when earlier servers parsed.
    if (!ParseServer(one, port, name, server_port, address.invalid)) return address;
    if (count++ != 0) {
      names += ',';
      ports += ',';
    }
    names += name;
    ports += std::to_string(server_port);
    other_port = other_port || server_port != port;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  address.host = std::move(names);
  address.several = count > 1;
  // With default port 5432, "db1" and "db1:5432" leave `ports` empty, "db1:5433" gives "5433", and
  // "db1,db2:5433" gives "5432,5433", one entry per host.
  if (address.several || other_port) address.ports = std::move(ports);
  return address;
}

// Walks the host and port lists in step: hosts "db1,::1" with ports "5432,5433" give
// "db1:5432,[::1]:5433".
std::string ServerList(const ServerAddress& address) {
  std::string list;
  std::size_t host_start = 0, port_start = 0;
  const std::string default_port = std::to_string(address.port);
  for (;;) {
    std::size_t host_end = address.host.find(',', host_start);
    std::string name = address.host.substr(
        host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
    std::string port = default_port;
    std::size_t port_end = std::string::npos;
    if (!address.ports.empty()) {
      port_end = address.ports.find(',', port_start);
      port = address.ports.substr(
          port_start, port_end == std::string::npos ? std::string::npos : port_end - port_start);
    }
    if (!list.empty()) list += ',';
    // ParseServer lets a colon into a name only from inside brackets, so a colon here marks an
    // address that needs them again.
    list += name.find(':') != std::string::npos ? "[" + name + "]" : name;
    list += ':' + port;
    if (host_end == std::string::npos) break;
    host_start = host_end + 1;
    // When the ports run out before the hosts, `port_start` stays put and the last port serves the
    // remaining hosts.
    port_start = port_end == std::string::npos ? port_start : port_end + 1;
  }
  return list;
}

}  // namespace zelmde_engine::postgres
