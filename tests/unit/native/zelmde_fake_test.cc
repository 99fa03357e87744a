// The fake's own promises that other tests build on: what its log says, what
// its arrays and readers deliver, when arrays are filled and stale texts seen.
#include "stand-ins/zelmde-fake/zelmde_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelmde_fake::ArrayContents;
using zelmde_fake::Fake;
using zelmde_fake::Text;
using Strings = std::vector<std::string>;

// Gives each test the shared fake in its reset state and resets it again afterwards, so that
// queued contents, scripted statuses, object ids and logged calls do not pass from one test to the
// next. Tests depend on this when they expect exact counts, a complete call log or a first id of
// 1.
class ZelmdeFakeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().Reset(); }
  void TearDown() override { fake().Reset(); }
  static Fake& fake() { return Fake::Get(); }
};

TEST_F(ZelmdeFakeTest, LogShowsEachArgumentWithItsWidth) {
  MDArray* arr = nullptr;
  MDACreate(&arr);
  mMDBCliBlockBeg(7, -1);
  // The text mixes control bytes with quotes: the log writes CR and LF as \x0d\x0a but leaves the
  // inner quotes unescaped.
  mMDBCliProc(7, "READ_ARCH", "NAME=X\r\n\"q\"", arr, false, true);
  mMDBCliFldByte(7, "B", 255);
  mMDBCliFldFloat(7, "F", 0.25f);
  mMDBCliFldDouble(7, "D", 1276605045.0);
  mMDBCliFldText(7, "T", 3, "abc");
  // The zero byte in the middle shows that a blob is logged by its length, not up to a NUL, and
  // \xff that a byte above 7F is printed as two digits without a sign.
  const char blob[] = {0, 1, '\xff'};
  mMDBCliFldBlob(7, "BL", 3, blob);
  mMDBCliFldBlob(7, "E", 0, nullptr);
  // A null text is logged as null and an empty one as "", so tests can tell them apart; a null
  // blob reads nullptr instead.
  mMDBCliRowNew(7, nullptr, "");
  mMDBCliBlockEnd(7, true, false);
  MDADestroy(arr);

  EXPECT_EQ(
      fake().CallStrings(),
      (Strings{"MDACreate(ptr)", "mMDBCliBlockBeg(u32 7, i32 -1)",
               "mMDBCliProc(u32 7, \"READ_ARCH\", \"NAME=X\\x0d\\x0a\"q\"\", ptr, false, "
               "true)",
               "mMDBCliFldByte(u32 7, \"B\", u8 255)", "mMDBCliFldFloat(u32 7, \"F\", f32 0.25)",
               "mMDBCliFldDouble(u32 7, \"D\", f64 1276605045)",
               "mMDBCliFldText(u32 7, \"T\", u32 3, \"abc\")",
               "mMDBCliFldBlob(u32 7, \"BL\", u32 3, bytes[3] 00 01 ff)",
               "mMDBCliFldBlob(u32 7, \"E\", u32 0, nullptr)", "mMDBCliRowNew(u32 7, null, \"\")",
               "mMDBCliBlockEnd(u32 7, true, false)", "MDADestroy(ptr)"}));
  EXPECT_EQ(fake().LiveArrays(), 0);
}

TEST_F(ZelmdeFakeTest, ArraysAreRealRecordsAndReadersDeliverTheirCells) {
  // The second record has only two cells for three fields. Its text is built with an explicit size
  // to keep the inner zero byte, and its reported length is set to 1 although three bytes are
  // held.
  ArrayContents contents{
      {{"I", MDT_INT}, {"S", MDT_TEXT}, {std::string(100, 'L'), MDT_DOUBLE}},
      {{std::int32_t{-5}, Text{"ab"}, 2.5}, {std::int32_t{7}, Text{std::string("x\0y", 3), 1}}}};
  MDArray* arr = fake().MakeArray(contents);
  // Asserted, not just expected, because the lines below use the fields and records by index.
  ASSERT_EQ(arr->Type.FldCount, 3);
  ASSERT_EQ(MDARecCount(arr), 2);

  MDRField* fields[3] = {};
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(MDRTypFldN(&arr->Type, i, &fields[i]), REC_OK);
  EXPECT_STREQ(fields[0]->Name, "I");
  EXPECT_EQ(fields[1]->TypeId, MDT_TEXT);
  EXPECT_EQ(std::string(fields[2]->Name), std::string(87, 'L'));  // cut to keep the NUL

  MDRData* first = MDARec(arr, 0, 0);
  MDRData* second = MDARec(arr, 0, 1);
  std::int32_t i = 0;
  EXPECT_EQ(MDRGetAsInt(fields[0], second, &i), REC_OK);
  EXPECT_EQ(i, 7);
  std::uint32_t len = 0;
  const char* text = nullptr;
  EXPECT_EQ(MDRGetTextLen(fields[1], second, &len), REC_OK);
  EXPECT_EQ(len, 1u);  // the reported length, not the bytes held
  EXPECT_EQ(MDRGetTextPtr(fields[1], second, &text), REC_OK);
  // Four bytes are compared so that the NUL after the held text is checked too.
  EXPECT_EQ(std::memcmp(text, "x\0y", 4), 0);
  double d = -1;
  EXPECT_EQ(MDRGetAsDouble(fields[2], first, &d), REC_OK);
  EXPECT_EQ(d, 2.5);
  // The cell of a short record is empty: no value of any type.
  EXPECT_EQ(MDRGetAsDouble(fields[2], second, &d), REC_BAD_TYPE);
  // The failed read overwrote the 2.5 left by the previous one.
  EXPECT_EQ(d, 0.0);

  struct Failure {
    const char* name;
    MDRField* field;
    MDRData* record;
    RecError expected;
  } failures[] = {
      {"another type than the cell's", fields[2], first, REC_BAD_TYPE},
      {"null record", fields[0], nullptr, REC_NO_RECORD},
      {"null field", nullptr, first, REC_NO_FIELD},
      {"record that is no record", fields[0], reinterpret_cast<MDRData*>(fields[0]), REC_NO_RECORD},
  };
  // Both outputs start with values that no failure should leave behind. The text read fails in
  // every case as well, since field 2 holds a double and the other cases lack a usable field or
  // record.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    i = 99;
    EXPECT_EQ(MDRGetAsInt(f.field, f.record, &i), f.expected);
    EXPECT_EQ(i, 0);
    text = "stale";
    MDRGetTextPtr(f.field, f.record, &text);
    EXPECT_EQ(text, nullptr);
  }

  EXPECT_EQ(MDARec(arr, 0, 2), nullptr);
  EXPECT_EQ(MDARec(arr, 0, -1), nullptr);
  // Starts as a valid pointer, so the null expected below must have been written by the failing
  // call.
  MDRField* none = fields[0];
  EXPECT_EQ(MDRTypFldN(&arr->Type, 3, &none), REC_NO_FIELD);
  EXPECT_EQ(none, nullptr);
  // The three are record 2, record -1 and field 3; the null arguments tried earlier are not
  // counted.
  EXPECT_EQ(fake().BadIndexCalls(), 3);
  MDADestroy(arr);
  EXPECT_EQ(fake().LiveArrays(), 0);
}

// MDRGetAsBool writes a byte: 0 or 1 from a bool cell, any byte from a
// BoolByte cell, so the library's handling of other bytes can be shown.
TEST_F(ZelmdeFakeTest, BooleanReaderWritesTheByteTheCellHolds) {
  // Four records of one cell each, in the same order as the expected statuses and bytes below.
  MDArray* arr = fake().MakeArray(
      {{{"B", MDT_BOOL}},
       {{true}, {zelmde_fake::BoolByte{2}}, {zelmde_fake::BoolByte{0}}, {std::uint8_t{1}}}});
  MDRField* field = nullptr;
  ASSERT_EQ(MDRTypFldN(&arr->Type, 0, &field), REC_OK);
  const struct {
    RecError status;
    NativeBool byte;
  } expected[] = {
      {REC_OK, 1}, {REC_OK, 2}, {REC_OK, 0}, {REC_BAD_TYPE, 0}};  // a Byte cell is no bool
  for (std::int32_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    // Starts at 7, which no row expects, so the 0 of the rejected Byte cell is seen to be written
    // and not left over.
    NativeBool byte = 7;
    EXPECT_EQ(MDRGetAsBool(field, MDARec(arr, 0, r), &byte), expected[r].status);
    EXPECT_EQ(byte, expected[r].byte);
  }
  MDADestroy(arr);
}

// InNativeCall is true only inside the fake's functions, actions included.
TEST_F(ZelmdeFakeTest, InNativeCallMarksTheFakesOwnFrames) {
  bool insideAction = false;
  // The action runs while MDEInit is still executing, which is the moment whose state it records.
  fake().OnCall("MDEInit", [&] { insideAction = zelmde_fake::InNativeCall(); });
  EXPECT_FALSE(zelmde_fake::InNativeCall());
  MDEInit(1);
  EXPECT_TRUE(insideAction);
  EXPECT_FALSE(zelmde_fake::InNativeCall());
}

TEST_F(ZelmdeFakeTest, NamedArraysAreFilledOnlyWhenTheirBlockEndsWithCommit) {
  // finish and wait are the two flags given to mMDBCliBlockEnd; the records arrive only if both
  // are true.
  struct Case {
    bool finish, wait;
    int records;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.finish) + std::to_string(c.wait));
    // Each case needs a fresh start: the array counts below are absolute, and contents left unused
    // by one case must not serve the next.
    fake().Reset();
    fake().QueueArrayContents({{{"A", MDT_INT}}, {{std::int32_t{1}}}});
    MDArray* arr = nullptr;
    MDACreate(&arr);
    mMDBCliBlockBeg(3, 0);
    mMDBCliSql(3, "SELECT A", nullptr, arr, false, false);
    // Neither the statement nor queued contents fill the array; it stays empty while the block is
    // open.
    EXPECT_EQ(MDARecCount(arr), 0);
    mMDBCliPost(3);
    mMDBCliBlockEnd(3, c.finish, c.wait);
    EXPECT_EQ(MDARecCount(arr), c.records);
    MDADestroy(arr);
    MDADestroy(arr);  // a second destroy shows in the counts
    EXPECT_EQ(fake().ArraysCreated(), 1);
    EXPECT_EQ(fake().ArraysDestroyed(), 2);
  }
}

TEST_F(ZelmdeFakeTest, TextsChangedBeforeTheirBlockEndsAreStale) {
  std::string name = "FIELD";
  std::string value = "value";
  mMDVCliBlockBeg(4);
  mMDVCliConn(4, name.c_str(), value.c_str());
  // Changes the buffer in place, so the pointer given to the fake stays valid and now shows
  // "Value". The report quotes the text as it was at the call.
  value[0] = 'V';  // changed while ZelMDE may still read it
  mMDVCliBlockEnd(4, true, true);
  EXPECT_EQ(fake().StaleTexts(), Strings{"mMDVCliConn: \"value\""});

  mMDBCliBlockBeg(5, 0);
  mMDBCliFldText(5, name.c_str(), 5, value.c_str());
  mMDBCliBlockEnd(5, true, true);  // unchanged: nothing new
  // Still the one entry from the first block, so an unchanged text adds none.
  EXPECT_EQ(fake().StaleTexts().size(), 1u);
}

TEST_F(ZelmdeFakeTest, IdsStatusesFaultsAndActions) {
  std::uint32_t ses = 0, db = 0, evn = 0;
  NativeBool flag = 0;
  EXPECT_EQ(MDSesOpen(nullptr, nullptr, nullptr, nullptr, &ses, &flag, 0), MDE_OK);
  MDBCliObjNew(ses, nullptr, nullptr, 0, &db, 0);
  // Scripts 20 for the next database object and 30 for the next event object. Only the second is
  // used here, and numbering goes on from it: the next session gets 31.
  fake().SetNextObjectIds(20, 30);
  MDVCliObjNew(ses, nullptr, nullptr, 0, &evn, 0);
  EXPECT_EQ(ses, 1u);
  EXPECT_EQ(db, 2u);
  EXPECT_EQ(evn, 30u);  // the scripted db id waits for the next database object

  fake().SetStatus("MDSesOpen", 0);
  EXPECT_EQ(MDSesOpen(nullptr, nullptr, nullptr, nullptr, &ses, &flag, 0), MDE_FAILED);
  EXPECT_EQ(ses, 31u);  // written anyway
  // Unlike the scripted status above, this fault also leaves the output alone, so ses keeps 31.
  fake().InjectFault("MDSesOpen", {5, /*skipOutValue=*/true});
  EXPECT_EQ(MDSesOpen(nullptr, nullptr, nullptr, nullptr, &ses, &flag, 0), 5);
  EXPECT_EQ(ses, 31u);

  int seen = 0;
  fake().OnCall("MDESesClose", [&] {
    ++seen;
    fake().ClearCalls();  // the fake may be used from inside an action
  });
  MDESesClose(1);
  EXPECT_EQ(seen, 1);
  // Empty although MDESesClose was called: the call is logged before its action runs, so the
  // action cleared that entry too.
  EXPECT_EQ(fake().CallStrings(), Strings{});
}

TEST_F(ZelmdeFakeTest, CallsFromManyThreadsAreAllKept) {
  MDArray* arr = fake().MakeArray({{{"A", MDT_INT}}, {{std::int32_t{42}}}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The threads share only the array and the fake; field and value are local to each iteration.
    threads.emplace_back([arr] {
      for (int n = 0; n < 100; ++n) {
        MDRField* field = nullptr;
        MDRTypFldN(&arr->Type, 0, &field);
        std::int32_t value = 0;
        MDRGetAsInt(field, MDARec(arr, 0, 0), &value);
        EXPECT_EQ(value, 42);
      }
    });
  }
  // All threads must finish before the calls are counted, 6 times 100, and before the array they
  // read is destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fake().CallsTo("MDRGetAsInt").size(), 600u);
  MDADestroy(arr);
}

}  // namespace
