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
  const CodePage codePage = CodePage::System();
  // Declared before the block so that every copy outlives its end.
  CopyArena arena;
  std::string ansi;  // scratch for one conversion, reused

  auto copyText = [&](std::u16string_view text, std::size_t minSize) {
    ansi.clear();
    codePage.EncodeAppend(text, ansi);
    return arena.CopyText(ansi, minSize);
  };

  // Everything that is the same for every row is copied before the block
  // opens, so that a failure here leaves no block behind.
  const std::u16string& tableName = table.TableName();
  const char* procName = nullptr;
  const char* tableParameter = nullptr;
  const char* rowTable = nullptr;
  if (proc) {
    procName = copyText(typewrite, 0);
    tableParameter = copyText(std::u16string(u"TABLE_NAME=") + tableName, 0);
  } else {
    rowTable = copyText(tableName, 0);
  }

  std::vector<FieldColumn> fields;
  const DataColumnCollection& columns = table.Columns();
  fields.reserve(static_cast<std::size_t>(columns.Count()));
  for (int column = 0; column < columns.Count(); ++column) {
    const DataColumn& description = columns[column];
    if (const std::optional<FieldOp> op = FieldOpFor(description.DataType())) {
      fields.push_back({table.Reader(column), *op, copyText(description.ColumnName(), 0)});
    }
  }

  // One offset for the whole block: every date-time of one write is taken
  // with the same local offset, and the zone is read once, not per cell.
  const std::int64_t offsetTicks = unix_time::LocalOffsetTicks();
  const std::uint32_t obj = ObjId;
  const std::size_t rowCount = table.Rows().Count();

  WriteBlock block(obj);
  for (std::size_t row = 0; row < rowCount; ++row) {
    if (proc) {
      mMDBCliProc(obj, procName, tableParameter, nullptr, false, false);
    } else {
      mMDBCliRowNew(obj, rowTable, kEmptyText);
    }
    for (const FieldColumn& field : fields) {
      const ColumnReader& cells = field.cells;
      // A null cell has no value to send: its field is left out of the row.
      if (cells.IsNull(row)) continue;
      switch (field.op) {
        case FieldOp::Int:
          mMDBCliFldInt(obj, field.name, cells.Get<std::int32_t>(row));
          break;
        case FieldOp::Double:
          mMDBCliFldDouble(obj, field.name, cells.Get<double>(row));
          break;
        case FieldOp::UnixMDT:
          mMDBCliFldUnixMDT(obj, field.name,
                            static_cast<double>(unix_time::DateTimeToUnixTime(
                                cells.Get<DateTime>(row), offsetTicks)));
          break;
        case FieldOp::Text: {
          const auto text = cells.Get<std::u16string_view>(row);
          // The length counts UTF-16 units; the copy is at least that long
          // plus its NUL, even where the ANSI bytes are fewer.
          mMDBCliFldText(obj, field.name, static_cast<std::uint32_t>(text.size()),
                         copyText(text, text.size() + 1));
          break;
        }
        case FieldOp::Bool:
          mMDBCliFldBool(obj, field.name, cells.Get<bool>(row));
          break;
        case FieldOp::Byte:
          mMDBCliFldByte(obj, field.name, cells.Get<std::uint8_t>(row));
          break;
        case FieldOp::Float:
          mMDBCliFldFloat(obj, field.name, cells.Get<float>(row));
          break;
        case FieldOp::Blob: {
          const auto bytes = cells.Get<std::span<const std::uint8_t>>(row);
          mMDBCliFldBlob(obj, field.name, static_cast<std::uint32_t>(bytes.size()),
                         arena.CopyBytes(bytes));
          break;
        }
      }
    }
    mMDBCliPost(obj);
  }
}

}  // namespace ORVELNetLib
