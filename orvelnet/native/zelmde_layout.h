// Compile-time proof that our declarations of ZelMDE's records and handler
// tables have the native 32-bit layout. Included by zelmde.h; on a 64-bit host
// only the pointer-free records are checked, since pointers widen there.
#pragma once

#include <cstddef>

#include "orvelnet/native/zelmde.h"

namespace zelmde_layout {

// Records without pointers have the same layout on every target.
static_assert(sizeof(MDRType) == 84);
static_assert(offsetof(MDRType, FldCount) == 68);
static_assert(sizeof(MDArray) == 132);
static_assert(offsetof(MDArray, Type) == 0);
static_assert(offsetof(MDArray, Type.FldCount) == 68);
static_assert(sizeof(MDRField) == 92);
static_assert(offsetof(MDRField, Name) == 0);
static_assert(offsetof(MDRField, TypeId) == 88);
static_assert(sizeof(MDRData) == 24);
static_assert(offsetof(MDRFieldVal, Name) == 0);
static_assert(offsetof(MDRFieldVal, NullInd) == 64);
static_assert(offsetof(MDRFieldVal, TypeId) == 68);
static_assert(offsetof(MDRFieldVal, Value) == 72);
static_assert(sizeof(bool) == 1, "ZelMDE's booleans are one byte");
static_assert(sizeof(NativeBool) == sizeof(bool), "a received boolean keeps the size of a bool");
static_assert(sizeof(MDError) == 4 && sizeof(RecError) == 4);

constexpr bool kNativeLayout = sizeof(void*) == 4;

#if defined(__i386__) || defined(_M_IX86) || defined(ZELMDE_CHECK_32BIT_LAYOUT)
static_assert(kNativeLayout, "the native layout needs 4-byte pointers");
static_assert(sizeof(MDRTextVal) == 8);
static_assert(offsetof(MDRTextVal, Text) == 4);
static_assert(sizeof(MDRValue) == 8);
static_assert(offsetof(MDRFieldVal, Value.vText.Text) == 76);
static_assert(offsetof(MDRFieldVal, NullFlag) == 80);
static_assert(sizeof(MDRFieldVal) == 88);

static_assert(sizeof(SesCliEvent) == 12);
static_assert(offsetof(SesCliEvent, onSesClose) == 0);
static_assert(offsetof(SesCliEvent, onSesAbort) == 4);
static_assert(offsetof(SesCliEvent, onSesUser) == 8);

static_assert(sizeof(MDBCliEvent) == 32);
static_assert(offsetof(MDBCliEvent, onBlockBeg) == 0);
static_assert(offsetof(MDBCliEvent, onBlockEnd) == 4);
static_assert(offsetof(MDBCliEvent, onValRow) == 8);
static_assert(offsetof(MDBCliEvent, onError) == 12);
static_assert(offsetof(MDBCliEvent, onProcBeg) == 16);
static_assert(offsetof(MDBCliEvent, onProcEnd) == 20);
static_assert(offsetof(MDBCliEvent, onSqlBeg) == 24);
static_assert(offsetof(MDBCliEvent, onSqlEnd) == 28);

static_assert(sizeof(MDVCliEvent) == 4);
static_assert(offsetof(MDVCliEvent, onEvnCliEvn) == 0);
#else
// Wider pointers: the same slots in the same order, one pointer each.
static_assert(sizeof(SesCliEvent) == 3 * sizeof(void*));
static_assert(offsetof(MDBCliEvent, onValRow) == 2 * sizeof(void*));
static_assert(offsetof(MDBCliEvent, onError) == 3 * sizeof(void*));
static_assert(sizeof(MDBCliEvent) == 8 * sizeof(void*));
static_assert(sizeof(MDVCliEvent) == sizeof(void*));
#endif

}  // namespace zelmde_layout
