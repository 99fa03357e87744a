// Sessions: who may open one, how many at once, and what closing does.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"
#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

class SessionTest : public EngineTest {};

TEST_F(SessionTest, EachRoleOpensWithItsOwnPassword) {
  // The fixture holds the ids of one session at a time, so each pass closes its session before the
  // next user opens one.
  for (const char* user : {"admin", "writer", "reader"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(Open(user, std::string(user) + "-pw"));
    EXPECT_NE(sesid_, 0u);
    // The database object and the event object need different ids, since an ObjAbort note names
    // the lost object by its id alone.
    EXPECT_NE(obj_, evn_);
    Close();
  }
}

TEST_F(SessionTest, RefusedOpensReturnZeroAndTouchNoId) {
  std::ofstream(dir() / "garbage.db") << "this is not a database at all, just text";
  struct Case {
    const char* what;
    std::string host;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"wrong password", file().string(), "writer", "reader-pw"},
      {"empty password", file().string(), "writer", ""},
      {"unknown user", file().string(), "nobody", "writer-pw"},
      {"user name in another case", file().string(), "Writer", "writer-pw"},
      {"null password", file().string(), "writer", nullptr},
      {"null user", file().string(), nullptr, "writer-pw"},
      {"missing file", (dir() / "missing.db").string(), "writer", "writer-pw"},
      {"not a database", (dir() / "garbage.db").string(), "writer", "writer-pw"},
      {"a folder", dir().string(), "writer", "writer-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 777 is a marker: a refused open that wrote anything to the id, even zero, would change it.
    std::uint32_t sesid = 777;
    NativeBool flag = 0;
    EXPECT_EQ(MDSesOpen(c.host.c_str(), c.user, c.password, &kSessionHandlers, &sesid, &flag, 0),
              MDE_FAILED);
    EXPECT_EQ(sesid, 777u);
  }
}

// Each refusal says why, and only the login itself reads alike for an
// unknown user and a wrong password. None of them blocks: a FIFO is never
// opened for reading.
TEST_F(SessionTest, RefusedOpensSayWhyWithoutBlocking) {
  // Opening a FIFO for reading waits until someone writes to it, so an open that did not look at
  // the file type first would hang the test here.
  const std::filesystem::path fifo = dir() / "fifo.db";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // SQLite's header is 100 bytes long. The 200 dashes take garbage.db past that length, so it is
  // refused for its content, while the 15 bytes of short.db are refused for their length.
  std::ofstream(dir() / "garbage.db") << std::string(200, '-') + "not a database, just text";
  std::ofstream(dir() / "short.db") << "SQLite format 3";
  std::ofstream(dir() / "empty.db").flush();
  std::string whole;
  {
    std::ifstream in(file(), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  // More than two pages of 4096 bytes are needed: half the file then still holds a full header and
  // fails on its missing pages, and garbling from byte 4096 on has something to overwrite.
  ASSERT_GT(whole.size(), 8192u);
  std::ofstream(dir() / "truncated.db", std::ios::binary) << whole.substr(0, whole.size() / 2);
  {
    // The header and the first page kept, every other page garbled.
    std::string garbled = whole;
    // The cast keeps the low byte of the product, so the bytes run 0, 131, 6 and so on from offset
    // 4096. Length and header stay as they were, which leaves the damage to be found in the pages
    // themselves.
    for (std::size_t i = 4096; i < garbled.size(); ++i) garbled[i] = static_cast<char>(i * 131);
    std::ofstream(dir() / "garbled.db", std::ios::binary) << garbled;
  }
  // A sound SQLite file without the engine's tables, to be refused for what it lacks and not as
  // damaged. The connection lives until the end of this statement, so the pointer from get() stays
  // valid while Exec runs.
  zelmde_engine::Exec(zelmde_engine::OpenConnection((dir() / "other.db").string(),
                                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                          .get(),
                      "CREATE TABLE T (A)");
  struct Case {
    std::filesystem::path host;
    const char* user;
    const char* password;
    const char* says;
  };
  const Case cases[] = {
      {file(), "writer", "reader-pw", "wrong user name or password"},
      {file(), "nobody", "writer-pw", "wrong user name or password"},
      {dir() / "missing.db", "writer", "writer-pw", "there is no such file"},
      {dir(), "writer", "writer-pw", "not a regular file"},
      {fifo, "writer", "writer-pw", "not a regular file"},
      {"/dev/zero", "writer", "writer-pw", "not a regular file"},
      {dir() / "garbage.db", "writer", "writer-pw", "not a database or damaged (no SQLite header)"},
      {dir() / "empty.db", "writer", "writer-pw", "not a database or damaged"},
      {dir() / "short.db", "writer", "writer-pw",
       "not a database or damaged (shorter than its header)"},
      {dir() / "truncated.db", "writer", "writer-pw",
       "not a database or damaged (shorter than its pages)"},
      {dir() / "garbled.db", "writer", "writer-pw", "not a database or damaged"},
      {dir() / "other.db", "writer", "writer-pw", "is not a zelmde-engine database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.string() + " " + c.user);
    std::uint32_t sesid = 777;
    NativeBool flag = 0;
    EXPECT_EQ(MDSesOpen(c.host.c_str(), c.user, c.password, &kSessionHandlers, &sesid, &flag, 0),
              MDE_FAILED);
    EXPECT_EQ(sesid, 777u);
    std::string why = zelmde_engine::LastOpenFailure();
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    // The reason may name the file but must not repeat the password that was tried.
    EXPECT_EQ(why.find(c.password), std::string::npos) << why;
  }
  ASSERT_TRUE(Open("writer", "writer-pw"));
  // A successful open clears the reason left by the last refusal.
  EXPECT_EQ(zelmde_engine::LastOpenFailure(), "");
}

// A full disk is reported as one, at login and while writing. The login case
// needs a small file system of its own (tmpfs, which root can mount).
TEST_F(SessionTest, FullDiskIsReportedAsFull) {
  ASSERT_TRUE(Open("admin", "admin-pw"));
  RunSql("CREATE TABLE B (V BLOB)");
  Array count;
  // The cap below is set to the present page count, so the file cannot grow, and a blob of 1000000
  // bytes needs about 245 pages of 4096.
  RunSql("PRAGMA page_count", &count);
  ASSERT_EQ(count.Records(), 1);
  Recorder::Instance().Clear();
  // SQLite's own limit on this connection's pages stands in for the disk.
  RunSql("PRAGMA max_page_count = " + count.Cell(0, 0) +
         "; INSERT INTO B VALUES (zeroblob(1000000))");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].text.find("the disk is full"), std::string::npos) << Errors()[0].text;
  Close();

  const std::filesystem::path mount_point = dir() / "small";
  std::filesystem::create_directory(mount_point);
  // By the time the test is skipped here, the writing case above has run and its checks count.
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "): the login case is not run";
  }
  // Unmounts on every way out of the test body, a failed ASSERT included, and so before the
  // fixture's TearDown. MNT_DETACH lets this succeed even while a file there is still open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::filesystem::path db = mount_point / "full.db";
  // Created while there is still room, because the filler below takes the rest of the same 1 MB.
  zelmde_engine::CreateDatabase(db, "admin", "admin-pw");
  {
    // Every byte left taken.
    std::ofstream filler(mount_point / "filler", std::ios::binary);
    std::string block(4096, 'x');
    // The condition does the writing; the loop ends when the stream reports that a block could not
    // be written. Leaving the scope closes the file before the login is tried.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  std::uint32_t sesid = 0;
  NativeBool flag = 0;
  EXPECT_EQ(MDSesOpen(db.c_str(), "admin", "admin-pw", &kSessionHandlers, &sesid, &flag, 0),
            MDE_FAILED);
  std::string why = zelmde_engine::LastOpenFailure();
  EXPECT_NE(why.find("the disk is full"), std::string::npos) << why;
  // With the space given back the same login succeeds, so the refused one left the database
  // usable.
  std::filesystem::remove(mount_point / "filler");
  EXPECT_EQ(MDSesOpen(db.c_str(), "admin", "admin-pw", &kSessionHandlers, &sesid, &flag, 0),
            MDE_OK);
  // This id is a local one that the fixture does not know, so the test has to close the session
  // itself.
  MDESesClose(sesid);
}

TEST_F(SessionTest, SessionLimitOfInitHoldsAndFreesOnClose) {
  ASSERT_EQ(MDEInit(2), MDE_OK);
  std::uint32_t a = 0, b = 0, c = 0;
  NativeBool flag = 0;
  const std::string host = file().string();
  EXPECT_EQ(MDSesOpen(host.c_str(), "reader", "reader-pw", &kSessionHandlers, &a, &flag, 0),
            MDE_OK);
  EXPECT_EQ(MDSesOpen(host.c_str(), "reader", "reader-pw", &kSessionHandlers, &b, &flag, 0),
            MDE_OK);
  EXPECT_EQ(MDSesOpen(host.c_str(), "reader", "reader-pw", &kSessionHandlers, &c, &flag, 0),
            MDE_FAILED);
  EXPECT_EQ(zelmde_engine::LastOpenFailure(), "the limit of 2 open sessions is reached");
  // Closing one of the two sessions frees its place at once, and the open that was just refused
  // now succeeds.
  EXPECT_EQ(MDESesClose(a), MDE_OK);
  EXPECT_EQ(MDSesOpen(host.c_str(), "reader", "reader-pw", &kSessionHandlers, &c, &flag, 0),
            MDE_OK);
  MDESesClose(b);
  MDESesClose(c);
  // Raises the limit again so that later tests in this process are not held to two sessions.
  ASSERT_EQ(MDEInit(64), MDE_OK);
}

TEST_F(SessionTest, CloseRollsBackTheOpenBlockAndEndsTheObjects) {
  ASSERT_TRUE(Open("writer", "writer-pw"));
  // Copies, because the ids are still needed after the close to show that they no longer work.
  std::uint32_t sesid = sesid_, obj = obj_;
  mMDBCliBlockBeg(obj, 1);
  mMDBCliRowNew(obj, "T_CALC", "");
  mMDBCliFldInt(obj, "ID", 1);
  mMDBCliFldText(obj, "TEXT", 3, "abc");
  // The row is posted but its block is still open, so the close has to undo it.
  mMDBCliPost(obj);
  EXPECT_EQ(MDESesClose(sesid), MDE_OK);
  // The session was closed without the fixture's Close, so the id goes back to its initial 0 and
  // no longer names a closed session.
  sesid_ = 0;

  auto notes = Recorder::Instance().Notes();
  // Exactly two notes, in this order: the block ends without commit before the session reports its
  // close. An ordinary close sends no ObjAbort.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, Note::Kind::BlockEnd);
  EXPECT_FALSE(notes[0].commit);
  EXPECT_EQ(notes[1].kind, Note::Kind::SesClose);
  EXPECT_EQ(notes[1].id, sesid);
  // The object is gone, the session too, and nothing was written.
  EXPECT_EQ(mMDBCliBlockBeg(obj, 0), MDE_FAILED);
  EXPECT_EQ(MDESesClose(sesid), MDE_FAILED);
  ASSERT_TRUE(Open("reader", "reader-pw"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_CALC"), "0");
}

TEST_F(SessionTest, UnusableDatabaseAbortsTheSessionAndItsObjects) {
  ASSERT_TRUE(Open("writer", "writer-pw"));
  std::uint32_t sesid = sesid_, obj = obj_, evn = evn_;
  // Every page of the file overwritten and the log gone: the next block
  // cannot read the database any more.
  {
    // Opening with both in and out keeps the file and writes over it in place from the start,
    // header included; out alone would cut it to zero length first.
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    std::string junk(64 * 1024, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // In WAL mode SQLite reads a page from the log when a newer copy is there, so a log left behind
  // could still supply good pages.
  std::filesystem::remove(file().string() + "-wal");
  Array array;
  RunSql("SELECT * FROM ARCH", &array);
  // The abort may arrive after RunSql has returned, hence the wait. The object aborts are read
  // right after it, so they must have been recorded before the SesAbort note.
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::SesAbort, 1));
  auto aborts = Recorder::Instance().Of(Note::Kind::ObjAbort);
  ASSERT_EQ(aborts.size(), 2u);
  // The database object is reported before the event object, both under the id of their session.
  EXPECT_EQ(aborts[0].id, sesid);
  EXPECT_EQ(aborts[0].obj, obj);
  EXPECT_EQ(aborts[1].obj, evn);
  auto errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].code, 8);
  EXPECT_EQ(mMDBCliBlockBeg(obj, 0), MDE_FAILED);
  // An aborted session still has to be closed by the client, and that close succeeds, unlike a
  // second close of the same session.
  EXPECT_EQ(MDESesClose(sesid), MDE_OK);
  sesid_ = 0;
}

}  // namespace
}  // namespace zelmde_engine_test
