/*
 * Decodes event fields one call at a time into plain values, and prints the collected fields of
 * one event as a single line. Decode must see the fields in delivery order, since it compares each
 * record's vLong with the one from the call before. EventLine works on finished values and shares
 * no state with it.
 */
#include "tools/orvel/event_fields.h"

#include <stdexcept>

#include "tools/orvel/output.h"
#include "tools/orvel/utf8.h"

namespace orvel {

using ORVELBase::EnumTypeField;

std::string EventLine(const std::vector<DeliveredField>& fields, std::int64_t sequence,
                      std::optional<std::int64_t> number, const TimeStyle& style) {
  std::string line =
      (fields.empty() ? std::string() : fields.front().event) + " #" + std::to_string(sequence);
  if (number) line += " [event " + std::to_string(*number) + "]";
  for (const auto& field : fields) {
    std::string value = CellText(field.value, "NULL", style);
    const bool text = std::holds_alternative<std::u16string>(field.value);
    // Empty text is quoted as well, so that it still shows as a value after the '='.
    if (text && (value.empty() || value.find_first_of(" =\"\t\r\n") != std::string::npos)) {
      std::string quoted = "\"";
      for (char c : value) {
        // Only the backslash is added here; the last branch appends the character itself, so a"b c
        // prints as "a\"b c".
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '\n') {
          quoted += "\\n";
        } else if (c == '\r') {
          quoted += "\\r";
        } else if (c == '\t') {
          quoted += "\\t";
        } else {
          quoted += c;
        }
      }
      value = quoted + "\"";
    }
    line += "  " + field.name + "=" + value;
  }
  return line;
}

DeliveredField FieldDecoder::Decode(const ORVELBase::EventCliEvn& evn) {
  // Each event starts with a fresh record, whose members are all zero.
  if (evn.FldCurrent == 0) {
    lastLong_ = 0;
  }
  const ORVELBase::ValCliEvn& v = evn.FldValue;
  DeliveredField field;
  field.event = Utf8(evn.Evn);
  field.objectId = evn.ObjEvId;
  field.index = evn.FldCurrent;
  field.count = evn.FldCount;
  field.name = Utf8(evn.NameField);
  switch (v.typeField) {
    case EnumTypeField::Bool:
      field.type = "bool";
      field.value = v.vBool;
      break;
    case EnumTypeField::Byte:
      field.type = "byte";
      field.value = v.vByte;
      break;
    case EnumTypeField::Small:
      field.type = "small";
      field.value = v.vSmall;
      break;
    case EnumTypeField::Int:
      field.type = "int";
      field.value = v.vInt;
      break;
    case EnumTypeField::Float:
      field.type = "float";
      field.value = v.vDouble;
      break;
    case EnumTypeField::Double:
      // For example, with vLong at 0 after an int field, a field that sets it to 1700000000 is a
      // datetime; if the next one leaves it at 1700000000, its value is taken from vDouble.
      if (v.vLong != lastLong_) {
        field.type = "datetime";
        try {
          field.value = client_.UnixTimeToDateTime(v.vLong);
        } catch (const std::exception&) {
          // Seconds the client cannot convert stay visible as a plain number.
          field.type = "unixtime";
          field.value = static_cast<double>(v.vLong);
        }
      } else {
        field.type = "double";
        field.value = v.vDouble;
      }
      break;
    case EnumTypeField::Text:
      field.type = "text";
      field.value = v.vText;
      break;
    default:
      field.type = "none";
      break;
  }
  // Stored after every kind of field, so the next comparison is with the record exactly as this
  // field left it.
  lastLong_ = v.vLong;
  // Must follow the switch, which has already filled the value from the record; a null field keeps
  // its type.
  if (evn.IsNull) field.value = std::monostate();
  return field;
}

}  // namespace orvel
