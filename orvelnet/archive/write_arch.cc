// ORVELNet::WriteArch: posts every row of a table inside one block on the
// database client object.
//
// Every text and byte copy handed to ZelMDE lives in one CopyArena that
// outlives the block: ZelMDE may keep the pointers until the block ends. The
// block is ended by a guard, so an exception thrown while it is open (an
// allocation failure, an error of the table model) ends it before it leaves.
// The rows are written by a loop chosen once per call: one compiled for the
// archive's own shape, or one that dispatches on two columns at a time.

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

#include "orvelnet/archive/copy_arena.h"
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

// Any table. The columns go in pairs, and one branch per pair, on both
// operations at once, writes both cells: half the dispatch of a branch per
// cell, each branch ending in its calls. A lone last column has branches of
// its own.
struct ColumnPair {
  std::uint8_t code;   // PairCode or LoneCode
  FieldColumn first;   // copies, read at fixed offsets from the pair
  FieldColumn second;  // unused for a lone column
};

constexpr std::size_t kFieldOps = 8;
constexpr std::uint8_t PairCode(FieldOp a, FieldOp b) {
  return static_cast<std::uint8_t>(static_cast<std::size_t>(a) * kFieldOps +
                                   static_cast<std::size_t>(b));
}
constexpr std::uint8_t LoneCode(FieldOp a) {
  return static_cast<std::uint8_t>(kFieldOps * kFieldOps + static_cast<std::size_t>(a));
}
// A place holder that writes nothing.
constexpr std::uint8_t kNoCode = kFieldOps * kFieldOps + kFieldOps;

std::vector<ColumnPair> PairUp(const std::vector<FieldColumn>& fields) {
  std::vector<ColumnPair> pairs;
  pairs.reserve(fields.size() / 2 + 2);
  std::size_t i = 0;
  for (; i + 1 < fields.size(); i += 2) {
    pairs.push_back({PairCode(fields[i].op, fields[i + 1].op), fields[i], fields[i + 1]});
  }
  if (i < fields.size()) pairs.push_back({LoneCode(fields[i].op), fields[i], fields[i]});
  return pairs;
}

// The branches: every pair of the eight operations, then every lone one.
#define ORVELNET_PAIR_CASE(A, B)                                   \
  case PairCode(FieldOp::A, FieldOp::B):                           \
    WriteCell<FieldOp::A, CheckNulls>(context, pair->first, row);  \
    WriteCell<FieldOp::B, CheckNulls>(context, pair->second, row); \
    break;
#define ORVELNET_LONE_CASE(A)                                     \
  case LoneCode(FieldOp::A):                                      \
    WriteCell<FieldOp::A, CheckNulls>(context, pair->first, row); \
    break;
#define ORVELNET_PAIRS_OF(A)     \
  ORVELNET_PAIR_CASE(A, Int)     \
  ORVELNET_PAIR_CASE(A, Double)  \
  ORVELNET_PAIR_CASE(A, UnixMDT) \
  ORVELNET_PAIR_CASE(A, Text)    \
  ORVELNET_PAIR_CASE(A, Bool)    \
  ORVELNET_PAIR_CASE(A, Byte) ORVELNET_PAIR_CASE(A, Float) ORVELNET_PAIR_CASE(A, Blob)

// One pair's branch.
template <bool CheckNulls>
ORVELNET_CELL_INLINE void WritePair(const CellContext& context, const ColumnPair* pair,
                                    std::size_t row) {
  switch (pair->code) {
    ORVELNET_PAIRS_OF(Int)
    ORVELNET_PAIRS_OF(Double)
    ORVELNET_PAIRS_OF(UnixMDT)
    ORVELNET_PAIRS_OF(Text)
    ORVELNET_PAIRS_OF(Bool)
    ORVELNET_PAIRS_OF(Byte)
    ORVELNET_PAIRS_OF(Float)
    ORVELNET_PAIRS_OF(Blob)
    ORVELNET_LONE_CASE(Int)
    ORVELNET_LONE_CASE(Double)
    ORVELNET_LONE_CASE(UnixMDT)
    ORVELNET_LONE_CASE(Text)
    ORVELNET_LONE_CASE(Bool)
    ORVELNET_LONE_CASE(Byte)
    ORVELNET_LONE_CASE(Float)
    ORVELNET_LONE_CASE(Blob)
    case kNoCode:
      break;
    default:
#if defined(__GNUC__)
      __builtin_unreachable();  // PairUp makes no other code
#else
      break;
#endif
  }
}

// Up to kUnrolledPairs pairs (the columns of most tables): one branch site
// per pair position, each seeing one kind of pair row after row, and no
// loop over the pairs. Padded with pairs that write nothing.
constexpr std::size_t kUnrolledPairs = 4;

template <bool CheckNulls>
void WriteRowsUnrolled(const CellContext context, const RowOpener opener, bool proc,
                       std::vector<ColumnPair> pairs, std::size_t rowCount) {
  while (pairs.size() < kUnrolledPairs)
    pairs.push_back({kNoCode, pairs.front().first, pairs.front().first});
  // Copied into the frame: the native calls cannot touch a local whose
  // address never leaves, so nothing is reloaded after them.
  static_assert(kUnrolledPairs == 4, "one copy and one call per position below");
  const std::array<ColumnPair, kUnrolledPairs> local{pairs[0], pairs[1], pairs[2], pairs[3]};
  for (std::size_t row = 0; row < rowCount; ++row) {
    if (proc) {
      opener.Open<true>(context.obj);
    } else {
      opener.Open<false>(context.obj);
    }
    WritePair<CheckNulls>(context, &local[0], row);
    WritePair<CheckNulls>(context, &local[1], row);
    WritePair<CheckNulls>(context, &local[2], row);
    WritePair<CheckNulls>(context, &local[3], row);
    mMDBCliPost(context.obj);
  }
}

// Any number of pairs: a loop over them.
template <bool CheckNulls>
void WriteRows(const CellContext context, const RowOpener opener, bool proc,
               const std::vector<FieldColumn>& fields, std::size_t rowCount) {
  std::vector<ColumnPair> pairs = PairUp(fields);
  if (!pairs.empty() && pairs.size() <= kUnrolledPairs) {
    WriteRowsUnrolled<CheckNulls>(context, opener, proc, std::move(pairs), rowCount);
    return;
  }
  const ColumnPair* const first = pairs.data();
  const ColumnPair* const last = first + pairs.size();
  for (std::size_t row = 0; row < rowCount; ++row) {
    if (proc) {
      opener.Open<true>(context.obj);
    } else {
      opener.Open<false>(context.obj);
    }
    for (const ColumnPair* pair = first; pair != last; ++pair) {
      WritePair<CheckNulls>(context, pair, row);
    }
    mMDBCliPost(context.obj);
  }
}

#undef ORVELNET_PAIRS_OF
#undef ORVELNET_LONE_CASE
#undef ORVELNET_PAIR_CASE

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
    WriteRows<CheckNulls>(context, opener, Proc, fields, rowCount);
  }
}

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

  const native_detail::Block block(native_detail::ClientObject::Database, obj,
                                   native_detail::kWriteBlock);
  if (proc) {
    anyNulls ? WriteAllRows<true, true>(context, opener, fields, rowCount)
             : WriteAllRows<true, false>(context, opener, fields, rowCount);
  } else {
    anyNulls ? WriteAllRows<false, true>(context, opener, fields, rowCount)
             : WriteAllRows<false, false>(context, opener, fields, rowCount);
  }
}

}  // namespace ORVELNetLib
