// The handlers ZelMDE calls through the client object's tables. Free
// functions of the namespace with the C calling convention (ZELMDE_CALL) but
// C++ linkage: only their addresses are handed to ZelMDE, so no plain global
// symbol named onError or the like leaves the library to collide with a
// host's own. Booleans arrive as NativeBool and are normalised (nonzero is
// true) before anything reads them.
//
// Threads: any thread ZelMDE uses, at any time; they keep no state.
// Failure: each catches whatever the host receiver throws, so nothing ever
// unwinds into ZelMDE's frames.
#pragma once

#include <cstdint>

#include "orvelnet/native/zelmde.h"

namespace ORVELNetLib {

void ZELMDE_CALL onSesClose(std::uint32_t sesid) noexcept;
void ZELMDE_CALL onSesAbort(std::uint32_t sesid) noexcept;
void ZELMDE_CALL onSesUser(std::uint32_t sesid) noexcept;
void ZELMDE_CALL onObjAbort(std::uint32_t sesid, std::uint32_t objid) noexcept;
void ZELMDE_CALL onBlockBeg(std::uint32_t ObjID, std::int32_t ObjData,
                            std::int32_t UserIDn) noexcept;
void ZELMDE_CALL onBlockEnd(std::uint32_t ObjID, std::int32_t ObjData,
                            NativeBool IsCommit) noexcept;
void ZELMDE_CALL onValRow(std::uint32_t ObjID, std::int32_t ObjData, std::int32_t FldCount,
                          MDRFieldVal* FldArray) noexcept;
void ZELMDE_CALL onError(std::uint32_t ObjID, std::int32_t ObjData, std::int32_t Err,
                         const char* Prm) noexcept;
void ZELMDE_CALL onProcBeg(std::uint32_t ObjID, std::int32_t ObjData, const char* Proc,
                           const char* Prm, MDArray** Tbl, NativeBool* ReplaceEq) noexcept;
void ZELMDE_CALL onProcEnd(std::uint32_t ObjID, std::int32_t ObjData, MDArray* Tbl) noexcept;
void ZELMDE_CALL onSqlBeg(std::uint32_t ObjID, std::int32_t ObjData, const char* Sql,
                          const char* Prm, MDArray** Tbl, NativeBool* ReplaceEq) noexcept;
void ZELMDE_CALL onSqlEnd(std::uint32_t ObjID, std::int32_t ObjData, MDArray* Tbl) noexcept;
// Event delivery (events/on_evn_cli_evn.cc).
void ZELMDE_CALL onEvnCliEvn(std::uint32_t ObjID, std::int32_t ObjData, const char* Evn,
                             std::int32_t FldCount, MDRFieldVal* FldArray) noexcept;

}  // namespace ORVELNetLib
