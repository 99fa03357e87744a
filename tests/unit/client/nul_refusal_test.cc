// Texts with a NUL inside, refused by every operation that would hand them
// to ZelMDE cut short: no native call at all, the answer of a refused
// request, and one ErrorServer naming the operation and the argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "tests/unit/client/client_fixture.h"

namespace client_test {
namespace {

using namespace std::string_literals;
using orvel_base::Received;
using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

constexpr std::uint32_t kObjId = 7;
constexpr std::uint32_t kObjEvn = 9;
const std::vector<std::int32_t> kIds = {1, 2};

// An archive table named `name` with a written String column NOTE and a
// skipped Int16 column, whose texts are `notes`.
DataTable Archive(std::u16string name, std::u16string noteColumn,
                  const std::vector<std::u16string>& notes) {
  DataTable table(std::move(name));
  table.Columns().Add(u"ID", CellType::Int32);
  table.Columns().Add(std::move(noteColumn), CellType::String);
  table.Columns().Add(u"LEVEL\0X"s, CellType::Int16);  // never written: its name never sent
  for (std::size_t i = 0; i < notes.size(); ++i) {
    ORVELNetLib::DataRow row = table.NewRow();
    row.Set(0, static_cast<std::int32_t>(i));
    row.Set(1, notes[i]);
  }
  return table;
}

// One operation with one of its texts holding a NUL.
struct Refusal {
  std::string label;
  // Runs the operation; a query's table, else nullopt.
  std::function<std::optional<DataTable>(ORVELNet&)> run;
  std::uint32_t objid;
  std::u16string text;                                     // what ErrorServer must receive
  std::optional<std::u16string> tableName = std::nullopt;  // a query's answer
};

std::vector<Refusal> Refusals() {
  const DateTime begin = DateTime::FromParts(2020, 1, 1);
  const DateTime end = DateTime::FromParts(2020, 1, 2);
  const auto write = [](DataTable table, bool proc, std::u16string typewrite) {
    return [=](ORVELNet& c) -> std::optional<DataTable> {
      c.WriteArch(table, proc, typewrite);
      return std::nullopt;
    };
  };
  return {
      {"SqlQueryStatement",
       [](ORVELNet& c) { return c.SQLQuery(u"DELETE FROM T_PARAM\0 WHERE ID=5"s, u"T"); }, kObjId,
       u"SQLQuery: sqlstring holds a NUL character; nothing was sent", u"T"},
      {"SqlQueryTableName", [](ORVELNet& c) { return c.SQLQuery(u"SELECT 1", u"T\0U"s); }, kObjId,
       u"SQLQuery: TableName holds a NUL character; nothing was sent", u"T\0U"s},
      {"ProcQueryTableName", [](ORVELNet& c) { return c.ProcQuery(kIds, 100, u"AR\0CH"s); }, kObjId,
       u"ProcQuery: TableName holds a NUL character; nothing was sent", u"AR\0CH"s},
      {"ProcQueryPeriodTableName",
       [begin, end](ORVELNet& c) { return c.ProcQueryPeriod(3, begin, end, u"\0"s, 10); }, kObjId,
       u"ProcQueryPeriod: TableName holds a NUL character; nothing was sent", u"\0"s},
      {"WriteArchTableNameNewRows", write(Archive(u"AR\0CH"s, u"NOTE", {u"a"}), false, u""), kObjId,
       u"WriteArch: the table's name holds a NUL character; nothing was sent"},
      {"WriteArchTableNameProcedure", write(Archive(u"AR\0CH"s, u"NOTE", {u"a"}), true, u"WRITE"),
       kObjId, u"WriteArch: the table's name holds a NUL character; nothing was sent"},
      {"WriteArchTypewrite", write(Archive(u"ARCH", u"NOTE", {u"a"}), true, u"WRITE\0X"s), kObjId,
       u"WriteArch: typewrite holds a NUL character; nothing was sent"},
      {"WriteArchColumnName", write(Archive(u"ARCH", u"NO\0TE"s, {u"a"}), false, u""), kObjId,
       u"WriteArch: the name of column 1 holds a NUL character; nothing was sent"},
      // The refusal comes before the first row: no row before it is sent either.
      {"WriteArchTextCell", write(Archive(u"ARCH", u"NOTE", {u"ok", u"ab\0cd"s}), true, u"W"),
       kObjId,
       u"WriteArch: the text in row 1 of column NOTE holds a NUL character; nothing was sent"},
      // However the NUL got in: decoded from ANSI bytes, or in a copy of the table.
      {"WriteArchTextCellFromAnsiBytes",
       [](ORVELNet& c) -> std::optional<DataTable> {
         DataTable table = Archive(u"ARCH", u"NOTE", {u"a", u"b"});
         table.Rows()[1].SetAnsi(1, std::string_view("x\0y", 3), ORVELNetLib::CodePage::System());
         c.WriteArch(table, false, u"");
         return std::nullopt;
       },
       kObjId,
       u"WriteArch: the text in row 1 of column NOTE holds a NUL character; nothing was sent"},
      {"WriteArchTextCellOfACopy",
       [](ORVELNet& c) -> std::optional<DataTable> {
         const DataTable original = Archive(u"ARCH", u"NOTE", {u"a\0"s});
         DataTable copy;
         copy = original;
         c.WriteArch(copy, false, u"");
         return std::nullopt;
       },
       kObjId,
       u"WriteArch: the text in row 0 of column NOTE holds a NUL character; nothing was sent"},
      {"WriteArchTextCellAlone", write(Archive(u"ARCH", u"NOTE", {u"\0"s}), false, u""), kObjId,
       u"WriteArch: the text in row 0 of column NOTE holds a NUL character; nothing was sent"},
      {"EventConnEvn",
       [](ORVELNet& c) -> std::optional<DataTable> {
         c.EventConn(u"EV\0ENT"s, u"P=1");
         return std::nullopt;
       },
       kObjEvn, u"EventConn: Evn holds a NUL character; nothing was sent"},
      {"EventConnPrm",
       [](ORVELNet& c) -> std::optional<DataTable> {
         c.EventConn(u"EVENT", u"P=1\0P=2"s);
         return std::nullopt;
       },
       kObjEvn, u"EventConn: Prm holds a NUL character; nothing was sent"},
  };
}

class NulRefusalTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    client_.emplace(1);
    client_->ObjId = kObjId;
    client_->ObjEvn = kObjEvn;
    recorder_ = std::make_shared<orvel_base::RecordingListener>();
    subscription_ = orvel_base::Listen(recorder_);
    fake().ClearCalls();
  }
  void TearDown() override {
    subscription_.Reset();
    client_.reset();
    FakeTest::TearDown();
  }

  ORVELNet& client() { return *client_; }
  std::shared_ptr<orvel_base::RecordingListener> recorder_;

 private:
  std::optional<ORVELNet> client_;
  orvel_base::Subscription subscription_;
};

TEST_F(NulRefusalTest, EveryTextWithANulIsRefusedBeforeAnyNativeCall) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.label);
    fake().ClearCalls();
    recorder_->Clear();

    const std::optional<DataTable> table = c.run(client());

    EXPECT_EQ(calls(), std::vector<std::string>{});
    const std::vector<Received> heard = recorder_->Calls();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Received::Kind::Error);
    EXPECT_EQ(heard[0].objid, c.objid);
    EXPECT_EQ(heard[0].err, ORVELNet::kErrTextHoldsNul);
    EXPECT_EQ(heard[0].text, c.text);
    ASSERT_EQ(table.has_value(), c.tableName.has_value());
    if (table) {
      EXPECT_EQ(table->TableName(), *c.tableName);
      EXPECT_EQ(table->Columns().Count(), 0);
      EXPECT_EQ(table->Rows().Count(), 0u);
    }
  }
}

// What the writer never passes on is never refused: typewrite of the
// new-row form, the name of a column it skips, and a NUL left behind in a
// place of the column's buffer that no cell uses any longer.
TEST_F(NulRefusalTest, TextsTheWriterDoesNotPassOnAreNotRefused) {
  DataTable reused = Archive(u"ARCH", u"NOTE", {u"ab\0cd"s});
  reused.Rows()[0].Set(1, u"ab");  // shorter: written over the old place, its NUL stays behind
  DataTable nullCell = Archive(u"ARCH", u"NOTE", {u"x"});
  nullCell.Rows()[0].SetNull(1);
  struct Accepted {
    std::string label;
    DataTable table;
    bool proc;
    std::u16string typewrite;
    std::string noteField;  // the NOTE field call, or empty when none
  };
  const Accepted cases[] = {
      {"TypewriteOfNewRows", Archive(u"ARCH", u"NOTE", {u"ab"}), false, u"WRITE\0X"s,
       R"(mMDBCliFldText(u32 7, "NOTE", u32 2, "ab"))"},
      {"NulLeftInAnUnusedPlace", reused, true, u"W",
       R"(mMDBCliFldText(u32 7, "NOTE", u32 2, "ab"))"},
      {"NullTextCell", nullCell, false, u"", ""},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.label);
    fake().ClearCalls();
    recorder_->Clear();

    client().WriteArch(c.table, c.proc, c.typewrite);

    std::vector<std::string> expected = {
        "mMDBCliBlockBeg(u32 7, i32 1)",
        c.proc ? R"(mMDBCliProc(u32 7, "W", "TABLE_NAME=ARCH", nullptr, false, false))"
               : R"(mMDBCliRowNew(u32 7, "ARCH", ""))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 0))"};
    if (!c.noteField.empty()) expected.push_back(c.noteField);
    expected.push_back("mMDBCliPost(u32 7)");
    expected.push_back("mMDBCliBlockEnd(u32 7, true, false)");
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(recorder_->Count(), 0u);
  }
}

}  // namespace
}  // namespace client_test
