// The client object's ANSI copy of UserPass is wiped before its memory goes
// back to the allocator: when its session is closed, when the copy of a
// session that failed to open is dropped, and when the object is released.
// This program replaces the global deallocation functions with ones that
// look, while a test watches, for the password's bytes in every block freed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "orvelnet/client/orvel_net.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>

namespace {

// The usable size of a block from malloc.
std::size_t BlockSize(void* block) {
#if defined(_WIN32)
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

// The password: long enough to live outside any inline string buffer, and
// ASCII, so that its ANSI copy has the same bytes in every code page.
constexpr char kPassword[] = "correct horse battery staple, never left behind";

bool watching = false;
int blocksWithThePassword = 0;

// Blocks freed inside the fake's functions are the fake's own copies.
void Inspect(void* block) {
  if (!watching || block == nullptr || zelmde_fake::InNativeCall()) return;
  const std::size_t size = BlockSize(block);
  const std::size_t length = sizeof kPassword - 1;
  const auto* bytes = static_cast<const char*>(block);
  for (std::size_t at = 0; at + length <= size; ++at) {
    if (std::memcmp(bytes + at, kPassword, length) == 0) {
      ++blocksWithThePassword;
      return;
    }
  }
}

// Every byte of a block is set, so that the scan above reads no
// uninitialised memory (valgrind's leak check runs this program too).
void* Allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    std::memset(block, 0, BlockSize(block));
    return block;
  }
  throw std::bad_alloc();
}

void Free(void* block) noexcept {
  Inspect(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }

namespace ORVELNetLib {
namespace {

using zelmde_fake::Fake;

TEST(PasswordWipeTest, NoBlockHoldingThePasswordCopyIsFreedUnwiped) {
  struct Case {
    const char* name;
    std::function<void(ORVELNet&)> prepare;  // before watching
    std::function<void(ORVELNet&)> release;  // watched
  } cases[] = {
      {"the session is closed", [](ORVELNet& c) { ASSERT_TRUE(c.CreateSession()); },
       [](ORVELNet& c) { c.CloseSession(); }},
      {"the session failed to open", [](ORVELNet&) { Fake::Get().SetStatus("MDSesOpen", 0); },
       [](ORVELNet& c) { EXPECT_FALSE(c.CreateSession()); }},
      {"the object is released", [](ORVELNet& c) { ASSERT_TRUE(c.CreateSession()); },
       [](ORVELNet& c) { c.Dispose(); }},
      {"the object is destroyed", [](ORVELNet& c) { ASSERT_TRUE(c.CreateSession()); },
       [](ORVELNet&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::Get().Reset();
    blocksWithThePassword = 0;
    {
      std::optional<ORVELNet> client(std::in_place, 1);
      client->Host = u"h";
      client->UserPass = std::u16string(std::begin(kPassword), std::end(kPassword) - 1);
      c.prepare(*client);
      watching = true;
      c.release(*client);
      client.reset();
      watching = false;
    }
    EXPECT_EQ(blocksWithThePassword, 0);
  }
  Fake::Get().Reset();
}

}  // namespace
}  // namespace ORVELNetLib

#else
TEST(PasswordWipeTest, NeedsAWayToMeasureFreedBlocks) { GTEST_SKIP(); }
#endif
