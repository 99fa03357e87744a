// CreateData: the second field's text of one record of T_CALC, and the
// empty text wherever there is nothing to read.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvelnet/text/ansi.h"
#include "tests/unit/query/query_fixture.h"

namespace query_test {
namespace {

// T_CALC as the tests serve it: a key field and the text field.
ArrayContents Calc(std::vector<Text> texts) {
  ArrayContents contents;
  contents.fields = {{"ID", 4}, {"TEXT", 7}};
  std::int32_t id = 0;
  for (auto& text : texts) contents.records.push_back({std::int32_t{id++}, std::move(text)});
  return contents;
}

// Field 0 holds numbers: a text read through its descriptor would fail and
// give the empty text, so the value proves that field 1 was read.
TEST_F(QueryTest, CreateDataRunsTheFixedStatementAndReadsFieldOneOfTheRecord) {
  fake().QueueArrayContents(Calc({AnsiText("first"), AnsiText("second"), AnsiText("third")}));

  EXPECT_EQ(client().CreateData(1), u"second");

  EXPECT_EQ(fake().CallStrings(),
            (std::vector<std::string>{
                "MDACreate(ptr)",
                "mMDBCliBlockBeg(u32 7, i32 0)",
                R"(mMDBCliSql(u32 7, "SELECT * FROM T_CALC", "T_CALC", ptr, false, false))",
                "mMDBCliPost(u32 7)",
                "mMDBCliBlockEnd(u32 7, true, true)",
                "MDARecCount(ptr)",
                "MDARec(ptr, i32 0, i32 1)",
                "MDRTypFldN(ptr, u32 0, ptr)",
                "MDRTypFldN(ptr, u32 1, ptr)",
                "MDRGetTextLen(ptr, ptr, ptr)",
                "MDRGetTextPtr(ptr, ptr, ptr)",
                "MDADestroy(ptr)",
            }));
  ExpectResourcesReleased();
}

struct CalcCase {
  std::string label;
  ArrayContents contents;
  std::int32_t indexrec;
  std::u16string expected;
};

void PrintTo(const CalcCase& c, std::ostream* os) { *os << c.label; }

ArrayContents ManyFields(int count) {
  ArrayContents contents;
  std::vector<Cell> cells;
  for (int i = 0; i < count; ++i) {
    contents.fields.push_back({"F" + std::to_string(i), 7});
    cells.push_back(AnsiText("v" + std::to_string(i)));
  }
  contents.records = {cells};
  return contents;
}

std::vector<CalcCase> CalcCases() {
  return {
      {"FirstRecord", Calc({AnsiText("a"), AnsiText("b")}), 0, u"a"},
      {"LastRecord", Calc({AnsiText("a"), AnsiText("b")}), 1, u"b"},
      // A length of 0 gives the empty text, never a null one.
      {"EmptyText", Calc({AnsiText("")}), 0, u""},
      // The text ends at its first zero byte, whatever the length says.
      {"InnerZeroByte", Calc({AnsiText(std::string("ab\0cd", 5), 5)}), 0, u"ab"},
      {"LengthShorterThanText", Calc({AnsiText("abcdef", 2)}), 0, u"abcdef"},
      // Decoded in the system code page (UTF-8 in the C locale: U+0416).
      {"NonAscii", Calc({AnsiText("\xD0\x96")}), 0, ORVELNetLib::FromAnsi("\xD0\x96")},
      // Record numbers outside the records, and results without field 1,
      // read nothing.
      {"NegativeIndex", Calc({AnsiText("a")}), -1, u""},
      {"IndexAtCount", Calc({AnsiText("a"), AnsiText("b")}), 2, u""},
      {"IndexFarOut", Calc({AnsiText("a")}), 1 << 30, u""},
      {"NoRecords", Calc({}), 0, u""},
      {"OneField", {{{"ID", 4}}, {{std::int32_t{1}}}}, 0, u""},
      {"NoFields", {{}, {{}, {}}}, 0, u""},
      {"ManyFields", ManyFields(300), 0, u"v1"},
  };
}

class CalcTest : public QueryTest, public ::testing::WithParamInterface<CalcCase> {};

TEST_P(CalcTest, ReturnsTheTextOrEmptyAndDestroysTheArray) {
  const CalcCase& c = GetParam();
  fake().QueueArrayContents(c.contents);

  EXPECT_EQ(client().CreateData(c.indexrec), c.expected);

  EXPECT_EQ(fake().CallsTo("MDACreate").size(), 1u);
  EXPECT_EQ(fake().CallsTo("MDADestroy").size(), 1u);
  EXPECT_EQ(fake().CallStrings().back(), "MDADestroy(ptr)");
  // No record is asked for that is not there.
  for (const auto& call : fake().CallsTo("MDARec")) {
    EXPECT_GE(call.args.at(2).i, 0);
    EXPECT_LT(call.args.at(2).i, static_cast<std::int64_t>(c.contents.records.size()));
  }
  ExpectResourcesReleased();
}

INSTANTIATE_TEST_SUITE_P(Calc, CalcTest, ::testing::ValuesIn(CalcCases()),
                         [](const auto& info) { return info.param.label; });

// A reader that fails gives the empty text, not what it left behind.
TEST_F(QueryTest, CreateDataReadFailuresGiveTheEmptyText) {
  zelmde_fake::Fault failed;
  failed.status = REC_FAILED;
  zelmde_fake::Fault missing;
  missing.nullRecord = true;
  const std::vector<std::pair<std::string, zelmde_fake::Fault>> cases = {
      {"MDRGetTextLen", failed},
      {"MDRGetTextPtr", failed},
      {"MDARec", missing},
      {"MDRTypFldN", missing},
  };
  for (const auto& [function, fault] : cases) {
    SCOPED_TRACE(function);
    fake().Reset();
    fake().QueueArrayContents(Calc({AnsiText("abc")}));
    fake().InjectFault(function, fault);

    EXPECT_EQ(client().CreateData(0), u"");
    ExpectResourcesReleased();
  }
}

TEST_F(QueryTest, EachCreateDataCallQueriesAfreshWithItsOwnArray) {
  fake().QueueArrayContents(Calc({AnsiText("old")}));
  fake().QueueArrayContents(Calc({AnsiText("new")}));

  EXPECT_EQ(client().CreateData(0), u"old");
  EXPECT_EQ(client().CreateData(0), u"new");

  EXPECT_EQ(fake().CallsTo("mMDBCliSql").size(), 2u);
  EXPECT_EQ(fake().ArraysCreated(), 2);
  EXPECT_EQ(fake().ArraysDestroyed(), 2);
  ExpectResourcesReleased();
}

}  // namespace
}  // namespace query_test
