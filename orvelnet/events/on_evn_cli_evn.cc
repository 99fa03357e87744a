// onEvnCliEvn: the event client object's handler. Every field of a delivered
// event reaches ManagerServerHelper::CliEventServer through one EventCliEvn,
// refilled field after field.
//
// ZelMDE calls it on a thread of its own; it shares nothing, and keeps no
// value from one event to the next.
// Nothing it or the host throws leaves it: each field is delivered under its
// own catch, so a receiver that fails on one field does not cost the others.

#include <bit>
#include <cmath>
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

// Replaces `out` with the text of `length` ANSI bytes that are not all
// ASCII: decoded by the code page as a whole.
[[gnu::noinline]] void DecodeAnsi(const char* bytes, std::size_t length, std::u16string& out) {
  out.clear();
  CodePage::System().DecodeAppend(std::string_view(bytes, length), out);
}

// Replaces `out` with the text of `length` ANSI bytes, keeping its capacity.
// ASCII means the same characters in every system code page (the premise of
// CodePage's own fast path), so it is widened here; a text with any other
// byte is decoded by the code page as a whole.
[[gnu::always_inline]] inline void AssignAnsi(const char* bytes, std::size_t length,
                                              std::u16string& out) {
  // Resized from what the previous text left, not from empty: a string
  // only zeroes the units it grows by, and an event's name is mostly as
  // long as the last event's.
  if (out.size() != length) out.resize(length);
  const bool ascii = text_detail::WidenAsciiInto(bytes, length, out.data());
  if (!ascii) [[unlikely]] {
    DecodeAnsi(bytes, length, out);
  }
}

// A field name: NUL-terminated inside its 64 bytes. Most names are shorter
// than sixteen bytes, and all 64 are readable: the first sixteen are loaded
// once for the NUL, the ASCII check and the widening.
[[gnu::always_inline]] inline void AssignFieldName(const char (&name)[64], std::u16string& out) {
#if ORVELNET_TEXT_SSE2
  const __m128i zero = _mm_setzero_si128();
  const auto nul = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name)), zero)));
  if (nul != 0) [[likely]] {
    const auto length = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(nul)));
    if (out.size() != length) out.resize(length);
    // Loaded again rather than kept across the call that resizing may make.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(head));
    if ((high & (nul - 1)) != 0) [[unlikely]] {  // a byte before the NUL is not ASCII
      DecodeAnsi(name, length, out);
      return;
    }
    // SSE2 is x86: little-endian, so a unit is its byte and a zero byte.
    char16_t* units = out.data();
    if (length >= 8) {
      // The first eight units and the last eight, overlapping.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(head, zero));
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(name + length - 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(units + length - 8),
                       _mm_unpacklo_epi8(tail, zero));
    } else if (length >= 4) {
      std::int32_t last;
      std::memcpy(&last, name + length - 4, sizeof last);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(head, zero));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(units + length - 4),
                       _mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero));
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
      }
    }
    return;
  }
#endif
  // Without a NUL (a damaged record) all 64 bytes are the name.
  AssignAnsi(name, text_detail::BoundedLength(name, sizeof name), out);
}

// A text pointer of ZelMDE: null, or bytes ending in a NUL; null is "".
[[gnu::always_inline]] inline void AssignText(const char* text, std::u16string& out) {
  if (text == nullptr) {
    out.clear();
    return;
  }
  AssignAnsi(text, std::strlen(text), out);
}

// A floating value as hosts of the original find it in vSmall: truncated
// toward zero, its low 16 bits. Clamped to the 64-bit range first and NaN as
// 0, so that every value has a defined result.
std::int16_t LowSixteenBits(double value) {
  // Inside the 32-bit range the 32-bit truncation has the same low bits
  // and is one instruction (a 64-bit one is a library call on 32-bit x86).
  if (std::fabs(value) < 2147483648.0) [[likely]] {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(value));
  }
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint64_t>(numeric::TruncateSaturated(value))));
}

// Writes typeField and the value members that the type code names; the
// other members keep what earlier fields left. A floating value goes to
// vDouble at full precision and to vSmall as the original wrote it. A code
// without a conversion marks the field as having no value.
[[gnu::always_inline]] inline void ConvertValue(const MDRFieldVal& field, EventCliEvn& record) {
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
      AssignText(ReadTextPointer(field), value.vText);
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

// The host receives every field of an event through one record; this fills
// it and hands it over, field after field.
[[gnu::always_inline]] inline void DeliverEvent(EventCliEvn& record, std::uint32_t objId,
                                                const char* evn, std::int32_t fldCount,
                                                const MDRFieldVal* fldArray) {
  record.FldCount = fldCount;
  AssignText(evn, record.Evn);
  record.ObjEvId = objId;  // zero-extended
  for (std::int32_t i = 0; i < fldCount; ++i) {
    const MDRFieldVal& field = fldArray[i];
    try {
      AssignFieldName(field.Name, record.NameField);
      record.FldCurrent = i;
      record.IsNull = (field.NullInd < 0) | (field.NullFlag != 0);
      ConvertValue(field, record);
      ManagerServerHelper::CliEventServer(record);
    } catch (...) {
      // The host's failure on one field is its own; the next field follows.
    }
  }
}

// An event delivered while the host handles a field of another one on the
// same thread: a record of its own.
[[gnu::noinline]] void DeliverNested(std::uint32_t objId, const char* evn, std::int32_t fldCount,
                                     const MDRFieldVal* fldArray) {
  EventCliEvn own;
  DeliverEvent(own, objId, evn, fldCount, fldArray);
}

// Every member of the record either gets its value from each event or field
// before the host sees it, or is reset in onEvnCliEvn; this stops compiling
// when the host's layout gains a member, which must then join one of the two.
[[maybe_unused]] void EveryMemberIsWritten(EventCliEvn& record) {
  [[maybe_unused]] auto& [evn, objEvId, fldCount, fldCurrent, nameField, isNull, fldValue] = record;
}

// The record of this thread's events, lent to one event at a time. Every
// event finds it as a new record would be where the host can tell: its
// value (assigned a new one, members added later included) and IsNull; the
// texts keep their buffers, and Evn and NameField their last length, since
// each is rewritten before the host sees it and a string zeroes only the
// units it grows by. So an event costs no allocation once its thread has
// seen texts as long, and no value passes from one event to the next.
struct ThreadRecord {
  EventCliEvn record;
  bool inUse = false;
};

thread_local ThreadRecord tRecord;

// Marks the thread's record in use for its lifetime.
class RecordLoan {
 public:
  explicit RecordLoan(ThreadRecord& thread) noexcept : thread_(thread) { thread_.inUse = true; }
  ~RecordLoan() { thread_.inUse = false; }
  RecordLoan(const RecordLoan&) = delete;
  RecordLoan& operator=(const RecordLoan&) = delete;

 private:
  ThreadRecord& thread_;
};

}  // namespace

void ZELMDE_CALL onEvnCliEvn(std::uint32_t ObjID, std::int32_t /*ObjData*/, const char* Evn,
                             std::int32_t FldCount, MDRFieldVal* FldArray) noexcept {
  try {
    ThreadRecord& thread = tRecord;
    if (thread.inUse) [[unlikely]] {
      DeliverNested(ObjID, Evn, FldCount, FldArray);
      return;
    }
    const RecordLoan loan(thread);
    EventCliEvn* record = &thread.record;
#if defined(__GNUC__)
    // Kept in a register: otherwise it is worked out afresh from the thread
    // pointer at every use.
    asm("" : "+r"(record));
#endif
    // Move-assigning a new value keeps vText's buffer: it takes the short,
    // empty text of the new value into its own storage.
    record->FldValue = ValCliEvn{};
    record->IsNull = false;
    DeliverEvent(*record, ObjID, Evn, FldCount, FldArray);
  } catch (...) {
    // Nothing may unwind into ZelMDE's frames.
  }
}

}  // namespace ORVELNetLib
