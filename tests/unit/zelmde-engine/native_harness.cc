/*
 * Turns the engine's callbacks into notes that a test can wait for and inspect, and wraps opening
 * a database, running SQL and reading results. The handlers are plain functions without a context
 * pointer, so they all write to one Recorder shared by the whole process and guarded by a mutex.
 * RunSql returns no status: an error reaches the test as a note, which is how Try gets its result.
 * Because the Recorder outlives sessions and tests, it has to be cleared before a new count
 * begins.
 */
#include "tests/unit/zelmde-engine/native_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zelmde_engine_test {
namespace {

void OnSesCloseRecord(std::uint32_t sesid) {
  Recorder::Instance().Add(Note(Note::Kind::SesClose, sesid));
}
void OnSesAbortRecord(std::uint32_t sesid) {
  Recorder::Instance().Add(Note(Note::Kind::SesAbort, sesid));
}
void OnBlockEndRecord(std::uint32_t obj, std::int32_t, NativeBool commit) {
  Note note{Note::Kind::BlockEnd, obj};
  note.commit = commit != 0;
  Recorder::Instance().Add(std::move(note));
}
void OnErrorRecord(std::uint32_t obj, std::int32_t, std::int32_t code, const char* text) {
  Note note{Note::Kind::Error, obj};
  note.code = code;
  note.text = text ? text : "";
  Recorder::Instance().Add(std::move(note));
}
// Copies names and values into the note, so that a test can read them after the callback has
// returned.
void OnEventRecord(std::uint32_t obj, std::int32_t, const char* evn, std::int32_t count,
                   MDRFieldVal* fields) {
  Note note{Note::Kind::Event, obj};
  note.text = evn ? evn : "";
  for (std::int32_t i = 0; i < count; ++i) {
    const MDRFieldVal& f = fields[i];
    EventFieldCopy copy;
    copy.name = f.Name;
    copy.type = f.TypeId;
    // Null is signalled in two ways, a negative NullInd or a nonzero NullFlag, and either one
    // counts.
    copy.null = f.NullInd < 0 || f.NullFlag != 0;
    // The value has a separate member for each type, so TypeId decides which may be read. Whole
    // numbers and MDT_UNIXDT go to integer, floating ones to real, text and blobs to text.
    switch (f.TypeId) {
      case MDT_BOOL:
        copy.integer = f.Value.vBool;
        break;
      case MDT_BYTE:
        copy.integer = f.Value.vByte;
        break;
      case MDT_SMALL:
        copy.integer = f.Value.vSmall;
        break;
      case MDT_INT:
      case MDT_UNIXDT:
        copy.integer = f.Value.vInt;
        break;
      case MDT_FLOAT:
        copy.real = f.Value.vFloat;
        break;
      case MDT_TEXT:
      case MDT_TEXT2:
      case MDT_BLOB:
        // Uses the given length rather than a terminator, so blobs keep their zero bytes.
        if (f.Value.vText.Text) copy.text.assign(f.Value.vText.Text, f.Value.vText.Len);
        break;
      default:
        copy.real = f.Value.vDouble;
    }
    note.fields.push_back(std::move(copy));
  }
  Recorder::Instance().Add(std::move(note));
}

}  // namespace

// Here the note's id is the session and obj the object, unlike the block, error and event notes,
// whose id is the object.
void RecordObjAbort(std::uint32_t sesid, std::uint32_t objid) {
  Note note{Note::Kind::ObjAbort, sesid};
  note.obj = objid;
  Recorder::Instance().Add(std::move(note));
}

SesCliEvent kSessionHandlers{&OnSesCloseRecord, &OnSesAbortRecord, nullptr};
MDBCliEvent kDatabaseHandlers{nullptr, &OnBlockEndRecord, nullptr, &OnErrorRecord,
                              nullptr, nullptr,           nullptr, nullptr};
MDVCliEvent kEventHandlers{&OnEventRecord};

Recorder& Recorder::Instance() {
  static Recorder recorder;
  return recorder;
}

// Notifies after the lock is released, so a woken waiter does not run straight into a mutex still
// held here.
void Recorder::Add(Note note) {
  {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(note));
  }
  arrived_.notify_all();
}

std::vector<Note> Recorder::Notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::vector<Note> Recorder::Of(Note::Kind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Note> out;
  for (const Note& note : notes_) {
    if (note.kind == kind) out.push_back(note);
  }
  return out;
}

// Waits for at least count notes of the kind and returns false on timeout. Notes recorded before
// the call count too, so one that arrives early is not missed.
bool Recorder::WaitFor(Note::Kind kind, std::size_t count,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Note& note : notes_) n += note.kind == kind ? 1 : 0;
    return n >= count;
  });
}

void Recorder::Clear() {
  std::lock_guard lock(mutex_);
  notes_.clear();
}

Array::Array() { MDACreate(&array_); }
Array::~Array() { MDADestroy(array_); }

int Array::Fields() const { return array_->Type.FldCount; }
int Array::Records() const { return MDARecCount(array_); }

MDRField* Array::Field(int field) const {
  MDRField* descriptor = nullptr;
  MDRTypFldN(&array_->Type, static_cast<std::uint32_t>(field), &descriptor);
  return descriptor;
}
std::string Array::Name(int field) const { return Field(field)->Name; }
int Array::Type(int field) const { return Field(field)->TypeId; }
MDRData* Array::Record(int record) const { return MDARec(array_, 0, record); }

// Gives the cell as text by its field type. A null comes back as "NULL", the same as a text cell
// with that content, and any other failure as "error " and the status.
std::string Array::Cell(int record, int field) const {
  MDRField* f = Field(field);
  MDRData* r = Record(record);
  RecError status = REC_OK;
  std::string text;
  switch (f->TypeId) {
    case MDT_BOOL: {
      NativeBool v = 0;
      status = MDRGetAsBool(f, r, &v);
      text = v ? "true" : "false";
      break;
    }
    case MDT_BYTE: {
      std::uint8_t v = 0;
      status = MDRGetAsByte(f, r, &v);
      text = std::to_string(v);
      break;
    }
    case MDT_SMALL: {
      std::int16_t v = 0;
      status = MDRGetAsSmall(f, r, &v);
      text = std::to_string(v);
      break;
    }
    case MDT_INT: {
      std::int32_t v = 0;
      status = MDRGetAsInt(f, r, &v);
      text = std::to_string(v);
      break;
    }
    case MDT_UNIXDT: {
      std::int32_t v = 0;
      status = MDRGetAsUnixDT(f, r, &v);
      text = std::to_string(v);
      break;
    }
    case MDT_FLOAT: {
      float v = 0;
      status = MDRGetAsFloat(f, r, &v);
      text = std::to_string(v);
      break;
    }
    case MDT_DOUBLE:
    case MDT_UNIXMDT:
    case MDT_CURRENCY: {
      double v = 0;
      status = f->TypeId == MDT_DOUBLE    ? MDRGetAsDouble(f, r, &v)
               : f->TypeId == MDT_UNIXMDT ? MDRGetAsUnixMDT(f, r, &v)
                                          : MDRGetAsCurrency(f, r, &v);
      char buffer[64];
      // Seventeen significant digits identify every double exactly, at the price of 0.1 reading as
      // 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.17g", v);
      text = buffer;
      break;
    }
    default: {
      std::uint32_t len = 0;
      const char* ptr = nullptr;
      status = MDRGetTextLen(f, r, &len);
      // Asks for the pointer only once the length is known to be good; ptr stays null otherwise
      // and the text empty.
      if (status == REC_OK) status = MDRGetTextPtr(f, r, &ptr);
      if (ptr) text.assign(ptr, len);
    }
  }
  if (status == REC_FAILED) return "NULL";
  if (status != REC_OK) return "error " + std::to_string(status);
  return text;
}

void EngineTest::SetUp() {
  Recorder::Instance().Clear();
  ASSERT_EQ(MDEInit(64), MDE_OK);
  database_.emplace(test_support::TempDatabase::Passwords::Plain(), "zelmde-engine-unit");
}

// Closes the session before the database is removed, since the session still has it open.
void EngineTest::TearDown() {
  Close();
  database_.reset();
}

// Members change only if the session opens. Call it with none open, because the new id replaces
// the old one without closing it.
bool EngineTest::Open(const std::string& user, const std::string& password) {
  std::uint32_t sesid = 0;
  NativeBool flag = 0;
  if (MDSesOpen(file().c_str(), user.c_str(), password.c_str(), &kSessionHandlers, &sesid, &flag,
                0) == MDE_FAILED) {
    return false;
  }
  sesid_ = sesid;
  EXPECT_EQ(MDBCliObjNew(sesid_, &RecordObjAbort, &kDatabaseHandlers, 0, &obj_, 0), MDE_OK);
  EXPECT_EQ(MDVCliObjNew(sesid_, &RecordObjAbort, &kEventHandlers, 0, &evn_, 0), MDE_OK);
  return true;
}

void EngineTest::Close() {
  if (sesid_ != 0) MDESesClose(sesid_);
  sesid_ = obj_ = evn_ = 0;
}

// Runs the statement in a block of its own that ends in a commit. The array, if given, receives
// the rows.
void EngineTest::RunSql(const std::string& sql, const Array* array, std::int32_t mode) {
  mMDBCliBlockBeg(obj_, mode);
  mMDBCliSql(obj_, sql.c_str(), "", array ? array->get() : nullptr, false, false);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
}

// Anything but exactly one row gives the marker text, so a failed query cannot pass for an empty
// value.
std::string EngineTest::Scalar(const std::string& sql) {
  Array array;
  RunSql(sql, &array);
  if (array.Records() != 1 || array.Fields() < 1) return "<no single value>";
  return array.Cell(0, 0);
}

// Returns the code of the first error, or 0 if there was none, in which case text is left
// untouched. Passwords follow the pattern of the user name plus "-pw".
int EngineTest::Try(const std::string& user, const std::string& sql, std::string* text) {
  Recorder::Instance().Clear();
  EXPECT_TRUE(Open(user, user + "-pw"));
  Array array;
  RunSql(sql, &array, 0);
  Close();
  // The notes live in the Recorder, so they can still be read after the session has closed.
  auto errors = Errors();
  if (errors.empty()) return 0;
  if (text) *text = errors[0].text;
  return errors[0].code;
}

// Only begins the write: the caller sets ID, DT and VAL and then posts. Both branches take the
// same three names, so the calling code need not know which path is in use.
void EngineTest::StartArchiveWrite(bool own) {
  if (own) {
    mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
  } else {
    mMDBCliSql(obj_, "INSERT INTO ARCH (ID, DT, VAL) VALUES (:ID, :DT, :VAL)", "", nullptr, false,
               false);
  }
}

}  // namespace zelmde_engine_test
