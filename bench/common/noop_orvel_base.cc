// ORVEL.Base receivers that do the minimum, for the library's benchmarks:
// the client object's handler tables name the handlers, which name these.
// CliEventServer reads one member of the record, so that the event
// handler's work cannot be optimised away.

#include <benchmark/benchmark.h>

#include "orvelnet/host/manager_server_helper.h"

namespace ORVELBase {

void ManagerServerHelper::SessionCloseServer(std::uint64_t) {}
void ManagerServerHelper::SessionAbortServer(std::uint64_t) {}
void ManagerServerHelper::ObjectAbortServer(std::uint64_t, std::uint64_t) {}
void ManagerServerHelper::BlockEndServer(std::uint64_t, bool) {}
void ManagerServerHelper::ErrorServer(std::uint64_t, std::int32_t, const std::u16string&) {}
void ManagerServerHelper::CliEventServer(const EventCliEvn& evn) {
  benchmark::DoNotOptimize(evn.FldCurrent);
}

}  // namespace ORVELBase
