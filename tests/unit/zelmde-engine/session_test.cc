// Sessions: who may open one, how many at once, and what closing does.
#include <fstream>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

class SessionTest : public EngineTest {};

TEST_F(SessionTest, EachRoleOpensWithItsOwnPassword) {
  for (const char* user : {"admin", "writer", "reader"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(Open(user, std::string(user) + "-pw"));
    EXPECT_NE(sesid_, 0u);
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
    std::uint32_t sesid = 777;
    NativeBool flag = 0;
    EXPECT_EQ(MDSesOpen(c.host.c_str(), c.user, c.password, &kSessionHandlers, &sesid, &flag, 0),
              MDE_FAILED);
    EXPECT_EQ(sesid, 777u);
  }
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
  EXPECT_EQ(MDESesClose(a), MDE_OK);
  EXPECT_EQ(MDSesOpen(host.c_str(), "reader", "reader-pw", &kSessionHandlers, &c, &flag, 0),
            MDE_OK);
  MDESesClose(b);
  MDESesClose(c);
  ASSERT_EQ(MDEInit(64), MDE_OK);
}

TEST_F(SessionTest, CloseRollsBackTheOpenBlockAndEndsTheObjects) {
  ASSERT_TRUE(Open("writer", "writer-pw"));
  std::uint32_t sesid = sesid_, obj = obj_;
  mMDBCliBlockBeg(obj, 1);
  mMDBCliRowNew(obj, "T_CALC", "");
  mMDBCliFldInt(obj, "ID", 1);
  mMDBCliFldText(obj, "TEXT", 3, "abc");
  mMDBCliPost(obj);
  EXPECT_EQ(MDESesClose(sesid), MDE_OK);
  sesid_ = 0;

  auto notes = Recorder::Instance().Notes();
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
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    std::string junk(64 * 1024, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  std::filesystem::remove(file().string() + "-wal");
  Array array;
  RunSql("SELECT * FROM ARCH", &array);
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::SesAbort, 1));
  auto aborts = Recorder::Instance().Of(Note::Kind::ObjAbort);
  ASSERT_EQ(aborts.size(), 2u);
  EXPECT_EQ(aborts[0].id, sesid);
  EXPECT_EQ(aborts[0].obj, obj);
  EXPECT_EQ(aborts[1].obj, evn);
  auto errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].code, 8);
  EXPECT_EQ(mMDBCliBlockBeg(obj, 0), MDE_FAILED);
  EXPECT_EQ(MDESesClose(sesid), MDE_OK);
  sesid_ = 0;
}

}  // namespace
}  // namespace zelmde_engine_test
