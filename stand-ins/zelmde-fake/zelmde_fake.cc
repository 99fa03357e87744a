// zelmde-fake: ZelMDE's functions over one recording, scriptable state.
//
// Every native function opens with one NativeCall: it does its work under
// the data's lock, then the call is recorded and the function's OnCall
// actions run with the lock released (an action may call handlers or the
// fake itself).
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

#include "port/thread_annotations.h"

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

Arg U32(std::uint32_t value) { return {.kind = Arg::Kind::U32, .u = value}; }
Arg I32(std::int32_t value) { return {.kind = Arg::Kind::I32, .i = value}; }
Arg U8(std::uint8_t value) { return {.kind = Arg::Kind::U8, .u = value}; }
Arg Flag(bool value) { return {.kind = Arg::Kind::Bool, .u = value ? 1u : 0u}; }
Arg F32(float value) { return {.kind = Arg::Kind::F32, .f = value}; }
Arg F64(double value) { return {.kind = Arg::Kind::F64, .f = value}; }
Arg TextArg(const char* text) {
  if (text == nullptr) return {.kind = Arg::Kind::NullText};
  return {.kind = Arg::Kind::Text, .bytes = text, .pointer = text};
}
Arg BytesArg(const void* data, std::uint32_t len) {
  if (data == nullptr) return {.kind = Arg::Kind::NullPointer};
  return {.kind = Arg::Kind::Bytes,
          .bytes = std::string(static_cast<const char*>(data), len),
          .pointer = data};
}
Arg Ptr(const void* pointer) {
  return {.kind = pointer != nullptr ? Arg::Kind::Pointer : Arg::Kind::NullPointer,
          .pointer = pointer};
}
template <typename Function>
Arg FunctionPtr(Function function) {
  return {.kind = function != nullptr ? Arg::Kind::Pointer : Arg::Kind::NullPointer};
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

// Everything the fake knows, as plain data, so that a reset is one assignment.
struct FakeData {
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

  const Fault* FaultOf(std::string_view function) const {
    auto found = faults.find(function);
    return found == faults.end() ? nullptr : &found->second;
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
};

using port::Mutex;
using port::MutexLock;

// The one lock over the fake's data. Constant initialised where std::mutex
// is (glibc); no native call runs before main either way.
Mutex dataMutex;

// The fake's data; only with the lock held.
FakeData& Data() REQUIRES(dataMutex) {
  static FakeData data;
  return data;
}

thread_local int nativeCallDepth = 0;

}  // namespace

bool InNativeCall() { return nativeCallDepth > 0; }

Fake& Fake::Get() {
  static Fake theFake;
  return theFake;
}

void Fake::Reset() {
  FakeData fresh;
  MutexLock lock(dataMutex);
  // The old data (live arrays among it) is freed when `fresh` goes, after
  // the lock: nothing it destroys can call back into the fake.
  std::swap(Data(), fresh);
}

std::vector<Call> Fake::Calls() const {
  MutexLock lock(dataMutex);
  return Data().calls;
}

std::vector<std::string> Fake::CallStrings() const {
  MutexLock lock(dataMutex);
  std::vector<std::string> out;
  out.reserve(Data().calls.size());
  for (const Call& call : Data().calls) out.push_back(call.ToString());
  return out;
}

std::vector<Call> Fake::CallsTo(std::string_view function) const {
  MutexLock lock(dataMutex);
  std::vector<Call> out;
  for (const Call& call : Data().calls) {
    if (call.function == function) out.push_back(call);
  }
  return out;
}

void Fake::ClearCalls() {
  MutexLock lock(dataMutex);
  Data().calls.clear();
}

void Fake::SetRecording(bool on) {
  MutexLock lock(dataMutex);
  Data().recording = on;
}

void Fake::SetStatus(std::string_view function, std::int32_t status) {
  MutexLock lock(dataMutex);
  Data().statuses[std::string(function)] = status;
}

void Fake::SetNextSessionId(std::uint32_t id) {
  MutexLock lock(dataMutex);
  Data().nextSessionId = id;
}

void Fake::SetNextObjectIds(std::uint32_t dbObjId, std::uint32_t evnObjId) {
  MutexLock lock(dataMutex);
  Data().nextDbObjId = dbObjId;
  Data().nextEvnObjId = evnObjId;
}

void Fake::QueueArrayContents(ArrayContents contents) {
  MutexLock lock(dataMutex);
  Data().queuedContents.push_back(std::move(contents));
}

MDArray* Fake::MakeArray(const ArrayContents& contents) {
  auto array = std::make_unique<FakeArray>();
  array->Fill(contents);
  MDArray* address = &array->array;
  MutexLock lock(dataMutex);
  Data().arrays.emplace(address, std::move(array));
  ++Data().arraysCreated;
  return address;
}

void Fake::OnCall(std::string_view function, std::function<void()> action) {
  MutexLock lock(dataMutex);
  Data().actions[std::string(function)].push_back(std::move(action));
}

void Fake::InjectFault(std::string_view function, Fault fault) {
  MutexLock lock(dataMutex);
  Data().faults[std::string(function)] = fault;
}

SesCliEvent* Fake::SessionTable() const {
  MutexLock lock(dataMutex);
  return Data().sessionTable;
}
MDBCliEvent* Fake::DatabaseTable() const {
  MutexLock lock(dataMutex);
  return Data().databaseTable;
}
MDVCliEvent* Fake::EventTable() const {
  MutexLock lock(dataMutex);
  return Data().eventTable;
}
OnObjAbort Fake::ObjectAbortHandler() const {
  MutexLock lock(dataMutex);
  return Data().objectAbortHandler;
}

int Fake::LiveArrays() const {
  MutexLock lock(dataMutex);
  return static_cast<int>(Data().arrays.size());
}
int Fake::ArraysCreated() const {
  MutexLock lock(dataMutex);
  return Data().arraysCreated;
}
int Fake::ArraysDestroyed() const {
  MutexLock lock(dataMutex);
  return Data().arraysDestroyed;
}
int Fake::BadIndexCalls() const {
  MutexLock lock(dataMutex);
  return Data().badIndexCalls;
}

std::vector<std::string> Fake::StaleTexts() const {
  MutexLock lock(dataMutex);
  return Data().staleTexts;
}

namespace {

// One native function's call, from its first line to its return. It marks
// the thread as inside the fake, holds the lock while the function does its
// work, and on leaving records the call, releases the lock and runs the
// function's OnCall actions (which may call the library's handlers or the
// fake itself). Declared first in every native function, so that even the
// argument copies it is given die inside the call.
class SCOPED_CAPABILITY NativeCall {
 public:
  NativeCall(std::string_view name, std::vector<Arg> args) ACQUIRE(dataMutex)
      : name_(name), args_(std::move(args)), lock_(dataMutex) {}
  ~NativeCall() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    FakeData& data = Data();
    if (data.recording) data.calls.push_back(Call{std::string(name_), std::move(args_)});
    std::vector<std::function<void()>> actions;
    if (auto found = data.actions.find(name_); found != data.actions.end()) {
      actions = found->second;
    }
    lock_.Unlock();
    // This runs inside a native call: an action that throws ends the program
    // rather than unwinding into the library's frames.
    for (auto& action : actions) action();
  }
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;

  const std::vector<Arg>& Args() const { return args_; }
  const Fault* FaultOf() const REQUIRES(dataMutex) { return Data().FaultOf(name_); }
  bool SkipsOutValue() const REQUIRES(dataMutex) {
    const Fault* fault = FaultOf();
    return fault != nullptr && fault->skipOutValue;
  }
  // Whether a test scripted this function's status, by SetStatus or a fault.
  bool StatusScripted() const REQUIRES(dataMutex) {
    const Fault* fault = FaultOf();
    return (fault != nullptr && fault->status) || Data().statuses.count(name_) != 0;
  }
  // The status to return: a fault's, else a scripted one, else a failure the
  // call found (Fail), else `byDefault`.
  template <typename Status>
  Status Result(Status byDefault) const REQUIRES(dataMutex) {
    if (const Fault* fault = FaultOf(); fault != nullptr && fault->status) {
      return static_cast<Status>(*fault->status);
    }
    if (failure_) return static_cast<Status>(*failure_);
    auto found = Data().statuses.find(name_);
    return static_cast<Status>(found == Data().statuses.end() ? byDefault : found->second);
  }
  // A failure the call itself found (no record, no field...): returned
  // unless the function has a fault injected.
  void Fail(std::int32_t status) REQUIRES(dataMutex) {
    if (FaultOf() == nullptr) failure_ = status;
  }
  // Keeps the texts among the arguments to compare when `obj`'s block ends.
  void NoteTexts(std::uint32_t obj) REQUIRES(dataMutex) {
    if (!Data().recording) return;
    for (const Arg& arg : args_) Data().NoteText(obj, name_, arg);
  }

 private:
  struct Depth {
    Depth() noexcept { ++nativeCallDepth; }
    ~Depth() { --nativeCallDepth; }
  };
  const Depth depth_;
  const std::string_view name_;
  std::vector<Arg> args_;
  std::optional<std::int32_t> failure_;
  MutexLock lock_;
};

// ---- The native functions ---------------------------------------------------

// A statement that names a result array: the array gets the next queued
// contents when its block ends with commit.
void NameArray(NativeCall& call, std::uint32_t obj, MDArray* arr) REQUIRES(dataMutex) {
  call.NoteTexts(obj);
  if (arr == nullptr) return;
  if (const Fault* fault = call.FaultOf(); fault != nullptr && fault->leaveArrayEmpty) return;
  FakeData& data = Data();
  ArrayContents contents;
  if (!data.queuedContents.empty()) {
    contents = std::move(data.queuedContents.front());
    data.queuedContents.pop_front();
  }
  data.arraysInBlock[obj].emplace_back(arr, std::move(contents));
}

void BlockBegins(std::uint32_t obj) REQUIRES(dataMutex) {
  Data().textsInBlock.erase(obj);
  Data().arraysInBlock.erase(obj);
}

// The cell behind (field, record), or null with the reader's failure in
// `error`: no record, a record of no array, a field not of its array.
const Cell* FindCell(const MDRField* fld, const MDRData* rec, RecError& error) REQUIRES(dataMutex) {
  error = REC_NO_RECORD;
  if (rec == nullptr) return nullptr;
  for (auto& [address, array] : Data().arrays) {
    if (const RecordSlot* slot = array->Record(rec)) {
      const std::ptrdiff_t index = fld == nullptr ? -1 : array->FieldIndex(fld);
      if (index < 0) {
        error = REC_NO_FIELD;
        return nullptr;
      }
      error = REC_OK;
      return &slot->cells[static_cast<std::size_t>(index)];
    }
  }
  return nullptr;
}

// The value a cell holds for a reader of `Value`, if it holds one.
template <typename Value>
std::optional<Value> HeldValue(const Cell& cell) {
  if (const Value* held = std::get_if<Value>(&cell)) return *held;
  return std::nullopt;
}
// MDRGetAsBool's byte: 0 or 1 from a bool cell, any byte from a BoolByte.
std::optional<NativeBool> HeldBool(const Cell& cell) {
  if (const bool* held = std::get_if<bool>(&cell)) return NativeBool{*held};
  if (const auto* held = std::get_if<BoolByte>(&cell)) return held->byte;
  return std::nullopt;
}

// A reader: the value the cell holds, or zero with the failure.
template <typename Value, std::optional<Value> (*Held)(const Cell&) = HeldValue<Value>>
RecError Read(std::string_view name, MDRField* fld, MDRData* rec, Value* value) {
  NativeCall call(name, {Ptr(fld), Ptr(rec), Ptr(value)});
  Value result{};
  RecError error = REC_OK;
  if (const Cell* cell = FindCell(fld, rec, error)) {
    if (const std::optional<Value> held = Held(*cell)) {
      result = *held;
    } else {
      error = REC_BAD_TYPE;
    }
  }
  if (error != REC_OK) call.Fail(error);
  if (value != nullptr && !call.SkipsOutValue()) *value = result;
  return call.Result(REC_OK);
}

// A text reader: `out` receives what `pick` takes from the text cell, or
// `none` when there is none.
template <typename Out, typename Pick>
RecError ReadText(std::string_view name, MDRField* fld, MDRData* rec, Out* out, Out none,
                  Pick pick) {
  NativeCall call(name, {Ptr(fld), Ptr(rec), Ptr(out)});
  RecError error = REC_OK;
  const Text* text = nullptr;
  if (const Cell* cell = FindCell(fld, rec, error)) {
    text = std::get_if<Text>(cell);
    if (text == nullptr) error = REC_BAD_TYPE;
  }
  if (error != REC_OK) call.Fail(error);
  if (out != nullptr && !call.SkipsOutValue()) *out = text != nullptr ? pick(*text) : none;
  return call.Result(REC_OK);
}

}  // namespace
}  // namespace zelmde_fake

using namespace zelmde_fake;  // NOLINT: this file's own names, for the functions below

extern "C" {

MDError ZELMDE_CALL MDEInit(std::uint32_t sesmax) {
  NativeCall call("MDEInit", {U32(sesmax)});
  return call.Result(MDE_OK);
}

// The id is written also when the call fails, so that a caller that reads it
// regardless shows.
MDError ZELMDE_CALL MDSesOpen(const char* host, const char* user, const char* password,
                              SesCliEvent* events, std::uint32_t* sesid, NativeBool* flag,
                              std::uint32_t port) {
  NativeCall call("MDSesOpen", {TextArg(host), TextArg(user), TextArg(password), Ptr(events),
                                Ptr(sesid), Ptr(flag), U32(port)});
  FakeData& data = Data();
  data.sessionTable = events;
  if (!call.SkipsOutValue()) {
    const std::uint32_t id = data.TakeId(data.nextSessionId);
    if (sesid != nullptr) *sesid = id;
    if (flag != nullptr) *flag = 1;
  }
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL MDESesClose(std::uint32_t sesid) {
  NativeCall call("MDESesClose", {U32(sesid)});
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL MDBCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDBCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags) {
  NativeCall call("MDBCliObjNew", {U32(sesid), FunctionPtr(onObjAbort), Ptr(events), I32(objdata),
                                   Ptr(objid), U32(flags)});
  FakeData& data = Data();
  data.databaseTable = events;
  data.objectAbortHandler = onObjAbort;
  if (!call.SkipsOutValue()) {
    const std::uint32_t id = data.TakeId(data.nextDbObjId);
    if (objid != nullptr) *objid = id;
  }
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL MDVCliObjNew(std::uint32_t sesid, OnObjAbort onObjAbort, MDVCliEvent* events,
                                 std::int32_t objdata, std::uint32_t* objid, std::uint32_t flags) {
  NativeCall call("MDVCliObjNew", {U32(sesid), FunctionPtr(onObjAbort), Ptr(events), I32(objdata),
                                   Ptr(objid), U32(flags)});
  FakeData& data = Data();
  data.eventTable = events;
  data.objectAbortHandler = onObjAbort;
  if (!call.SkipsOutValue()) {
    const std::uint32_t id = data.TakeId(data.nextEvnObjId);
    if (objid != nullptr) *objid = id;
  }
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliBlockBeg(std::uint32_t obj, std::int32_t mode) {
  NativeCall call("mMDBCliBlockBeg", {U32(obj), I32(mode)});
  BlockBegins(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliBlockEnd(std::uint32_t obj, bool finish, bool wait) {
  NativeCall call("mMDBCliBlockEnd", {U32(obj), Flag(finish), Flag(wait)});
  FakeData& data = Data();
  data.CheckTexts(obj);
  if (auto named = data.arraysInBlock.find(obj); named != data.arraysInBlock.end()) {
    const Fault* fault = call.FaultOf();
    const bool fill = finish && wait && (fault == nullptr || !fault->leaveArrayEmpty);
    for (auto& [arr, contents] : named->second) {
      // An array destroyed before its block ended is simply not filled.
      if (FakeArray* array = data.ArrayOf(arr); array != nullptr && fill) array->Fill(contents);
    }
    data.arraysInBlock.erase(named);
  }
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliSql(std::uint32_t obj, const char* sql, const char* prm, MDArray* arr,
                               bool flag1, bool flag2) {
  NativeCall call("mMDBCliSql",
                  {U32(obj), TextArg(sql), TextArg(prm), Ptr(arr), Flag(flag1), Flag(flag2)});
  NameArray(call, obj, arr);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliProc(std::uint32_t obj, const char* proc, const char* prm, MDArray* arr,
                                bool flag1, bool flag2) {
  NativeCall call("mMDBCliProc",
                  {U32(obj), TextArg(proc), TextArg(prm), Ptr(arr), Flag(flag1), Flag(flag2)});
  NameArray(call, obj, arr);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliRowNew(std::uint32_t obj, const char* table, const char* text) {
  NativeCall call("mMDBCliRowNew", {U32(obj), TextArg(table), TextArg(text)});
  call.NoteTexts(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliPost(std::uint32_t obj) {
  NativeCall call("mMDBCliPost", {U32(obj)});
  return call.Result(MDE_OK);
}

// A field setter: its texts must stay valid until the block ends.
#define ZF_FIELD_SETTER(function, Type, ToArg)                                    \
  MDError ZELMDE_CALL function(std::uint32_t obj, const char* name, Type value) { \
    NativeCall call(#function, {U32(obj), TextArg(name), ToArg(value)});          \
    call.NoteTexts(obj);                                                          \
    return call.Result(MDE_OK);                                                   \
  }
ZF_FIELD_SETTER(mMDBCliFldBool, bool, Flag)
ZF_FIELD_SETTER(mMDBCliFldByte, std::uint8_t, U8)
ZF_FIELD_SETTER(mMDBCliFldInt, std::int32_t, I32)
ZF_FIELD_SETTER(mMDBCliFldFloat, float, F32)
ZF_FIELD_SETTER(mMDBCliFldDouble, double, F64)
ZF_FIELD_SETTER(mMDBCliFldUnixDT, std::int32_t, I32)
ZF_FIELD_SETTER(mMDBCliFldUnixMDT, double, F64)
#undef ZF_FIELD_SETTER

MDError ZELMDE_CALL mMDBCliFldText(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const char* text) {
  NativeCall call("mMDBCliFldText", {U32(obj), TextArg(name), U32(len), TextArg(text)});
  call.NoteTexts(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDBCliFldBlob(std::uint32_t obj, const char* name, std::uint32_t len,
                                   const void* data) {
  NativeCall call("mMDBCliFldBlob", {U32(obj), TextArg(name), U32(len), BytesArg(data, len)});
  call.NoteTexts(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDVCliBlockBeg(std::uint32_t obj) {
  NativeCall call("mMDVCliBlockBeg", {U32(obj)});
  BlockBegins(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDVCliConn(std::uint32_t obj, const char* evn, const char* prm) {
  NativeCall call("mMDVCliConn", {U32(obj), TextArg(evn), TextArg(prm)});
  call.NoteTexts(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL mMDVCliBlockEnd(std::uint32_t obj, bool finish, bool wait) {
  NativeCall call("mMDVCliBlockEnd", {U32(obj), Flag(finish), Flag(wait)});
  Data().CheckTexts(obj);
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL MDACreate(MDArray** arr) {
  NativeCall call("MDACreate", {Ptr(arr)});
  if (arr != nullptr && !call.SkipsOutValue()) {
    auto array = std::make_unique<FakeArray>();
    *arr = &array->array;
    Data().arrays.emplace(*arr, std::move(array));
    ++Data().arraysCreated;
  }
  return call.Result(MDE_OK);
}

MDError ZELMDE_CALL MDADestroy(MDArray* arr) {
  NativeCall call("MDADestroy", {Ptr(arr)});
  if (arr != nullptr) {
    // Every destroy counts, so that a second one of the same array shows as
    // more destroyed than created.
    ++Data().arraysDestroyed;
    if (Data().arrays.erase(arr) == 0) call.Fail(MDE_FAILED);
  }
  return call.Result(MDE_OK);
}

// The record count, unless a test scripted another result.
std::int32_t ZELMDE_CALL MDARecCount(MDArray* arr) {
  NativeCall call("MDARecCount", {Ptr(arr)});
  if (call.StatusScripted()) return call.Result(std::int32_t{0});
  const FakeArray* array = Data().ArrayOf(arr);
  return array != nullptr ? static_cast<std::int32_t>(array->records.size()) : 0;
}

MDRData* ZELMDE_CALL MDARec(MDArray* arr, std::int32_t level, std::int32_t n) {
  NativeCall call("MDARec", {Ptr(arr), I32(level), I32(n)});
  FakeArray* array = Data().ArrayOf(arr);
  if (array == nullptr || n < 0 || static_cast<std::size_t>(n) >= array->records.size()) {
    ++Data().badIndexCalls;
    return nullptr;
  }
  if (const Fault* fault = call.FaultOf(); fault != nullptr && fault->nullRecord) return nullptr;
  return &array->records[static_cast<std::size_t>(n)].data;
}

RecError ZELMDE_CALL MDRTypFldN(MDRType* type, std::uint32_t n, MDRField** field) {
  NativeCall call("MDRTypFldN", {Ptr(type), U32(n), Ptr(field)});
  MDRField* result = nullptr;
  // The array's address is the address of its record type.
  FakeArray* array = Data().ArrayOf(type);
  const Fault* fault = call.FaultOf();
  if (array == nullptr || n >= array->fields.size()) {
    ++Data().badIndexCalls;
    call.Fail(array == nullptr ? REC_FAILED : REC_NO_FIELD);
  } else if (fault == nullptr || !fault->nullRecord) {
    result = &array->fields[n];
  }
  if (field != nullptr && !call.SkipsOutValue()) *field = result;
  return call.Result(REC_OK);
}

RecError ZELMDE_CALL MDRGetAsBool(MDRField* fld, MDRData* rec, NativeBool* value) {
  return Read<NativeBool, HeldBool>("MDRGetAsBool", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsByte(MDRField* fld, MDRData* rec, std::uint8_t* value) {
  return Read("MDRGetAsByte", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsSmall(MDRField* fld, MDRData* rec, std::int16_t* value) {
  return Read("MDRGetAsSmall", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsInt(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Read("MDRGetAsInt", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsFloat(MDRField* fld, MDRData* rec, float* value) {
  return Read("MDRGetAsFloat", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsDouble(MDRField* fld, MDRData* rec, double* value) {
  return Read("MDRGetAsDouble", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsUnixDT(MDRField* fld, MDRData* rec, std::int32_t* value) {
  return Read("MDRGetAsUnixDT", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsUnixMDT(MDRField* fld, MDRData* rec, double* value) {
  return Read("MDRGetAsUnixMDT", fld, rec, value);
}
RecError ZELMDE_CALL MDRGetAsCurrency(MDRField* fld, MDRData* rec, double* value) {
  return Read("MDRGetAsCurrency", fld, rec, value);
}

RecError ZELMDE_CALL MDRGetTextLen(MDRField* fld, MDRData* rec, std::uint32_t* len) {
  return ReadText("MDRGetTextLen", fld, rec, len, std::uint32_t{0}, [](const Text& text) {
    return text.reportedLength.value_or(static_cast<std::uint32_t>(text.bytes.size()));
  });
}

RecError ZELMDE_CALL MDRGetTextPtr(MDRField* fld, MDRData* rec, const char** text) {
  return ReadText("MDRGetTextPtr", fld, rec, text, static_cast<const char*>(nullptr),
                  [](const Text& cell) { return cell.bytes.c_str(); });
}

}  // extern "C"
