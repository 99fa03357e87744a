// zelmde-fake: a recording, scriptable ZelMDE for unit tests.
//
// A test links this library in place of ZelMDE. Every native call is kept in
// order with copies of its arguments (texts as their bytes, so ANSI copies
// can be checked); calls return scripted statuses and out-values; result
// arrays get scripted contents when the block that named them ends; the
// handler tables and the object-abort handler that arrived are kept so a test
// can call the library's handlers through them, from any thread.
//
// Threads: every member is safe to call from any thread.
// Ownership: the fake owns the arrays it creates until MDADestroy; it counts
// the live ones so a test can prove that none leaked.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace zelmde_fake {

// One recorded argument, with the width and signedness it crossed with.
struct Arg {
  enum class Kind { U32, I32, U8, Bool, F32, F64, Text, NullText, Bytes, Pointer, NullPointer };
  Kind kind = Kind::NullPointer;
  std::uint64_t u = 0;            // U32, U8, Bool
  std::int64_t i = 0;             // I32
  double f = 0.0;                 // F32, F64
  std::string bytes = {};         // Text (up to the NUL), Bytes (exactly the length passed)
  const void* pointer = nullptr;  // Text, Bytes, Pointer: the address received

  // "u32 7", "i32 -1", "u8 255", "true", "f64 1.5", "\"ARCH\"" (bytes escaped
  // as \xNN outside printable ASCII), "null", "bytes[3] 00 01 ff", "ptr", "nullptr".
  std::string ToString() const;
  friend bool operator==(const Arg&, const Arg&);
};

// One recorded call.
struct Call {
  std::string function;
  std::vector<Arg> args;
  // "mMDBCliBlockBeg(u32 7, i32 0)".
  std::string ToString() const;
};

// Contents for a result array: fields and records of cells.
struct FieldSpec {
  std::string name;   // ANSI bytes, copied into the descriptor (at most 87)
  std::int32_t code;  // native value type code, any value
};
// A cell: a reader returns the held value when the cell holds its out type
// (MDRGetAsUnixDT: std::int32_t; MDRGetAsUnixMDT and MDRGetAsCurrency:
// double); otherwise it writes zero and returns REC_BAD_TYPE (monostate: a
// cell without a value). Texts and byte strings are `Text` (bytes, NUL
// appended by the fake); `reportedLength` overrides the length MDRGetTextLen
// reports (default: the byte count). Readers given a null or unknown record
// return REC_NO_RECORD, a field not of the record's array REC_NO_FIELD, and
// write zero (MDRGetTextPtr: a null pointer).
struct Text {
  std::string bytes;
  std::optional<std::uint32_t> reportedLength = std::nullopt;
};
// A boolean cell as the byte MDRGetAsBool writes: any value, so a test can
// hand over 2 where a bool cell only ever gives 0 or 1.
struct BoolByte {
  std::uint8_t byte = 0;
};
using Cell = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t, float,
                          double, Text, BoolByte>;
struct ArrayContents {
  std::vector<FieldSpec> fields;
  std::vector<std::vector<Cell>> records;  // one Cell per field
};

// A failure to inject into one native function.
struct Fault {
  std::optional<std::int32_t> status;  // returned instead of the scripted status
  bool skipOutValue = false;           // leave out-parameters unwritten
  bool leaveArrayEmpty = false;        // block end does not fill arrays named in the block
  bool nullRecord = false;             // MDARec / MDRTypFldN deliver null
};

// Whether the calling thread is inside one of the fake's native functions
// (its actions included): lets a test that injects faults of its own tell
// the library's side of a call from the fake's.
bool InNativeCall();

class Fake {
 public:
  // The process's one fake: ZelMDE's functions are free functions, so the
  // link-time seam allows one.
  static Fake& Get();

  // Forgets calls, scripts, faults, tables and arrays; frees live arrays.
  void Reset();

  // ---- What was called ----
  std::vector<Call> Calls() const;
  std::vector<std::string> CallStrings() const;  // Call::ToString of each
  // Calls of one function only.
  std::vector<Call> CallsTo(std::string_view function) const;
  void ClearCalls();
  // Stops (false) or resumes (true) keeping calls and checking texts; for
  // programs that make millions of calls and only need the answers.
  void SetRecording(bool on);

  // ---- Scripts ----
  // Status returned by `function` (default: MDE_OK / REC_OK, MDARecCount the
  // records held). Out-values are written whatever the status (a caller that
  // reads them after a failure shows); Fault::skipOutValue suppresses them.
  void SetStatus(std::string_view function, std::int32_t status);
  // Ids written by MDSesOpen and the two object constructors (defaults 1, 2, 3,
  // then counting up).
  void SetNextSessionId(std::uint32_t id);
  void SetNextObjectIds(std::uint32_t dbObjId, std::uint32_t evnObjId);
  // Contents given to the arrays named in blocks, in order: the first array
  // passed to mMDBCliSql/mMDBCliProc after this call gets the first contents
  // when its block ends with mMDBCliBlockEnd(obj, true, true); other flags
  // leave it empty.
  void QueueArrayContents(ArrayContents contents);
  // A filled array owned by the fake until MDADestroy, for GetDataTable tests.
  MDArray* MakeArray(const ArrayContents& contents);
  // Runs inside the given native function, after recording (e.g. to call a
  // handler while a block ends).
  void OnCall(std::string_view function, std::function<void()> action);
  // Injects a failure into every call of `function` from now on.
  void InjectFault(std::string_view function, Fault fault);

  // ---- What arrived ----
  SesCliEvent* SessionTable() const;      // last table given to MDSesOpen
  MDBCliEvent* DatabaseTable() const;     // last table given to MDBCliObjNew
  MDVCliEvent* EventTable() const;        // last table given to MDVCliObjNew
  OnObjAbort ObjectAbortHandler() const;  // last handler given to an object constructor

  // ---- Resources ----
  int LiveArrays() const;  // created by MDACreate or MakeArray and not yet destroyed
  int ArraysCreated() const;
  // MDADestroy calls with a non-null array, known or not: a second destroy
  // of one array makes this exceed ArraysCreated.
  int ArraysDestroyed() const;
  // MDARec and MDRTypFldN calls with an unknown array or an index outside it.
  int BadIndexCalls() const;
  // Texts given to calls of a block whose bytes differed when the block ended
  // (a copy released or changed too early), as "function: argument". Texts of
  // calls on object X since its last block begin are compared at its block
  // end; under ASan a freed copy reports a use-after-free there.
  std::vector<std::string> StaleTexts() const;

 private:
  Fake() = default;
};

}  // namespace zelmde_fake
