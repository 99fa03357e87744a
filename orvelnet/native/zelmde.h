// Declarations of the native client library ZelMDE (ZelMDE.dll), written
// from its documented interface. This is the only header of the library that
// knows ZelMDE's records, handler tables and functions.
//
// On a 32-bit target every record has exactly the native layout (4-byte
// pointers, one-byte booleans, little-endian integers); the static_asserts in
// zelmde_layout.h prove it. On a 64-bit host the same members use the native
// pointer width: only our own stand-ins of ZelMDE exist there.
//
// Every function and every handler uses the C calling convention.
//
// Ownership: result arrays belong to whoever called MDACreate until MDADestroy;
// descriptors, records and text pointers read from an array belong to the
// array. Handler tables belong to the caller and must outlive the session and
// client objects they were given to.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define ZELMDE_CALL __cdecl
#else
#define ZELMDE_CALL
#endif

extern "C" {

// A one-byte boolean that ZelMDE fills or passes to us: any byte may arrive,
// and reading a byte other than 0 or 1 as a C++ bool is undefined, so such
// values cross as this byte (same size, same place in a call) and are read
// as `value != 0`. Booleans we pass to ZelMDE stay bool: we only send 0 or 1.
typedef std::uint8_t NativeBool;

// Status of the session-level calls: zero is failure, nonzero success.
enum MDError : std::int32_t {
  MDE_FAILED = 0,
  MDE_OK = 1,
};

// Status of the record readers. The library reads a cell only when its reader
// returns REC_OK and leaves it null otherwise; every out value starts at zero
// so a misread status can never surface garbage.
// CHECK WHEN LINKING THE REAL ZelMDE.dll: REC_OK must equal the real
// library's success value of RecError (it is our choice here, not a documented
// value); see docs/windows.md.
enum RecError : std::int32_t {
  REC_OK = 0,
  REC_NO_FIELD = 1,
  REC_NO_RECORD = 2,
  REC_BAD_TYPE = 3,
  REC_FAILED = 4,
};

// Native value type codes carried by fields of result arrays and events.
enum MDValueType : std::int32_t {
  MDT_BOOL = 1,
  MDT_BYTE = 2,
  MDT_SMALL = 3,
  MDT_INT = 4,
  MDT_FLOAT = 5,
  MDT_DOUBLE = 6,
  MDT_TEXT = 7,
  MDT_TEXT2 = 8,
  MDT_BLOB = 9,
  MDT_UNIXDT = 10,
  MDT_UNIXMDT = 11,
  MDT_CURRENCY = 12,
};

// Record type of a result array. Only the field count is read directly; the
// rest is the native library's own.
struct MDRType {
  std::uint8_t reserved0[68];
  std::int32_t FldCount;  // offset 68
  std::uint8_t reserved1[12];
};

// A result array. It begins with its record type, so its address is also the
// address of its MDRType.
struct MDArray {
  MDRType Type;  // offset 0; Type.FldCount is offset 68 of the array
  std::uint8_t reserved[48];
};

// A field descriptor: the name is held in the descriptor itself.
struct MDRField {
  char Name[88];        // offset 0, NUL-terminated ANSI
  std::int32_t TypeId;  // offset 88, an MDValueType code
};

// One record of a result array; opaque, handed to the readers.
struct MDRData {
  std::uint8_t reserved[24];
};

// A text value inside MDRFieldVal: a 32-bit word the library ignores, then the
// pointer to NUL-terminated bytes (or null).
struct MDRTextVal {
  std::uint32_t Len;
  const char* Text;
};

// The value area of MDRFieldVal; which member is meaningful depends on TypeId.
union MDRValue {
  std::uint8_t vBool;  // nonzero is true
  std::uint8_t vByte;
  std::int16_t vSmall;
  std::int32_t vInt;  // also code 10: Unix seconds
  float vFloat;
  double vDouble;    // codes 6, 11 and 12
  MDRTextVal vText;  // codes 7, 8 and 9
};

// One field of an event or of a posted row, as ZelMDE hands it to handlers.
// Arrays of these records are stored back to back.
struct MDRFieldVal {
  char Name[64];          // offset 0, NUL-terminated ANSI, at most 63 characters
  std::int32_t NullInd;   // offset 64, negative: no value
  std::int32_t TypeId;    // offset 68, an MDValueType code
  MDRValue Value;         // offset 72
  std::uint8_t NullFlag;  // offset 80 on 32-bit targets, nonzero: no value
  std::uint8_t reserved[7];
};

// ---- Handlers ZelMDE calls --------------------------------------------------

typedef void(ZELMDE_CALL* OnSesClose)(std::uint32_t sesid);
typedef void(ZELMDE_CALL* OnSesAbort)(std::uint32_t sesid);
typedef void(ZELMDE_CALL* OnSesUser)(std::uint32_t sesid);
typedef void(ZELMDE_CALL* OnObjAbort)(std::uint32_t sesid, std::uint32_t objid);
typedef void(ZELMDE_CALL* OnBlockBeg)(std::uint32_t ObjID, std::int32_t ObjData,
                                      std::int32_t UserIDn);
typedef void(ZELMDE_CALL* OnBlockEnd)(std::uint32_t ObjID, std::int32_t ObjData,
                                      NativeBool IsCommit);
typedef void(ZELMDE_CALL* OnValRow)(std::uint32_t ObjID, std::int32_t ObjData,
                                    std::int32_t FldCount, MDRFieldVal* FldArray);
typedef void(ZELMDE_CALL* OnError)(std::uint32_t ObjID, std::int32_t ObjData, std::int32_t Err,
                                   const char* Prm);
typedef void(ZELMDE_CALL* OnProcBeg)(std::uint32_t ObjID, std::int32_t ObjData, const char* Proc,
                                     const char* Prm, MDArray** Tbl, NativeBool* ReplaceEq);
typedef void(ZELMDE_CALL* OnProcEnd)(std::uint32_t ObjID, std::int32_t ObjData, MDArray* Tbl);
typedef void(ZELMDE_CALL* OnSqlBeg)(std::uint32_t ObjID, std::int32_t ObjData, const char* Sql,
                                    const char* Prm, MDArray** Tbl, NativeBool* ReplaceEq);
typedef void(ZELMDE_CALL* OnSqlEnd)(std::uint32_t ObjID, std::int32_t ObjData, MDArray* Tbl);
typedef void(ZELMDE_CALL* OnEvnCliEvn)(std::uint32_t ObjID, std::int32_t ObjData, const char* Evn,
                                       std::int32_t FldCount, MDRFieldVal* FldArray);

// Session handler table: 3 slots.
struct SesCliEvent {
  OnSesClose onSesClose;  // slot 0
  OnSesAbort onSesAbort;  // slot 1
  OnSesUser onSesUser;    // slot 2
};

// Database-client handler table: 8 slots.
struct MDBCliEvent {
  OnBlockBeg onBlockBeg;  // slot 0
  OnBlockEnd onBlockEnd;  // slot 1
  OnValRow onValRow;      // slot 2
  OnError onError;        // slot 3
  OnProcBeg onProcBeg;    // slot 4
  OnProcEnd onProcEnd;    // slot 5
  OnSqlBeg onSqlBeg;      // slot 6
  OnSqlEnd onSqlEnd;      // slot 7
};

// Event-client handler table: 1 slot.
struct MDVCliEvent {
  OnEvnCliEvn onEvnCliEvn;  // slot 0
};

// ---- Functions --------------------------------------------------------------

// Start and sessions.
MDError ZELMDE_CALL MDEInit(std::uint32_t sesmax);
MDError ZELMDE_CALL MDSesOpen(const char* host, const char* user, const char* password,
                              SesCliEvent* events, std::uint32_t* sesid, NativeBool* flag,
                              std::uint32_t port);
MDError ZELMDE_CALL MDESesClose(std::uint32_t sesid);

// Client objects of a session.
MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDBCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags);
MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDVCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags);

// Blocks on the database client object.
MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t obj, std::int32_t mode);
MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t obj, bool finish, bool wait);

// Statements inside a block; each is followed by its fields and one post.
MDError ZELMDE_CALL mMDBCliSql(std::uint32_t obj, const char* sql, const char* prm, MDArray* arr,
                               bool flag1, bool flag2);
MDError ZELMDE_CALL mMDBCliProc(std::uint32_t obj, const char* proc, const char* prm, MDArray* arr,
                                bool flag1, bool flag2);
MDError ZELMDE_CALL mMDBCliRowNew(std::uint32_t obj, const char* table, const char* text);
MDError ZELMDE_CALL mMDBCliPost(std::uint32_t obj);

// Field setters for the statement opened last.
MDError ZELMDE_CALL mMDBCliFldBool(std::uint32_t obj, const char* name, bool value);
MDError ZELMDE_CALL mMDBCliFldByte(std::uint32_t obj, const char* name, std::uint8_t value);
MDError ZELMDE_CALL mMDBCliFldInt(std::uint32_t obj, const char* name, std::int32_t value);
MDError ZELMDE_CALL mMDBCliFldFloat(std::uint32_t obj, const char* name, float value);
MDError ZELMDE_CALL mMDBCliFldDouble(std::uint32_t obj, const char* name, double value);
MDError ZELMDE_CALL mMDBCliFldUnixDT(std::uint32_t obj, const char* name, std::int32_t value);
MDError ZELMDE_CALL mMDBCliFldUnixMDT(std::uint32_t obj, const char* name, double value);
MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const char* text);
MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const void* data);

// Blocks and subscriptions on the event client object.
MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t obj);
MDError ZELMDE_CALL mMDVCliConn(std::uint32_t obj, const char* evn, const char* prm);
MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t obj, bool finish, bool wait);

// Result arrays.
MDError ZELMDE_CALL MDACreate(MDArray** arr);
MDError ZELMDE_CALL MDADestroy(MDArray* arr);
std::int32_t ZELMDE_CALL MDARecCount(MDArray* arr);
MDRData* ZELMDE_CALL MDARec(MDArray* arr, std::int32_t level, std::int32_t n);
RecError ZELMDE_CALL MDRTypFldN(MDRType* type, std::uint32_t n, MDRField** field);

// Record readers: (field descriptor, record, out value).
RecError ZELMDE_CALL MDRGetAsBool(MDRField* fld, MDRData* rec, NativeBool* value);
RecError ZELMDE_CALL MDRGetAsByte(MDRField* fld, MDRData* rec, std::uint8_t* value);
RecError ZELMDE_CALL MDRGetAsSmall(MDRField* fld, MDRData* rec, std::int16_t* value);
RecError ZELMDE_CALL MDRGetAsInt(MDRField* fld, MDRData* rec, std::int32_t* value);
RecError ZELMDE_CALL MDRGetAsFloat(MDRField* fld, MDRData* rec, float* value);
RecError ZELMDE_CALL MDRGetAsDouble(MDRField* fld, MDRData* rec, double* value);
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField* fld, MDRData* rec, std::int32_t* value);
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField* fld, MDRData* rec, double* value);
RecError ZELMDE_CALL MDRGetAsCurrency(MDRField* fld, MDRData* rec, double* value);
RecError ZELMDE_CALL MDRGetTextLen(MDRField* fld, MDRData* rec, std::uint32_t* len);
RecError ZELMDE_CALL MDRGetTextPtr(MDRField* fld, MDRData* rec, const char** text);

}  // extern "C"

#include "orvelnet/native/zelmde_layout.h"
