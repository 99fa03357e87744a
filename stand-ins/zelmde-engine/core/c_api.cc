// The C interface of ZelMDE over the engine. Every function catches
// everything: nothing thrown crosses the C boundary. Failures inside a block
// reach the client through onError; the status says only whether the call
// did its work.
#include <cstring>
#include <new>

#include "orvelnet/native/zelmde.h"
#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/core/engine.h"
#include "stand-ins/zelmde-engine/core/result_array.h"

namespace {

using zelmde_engine::DbClient;
using zelmde_engine::Engine;
using zelmde_engine::ErrorCode;
using zelmde_engine::FieldValue;
using zelmde_engine::Notification;
using zelmde_engine::Outcome;
using zelmde_engine::ResultArray;

// Runs `work` on the database client object `obj`, then its handlers.
template <typename Work>
MDError WithDb(std::uint32_t obj, Work work) noexcept {
  try {
    // An id that names no database client object fails with the status alone: there is no entry
    // whose handlers could be told.
    const Engine::DbEntry* cached = Engine::Instance().FindDb(obj);
    if (!cached) return MDE_FAILED;
    Outcome outcome;
    MDError status = MDE_FAILED;
    // The inner try keeps the notes that `work` had gathered before it threw and adds one, so the
    // client still hears of the failure. The outer try has no outcome to deliver and can only
    // return MDE_FAILED.
    try {
      status = work(*cached->client, outcome);
    } catch (const std::bad_alloc&) {
      outcome.notes.push_back(
          {Notification::Kind::kError, ErrorCode::kInternal, "out of memory", false});
    } catch (...) {
      outcome.notes.push_back({Notification::Kind::kError, ErrorCode::kInternal,
                               "the engine failed inside the call", false});
    }
    // By now `work` has returned and the DbClient method has released its lock, so a handler may
    // call the same object again. A fatal outcome is delivered even when it holds no note, since
    // the session has to learn of it.
    if (!outcome.notes.empty() || outcome.fatal) [[unlikely]] {
      // A copy: the handlers may call the engine again on this thread.
      Engine::DbEntry entry = *cached;
      Engine::Instance().Deliver(entry, outcome);
    }
    // The status is that of `work`, whatever the handlers did meanwhile; only an exception out of
    // the delivery replaces it with MDE_FAILED.
    return status;
  } catch (...) {
    return MDE_FAILED;
  }
}

// `fill` stores just the value in the field slot it is handed; the name and the kind travel beside
// it to DbClient::SetField.
template <typename Fill>
MDError SetField(std::uint32_t obj, const char* name, FieldValue::Kind kind, Fill fill) noexcept {
  return WithDb(
      obj, [&](DbClient& client, Outcome& out) { return client.SetField(name, kind, fill, out); });
}

// SetNumber's every case but the usual one (kept out of its path).
[[gnu::noinline]] MDError SetNumberFully(std::uint32_t obj, const char* name, FieldValue::Kind kind,
                                         std::int64_t integer, double real) noexcept {
  return SetField(obj, name, kind, [kind, integer, real](FieldValue& f) {
    // Only one of the two members is written. Slots are reused from row to row, so the other may
    // still hold an earlier value, and a reader has to choose the member by the field's kind.
    if (zelmde_engine::IsIntegerKind(kind)) {
      f.integer = integer;
    } else {
      f.real = real;
    }
  });
}

// The one body of every numeric field setter: the writer sets several kinds
// per row, and one copy of the code keeps the row's path in the instruction
// cache. The usual row (the object this thread used last, the field the
// last row had here) needs no outcome, no handlers and no exception frame.
[[gnu::noinline]] MDError SetNumber(std::uint32_t obj, const char* name, FieldValue::Kind kind,
                                    std::int64_t integer, double real) noexcept {
  const Engine::DbEntry* cached = Engine::FindCachedDb(obj);
  if (cached && cached->client->SetRepeatedNumber(name, kind, integer, real)) [[likely]] {
    return MDE_OK;
  }
  return SetNumberFully(obj, name, kind, integer, real);
}

// The cell behind (field, record), or a status for why there is none.
RecError Locate(MDRField* fld, MDRData* rec, ResultArray::Cell& cell) noexcept {
  // The record is tested before the field, so a call with both missing reports REC_NO_RECORD. The
  // record pointer alone leads back to its array and row number; the caller passes no array.
  if (!rec) return REC_NO_RECORD;
  std::uint32_t row = 0;
  const ResultArray* array = ResultArray::FromRecord(rec, row);
  if (!array) return REC_NO_RECORD;
  if (!fld || !array->Locate(fld, row, cell)) return REC_NO_FIELD;
  return REC_OK;
}

// Cells of these codes keep their value in the slot's `integer`, those of IsFloating in its
// `real`. A code in neither list, such as text, is refused by both families of numeric readers.
bool IsIntegral(int code) {
  return code == MDT_BOOL || code == MDT_BYTE || code == MDT_SMALL || code == MDT_INT ||
         code == MDT_UNIXDT;
}
bool IsFloating(int code) {
  return code == MDT_FLOAT || code == MDT_DOUBLE || code == MDT_UNIXMDT || code == MDT_CURRENCY;
}

// Integer readers take any integral cell whose value fits their type.
template <typename T>
RecError ReadWhole(MDRField* fld, MDRData* rec, T* value, std::int64_t low,
                   std::int64_t high) noexcept {
  // Without a place to write nothing can be done. Past this test the value is zeroed before
  // anything can fail, so a caller that ignores the status reads 0 and not leftover memory.
  if (!value) return REC_FAILED;
  *value = T{};
  ResultArray::Cell cell;
  if (RecError status = Locate(fld, rec, cell); status != REC_OK) return status;
  // The type is tested before null: a null cell in a text column reports REC_BAD_TYPE, a null cell
  // in an integer column REC_FAILED.
  if (!IsIntegral(cell.code)) return REC_BAD_TYPE;
  if (cell.null) return REC_FAILED;
  std::int64_t v = cell.slot->integer;
  // Tested before the cast, which would cut the value: 300 read as a byte gives REC_BAD_TYPE and
  // leaves 0, where the cast would have given 44.
  if (v < low || v > high) return REC_BAD_TYPE;
  *value = static_cast<T>(v);
  return REC_OK;
}

// Floating readers take any numeric cell (integral cells hold 32-bit values,
// exact as doubles); float only float cells.
template <typename T>
RecError ReadFloating(MDRField* fld, MDRData* rec, T* value, bool floatOnly) noexcept {
  if (!value) return REC_FAILED;
  *value = T{};
  ResultArray::Cell cell;
  if (RecError status = Locate(fld, rec, cell); status != REC_OK) return status;
  // With `floatOnly` a double or integer cell is refused, since narrowing it to float could lose
  // digits. Otherwise each integral and floating code passes, and the conversion below picks the
  // slot member by the same test.
  if (floatOnly ? cell.code != MDT_FLOAT : !(IsFloating(cell.code) || IsIntegral(cell.code))) {
    return REC_BAD_TYPE;
  }
  if (cell.null) return REC_FAILED;
  *value = static_cast<T>(IsIntegral(cell.code) ? static_cast<double>(cell.slot->integer)
                                                : cell.slot->real);
  return REC_OK;
}

// For these codes the slot's `bytes` is the member in use, which gives both the length and the
// place of the data.
bool CarriesBytes(int code) { return code == MDT_TEXT || code == MDT_TEXT2 || code == MDT_BLOB; }

}  // namespace

MDError ZELMDE_CALL MDEInit(std::uint32_t sesmax) { return Engine::Instance().Init(sesmax); }

MDError ZELMDE_CALL MDSesOpen(const char* host, const char* user, const char* password,
                              SesCliEvent* events, std::uint32_t* sesid, NativeBool* flag,
                              std::uint32_t port) {
  // The engine reports through a plain bool, which is then copied to the client's NativeBool. The
  // copy is made after a failed open too, so the client's flag is always written when it gave one.
  bool set = false;
  const MDError status = Engine::Instance().OpenSession(host, user, password, events, sesid,
                                                        flag ? &set : nullptr, port);
  if (flag) *flag = set;
  return status;
}

MDError ZELMDE_CALL MDESesClose(std::uint32_t sesid) {
  return Engine::Instance().CloseSession(sesid);
}

MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDBCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid,
                                 std::uint32_t /*flags*/) {
  return Engine::Instance().NewDbClient(sesid, onObjAbort, events, objdata, objid);
}

MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDVCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid,
                                 std::uint32_t /*flags*/) {
  return Engine::Instance().NewEventClient(sesid, onObjAbort, events, objdata, objid);
}

// MDE_FAILED from here may still leave the block open, namely when the store refused the
// transaction; the client then has to end the block as usual.
MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t obj, std::int32_t mode) {
  return WithDb(obj, [&](DbClient& client, Outcome& out) { return client.BlockBeg(mode, out); });
}

// The engine runs every block to its end inside the call, so `wait` changes
// nothing; `finish` false abandons the block (it rolls back).
MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t obj, bool finish, bool /*wait*/) {
  return WithDb(obj, [&](DbClient& client, Outcome& out) { return client.BlockEnd(finish, out); });
}

// Opens the statement and nothing more: the SQL runs in mMDBCliPost, once its fields are set.
// MDE_OK here therefore does not mean that the text is valid SQL.
MDError ZELMDE_CALL mMDBCliSql(std::uint32_t obj, const char* sql, const char* prm, MDArray* arr,
                               bool /*flag1*/, bool /*flag2*/) {
  return WithDb(obj,
                [&](DbClient& client, Outcome& out) { return client.Sql(sql, prm, arr, out); });
}

MDError ZELMDE_CALL mMDBCliProc(std::uint32_t obj, const char* proc, const char* prm, MDArray* arr,
                                bool /*flag1*/, bool /*flag2*/) {
  // The writer's every row: the procedure of the last row again.
  const Engine::DbEntry* cached = arr ? nullptr : Engine::FindCachedDb(obj);
  if (cached && cached->client->RepeatProc(proc, prm)) [[likely]]
    return MDE_OK;
  return WithDb(obj,
                [&](DbClient& client, Outcome& out) { return client.Proc(proc, prm, arr, out); });
}

MDError ZELMDE_CALL mMDBCliRowNew(std::uint32_t obj, const char* table, const char* /*text*/) {
  // The writer's every row: a new row of the last row's table again.
  const Engine::DbEntry* cached = Engine::FindCachedDb(obj);
  if (cached && cached->client->RepeatRowNew(table)) [[likely]]
    return MDE_OK;
  return WithDb(obj, [&](DbClient& client, Outcome& out) { return client.RowNew(table, out); });
}

// Runs the statement opened last with the fields set since then, and closes it whether it succeeds
// or not, so the next row has to open its own.
MDError ZELMDE_CALL mMDBCliPost(std::uint32_t obj) {
  return WithDb(obj, [&](DbClient& client, Outcome& out) { return client.Post(out); });
}

MDError ZELMDE_CALL mMDBCliFldBool(std::uint32_t obj, const char* name, bool value) {
  return SetNumber(obj, name, FieldValue::Kind::kBool, value ? 1 : 0, 0);
}

MDError ZELMDE_CALL mMDBCliFldByte(std::uint32_t obj, const char* name, std::uint8_t value) {
  return SetNumber(obj, name, FieldValue::Kind::kByte, value, 0);
}

MDError ZELMDE_CALL mMDBCliFldInt(std::uint32_t obj, const char* name, std::int32_t value) {
  return SetNumber(obj, name, FieldValue::Kind::kInt, value, 0);
}

// The float widens to double without loss, so floats and doubles can share the `real` argument.
MDError ZELMDE_CALL mMDBCliFldFloat(std::uint32_t obj, const char* name, float value) {
  return SetNumber(obj, name, FieldValue::Kind::kFloat, 0, value);
}

MDError ZELMDE_CALL mMDBCliFldDouble(std::uint32_t obj, const char* name, double value) {
  return SetNumber(obj, name, FieldValue::Kind::kDouble, 0, value);
}

// Whole seconds go the integer way; mMDBCliFldUnixMDT, which allows fractions, passes its value as
// a double.
MDError ZELMDE_CALL mMDBCliFldUnixDT(std::uint32_t obj, const char* name, std::int32_t value) {
  return SetNumber(obj, name, FieldValue::Kind::kUnixDT, value, 0);
}

MDError ZELMDE_CALL mMDBCliFldUnixMDT(std::uint32_t obj, const char* name, double value) {
  return SetNumber(obj, name, FieldValue::Kind::kUnixMDT, 0, value);
}

// The text is read up to its NUL: the length counts the client's characters,
// not the bytes of the ANSI copy, so it cannot bound the bytes.
MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const char* text) {
  return SetField(obj, name, FieldValue::Kind::kText, [len, text](FieldValue& f) {
    // The length serves only to tell an empty text from a filled one. A zero length or a null
    // pointer stores an empty text, with the kind still kText.
    if (len == 0 || !text) {
      f.bytes.clear();
    } else {
      ORVELNetLib::AssignAnsiAsUtf8(f.bytes, text);
    }
  });
}

MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const void* data) {
  return SetField(obj, name, FieldValue::Kind::kBlob, [len, data](FieldValue& f) {
    // Here the length is the number of bytes and bounds the copy, so zero bytes inside a blob are
    // kept, unlike in a text.
    if (len == 0 || !data) {
      f.bytes.clear();
    } else {
      f.bytes.assign(static_cast<const char*>(data), len);
    }
  });
}

// Event client calls gather no Outcome, so what these three wrappers report is the status alone:
// an unknown id and an exception both give MDE_FAILED.
MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t obj) {
  try {
    auto client = Engine::Instance().FindEvent(obj);
    return client ? client->BlockBeg() : MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

MDError ZELMDE_CALL mMDVCliConn(std::uint32_t obj, const char* evn, const char* prm) {
  try {
    auto client = Engine::Instance().FindEvent(obj);
    return client ? client->Conn(evn, prm) : MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t obj, bool finish, bool /*wait*/) {
  try {
    auto client = Engine::Instance().FindEvent(obj);
    return client ? client->BlockEnd(finish) : MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

MDError ZELMDE_CALL MDACreate(MDArray** arr) {
  // Past this test `*arr` is written on both paths, with the new array or with null, so the client
  // never keeps an old pointer after a failed call.
  if (!arr) return MDE_FAILED;
  try {
    *arr = zelmde_engine::CreateArray()->native();
    return MDE_OK;
  } catch (...) {
    *arr = nullptr;
    return MDE_FAILED;
  }
}

MDError ZELMDE_CALL MDADestroy(MDArray* arr) {
  try {
    // A pointer that DestroyArray does not accept is reported as MDE_FAILED.
    return zelmde_engine::DestroyArray(arr) ? MDE_OK : MDE_FAILED;
  } catch (...) {
    return MDE_FAILED;
  }
}

std::int32_t ZELMDE_CALL MDARecCount(MDArray* arr) {
  try {
    auto array = zelmde_engine::FindArray(arr);
    // An unknown array counts as one without records, so 0 does not tell the two apart.
    return array ? array->RecordCount() : 0;
  } catch (...) {
    return 0;
  }
}

MDRData* ZELMDE_CALL MDARec(MDArray* arr, std::int32_t level, std::int32_t n) {
  ResultArray* array = ResultArray::FromNative(arr);
  // Records exist at level 0 only; another level gives null, as an unusable array does.
  if (!array || level != 0) return nullptr;
  return array->Record(n);
}

RecError ZELMDE_CALL MDRTypFldN(MDRType* type, std::uint32_t n, MDRField** field) {
  if (!field) return REC_FAILED;
  *field = nullptr;
  // The record type is the array's first member: its address is the array's.
  try {
    auto array = zelmde_engine::FindArray(reinterpret_cast<MDArray*>(type));
    if (!array) return REC_FAILED;
    *field = array->Field(n);
    // A null from Field means no such field and gives REC_NO_FIELD, while REC_FAILED stands for a
    // type pointer that leads to no known array.
    return *field ? REC_OK : REC_NO_FIELD;
  } catch (...) {
    return REC_FAILED;
  }
}

RecError ZELMDE_CALL MDRGetAsBool(MDRField* fld, MDRData* rec, NativeBool* value) {
  if (!value) return REC_FAILED;
  // Read through a byte because ReadWhole works on plain integer types. The range 0 to 1 makes an
  // integer cell holding 5 a REC_BAD_TYPE with false, not true; on each failure the byte stays 0.
  std::uint8_t byte = 0;
  RecError status = ReadWhole(fld, rec, &byte, 0, 1);
  *value = byte != 0;
  return status;
}

RecError ZELMDE_CALL MDRGetAsByte(MDRField* fld, MDRData* rec, std::uint8_t* value) {
  return ReadWhole(fld, rec, value, 0, 255);
}

RecError ZELMDE_CALL MDRGetAsSmall(MDRField* fld, MDRData* rec, std::int16_t* value) {
  return ReadWhole(fld, rec, value, -32768, 32767);
}

RecError ZELMDE_CALL MDRGetAsInt(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return ReadWhole(fld, rec, value, INT32_MIN, INT32_MAX);
}

// Any integral cell is accepted, not just MDT_UNIXDT: a time kept in an MDT_INT column can be read
// here as well.
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return ReadWhole(fld, rec, value, INT32_MIN, INT32_MAX);
}

RecError ZELMDE_CALL MDRGetAsFloat(MDRField* fld, MDRData* rec, float* value) {
  return ReadFloating(fld, rec, value, true);
}

RecError ZELMDE_CALL MDRGetAsDouble(MDRField* fld, MDRData* rec, double* value) {
  return ReadFloating(fld, rec, value, false);
}

// A whole-second MDT_UNIXDT cell is read here too, converted to double.
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField* fld, MDRData* rec, double* value) {
  return ReadFloating(fld, rec, value, false);
}

RecError ZELMDE_CALL MDRGetAsCurrency(MDRField* fld, MDRData* rec, double* value) {
  return ReadFloating(fld, rec, value, false);
}

RecError ZELMDE_CALL MDRGetTextLen(MDRField* fld, MDRData* rec, std::uint32_t* len) {
  if (!len) return REC_FAILED;
  *len = 0;
  ResultArray::Cell cell;
  if (RecError status = Locate(fld, rec, cell); status != REC_OK) return status;
  if (!CarriesBytes(cell.code)) return REC_BAD_TYPE;
  // A null cell has length 0 and REC_OK, unlike in the numeric readers, where null is REC_FAILED.
  // A null text and an empty one look the same to the caller.
  if (!cell.null) *len = cell.slot->bytes.length;
  return REC_OK;
}

RecError ZELMDE_CALL MDRGetTextPtr(MDRField* fld, MDRData* rec, const char** text) {
  if (!text) return REC_FAILED;
  *text = nullptr;
  ResultArray::Cell cell;
  if (RecError status = Locate(fld, rec, cell); status != REC_OK) return status;
  if (!CarriesBytes(cell.code)) return REC_BAD_TYPE;
  // The empty string matches the length 0 that MDRGetTextLen gives for a null cell, so the caller
  // gets a usable pointer.
  if (cell.null) {
    *text = "";
    return REC_OK;
  }
  // Locate hands back the cell but not its array, which is needed to reach the bytes. The second
  // look-up cannot give null, as Locate has just succeeded with the same record. Blobs come this
  // way too, so their end must be taken from MDRGetTextLen and not from the first zero byte.
  std::uint32_t row = 0;
  const ResultArray* array = ResultArray::FromRecord(rec, row);
  *text = array->Bytes(*cell.slot);
  return REC_OK;
}
