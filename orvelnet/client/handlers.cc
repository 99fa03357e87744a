// The notification handlers of the session and database client tables.
// Forwarding handlers convert their arguments and call ORVEL.Base; whatever
// that throws (or the conversion, on allocation failure) is swallowed here,
// since unwinding into ZelMDE's C frames is undefined and ZelMDE has no way
// to hear of it. The other handlers touch none of their arguments.
#include "orvelnet/client/handlers.h"

#include "orvelnet/host/manager_server_helper.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {

using ORVELBase::ManagerServerHelper;

void ZELMDE_CALL onSesClose(std::uint32_t sesid) noexcept {
  try {
    ManagerServerHelper::SessionCloseServer(std::uint64_t{sesid});
  } catch (...) {
  }
}

void ZELMDE_CALL onSesAbort(std::uint32_t sesid) noexcept {
  try {
    ManagerServerHelper::SessionAbortServer(std::uint64_t{sesid});
  } catch (...) {
  }
}

void ZELMDE_CALL onSesUser(std::uint32_t /*sesid*/) noexcept {}

void ZELMDE_CALL onObjAbort(std::uint32_t sesid, std::uint32_t objid) noexcept {
  try {
    ManagerServerHelper::ObjectAbortServer(std::uint64_t{sesid}, std::uint64_t{objid});
  } catch (...) {
  }
}

void ZELMDE_CALL onBlockBeg(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/,
                            std::int32_t /*UserIDn*/) noexcept {}

void ZELMDE_CALL onBlockEnd(std::uint32_t ObjID, std::int32_t /*ObjData*/,
                            NativeBool IsCommit) noexcept {
  try {
    ManagerServerHelper::BlockEndServer(std::uint64_t{ObjID}, IsCommit != 0);
  } catch (...) {
  }
}

void ZELMDE_CALL onValRow(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/,
                          std::int32_t /*FldCount*/, MDRFieldVal* /*FldArray*/) noexcept {}

void ZELMDE_CALL onError(std::uint32_t ObjID, std::int32_t /*ObjData*/, std::int32_t Err,
                         const char* Prm) noexcept {
  try {
    ManagerServerHelper::ErrorServer(std::uint64_t{ObjID}, Err, FromAnsi(Prm));
  } catch (...) {
  }
}

void ZELMDE_CALL onProcBeg(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/, const char* /*Proc*/,
                           const char* /*Prm*/, MDArray** /*Tbl*/,
                           NativeBool* /*ReplaceEq*/) noexcept {}

void ZELMDE_CALL onProcEnd(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/,
                           MDArray* /*Tbl*/) noexcept {}

void ZELMDE_CALL onSqlBeg(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/, const char* /*Sql*/,
                          const char* /*Prm*/, MDArray** /*Tbl*/,
                          NativeBool* /*ReplaceEq*/) noexcept {}

void ZELMDE_CALL onSqlEnd(std::uint32_t /*ObjID*/, std::int32_t /*ObjData*/,
                          MDArray* /*Tbl*/) noexcept {}

}  // namespace ORVELNetLib
