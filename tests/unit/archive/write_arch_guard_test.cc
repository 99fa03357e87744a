// WriteArch ends its block when an exception leaves it. This program replaces
// the global allocation functions with ones that can be told to fail once, so
// that an allocation of the library's own inside the open block (its text
// conversion or its copies) throws std::bad_alloc. Allocations inside the
// fake's functions never fail: the real ZelMDE cannot throw into the library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace {

// Set by a test; the next allocation of at least this many bytes fails, once.
thread_local std::size_t failAllocationOfAtLeast = 0;

void* Allocate(std::size_t size) {
  if (failAllocationOfAtLeast != 0 && size >= failAllocationOfAtLeast &&
      !zelmde_fake::InNativeCall()) {
    failAllocationOfAtLeast = 0;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace ORVELNetLib {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zelmde_fake::Fake;

// Far longer than any short-string buffer or first block of copies: copying
// such a cell needs memory of its own.
constexpr std::size_t kLongCell = 5000;

// One table shape. Every shape starts with an Int32 column ID, whose field is
// sent before the cell that fails; the rows are chosen so that each shape
// takes another of the writer's row loops or cell copies.
struct GuardCase {
  const char* name;
  bool proc;
  void (*fill)(DataTable& table);
  const char* rowOpen;  // the call that opens the first row
};

void AddRows(DataTable& table, int rows, void (*setRest)(DataRow& row, int i)) {
  for (int i = 0; i < rows; ++i) {
    auto row = table.NewRow();
    row.Set(0, i);
    setRest(row, i);
  }
}

// Not ASCII: converted through the code page.
void NonAsciiText(DataTable& table) {
  table.Columns().Add(u"NOTE", CellType::String);
  AddRows(table, 3, [](DataRow& row, int) { row.Set(1, std::u16string(kLongCell, u'\u00e9')); });
}

// ASCII: copied inline.
void AsciiText(DataTable& table) {
  table.Columns().Add(u"NOTE", CellType::String);
  AddRows(table, 3, [](DataRow& row, int) { row.Set(1, std::u16string(kLongCell, u'a')); });
}

// A null cell further down: the row loop that tests every cell for null.
void TextWithNulls(DataTable& table) {
  table.Columns().Add(u"NOTE", CellType::String);
  AddRows(table, 3, [](DataRow& row, int i) {
    if (i == 2) {
      row.SetNull(1);
    } else {
      row.Set(1, std::u16string(kLongCell, u'\u00e9'));
    }
  });
}

void Bytes(DataTable& table) {
  table.Columns().Add(u"DATA", CellType::ByteArray);
  AddRows(table, 3, [](DataRow& row, int) {
    const std::vector<std::uint8_t> bytes(kLongCell, 0xAB);
    row.Set(1, std::span<const std::uint8_t>(bytes));
  });
}

// Five pairs of columns: the cell that fails is in a step that is not the
// row's last, the one that goes on to the next step rather than the next row.
void ManyColumns(DataTable& table) {
  table.Columns().Add(u"NOTE", CellType::String);
  for (int column = 2; column < 10; ++column) {
    table.Columns().Add(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + column)),
                        CellType::Double);
  }
  AddRows(table, 3, [](DataRow& row, int i) {
    row.Set(1, std::u16string(kLongCell, u'\u00e9'));
    for (int column = 2; column < 10; ++column) row.Set(column, 0.5 * i);
  });
}

void ManyColumnsWithNulls(DataTable& table) {
  ManyColumns(table);
  table.NewRow().Set(0, 3);  // every other cell of this row is null
}

constexpr char kRowNew[] = "mMDBCliRowNew(u32 7, \"ARCH\", \"\")";
constexpr char kProc[] =
    "mMDBCliProc(u32 7, \"WRITE_ARCH\", \"TABLE_NAME=ARCH\", nullptr, false, false)";

const GuardCase kGuardCases[] = {
    {"OnePairNonAsciiText", false, NonAsciiText, kRowNew},
    {"OnePairAsciiText", false, AsciiText, kRowNew},
    {"OnePairTextWithNulls", false, TextWithNulls, kRowNew},
    {"OnePairBytes", false, Bytes, kRowNew},
    {"OnePairProcedure", true, NonAsciiText, kProc},
    {"OnePairProcedureWithNulls", true, TextWithNulls, kProc},
    {"FivePairs", false, ManyColumns, kRowNew},
    {"FivePairsWithNulls", false, ManyColumnsWithNulls, kRowNew},
    {"FivePairsProcedure", true, ManyColumns, kProc},
};

class WriteArchGuardTest : public ::testing::TestWithParam<GuardCase> {};

// The block's guard must see the exception on its way out. Built by MinGW's
// 32-bit GCC, a broken unwind table of a row loop or of the function beside
// it made such an exception abort the program here instead.
TEST_P(WriteArchGuardTest, AnExceptionInsideTheBlockEndsTheBlockBeforeItLeaves) {
  const GuardCase& guardCase = GetParam();
  Fake::Get().Reset();
  ORVELNet client(1);
  client.ObjId = 7;
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", CellType::Int32);
  guardCase.fill(table);
  // Once the first field of the first row has been sent, the library's next
  // allocation of some size fails: while it converts or copies the long cell.
  Fake::Get().OnCall("mMDBCliFldInt", [] { failAllocationOfAtLeast = 64; });
  Fake::Get().ClearCalls();

  EXPECT_THROW(client.WriteArch(table, guardCase.proc, u"WRITE_ARCH"), std::bad_alloc);

  failAllocationOfAtLeast = 0;
  const std::vector<std::string> expected{"mMDBCliBlockBeg(u32 7, i32 1)", guardCase.rowOpen,
                                          "mMDBCliFldInt(u32 7, \"ID\", i32 0)",
                                          "mMDBCliBlockEnd(u32 7, true, false)"};
  EXPECT_THAT(Fake::Get().CallStrings(), ElementsAreArray(expected));
  EXPECT_THAT(Fake::Get().StaleTexts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, WriteArchGuardTest, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ORVELNetLib
