// The plans a client object keeps from block to block, on both backends: a
// cached read still sees what its own block wrote just before it, and a
// plan made for one TABLE_NAME never answers for another.
#include <string>
#include <vector>

#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

// A result array of the engine's, read through the native readers.
class NativeArray {
 public:
  NativeArray() { MDACreate(&array_); }
  ~NativeArray() { MDADestroy(array_); }
  NativeArray(const NativeArray&) = delete;
  NativeArray& operator=(const NativeArray&) = delete;
  MDArray* get() const { return array_; }
  int Records() const { return MDARecCount(array_); }
  // VAL (field 2) of each record.
  std::vector<double> Values() const {
    std::vector<double> out;
    MDRField* field = nullptr;
    if (MDRTypFldN(&array_->Type, 2, &field) != REC_OK) return out;
    for (int r = 0; r < Records(); ++r) {
      double value = 0;
      MDRGetAsDouble(field, MDARec(array_, 0, r), &value);
      out.push_back(value);
    }
    return out;
  }

 private:
  MDArray* array_ = nullptr;
};

class PlanCache : public BackendTest {
 protected:
  // Posts WRITE_ARCH of one value into `table` in the open block.
  static void Write(std::uint32_t obj, const std::string& table, std::int32_t id, std::int64_t dt,
                    double val) {
    const std::string prm = "TABLE_NAME=" + table;
    mMDBCliProc(obj, "WRITE_ARCH", prm.c_str(), nullptr, false, false);
    mMDBCliFldInt(obj, "ID", id);
    mMDBCliFldUnixDT(obj, "DT", static_cast<std::int32_t>(dt));
    mMDBCliFldDouble(obj, "VAL", val);
    mMDBCliPost(obj);
  }
  // Posts READ_ARCH_RANGE of `id` over the first minute from kT0 in `table`.
  static void ReadRange(std::uint32_t obj, const std::string& table, std::int32_t id,
                        const NativeArray& into) {
    const std::string prm = "NAME=READ_ARCH\r\nTABLE_NAME=" + table;
    mMDBCliProc(obj, "READ_ARCH_RANGE", prm.c_str(), into.get(), false, false);
    mMDBCliFldInt(obj, "ID", id);
    mMDBCliFldUnixDT(obj, "DT_BEG", static_cast<std::int32_t>(kT0));
    mMDBCliFldUnixDT(obj, "DT_END", static_cast<std::int32_t>(kT0 + 60));
    mMDBCliFldInt(obj, "LIM", -1);
    mMDBCliPost(obj);
  }
  // Posts READ_ARCH of `id` at kT0 + 60 in `table`.
  static void ReadLatest(std::uint32_t obj, const std::string& table, std::int32_t id,
                         const NativeArray& into) {
    const std::string prm = "TABLE_NAME=" + table;
    mMDBCliProc(obj, "READ_ARCH", prm.c_str(), into.get(), false, false);
    mMDBCliFldInt(obj, "ID", id);
    mMDBCliFldUnixDT(obj, "DT", static_cast<std::int32_t>(kT0 + 60));
    mMDBCliPost(obj);
  }
};

// The read plans are cached by the first block; in the second, writes of
// the same block come before the reads and the reads must see them (on the
// server the block's writes are held back until a statement needs them).
TEST_P(PlanCache, ACachedReadSeesTheWritesOfItsOwnBlock) {
  auto writer = Connect("writer");
  const std::uint32_t obj = writer->ObjId;
  {
    NativeArray range, latest;
    mMDBCliBlockBeg(obj, 1);
    ReadRange(obj, "ARCH", 5, range);
    ReadLatest(obj, "ARCH", 5, latest);
    mMDBCliBlockEnd(obj, true, true);
    EXPECT_EQ(range.Records(), 0);
    EXPECT_EQ(latest.Records(), 0);
  }
  for (std::int32_t mode : {1, 0}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::int32_t id = 5 + mode;
    NativeArray range, latest;
    mMDBCliBlockBeg(obj, mode);
    Write(obj, "ARCH", id, kT0, 1.5);
    Write(obj, "ARCH", id, kT0 + 30, 2.5);
    ReadRange(obj, "ARCH", id, range);
    Write(obj, "ARCH", id, kT0 + 40, 3.5);
    ReadLatest(obj, "ARCH", id, latest);
    mMDBCliBlockEnd(obj, true, true);
    EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    EXPECT_EQ(range.Values(), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(latest.Values(), (std::vector<double>{3.5}));
  }
}

// One object, two archive tables taken in turns in one block and across
// blocks: each statement reaches the table its TABLE_NAME names.
TEST_P(PlanCache, EachTableNameKeepsItsOwnPlan) {
  db().CreateArchiveTable("ARCH_B");
  auto writer = Connect("writer");
  const std::uint32_t obj = writer->ObjId;
  mMDBCliBlockBeg(obj, 1);
  Write(obj, "ARCH", 1, kT0, 10);
  Write(obj, "ARCH_B", 1, kT0, 20);
  Write(obj, "ARCH", 1, kT0 + 1, 11);
  Write(obj, "arch_b", 1, kT0 + 1, 21);
  mMDBCliBlockEnd(obj, true, true);
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  for (int block = 0; block < 2; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    NativeArray a, b, a2, latestA, latestB;
    mMDBCliBlockBeg(obj, 0);
    ReadRange(obj, "ARCH", 1, a);
    ReadRange(obj, "ARCH_B", 1, b);
    ReadRange(obj, "ARCH", 1, a2);
    ReadLatest(obj, "ARCH_B", 1, latestB);
    ReadLatest(obj, "ARCH", 1, latestA);
    mMDBCliBlockEnd(obj, true, true);
    EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    EXPECT_EQ(a.Values(), (std::vector<double>{10, 11}));
    EXPECT_EQ(b.Values(), (std::vector<double>{20, 21}));
    EXPECT_EQ(a2.Values(), (std::vector<double>{10, 11}));
    EXPECT_EQ(latestB.Values(), (std::vector<double>{21}));
    EXPECT_EQ(latestA.Values(), (std::vector<double>{11}));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, PlanCache, ::testing::Values(Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
}  // namespace server_tests
