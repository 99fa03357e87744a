// onEvnCliEvn over MDRFieldVal arrays of any content.
//
// What the input models: ZelMDE's side of the contract. FldArray holds
// FldCount records (FldCount may also be 0 or negative, with no records);
// every byte of every record is the input's, except that for the text codes
// 7, 8 and 9 the pointer at offset 76 is null or points at NUL-terminated
// bytes that this target owns, as ZelMDE promises. The event name is null or
// NUL-terminated. A field name is NUL-terminated within its 64 bytes, as
// ZelMDE promises, unless the input asks for a damaged record whose name
// fills all 64 bytes: the handler must then stop at the record's name bytes.
// The receiver may throw on any field, as a host's may.
//
// Checks, per call of CliEventServer: the fields arrive in array order from
// position 0, each with FldCount, ObjEvId (zero-extended), Evn and NameField
// as decoded from their bytes, IsNull true whenever the null indicator is
// negative or the null flag set, and for every code with a conversion the
// kind and value it names. No more fields arrive than FldCount, and nothing
// escapes the handler (it is noexcept: an escape aborts).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "orvelnet/client/handlers.h"
#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"

namespace {

using ORVELBase::EnumTypeField;
using ORVELBase::EventCliEvn;

// The event under test, as the checking listener expects to see it.
struct Expectation {
  std::uint32_t objId = 0;
  std::u16string evn;
  std::int32_t fldCount = 0;
  std::vector<MDRFieldVal> fields;
  std::vector<std::optional<std::string>> texts;  // per field: the bytes behind the pointer
  std::vector<bool> throwOn;                      // per field: the receiver throws
  std::int32_t delivered = 0;
};

Expectation* current = nullptr;

std::u16string DecodedName(const MDRFieldVal& field) {
  const void* nul = std::memchr(field.Name, 0, sizeof field.Name);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field.Name)
          : sizeof field.Name;
  return ORVELNetLib::FromAnsiBytes(std::string_view(field.Name, length));
}

bool SameFloat(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <typename T>
T ValueAt(const MDRFieldVal& field) {
  T value;
  std::memcpy(&value, &field.Value, sizeof value);
  return value;
}

class CheckingListener : public orvel_base::Listener {
 public:
  void OnCliEvent(const EventCliEvn& evn) override {
    FUZZ_CHECK(current != nullptr);
    Expectation& expected = *current;
    const std::int32_t i = expected.delivered++;
    FUZZ_CHECK(i < expected.fldCount);
    FUZZ_CHECK(evn.FldCurrent == i);
    FUZZ_CHECK(evn.FldCount == expected.fldCount);
    FUZZ_CHECK(evn.ObjEvId == static_cast<std::uint64_t>(expected.objId));
    FUZZ_CHECK(evn.Evn == expected.evn);
    const MDRFieldVal& field = expected.fields[static_cast<std::size_t>(i)];
    FUZZ_CHECK(evn.NameField == DecodedName(field));
    if (field.NullInd < 0 || field.NullFlag != 0) FUZZ_CHECK(evn.IsNull);
    const ORVELBase::ValCliEvn& value = evn.FldValue;
    switch (field.TypeId) {
      case 1:
        FUZZ_CHECK(value.typeField == EnumTypeField::Bool);
        FUZZ_CHECK(value.vBool == (ValueAt<std::uint8_t>(field) != 0));
        break;
      case 2:
        FUZZ_CHECK(value.typeField == EnumTypeField::Byte);
        FUZZ_CHECK(value.vByte == ValueAt<std::uint8_t>(field));
        break;
      case 3:
        FUZZ_CHECK(value.typeField == EnumTypeField::Small);
        FUZZ_CHECK(value.vSmall == ValueAt<std::int16_t>(field));
        break;
      case 4:
        FUZZ_CHECK(value.typeField == EnumTypeField::Int);
        FUZZ_CHECK(value.vInt == ValueAt<std::int32_t>(field));
        break;
      case 7:
      case 8:
      case 9: {
        FUZZ_CHECK(value.typeField == EnumTypeField::Text);
        const std::optional<std::string>& text = expected.texts[static_cast<std::size_t>(i)];
        FUZZ_CHECK(value.vText == (text ? ORVELNetLib::FromAnsi(text->c_str()) : u""));
        break;
      }
      case 10:
        FUZZ_CHECK(value.typeField == EnumTypeField::Double);
        FUZZ_CHECK(value.vLong == static_cast<std::int64_t>(ValueAt<std::int32_t>(field)));
        break;
      case 5:
        FUZZ_CHECK(value.typeField == EnumTypeField::Float);
        FUZZ_CHECK(SameFloat(value.vDouble, ValueAt<float>(field)));
        break;
      case 6:
      case 12:
        FUZZ_CHECK(value.typeField == EnumTypeField::Double);
        FUZZ_CHECK(SameFloat(value.vDouble, ValueAt<double>(field)));
        break;
      default:
        // No conversion of its own (11 and unknown codes): how it is
        // delivered is the library's choice, but always as a known kind.
        FUZZ_CHECK(static_cast<std::int32_t>(value.typeField) >= 0 &&
                   static_cast<std::int32_t>(value.typeField) <= 7);
        break;
    }
    if (expected.throwOn[static_cast<std::size_t>(i)]) throw std::runtime_error("host failure");
  }
};

void RegisterOnce() {
  static orvel_base::Subscription subscription =
      orvel_base::Listen(std::make_shared<CheckingListener>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterOnce();
  FuzzedDataProvider input(data, size);
  Expectation expected;
  expected.objId = input.ConsumeIntegral<std::uint32_t>();
  const std::int32_t objData = input.ConsumeIntegral<std::int32_t>();
  std::optional<std::string> eventName;
  if (input.ConsumeIntegral<std::uint8_t>() >= 16) eventName = input.ConsumeRandomLengthString(80);
  expected.evn = eventName ? ORVELNetLib::FromAnsi(eventName->c_str()) : u"";

  const std::uint8_t shape = input.ConsumeIntegral<std::uint8_t>();
  std::size_t records = 0;
  if (shape < 16) {
    expected.fldCount = -static_cast<std::int32_t>(input.ConsumeIntegral<std::uint16_t>());
  } else {
    records = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    expected.fldCount = static_cast<std::int32_t>(records);
  }
  expected.fields.assign(records, MDRFieldVal{});
  expected.texts.resize(records);
  expected.throwOn.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    MDRFieldVal& field = expected.fields[i];
    const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(sizeof field);
    if (!bytes.empty()) std::memcpy(&field, bytes.data(), bytes.size());
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    const bool damagedName = (flags & 0x07) == 0;
    if (!damagedName) field.Name[sizeof field.Name - 1] = '\0';
    // Mostly known codes, so that the conversions are reached.
    if ((flags & 0x18) != 0) field.TypeId = static_cast<std::int32_t>(field.TypeId & 0x0f);
    expected.throwOn[i] = (flags & 0x20) != 0 && (flags & 0x40) != 0;
    if (field.TypeId == 7 || field.TypeId == 8 || field.TypeId == 9) {
      if ((flags & 0x80) == 0) expected.texts[i] = input.ConsumeRandomLengthString(120);
    }
  }
  // Pointers only now: the vector of texts no longer moves.
  for (std::size_t i = 0; i < records; ++i) {
    MDRFieldVal& field = expected.fields[i];
    if (field.TypeId == 7 || field.TypeId == 8 || field.TypeId == 9) {
      const char* text = expected.texts[i] ? expected.texts[i]->c_str() : nullptr;
      std::memcpy(reinterpret_cast<unsigned char*>(&field.Value) + offsetof(MDRTextVal, Text),
                  &text, sizeof text);
    }
  }

  current = &expected;
  ORVELNetLib::onEvnCliEvn(expected.objId, objData, eventName ? eventName->c_str() : nullptr,
                           expected.fldCount, records != 0 ? expected.fields.data() : nullptr);
  current = nullptr;
  FUZZ_CHECK(expected.delivered <= std::max(expected.fldCount, 0));
  return 0;
}
