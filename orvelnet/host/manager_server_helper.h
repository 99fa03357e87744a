// The static receivers of the host library ORVEL.Base that libORVELNet calls.
// libORVELNet declares them and never defines them: the program links the
// host library that does (the real ORVEL.Base, or stand-ins/orvel-base).
//
// Threads: they are called on whatever thread ZelMDE delivers a notification,
// possibly several at once. The library catches anything they throw at its
// native boundary, so an exception never unwinds into ZelMDE. ErrorServer is
// also called on the host's own thread, from inside an operation that refused
// a text holding a NUL (ORVELNet::kErrTextHoldsNul); what it throws there
// passes to the operation's caller.
#pragma once

#include <cstdint>
#include <string>

#include "orvelnet/host/event_cli_evn.h"

namespace ORVELBase {

class ManagerServerHelper {
 public:
  ManagerServerHelper() = delete;

  static void SessionCloseServer(std::uint64_t sesid);
  static void SessionAbortServer(std::uint64_t sesid);
  static void ObjectAbortServer(std::uint64_t sesid, std::uint64_t objid);
  static void BlockEndServer(std::uint64_t objid, bool isCommit);
  static void ErrorServer(std::uint64_t objid, std::int32_t err, const std::u16string& text);
  // Called once per field of a delivered event; `evn` lives until the event's
  // handler returns and is refilled for the next field.
  static void CliEventServer(const EventCliEvn& evn);
};

}  // namespace ORVELBase
