// ORVELNet::WriteArch: posts every row of a table inside one block on the
// database client object.
//
// Every text and byte copy handed to ZelMDE lives in one CopyArena that
// outlives the block: ZelMDE may keep the pointers until the block ends. The
// block is ended by a guard, so an exception thrown while it is open (an
// allocation failure, an error of the table model) ends it before it leaves.
// The rows are written by a loop chosen once per call: one compiled for the
// archive's own shape, or for any other table a program of steps of two
// columns each. The program needs GNU's labels as values; where they are
// missing (another compiler, or the portable build, ORVELNET_PORTABLE) a
// plain row loop with a switch per cell stands in, in this same file, and
// the tests run both (archive_detail::RowLoop).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvelnet/archive/write_arch.h"

#include "orvelnet/archive/copy_arena.h"
#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"
#include "orvelnet/native/block.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"
#include "orvelnet/text/ascii.h"

namespace ORVELNetLib {
namespace {

using archive_detail::CopyArena;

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
  // Where the table has nulls: one byte per row, 1 for a null cell, so that
  // a cell costs one test however its column keeps its nulls. Unused (null)
  // in a table without nulls.
  const std::uint8_t* nulls = nullptr;
  // The call's local offset (unix_time::OffsetSeconds), for a DateTime
  // column: read from here for each cell, it is never held in a register
  // across the native calls that would clobber it.
  double offsetSeconds = 0;
};

// The null masks of one call's columns, over every row of the table.
// Ownership: the masks it makes itself; valid while the table is unchanged.
// Failure: std::bad_alloc passes through.
class NullMasks {
 public:
  explicit NullMasks(std::size_t rowCount) : rowCount_(rowCount) {}

  // The mask of `cells`: the column's own where it covers every row, one of
  // no nulls shared by every column without any, else a copy made here.
  const std::uint8_t* MaskOf(const ColumnReader& cells) {
    if (!cells.HasNulls()) {
      if (noNulls_.empty()) noNulls_.assign(rowCount_, 0);
      return noNulls_.data();
    }
    const std::size_t stored = cells.StoredRows();
    if (stored >= rowCount_) return cells.NullMask();  // a column with nulls in stored rows has one
    // Rows at or past the last stored one are null.
    std::vector<std::uint8_t>& mask = made_.emplace_back(rowCount_, std::uint8_t{1});
    if (cells.NullMask() != nullptr) {
      std::memcpy(mask.data(), cells.NullMask(), stored);
    } else {
      std::memset(mask.data(), 0, stored);
    }
    return mask.data();
  }

 private:
  std::size_t rowCount_;
  std::vector<std::uint8_t> noNulls_;
  std::vector<std::vector<std::uint8_t>> made_;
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
  // the arena, inline; anything else goes through the code page.
  ORVELNET_CELL_INLINE const char* CopyCellText(std::u16string_view text) {
    char* copy = arena_.Allocate(text.size() + 1);
    if (!text_detail::NarrowAsciiInto(text.data(), text.size(), copy)) [[unlikely]] {
      return CopyEncodedCellText(text, copy);
    }
    copy[text.size()] = '\0';
    return copy;
  }

  // CopyCellText for a text that is not all ASCII: into `copy` (text.size()
  // + 1 bytes) when its bytes fit there, always so in a single-byte code
  // page; else into a place of its own.
  [[gnu::noinline]] const char* CopyEncodedCellText(std::u16string_view text, char* copy) {
    const std::size_t size = text.size() + 1;
    ansi_.clear();
    codePage_.EncodeAppend(text, ansi_);
    if (ansi_.size() >= size) return arena_.CopyText(ansi_, size);
    std::memcpy(copy, ansi_.data(), ansi_.size());
    std::memset(copy + ansi_.size(), 0, size - ansi_.size());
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

// A text cell: inline, as its ASCII copy is a few instructions.
ORVELNET_CELL_INLINE void WriteText(const CellContext& context, const FieldColumn& field,
                                    std::size_t row) {
  const auto text = field.cells.Get<std::u16string_view>(row);
  // The length counts UTF-16 units; the copy is at least that long plus
  // its NUL, even where the ANSI bytes are fewer.
  mMDBCliFldText(context.obj, field.name, static_cast<std::uint32_t>(text.size()),
                 context.copies->CopyCellText(text));
}

// Out of line: a byte array's copy does far more than a call.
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
  if (CheckNulls && field.nulls[row] != 0) [[unlikely]]
    return;
  if constexpr (Op == FieldOp::Int) {
    mMDBCliFldInt(context.obj, field.name, cells.Get<std::int32_t>(row));
  } else if constexpr (Op == FieldOp::Double) {
    mMDBCliFldDouble(context.obj, field.name, cells.Get<double>(row));
  } else if constexpr (Op == FieldOp::UnixMDT) {
    mMDBCliFldUnixMDT(context.obj, field.name,
                      static_cast<double>(unix_time::DateTimeToUnixTimeAt(cells.Get<DateTime>(row),
                                                                          field.offsetSeconds)));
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

// Any table, the plain way: a switch per cell. What stands in for the row
// program where it cannot be built, and the twin the tests hold it to.
template <bool Proc, bool CheckNulls>
void WritePlainRows(const CellContext context, const RowOpener opener,
                    const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  for (std::size_t row = 0; row < rowCount; ++row) {
    opener.Open<Proc>(context.obj);
    for (const FieldColumn& field : fields) {
      switch (field.op) {
        case FieldOp::Int:
          WriteCell<FieldOp::Int, CheckNulls>(context, field, row);
          break;
        case FieldOp::Double:
          WriteCell<FieldOp::Double, CheckNulls>(context, field, row);
          break;
        case FieldOp::UnixMDT:
          WriteCell<FieldOp::UnixMDT, CheckNulls>(context, field, row);
          break;
        case FieldOp::Text:
          WriteCell<FieldOp::Text, CheckNulls>(context, field, row);
          break;
        case FieldOp::Bool:
          WriteCell<FieldOp::Bool, CheckNulls>(context, field, row);
          break;
        case FieldOp::Byte:
          WriteCell<FieldOp::Byte, CheckNulls>(context, field, row);
          break;
        case FieldOp::Float:
          WriteCell<FieldOp::Float, CheckNulls>(context, field, row);
          break;
        case FieldOp::Blob:
          WriteCell<FieldOp::Blob, CheckNulls>(context, field, row);
          break;
      }
    }
    mMDBCliPost(context.obj);
  }
}

#if ORVELNET_THREADED_ROWS

// Any table: a row program of steps, each writing a pair of adjacent
// columns (or a lone last one) with code compiled for both columns' types
// and jumping straight to the next step's code: no switch, no range check,
// no loop over the pairs. The last step posts the row and opens the next, so
// a row costs one indirect jump per pair and nothing else. (What such a
// loop costs against a hand-written one follows its taken branches: the
// native calls and their returns, then these jumps; a switch per pair adds
// a jump back out of every case.)
//
// Built with GCC's labels as values (GCC and clang alike); the warning that
// they are not standard C++ is off for this function alone.
struct Step {
  const void* code;  // the label of this step's code
  FieldColumn first;
  FieldColumn second;  // a lone column's step has its column twice
};

constexpr std::size_t kFieldOps = 8;

// clang-format off
// The label of each pair's code and each lone column's, by operation.
#define ORVELNET_PAIR_LABEL(A, B) pair_##A##_##B
#define ORVELNET_TWIN_PAIR_LABEL(A, B) twin_pair_##A##_##B
#define ORVELNET_LAST_PAIR_LABEL(A, B) last_pair_##A##_##B
#define ORVELNET_LONE_LABEL(A) lone_##A
// X(op) for each operation, and X(a, op) for each with a given first one.
#define ORVELNET_EACH_OP(X) X(Int) X(Double) X(UnixMDT) X(Text) X(Bool) X(Byte) X(Float) X(Blob)
#define ORVELNET_EACH_SECOND_OP(X, A) \
  X(A, Int) X(A, Double) X(A, UnixMDT) X(A, Text) X(A, Bool) X(A, Byte) X(A, Float) X(A, Blob)
// In FieldOp's order, so that a table is indexed by the operations.
static_assert(static_cast<int>(FieldOp::Int) == 0 && static_cast<int>(FieldOp::Double) == 1 &&
              static_cast<int>(FieldOp::UnixMDT) == 2 && static_cast<int>(FieldOp::Text) == 3 &&
              static_cast<int>(FieldOp::Bool) == 4 && static_cast<int>(FieldOp::Byte) == 5 &&
              static_cast<int>(FieldOp::Float) == 6 && static_cast<int>(FieldOp::Blob) == 7);

#define ORVELNET_PAIR_ADDRESS(A, B) &&ORVELNET_PAIR_LABEL(A, B),
#define ORVELNET_PAIR_ADDRESSES_OF(A) ORVELNET_EACH_SECOND_OP(ORVELNET_PAIR_ADDRESS, A)
#define ORVELNET_TWIN_PAIR_ADDRESS(A, B) &&ORVELNET_TWIN_PAIR_LABEL(A, B),
#define ORVELNET_TWIN_PAIR_ADDRESSES_OF(A) ORVELNET_EACH_SECOND_OP(ORVELNET_TWIN_PAIR_ADDRESS, A)
#define ORVELNET_LAST_PAIR_ADDRESS(A, B) &&ORVELNET_LAST_PAIR_LABEL(A, B),
#define ORVELNET_LAST_PAIR_ADDRESSES_OF(A) ORVELNET_EACH_SECOND_OP(ORVELNET_LAST_PAIR_ADDRESS, A)
#define ORVELNET_LONE_ADDRESS(A) &&ORVELNET_LONE_LABEL(A),

// What follows a step's cells: the next step, or after the row's last one
// the row's post and the next row, opened and begun right here.
#define ORVELNET_NEXT_STEP \
  ++step;                  \
  goto *step->code;
#define ORVELNET_NEXT_ROW         \
  mMDBCliPost(context.obj);       \
  if (++row == rowCount) return;  \
  ORVELNET_OPAQUE(row);           \
  opener.Open<Proc>(context.obj); \
  step = program;                 \
  goto *step->code;

#define ORVELNET_PAIR_CODE(A, B)                                   \
  ORVELNET_PAIR_LABEL(A, B):                                       \
    WriteCell<FieldOp::A, CheckNulls>(context, step->first, row);  \
    WriteCell<FieldOp::B, CheckNulls>(context, step->second, row); \
    ORVELNET_NEXT_STEP                                             \
  ORVELNET_TWIN_PAIR_LABEL(A, B):                                  \
    WriteCell<FieldOp::A, CheckNulls>(context, step->first, row);  \
    WriteCell<FieldOp::B, CheckNulls>(context, step->second, row); \
    ORVELNET_NEXT_STEP                                             \
  ORVELNET_LAST_PAIR_LABEL(A, B):                                  \
    WriteCell<FieldOp::A, CheckNulls>(context, step->first, row);  \
    WriteCell<FieldOp::B, CheckNulls>(context, step->second, row); \
    ORVELNET_NEXT_ROW
#define ORVELNET_PAIR_CODES_OF(A) ORVELNET_EACH_SECOND_OP(ORVELNET_PAIR_CODE, A)
#define ORVELNET_LONE_CODE(A)                                     \
  ORVELNET_LONE_LABEL(A):                                         \
    WriteCell<FieldOp::A, CheckNulls>(context, step->first, row); \
    ORVELNET_NEXT_ROW

// Opaque to the optimizer: left alone, it derives a byte offset per value
// width from the row, keeps them in the frame and reloads one per cell.
#define ORVELNET_OPAQUE(value) asm("" : "+r"(value))

// The label addresses in the tables are those of the one copy of the
// function: it must be neither inlined nor cloned.
#if defined(__clang__)
#define ORVELNET_ONE_COPY [[gnu::noinline]]
#else
#define ORVELNET_ONE_COPY [[gnu::noinline, gnu::noclone]]
#endif
// clang-format on

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// REQUIRES: !fields.empty(), rowCount > 0.
template <bool Proc, bool CheckNulls>
ORVELNET_ONE_COPY void WriteRows(const CellContext context, const RowOpener opener,
                                 const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  static const void* const kPairCode[kFieldOps * kFieldOps] = {
      ORVELNET_EACH_OP(ORVELNET_PAIR_ADDRESSES_OF)};
  static const void* const kTwinPairCode[kFieldOps * kFieldOps] = {
      ORVELNET_EACH_OP(ORVELNET_TWIN_PAIR_ADDRESSES_OF)};
  static const void* const kLastPairCode[kFieldOps * kFieldOps] = {
      ORVELNET_EACH_OP(ORVELNET_LAST_PAIR_ADDRESSES_OF)};
  static const void* const kLoneCode[kFieldOps] = {ORVELNET_EACH_OP(ORVELNET_LONE_ADDRESS)};
  const auto index = [](FieldOp op) { return static_cast<std::size_t>(op); };

  std::vector<Step> steps;
  steps.reserve(fields.size() / 2 + 1);
  std::size_t i = 0;
  for (; i + 1 < fields.size(); i += 2) {
    const bool last = i + 2 == fields.size();
    const std::size_t code = index(fields[i].op) * kFieldOps + index(fields[i + 1].op);
    // Every other step takes the twin copy of its pair's code, so that a
    // run of steps of one pair does not jump from one place to two targets.
    const bool twin = (i / 2) % 2 == 1;
    steps.push_back({last   ? kLastPairCode[code]
                     : twin ? kTwinPairCode[code]
                            : kPairCode[code],
                     fields[i], fields[i + 1]});
  }
  if (i < fields.size()) steps.push_back({kLoneCode[index(fields[i].op)], fields[i], fields[i]});

  const Step* const program = steps.data();
  const Step* step = program;
  std::size_t row = 0;
  ORVELNET_OPAQUE(row);
  opener.Open<Proc>(context.obj);
  goto * step->code;

  ORVELNET_EACH_OP(ORVELNET_PAIR_CODES_OF)
  ORVELNET_EACH_OP(ORVELNET_LONE_CODE)
}

#pragma GCC diagnostic pop

#undef ORVELNET_ONE_COPY
#undef ORVELNET_OPAQUE
#undef ORVELNET_LONE_CODE
#undef ORVELNET_PAIR_CODES_OF
#undef ORVELNET_PAIR_CODE
#undef ORVELNET_NEXT_ROW
#undef ORVELNET_NEXT_STEP
#undef ORVELNET_LONE_ADDRESS
#undef ORVELNET_LAST_PAIR_ADDRESSES_OF
#undef ORVELNET_LAST_PAIR_ADDRESS
#undef ORVELNET_TWIN_PAIR_ADDRESSES_OF
#undef ORVELNET_TWIN_PAIR_ADDRESS
#undef ORVELNET_PAIR_ADDRESSES_OF
#undef ORVELNET_PAIR_ADDRESS
#undef ORVELNET_EACH_SECOND_OP
#undef ORVELNET_EACH_OP
#undef ORVELNET_LONE_LABEL
#undef ORVELNET_LAST_PAIR_LABEL
#undef ORVELNET_TWIN_PAIR_LABEL
#undef ORVELNET_PAIR_LABEL

#endif  // ORVELNET_THREADED_ROWS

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
                  const std::vector<FieldColumn>& fields, std::size_t rowCount,
                  archive_detail::RowLoop loop) {
  using enum FieldOp;
  if (loop == archive_detail::RowLoop::Plain) {
    WritePlainRows<Proc, CheckNulls>(context, opener, fields, rowCount);
  } else if (IsShape<Int, UnixMDT, Double>(fields)) {
    WriteRowsOf<Proc, CheckNulls, Int, UnixMDT, Double>(context, opener, fields, rowCount);
  } else if (IsShape<Int, UnixMDT, Double, Int>(fields)) {
    WriteRowsOf<Proc, CheckNulls, Int, UnixMDT, Double, Int>(context, opener, fields, rowCount);
  } else if (fields.empty()) {
    for (std::size_t row = 0; row < rowCount; ++row) {
      opener.Open<Proc>(context.obj);
      mMDBCliPost(context.obj);
    }
  } else if (rowCount != 0) {
#if ORVELNET_THREADED_ROWS
    WriteRows<Proc, CheckNulls>(context, opener, fields, rowCount);
#else
    WritePlainRows<Proc, CheckNulls>(context, opener, fields, rowCount);
#endif
  }
}

// The first text of the call that holds a NUL, named for the host ("the
// table's name", "typewrite", "the name of column 2", "the text in row 4 of
// column VAL"); nullopt when every one crosses whole. Looks at the texts the
// call passes on and no others: typewrite only for the procedure form, the
// names and cells of the columns it writes.
std::optional<std::u16string> TextHoldingNul(const DataTable& table, bool proc,
                                             std::u16string_view typewrite) {
  using client_detail::CrossesWhole;
  const auto number = [](std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  };
  if (!CrossesWhole(table.TableName())) return u"the table's name";
  if (proc && !CrossesWhole(typewrite)) return u"typewrite";
  const DataColumnCollection& columns = table.Columns();
  for (int column = 0; column < columns.Count(); ++column) {
    const DataColumn& description = columns[column];
    const std::optional<FieldOp> op = FieldOpFor(description.DataType());
    if (!op) continue;
    if (!CrossesWhole(description.ColumnName())) {
      return u"the name of column " + number(static_cast<std::size_t>(column));
    }
    if (*op != FieldOp::Text) continue;
    // The table knows whether a NUL was ever stored in the column; only
    // then is each cell looked at.
    const ColumnReader cells = table.Reader(column);
    if (!cells.MayHoldNul()) continue;
    for (std::size_t row = 0; row < cells.StoredRows() && row < cells.RowCount(); ++row) {
      if (!cells.IsNull(row) && !CrossesWhole(cells.Get<std::u16string_view>(row))) {
        return u"the text in row " + number(row) + u" of column " + description.ColumnName();
      }
    }
  }
  return std::nullopt;
}

}  // namespace

namespace archive_detail {

void WriteArch(std::uint32_t obj, const DataTable& table, bool proc, std::u16string_view typewrite,
               RowLoop loop) {
  // A text cut at its NUL would write other rows than the table holds:
  // nothing is sent, not even the block.
  if (const std::optional<std::u16string> refused = TextHoldingNul(table, proc, typewrite)) {
    client_detail::ReportNulRefused(obj, u"WriteArch", *refused);
    return;
  }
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
  NullMasks masks(rowCount);
  if (anyNulls) {
    for (FieldColumn& field : fields) field.nulls = masks.MaskOf(field.cells);
  }
  const double offsetSeconds = unix_time::OffsetSeconds(unix_time::LocalOffsetTicks());
  for (FieldColumn& field : fields) field.offsetSeconds = offsetSeconds;
  const CellContext context{obj, offsetSeconds, &copies};

  const native_detail::Block block(native_detail::ClientObject::Database, obj,
                                   native_detail::kWriteBlock);
  if (proc) {
    anyNulls ? WriteAllRows<true, true>(context, opener, fields, rowCount, loop)
             : WriteAllRows<true, false>(context, opener, fields, rowCount, loop);
  } else {
    anyNulls ? WriteAllRows<false, true>(context, opener, fields, rowCount, loop)
             : WriteAllRows<false, false>(context, opener, fields, rowCount, loop);
  }
}

}  // namespace archive_detail

void ORVELNet::WriteArch(const DataTable& table, bool proc, std::u16string_view typewrite) {
  archive_detail::WriteArch(ObjId, table, proc, typewrite, archive_detail::RowLoop::Fastest);
}

}  // namespace ORVELNetLib
