// onEvnCliEvn: the event client object's handler. Every field of a delivered
// event reaches ManagerServerHelper::CliEventServer through one EventCliEvn,
// refilled field after field.
//
// ZelMDE calls it on a thread of its own; it shares nothing and keeps nothing.
// Nothing it or the host throws leaves it: each field is delivered under its
// own catch, so a receiver that fails on one field does not cost the others.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orvelnet/client/handlers.h"
#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/host/manager_server_helper.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/text/ansi.h"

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

// Replaces `out` with the decoded bytes, keeping its capacity.
void DecodeInto(const CodePage& codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  codePage.DecodeAppend(bytes, out);
}

// The field name is NUL-terminated inside its 64 bytes; the bound only keeps
// a damaged record from being read past its name.
std::string_view FieldName(const MDRFieldVal& field) {
  const void* nul = std::memchr(field.Name, 0, sizeof field.Name);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field.Name)
          : sizeof field.Name;
  return {field.Name, length};
}

std::string_view TextOf(const char* text) { return text ? std::string_view(text) : ""; }

// Writes typeField and the one value member that the type code names; the
// other members keep what earlier fields left. A code without a conversion
// marks the field as having no value.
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
      break;
    case MDT_DOUBLE:
    case MDT_UNIXMDT:  // Unix seconds held in a double: delivered as the double
    case MDT_CURRENCY:
      value.typeField = EnumTypeField::Double;
      value.vDouble = ReadValue<double>(field);
      break;
    case MDT_TEXT:
    case MDT_TEXT2:
    case MDT_BLOB:
      value.typeField = EnumTypeField::Text;
      DecodeInto(codePage, TextOf(ReadTextPointer(field)), value.vText);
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

}  // namespace

extern "C" void ZELMDE_CALL onEvnCliEvn(std::uint32_t ObjID, std::int32_t /*ObjData*/,
                                        const char* Evn, std::int32_t FldCount,
                                        MDRFieldVal* FldArray) noexcept {
  try {
    const CodePage codePage = CodePage::System();
    EventCliEvn record;
    record.FldCount = FldCount;
    DecodeInto(codePage, TextOf(Evn), record.Evn);
    record.ObjEvId = ObjID;  // zero-extended
    for (std::int32_t i = 0; i < FldCount; ++i) {
      const MDRFieldVal& field = FldArray[i];
      try {
        DecodeInto(codePage, FieldName(field), record.NameField);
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
