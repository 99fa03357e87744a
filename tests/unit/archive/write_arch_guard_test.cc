// WriteArch ends its block when an exception leaves it. This program replaces
// the global allocation functions with ones that can be told to fail once, so
// that an allocation of the library's own inside the open block (its text
// conversion or its copies) throws std::bad_alloc. Allocations inside the
// fake's functions never fail: the real ZelMDE cannot throw into the library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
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

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zelmde_fake::Fake;

TEST(WriteArchGuardTest, AnExceptionInsideTheBlockEndsTheBlockBeforeItLeaves) {
  Fake::Get().Reset();
  ORVELNet client(1);
  client.ObjId = 7;
  DataTable table(u"ARCH");
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(u"NOTE", CellType::String);
  for (int i = 0; i < 3; ++i) {
    auto row = table.NewRow();
    row.Set(0, i);
    // Not ASCII, and far longer than any short-string buffer or first block
    // of copies: converting it or copying it needs memory of its own.
    row.Set(1, std::u16string(5000, u'\u00e9'));
  }
  // Once the first field of the first row has been sent, the library's next
  // allocation of some size fails: while it converts or copies the text cell.
  Fake::Get().OnCall("mMDBCliFldInt", [] { failAllocationOfAtLeast = 64; });
  Fake::Get().ClearCalls();

  EXPECT_THROW(client.WriteArch(table, false, u""), std::bad_alloc);

  failAllocationOfAtLeast = 0;
  EXPECT_THAT(
      Fake::Get().CallStrings(),
      ElementsAre("mMDBCliBlockBeg(u32 7, i32 1)", "mMDBCliRowNew(u32 7, \"ARCH\", \"\")",
                  "mMDBCliFldInt(u32 7, \"ID\", i32 0)", "mMDBCliBlockEnd(u32 7, true, false)"));
  EXPECT_THAT(Fake::Get().StaleTexts(), IsEmpty());
}

}  // namespace
}  // namespace ORVELNetLib
