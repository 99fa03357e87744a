// GetDataTable: a filled result array becomes a table with one typed column
// per field and one row per record.

#include "orvelnet/client/orvel_net.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/unix_time.h"
#include "orvelnet/query/value_type.h"

namespace ORVELNetLib {
namespace {

// The field's name, held in the descriptor itself: up to its NUL, and never
// past the name's own bytes should the NUL be missing.
std::u16string FieldName(const MDRField& field) {
  const char* end = std::find(std::begin(field.Name), std::end(field.Name), '\0');
  return FromAnsiBytes(std::string_view(field.Name, static_cast<std::size_t>(end - field.Name)));
}

// What the column pass learnt of field i: its descriptor, the code it had
// then and the column type that code gave. Only a field with a descriptor
// and a code of 1 to 12 is readable; the others' cells stay null.
struct ResultColumn {
  MDRField* field = nullptr;
  std::int32_t code = 0;
  CellType type = CellType::String;
  bool readable = false;
};

// One readable column of the row pass: what the column pass learnt of it,
// its writer, and its value slots when it is of a fixed width (opened for
// every record at once, so that a cell costs one store), else null.
struct ReadColumn {
  ResultColumn described;
  ColumnWriter cells;
  void* slots = nullptr;
};

// Reads the cells of one conversion, record by record, field by field.
// Texts are decoded straight into their column, so a short text costs no
// allocation of its own. The local offset is taken once, when the conversion
// starts: every date-time of one answer is converted under the same offset,
// by the arithmetic of UnixTimeToDateTime (Int32UnixTimes).
class CellReader {
 public:
  CellReader() = default;

  // Fills cell `row` of `column` from its field in `record`. The code is
  // read from the descriptor now: while it is still the column pass's, its
  // getter is called at once; otherwise the getter the code now names is
  // called only if it still gives the column's own type. A getter that
  // reports an error, a text of length 0 and a null text pointer leave the
  // cell null; so does a code that no longer gives the column's type. Every
  // slot of a fixed-width column is written or made null here.
  // REQUIRES: column.described.readable.
  //
  // The dispatch is on the column pass's code, which the loop has at hand,
  // rather than on the code just read through the descriptor: the branch
  // does not wait for that load, and the check of the fresh code is a plain
  // comparison that always goes the same way.
  ORVELNET_CELL_INLINE void Fill(ReadColumn& column, std::size_t row, MDRData* record) const {
    switch (column.described.code) {
      case MDT_BOOL:
        return FillAs<MDT_BOOL>(column, row, record);
      case MDT_BYTE:
        return FillAs<MDT_BYTE>(column, row, record);
      case MDT_SMALL:
        return FillAs<MDT_SMALL>(column, row, record);
      case MDT_INT:
        return FillAs<MDT_INT>(column, row, record);
      case MDT_FLOAT:
        return FillAs<MDT_FLOAT>(column, row, record);
      case MDT_DOUBLE:
        return FillAs<MDT_DOUBLE>(column, row, record);
      case MDT_TEXT:
        return FillAs<MDT_TEXT>(column, row, record);
      case MDT_TEXT2:
        return FillAs<MDT_TEXT2>(column, row, record);
      case MDT_BLOB:
        return FillAs<MDT_BLOB>(column, row, record);
      case MDT_UNIXDT:
        return FillAs<MDT_UNIXDT>(column, row, record);
      case MDT_UNIXMDT:
        return FillAs<MDT_UNIXMDT>(column, row, record);
      case MDT_CURRENCY:
        return FillAs<MDT_CURRENCY>(column, row, record);
      default:
        LeaveNull(column, row);  // not reached: a readable column's code is 1 to 12
        return;
    }
  }

  // Leaves the cell of `row` null: a slot of a fixed-width column must be
  // made so; a text or byte cell is null until set.
  static void LeaveNull(ReadColumn& column, std::size_t row) {
    if (column.slots != nullptr) column.cells.LeaveNull(row);
  }

 private:
  // Fill of a column whose column pass's code was `Code`.
  template <std::int32_t Code>
  ORVELNET_CELL_INLINE void FillAs(ReadColumn& column, std::size_t row, MDRData* record) const {
    MDRField* field = column.described.field;
    const std::int32_t code = field->TypeId;
    if (code == Code) [[likely]] {
      Read<Code>(column, row, record, field);
    } else {
      FillChanged(column, row, record, field, code);
    }
  }

  // Fill of a cell whose code is no longer the column pass's.
  [[gnu::noinline]] void FillChanged(ReadColumn& column, std::size_t row, MDRData* record,
                                     MDRField* field, std::int32_t code) const {
    if (query_detail::CellTypeOfCode(code) != column.described.type) {
      LeaveNull(column, row);
      return;
    }
    switch (code) {
      case MDT_BOOL:
        return Read<MDT_BOOL>(column, row, record, field);
      case MDT_BYTE:
        return Read<MDT_BYTE>(column, row, record, field);
      case MDT_SMALL:
        return Read<MDT_SMALL>(column, row, record, field);
      case MDT_INT:
        return Read<MDT_INT>(column, row, record, field);
      case MDT_FLOAT:
        return Read<MDT_FLOAT>(column, row, record, field);
      case MDT_DOUBLE:
        return Read<MDT_DOUBLE>(column, row, record, field);
      case MDT_TEXT:
        return Read<MDT_TEXT>(column, row, record, field);
      case MDT_TEXT2:
        return Read<MDT_TEXT2>(column, row, record, field);
      case MDT_BLOB:
        return Read<MDT_BLOB>(column, row, record, field);
      case MDT_UNIXDT:
        return Read<MDT_UNIXDT>(column, row, record, field);
      case MDT_UNIXMDT:
        return Read<MDT_UNIXMDT>(column, row, record, field);
      case MDT_CURRENCY:
        return Read<MDT_CURRENCY>(column, row, record, field);
      default:
        LeaveNull(column, row);  // not reached: a code of a column type is 1 to 12
        return;
    }
  }

  // Reads the cell with the getter of `Code` and stores it.
  // REQUIRES: `Code` gives the column's type.
  template <std::int32_t Code>
  ORVELNET_CELL_INLINE void Read(ReadColumn& column, std::size_t row, MDRData* record,
                                 MDRField* field) const {
    if constexpr (Code == MDT_BOOL) {
      // Any byte may come back: nonzero is true, stored as 1.
      NativeBool value = 0;
      const RecError status = MDRGetAsBool(field, record, &value);
      Store(column, row, status, static_cast<std::uint8_t>(value != 0 ? 1 : 0));
    } else if constexpr (Code == MDT_BYTE) {
      std::uint8_t value = 0;
      const RecError status = MDRGetAsByte(field, record, &value);
      Store(column, row, status, value);
    } else if constexpr (Code == MDT_SMALL) {
      std::int16_t value = 0;
      const RecError status = MDRGetAsSmall(field, record, &value);
      Store(column, row, status, value);
    } else if constexpr (Code == MDT_INT) {
      std::int32_t value = 0;
      const RecError status = MDRGetAsInt(field, record, &value);
      Store(column, row, status, value);
    } else if constexpr (Code == MDT_FLOAT) {
      float value = 0;
      const RecError status = MDRGetAsFloat(field, record, &value);
      Store(column, row, status, value);
    } else if constexpr (Code == MDT_DOUBLE) {
      double value = 0;
      const RecError status = MDRGetAsDouble(field, record, &value);
      Store(column, row, status, value);
    } else if constexpr (Code == MDT_TEXT || Code == MDT_TEXT2) {
      // The length only tells an empty text from one that is not; the text
      // runs to its NUL.
      const char* text = TextPointer(field, record);
      if (text != nullptr) column.cells.PutAnsiText(row, text, codePage_);
    } else if constexpr (Code == MDT_BLOB) {
      std::uint32_t length = 0;
      const char* bytes = TextPointer(field, record, &length);
      if (bytes != nullptr) {
        column.cells.PutBytes(row, std::span<const std::uint8_t>(
                                       reinterpret_cast<const std::uint8_t*>(bytes), length));
      }
    } else if constexpr (Code == MDT_UNIXDT) {
      std::int32_t seconds = 0;
      if (MDRGetAsUnixDT(field, record, &seconds) == REC_OK) {
        Store(column, row, REC_OK, unixTimes_(seconds));
      } else {
        LeaveNull(column, row);
      }
    } else if constexpr (Code == MDT_UNIXMDT) {
      double value = 0;
      const RecError status = MDRGetAsUnixMDT(field, record, &value);
      Store(column, row, status, value);
    } else {
      static_assert(Code == MDT_CURRENCY);
      double value = 0;
      const RecError status = MDRGetAsCurrency(field, record, &value);
      Store(column, row, status, value);
    }
  }

  // Writes the getter's value into the slot of `row`, or makes the cell
  // null when the getter reported an error. REQUIRES: T is the column's
  // storage type, its slots open.
  template <typename T>
  ORVELNET_CELL_INLINE static void Store(ReadColumn& column, std::size_t row, RecError status,
                                         T value) {
    if (status == REC_OK) [[likely]] {
      static_cast<T*>(column.slots)[row] = value;
    } else {
      column.cells.LeaveNull(row);
    }
  }

  // The text or byte pointer of a field whose length is not 0, else null.
  static const char* TextPointer(MDRField* field, MDRData* record,
                                 std::uint32_t* lengthOut = nullptr) {
    std::uint32_t length = 0;
    if (MDRGetTextLen(field, record, &length) != REC_OK || length == 0) return nullptr;
    const char* text = nullptr;
    if (MDRGetTextPtr(field, record, &text) != REC_OK) return nullptr;
    if (lengthOut != nullptr) *lengthOut = length;
    return text;
  }

  const unix_time::Int32UnixTimes unixTimes_{unix_time::LocalOffsetTicks()};
  const CodePage codePage_ = CodePage::System();
};

}  // namespace

DataTable ORVELNet::GetDataTable(MDArray* pArr, std::u16string_view TableName) const {
  DataTable table{std::u16string(TableName)};
  if (pArr == nullptr) return table;

  // Column pass. The descriptors are fetched once, into a table as long as
  // the field count (any number of fields), and serve the row pass as well.
  const std::int32_t fieldCount = pArr->Type.FldCount;
  const std::size_t n = fieldCount > 0 ? static_cast<std::size_t>(fieldCount) : 0;
  std::vector<ResultColumn> columns(n);
  for (std::size_t i = 0; i < n; ++i) {
    ResultColumn& column = columns[i];
    MDRTypFldN(&pArr->Type, static_cast<std::uint32_t>(i), &column.field);
    // A missing descriptor still takes its place, so that column i stays
    // field i; it gets no name, no type and no values.
    std::u16string name;
    if (column.field != nullptr) {
      name = FieldName(*column.field);
      column.code = column.field->TypeId;
      if (const auto type = query_detail::CellTypeOfCode(column.code)) {
        column.type = *type;
        column.readable = true;
      }
    }
    table.Columns().Add(std::move(name), column.type);
  }

  // Row pass: the record count once, then every record in order. Only the
  // readable columns are visited: the others' cells stay null. A
  // fixed-width column gets a slot per record up front, each written or
  // made null below before the table is returned.
  const std::int32_t recordCount = MDARecCount(pArr);
  const std::size_t records = recordCount > 0 ? static_cast<std::size_t>(recordCount) : 0;
  if (records > 0) table.Reserve(records);
  CellReader reader;
  std::vector<ReadColumn> readable;
  readable.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!columns[i].readable) continue;
    ColumnWriter cells = table.Writer(static_cast<int>(i));
    readable.push_back({columns[i], cells, records > 0 ? cells.OpenSlots(records) : nullptr});
  }
  for (std::size_t r = 0; r < records; ++r) {
    MDRData* record = MDARec(pArr, 0, static_cast<std::int32_t>(r));
    const std::size_t row = table.NewRow().Index();
    if (record == nullptr) {
      // Nothing to read: the row stays null.
      for (ReadColumn& column : readable) CellReader::LeaveNull(column, row);
      continue;
    }
    for (ReadColumn& column : readable) reader.Fill(column, row, record);
  }
  return table;
}

}  // namespace ORVELNetLib
