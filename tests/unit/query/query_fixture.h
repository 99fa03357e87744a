// A client object over a freshly reset fake, in a time zone whose local time
// is UTC, so that Unix times and date-times meet without an offset. POSIX:
// the fixture sets TZ; Windows reads the zone once at start, so its runner
// sets TZ=UTC and the fixture checks it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"
#include "tests/support/scoped_zone.h"

namespace query_test {

using zelmde_fake::ArrayContents;
using zelmde_fake::Cell;
using zelmde_fake::Fake;
using zelmde_fake::FieldSpec;
using zelmde_fake::Text;

inline constexpr std::uint32_t kObjId = 7;

// A text cell of these bytes; `reportedLength` is what MDRGetTextLen says
// (by default the number of bytes).
inline Text AnsiText(std::string bytes,
                     std::optional<std::uint32_t> reportedLength = std::nullopt) {
  return Text{std::move(bytes), reportedLength};
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.emplace("UTC");
    fake().Reset();
    client_.emplace(4);
    client_->ObjId = kObjId;
    fake().ClearCalls();
#if defined(_WIN32)
    // Windows fixes the zone when the process starts: the runner sets TZ=UTC.
    ASSERT_EQ(
        client_->DateTimeToUnixTime(ORVELNetLib::DateTime(ORVELNetLib::DateTime::kUnixEpochTicks)),
        0)
        << "run these tests with TZ=UTC";
#endif
  }

  void TearDown() override {
    client_.reset();
    fake().Reset();
    zone_.reset();
  }

  static Fake& fake() { return Fake::Get(); }
  ORVELNetLib::ORVELNet& client() { return *client_; }

  // No array left alive, every array made was destroyed once, and every text
  // handed to a block still held its bytes when the block ended.
  static void ExpectResourcesReleased() {
    EXPECT_EQ(fake().LiveArrays(), 0);
    EXPECT_EQ(fake().ArraysCreated(), fake().ArraysDestroyed());
    EXPECT_EQ(fake().StaleTexts(), std::vector<std::string>{});
  }

 private:
  std::optional<test_support::ScopedZone> zone_;
  std::optional<ORVELNetLib::ORVELNet> client_;
};

}  // namespace query_test
