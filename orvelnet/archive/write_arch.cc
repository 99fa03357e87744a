// ORVELNet::WriteArch: posts every row of a table inside one block on the
// database client object.
//
// Every text and byte copy handed to ZelMDE lives in one CopyArena that
// outlives the block: ZelMDE may keep the pointers until the block ends. The
// block is ended by a guard, so an exception thrown while it is open (an
// allocation failure, an error of the table model) ends it before it leaves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvelnet/archive/copy_arena.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {
namespace {

using archive_detail::CopyArena;

// The block mode of a write; the queries open theirs with 0.
constexpr std::int32_t kWriteBlockMode = 1;
// The text of every new row: an empty text, never a null pointer.
constexpr char kEmptyText[] = "";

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

// Makes the ANSI and byte copies of one call. Every copy goes into the
// arena, which the caller keeps alive until the block has ended.
class CopyMaker {
 public:
  explicit CopyMaker(CopyArena& arena) : codePage_(CodePage::System()), arena_(arena) {}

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

  const std::uint8_t* CopyBytes(std::span<const std::uint8_t> bytes) {
    return arena_.CopyBytes(bytes);
  }

 private:
  const CodePage codePage_;
  CopyArena& arena_;
  std::string ansi_;  // scratch for one conversion, reused
};

// What every cell of one call needs, held by value in the row loop so that
// the compiler keeps it in registers across the native calls.
struct CellContext {
  std::uint32_t obj;
  // One offset for the whole block: every date-time of one write is taken
  // with the same local offset, and the zone is read once.
  double offsetSeconds;  // unix_time::OffsetSeconds
  CopyMaker* copies;
};

// Out of line: they do far more than a call, and keep the row loops small.
[[gnu::noinline]] void WriteText(const CellContext& context, const FieldColumn& field,
                                 std::size_t row) {
  const auto text = field.cells.Get<std::u16string_view>(row);
  // The length counts UTF-16 units; the copy is at least that long plus
  // its NUL, even where the ANSI bytes are fewer.
  mMDBCliFldText(context.obj, field.name, static_cast<std::uint32_t>(text.size()),
                 context.copies->CopyCellText(text));
}

[[gnu::noinline]] void WriteBlob(const CellContext& context, const FieldColumn& field,
                                 std::size_t row) {
  const auto bytes = field.cells.Get<std::span<const std::uint8_t>>(row);
  mMDBCliFldBlob(context.obj, field.name, static_cast<std::uint32_t>(bytes.size()),
                 context.copies->CopyBytes(bytes));
}

// One cell of a column whose operation is known at compile time. With
// CheckNulls false, REQUIRES that the cell is not null.
template <FieldOp Op, bool CheckNulls>
ORVELNET_CELL_INLINE void WriteCell(const CellContext& context, const FieldColumn& field,
                                    std::size_t row) {
  const ColumnReader& cells = field.cells;
  // A null cell has no value to send: its field is left out of the row.
  if (CheckNulls && cells.IsNull(row)) return;
  if constexpr (Op == FieldOp::Int) {
    mMDBCliFldInt(context.obj, field.name, cells.Get<std::int32_t>(row));
  } else if constexpr (Op == FieldOp::Double) {
    mMDBCliFldDouble(context.obj, field.name, cells.Get<double>(row));
  } else if constexpr (Op == FieldOp::UnixMDT) {
    mMDBCliFldUnixMDT(context.obj, field.name,
                      static_cast<double>(unix_time::DateTimeToUnixTimeAt(cells.Get<DateTime>(row),
                                                                          context.offsetSeconds)));
  } else if constexpr (Op == FieldOp::Text) {
    WriteText(context, field, row);
  } else if constexpr (Op == FieldOp::Bool) {
    mMDBCliFldBool(context.obj, field.name, cells.Get<bool>(row));
  } else if constexpr (Op == FieldOp::Byte) {
    mMDBCliFldByte(context.obj, field.name, cells.Get<std::uint8_t>(row));
  } else if constexpr (Op == FieldOp::Float) {
    mMDBCliFldFloat(context.obj, field.name, cells.Get<float>(row));
  } else {
    static_assert(Op == FieldOp::Blob);
    WriteBlob(context, field, row);
  }
}

// Opens every row the same way: a procedure call (Proc) or a new row.
struct RowOpener {
  const char* procName;
  const char* tableParameter;
  const char* rowTable;

  template <bool Proc>
  ORVELNET_CELL_INLINE void Open(std::uint32_t obj) const {
    if constexpr (Proc) {
      mMDBCliProc(obj, procName, tableParameter, nullptr, false, false);
    } else {
      mMDBCliRowNew(obj, rowTable, kEmptyText);
    }
  }
};

// Any table: per cell, the operation's branch. The loop over the columns
// is inlined into the loop over the rows, and each operation's branch ends
// in its call.
template <bool Proc, bool CheckNulls>
void WriteRows(const CellContext context, const RowOpener opener,
               const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  const FieldColumn* const first = fields.data();
  const FieldColumn* const last = first + fields.size();
  for (std::size_t row = 0; row < rowCount; ++row) {
    opener.Open<Proc>(context.obj);
    for (const FieldColumn* field = first; field != last; ++field) {
      switch (field->op) {
        case FieldOp::Int:
          WriteCell<FieldOp::Int, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Double:
          WriteCell<FieldOp::Double, CheckNulls>(context, *field, row);
          break;
        case FieldOp::UnixMDT:
          WriteCell<FieldOp::UnixMDT, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Text:
          WriteCell<FieldOp::Text, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Bool:
          WriteCell<FieldOp::Bool, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Byte:
          WriteCell<FieldOp::Byte, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Float:
          WriteCell<FieldOp::Float, CheckNulls>(context, *field, row);
          break;
        case FieldOp::Blob:
          WriteCell<FieldOp::Blob, CheckNulls>(context, *field, row);
          break;
      }
    }
    mMDBCliPost(context.obj);
  }
}

// A table whose columns are exactly Ops, in that order: a row loop with no
// dispatch at all. REQUIRES fields.size() == sizeof...(Ops) and fields[i].op
// == the i-th of Ops.
template <bool Proc, bool CheckNulls, FieldOp... Ops>
void WriteRowsOf(const CellContext context, const RowOpener opener,
                 const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  constexpr std::size_t kCount = sizeof...(Ops);
  // Copied into the frame: the native calls cannot touch a local whose
  // address never leaves, so nothing is reloaded after them.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const std::array<FieldColumn, kCount> columns{fields[I]...};
    for (std::size_t row = 0; row < rowCount; ++row) {
      opener.Open<Proc>(context.obj);
      (WriteCell<Ops, CheckNulls>(context, columns[I], row), ...);
      mMDBCliPost(context.obj);
    }
  }
  (std::make_index_sequence<kCount>{});
}

// The shapes that get a row loop of their own: the archive's ID, DT, VAL
// and optional STATE.
template <FieldOp... Ops>
bool IsShape(const std::vector<FieldColumn>& fields) {
  constexpr FieldOp kOps[] = {Ops...};
  if (fields.size() != sizeof...(Ops)) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].op != kOps[i]) return false;
  }
  return true;
}

// Chooses the row loop once per call.
template <bool Proc, bool CheckNulls>
void WriteAllRows(const CellContext context, const RowOpener opener,
                  const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  using enum FieldOp;
  if (IsShape<Int, UnixMDT, Double>(fields)) {
    WriteRowsOf<Proc, CheckNulls, Int, UnixMDT, Double>(context, opener, fields, rowCount);
  } else if (IsShape<Int, UnixMDT, Double, Int>(fields)) {
    WriteRowsOf<Proc, CheckNulls, Int, UnixMDT, Double, Int>(context, opener, fields, rowCount);
  } else {
    WriteRows<Proc, CheckNulls>(context, opener, fields, rowCount);
  }
}

// Begins a write block on construction and ends it, with (true, false), on
// destruction: on the normal path and on every exception alike.
class WriteBlock {
 public:
  explicit WriteBlock(std::uint32_t obj) : obj_(obj) { mMDBCliBlockBeg(obj_, kWriteBlockMode); }
  ~WriteBlock() { mMDBCliBlockEnd(obj_, true, false); }
  WriteBlock(const WriteBlock&) = delete;
  WriteBlock& operator=(const WriteBlock&) = delete;

 private:
  std::uint32_t obj_;
};

}  // namespace

void ORVELNet::WriteArch(const DataTable& table, bool proc, std::u16string_view typewrite) {
  const std::uint32_t obj = ObjId;
  // Declared before the block so that every copy outlives its end.
  CopyArena arena;
  CopyMaker copies(arena);

  // Everything that is the same for every row is copied before the block
  // opens, so that a failure here leaves no block behind.
  const std::u16string& tableName = table.TableName();
  RowOpener opener{nullptr, nullptr, nullptr};
  if (proc) {
    opener.procName = copies.CopyText(typewrite);
    opener.tableParameter = copies.CopyText(std::u16string(u"TABLE_NAME=") + tableName);
  } else {
    opener.rowTable = copies.CopyText(tableName);
  }

  std::vector<FieldColumn> fields;
  const DataColumnCollection& columns = table.Columns();
  fields.reserve(static_cast<std::size_t>(columns.Count()));
  for (int column = 0; column < columns.Count(); ++column) {
    const DataColumn& description = columns[column];
    if (const std::optional<FieldOp> op = FieldOpFor(description.DataType())) {
      fields.push_back({table.Reader(column), *op, copies.CopyText(description.ColumnName())});
    }
  }
  const std::size_t rowCount = table.Rows().Count();
  bool anyNulls = false;
  for (const FieldColumn& field : fields) anyNulls = anyNulls || field.cells.HasNulls();
  const CellContext context{obj, unix_time::OffsetSeconds(unix_time::LocalOffsetTicks()), &copies};

  WriteBlock block(obj);
  if (proc) {
    anyNulls ? WriteAllRows<true, true>(context, opener, fields, rowCount)
             : WriteAllRows<true, false>(context, opener, fields, rowCount);
  } else {
    anyNulls ? WriteAllRows<false, true>(context, opener, fields, rowCount)
             : WriteAllRows<false, false>(context, opener, fields, rowCount);
  }
}

}  // namespace ORVELNetLib
