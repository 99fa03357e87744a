// CreateData: one text of the server's calculation table T_CALC, the second
// field of one record.

#include "orvelnet/client/orvel_net.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvelnet/native/block.h"
#include "orvelnet/query/result_array.h"

namespace ORVELNetLib {
namespace {

// The field of T_CALC's records that holds the text, counted from 0.
constexpr std::size_t kTextField = 1;

// The text of field kTextField in record `indexrec` of a filled array, up to
// its first zero byte; the empty text whenever there is nothing to read: no
// array, a record number outside the records, a missing record or field, a
// length of 0, or a reader that reports an error.
std::u16string ReadCalcText(MDArray* array, std::int32_t indexrec) {
  if (array == nullptr) return {};
  if (indexrec < 0 || indexrec >= MDARecCount(array)) return {};
  MDRData* record = MDARec(array, 0, indexrec);
  if (record == nullptr) return {};

  const std::int32_t fieldCount = array->Type.FldCount;
  if (fieldCount <= static_cast<std::int32_t>(kTextField)) return {};
  std::vector<MDRField*> fields(static_cast<std::size_t>(fieldCount), nullptr);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    MDRTypFldN(&array->Type, static_cast<std::uint32_t>(i), &fields[i]);
  }
  MDRField* field = fields[kTextField];
  if (field == nullptr) return {};

  // The length only tells an empty field from one that is not; it does not
  // bound the text.
  std::uint32_t length = 0;
  if (MDRGetTextLen(field, record, &length) != REC_OK || length == 0) return {};
  const char* text = nullptr;
  if (MDRGetTextPtr(field, record, &text) != REC_OK) return {};
  return FromAnsi(text);
}

}  // namespace

std::u16string ORVELNet::CreateData(std::int32_t indexrec) {
  const query_detail::ResultArray array;
  {
    const native_detail::Block block(native_detail::ClientObject::Database, ObjId,
                                     native_detail::kQueryBlock);
    mMDBCliSql(ObjId, "SELECT * FROM T_CALC", "T_CALC", array.get(), false, false);
    mMDBCliPost(ObjId);
  }
  // The text is copied out before the array is destroyed.
  return ReadCalcText(array.get(), indexrec);
}

}  // namespace ORVELNetLib
