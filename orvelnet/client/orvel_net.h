// ORVELNet: the client class that a host application uses to talk to the
// data server through the native client library ZelMDE.
//
// Ownership: a client object owns its three handler tables, whose addresses
// ZelMDE is given, and the ANSI copies of the connection settings that each
// of its sessions was opened with: a session's copies are kept until that
// session is closed by CloseSession or the object is released (the password
// copy is wiped when it goes). It is never copied. Close the session
// (CloseSession) before releasing the object (Dispose or destruction), since
// ZelMDE may call through the tables while the session exists.
// Threads: the class creates no thread and takes no lock. One host thread at
// a time uses a client object. ZelMDE may call the handlers on any thread at
// any time; they touch no client object.
// Failure: statuses of ZelMDE are not examined; what ZelMDE reports arrives
// at ORVEL.Base through the handlers. Errors of the table model, of allocation
// and of the date-time range pass to the caller as exceptions.
// Texts with a NUL inside: ZelMDE takes texts as NUL-terminated ANSI copies,
// which would end at the NUL, so an operation given such a text makes no
// native call at all, answers as a request the server refused (a query: the
// empty table named TableName; WriteArch and EventConn: nothing sent) and
// tells ORVEL.Base through ManagerServerHelper::ErrorServer, with the
// object's id (ObjId, or ObjEvn for EventConn), kErrTextHoldsNul and a text
// naming the operation and the argument. No exception is raised for it
// (what the host's receiver throws passes through).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {

namespace client_detail {
class SessionTexts;
}

class ORVELNet {
  // Dispose(bool) is declared first: the virtual slots follow the
  // declaration order, Dispose(bool) and then Dispose().
 protected:
  // With true, performs the release steps (the body of the destructor);
  // with false, does nothing. A subclass that overrides it releases its own
  // resources in its own destructor as well: ~ORVELNet runs Dispose(true) of
  // this class only, since C++ does not dispatch virtually from a destructor.
  virtual void Dispose(bool disposing);

 public:
  // Frees the handler tables and the session copies; makes no call into
  // ZelMDE. Once per object: the destructor then finds nothing left.
  virtual void Dispose();

  // Initialises ZelMDE with the session limit `sesmax` (whatever it reports)
  // and builds the handler tables. Throws std::bad_alloc.
  explicit ORVELNet(std::int32_t sesmax);
  virtual ~ORVELNet();

  ORVELNet(const ORVELNet&) = delete;
  ORVELNet& operator=(const ORVELNet&) = delete;

  // The error number ErrorServer receives when an operation refused a text
  // holding a NUL. ZelMDE's own numbers are positive; the library's are
  // negative, so the two never meet.
  static constexpr std::int32_t kErrTextHoldsNul = -1;

  // ---- Sessions (client/session.cc) ----

  // Opens a session with Host, UserName, UserPass and Port, then its database
  // and event client objects. True when all three were created. False, with
  // no native call, when one of the three texts holds a NUL (its ANSI copy
  // would arrive shorter); false when ZelMDE fails to make the database
  // client object (SessId and ObjId then as it left them, ObjEvn unchanged,
  // nothing closed) or the event client object.
  bool CreateSession();
  // Closes the session SessId and releases the copies it was opened with.
  // Changes no field.
  void CloseSession();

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
  // One SQL statement. With a NUL in sqlstring or TableName: nothing sent,
  // the empty table named TableName, ErrorServer(ObjId, kErrTextHoldsNul).
  DataTable SQLQuery(std::u16string_view sqlstring, std::u16string_view TableName);
  // READ_ARCH: the archived values of `id` at Unix time `dt`. With a NUL in
  // TableName: as SQLQuery.
  DataTable ProcQuery(std::span<const std::int32_t> id, std::int64_t dt,
                      std::u16string_view TableName);
  // READ_ARCH_RANGE: the values of `id` from time_beg to time_end, at most lim.
  // With a NUL in TableName: as SQLQuery.
  DataTable ProcQueryPeriod(std::int32_t id, DateTime time_beg, DateTime time_end,
                            std::u16string_view TableName, std::int32_t lim);
  // The second field's text of record `indexrec` of T_CALC; "" when absent.
  std::u16string CreateData(std::int32_t indexrec);

  // ---- Archive writing (archive/) ----

  // Writes every row of `table` in one block: as calls of procedure
  // `typewrite` when `proc` is true, else as new rows of the table's name.
  // Sends nothing, and calls ErrorServer(ObjId, kErrTextHoldsNul), when a
  // text it would pass holds a NUL: the table's name, `typewrite` (with
  // `proc` true), the name of a column it writes, or a cell of a
  // System.String column.
  void WriteArch(const DataTable& table, bool proc, std::u16string_view typewrite);

  // ---- Events (events/) ----

  // Connects the event client object to the server event `Evn`. With a NUL
  // in Evn or Prm: nothing sent, ErrorServer(ObjEvn, kErrTextHoldsNul).
  void EventConn(std::u16string_view Evn, std::u16string_view Prm);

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
  // The ANSI copies each still open session was opened with, by pointer so
  // that their bytes never move (session.cc).
  std::vector<std::unique_ptr<client_detail::SessionTexts>> openSessionTexts;
};

}  // namespace ORVELNetLib
