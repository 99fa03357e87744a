// GetDataTable over result arrays of any shape (see array_input.h).
//
// Checks: the conversion either refuses two fields whose names decode to the
// same text (DuplicateNameException, and nothing else is thrown) or gives one
// column per field with the field's name and the type of its code, one row
// per record, and in each cell the value the getter of the field's code
// delivers (null for length-0 texts and byte strings and for unknown codes; a
// getter that fails may leave the cell null or zero). Every check reads the
// table after the array is destroyed, so a table that still points into the
// array's memory shows under ASan. The conversion asks for no descriptor or
// record outside the array and leaves no array alive.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/array_input.h"
#include "fuzz/fuzz_check.h"
#include "orvelnet/client/orvel_net.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace {

using ORVELNetLib::ByteArray;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using zelmde_fake::Cell;
using zelmde_fake::Text;

// The column type name of each native code; empty: no type set.
std::u16string_view TypeNameOfCode(std::int32_t code) {
  switch (code) {
    case 1:
      return u"System.Boolean";
    case 2:
      return u"System.Byte";
    case 3:
      return u"System.Int16";
    case 4:
      return u"System.Int32";
    case 5:
      return u"System.Single";
    case 6:
    case 11:
    case 12:
      return u"System.Double";
    case 7:
    case 8:
      return u"System.String";
    case 9:
      return u"System.Byte[]";
    case 10:
      return u"System.DateTime";
    default:
      return u"System.String";  // the model's default
  }
}

bool SameFloat(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool IsZero(const CellValue& value) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<V, std::u16string> || std::is_same_v<V, ByteArray>) {
          return v.empty();
        } else if constexpr (std::is_same_v<V, DateTime>) {
          return true;  // the date-time of Unix time 0 depends on the zone
        } else {
          return v == V{};
        }
      },
      value);
}

// The value a getter of `code` delivers for `cell`, when the cell holds that
// getter's type; monostate otherwise.
template <typename T>
const T* Held(const Cell& cell) {
  return std::get_if<T>(&cell);
}

void CheckCell(const ORVELNetLib::ORVELNet& client, std::int32_t code, const Cell& cell,
               const CellValue& value) {
  switch (code) {
    case 1:
      if (const bool* held = Held<bool>(cell)) {
        FUZZ_CHECK(std::holds_alternative<bool>(value) && std::get<bool>(value) == *held);
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 2:
      if (const auto* held = Held<std::uint8_t>(cell)) {
        FUZZ_CHECK(std::holds_alternative<std::uint8_t>(value) &&
                   std::get<std::uint8_t>(value) == *held);
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 3:
      if (const auto* held = Held<std::int16_t>(cell)) {
        FUZZ_CHECK(std::holds_alternative<std::int16_t>(value) &&
                   std::get<std::int16_t>(value) == *held);
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 4:
      if (const auto* held = Held<std::int32_t>(cell)) {
        FUZZ_CHECK(std::holds_alternative<std::int32_t>(value) &&
                   std::get<std::int32_t>(value) == *held);
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 5:
      if (const auto* held = Held<float>(cell)) {
        FUZZ_CHECK(std::holds_alternative<float>(value) &&
                   SameFloat(std::get<float>(value), *held));
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 6:
    case 11:
    case 12:
      if (const auto* held = Held<double>(cell)) {
        FUZZ_CHECK(std::holds_alternative<double>(value) &&
                   SameFloat(std::get<double>(value), *held));
      } else {
        FUZZ_CHECK(IsZero(value));
      }
      return;
    case 7:
    case 8: {
      const Text* held = Held<Text>(cell);
      if (held == nullptr || orvelnet_fuzz::ReportedLength(*held) == 0) {
        FUZZ_CHECK(std::holds_alternative<std::monostate>(value));
      } else {
        // Up to the first NUL, whatever the reported length.
        FUZZ_CHECK(std::holds_alternative<std::u16string>(value) &&
                   std::get<std::u16string>(value) == ORVELNetLib::FromAnsi(held->bytes.c_str()));
      }
      return;
    }
    case 9: {
      const Text* held = Held<Text>(cell);
      if (held == nullptr || orvelnet_fuzz::ReportedLength(*held) == 0) {
        FUZZ_CHECK(std::holds_alternative<std::monostate>(value));
      } else {
        // Exactly the reported number of bytes, zero bytes included.
        const std::string expected = held->bytes.substr(0, orvelnet_fuzz::ReportedLength(*held));
        FUZZ_CHECK(std::holds_alternative<ByteArray>(value));
        const ByteArray& bytes = std::get<ByteArray>(value);
        FUZZ_CHECK(bytes.size() == expected.size() &&
                   std::memcmp(bytes.data(), expected.data(), bytes.size()) == 0);
      }
      return;
    }
    case 10:
      if (const auto* held = Held<std::int32_t>(cell)) {
        FUZZ_CHECK(std::holds_alternative<DateTime>(value) &&
                   std::get<DateTime>(value) == client.UnixTimeToDateTime(*held));
      } else {
        FUZZ_CHECK(std::holds_alternative<std::monostate>(value) ||
                   std::holds_alternative<DateTime>(value));
      }
      return;
    default:
      FUZZ_CHECK(std::holds_alternative<std::monostate>(value));
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  zelmde_fake::Fake& fake = zelmde_fake::Fake::Get();
  fake.Reset();
  fake.SetRecording(false);

  const zelmde_fake::ArrayContents contents = orvelnet_fuzz::ConsumeArrayContents(input);
  const std::u16string tableName = ORVELNetLib::FromAnsiBytes(input.ConsumeRandomLengthString(40));

  std::vector<std::u16string> names;
  std::set<std::u16string> distinct;
  for (const zelmde_fake::FieldSpec& field : contents.fields) {
    names.push_back(ORVELNetLib::FromAnsiBytes(orvelnet_fuzz::DescriptorName(field.name)));
    distinct.insert(names.back());
  }
  const bool duplicateNames = distinct.size() != names.size();

  ORVELNetLib::ORVELNet client(1);
  MDArray* array = fake.MakeArray(contents);
  DataTable table;
  bool refused = false;
  try {
    table = client.GetDataTable(array, tableName);
  } catch (const ORVELNetLib::DuplicateNameException&) {
    refused = true;
  }
  MDADestroy(array);
  FUZZ_CHECK(fake.LiveArrays() == 0);
  FUZZ_CHECK(fake.BadIndexCalls() == 0);
  FUZZ_CHECK(refused == duplicateNames);
  if (refused) return 0;

  FUZZ_CHECK(table.TableName() == tableName);
  FUZZ_CHECK(table.Columns().Count() == static_cast<int>(contents.fields.size()));
  FUZZ_CHECK(table.Rows().Count() == contents.records.size());
  for (std::size_t i = 0; i < contents.fields.size(); ++i) {
    const ORVELNetLib::DataColumn& column = table.Columns()[static_cast<int>(i)];
    FUZZ_CHECK(column.ColumnName() == names[i]);
    FUZZ_CHECK(column.DataType() == TypeNameOfCode(contents.fields[i].code));
  }
  for (std::size_t r = 0; r < contents.records.size(); ++r) {
    const ORVELNetLib::DataRow row = table.Rows()[r];
    for (std::size_t i = 0; i < contents.fields.size(); ++i) {
      CheckCell(client, contents.fields[i].code, contents.records[r][i],
                row.Value(static_cast<int>(i)));
    }
  }
  return 0;
}
