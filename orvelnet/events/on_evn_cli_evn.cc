// onEvnCliEvn: the event client object's handler. Every field of a delivered
// event reaches ManagerServerHelper::CliEventServer through one EventCliEvn,
// refilled field after field.
//
// ZelMDE calls it on a thread of its own; it shares nothing, and keeps no
// value from one event to the next.
// Nothing it or the host throws leaves it: each field is delivered under its
// own catch, so a receiver that fails on one field does not cost the others.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orvelnet/client/handlers.h"
#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/host/manager_server_helper.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/numeric.h"
#include "orvelnet/text/ansi.h"
#include "orvelnet/text/ascii.h"

namespace ORVELNetLib {
namespace {

using ORVELBase::EnumTypeField;
using ORVELBase::EventCliEvn;
using ORVELBase::ManagerServerHelper;
using ORVELBase::ValCliEvn;

// The value area holds whatever the type code says; it is read as bytes so
// that no union member is read that was never written.
template <typename T>
T ReadValue(const MDRFieldVal& field) {
  T value;
  std::memcpy(&value, &field.Value, sizeof value);
  return value;
}

const char* ReadTextPointer(const MDRFieldVal& field) {
  const char* text;
  std::memcpy(&text,
              reinterpret_cast<const unsigned char*>(&field.Value) + offsetof(MDRTextVal, Text),
              sizeof text);
  return text;
}

// Replaces `out` with the text of `length` ANSI bytes, keeping its capacity.
// ASCII means the same characters in every system code page (the premise of
// CodePage's own fast path), so it is widened here; a text with any other
// byte is decoded by the code page as a whole.
[[gnu::noinline]] void DecodeAnsi(const CodePage& codePage, const char* bytes, std::size_t length,
                                  std::u16string& out) {
  out.clear();
  codePage.DecodeAppend(std::string_view(bytes, length), out);
}

[[gnu::always_inline]] inline void AssignAnsi(const CodePage& codePage, const char* bytes,
                                              std::size_t length, std::u16string& out) {
  // Resized from what the previous field left, not from empty: a string
  // only zeroes the units it grows by, and successive names are mostly of
  // the same length.
  if (out.size() != length) out.resize(length);
  if (!text_detail::WidenAsciiInto(bytes, length, out.data())) [[unlikely]] {
    DecodeAnsi(codePage, bytes, length, out);
  }
}

// A field name: NUL-terminated inside its 64 bytes. Scanned eight bytes at a
// time for its NUL; without a NUL (a damaged record) all 64 bytes are the
// name.
void AssignFieldName(const CodePage& codePage, const char (&name)[64], std::u16string& out) {
  constexpr std::uint64_t kLow = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t length = sizeof name;
  for (std::size_t at = 0; at < sizeof name; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name + at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
      // The lowest flagged byte is the first NUL (bytes after it may be
      // flagged falsely, which does not matter).
      if (const std::uint64_t zero = (word - kLow) & ~word & kHigh) {
        length = at + static_cast<std::size_t>(std::countr_zero(zero) / 8);
        break;
      }
    } else if (const void* nul = std::memchr(name + at, 0, 8)) {
      length = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
      break;
    }
  }
  AssignAnsi(codePage, name, length, out);
}

// A text pointer of ZelMDE: null, or bytes ending in a NUL; null is "".
void AssignText(const CodePage& codePage, const char* text, std::u16string& out) {
  if (text == nullptr) {
    out.clear();
    return;
  }
  AssignAnsi(codePage, text, std::strlen(text), out);
}

// A floating value as hosts of the original find it in vSmall: truncated
// toward zero, its low 16 bits. Clamped to the 64-bit range first and NaN as
// 0, so that every value has a defined result.
std::int16_t LowSixteenBits(double value) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint64_t>(numeric::TruncateSaturated(value))));
}

// Writes typeField and the value members that the type code names; the
// other members keep what earlier fields left. A floating value goes to
// vDouble at full precision and to vSmall as the original wrote it. A code
// without a conversion marks the field as having no value.
void ConvertValue(const CodePage& codePage, const MDRFieldVal& field, EventCliEvn& record) {
  ValCliEvn& value = record.FldValue;
  switch (field.TypeId) {
    case MDT_BOOL:
      value.typeField = EnumTypeField::Bool;
      value.vBool = ReadValue<std::uint8_t>(field) != 0;
      break;
    case MDT_BYTE:
      value.typeField = EnumTypeField::Byte;
      value.vByte = ReadValue<std::uint8_t>(field);
      break;
    case MDT_SMALL:
      value.typeField = EnumTypeField::Small;
      value.vSmall = ReadValue<std::int16_t>(field);
      break;
    case MDT_INT:
      value.typeField = EnumTypeField::Int;
      value.vInt = ReadValue<std::int32_t>(field);
      break;
    case MDT_FLOAT:
      value.typeField = EnumTypeField::Float;
      value.vDouble = ReadValue<float>(field);
      value.vSmall = LowSixteenBits(value.vDouble);
      break;
    case MDT_DOUBLE:
    case MDT_UNIXMDT:  // Unix seconds held in a double: delivered as the double
    case MDT_CURRENCY:
      value.typeField = EnumTypeField::Double;
      value.vDouble = ReadValue<double>(field);
      value.vSmall = LowSixteenBits(value.vDouble);
      break;
    case MDT_TEXT:
    case MDT_TEXT2:
    case MDT_BLOB:
      value.typeField = EnumTypeField::Text;
      AssignText(codePage, ReadTextPointer(field), value.vText);
      break;
    case MDT_UNIXDT:
      // Unix seconds, not converted to a date-time; kind 6 like the doubles.
      value.typeField = EnumTypeField::Double;
      value.vLong = ReadValue<std::int32_t>(field);
      break;
    default:
      value.typeField = EnumTypeField::None;
      record.IsNull = true;
      break;
  }
}

// The record of this thread's events. Every event gets it as a new record
// would be (assigned a new record's state, members added later included),
// but with the capacity its texts had, so that an event costs no allocation
// once its thread has seen texts as long. Only capacity passes from one
// event to the next, never a value. A handler called again while the host
// handles a field (on the same thread) makes a record of its own.
struct ThreadRecord {
  EventCliEvn record;
  bool inUse = false;
};

thread_local ThreadRecord tRecord;

// Lends the thread's record, or `own` while it is in use.
class RecordLoan {
 public:
  explicit RecordLoan(EventCliEvn& own) noexcept
      : lent_(!tRecord.inUse), record_(lent_ ? tRecord.record : own) {
    if (!lent_) return;
    tRecord.inUse = true;
    // Move-assigning a new record keeps the texts' buffers: each one takes
    // the short, empty text of the new record into its own storage.
    record_ = EventCliEvn{};
  }
  ~RecordLoan() {
    if (lent_) tRecord.inUse = false;
  }
  RecordLoan(const RecordLoan&) = delete;
  RecordLoan& operator=(const RecordLoan&) = delete;

  EventCliEvn& Record() { return record_; }

 private:
  const bool lent_;
  EventCliEvn& record_;
};

}  // namespace

void ZELMDE_CALL onEvnCliEvn(std::uint32_t ObjID, std::int32_t /*ObjData*/, const char* Evn,
                             std::int32_t FldCount, MDRFieldVal* FldArray) noexcept {
  try {
    const CodePage codePage = CodePage::System();
    EventCliEvn own;
    RecordLoan loan(own);
    EventCliEvn& record = loan.Record();
    record.FldCount = FldCount;
    AssignText(codePage, Evn, record.Evn);
    record.ObjEvId = ObjID;  // zero-extended
    for (std::int32_t i = 0; i < FldCount; ++i) {
      const MDRFieldVal& field = FldArray[i];
      try {
        AssignFieldName(codePage, field.Name, record.NameField);
        record.FldCurrent = i;
        record.IsNull = field.NullInd < 0 || field.NullFlag != 0;
        ConvertValue(codePage, field, record);
        ManagerServerHelper::CliEventServer(record);
      } catch (...) {
        // The host's failure on one field is its own; the next field follows.
      }
    }
  } catch (...) {
    // Nothing may unwind into ZelMDE's frames.
  }
}

}  // namespace ORVELNetLib
