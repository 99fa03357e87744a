// A harness for driving the engine through its C interface alone: a fresh
// database in a temporary folder, a session with both client objects, and a
// recorder behind the handler tables. The handlers are free functions (the C
// seam allows nothing else), so the recorder they write to is one shared
// object that each fixture clears.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/support/temp_database.h"

namespace zelmde_engine_test {

struct EventFieldCopy {
  std::string name;
  std::int32_t type = 0;
  bool null = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct Note {
  enum class Kind { SesClose, SesAbort, ObjAbort, BlockEnd, Error, Event };
  Note(Kind k, std::uint32_t i) : kind(k), id(i) {}
  Kind kind;
  std::uint32_t id = 0;   // session id or object id
  std::uint32_t obj = 0;  // ObjAbort: the object
  bool commit = false;
  std::int32_t code = 0;
  std::string text;  // Error text or event name
  std::vector<EventFieldCopy> fields;
};

// Everything the handlers heard, in order.
class Recorder {
 public:
  static Recorder& Instance();
  void Add(Note note);
  std::vector<Note> Notes() const;
  std::vector<Note> Of(Note::Kind kind) const;
  // Waits until `count` notes of `kind` arrived; true when they did.
  bool WaitFor(Note::Kind kind, std::size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Note> notes_;
};

extern SesCliEvent kSessionHandlers;
extern MDBCliEvent kDatabaseHandlers;
extern MDVCliEvent kEventHandlers;
void RecordObjAbort(std::uint32_t sesid, std::uint32_t objid);

// An owned result array.
class Array {
 public:
  Array();
  ~Array();
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  MDArray* get() const { return array_; }

  int Fields() const;
  int Records() const;
  std::string Name(int field) const;
  int Type(int field) const;
  MDRField* Field(int field) const;
  MDRData* Record(int record) const;
  // The cell as text through the reader of its field's code ("NULL" when a
  // reader reports the value missing).
  std::string Cell(int record, int field) const;

 private:
  MDArray* array_ = nullptr;
};

// A fresh database with users admin (admin), writer (writer), reader (reader).
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path file() const { return database_->File(); }
  std::filesystem::path dir() const { return database_->Folder(); }

  // Opens a session of `user` with both objects; false when MDSesOpen refused.
  bool Open(const std::string& user, const std::string& password);
  void Close();

  // One block of `mode` running `sql`, ending with commit; fills `array`.
  void RunSql(const std::string& sql, const Array* array = nullptr, std::int32_t mode = 0);

  std::vector<Note> Errors() const { return Recorder::Instance().Of(Note::Kind::Error); }
  std::vector<Note> BlockEnds() const { return Recorder::Instance().Of(Note::Kind::BlockEnd); }
  // The single value of a one-cell query.
  std::string Scalar(const std::string& sql);
  // Runs `sql` in its own block as `user` (password `user`-pw) and closes the
  // session; the first error's code, 0 when none, its text into `text`.
  int Try(const std::string& user, const std::string& sql, std::string* text = nullptr);
  // Starts a statement that writes one ID, DT, VAL row to ARCH: the engine's
  // WRITE_ARCH when `own`, else a plain SQL insert; the caller adds the fields.
  void StartArchiveWrite(bool own);

  std::uint32_t sesid_ = 0;
  std::uint32_t obj_ = 0;
  std::uint32_t evn_ = 0;

 private:
  // Users admin, writer and reader with passwords "admin-pw" and so on.
  std::optional<test_support::TempDatabase> database_;
};

}  // namespace zelmde_engine_test
