// zelmde-fake: ZelMDE's functions over one recording, scriptable state.
//
// Every function records its call first, then does its work under the state's
// mutex, then runs the OnCall actions of that function with the mutex
// released (an action may call handlers or the fake itself).
#include "stand-ins/zelmde-fake/zelmde_fake.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace zelmde_fake {

// ---- Arg and Call -----------------------------------------------------------

namespace {

template <typename Float>
std::string FloatText(Float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

std::string HexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 0xf]};
}

}  // namespace

std::string Arg::ToString() const {
  switch (kind) {
    case Kind::U32:
      return "u32 " + std::to_string(u);
    case Kind::I32:
      return "i32 " + std::to_string(i);
    case Kind::U8:
      return "u8 " + std::to_string(u);
    case Kind::Bool:
      return u != 0 ? "true" : "false";
    case Kind::F32:
      return "f32 " + FloatText(static_cast<float>(f));
    case Kind::F64:
      return "f64 " + FloatText(f);
    case Kind::Text: {
      std::string out = "\"";
      for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
          out += c;
        } else {
          out += "\\x" + HexByte(byte);
        }
      }
      return out + "\"";
    }
    case Kind::NullText:
      return "null";
    case Kind::Bytes: {
      std::string out = "bytes[" + std::to_string(bytes.size()) + "]";
      for (char c : bytes) out += " " + HexByte(static_cast<unsigned char>(c));
      return out;
    }
    case Kind::Pointer:
      return "ptr";
    case Kind::NullPointer:
      return "nullptr";
  }
  return "?";
}

// The address a pointer-like argument arrived with is not part of its value:
// a test states what it expects without knowing where the library's copies live.
bool operator==(const Arg& a, const Arg& b) {
  return a.kind == b.kind && a.u == b.u && a.i == b.i &&
         (a.f == b.f || (a.f != a.f && b.f != b.f)) && a.bytes == b.bytes;
}

std::string Call::ToString() const {
  std::string out = function + "(";
  for (std::size_t n = 0; n < args.size(); ++n) {
    if (n != 0) out += ", ";
    out += args[n].ToString();
  }
  return out + ")";
}

// ---- The state --------------------------------------------------------------

namespace {

Arg U32(std::uint32_t value) {
  Arg arg;
  arg.kind = Arg::Kind::U32;
  arg.u = value;
  return arg;
}
Arg I32(std::int32_t value) {
  Arg arg;
  arg.kind = Arg::Kind::I32;
  arg.i = value;
  return arg;
}
Arg U8(std::uint8_t value) {
  Arg arg;
  arg.kind = Arg::Kind::U8;
  arg.u = value;
  return arg;
}
Arg Flag(bool value) {
  Arg arg;
  arg.kind = Arg::Kind::Bool;
  arg.u = value ? 1 : 0;
  return arg;
}
Arg F32(float value) {
  Arg arg;
  arg.kind = Arg::Kind::F32;
  arg.f = value;
  return arg;
}
Arg F64(double value) {
  Arg arg;
  arg.kind = Arg::Kind::F64;
  arg.f = value;
  return arg;
}
Arg TextArg(const char* text) {
  Arg arg;
  if (text == nullptr) {
    arg.kind = Arg::Kind::NullText;
    return arg;
  }
  arg.kind = Arg::Kind::Text;
  arg.bytes.assign(text);
  arg.pointer = text;
  return arg;
}
Arg BytesArg(const void* data, std::uint32_t len) {
  Arg arg;
  if (data == nullptr) {
    arg.kind = Arg::Kind::NullPointer;
    return arg;
  }
  arg.kind = Arg::Kind::Bytes;
  arg.bytes.assign(static_cast<const char*>(data), len);
  arg.pointer = data;
  return arg;
}
Arg Ptr(const void* pointer) {
  Arg arg;
  arg.kind = pointer != nullptr ? Arg::Kind::Pointer : Arg::Kind::NullPointer;
  arg.pointer = pointer;
  return arg;
}
template <typename Function>
Arg FunctionPtr(Function function) {
  Arg arg;
  arg.kind = function != nullptr ? Arg::Kind::Pointer : Arg::Kind::NullPointer;
  return arg;
}

// One record of a fake array: the native record first, so that the address
// handed out is also the address of the slot.
struct RecordSlot {
  MDRData data{};
  std::vector<Cell> cells;
};

// A result array of the fake: the native record first, then the fake's data.
struct FakeArray {
  MDArray array{};
  std::vector<MDRField> fields;
  std::vector<RecordSlot> records;

  void Fill(const ArrayContents& contents) {
    fields.assign(contents.fields.size(), MDRField{});
    for (std::size_t n = 0; n < contents.fields.size(); ++n) {
      const std::string& name = contents.fields[n].name;
      std::memcpy(fields[n].Name, name.data(), std::min(name.size(), sizeof fields[n].Name - 1));
      fields[n].TypeId = contents.fields[n].code;
    }
    records.assign(contents.records.size(), RecordSlot{});
    for (std::size_t n = 0; n < contents.records.size(); ++n) {
      records[n].cells = contents.records[n];
      records[n].cells.resize(fields.size());
    }
    array.Type.FldCount = static_cast<std::int32_t>(fields.size());
  }

  // The index of `field` among this array's descriptors, or -1.
  std::ptrdiff_t FieldIndex(const MDRField* field) const {
    if (fields.empty()) return -1;
    auto address = reinterpret_cast<std::uintptr_t>(field);
    auto first = reinterpret_cast<std::uintptr_t>(fields.data());
    auto last = reinterpret_cast<std::uintptr_t>(fields.data() + fields.size());
    if (address < first || address >= last || (address - first) % sizeof(MDRField) != 0) return -1;
    return static_cast<std::ptrdiff_t>((address - first) / sizeof(MDRField));
  }
  const RecordSlot* Record(const MDRData* record) const {
    if (records.empty()) return nullptr;
    auto address = reinterpret_cast<std::uintptr_t>(record);
    auto first = reinterpret_cast<std::uintptr_t>(records.data());
    auto last = reinterpret_cast<std::uintptr_t>(records.data() + records.size());
    if (address < first || address >= last || (address - first) % sizeof(RecordSlot) != 0) {
      return nullptr;
    }
    return &records[(address - first) / sizeof(RecordSlot)];
  }
};

// A text or byte string handed to a call inside a block, to be compared with
// its bytes when the block ends.
struct PendingText {
  std::string function;
  Arg arg;
};

}  // namespace

struct Fake::State {
  mutable std::mutex mutex;

  bool recording = true;
  std::vector<Call> calls;

  std::map<std::string, std::int32_t, std::less<>> statuses;
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> actions;

  std::uint32_t nextId = 1;
  std::optional<std::uint32_t> nextSessionId;
  std::optional<std::uint32_t> nextDbObjId;
  std::optional<std::uint32_t> nextEvnObjId;

  std::deque<ArrayContents> queuedContents;
  // Arrays named in the open block of each database client object, with the
  // contents they receive when it ends.
  std::map<std::uint32_t, std::vector<std::pair<MDArray*, ArrayContents>>> arraysInBlock;
  std::map<std::uint32_t, std::vector<PendingText>> textsInBlock;
  std::vector<std::string> staleTexts;

  std::map<const MDArray*, std::unique_ptr<FakeArray>> arrays;
  int arraysCreated = 0;
  int arraysDestroyed = 0;
  int badIndexCalls = 0;

  SesCliEvent* sessionTable = nullptr;
  MDBCliEvent* databaseTable = nullptr;
  MDVCliEvent* eventTable = nullptr;
  OnObjAbort objectAbortHandler = nullptr;

  // REQUIRES: mutex held.
  void Record(std::string_view function, std::vector<Arg> args) {
    if (recording) calls.push_back(Call{std::string(function), std::move(args)});
  }
  const Fault* FaultOf(std::string_view function) const {
    auto found = faults.find(function);
    return found == faults.end() ? nullptr : &found->second;
  }
  std::int32_t StatusOf(std::string_view function, std::int32_t byDefault) const {
    if (const Fault* fault = FaultOf(function); fault != nullptr && fault->status) {
      return *fault->status;
    }
    auto found = statuses.find(function);
    return found == statuses.end() ? byDefault : found->second;
  }
  bool SkipsOutValue(std::string_view function) const {
    const Fault* fault = FaultOf(function);
    return fault != nullptr && fault->skipOutValue;
  }
  std::uint32_t TakeId(std::optional<std::uint32_t>& scripted) {
    if (scripted) {
      std::uint32_t id = *scripted;
      scripted.reset();
      nextId = id + 1;
      return id;
    }
    return nextId++;
  }
  FakeArray* ArrayOf(const void* address) {
    auto found = arrays.find(static_cast<const MDArray*>(address));
    return found == arrays.end() ? nullptr : found->second.get();
  }
  void NoteText(std::uint32_t obj, std::string_view function, const Arg& arg) {
    if (arg.kind == Arg::Kind::Text || arg.kind == Arg::Kind::Bytes) {
      textsInBlock[obj].push_back(PendingText{std::string(function), arg});
    }
  }
  // Compares every text of the block with the bytes recorded when it was
  // handed over. A copy freed too early reads as a use-after-free under ASan.
  void CheckTexts(std::uint32_t obj) {
    auto found = textsInBlock.find(obj);
    if (found == textsInBlock.end()) return;
    for (const PendingText& text : found->second) {
      const auto* bytes = static_cast<const char*>(text.arg.pointer);
      bool same = std::memcmp(bytes, text.arg.bytes.data(), text.arg.bytes.size()) == 0;
      if (same && text.arg.kind == Arg::Kind::Text) same = bytes[text.arg.bytes.size()] == '\0';
      if (!same) staleTexts.push_back(text.function + ": " + text.arg.ToString());
    }
    textsInBlock.erase(found);
  }
  void FreeArrays() { arrays.clear(); }
};

// The native functions' way into the state.
struct NativeAccess {
  using StateType = Fake::State;
  static Fake::State& State() { return Fake::Get().state(); }

  // Runs the OnCall actions of `function`; the mutex must not be held. This
  // runs inside a native call, so an action that throws ends the program
  // rather than unwinding into the library's frames.
  static void RunActions(std::string_view function) noexcept {
    std::vector<std::function<void()>> toRun;
    {
      std::lock_guard lock(State().mutex);
      auto found = State().actions.find(function);
      if (found == State().actions.end()) return;
      toRun = found->second;
    }
    for (auto& action : toRun) action();
  }
};

Fake::State& Fake::state() const {
  static State theState;
  return theState;
}

Fake& Fake::Get() {
  static Fake theFake;
  return theFake;
}

void Fake::Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = true;
  s.calls.clear();
  s.statuses.clear();
  s.faults.clear();
  s.actions.clear();
  s.nextId = 1;
  s.nextSessionId.reset();
  s.nextDbObjId.reset();
  s.nextEvnObjId.reset();
  s.queuedContents.clear();
  s.arraysInBlock.clear();
  s.textsInBlock.clear();
  s.staleTexts.clear();
  s.FreeArrays();
  s.arraysCreated = 0;
  s.arraysDestroyed = 0;
  s.badIndexCalls = 0;
  s.sessionTable = nullptr;
  s.databaseTable = nullptr;
  s.eventTable = nullptr;
  s.objectAbortHandler = nullptr;
}

std::vector<Call> Fake::Calls() const {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

std::vector<std::string> Fake::CallStrings() const {
  std::lock_guard lock(state().mutex);
  std::vector<std::string> out;
  out.reserve(state().calls.size());
  for (const Call& call : state().calls) out.push_back(call.ToString());
  return out;
}

std::vector<Call> Fake::CallsTo(std::string_view function) const {
  std::lock_guard lock(state().mutex);
  std::vector<Call> out;
  for (const Call& call : state().calls) {
    if (call.function == function) out.push_back(call);
  }
  return out;
}

void Fake::ClearCalls() {
  std::lock_guard lock(state().mutex);
  state().calls.clear();
}

void Fake::SetRecording(bool on) {
  std::lock_guard lock(state().mutex);
  state().recording = on;
}

void Fake::SetStatus(std::string_view function, std::int32_t status) {
  std::lock_guard lock(state().mutex);
  state().statuses[std::string(function)] = status;
}

void Fake::SetNextSessionId(std::uint32_t id) {
  std::lock_guard lock(state().mutex);
  state().nextSessionId = id;
}

void Fake::SetNextObjectIds(std::uint32_t dbObjId, std::uint32_t evnObjId) {
  std::lock_guard lock(state().mutex);
  state().nextDbObjId = dbObjId;
  state().nextEvnObjId = evnObjId;
}

void Fake::QueueArrayContents(ArrayContents contents) {
  std::lock_guard lock(state().mutex);
  state().queuedContents.push_back(std::move(contents));
}

MDArray* Fake::MakeArray(const ArrayContents& contents) {
  auto array = std::make_unique<FakeArray>();
  array->Fill(contents);
  MDArray* address = &array->array;
  std::lock_guard lock(state().mutex);
  state().arrays.emplace(address, std::move(array));
  ++state().arraysCreated;
  return address;
}

void Fake::OnCall(std::string_view function, std::function<void()> action) {
  std::lock_guard lock(state().mutex);
  state().actions[std::string(function)].push_back(std::move(action));
}

void Fake::InjectFault(std::string_view function, Fault fault) {
  std::lock_guard lock(state().mutex);
  state().faults[std::string(function)] = fault;
}

SesCliEvent* Fake::SessionTable() const {
  std::lock_guard lock(state().mutex);
  return state().sessionTable;
}
MDBCliEvent* Fake::DatabaseTable() const {
  std::lock_guard lock(state().mutex);
  return state().databaseTable;
}
MDVCliEvent* Fake::EventTable() const {
  std::lock_guard lock(state().mutex);
  return state().eventTable;
}
OnObjAbort Fake::ObjectAbortHandler() const {
  std::lock_guard lock(state().mutex);
  return state().objectAbortHandler;
}

int Fake::LiveArrays() const {
  std::lock_guard lock(state().mutex);
  return static_cast<int>(state().arrays.size());
}
int Fake::ArraysCreated() const {
  std::lock_guard lock(state().mutex);
  return state().arraysCreated;
}
int Fake::ArraysDestroyed() const {
  std::lock_guard lock(state().mutex);
  return state().arraysDestroyed;
}
int Fake::BadIndexCalls() const {
  std::lock_guard lock(state().mutex);
  return state().badIndexCalls;
}

std::vector<std::string> Fake::StaleTexts() const {
  std::lock_guard lock(state().mutex);
  return state().staleTexts;
}

}  // namespace zelmde_fake

// ---- The native functions ---------------------------------------------------

namespace {

using zelmde_fake::Arg;
using zelmde_fake::ArrayContents;
using zelmde_fake::Cell;
using zelmde_fake::FakeArray;
using zelmde_fake::NativeAccess;
using zelmde_fake::RecordSlot;
using State = zelmde_fake::NativeAccess::StateType;

// Records the call of `name` with `args`, does `work` on the state under its
// mutex, then runs the function's actions with the mutex released. Returns
// the status of `name` (scripted, faulted or `byDefault`).
template <typename Work>
std::int32_t Native(std::string_view name, std::vector<Arg> args, std::int32_t byDefault,
                    Work&& work) {
  std::int32_t status;
  {
    State& s = NativeAccess::State();
    std::lock_guard lock(s.mutex);
    status = s.StatusOf(name, byDefault);
    work(s, status, args);
    s.Record(name, std::move(args));
  }
  NativeAccess::RunActions(name);
  return status;
}

// A call with no effect beyond its status.
MDError Plain(std::string_view name, std::vector<Arg> args) {
  return static_cast<MDError>(
      Native(name, std::move(args), MDE_OK, [](State&, std::int32_t, std::vector<Arg>&) {}));
}

// A call on client object `obj` whose texts must stay valid until its block ends.
MDError InBlock(std::string_view name, std::uint32_t obj, std::vector<Arg> args) {
  return static_cast<MDError>(Native(name, std::move(args), MDE_OK,
                                     [&](State& s, std::int32_t, std::vector<Arg>& recorded) {
                                       if (!s.recording) return;
                                       for (const Arg& arg : recorded) s.NoteText(obj, name, arg);
                                     }));
}

void BlockBegins(State& s, std::uint32_t obj) {
  s.textsInBlock.erase(obj);
  s.arraysInBlock.erase(obj);
}

// A statement that names a result array: the array gets the next queued
// contents when its block ends with commit.
MDError NamesArray(std::string_view name, std::uint32_t obj, MDArray* arr, std::vector<Arg> args) {
  return static_cast<MDError>(Native(name, std::move(args), MDE_OK,
                                     [&](State& s, std::int32_t, std::vector<Arg>& recorded) {
                                       if (s.recording) {
                                         for (const Arg& arg : recorded) s.NoteText(obj, name, arg);
                                       }
                                       if (arr == nullptr) return;
                                       const zelmde_fake::Fault* fault = s.FaultOf(name);
                                       if (fault != nullptr && fault->leaveArrayEmpty) return;
                                       ArrayContents contents;
                                       if (!s.queuedContents.empty()) {
                                         contents = std::move(s.queuedContents.front());
                                         s.queuedContents.pop_front();
                                       }
                                       s.arraysInBlock[obj].emplace_back(arr, std::move(contents));
                                     }));
}

// A reader's lookup of the cell behind (field, record). Writes `zero` and
// returns the failure when there is none or it holds another type.
template <typename Value>
RecError Read(std::string_view name, MDRField* fld, MDRData* rec, Value* value, Value zero) {
  std::vector<Arg> args{zelmde_fake::Ptr(fld), zelmde_fake::Ptr(rec), zelmde_fake::Ptr(value)};
  return static_cast<RecError>(
      Native(name, std::move(args), REC_OK, [&](State& s, std::int32_t& status, std::vector<Arg>&) {
        Value result = zero;
        RecError error = REC_OK;
        const RecordSlot* slot = nullptr;
        std::ptrdiff_t index = -1;
        if (rec == nullptr) {
          error = REC_NO_RECORD;
        } else {
          for (auto& [address, array] : s.arrays) {
            if ((slot = array->Record(rec)) != nullptr) {
              index = fld == nullptr ? -1 : array->FieldIndex(fld);
              break;
            }
          }
          if (slot == nullptr) {
            error = REC_NO_RECORD;
          } else if (index < 0) {
            error = REC_NO_FIELD;
          } else if (const Value* held = std::get_if<Value>(&slot->cells[index])) {
            result = *held;
          } else {
            error = REC_BAD_TYPE;
          }
        }
        if (error != REC_OK && !s.FaultOf(name)) status = error;
        if (value != nullptr && !s.SkipsOutValue(name)) *value = result;
      }));
}

// The text cell behind (field, record), or null.
const zelmde_fake::Text* TextCell(State& s, MDRField* fld, MDRData* rec, RecError& error) {
  if (rec == nullptr) {
    error = REC_NO_RECORD;
    return nullptr;
  }
  for (auto& [address, array] : s.arrays) {
    if (const RecordSlot* slot = array->Record(rec)) {
      std::ptrdiff_t index = fld == nullptr ? -1 : array->FieldIndex(fld);
      if (index < 0) {
        error = REC_NO_FIELD;
        return nullptr;
      }
      const auto* text = std::get_if<zelmde_fake::Text>(&slot->cells[index]);
      error = text != nullptr ? REC_OK : REC_BAD_TYPE;
      return text;
    }
  }
  error = REC_NO_RECORD;
  return nullptr;
}

}  // namespace

extern "C" {

MDError ZELMDE_CALL MDEInit(std::uint32_t sesmax) {
  return Plain("MDEInit", {zelmde_fake::U32(sesmax)});
}

MDError ZELMDE_CALL MDSesOpen(const char* host, const char* user, const char* password,
                              SesCliEvent* events, std::uint32_t* sesid, bool* flag,
                              std::uint32_t port) {
  std::vector<Arg> args{zelmde_fake::TextArg(host),     zelmde_fake::TextArg(user),
                        zelmde_fake::TextArg(password), zelmde_fake::Ptr(events),
                        zelmde_fake::Ptr(sesid),        zelmde_fake::Ptr(flag),
                        zelmde_fake::U32(port)};
  // The id is written also when the call fails, so that a caller that reads
  // it regardless shows.
  return static_cast<MDError>(
      Native("MDSesOpen", std::move(args), MDE_OK, [&](State& s, std::int32_t, std::vector<Arg>&) {
        s.sessionTable = events;
        if (s.SkipsOutValue("MDSesOpen")) return;
        std::uint32_t id = s.TakeId(s.nextSessionId);
        if (sesid != nullptr) *sesid = id;
        if (flag != nullptr) *flag = true;
      }));
}

MDError ZELMDE_CALL MDESesClose(std::uint32_t sesid) {
  return Plain("MDESesClose", {zelmde_fake::U32(sesid)});
}

MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDBCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags) {
  std::vector<Arg> args{zelmde_fake::U32(sesid),  zelmde_fake::FunctionPtr(onObjAbort),
                        zelmde_fake::Ptr(events), zelmde_fake::I32(objdata),
                        zelmde_fake::Ptr(objid),  zelmde_fake::U32(flags)};
  return static_cast<MDError>(Native("MDBCliObjNew", std::move(args), MDE_OK,
                                     [&](State& s, std::int32_t, std::vector<Arg>&) {
                                       s.databaseTable = events;
                                       s.objectAbortHandler = onObjAbort;
                                       if (s.SkipsOutValue("MDBCliObjNew")) return;
                                       std::uint32_t id = s.TakeId(s.nextDbObjId);
                                       if (objid != nullptr) *objid = id;
                                     }));
}

MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDVCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags) {
  std::vector<Arg> args{zelmde_fake::U32(sesid),  zelmde_fake::FunctionPtr(onObjAbort),
                        zelmde_fake::Ptr(events), zelmde_fake::I32(objdata),
                        zelmde_fake::Ptr(objid),  zelmde_fake::U32(flags)};
  return static_cast<MDError>(Native("MDVCliObjNew", std::move(args), MDE_OK,
                                     [&](State& s, std::int32_t, std::vector<Arg>&) {
                                       s.eventTable = events;
                                       s.objectAbortHandler = onObjAbort;
                                       if (s.SkipsOutValue("MDVCliObjNew")) return;
                                       std::uint32_t id = s.TakeId(s.nextEvnObjId);
                                       if (objid != nullptr) *objid = id;
                                     }));
}

MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t obj, std::int32_t mode) {
  return static_cast<MDError>(
      Native("mMDBCliBlockBeg", {zelmde_fake::U32(obj), zelmde_fake::I32(mode)}, MDE_OK,
             [&](State& s, std::int32_t, std::vector<Arg>&) { BlockBegins(s, obj); }));
}

MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t obj, bool finish, bool wait) {
  std::vector<Arg> args{zelmde_fake::U32(obj), zelmde_fake::Flag(finish), zelmde_fake::Flag(wait)};
  return static_cast<MDError>(Native(
      "mMDBCliBlockEnd", std::move(args), MDE_OK, [&](State& s, std::int32_t, std::vector<Arg>&) {
        s.CheckTexts(obj);
        auto named = s.arraysInBlock.find(obj);
        if (named == s.arraysInBlock.end()) return;
        const zelmde_fake::Fault* fault = s.FaultOf("mMDBCliBlockEnd");
        bool fill = finish && wait && (fault == nullptr || !fault->leaveArrayEmpty);
        for (auto& [arr, contents] : named->second) {
          // An array destroyed before its block ended is simply not filled.
          if (FakeArray* array = s.ArrayOf(arr); array != nullptr && fill) array->Fill(contents);
        }
        s.arraysInBlock.erase(named);
      }));
}

MDError ZELMDE_CALL mMDBCliSql(std::uint32_t obj, const char* sql, const char* prm, MDArray* arr,
                               bool flag1, bool flag2) {
  return NamesArray("mMDBCliSql", obj, arr,
                    {zelmde_fake::U32(obj), zelmde_fake::TextArg(sql), zelmde_fake::TextArg(prm),
                     zelmde_fake::Ptr(arr), zelmde_fake::Flag(flag1), zelmde_fake::Flag(flag2)});
}

MDError ZELMDE_CALL mMDBCliProc(std::uint32_t obj, const char* proc, const char* prm, MDArray* arr,
                                bool flag1, bool flag2) {
  return NamesArray("mMDBCliProc", obj, arr,
                    {zelmde_fake::U32(obj), zelmde_fake::TextArg(proc), zelmde_fake::TextArg(prm),
                     zelmde_fake::Ptr(arr), zelmde_fake::Flag(flag1), zelmde_fake::Flag(flag2)});
}

MDError ZELMDE_CALL mMDBCliRowNew(std::uint32_t obj, const char* table, const char* text) {
  return InBlock("mMDBCliRowNew", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(table), zelmde_fake::TextArg(text)});
}

MDError ZELMDE_CALL mMDBCliPost(std::uint32_t obj) {
  return Plain("mMDBCliPost", {zelmde_fake::U32(obj)});
}

MDError ZELMDE_CALL mMDBCliFldBool(std::uint32_t obj, const char* name, bool value) {
  return InBlock("mMDBCliFldBool", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::Flag(value)});
}
MDError ZELMDE_CALL mMDBCliFldByte(std::uint32_t obj, const char* name, std::uint8_t value) {
  return InBlock("mMDBCliFldByte", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::U8(value)});
}
MDError ZELMDE_CALL mMDBCliFldInt(std::uint32_t obj, const char* name, std::int32_t value) {
  return InBlock("mMDBCliFldInt", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::I32(value)});
}
MDError ZELMDE_CALL mMDBCliFldFloat(std::uint32_t obj, const char* name, float value) {
  return InBlock("mMDBCliFldFloat", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::F32(value)});
}
MDError ZELMDE_CALL mMDBCliFldDouble(std::uint32_t obj, const char* name, double value) {
  return InBlock("mMDBCliFldDouble", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::F64(value)});
}
MDError ZELMDE_CALL mMDBCliFldUnixDT(std::uint32_t obj, const char* name, std::int32_t value) {
  return InBlock("mMDBCliFldUnixDT", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::I32(value)});
}
MDError ZELMDE_CALL mMDBCliFldUnixMDT(std::uint32_t obj, const char* name, double value) {
  return InBlock("mMDBCliFldUnixMDT", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::F64(value)});
}
MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const char* text) {
  return InBlock("mMDBCliFldText", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::U32(len),
                  zelmde_fake::TextArg(text)});
}
MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const void* data) {
  return InBlock("mMDBCliFldBlob", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(name), zelmde_fake::U32(len),
                  zelmde_fake::BytesArg(data, len)});
}

MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t obj) {
  return static_cast<MDError>(
      Native("mMDVCliBlockBeg", {zelmde_fake::U32(obj)}, MDE_OK,
             [&](State& s, std::int32_t, std::vector<Arg>&) { BlockBegins(s, obj); }));
}

MDError ZELMDE_CALL mMDVCliConn(std::uint32_t obj, const char* evn, const char* prm) {
  return InBlock("mMDVCliConn", obj,
                 {zelmde_fake::U32(obj), zelmde_fake::TextArg(evn), zelmde_fake::TextArg(prm)});
}

MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t obj, bool finish, bool wait) {
  std::vector<Arg> args{zelmde_fake::U32(obj), zelmde_fake::Flag(finish), zelmde_fake::Flag(wait)};
  return static_cast<MDError>(
      Native("mMDVCliBlockEnd", std::move(args), MDE_OK,
             [&](State& s, std::int32_t, std::vector<Arg>&) { s.CheckTexts(obj); }));
}

MDError ZELMDE_CALL MDACreate(MDArray** arr) {
  return static_cast<MDError>(Native("MDACreate", {zelmde_fake::Ptr(arr)}, MDE_OK,
                                     [&](State& s, std::int32_t, std::vector<Arg>&) {
                                       if (arr == nullptr || s.SkipsOutValue("MDACreate")) return;
                                       auto array = std::make_unique<FakeArray>();
                                       *arr = &array->array;
                                       s.arrays.emplace(*arr, std::move(array));
                                       ++s.arraysCreated;
                                     }));
}

MDError ZELMDE_CALL MDADestroy(MDArray* arr) {
  return static_cast<MDError>(Native("MDADestroy", {zelmde_fake::Ptr(arr)}, MDE_OK,
                                     [&](State& s, std::int32_t& status, std::vector<Arg>&) {
                                       if (arr == nullptr) return;
                                       // Every destroy counts, so that a second one of the same
                                       // array shows as more destroyed than created.
                                       ++s.arraysDestroyed;
                                       if (s.arrays.erase(arr) == 0 && !s.FaultOf("MDADestroy"))
                                         status = MDE_FAILED;
                                     }));
}

std::int32_t ZELMDE_CALL MDARecCount(MDArray* arr) {
  std::int32_t count = 0;
  bool scripted = false;
  std::int32_t status = Native(
      "MDARecCount", {zelmde_fake::Ptr(arr)}, 0, [&](State& s, std::int32_t, std::vector<Arg>&) {
        const zelmde_fake::Fault* fault = s.FaultOf("MDARecCount");
        scripted = s.statuses.count("MDARecCount") != 0 || (fault != nullptr && fault->status);
        if (FakeArray* array = s.ArrayOf(arr)) {
          count = static_cast<std::int32_t>(array->records.size());
        }
      });
  return scripted ? status : count;
}

MDRData* ZELMDE_CALL MDARec(MDArray* arr, std::int32_t level, std::int32_t n) {
  MDRData* record = nullptr;
  Native("MDARec", {zelmde_fake::Ptr(arr), zelmde_fake::I32(level), zelmde_fake::I32(n)}, 0,
         [&](State& s, std::int32_t, std::vector<Arg>&) {
           FakeArray* array = s.ArrayOf(arr);
           if (array == nullptr || n < 0 || static_cast<std::size_t>(n) >= array->records.size()) {
             ++s.badIndexCalls;
             return;
           }
           const zelmde_fake::Fault* fault = s.FaultOf("MDARec");
           if (fault != nullptr && fault->nullRecord) return;
           record = &array->records[static_cast<std::size_t>(n)].data;
         });
  return record;
}

RecError ZELMDE_CALL MDRTypFldN(MDRType* type, std::uint32_t n, MDRField** field) {
  std::vector<Arg> args{zelmde_fake::Ptr(type), zelmde_fake::U32(n), zelmde_fake::Ptr(field)};
  return static_cast<RecError>(Native("MDRTypFldN", std::move(args), REC_OK,
                                      [&](State& s, std::int32_t& status, std::vector<Arg>&) {
                                        MDRField* result = nullptr;
                                        // The array's address is the address of its record type.
                                        FakeArray* array = s.ArrayOf(type);
                                        const zelmde_fake::Fault* fault = s.FaultOf("MDRTypFldN");
                                        if (array == nullptr || n >= array->fields.size()) {
                                          ++s.badIndexCalls;
                                          if (fault == nullptr)
                                            status = array == nullptr ? REC_FAILED : REC_NO_FIELD;
                                        } else if (fault == nullptr || !fault->nullRecord) {
                                          result = &array->fields[n];
                                        }
                                        if (field != nullptr && !s.SkipsOutValue("MDRTypFldN"))
                                          *field = result;
                                      }));
}

RecError ZELMDE_CALL MDRGetAsBool(MDRField* fld, MDRData* rec, bool* value) {
  return Read<bool>("MDRGetAsBool", fld, rec, value, false);
}
RecError ZELMDE_CALL MDRGetAsByte(MDRField* fld, MDRData* rec, std::uint8_t* value) {
  return Read<std::uint8_t>("MDRGetAsByte", fld, rec, value, 0);
}
RecError ZELMDE_CALL MDRGetAsSmall(MDRField* fld, MDRData* rec, std::int16_t* value) {
  return Read<std::int16_t>("MDRGetAsSmall", fld, rec, value, 0);
}
RecError ZELMDE_CALL MDRGetAsInt(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Read<std::int32_t>("MDRGetAsInt", fld, rec, value, 0);
}
RecError ZELMDE_CALL MDRGetAsFloat(MDRField* fld, MDRData* rec, float* value) {
  return Read<float>("MDRGetAsFloat", fld, rec, value, 0.0f);
}
RecError ZELMDE_CALL MDRGetAsDouble(MDRField* fld, MDRData* rec, double* value) {
  return Read<double>("MDRGetAsDouble", fld, rec, value, 0.0);
}
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Read<std::int32_t>("MDRGetAsUnixDT", fld, rec, value, 0);
}
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField* fld, MDRData* rec, double* value) {
  return Read<double>("MDRGetAsUnixMDT", fld, rec, value, 0.0);
}
RecError ZELMDE_CALL MDRGetAsCurrency(MDRField* fld, MDRData* rec, double* value) {
  return Read<double>("MDRGetAsCurrency", fld, rec, value, 0.0);
}

RecError ZELMDE_CALL MDRGetTextLen(MDRField* fld, MDRData* rec, std::uint32_t* len) {
  std::vector<Arg> args{zelmde_fake::Ptr(fld), zelmde_fake::Ptr(rec), zelmde_fake::Ptr(len)};
  return static_cast<RecError>(Native(
      "MDRGetTextLen", std::move(args), REC_OK,
      [&](State& s, std::int32_t& status, std::vector<Arg>&) {
        RecError error = REC_OK;
        const zelmde_fake::Text* text = TextCell(s, fld, rec, error);
        std::uint32_t result = 0;
        if (text != nullptr) {
          result = text->reportedLength.value_or(static_cast<std::uint32_t>(text->bytes.size()));
        }
        if (error != REC_OK && !s.FaultOf("MDRGetTextLen")) status = error;
        if (len != nullptr && !s.SkipsOutValue("MDRGetTextLen")) *len = result;
      }));
}

RecError ZELMDE_CALL MDRGetTextPtr(MDRField* fld, MDRData* rec, const char** text) {
  std::vector<Arg> args{zelmde_fake::Ptr(fld), zelmde_fake::Ptr(rec), zelmde_fake::Ptr(text)};
  return static_cast<RecError>(Native("MDRGetTextPtr", std::move(args), REC_OK,
                                      [&](State& s, std::int32_t& status, std::vector<Arg>&) {
                                        RecError error = REC_OK;
                                        const zelmde_fake::Text* cell =
                                            TextCell(s, fld, rec, error);
                                        if (error != REC_OK && !s.FaultOf("MDRGetTextPtr"))
                                          status = error;
                                        if (text != nullptr && !s.SkipsOutValue("MDRGetTextPtr")) {
                                          *text = cell != nullptr ? cell->bytes.c_str() : nullptr;
                                        }
                                      }));
}

}  // extern "C"
