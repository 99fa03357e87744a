// SQLQuery: one SQL statement in one block; the answer as a table.

#include "orvelnet/client/orvel_net.h"

#include <string>

#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/native/block.h"
#include "orvelnet/query/result_array.h"

namespace ORVELNetLib {

DataTable ORVELNet::SQLQuery(std::u16string_view sqlstring, std::u16string_view TableName) {
  // Refused before the array is made: nothing of the request is sent.
  if (!client_detail::CrossesWhole(sqlstring)) {
    client_detail::ReportNulRefused(ObjId, u"SQLQuery", u"sqlstring");
    return DataTable(std::u16string(TableName));
  }
  if (!client_detail::CrossesWhole(TableName)) {
    client_detail::ReportNulRefused(ObjId, u"SQLQuery", u"TableName");
    return DataTable(std::u16string(TableName));
  }
  const query_detail::ResultArray array;
  // The table name goes with the statement bare, as its parameter text.
  const AnsiCopy sql(sqlstring);
  const AnsiCopy parameters(TableName);
  {
    const native_detail::Block block(native_detail::ClientObject::Database, ObjId,
                                     native_detail::kQueryBlock);
    mMDBCliSql(ObjId, sql.c_str(), parameters.c_str(), array.get(), false, false);
    mMDBCliPost(ObjId);
  }  // ZelMDE has filled the array once the block has ended
  // The copies go before the array, once the table holds its own values; if
  // the conversion throws, both are released on the way out all the same.
  return GetDataTable(array.get(), TableName);
}

}  // namespace ORVELNetLib
