// ProcQueryPeriod: the archived values of one parameter over a period, up to
// a limit, read by the stored procedure READ_ARCH_RANGE.

#include "orvelnet/client/orvel_net.h"

#include <string>

#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/native/block.h"
#include "orvelnet/query/result_array.h"

namespace ORVELNetLib {

DataTable ORVELNet::ProcQueryPeriod(std::int32_t id, DateTime time_beg, DateTime time_end,
                                    std::u16string_view TableName, std::int32_t lim) {
  if (!client_detail::CrossesWhole(TableName)) {
    client_detail::ReportNulRefused(ObjId, u"ProcQueryPeriod", u"TableName");
    return DataTable(std::u16string(TableName));
  }
  const query_detail::ResultArray array;
  // The server expects NAME=READ_ARCH here, although the procedure is
  // READ_ARCH_RANGE.
  std::u16string parameterText = u"NAME=READ_ARCH\r\nTABLE_NAME=";
  parameterText += TableName;
  const AnsiCopy parameters(parameterText);
  {
    const native_detail::Block block(native_detail::ClientObject::Database, ObjId,
                                     native_detail::kQueryBlock);
    mMDBCliProc(ObjId, "READ_ARCH_RANGE", parameters.c_str(), array.get(), false, false);
    mMDBCliFldInt(ObjId, "ID", id);
    // Whole Unix seconds, sent as doubles; each taken just before its field.
    mMDBCliFldDouble(ObjId, "DT_BEG", static_cast<double>(DateTimeToUnixTime(time_beg)));
    mMDBCliFldDouble(ObjId, "DT_END", static_cast<double>(DateTimeToUnixTime(time_end)));
    mMDBCliFldInt(ObjId, "LIM", lim);
    mMDBCliPost(ObjId);
  }
  return GetDataTable(array.get(), TableName);
}

}  // namespace ORVELNetLib
