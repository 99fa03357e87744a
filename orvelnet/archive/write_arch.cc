// ORVELNet::WriteArch: posts every row of a table inside one block on the
// database client object.
//
// Every text and byte copy handed to ZelMDE lives in one CopyArena that
// outlives the block: ZelMDE may keep the pointers until the block ends. The
// block is ended by a guard, so an exception thrown while it is open (an
// allocation failure, an error of the table model) ends it before it leaves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/archive/copy_arena.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"
#include "orvelnet/native/block.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {
namespace {

using archive_detail::CopyArena;

// The text of every new row: an empty text, never a null pointer.
constexpr char kEmptyText[] = "";
// Columns whose dispatch is unrolled together; see WriteFields.
constexpr std::size_t kUnrolledColumns = 8;

// The field operation that writes a column's cells.
enum class FieldOp : std::uint8_t { Int, Double, UnixMDT, Text, Bool, Byte, Float, Blob };

struct HandledType {
  std::u16string_view typeName;
  FieldOp op;
};

// Searched in this order, by exact type name, case included; every other
// type (System.Int16 among them) writes no field.
constexpr HandledType kHandledTypes[] = {
    {u"System.Int32", FieldOp::Int},        {u"System.Double", FieldOp::Double},
    {u"System.DateTime", FieldOp::UnixMDT}, {u"System.String", FieldOp::Text},
    {u"System.Boolean", FieldOp::Bool},     {u"System.Byte", FieldOp::Byte},
    {u"System.Single", FieldOp::Float},     {u"System.Byte[]", FieldOp::Blob},
};

std::optional<FieldOp> FieldOpFor(std::u16string_view typeName) {
  for (const HandledType& handled : kHandledTypes) {
    if (handled.typeName == typeName) return handled.op;
  }
  return std::nullopt;
}

// A column that writes a field, resolved once per call.
struct FieldColumn {
  ColumnReader cells;
  FieldOp op;
  const char* name;  // ANSI copy in the call's arena
};

// Makes the ANSI and byte copies of one call and sends the fields of its
// rows. Every copy goes into the arena, which the caller keeps alive until
// the block has ended.
class FieldWriter {
 public:
  FieldWriter(std::uint32_t obj, CopyArena& arena)
      : obj_(obj),
        codePage_(CodePage::System()),
        // One offset for the whole block: every date-time of one write is
        // taken with the same local offset, and the zone is read once.
        offsetTicks_(unix_time::LocalOffsetTicks()),
        arena_(arena) {}

  // A NUL-terminated ANSI copy of `text`, padded with NULs to `minSize` bytes.
  const char* CopyText(std::u16string_view text, std::size_t minSize = 0) {
    ansi_.clear();
    codePage_.EncodeAppend(text, ansi_);
    return arena_.CopyText(ansi_, minSize);
  }

  // The ANSI copy of a text cell, in a buffer of at least its length plus
  // one byte. Pure ASCII is the same bytes in every system code page (the
  // premise of CodePage's own fast path), so it is narrowed straight into
  // the arena; anything else goes through the code page.
  const char* CopyCellText(std::u16string_view text) {
    char16_t units = 0;
    for (const char16_t unit : text) units |= unit;
    if (units >= 0x80) return CopyText(text, text.size() + 1);
    char* copy = arena_.Allocate(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) copy[i] = static_cast<char>(text[i]);
    copy[text.size()] = '\0';
    return copy;
  }

  // The fields of one row, in column order. With CheckNulls false, REQUIRES
  // that no cell of any field is null.
  template <bool CheckNulls>
  void WriteFields(const std::vector<FieldColumn>& fields, std::size_t row) {
    // Each column position of a block of kUnrolledColumns gets its own copy
    // of the dispatch, so that the branch of every position sees the same
    // type row after row and is predicted; one shared dispatch costs a
    // mispredicted jump per cell.
    const FieldColumn* field = fields.data();
    std::size_t left = fields.size();
    for (; left >= kUnrolledColumns; left -= kUnrolledColumns, field += kUnrolledColumns) {
      WriteCells<kUnrolledColumns, CheckNulls>(field, row);
    }
    switch (left) {
      case 7:
        WriteCells<7, CheckNulls>(field, row);
        break;
      case 6:
        WriteCells<6, CheckNulls>(field, row);
        break;
      case 5:
        WriteCells<5, CheckNulls>(field, row);
        break;
      case 4:
        WriteCells<4, CheckNulls>(field, row);
        break;
      case 3:
        WriteCells<3, CheckNulls>(field, row);
        break;
      case 2:
        WriteCells<2, CheckNulls>(field, row);
        break;
      case 1:
        WriteCells<1, CheckNulls>(field, row);
        break;
      default:
        break;
    }
  }

 private:
  template <std::size_t Count, bool CheckNulls>
  [[gnu::always_inline]] inline void WriteCells(const FieldColumn* field, std::size_t row) {
    WriteCell<CheckNulls>(*field, row);
    if constexpr (Count > 1) WriteCells<Count - 1, CheckNulls>(field + 1, row);
  }

  template <bool CheckNulls>
  [[gnu::always_inline]] inline void WriteCell(const FieldColumn& field, std::size_t row) {
    const ColumnReader& cells = field.cells;
    // A null cell has no value to send: its field is left out of the row.
    if (CheckNulls && cells.IsNull(row)) return;
    switch (field.op) {
      case FieldOp::Int:
        mMDBCliFldInt(obj_, field.name, cells.Get<std::int32_t>(row));
        break;
      case FieldOp::Double:
        mMDBCliFldDouble(obj_, field.name, cells.Get<double>(row));
        break;
      case FieldOp::UnixMDT:
        mMDBCliFldUnixMDT(obj_, field.name,
                          static_cast<double>(unix_time::DateTimeToUnixTime(
                              cells.Get<DateTime>(row), offsetTicks_)));
        break;
      case FieldOp::Text:
        WriteText(field, row);
        break;
      case FieldOp::Bool:
        mMDBCliFldBool(obj_, field.name, cells.Get<bool>(row));
        break;
      case FieldOp::Byte:
        mMDBCliFldByte(obj_, field.name, cells.Get<std::uint8_t>(row));
        break;
      case FieldOp::Float:
        mMDBCliFldFloat(obj_, field.name, cells.Get<float>(row));
        break;
      case FieldOp::Blob:
        WriteBlob(field, row);
        break;
    }
  }

  // Out of line: they do far more than a call, and the unrolled copies of
  // WriteCell stay small.
  [[gnu::noinline]] void WriteText(const FieldColumn& field, std::size_t row) {
    const auto text = field.cells.Get<std::u16string_view>(row);
    // The length counts UTF-16 units; the copy is at least that long plus
    // its NUL, even where the ANSI bytes are fewer.
    mMDBCliFldText(obj_, field.name, static_cast<std::uint32_t>(text.size()), CopyCellText(text));
  }

  [[gnu::noinline]] void WriteBlob(const FieldColumn& field, std::size_t row) {
    const auto bytes = field.cells.Get<std::span<const std::uint8_t>>(row);
    mMDBCliFldBlob(obj_, field.name, static_cast<std::uint32_t>(bytes.size()),
                   arena_.CopyBytes(bytes));
  }

  const std::uint32_t obj_;
  const CodePage codePage_;
  const std::int64_t offsetTicks_;
  CopyArena& arena_;
  std::string ansi_;  // scratch for one conversion, reused
};

}  // namespace

void ORVELNet::WriteArch(const DataTable& table, bool proc, std::u16string_view typewrite) {
  const std::uint32_t obj = ObjId;
  // Declared before the block so that every copy outlives its end.
  CopyArena arena;
  FieldWriter writer(obj, arena);

  // Everything that is the same for every row is copied before the block
  // opens, so that a failure here leaves no block behind.
  const std::u16string& tableName = table.TableName();
  const char* procName = nullptr;
  const char* tableParameter = nullptr;
  const char* rowTable = nullptr;
  if (proc) {
    procName = writer.CopyText(typewrite);
    tableParameter = writer.CopyText(std::u16string(u"TABLE_NAME=") + tableName);
  } else {
    rowTable = writer.CopyText(tableName);
  }

  std::vector<FieldColumn> fields;
  const DataColumnCollection& columns = table.Columns();
  fields.reserve(static_cast<std::size_t>(columns.Count()));
  for (int column = 0; column < columns.Count(); ++column) {
    const DataColumn& description = columns[column];
    if (const std::optional<FieldOp> op = FieldOpFor(description.DataType())) {
      fields.push_back({table.Reader(column), *op, writer.CopyText(description.ColumnName())});
    }
  }
  const std::size_t rowCount = table.Rows().Count();
  bool anyNulls = false;
  for (const FieldColumn& field : fields) anyNulls = anyNulls || field.cells.HasNulls();

  const native_detail::Block block(native_detail::ClientObject::Database, obj,
                                   native_detail::kWriteBlock);
  for (std::size_t row = 0; row < rowCount; ++row) {
    if (proc) {
      mMDBCliProc(obj, procName, tableParameter, nullptr, false, false);
    } else {
      mMDBCliRowNew(obj, rowTable, kEmptyText);
    }
    if (anyNulls) {
      writer.WriteFields<true>(fields, row);
    } else {
      writer.WriteFields<false>(fields, row);
    }
    mMDBCliPost(obj);
  }
}

}  // namespace ORVELNetLib
