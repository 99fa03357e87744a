// libpq, loaded the first time orvel talks to a server, not at every start.
//
// The engine calls libpq directly for its server backend. Linked as it is,
// libpq and the libraries it pulls in (libldap, GnuTLS, Kerberos, libssl and
// about twenty more) are loaded and bound before main: some 4 ms of the 6 ms
// that a local `orvel sql "SELECT 1"` takes, for a library a local command
// never calls. This file gives the orvel executable (and only it) each libpq
// function the engine calls, as a forwarder to the same function of
// libpq.so.5 opened with dlopen on the first call; the executable links with
// --as-needed, so libpq is no longer among its start-up libraries. The
// definitions are checked against libpq-fe.h's declarations by the compiler
// (a C function of the same name with another type does not compile), and
// a libpq function the engine starts to call without a forwarder here links
// libpq back the usual way (CLI tests check that a local command does not
// load it).
//
// The forwarders are not exported (the executable exports nothing), so
// libpq's calls among its own functions still reach libpq.
//
// Threads: any; the library is opened once (a function-local static) and
// never closed. Failure: a libpq that cannot be opened ends orvel with a
// message and status 1, since the call that needs it has no way to fail.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

namespace {

// clang-format off
#define ORVEL_LIBPQ_FUNCTIONS(X) \
  X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconnectdbParams) X(PQconsumeInput) \
  X(PQencryptPasswordConn) X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQexecPrepared) \
  X(PQfinish) X(PQfname) X(PQfreemem) X(PQftype) X(PQgetResult) X(PQgetisnull) X(PQgetlength) \
  X(PQgetvalue) X(PQnfields) X(PQnotifies) X(PQntuples) X(PQpingParams) X(PQprepare) \
  X(PQputCopyData) X(PQputCopyEnd) X(PQresultErrorField) X(PQresultErrorMessage) \
  X(PQresultStatus) X(PQsetNoticeProcessor) X(PQsocket) X(PQstatus) X(PQtransactionStatus) \
  X(PQconnectStartParams) X(PQconnectPoll) X(PQenterPipelineMode) X(PQexitPipelineMode) \
  X(PQpipelineSync) X(PQpipelineStatus) X(PQsendQuery) X(PQsendQueryParams) X(PQsendPrepare) \
  X(PQsendQueryPrepared) X(PQfformat)
// clang-format on

struct Libpq {
#define ORVEL_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  ORVEL_LIBPQ_FUNCTIONS(ORVEL_LIBPQ_MEMBER)
#undef ORVEL_LIBPQ_MEMBER
};

[[noreturn]] void Unavailable(const char* what) {
  std::fprintf(stderr, "orvel: cannot load libpq.so.5, the PostgreSQL client library: %s\n",
               what != nullptr ? what : "not found");
  std::_Exit(1);
}

Libpq Open() {
  void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) Unavailable(::dlerror());
  Libpq pq;
#define ORVEL_LIBPQ_RESOLVE(name)                                         \
  pq.name = reinterpret_cast<decltype(pq.name)>(::dlsym(library, #name)); \
  if (pq.name == nullptr) Unavailable("it has no " #name);
  ORVEL_LIBPQ_FUNCTIONS(ORVEL_LIBPQ_RESOLVE)
#undef ORVEL_LIBPQ_RESOLVE
  return pq;
}

const Libpq& Pq() {
  static const Libpq pq = Open();
  return pq;
}

}  // namespace

extern "C" {

void PQclear(PGresult* res) { Pq().PQclear(res); }
char* PQcmdStatus(PGresult* res) { return Pq().PQcmdStatus(res); }
char* PQcmdTuples(PGresult* res) { return Pq().PQcmdTuples(res); }
PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values,
                          int expand_dbname) {
  return Pq().PQconnectdbParams(keywords, values, expand_dbname);
}
int PQconsumeInput(PGconn* conn) { return Pq().PQconsumeInput(conn); }
char* PQencryptPasswordConn(PGconn* conn, const char* passwd, const char* user,
                            const char* algorithm) {
  return Pq().PQencryptPasswordConn(conn, passwd, user, algorithm);
}
char* PQerrorMessage(const PGconn* conn) { return Pq().PQerrorMessage(conn); }
PGresult* PQexec(PGconn* conn, const char* query) { return Pq().PQexec(conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
  return Pq().PQexecParams(conn, command, nParams, paramTypes, paramValues, paramLengths,
                           paramFormats, resultFormat);
}
PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams,
                         const char* const* paramValues, const int* paramLengths,
                         const int* paramFormats, int resultFormat) {
  return Pq().PQexecPrepared(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                             resultFormat);
}
void PQfinish(PGconn* conn) { Pq().PQfinish(conn); }
char* PQfname(const PGresult* res, int field_num) { return Pq().PQfname(res, field_num); }
void PQfreemem(void* ptr) { Pq().PQfreemem(ptr); }
Oid PQftype(const PGresult* res, int field_num) { return Pq().PQftype(res, field_num); }
PGresult* PQgetResult(PGconn* conn) { return Pq().PQgetResult(conn); }
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return Pq().PQgetisnull(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return Pq().PQgetlength(res, tup_num, field_num);
}
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return Pq().PQgetvalue(res, tup_num, field_num);
}
int PQnfields(const PGresult* res) { return Pq().PQnfields(res); }
PGnotify* PQnotifies(PGconn* conn) { return Pq().PQnotifies(conn); }
int PQntuples(const PGresult* res) { return Pq().PQntuples(res); }
PGPing PQpingParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  return Pq().PQpingParams(keywords, values, expand_dbname);
}
PGresult* PQprepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                    const Oid* paramTypes) {
  return Pq().PQprepare(conn, stmtName, query, nParams, paramTypes);
}
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
  return Pq().PQputCopyData(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) { return Pq().PQputCopyEnd(conn, errormsg); }
char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return Pq().PQresultErrorField(res, fieldcode);
}
char* PQresultErrorMessage(const PGresult* res) { return Pq().PQresultErrorMessage(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return Pq().PQresultStatus(res); }
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return Pq().PQsetNoticeProcessor(conn, proc, arg);
}
int PQsocket(const PGconn* conn) { return Pq().PQsocket(conn); }
ConnStatusType PQstatus(const PGconn* conn) { return Pq().PQstatus(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) {
  return Pq().PQtransactionStatus(conn);
}
PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values,
                             int expand_dbname) {
  return Pq().PQconnectStartParams(keywords, values, expand_dbname);
}
PostgresPollingStatusType PQconnectPoll(PGconn* conn) { return Pq().PQconnectPoll(conn); }
int PQenterPipelineMode(PGconn* conn) { return Pq().PQenterPipelineMode(conn); }
int PQexitPipelineMode(PGconn* conn) { return Pq().PQexitPipelineMode(conn); }
int PQpipelineSync(PGconn* conn) { return Pq().PQpipelineSync(conn); }
PGpipelineStatus PQpipelineStatus(const PGconn* conn) { return Pq().PQpipelineStatus(conn); }
int PQsendQuery(PGconn* conn, const char* query) { return Pq().PQsendQuery(conn, query); }
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths,
                      const int* paramFormats, int resultFormat) {
  return Pq().PQsendQueryParams(conn, command, nParams, paramTypes, paramValues, paramLengths,
                                paramFormats, resultFormat);
}
int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                  const Oid* paramTypes) {
  return Pq().PQsendPrepare(conn, stmtName, query, nParams, paramTypes);
}
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams,
                        const char* const* paramValues, const int* paramLengths,
                        const int* paramFormats, int resultFormat) {
  return Pq().PQsendQueryPrepared(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                                  resultFormat);
}
int PQfformat(const PGresult* res, int field_num) { return Pq().PQfformat(res, field_num); }

}  // extern "C"
