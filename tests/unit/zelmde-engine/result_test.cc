// Result arrays: one field per column with the type code of its declared
// type (or of its values, for expressions), one record per row, and no value
// cut short on the way.
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

class ResultTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Open("admin", "admin-pw"));
  }
};

struct TypeCase {
  const char* declared;
  const char* literal;  // the value stored
  int code;             // the code delivered
  const char* shown;    // the value as the reader of that code gives it
};

TEST_F(ResultTest, DeclaredTypesGiveTheirCodesAndValuesFitOrWiden) {
  const TypeCase cases[] = {
      {"BOOLEAN", "1", MDT_BOOL, "true"},
      {"BOOLEAN", "0", MDT_BOOL, "false"},
      {"TINYINT", "200", MDT_BYTE, "200"},
      {"SMALLINT", "-32768", MDT_SMALL, "-32768"},
      {"INT", "2147483647", MDT_INT, "2147483647"},
      {"INTEGER", "-7", MDT_INT, "-7"},
      {"FLOAT", "0.5", MDT_FLOAT, "0.500000"},
      {"REAL", "0.1", MDT_DOUBLE, "0.10000000000000001"},
      {"DOUBLE", "-2.5e10", MDT_DOUBLE, "-25000000000"},
      {"TEXT", "'Grüße'", MDT_TEXT, "Grüße"},
      {"VARCHAR(20)", "'abc'", MDT_TEXT, "abc"},
      {"BLOB", "x'00ff00'", MDT_BLOB, ""},  // compared as bytes below
      {"DATETIME", "1700000000", MDT_UNIXDT, "1700000000"},
      {"CURRENCY", "12.25", MDT_CURRENCY, "12.25"},
      // Values the declared code cannot carry widen instead of being cut.
      {"BOOLEAN", "2", MDT_INT, "2"},
      {"TINYINT", "-1", MDT_INT, "-1"},
      {"SMALLINT", "70000", MDT_INT, "70000"},
      {"INTEGER", "4294967296", MDT_DOUBLE, "4294967296"},
      {"INTEGER", "9007199254740993", MDT_TEXT, "9007199254740993"},
      {"FLOAT", "0.1", MDT_DOUBLE, "0.10000000000000001"},
      {"DATETIME", "-2147483648", MDT_UNIXDT, "-2147483648"},
      {"DATETIME", "2147483647", MDT_UNIXDT, "2147483647"},
      {"DATETIME", "1700000000.0", MDT_UNIXDT, "1700000000"},
      {"INTEGER", "'not a number'", MDT_TEXT, "not a number"},
  };
  int n = 0;
  for (const TypeCase& c : cases) {
    std::string table = "T" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.declared) + " holding " + c.literal);
    RunSql("CREATE TABLE " + table + " (V " + c.declared + ")");
    RunSql("INSERT INTO " + table + " VALUES (" + c.literal + ")");
    Array array;
    RunSql("SELECT V FROM " + table, &array);
    ASSERT_EQ(array.Fields(), 1);
    ASSERT_EQ(array.Records(), 1);
    EXPECT_EQ(array.Name(0), "V");
    EXPECT_EQ(array.Type(0), c.code);
    if (c.code == MDT_BLOB) {
      EXPECT_EQ(array.Cell(0, 0), std::string("\0\xff\0", 3));
    } else {
      EXPECT_EQ(array.Cell(0, 0), c.shown);
    }
  }
  EXPECT_TRUE(Errors().empty());
}

// A date-time column has code 10 in every result, whatever its rows hold: a
// value code 10 cannot carry fails the read, naming the column, instead of
// turning the column into a number in this result and not in the next.
TEST_F(ResultTest, DateTimeColumnsKeepTheirCodeOrTheReadFails) {
  RunSql("CREATE TABLE D (K INTEGER, V DATETIME)");
  RunSql("INSERT INTO D VALUES (1, -2147483648), (2, 2147483647)");
  const struct {
    const char* stored;
    bool readable;
  } cases[] = {
      {"NULL", true},          {"0", true},
      {"-2147483649", false},  {"2147483648", false},  // 1901-12-13 and 2038-01-19, one beyond
      {"4102444800", false},   {"-5000000000", false},
      {"1700000000.5", false}, {"'2024-01-01'", false},
      {"x'01'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Recorder::Instance().Clear();
    RunSql(std::string("INSERT INTO D VALUES (3, ") + c.stored + ")");
    ASSERT_TRUE(Errors().empty());
    // Both ends alone read as code 10; with the new row, all rows or none.
    for (const char* where : {"K < 3", "K >= 1"}) {
      Recorder::Instance().Clear();
      Array array;
      RunSql(std::string("SELECT V FROM D WHERE ") + where + " ORDER BY K", &array);
      bool alone = std::string(where) == "K < 3";
      if (alone || c.readable) {
        EXPECT_TRUE(Errors().empty()) << where;
        ASSERT_EQ(array.Fields(), 1);
        EXPECT_EQ(array.Type(0), MDT_UNIXDT);
        ASSERT_EQ(array.Records(), alone ? 2 : 3);
        EXPECT_EQ(array.Cell(0, 0), "-2147483648");
        EXPECT_EQ(array.Cell(1, 0), "2147483647");
      } else {
        ASSERT_EQ(Errors().size(), 1u) << where;
        EXPECT_EQ(Errors()[0].code, 3);
        EXPECT_NE(Errors()[0].text.find("column V holds a value that is not a date-time (whole "
                                        "Unix seconds from 1901-12-13 20:45:52 to 2038-01-19"),
                  std::string::npos)
            << Errors()[0].text;
        EXPECT_EQ(array.Records(), 0);
      }
    }
    RunSql("DELETE FROM D WHERE K = 3");
  }
}

// What an archive takes is what a reader gets back: whole 32-bit Unix
// seconds. Both ends are written and read; anything beyond is refused, by
// the engine's own write and by SQL alike, and nothing is stored.
TEST_F(ResultTest, ArchivesRefuseTimesTheyCannotGiveBack) {
  const struct {
    double dt;
    bool taken;
  } cases[] = {
      {-2147483648.0, true},  {2147483647.0, true},  {0, true},
      {-2147483649.0, false}, {2147483648.0, false}, {4102444800.0, false},
      {1700000000.25, false}, {-5e9, false},
  };
  std::int32_t id = 0;
  for (const auto& c : cases) {
    for (bool own : {true, false}) {
      SCOPED_TRACE(std::to_string(c.dt) + (own ? " by WRITE_ARCH" : " by SQL"));
      Recorder::Instance().Clear();
      mMDBCliBlockBeg(obj_, 1);
      StartArchiveWrite(own);
      mMDBCliFldInt(obj_, "ID", ++id);
      mMDBCliFldUnixMDT(obj_, "DT", c.dt);
      mMDBCliFldDouble(obj_, "VAL", 1);
      mMDBCliPost(obj_);
      mMDBCliBlockEnd(obj_, true, false);
      const std::string count =
          Scalar("SELECT count(*) FROM ARCH WHERE ID = " + std::to_string(id));
      if (c.taken) {
        EXPECT_TRUE(Errors().empty()) << Errors()[0].text;
        EXPECT_EQ(count, "1");
        Array array;
        RunSql("SELECT DT FROM ARCH WHERE ID = " + std::to_string(id), &array);
        ASSERT_EQ(array.Records(), 1);
        EXPECT_EQ(array.Type(0), MDT_UNIXDT);
        EXPECT_EQ(array.Cell(0, 0), std::to_string(static_cast<std::int64_t>(c.dt)));
      } else {
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(Errors()[0].code, 6);
        EXPECT_NE(Errors()[0].text.find("DT is a date-time (whole Unix seconds from 1901-12-13"),
                  std::string::npos)
            << Errors()[0].text;
        EXPECT_EQ(count, "0");
      }
    }
  }
}

TEST_F(ResultTest, ExpressionsTakeTheirValuesClass) {
  Array array;
  RunSql("SELECT 1 + 1 AS I, 1.5 AS R, 'x' || 'y' AS T, x'01' AS B, NULL AS N, 5000000000 AS L",
         &array);
  ASSERT_EQ(array.Fields(), 6);
  EXPECT_EQ(array.Type(0), MDT_INT);
  EXPECT_EQ(array.Type(1), MDT_DOUBLE);
  EXPECT_EQ(array.Type(2), MDT_TEXT);
  EXPECT_EQ(array.Type(3), MDT_BLOB);
  EXPECT_EQ(array.Type(4), MDT_TEXT);
  EXPECT_EQ(array.Type(5), MDT_DOUBLE);
  EXPECT_EQ(array.Cell(0, 0), "2");
  EXPECT_EQ(array.Cell(0, 2), "xy");
  EXPECT_EQ(array.Cell(0, 4), "");
  EXPECT_EQ(array.Cell(0, 5), "5000000000");
}

// MIN and MAX of a date-time column are date-times; other expressions over
// it keep the code of their values.
TEST_F(ResultTest, MinAndMaxOfDateTimesStayDateTimes) {
  RunSql("CREATE TABLE A (ID INTEGER, DT DATETIME, NOTE TEXT)");
  RunSql("INSERT INTO A VALUES (1, 1700000000, 'min(x)'), (2, 1700003600, NULL)");
  const struct {
    const char* select;
    int code;
  } cases[] = {
      {"MIN(DT)", MDT_UNIXDT},
      {"max(DT)", MDT_UNIXDT},
      {"Min ( a.DT )", MDT_UNIXDT},
      {"MAX(DT) AS first", MDT_UNIXDT},
      {"MIN(DISTINCT DT)", MDT_UNIXDT},
      {"(SELECT MAX(DT) FROM A)", MDT_UNIXDT},
      {"first FROM (SELECT MIN(DT) AS first FROM A) --", MDT_UNIXDT},
      {"MIN(DT) FROM A a GROUP BY ID HAVING MAX(DT) > 0 --", MDT_UNIXDT},
      {"COUNT(DT)", MDT_INT},
      {"DT + 1", MDT_INT},
      {"MIN(DT) + 1", MDT_INT},
      {"MIN(ID)", MDT_INT},
      {"MIN(DT, 5)", MDT_INT},
      {"MIN(DT) OVER ()", MDT_INT},
      {"'MIN(DT)'", MDT_TEXT},
      {"MIN(NOTE)", MDT_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    Array array;
    RunSql(std::string("SELECT ") + c.select + " FROM A a", &array);
    ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
    ASSERT_EQ(array.Fields(), 1);
    ASSERT_GE(array.Records(), 1);
    EXPECT_EQ(array.Type(0), c.code);
  }
  // Column by column, next to columns that have their own types.
  Array array;
  RunSql("SELECT ID, MIN(DT), COUNT(*), MAX(DT) AS last FROM A", &array);
  ASSERT_EQ(array.Fields(), 4);
  EXPECT_EQ(array.Type(0), MDT_INT);
  EXPECT_EQ(array.Type(1), MDT_UNIXDT);
  EXPECT_EQ(array.Type(2), MDT_INT);
  EXPECT_EQ(array.Type(3), MDT_UNIXDT);
  EXPECT_EQ(array.Cell(0, 1), "1700000000");
  EXPECT_EQ(array.Cell(0, 3), "1700003600");
}

TEST_F(ResultTest, OneWideValueWidensTheWholeColumn) {
  RunSql("CREATE TABLE W (V INTEGER)");
  RunSql("INSERT INTO W VALUES (1), (2), (3000000000)");
  Array array;
  RunSql("SELECT V FROM W ORDER BY V", &array);
  ASSERT_EQ(array.Records(), 3);
  EXPECT_EQ(array.Type(0), MDT_DOUBLE);
  EXPECT_EQ(array.Cell(0, 0), "1");
  EXPECT_EQ(array.Cell(2, 0), "3000000000");
}

// A column's code depends on all of its values: each case mixes a value the
// declared code carries with one it does not, in either order.
TEST_F(ResultTest, EveryValueOfAColumnDecidesItsCode) {
  struct MixCase {
    const char* declared;
    const char* first;
    const char* second;
    int code;
    const char* shownFirst;
    const char* shownSecond;
  };
  const MixCase cases[] = {
      {"TINYINT", "1", "300", MDT_INT, "1", "300"},
      {"SMALLINT", "-40000", "5", MDT_INT, "-40000", "5"},
      {"INTEGER", "1", "2.5", MDT_DOUBLE, "1", "2.5"},
      {"INTEGER", "7", "9007199254740993", MDT_TEXT, "7", "9007199254740993"},
      {"INTEGER", "7", "'x'", MDT_TEXT, "7", "x"},
      {"DOUBLE", "0.5", "'x'", MDT_TEXT, "0.5", "x"},
      // NUMERIC affinity keeps whole values as integers.
      {"CURRENCY", "12", "0.5", MDT_CURRENCY, "12", "0.5"},
      {"CURRENCY", "12", "9007199254740993", MDT_TEXT, "12", "9007199254740993"},
      {"DATETIME", "1700000000", "-2147483648", MDT_UNIXDT, "1700000000", "-2147483648"},
  };
  int n = 0;
  for (const MixCase& c : cases) {
    for (bool swapped : {false, true}) {
      std::string table = "M" + std::to_string(n++);
      SCOPED_TRACE(std::string(c.declared) + " holding " + c.first + " and " + c.second +
                   (swapped ? ", second first" : ""));
      RunSql("CREATE TABLE " + table + " (K INTEGER, V " + c.declared + ")");
      RunSql("INSERT INTO " + table + " VALUES (" + (swapped ? "2, " : "1, ") + c.first + "), (" +
             (swapped ? "1, " : "2, ") + c.second + ")");
      Array array;
      RunSql("SELECT V FROM " + table + " ORDER BY K", &array);
      ASSERT_EQ(array.Records(), 2);
      EXPECT_EQ(array.Type(0), c.code);
      EXPECT_EQ(array.Cell(swapped ? 1 : 0, 0), c.shownFirst);
      EXPECT_EQ(array.Cell(swapped ? 0 : 1, 0), c.shownSecond);
    }
  }
}

// Records are known by their address: readers that go from one array to
// another, an array filled again and a pointer into the middle of a record
// each get what belongs to them.
TEST_F(ResultTest, EachRecordBelongsToItsOwnArray) {
  RunSql("CREATE TABLE R (V INTEGER)");
  RunSql("INSERT INTO R VALUES (10), (11), (12)");
  Array first;
  Array second;
  RunSql("SELECT V FROM R ORDER BY V", &first);
  RunSql("SELECT V + 100 AS V FROM R ORDER BY V DESC", &second);
  ASSERT_EQ(first.Records(), 3);
  ASSERT_EQ(second.Records(), 3);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(first.Cell(r, 0), std::to_string(10 + r));
    EXPECT_EQ(second.Cell(r, 0), std::to_string(112 - r));
  }
  std::int32_t value = 99;
  // A field of one array with a record of the other is no cell.
  EXPECT_EQ(MDRGetAsInt(first.Field(0), second.Record(0), &value), REC_NO_FIELD);
  // A pointer into a record, found right after a record of another array
  // and right after one of its own.
  auto* inside = reinterpret_cast<MDRData*>(reinterpret_cast<char*>(first.Record(1)) + 4);
  EXPECT_EQ(MDRGetAsInt(first.Field(0), inside, &value), REC_NO_RECORD);
  EXPECT_EQ(first.Cell(0, 0), "10");
  EXPECT_EQ(MDRGetAsInt(first.Field(0), inside, &value), REC_NO_RECORD);
  MDRData foreign{};
  EXPECT_EQ(MDRGetAsInt(first.Field(0), &foreign, &value), REC_NO_RECORD);
  // Filled again, the array's records are its new rows; the other keeps its own.
  RunSql("SELECT V * 2 AS V FROM R ORDER BY V LIMIT 2", &first);
  ASSERT_EQ(first.Records(), 2);
  EXPECT_EQ(first.Cell(1, 0), "22");
  EXPECT_EQ(second.Cell(2, 0), "110");
  EXPECT_EQ(first.Cell(0, 0), "20");
}

// Threads that read arrays at once each find their own records.
TEST_F(ResultTest, ThreadsReadTheirArraysAtOnce) {
  RunSql("CREATE TABLE T (V INTEGER)");
  std::string values;
  for (int i = 0; i < 200; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ")";
  RunSql("INSERT INTO T VALUES " + values);
  constexpr int kArrays = 4;
  std::vector<std::unique_ptr<Array>> arrays;
  for (int a = 0; a < kArrays; ++a) {
    arrays.push_back(std::make_unique<Array>());
    RunSql("SELECT V + " + std::to_string(a * 1000) + " AS V FROM T ORDER BY V",
           arrays.back().get());
    ASSERT_EQ(arrays.back()->Records(), 200);
  }
  std::vector<int> wrong(kArrays, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kArrays; ++t) {
    readers.emplace_back([&, t] {
      // Each thread goes through every array, its own first, many times over.
      for (int round = 0; round < 20; ++round) {
        for (int k = 0; k < kArrays; ++k) {
          const Array& array = *arrays[static_cast<std::size_t>((t + k) % kArrays)];
          const int base = ((t + k) % kArrays) * 1000;
          for (int r = 0; r < 200; ++r) {
            std::int32_t value = -1;
            if (MDRGetAsInt(array.Field(0), array.Record(r), &value) != REC_OK ||
                value != base + r) {
              ++wrong[static_cast<std::size_t>(t)];
            }
          }
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kArrays; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
}

TEST_F(ResultTest, NullNumbersReportMissingValues) {
  RunSql("CREATE TABLE N (A INTEGER, B DOUBLE, C TEXT)");
  RunSql("INSERT INTO N VALUES (NULL, NULL, NULL), (1, 2, 'x')");
  Array array;
  RunSql("SELECT A, B, C FROM N ORDER BY A NULLS FIRST", &array);
  ASSERT_EQ(array.Records(), 2);
  EXPECT_EQ(array.Type(0), MDT_INT);
  EXPECT_EQ(array.Cell(0, 0), "NULL");
  EXPECT_EQ(array.Cell(0, 1), "NULL");
  EXPECT_EQ(array.Cell(0, 2), "");  // a text without value has length 0
  EXPECT_EQ(array.Cell(1, 0), "1");
}

TEST_F(ResultTest, RecordsAndFieldsOutsideTheArrayAreRefused) {
  Array array;
  RunSql("SELECT 1 AS A, 'b' AS B", &array);
  ASSERT_EQ(array.Records(), 1);
  EXPECT_EQ(array.Record(1), nullptr);
  EXPECT_EQ(array.Record(-1), nullptr);
  EXPECT_EQ(MDARec(array.get(), 1, 0), nullptr);
  MDRField* field = nullptr;
  EXPECT_EQ(MDRTypFldN(&array.get()->Type, 2, &field), REC_NO_FIELD);
  EXPECT_EQ(field, nullptr);
  // A reader of another type writes zero and says so.
  std::int32_t value = 99;
  EXPECT_EQ(MDRGetAsInt(array.Field(1), array.Record(0), &value), REC_BAD_TYPE);
  EXPECT_EQ(value, 0);
  const char* text = "x";
  EXPECT_EQ(MDRGetTextPtr(array.Field(0), array.Record(0), &text), REC_BAD_TYPE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(MDRGetAsInt(array.Field(0), nullptr, &value), REC_NO_RECORD);
  // A descriptor of another array is not one of this array's fields.
  Array other;
  RunSql("SELECT 1 AS A", &other);
  EXPECT_EQ(MDRGetAsInt(other.Field(0), array.Record(0), &value), REC_NO_FIELD);
}

TEST_F(ResultTest, LongColumnNamesAreCutToTheDescriptor) {
  std::string name(100, 'n');
  Array array;
  RunSql("SELECT 1 AS " + name, &array);
  ASSERT_EQ(array.Fields(), 1);
  EXPECT_EQ(array.Name(0), std::string(87, 'n'));
}

TEST_F(ResultTest, SharedColumnNamesBecomeUniqueIgnoringCase) {
  struct NameCase {
    std::string select;
    std::vector<std::string> names;
  };
  const std::string long_name(87, 'n');
  const NameCase cases[] = {
      {"SELECT 1 AS ID, 2 AS ID", {"ID", "ID_2"}},
      {"SELECT 1 AS ID, 2 AS id, 3 AS Id", {"ID", "id_2", "Id_3"}},
      // A later column already called ID_2 keeps it; the copy takes the next.
      {"SELECT 1 AS ID, 2 AS ID, 3 AS ID_2", {"ID", "ID_3", "ID_2"}},
      {"SELECT 1 AS A, 2 AS B", {"A", "B"}},
      {"SELECT 1 AS " + long_name + ", 2 AS " + long_name,
       {long_name, std::string(85, 'n') + "_2"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.select);
    Array array;
    RunSql(c.select, &array);
    ASSERT_EQ(array.Fields(), static_cast<int>(c.names.size()));
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(array.Name(static_cast<int>(i)), c.names[i]);
      EXPECT_EQ(array.Cell(0, static_cast<int>(i)), std::to_string(i + 1));
    }
  }
  // A join over two tables with the same columns: every ID stays readable.
  RunSql("CREATE TABLE A (ID INTEGER, V TEXT)");
  RunSql("CREATE TABLE B (ID INTEGER, V TEXT)");
  RunSql("INSERT INTO A VALUES (1, 'a'); INSERT INTO B VALUES (1, 'b')");
  Array joined;
  RunSql("SELECT * FROM A JOIN B ON A.ID = B.ID", &joined);
  ASSERT_EQ(joined.Fields(), 4);
  EXPECT_EQ(joined.Name(0), "ID");
  EXPECT_EQ(joined.Name(1), "V");
  EXPECT_EQ(joined.Name(2), "ID_2");
  EXPECT_EQ(joined.Name(3), "V_2");
  EXPECT_EQ(joined.Cell(0, 3), "b");
}

TEST_F(ResultTest, StatementWithoutResultEmptiesTheArrayAndLastResultWins) {
  Array array;
  RunSql("SELECT 1 AS A", &array);
  ASSERT_EQ(array.Records(), 1);
  RunSql("UPDATE T_CALC SET TEXT = '' WHERE ID = -1", &array);
  EXPECT_EQ(array.Fields(), 0);
  EXPECT_EQ(array.Records(), 0);
  RunSql("SELECT 1 AS A; SELECT 2 AS B, 3 AS C", &array);
  ASSERT_EQ(array.Fields(), 2);
  EXPECT_EQ(array.Name(0), "B");
  EXPECT_EQ(array.Cell(0, 1), "3");
}

// The database keeps UTF-8; the client speaks its process's code page.
TEST_F(ResultTest, TextsTravelInTheProcessCodePage) {
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "ru_RU.cp1251")) GTEST_SKIP() << "no CP1251 locale here";
  struct Restore {
    std::string locale;
    ~Restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
  } restore{previous};
  const std::string privet = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in CP1251
  RunSql("CREATE TABLE R (ID INTEGER, T TEXT)");
  RunSql("INSERT INTO R VALUES (1, '" + privet + "'), (2, char(252) || 'x')");  // 2: "üx"
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Scalar("SELECT hex(T) FROM R WHERE ID = 1"), "D09FD180D0B8D0B2D0B5D182");
  EXPECT_EQ(Scalar("SELECT T FROM R WHERE ID = 1"), privet);
  EXPECT_EQ(Scalar("SELECT T FROM R WHERE ID = 2"), "?x") << "CP1251 has no ü";
  // Names in SQL arrive converted like values.
  RunSql("CREATE TABLE \"" + privet + "\" (A INTEGER)");
  EXPECT_EQ(Scalar("SELECT hex(name) FROM sqlite_schema WHERE type = 'table' AND name = '" +
                   privet + "'"),
            "D09FD180D0B8D0B2D0B5D182");
}

TEST_F(ResultTest, DestroyedArraysAreForgotten) {
  MDArray* arr = nullptr;
  ASSERT_EQ(MDACreate(&arr), MDE_OK);
  EXPECT_EQ(arr->Type.FldCount, 0);
  EXPECT_EQ(MDARecCount(arr), 0);
  EXPECT_EQ(MDADestroy(arr), MDE_OK);
  EXPECT_EQ(MDADestroy(arr), MDE_FAILED);
  // A statement naming an array that is not one of ours fails up front.
  MDArray fake{};
  mMDBCliBlockBeg(obj_, 0);
  EXPECT_EQ(mMDBCliSql(obj_, "SELECT 1", "", &fake, false, false), MDE_FAILED);
  mMDBCliBlockEnd(obj_, true, true);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].code, 1);
}

}  // namespace
}  // namespace zelmde_engine_test
