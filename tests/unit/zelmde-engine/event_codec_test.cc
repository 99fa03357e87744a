// The event log's entries: the archive's short way of adding an event must
// give Add's bytes, and trimming an entry must keep its later events exactly
// (both run on every evented write and every prune of a full log).
#include "stand-ins/zelmde-engine/core/event_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace zelmde_engine_test {
namespace {

using zelmde_engine::DecodeEvents;
using zelmde_engine::DropFirstEvents;
using zelmde_engine::EventBatchWriter;
using zelmde_engine::EventField;
using zelmde_engine::EventValue;

// Checks the bytes of event log entries from both sides. An EventBatchWriter is given the column
// names by Begin, then one event per Add or AddArchive, and Take hands over the finished entry;
// DecodeEvents and DropFirstEvents work on such entries. The tests compare two ways of writing
// byte by byte, compare a trimmed entry with the original event by event, and check which
// exception a refused trim throws. The names here stand in the order of AddArchive's arguments.
const std::vector<std::string> kArchiveNames{"ID", "DT", "VAL", "STATE"};

TEST(EventCodecTest, TheArchivesShortWayWritesTheBytesOfAdd) {
  struct Case {
    const char* what;
    std::int32_t id, dt;
    double val;
    std::int32_t state;
  };
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The cases join extremes of sign and size. The largest product, 64 * 128 * 128 * 128, is
  // 134217728 and still fits the 32-bit field.
  const Case cases[] = {
      {"small numbers", 1, 0, 0.25, 0},
      {"negative numbers", -1, -86400, -2.5, -3},
      {"the ends of 32 bits", kMin, kMax, 1e300, kMax},
      {"the other ends", kMax, kMin, -0.0, kMin},
      {"varints of every length", 63, 64 * 128, 1.0 / 3, 64 * 128 * 128 * 128},
      {"an infinite value", 7, 1700000000, std::numeric_limits<double>::infinity(), 1},
  };
  EventBatchWriter shortWay;
  EventBatchWriter reference;
  shortWay.Begin(kArchiveNames);
  reference.Begin(kArchiveNames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shortWay.AddArchive(c.id, c.dt, c.val, c.state);
    // The same event spelled out for Add: DT travels as an integer like ID and STATE, and only its
    // type code marks it as a time.
    const EventValue values[] = {{MDT_INT, false, c.id, 0, {}},
                                 {MDT_UNIXDT, false, c.dt, 0, {}},
                                 {MDT_DOUBLE, false, 0, c.val, {}},
                                 {MDT_INT, false, c.state, 0, {}}};
    reference.Add(values);
    // Compared after each event, so the trace names the first case whose bytes differ.
    EXPECT_EQ(shortWay.bytes(), reference.bytes());
  }
  EXPECT_EQ(shortWay.count(), reference.count());
  const std::string entry = shortWay.Take();
  // Once both entries are equal, decoding one of them below speaks for both.
  ASSERT_EQ(entry, reference.Take());
  // And it reads back as written.
  const auto events = DecodeEvents(entry);
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t e = 0; e < events.size(); ++e) {
    SCOPED_TRACE(cases[e].what);
    EXPECT_EQ(events[e][0].integer, cases[e].id);
    EXPECT_EQ(events[e][1].integer, cases[e].dt);
    // Compares bits because -0.0 == 0.0 holds for doubles, so a lost sign would pass a plain
    // comparison.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(events[e][2].real),
              std::bit_cast<std::uint64_t>(cases[e].val));
    EXPECT_EQ(events[e][3].integer, cases[e].state);
  }
}

// Events of every kind of value: integers, reals, texts, blobs and NULLs.
std::string MixedEntry(int count) {
  const std::vector<std::string> names{"N", "R", "T", "B"};
  EventBatchWriter writer;
  writer.Begin(names);
  // All texts are built before the first is used, so a value that refers to one is not left
  // dangling when the vector grows. Lengths run from 0 to below 300: text 8 has 296 bytes, text 9
  // has 333 % 300 = 33.
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i)
    texts.push_back(std::string(static_cast<std::size_t>(i * 37 % 300), 'a' + i % 26));
  for (int i = 0; i < count; ++i) {
    // The NULLs fall at different steps, so events differ in which fields are missing: event 3
    // lacks R, event 5 lacks N and T, event 10 lacks N and R. The blob needs its explicit length
    // of 4, since it starts with a zero byte that would end a C string.
    const EventValue values[] = {
        {MDT_INT, i % 5 == 0, -i * 1000003LL, 0, {}},
        {MDT_DOUBLE, i % 7 == 3, 0, i * -0.5, {}},
        {MDT_TEXT, i % 4 == 1, 0, 0, texts[static_cast<std::size_t>(i)]},
        {MDT_BLOB, false, 0, 0, std::string_view("\0\x01\x80\xff", 4)},
    };
    writer.Add(values);
  }
  return writer.Take();
}

// Reals are compared by their bits, which tells -0.0 from 0.0 and lets a NaN equal itself.
bool SameField(const EventField& a, const EventField& b) {
  return a.name == b.name && a.code == b.code && a.null == b.null && a.integer == b.integer &&
         std::bit_cast<std::uint64_t>(a.real) == std::bit_cast<std::uint64_t>(b.real) &&
         a.bytes == b.bytes;
}

TEST(EventCodecTest, TrimmingAnEntryKeepsItsLaterEventsExactly) {
  const int kCount = 50;
  const std::string entry = MixedEntry(kCount);
  const auto all = DecodeEvents(entry);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kCount));
  // From the smallest trim to the largest one allowed, which leaves a single event.
  for (std::int64_t drop : {1, 2, 17, kCount - 1}) {
    SCOPED_TRACE(drop);
    const std::string trimmed = DropFirstEvents(entry, drop);
    EXPECT_EQ(zelmde_engine::EventCount(trimmed), kCount - drop);
    const auto kept = DecodeEvents(trimmed);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kCount - drop));
    for (std::size_t e = 0; e < kept.size(); ++e) {
      // With 17 dropped, 33 events remain: kept[0] must equal all[17], and kept[32] must equal
      // all[49].
      const auto& original = all[e + static_cast<std::size_t>(drop)];
      ASSERT_EQ(kept[e].size(), original.size());
      for (std::size_t f = 0; f < original.size(); ++f) {
        EXPECT_TRUE(SameField(kept[e][f], original[f])) << "event " << e << ", field " << f;
      }
    }
  }
}

// A trim must drop at least one event and leave at least one, so an entry of five accepts 1 to 4.
TEST(EventCodecTest, TrimmingRefusesWhatItCannotTrim) {
  const std::string entry = MixedEntry(5);
  EventBatchWriter one;
  one.Begin(kArchiveNames);
  one.AddArchive(1, 2, 3, 4);
  const std::string single = one.Take();
  struct Case {
    const char* what;
    std::string entry;
    std::int64_t drop;
    bool badEntry;  // std::runtime_error, else std::invalid_argument
  };
  // The damaged entries ask for a drop of 1, valid for five events, so only their bytes can be the
  // reason for the refusal.
  const Case cases[] = {
      {"nothing to drop", entry, 0, false},
      {"every event", entry, 5, false},
      {"more than it holds", entry, 6, false},
      {"an entry of one event", single, 1, false},
      {"a truncated entry", entry.substr(0, entry.size() - 1), 1, true},
      {"trailing bytes", entry + "x", 1, true},
      {"an unknown version", "\x07" + entry.substr(1), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither exception type derives from the other, so a wrong count reported as a damaged entry,
    // or the reverse, fails the test.
    if (c.badEntry) {
      EXPECT_THROW(DropFirstEvents(c.entry, c.drop), std::runtime_error);
    } else {
      EXPECT_THROW(DropFirstEvents(c.entry, c.drop), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace zelmde_engine_test
