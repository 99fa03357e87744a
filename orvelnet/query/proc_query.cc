// ProcQuery: the archived values of a list of parameters at one moment,
// read by the stored procedure READ_ARCH.

#include "orvelnet/client/orvel_net.h"

#include <string>

#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/native/block.h"
#include "orvelnet/query/result_array.h"

namespace ORVELNetLib {

DataTable ORVELNet::ProcQuery(std::span<const std::int32_t> id, std::int64_t dt,
                              std::u16string_view TableName) {
  if (!client_detail::CrossesWhole(TableName)) {
    client_detail::ReportNulRefused(ObjId, u"ProcQuery", u"TableName");
    return DataTable(std::u16string(TableName));
  }
  const query_detail::ResultArray array;
  std::u16string parameterText = u"TABLE_NAME=";
  parameterText += TableName;
  const AnsiCopy parameters(parameterText);
  // The procedure takes 32-bit Unix seconds: the low 32 bits of dt, read as
  // signed (2^32 + 5 sends 5, 2^31 sends -2^31). Every identifier gets it.
  const auto unixSeconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(dt));
  {
    const native_detail::Block block(native_detail::ClientObject::Database, ObjId,
                                     native_detail::kQueryBlock);
    mMDBCliProc(ObjId, "READ_ARCH", parameters.c_str(), array.get(), false, false);
    // One procedure call carries all pairs, one after another.
    for (const std::int32_t parameterId : id) {
      mMDBCliFldInt(ObjId, "ID", parameterId);
      mMDBCliFldUnixDT(ObjId, "DT", unixSeconds);
    }
    mMDBCliPost(ObjId);
  }
  return GetDataTable(array.get(), TableName);
}

}  // namespace ORVELNetLib
