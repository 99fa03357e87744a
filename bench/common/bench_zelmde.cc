// A ZelMDE of generated result arrays for the query benchmark; see
// bench_zelmde.h.

#include "bench/common/bench_zelmde.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench_zelmde {
namespace {

// One value of one record; which member holds it follows the field's code.
union Slot {
  bool b;
  std::uint8_t u8;
  std::int16_t i16;
  // Also holds the whole Unix seconds of MDT_UNIXDT, and 0 for a code that MakeArray has no values
  // for.
  std::int32_t i32;
  float f32;
  // Shared by MDT_DOUBLE, MDT_UNIXMDT and MDT_CURRENCY; the field's code, not the slot, tells them
  // apart.
  double f64;
  struct {
    std::uint32_t offset;  // into the array's text pool
    // In bytes, without the NUL that follows the text in the pool.
    std::uint32_t length;
  } text;
};

// The descriptor ZelMDE hands out, with the field's place in the records.
struct Field {
  // Has to stay the first member: callers hold only the address of this part, and AsField casts it
  // back to the whole Field.
  MDRField native;
  std::uint32_t index;
};

// The record ZelMDE hands out, with where its values and texts lie.
struct Record {
  // First for the same reason as in Field, here for AsRecord.
  MDRData native;
  // The first of this record's slots; Field::index counts from here.
  const Slot* slots;
  const char* texts;
};

// Owns everything one array hands out. Records point into slots and texts, and callers hold
// pointers into fields and records, so none of these may be resized once MakeArray has returned.
struct ArrayData {
  MDArray native{};
  std::vector<Field> fields;
  std::vector<Record> records;
  std::vector<Slot> slots;
  std::string texts;
};

// The array keeps the address of its data in its own reserved bytes, the
// way a native library keeps its private state behind the record.
ArrayData* DataOf(MDArray* array) {
  // Valid only for an array that went through Adopt; any other has no address in its reserved
  // bytes. The copy by memcpy asks no pointer alignment of them.
  ArrayData* data = nullptr;
  std::memcpy(&data, array->reserved, sizeof data);
  return data;
}

// Ownership passes from the unique_ptr to the raw pointer kept inside the array itself. From here
// on only MDADestroy frees it, so each adopted array needs exactly one such call.
MDArray* Adopt(std::unique_ptr<ArrayData> data) {
  ArrayData* raw = data.release();
  std::memcpy(raw->native.reserved, &raw, sizeof raw);
  return &raw->native;
}

const Field* AsField(const MDRField* field) { return reinterpret_cast<const Field*>(field); }
const Record* AsRecord(const MDRData* record) { return reinterpret_cast<const Record*>(record); }

// The shared body of the typed getters. The field's code must equal the getter's own; there is no
// conversion, so asking for MDT_INT on an MDT_UNIXDT field gives REC_BAD_TYPE although both lie in
// i32. That check also ensures that only the union member MakeArray filled is read. On failure
// value is left unchanged.
template <typename T, typename Read>
RecError Get(MDRField* field, MDRData* record, std::int32_t code, T* value, Read read) {
  if (field == nullptr || record == nullptr || value == nullptr) return REC_NO_RECORD;
  const Field* f = AsField(field);
  if (f->native.TypeId != code) return REC_BAD_TYPE;
  *value = read(AsRecord(record)->slots[f->index]);
  return REC_OK;
}

// Blobs count as texts: they take their bytes from the same pool and are read through the same two
// text getters.
bool IsText(std::int32_t code) { return code == MDT_TEXT || code == MDT_TEXT2 || code == MDT_BLOB; }

}  // namespace

// Builds "tag0" to "tag999" on the first call and returns the same vector afterwards, so the
// reference stays good until the program's statics are destroyed.
const std::vector<std::string>& DefaultTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> made;
    for (int t = 0; t < 1000; ++t) made.push_back("tag" + std::to_string(t));
    return made;
  }();
  return texts;
}

std::string FieldName(std::size_t i) {
  std::string name = "F";
  name += std::to_string(i);
  return name;
}

// Builds one column per code and fills the records by rules that depend only on the record number,
// so equal arguments give equal data. The texts are copied into the array's pool and need not
// outlive the call. The caller owns the result and releases it with MDADestroy.
MDArray* MakeArray(const std::vector<std::int32_t>& codes, std::int32_t records,
                   const std::vector<std::string>& texts) {
  auto data = std::make_unique<ArrayData>();
  data->native.Type.FldCount = static_cast<std::int32_t>(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    Field field{};
    // Bounded by the size of Name: a longer name would be cut, still with its NUL.
    std::snprintf(field.native.Name, sizeof field.native.Name, "%s", FieldName(i).c_str());
    field.native.TypeId = codes[i];
    field.index = static_cast<std::uint32_t>(i);
    data->fields.push_back(field);
  }
  // Every text once in the pool, each followed by its NUL.
  std::vector<std::uint32_t> offsets;
  // Offsets are noted instead of pointers because appending may move the pool. For "tag0" and
  // "tag1" they are 0 and 5, each text taking four bytes and its NUL.
  for (const std::string& text : texts) {
    offsets.push_back(static_cast<std::uint32_t>(data->texts.size()));
    data->texts += text;
    data->texts += '\0';
  }
  const std::size_t n = codes.size();
  // A negative record count is taken as 0, which leaves the fields described and the array without
  // rows.
  const auto count = static_cast<std::size_t>(records > 0 ? records : 0);
  data->slots.resize(n * count);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      // Slots lie record by record: with 3 fields, field 1 of record 2 is slot 2 * 3 + 1 = 7.
      Slot& slot = data->slots[r * n + i];
      const auto value = static_cast<std::int32_t>(r);
      switch (codes[i]) {
        case MDT_BOOL:
          slot.b = (r & 1) != 0;
          break;
        case MDT_BYTE:
          slot.u8 = static_cast<std::uint8_t>(r & 0xff);
          break;
        case MDT_SMALL:
          // The remainder keeps the value within 16 bits: record 29999 gives 29999, record 30000
          // starts again at 0.
          slot.i16 = static_cast<std::int16_t>(r % 30000);
          break;
        case MDT_INT:
          slot.i32 = value;
          break;
        case MDT_FLOAT:
          slot.f32 = static_cast<float>(r) / 2;
          break;
        case MDT_DOUBLE:
          slot.f64 = static_cast<double>(r) / 4;
          break;
        case MDT_UNIXDT:
          // One second later per record, so record 5 holds 1200000005.
          slot.i32 = 1'200'000'000 + value;
          break;
        case MDT_UNIXMDT:
        case MDT_CURRENCY:
          slot.f64 = 1.2e9 + static_cast<double>(r);
          break;
        default:
          if (IsText(codes[i]) && !texts.empty()) {
            // The texts are used in turn: with 1000 of them, record 1003 gets text 3 and shares
            // its bytes with record 3.
            const std::size_t t = r % texts.size();
            slot.text.offset = offsets[t];
            slot.text.length = static_cast<std::uint32_t>(texts[t].size());
          } else {
            slot.i32 = 0;
          }
      }
    }
  }
  // Comes last because each record takes addresses inside slots and texts, which must have reached
  // their final size. Moving the unique_ptr into Adopt does not move the ArrayData, so the
  // addresses hold.
  data->records.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    data->records[r] = Record{{}, &data->slots[r * n], data->texts.data()};
  }
  return Adopt(std::move(data));
}

}  // namespace bench_zelmde

using bench_zelmde::AsField;
using bench_zelmde::AsRecord;
using bench_zelmde::DataOf;
using bench_zelmde::Get;
using bench_zelmde::Slot;

extern "C" {

MDError ZELMDE_CALL MDEInit(std::uint32_t) { return MDE_OK; }
MDError ZELMDE_CALL MDSesOpen(const char*, const char*, const char*, SesCliEvent*,
                              std::uint32_t* sesid, NativeBool*, std::uint32_t) {
  // A null output is tolerated and the call still succeeds; the object calls below do the same
  // with their ids 2 and 3.
  if (sesid != nullptr) *sesid = 1;
  return MDE_OK;
}
MDError ZELMDE_CALL MDESesClose(std::uint32_t) { return MDE_OK; }
MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t, OnObjAbort, MDBCliEvent*, std::int32_t,
                                 std::uint32_t* objid, std::uint32_t) {
  if (objid != nullptr) *objid = 2;
  return MDE_OK;
}
MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t, OnObjAbort, MDVCliEvent*, std::int32_t,
                                 std::uint32_t* objid, std::uint32_t) {
  if (objid != nullptr) *objid = 3;
  return MDE_OK;
}
MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t, std::int32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t, bool, bool) { return MDE_OK; }
// Leaves the array as it was given. Result data come from MakeArray and are not produced by
// running a query or procedure here.
MDError ZELMDE_CALL mMDBCliSql(std::uint32_t, const char*, const char*, MDArray*, bool, bool) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDBCliProc(std::uint32_t, const char*, const char*, MDArray*, bool, bool) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDBCliRowNew(std::uint32_t, const char*, const char*) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliPost(std::uint32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldBool(std::uint32_t, const char*, bool) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldByte(std::uint32_t, const char*, std::uint8_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldInt(std::uint32_t, const char*, std::int32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldFloat(std::uint32_t, const char*, float) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldDouble(std::uint32_t, const char*, double) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldUnixDT(std::uint32_t, const char*, std::int32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldUnixMDT(std::uint32_t, const char*, double) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t, const char*, std::uint32_t, const char*) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t, const char*, std::uint32_t, const void*) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDVCliConn(std::uint32_t, const char*, const char*) { return MDE_OK; }
MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t, bool, bool) { return MDE_OK; }

MDError ZELMDE_CALL MDACreate(MDArray** arr) {
  if (arr == nullptr) return MDE_FAILED;
  *arr = bench_zelmde::MakeArray({}, 0);
  return MDE_OK;
}
MDError ZELMDE_CALL MDADestroy(MDArray* arr) {
  if (arr == nullptr) return MDE_FAILED;
  // Taking the address back into a unique_ptr frees the ArrayData at the end of the scope. The
  // MDArray is part of it, so arr and every field, record and text pointer obtained from it become
  // invalid.
  std::unique_ptr<bench_zelmde::ArrayData> owned(DataOf(arr));
  return MDE_OK;
}
std::int32_t ZELMDE_CALL MDARecCount(MDArray* arr) {
  return arr == nullptr ? 0 : static_cast<std::int32_t>(DataOf(arr)->records.size());
}
// The position is the third argument, counted from 0; the second is ignored. With 3 records, 0 to
// 2 are found, while -1 and 3 give null. The sign is tested before the cast, which would turn a
// negative number into a huge one.
MDRData* ZELMDE_CALL MDARec(MDArray* arr, std::int32_t, std::int32_t n) {
  if (arr == nullptr || n < 0) return nullptr;
  auto& records = DataOf(arr)->records;
  if (static_cast<std::size_t>(n) >= records.size()) return nullptr;
  return &records[static_cast<std::size_t>(n)].native;
}
// Works only on the Type inside an array made by MakeArray, not on a copy of it: the cast back
// needs the reserved bytes that follow. On failure the output is not written.
RecError ZELMDE_CALL MDRTypFldN(MDRType* type, std::uint32_t n, MDRField** field) {
  if (type == nullptr || field == nullptr) return REC_NO_FIELD;
  // The array begins with its record type.
  auto& fields = DataOf(reinterpret_cast<MDArray*>(type))->fields;
  if (n >= fields.size()) return REC_NO_FIELD;
  *field = &fields[n].native;
  return REC_OK;
}

RecError ZELMDE_CALL MDRGetAsBool(MDRField* fld, MDRData* rec, NativeBool* value) {
  return Get(fld, rec, MDT_BOOL, value, [](const Slot& s) { return NativeBool{s.b}; });
}
RecError ZELMDE_CALL MDRGetAsByte(MDRField* fld, MDRData* rec, std::uint8_t* value) {
  return Get(fld, rec, MDT_BYTE, value, [](const Slot& s) { return s.u8; });
}
RecError ZELMDE_CALL MDRGetAsSmall(MDRField* fld, MDRData* rec, std::int16_t* value) {
  return Get(fld, rec, MDT_SMALL, value, [](const Slot& s) { return s.i16; });
}
RecError ZELMDE_CALL MDRGetAsInt(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Get(fld, rec, MDT_INT, value, [](const Slot& s) { return s.i32; });
}
RecError ZELMDE_CALL MDRGetAsFloat(MDRField* fld, MDRData* rec, float* value) {
  return Get(fld, rec, MDT_FLOAT, value, [](const Slot& s) { return s.f32; });
}
RecError ZELMDE_CALL MDRGetAsDouble(MDRField* fld, MDRData* rec, double* value) {
  return Get(fld, rec, MDT_DOUBLE, value, [](const Slot& s) { return s.f64; });
}
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Get(fld, rec, MDT_UNIXDT, value, [](const Slot& s) { return s.i32; });
}
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField* fld, MDRData* rec, double* value) {
  return Get(fld, rec, MDT_UNIXMDT, value, [](const Slot& s) { return s.f64; });
}
RecError ZELMDE_CALL MDRGetAsCurrency(MDRField* fld, MDRData* rec, double* value) {
  return Get(fld, rec, MDT_CURRENCY, value, [](const Slot& s) { return s.f64; });
}
// Does not go through Get because three codes are accepted here, not one. For "tag7" the length is
// 4.
RecError ZELMDE_CALL MDRGetTextLen(MDRField* fld, MDRData* rec, std::uint32_t* len) {
  if (fld == nullptr || rec == nullptr || len == nullptr) return REC_NO_RECORD;
  const auto* field = AsField(fld);
  if (!bench_zelmde::IsText(field->native.TypeId)) return REC_BAD_TYPE;
  *len = AsRecord(rec)->slots[field->index].text.length;
  return REC_OK;
}
RecError ZELMDE_CALL MDRGetTextPtr(MDRField* fld, MDRData* rec, const char** text) {
  if (fld == nullptr || rec == nullptr || text == nullptr) return REC_NO_RECORD;
  const auto* field = AsField(fld);
  if (!bench_zelmde::IsText(field->native.TypeId)) return REC_BAD_TYPE;
  const auto* record = AsRecord(rec);
  *text = record->texts + record->slots[field->index].text.offset;
  return REC_OK;
}

}  // extern "C"
