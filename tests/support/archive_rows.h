// An archive-shaped table (ID Int32, DT DateTime, VAL Double, STATE Int32)
// built from plain numbers, for tests that write archives through ORVELNet.
// Threads: any. Failure: as the table model's (std::bad_alloc).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"

namespace test_support {

// One row per entry: {ID, DT as Unix seconds, VAL, STATE}. `client` turns
// the seconds into date-times by its own rule.
ORVELNetLib::DataTable ArchiveRows(ORVELNetLib::ORVELNet& client, const std::u16string& name,
                                   const std::vector<std::array<double, 4>>& rows);

}  // namespace test_support
