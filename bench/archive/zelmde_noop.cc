// A ZelMDE in which every function returns at once: the writer's benchmark
// measures the library's own work per cell, not a native library's. Compiled
// as a library of its own so the calls stay real, out-of-line calls.
// The receivers of ORVEL.Base are no-ops as well (the client object's
// handler tables name the handlers, which name the receivers).

#include "orvelnet/host/manager_server_helper.h"
#include "orvelnet/native/zelmde.h"

extern "C" {

// Success without any setup. These functions keep no state between calls, so this one may be
// repeated and nothing later depends on it having run.
MDError ZELMDE_CALL MDEInit(std::uint32_t) { return MDE_OK; }
// The session id is fixed at 1, so opening twice gives the same id. It is written through sesid
// unconditionally, which makes a valid pointer a precondition. The NativeBool output is left as
// the caller had it.
MDError ZELMDE_CALL MDSesOpen(const char*, const char*, const char*, SesCliEvent*,
                              std::uint32_t* sesid, NativeBool*, std::uint32_t) {
  *sesid = 1;
  return MDE_OK;
}
MDError ZELMDE_CALL MDESesClose(std::uint32_t) { return MDE_OK; }
// Gives object id 2 on every call, distinct from the session's 1 and from the 3 of MDVCliObjNew.
// The abort handler and the event table are not stored, so no callback can come from here.
MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t, OnObjAbort, MDBCliEvent*, std::int32_t,
                                 std::uint32_t* objid, std::uint32_t) {
  *objid = 2;
  return MDE_OK;
}
MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t, OnObjAbort, MDVCliEvent*, std::int32_t,
                                 std::uint32_t* objid, std::uint32_t) {
  *objid = 3;
  return MDE_OK;
}
// The block, row and field calls do not track their order: a block can be ended without being
// begun, and a row posted without being started. A wrong sequence in the caller therefore goes
// unnoticed here.
MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t, std::int32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t, bool, bool) { return MDE_OK; }
MDError ZELMDE_CALL mMDBCliSql(std::uint32_t, const char*, const char*, MDArray*, bool, bool) {
  return MDE_OK;
}
// The array pointer is not touched, so null is accepted; the baseline of the procedure form passes
// null once per row.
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
// Neither the length nor the bytes are read. Converting and measuring a text stays wholly the
// caller's cost, and a length that disagrees with the text does not show.
MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t, const char*, std::uint32_t, const char*) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t, const char*, std::uint32_t, const void*) {
  return MDE_OK;
}
MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t) { return MDE_OK; }
MDError ZELMDE_CALL mMDVCliConn(std::uint32_t, const char*, const char*) { return MDE_OK; }
MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t, bool, bool) { return MDE_OK; }
// Creation fails, with the output set to null so that the caller is left without a stray pointer.
// As no array is ever handed out, the functions below have only empty answers: no records, no
// fields, no values.
MDError ZELMDE_CALL MDACreate(MDArray** arr) {
  *arr = nullptr;
  return MDE_FAILED;
}
MDError ZELMDE_CALL MDADestroy(MDArray*) { return MDE_OK; }
std::int32_t ZELMDE_CALL MDARecCount(MDArray*) { return 0; }
MDRData* ZELMDE_CALL MDARec(MDArray*, std::int32_t, std::int32_t) { return nullptr; }
RecError ZELMDE_CALL MDRTypFldN(MDRType*, std::uint32_t, MDRField** field) {
  *field = nullptr;
  return REC_NO_FIELD;
}
// The getters return REC_NO_RECORD without writing to value, so a caller has to look at the result
// before it uses its variable.
RecError ZELMDE_CALL MDRGetAsBool(MDRField*, MDRData*, NativeBool*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsByte(MDRField*, MDRData*, std::uint8_t*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsSmall(MDRField*, MDRData*, std::int16_t*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsInt(MDRField*, MDRData*, std::int32_t*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsFloat(MDRField*, MDRData*, float*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsDouble(MDRField*, MDRData*, double*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField*, MDRData*, std::int32_t*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField*, MDRData*, double*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetAsCurrency(MDRField*, MDRData*, double*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetTextLen(MDRField*, MDRData*, std::uint32_t*) { return REC_NO_RECORD; }
RecError ZELMDE_CALL MDRGetTextPtr(MDRField*, MDRData*, const char**) { return REC_NO_RECORD; }

}  // extern "C"

namespace ORVELBase {

// The notifications end here: nothing is recorded or passed on.
void ManagerServerHelper::SessionCloseServer(std::uint64_t) {}
void ManagerServerHelper::SessionAbortServer(std::uint64_t) {}
void ManagerServerHelper::ObjectAbortServer(std::uint64_t, std::uint64_t) {}
void ManagerServerHelper::BlockEndServer(std::uint64_t, bool) {}
void ManagerServerHelper::ErrorServer(std::uint64_t, std::int32_t, const std::u16string&) {}
void ManagerServerHelper::CliEventServer(const EventCliEvn&) {}

}  // namespace ORVELBase
