// Blocks: a mode-1 block is all or nothing, a mode-0 block keeps what
// succeeded; every end reports whether it committed, every failure says what
// failed.
#include <cstring>
#include <functional>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

// Drives blocks through the native calls on a writer's session: BlockBeg opens one, each statement
// or row is filled with fields and posted, and BlockEnd asks to commit or to abandon. Most tests
// ignore the return codes of single rows and look instead at the errors and block ends that the
// harness records. They then read the table back with SQL, so a block is judged by its return
// code, its reports and its stored rows together.
class BlockTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // session.
    ASSERT_TRUE(Open("writer", "writer-pw"));
  }
  // Sends one whole row: RowNew starts it, the fields fill it and Post completes it. Return codes
  // are dropped here, so a test finds a refused row through Errors().
  void PostCalc(std::int32_t id, const char* text) {
    mMDBCliRowNew(obj_, "T_CALC", "");
    mMDBCliFldInt(obj_, "ID", id);
    mMDBCliFldText(obj_, "TEXT", static_cast<std::uint32_t>(std::strlen(text)), text);
    mMDBCliPost(obj_);
  }
};

TEST_F(BlockTest, FailingRowRollsBackTheWholeModeOneBlock) {
  ASSERT_EQ(mMDBCliBlockBeg(obj_, 1), MDE_OK);
  PostCalc(1, "one");
  PostCalc(2, "two");
  PostCalc(1, "one again");  // the key exists: this row fails
  PostCalc(3, "three");      // not run: the block has failed
  // The caller asks to commit, yet the end fails, because a mode-1 block with a failed row can
  // only roll back.
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_FAILED);

  auto errors = Errors();
  // Exactly one error: the row posted after the failure must not add a second.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].id, obj_);
  EXPECT_EQ(errors[0].code, 6);
  // Rows are counted from 1 in the order they are posted, so the repeated key is row 3.
  EXPECT_NE(errors[0].text.find("row 3 of the block"), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find("T_CALC"), std::string::npos) << errors[0].text;
  EXPECT_EQ(errors[0].text.find("one again"), std::string::npos) << "no data in error texts";
  auto ends = BlockEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0].commit);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_CALC"), "0");
}

TEST_F(BlockTest, ModeOneBlockWithoutFailureCommits) {
  mMDBCliBlockBeg(obj_, 1);
  PostCalc(1, "one");
  PostCalc(2, "two");
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_OK);
  ASSERT_EQ(BlockEnds().size(), 1u);
  EXPECT_TRUE(BlockEnds()[0].commit);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(TEXT, '+') FROM T_CALC"), "one+two");
}

// The end still succeeds here although a row failed; the loss shows only in the recorded error,
// and the statement after the failing one still runs.
TEST_F(BlockTest, ModeZeroBlockUndoesOnlyTheFailingStatement) {
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliSql(obj_, "INSERT INTO T_CALC VALUES (1, 'a')", "", nullptr, false, false);
  mMDBCliPost(obj_);
  // The first statement of this text succeeds, the second fails: both undone.
  mMDBCliSql(obj_, "INSERT INTO T_CALC VALUES (2, 'b'); INSERT INTO NOWHERE VALUES (1)", "",
             nullptr, false, false);
  mMDBCliPost(obj_);
  mMDBCliSql(obj_, "INSERT INTO T_CALC VALUES (3, 'c')", "", nullptr, false, false);
  mMDBCliPost(obj_);
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, true), MDE_OK);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].code, 4);
  // The position counts posts, not the SQL statements inside a text: both inserts of the second
  // text belong to row 2.
  EXPECT_NE(Errors()[0].text.find("row 2 of the block, SQL statement: no such table: NOWHERE"),
            std::string::npos)
      << Errors()[0].text;
  EXPECT_TRUE(BlockEnds()[0].commit);
  // ID 2 is absent although its own INSERT succeeded, so the undo covers the whole posted text.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(ID) FROM T_CALC"), "1,3");
}

// Ending without commit is a request carried out, not a failure: the call returns MDE_OK, while
// the recorded end says that nothing was committed.
TEST_F(BlockTest, AbandonedBlockRollsBack) {
  mMDBCliBlockBeg(obj_, 1);
  PostCalc(1, "one");
  EXPECT_EQ(mMDBCliBlockEnd(obj_, false, true), MDE_OK);
  ASSERT_EQ(BlockEnds().size(), 1u);
  EXPECT_FALSE(BlockEnds()[0].commit);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_CALC"), "0");
}

// Every case starts with no block open, and none may open one, since the next case depends on
// that.
TEST_F(BlockTest, CallsOutOfOrderFailWithUsageErrors) {
  struct Case {
    const char* what;
    std::function<MDError(std::uint32_t)> call;
    const char* text;
  };
  const Case cases[] = {
      {"statement outside a block",
       [](std::uint32_t o) { return mMDBCliSql(o, "SELECT 1", "", nullptr, false, false); },
       "mMDBCliSql outside a block"},
      {"post outside a block", [](std::uint32_t o) { return mMDBCliPost(o); },
       "mMDBCliPost outside a block"},
      {"field outside a statement", [](std::uint32_t o) { return mMDBCliFldInt(o, "ID", 1); },
       "field ID set with no open statement"},
      {"end without a block", [](std::uint32_t o) { return mMDBCliBlockEnd(o, true, true); },
       "no block is open"},
      {"bad mode", [](std::uint32_t o) { return mMDBCliBlockBeg(o, 7); },
       "the mode must be 0 or 1, not 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the error of the case before, so that the count of one below belongs to this case
    // alone.
    Recorder::Instance().Clear();
    EXPECT_EQ(c.call(obj_), MDE_FAILED);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_NE(errors[0].text.find(c.text), std::string::npos) << errors[0].text;
  }
  EXPECT_EQ(mMDBCliBlockBeg(0xdeadbeef, 0), MDE_FAILED) << "no such object";
}

// The refused begin must neither restart the block nor mark it as failed: in mode 1 either would
// lose row 1, which was posted before it.
TEST_F(BlockTest, SecondBlockBeginKeepsTheFirstBlock) {
  mMDBCliBlockBeg(obj_, 1);
  PostCalc(1, "one");
  EXPECT_EQ(mMDBCliBlockBeg(obj_, 1), MDE_FAILED);
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_OK);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_CALC"), "1");
}

// A COMMIT that reached SQLite would end the block's transaction early, and the block could no
// longer undo its rows. The refusal has its own code, 5, apart from the 4 of SQL that fails to
// run.
TEST_F(BlockTest, SqlWithTransactionControlIsRefused) {
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliSql(obj_, "COMMIT", "", nullptr, false, false);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].code, 5);
  EXPECT_NE(Errors()[0].text.find("transactions are the blocks"), std::string::npos);
}

TEST_F(BlockTest, FieldsBindToNamedParametersOfSql) {
  mMDBCliBlockBeg(obj_, 0);
  // The two parameters use different prefixes, while the field calls give the bare names: both
  // forms must match.
  mMDBCliSql(obj_, "INSERT INTO T_CALC (ID, TEXT) VALUES (:ID, @TEXT)", "", nullptr, false, false);
  mMDBCliFldInt(obj_, "ID", 42);
  // The quote would end a literal if the text were pasted into the statement; bound as a value it
  // stays data. The number 1 is less than the text's length, yet the whole text is expected back.
  mMDBCliFldText(obj_, "TEXT", 1, "x'); DROP TABLE ARCH; --");
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Scalar("SELECT TEXT FROM T_CALC WHERE ID = 42"), "x'); DROP TABLE ARCH; --");
  // This query would fail if ARCH had been dropped.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCH"), "0");
}

// Each new row takes the columns its own fields name, whatever the row before
// it set: fewer fields, the same ones in another order after a row that
// failed half way through naming them.
TEST_F(BlockTest, EachNewRowTakesTheColumnsItsFieldsName) {
  mMDBCliBlockBeg(obj_, 0);
  PostCalc(1, "one");
  mMDBCliRowNew(obj_, "T_CALC", "");
  mMDBCliFldInt(obj_, "ID", 2);  // TEXT keeps its default
  mMDBCliPost(obj_);
  PostCalc(3, "three");
  // Fails at its third field, after the first two were matched to columns.
  mMDBCliRowNew(obj_, "T_CALC", "");
  mMDBCliFldText(obj_, "TEXT", 4, "four");
  mMDBCliFldInt(obj_, "ID", 4);
  mMDBCliFldInt(obj_, "NO_SUCH_COLUMN", 4);
  mMDBCliPost(obj_);
  // The same two fields again: the columns of row 3 in the other order.
  mMDBCliRowNew(obj_, "T_CALC", "");
  mMDBCliFldText(obj_, "TEXT", 4, "five");
  mMDBCliFldInt(obj_, "ID", 5);
  mMDBCliPost(obj_);
  PostCalc(6, "six");
  EXPECT_EQ(mMDBCliBlockEnd(obj_, true, false), MDE_OK);
  auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  // The rows before it are 1, 2 and 3, so the failing one is row 4 whatever ID it carries.
  EXPECT_NE(errors[0].text.find("row 4 of the block"), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find("NO_SUCH_COLUMN"), std::string::npos) << errors[0].text;
  // The row with ID 4 is missing and 5 has its values in the right columns. Row 2 appears at all
  // only because its TEXT is not NULL: a NULL would make the joined string NULL, and GROUP_CONCAT
  // skips those.
  EXPECT_EQ(
      Scalar("SELECT GROUP_CONCAT(ID || ':' || TEXT, ' ') FROM (SELECT * FROM T_CALC ORDER BY ID)"),
      "1:one 2: 3:three 5:five 6:six");
}

}  // namespace
}  // namespace zelmde_engine_test
