// ORVELNet: the client class that a host application uses to talk to the
// data server through the native client library ZelMDE.
//
// Ownership: a client object owns its three handler tables, whose addresses
// ZelMDE is given, and the ANSI copies of its connection settings that the
// open session may read. It is never copied. Close the session
// (CloseSession) before releasing the object (Dispose or destruction), since
// ZelMDE may call through the tables while the session exists.
// Threads: the class creates no thread and takes no lock. One host thread at
// a time uses a client object. ZelMDE may call the handlers on any thread at
// any time; they touch no client object.
// Failure: statuses of ZelMDE are not examined; what ZelMDE reports arrives
// at ORVEL.Base through the handlers. Errors of the table model, of allocation
// and of the date-time range pass to the caller as exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {

class ORVELNet {
 public:
  // Initialises ZelMDE with the session limit `sesmax` (whatever it reports)
  // and builds the handler tables. Throws std::bad_alloc.
  explicit ORVELNet(std::int32_t sesmax);
  virtual ~ORVELNet();

  ORVELNet(const ORVELNet&) = delete;
  ORVELNet& operator=(const ORVELNet&) = delete;

  // ---- Sessions (client/session.cc) ----

  // Opens a session with Host, UserName, UserPass and Port, then its database
  // and event client objects. True when all three were created.
  bool CreateSession();
  // Closes the session SessId. Changes no field.
  void CloseSession();
  // Frees the handler tables; makes no call into ZelMDE. Once per object.
  // Virtual, as Dispose(bool) is: a host's subclass may extend either.
  virtual void Dispose();

  // ---- Time (client/unix_time.cc) ----

  // Local wall-clock `dt` as Unix seconds, with the zone's offset of now;
  // the fraction of a second is dropped toward zero.
  std::int64_t DateTimeToUnixTime(DateTime dt) const;
  // Unix seconds as local wall-clock time, with the zone's offset of now.
  // Throws std::overflow_error or std::out_of_range outside the DateTime range.
  DateTime UnixTimeToDateTime(std::int64_t unixtime) const;

  // ---- Queries (query/) ----

  // Converts a filled result array into a table named TableName. The array is
  // only read. Throws DuplicateNameException for two fields of one name.
  DataTable GetDataTable(MDArray* pArr, std::u16string_view TableName) const;
  DataTable SQLQuery(std::u16string_view sqlstring, std::u16string_view TableName);
  // READ_ARCH: the archived values of `id` at Unix time `dt`.
  DataTable ProcQuery(std::span<const std::int32_t> id, std::int64_t dt,
                      std::u16string_view TableName);
  // READ_ARCH_RANGE: the values of `id` from time_beg to time_end, at most lim.
  DataTable ProcQueryPeriod(std::int32_t id, DateTime time_beg, DateTime time_end,
                            std::u16string_view TableName, std::int32_t lim);
  // The second field's text of record `indexrec` of T_CALC; "" when absent.
  std::u16string CreateData(std::int32_t indexrec);

  // ---- Archive writing (archive/) ----

  // Writes every row of `table` in one block: as calls of procedure
  // `typewrite` when `proc` is true, else as new rows of the table's name.
  void WriteArch(const DataTable& table, bool proc, std::u16string_view typewrite);

  // ---- Events (events/) ----

  // Connects the event client object to the server event `Evn`.
  void EventConn(std::u16string_view Evn, std::u16string_view Prm);

 protected:
  // With true, frees the handler tables (the body of the destructor).
  virtual void Dispose(bool disposing);

 private:
  bool InitMDE(std::int32_t sesmax);

  std::unique_ptr<SesCliEvent> sesevent;
  std::unique_ptr<MDBCliEvent> objectevent;
  std::unique_ptr<MDVCliEvent> objEventCliEvn;
  MDError err = MDE_FAILED;

 public:
  std::optional<std::u16string> Host;
  std::optional<std::u16string> UserName;
  std::optional<std::u16string> UserPass;
  std::int32_t Port = 0;
  std::uint32_t SessId = 0;
  std::uint32_t ObjId = 0;
  std::uint32_t ObjEvn = 0;
  bool IsConnect = false;

 private:
  // The ANSI copies handed to MDSesOpen, kept for as long as ZelMDE may read
  // them: until the next CreateSession or the release. Held by pointer so
  // that replacing them never moves bytes ZelMDE was given (short texts live
  // inside an AnsiCopy).
  std::unique_ptr<const AnsiCopy> sessionHost;
  std::unique_ptr<const AnsiCopy> sessionUser;
  std::unique_ptr<const AnsiCopy> sessionPass;
};

}  // namespace ORVELNetLib
