// Every public operation under every fault the fake can inject into each
// native call the operation makes: a failing status, an out-value left
// unwritten, a result array left empty, a record or descriptor that does not
// arrive.
//
// For each operation the test first runs it without faults, then once per
// (native function it called, fault) pair, each in a fresh fake, and checks
// that it still does what it promises: statuses are ignored (same calls,
// same answer) except where the operation reads them (CreateSession), the
// answer is the conversion of whatever the array then holds, every result
// array it created is destroyed, every text it handed to a block is intact
// when the block ends, and no block is left open.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace {

using ORVELNetLib::ByteArray;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;
using zelmde_fake::ArrayContents;
using zelmde_fake::Call;
using zelmde_fake::Fake;
using zelmde_fake::Fault;
using zelmde_fake::Text;

Fake& fake() { return Fake::Get(); }

// ---- What the operations read -----------------------------------------------

// One field of every native code, and one code without a type (13).
ArrayContents EveryCode() {
  ArrayContents contents;
  contents.fields = {{"B", 1}, {"Y", 2}, {"S", 3},   {"I", 4},  {"F", 5},  {"D", 6}, {"T", 7},
                     {"U", 8}, {"X", 9}, {"DT", 10}, {"M", 11}, {"C", 12}, {"Z", 13}};
  contents.records = {
      {true, std::uint8_t{200}, std::int16_t{-3}, std::int32_t{70000}, 1.5f, 2.25,
       Text{"alpha", std::nullopt}, Text{"beta", std::nullopt},
       Text{std::string("\x00\x01\x02", 3), std::nullopt}, std::int32_t{86400}, 1e9, 12.5,
       std::monostate{}},
      {false, std::uint8_t{1}, std::int16_t{32767}, std::int32_t{-1}, -0.5f, 1e300,
       Text{"", std::nullopt}, Text{"\xd0\xb6", std::nullopt}, Text{"", std::nullopt},
       std::int32_t{-1}, -1.0, 0.01, std::monostate{}},
  };
  return contents;
}

// T_CALC as CreateData reads it: the text is the second field.
ArrayContents CalcTable() {
  ArrayContents contents;
  contents.fields = {{"ID", 4}, {"TEXT", 7}};
  contents.records = {{std::int32_t{0}, Text{"x = a + b", std::nullopt}},
                      {std::int32_t{1}, Text{"y = 2 * x", std::nullopt}}};
  return contents;
}

// A table of every column type the writer handles, and one it skips (Int16).
DataTable WriterTable() {
  DataTable table(u"ARCH");
  table.Columns().Add(u"I", u"System.Int32");
  table.Columns().Add(u"D", u"System.Double");
  table.Columns().Add(u"T", u"System.DateTime");
  table.Columns().Add(u"S", u"System.String");
  table.Columns().Add(u"B", u"System.Boolean");
  table.Columns().Add(u"Y", u"System.Byte");
  table.Columns().Add(u"F", u"System.Single");
  table.Columns().Add(u"X", u"System.Byte[]");
  table.Columns().Add(u"H", u"System.Int16");
  for (int r = 0; r < 2; ++r) {
    ORVELNetLib::DataRow row = table.NewRow();
    row.Set(0, std::int32_t{10 + r});
    row.Set(1, 0.5 + r);
    row.Set(2, DateTime::FromParts(2020, 1, 2, 3, 4, 5 + r));
    row.Set(3, r == 0 ? u"text" : u"");
    row.Set(4, r == 0);
    row.Set(5, static_cast<std::uint8_t>(r));
    row.Set(6, 0.25f);
    row.Set(7, ByteArray{0, static_cast<std::uint8_t>(r), 0});
    row.Set(8, static_cast<std::int16_t>(r));
  }
  return table;
}

// ---- What an operation gave back ---------------------------------------------

struct Outcome {
  std::optional<DataTable> table;
  std::optional<std::u16string> text;
  std::optional<bool> result;        // CreateSession
  std::uint32_t ids[3] = {0, 0, 0};  // SessId, ObjId, ObjEvn after the call
  bool isConnect = false;
  std::optional<std::string> error;  // what the operation threw
  std::vector<Call> calls;
};

std::vector<std::string> Names(const std::vector<Call>& calls) {
  std::vector<std::string> names;
  for (const Call& call : calls) names.push_back(call.function);
  return names;
}

std::vector<std::string> Strings(const std::vector<Call>& calls) {
  std::vector<std::string> strings;
  for (const Call& call : calls) strings.push_back(call.ToString());
  return strings;
}

struct Operation {
  std::string name;
  bool session = true;  // open a session first (without faults)
  std::function<void()> script;
  std::function<void(ORVELNet&, Outcome&)> run;
  // Which fault outcomes the operation has an answer of its own for.
  enum class Answer { Table, Text, Session, Calls } answer;
  // When set, only faults in these functions (the others are another
  // operation's).
  std::set<std::string> only = {};
};

void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

constexpr std::u16string_view kTableName = u"ARCH";

std::vector<Operation> Operations() {
  using Answer = Operation::Answer;
  const auto queue = [] { fake().QueueArrayContents(EveryCode()); };
  return {
      {"Constructor",
       false,
       [] {},
       [](ORVELNet&, Outcome& out) {
         ORVELNet other(2);
         out.result = other.CreateSession();
         out.isConnect = other.IsConnect;
       },
       Answer::Session,
       {"MDEInit"}},
      {"CreateSession", true, [] {},
       [](ORVELNet& c, Outcome& out) {
         out.result = c.CreateSession();
         out.isConnect = c.IsConnect;
       },
       Answer::Session},
      {"CloseSession", true, [] {}, [](ORVELNet& c, Outcome&) { c.CloseSession(); },
       Answer::Session},
      {"SQLQuery", true, queue,
       [](ORVELNet& c, Outcome& out) { out.table = c.SQLQuery(u"SELECT * FROM ARCH", kTableName); },
       Answer::Table},
      {"ProcQuery", true, queue,
       [](ORVELNet& c, Outcome& out) {
         const std::int32_t ids[] = {101, 102};
         out.table = c.ProcQuery(ids, 1600000000, kTableName);
       },
       Answer::Table},
      {"ProcQueryPeriod", true, queue,
       [](ORVELNet& c, Outcome& out) {
         out.table = c.ProcQueryPeriod(101, DateTime::FromParts(2020, 1, 1),
                                       DateTime::FromParts(2020, 1, 2), kTableName, 1000);
       },
       Answer::Table},
      {"GetDataTable", false, [] {},
       [](ORVELNet& c, Outcome& out) {
         MDArray* array = fake().MakeArray(EveryCode());
         try {
           out.table = c.GetDataTable(array, kTableName);
         } catch (...) {
           MDADestroy(array);
           throw;
         }
         MDADestroy(array);
       },
       Answer::Table},
      {"CreateData", true, [] { fake().QueueArrayContents(CalcTable()); },
       [](ORVELNet& c, Outcome& out) { out.text = c.CreateData(1); }, Answer::Text},
      {"WriteArchProc", true, [] {},
       [](ORVELNet& c, Outcome&) { c.WriteArch(WriterTable(), true, u"WRITE_ARCH"); },
       Answer::Calls},
      {"WriteArchRows", true, [] {},
       [](ORVELNet& c, Outcome&) { c.WriteArch(WriterTable(), false, u""); }, Answer::Calls},
      {"EventConn", true, [] {},
       [](ORVELNet& c, Outcome&) { c.EventConn(u"ARCH_WRITE", u"ID=101"); }, Answer::Calls},
  };
}

// ---- The faults ----------------------------------------------------------------

const std::set<std::string> kReaders = {"MDRGetAsBool",   "MDRGetAsByte",    "MDRGetAsSmall",
                                        "MDRGetAsInt",    "MDRGetAsFloat",   "MDRGetAsDouble",
                                        "MDRGetAsUnixDT", "MDRGetAsUnixMDT", "MDRGetAsCurrency",
                                        "MDRGetTextLen",  "MDRGetTextPtr"};

// The native codes whose cells a reader delivers.
std::set<std::int32_t> CodesReadBy(const std::string& function) {
  static const std::map<std::string, std::set<std::int32_t>> kCodes = {
      {"MDRGetAsBool", {1}},        {"MDRGetAsByte", {2}},       {"MDRGetAsSmall", {3}},
      {"MDRGetAsInt", {4}},         {"MDRGetAsFloat", {5}},      {"MDRGetAsDouble", {6}},
      {"MDRGetAsUnixDT", {10}},     {"MDRGetAsUnixMDT", {11}},   {"MDRGetAsCurrency", {12}},
      {"MDRGetTextLen", {7, 8, 9}}, {"MDRGetTextPtr", {7, 8, 9}}};
  auto found = kCodes.find(function);
  return found == kCodes.end() ? std::set<std::int32_t>{} : found->second;
}

const std::set<std::string> kWithOutValue = {"MDSesOpen", "MDBCliObjNew", "MDVCliObjNew",
                                             "MDACreate", "MDRTypFldN"};
const std::set<std::string> kNamingArrays = {"mMDBCliSql", "mMDBCliProc", "mMDBCliBlockEnd"};

struct InjectedFault {
  std::string function;
  std::string label;
  Fault fault;
};

Fault Status(std::int32_t status) {
  Fault fault;
  fault.status = status;
  return fault;
}
Fault NoOutValue() {
  Fault fault;
  fault.skipOutValue = true;
  return fault;
}
Fault EmptyArray() {
  Fault fault;
  fault.leaveArrayEmpty = true;
  return fault;
}
Fault NullRecord() {
  Fault fault;
  fault.nullRecord = true;
  return fault;
}

std::vector<InjectedFault> FaultsFor(const std::string& function) {
  std::vector<InjectedFault> faults;
  auto add = [&](std::string label, Fault fault) {
    faults.push_back({function, std::move(label), fault});
  };
  if (function == "MDARecCount") {
    // Its result is the count: too few and more than the array holds.
    add("count -1", Status(-1));
    add("count 4", Status(4));
  } else if (function != "MDARec") {
    add("status", Status(function.rfind("MDR", 0) == 0 ? std::int32_t{REC_FAILED}
                                                       : std::int32_t{MDE_FAILED}));
  }
  if (kWithOutValue.count(function) != 0 || kReaders.count(function) != 0) {
    add("no out-value", NoOutValue());
  }
  if (kNamingArrays.count(function) != 0) add("empty array", EmptyArray());
  if (function == "MDARec" || function == "MDRTypFldN") add("null record", NullRecord());
  return faults;
}

// ---- The test --------------------------------------------------------------------

// The answers are compared within one zone (baseline and faulted run alike),
// so whatever the local zone is does not matter.
class FaultInjectionTest : public ::testing::TestWithParam<Operation> {
 protected:
  void TearDown() override { fake().Reset(); }

  // Runs the operation in a fresh fake, with `fault` injected once the
  // session (if any) is open.
  static Outcome Run(const Operation& operation, const InjectedFault* fault) {
    fake().Reset();
    Outcome out;
    ORVELNet client(4);
    if (operation.session) {
      EXPECT_TRUE(client.CreateSession());
    }
    fake().ClearCalls();
    operation.script();
    if (fault != nullptr) fake().InjectFault(fault->function, fault->fault);
    try {
      operation.run(client, out);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    out.ids[0] = client.SessId;
    out.ids[1] = client.ObjId;
    out.ids[2] = client.ObjEvn;
    if (operation.name != "Constructor") out.isConnect = client.IsConnect;
    out.calls = fake().Calls();
    return out;
  }

  // What holds under every fault: nothing left alive, no copy released or
  // changed before its block ended, every block that began also ended, and
  // a query ran exactly one block with one post.
  static void ExpectResourcesReleased(const Operation& operation, const Outcome& out) {
    EXPECT_EQ(fake().LiveArrays(), 0);
    EXPECT_EQ(fake().ArraysCreated(), fake().ArraysDestroyed());
    EXPECT_EQ(fake().StaleTexts(), std::vector<std::string>{});
    std::map<std::string, int> count;
    for (const Call& call : out.calls) ++count[call.function];
    EXPECT_EQ(count["mMDBCliBlockBeg"], count["mMDBCliBlockEnd"]);
    EXPECT_EQ(count["mMDVCliBlockBeg"], count["mMDVCliBlockEnd"]);
    if (operation.answer == Operation::Answer::Table && operation.name != "GetDataTable") {
      EXPECT_EQ(count["mMDBCliBlockBeg"], 1);
      EXPECT_EQ(count["mMDBCliPost"], 1);
    }
  }
};

std::vector<std::vector<CellValue>> Cells(const DataTable& table) {
  std::vector<std::vector<CellValue>> cells;
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    std::vector<CellValue> row;
    for (int i = 0; i < table.Columns().Count(); ++i) row.push_back(table.Rows()[r].Value(i));
    cells.push_back(std::move(row));
  }
  return cells;
}

std::vector<std::pair<std::u16string, std::u16string>> Shape(const DataTable& table) {
  std::vector<std::pair<std::u16string, std::u16string>> shape;
  for (const ORVELNetLib::DataColumn& column : table.Columns()) {
    shape.emplace_back(column.ColumnName(), std::u16string(column.DataType()));
  }
  return shape;
}

bool IsNull(const CellValue& value) { return std::holds_alternative<std::monostate>(value); }

// The zero value a reader's untouched out-variable would give the cell.
bool IsZeroOf(const CellValue& value, const ORVELNet& client) {
  if (const auto* dt = std::get_if<DateTime>(&value)) return *dt == client.UnixTimeToDateTime(0);
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, DateTime>) {
          return false;
        } else if constexpr (std::is_same_v<V, std::u16string> || std::is_same_v<V, ByteArray>) {
          return v.empty();
        } else {
          return v == V{};
        }
      },
      value);
}

void ExpectTableAnswer(const InjectedFault& fault, const Outcome& baseline, const Outcome& out) {
  const std::string& f = fault.function;
  const ArrayContents contents = EveryCode();
  const DataTable& expected = *baseline.table;
  if (f == "MDACreate" && fault.fault.skipOutValue) {
    // No array arrived: the conversion of nothing.
    ASSERT_TRUE(out.table) << out.error.value_or("");
    EXPECT_EQ(out.table->TableName(), kTableName);
    EXPECT_EQ(out.table->Columns().Count(), 0);
    EXPECT_EQ(out.table->Rows().Count(), 0u);
    return;
  }
  if (fault.fault.leaveArrayEmpty) {
    ASSERT_TRUE(out.table) << out.error.value_or("");
    EXPECT_EQ(out.table->TableName(), kTableName);
    EXPECT_EQ(out.table->Columns().Count(), 0);
    EXPECT_EQ(out.table->Rows().Count(), 0u);
    return;
  }
  if (f == "MDRTypFldN" && (fault.fault.skipOutValue || fault.fault.nullRecord)) {
    // No descriptor arrived: the columns have nothing to be named or typed
    // by. Either every cell stays null, or the model refuses the nameless
    // columns; nothing is read through a missing descriptor.
    if (out.table) {
      EXPECT_EQ(out.table->Columns().Count(), expected.Columns().Count());
      EXPECT_EQ(out.table->Rows().Count(), expected.Rows().Count());
      for (const auto& row : Cells(*out.table)) {
        for (const CellValue& value : row) EXPECT_TRUE(IsNull(value));
      }
    } else {
      EXPECT_TRUE(out.error);
    }
    return;
  }
  ASSERT_TRUE(out.table) << out.error.value_or("");
  EXPECT_EQ(out.table->TableName(), kTableName);
  EXPECT_EQ(Shape(*out.table), Shape(expected));
  const auto want = Cells(expected);
  const auto got = Cells(*out.table);
  if (f == "MDARecCount") {
    const std::size_t rows =
        *fault.fault.status < 0 ? 0 : static_cast<std::size_t>(*fault.fault.status);
    ASSERT_EQ(got.size(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t i = 0; i < got[r].size(); ++i) {
        if (r < want.size()) {
          EXPECT_EQ(got[r][i], want[r][i]) << "row " << r << " column " << i;
        } else {
          EXPECT_TRUE(IsNull(got[r][i])) << "row " << r << " column " << i;
        }
      }
    }
    return;
  }
  ASSERT_EQ(got.size(), want.size());
  const std::set<std::int32_t> affected = CodesReadBy(f);
  ORVELNet zone(1);  // for the date-time of Unix time 0
  for (std::size_t r = 0; r < got.size(); ++r) {
    for (std::size_t i = 0; i < got[r].size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(i));
      if (f == "MDARec") {
        EXPECT_TRUE(IsNull(got[r][i]));  // no record: nothing to read
      } else if (affected.count(contents.fields[i].code) == 0) {
        EXPECT_EQ(got[r][i], want[r][i]);
      } else if (fault.fault.skipOutValue) {
        EXPECT_TRUE(IsNull(got[r][i]) || IsZeroOf(got[r][i], zone) || got[r][i] == want[r][i]);
      } else {
        // A reader's status may be heeded (null) or ignored (the value).
        EXPECT_TRUE(IsNull(got[r][i]) || got[r][i] == want[r][i]);
      }
    }
  }
}

void ExpectSessionAnswer(const std::string& operation, const InjectedFault& fault,
                         const Outcome& baseline, const Outcome& out) {
  const std::string& f = fault.function;
  const bool status = fault.fault.status.has_value();
  EXPECT_FALSE(out.error) << *out.error;
  if (operation != "CloseSession") {
    // CreateSession never closes a session, whatever failed.
    for (const Call& call : out.calls) EXPECT_NE(call.function, "MDESesClose");
  }
  if (operation != "CreateSession") {
    // The status is not looked at.
    EXPECT_EQ(out.result, baseline.result);
    EXPECT_EQ(out.isConnect, baseline.isConnect);
    EXPECT_EQ(std::vector<std::uint32_t>(out.ids, out.ids + 3),
              std::vector<std::uint32_t>(baseline.ids, baseline.ids + 3));
    EXPECT_EQ(Names(out.calls), Names(baseline.calls));
    return;
  }
  // The session opened first (ids 1, 2, 3) is the earlier one; the baseline
  // holds the ids of the second.
  if (f == "MDSesOpen" && status) {
    EXPECT_EQ(out.result, false);
    EXPECT_FALSE(out.isConnect);
    EXPECT_EQ(std::vector<std::uint32_t>(out.ids, out.ids + 3),
              (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(Names(out.calls), std::vector<std::string>{"MDSesOpen"});
    return;
  }
  if (f == "MDBCliObjNew" && status) {
    // The new session stays open without either client object made:
    // ObjId is what the id variable held, no event client object is made.
    EXPECT_EQ(out.result, false);
    EXPECT_FALSE(out.isConnect);
    EXPECT_EQ(out.ids[0], baseline.ids[0]);
    EXPECT_EQ(out.ids[1], baseline.ids[1]);
    EXPECT_EQ(out.ids[2], 3u);
    EXPECT_EQ(Names(out.calls), (std::vector<std::string>{"MDSesOpen", "MDBCliObjNew"}));
    return;
  }
  if (f == "MDVCliObjNew" && status) {
    // The new session stays open without its event client object.
    EXPECT_EQ(out.result, false);
    EXPECT_FALSE(out.isConnect);
    EXPECT_EQ(out.ids[0], baseline.ids[0]);
    EXPECT_EQ(out.ids[1], baseline.ids[1]);
    EXPECT_EQ(out.ids[2], 3u);
    EXPECT_EQ(Names(out.calls), Names(baseline.calls));
    return;
  }
  // An id that was not written, by a call that succeeded: the session is
  // connected. The fake hands out ids in sequence, so the ids after the
  // unwritten one are one lower than in the baseline; the unwritten one is
  // whatever the library's variable held.
  ASSERT_TRUE(fault.fault.skipOutValue);
  EXPECT_EQ(out.result, true);
  EXPECT_TRUE(out.isConnect);
  EXPECT_EQ(Names(out.calls), Names(baseline.calls));
  const int unwritten = f == "MDSesOpen" ? 0 : f == "MDBCliObjNew" ? 1 : 2;
  for (int i = 0; i < 3; ++i) {
    if (i < unwritten) {
      EXPECT_EQ(out.ids[i], baseline.ids[i]) << "id " << i;
    } else if (i > unwritten) {
      EXPECT_EQ(out.ids[i], baseline.ids[i] - 1) << "id " << i;
    }
  }
}

TEST_P(FaultInjectionTest, BehavesAsPromisedUnderEveryFault) {
  const Operation& operation = GetParam();
  const Outcome baseline = Run(operation, nullptr);
  ASSERT_FALSE(baseline.error) << *baseline.error;
  ExpectResourcesReleased(operation, baseline);

  std::set<std::string> functions;
  for (const Call& call : baseline.calls) functions.insert(call.function);
  ASSERT_FALSE(functions.empty());
  int injected = 0;
  for (const std::string& function : functions) {
    if (!operation.only.empty() && operation.only.count(function) == 0) continue;
    for (const InjectedFault& fault : FaultsFor(function)) {
      SCOPED_TRACE(operation.name + " with " + function + ": " + fault.label);
      const Outcome out = Run(operation, &fault);
      ++injected;
      ExpectResourcesReleased(operation, out);
      switch (operation.answer) {
        case Operation::Answer::Table:
          if (fault.fault.status && kReaders.count(function) == 0 && function != "MDARecCount") {
            // An ignored status: the same calls and the same table.
            EXPECT_EQ(Names(out.calls), Names(baseline.calls));
            ASSERT_TRUE(out.table) << out.error.value_or("");
            EXPECT_EQ(Shape(*out.table), Shape(*baseline.table));
            EXPECT_EQ(Cells(*out.table), Cells(*baseline.table));
          } else {
            ExpectTableAnswer(fault, baseline, out);
          }
          break;
        case Operation::Answer::Text:
          EXPECT_FALSE(out.error) << *out.error;
          ASSERT_TRUE(out.text);
          if (fault.fault.status && kReaders.count(function) == 0 && function != "MDARecCount") {
            EXPECT_EQ(Names(out.calls), Names(baseline.calls));
            EXPECT_EQ(*out.text, *baseline.text);
          } else if (function == "MDARecCount" && *fault.fault.status > 1) {
            EXPECT_EQ(*out.text, *baseline.text);  // record 1 is still there
          } else {
            // Whatever did not arrive gives the empty text, never a crash.
            EXPECT_TRUE(*out.text == u"" || *out.text == *baseline.text);
          }
          break;
        case Operation::Answer::Session:
          ExpectSessionAnswer(operation.name, fault, baseline, out);
          break;
        case Operation::Answer::Calls:
          // Nothing is looked at: every call as without the fault.
          EXPECT_FALSE(out.error) << *out.error;
          EXPECT_EQ(Strings(out.calls), Strings(baseline.calls));
          break;
      }
    }
  }
  RecordProperty("faults_injected", injected);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultInjectionTest, ::testing::ValuesIn(Operations()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
