// The admin API: databases, users, procedures and calculation texts.
#include <fstream>
#include <iterator>

#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

using zelmde_engine::AdminError;
using zelmde_engine::Role;

class AdminTest : public EngineTest {};

TEST_F(AdminTest, CreateDatabaseRefusesAnExistingFile) {
  EXPECT_THROW(zelmde_engine::CreateDatabase(file(), "admin", "other"), AdminError);
  std::ofstream(dir() / "plain.txt") << "keep me";
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "plain.txt", "admin", "pw"), AdminError);
  std::ifstream in(dir() / "plain.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "new.db", "", "pw"), AdminError);
  EXPECT_THROW(zelmde_engine::CreateDatabase(dir() / "new.db", "admin", ""), AdminError);
  EXPECT_FALSE(std::filesystem::exists(dir() / "new.db"));
}

TEST_F(AdminTest, UsersAreManagedAndTheLastAdminStays) {
  using zelmde_engine::UserInfo;
  auto names = [&] {
    std::string out;
    for (const UserInfo& u : zelmde_engine::ListUsers(file())) {
      out += u.name + ":" + std::string(zelmde_engine::RoleName(u.role)) + " ";
    }
    return out;
  };
  EXPECT_EQ(names(), "admin:admin reader:reader writer:writer ");
  EXPECT_THROW(zelmde_engine::AddUser(file(), "writer", "x", Role::Reader), AdminError);
  EXPECT_THROW(zelmde_engine::RemoveUser(file(), "admin"), AdminError);
  EXPECT_THROW(zelmde_engine::SetRole(file(), "admin", Role::Writer), AdminError);
  EXPECT_THROW(zelmde_engine::RemoveUser(file(), "ghost"), AdminError);
  zelmde_engine::SetRole(file(), "reader", Role::Admin);
  zelmde_engine::SetRole(file(), "admin", Role::Reader);
  zelmde_engine::RemoveUser(file(), "writer");
  EXPECT_EQ(names(), "admin:reader reader:admin ");
  zelmde_engine::SetPassword(file(), "reader", "new-pw");
  EXPECT_FALSE(Open("reader", "reader-pw"));
  EXPECT_TRUE(Open("reader", "new-pw"));
  EXPECT_THROW(zelmde_engine::ListUsers(dir() / "missing.db"), AdminError);
}

TEST_F(AdminTest, PasswordsAreNeverStoredInTheFile) {
  zelmde_engine::AddUser(file(), "carol", "Sup3r-Secret-Phrase", Role::Writer);
  ASSERT_TRUE(Open("carol", "Sup3r-Secret-Phrase"));
  Close();
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(file().string() + suffix, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find("Sup3r-Secret-Phrase"), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("writer-pw"), std::string::npos) << suffix;
  }
}

TEST_F(AdminTest, DefinedProceduresTakeTheirFieldsAsParameters) {
  zelmde_engine::DefineProcedure(file(), "PUT_CALC",
                                 "INSERT INTO T_CALC (ID, TEXT) VALUES (:ID, :TEXT)");
  zelmde_engine::DefineProcedure(file(), "CALC_OF", "SELECT TEXT FROM T_CALC WHERE ID = :ID");
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "WRITE_ARCH", "SELECT 1"), AdminError);
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "BAD", "SELEC 1"), AdminError);
  EXPECT_THROW(zelmde_engine::DefineProcedure(file(), "TWO", "SELECT 1; SELECT 2"), AdminError);
  ASSERT_TRUE(Open("writer", "writer-pw"));
  mMDBCliBlockBeg(obj_, 1);
  mMDBCliProc(obj_, "put_calc", "TABLE_NAME=T_CALC", nullptr, false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  mMDBCliFldText(obj_, "TEXT", 5, "x * 2");
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  Array array;
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "CALC_OF", "", array.get(), false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  ASSERT_EQ(array.Records(), 1);
  EXPECT_EQ(array.Cell(0, 0), "x * 2");
  // A field the procedure has no parameter for is an error, not ignored.
  mMDBCliBlockBeg(obj_, 1);
  mMDBCliProc(obj_, "PUT_CALC", "", nullptr, false, false);
  mMDBCliFldInt(obj_, "IDX", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].text.find("procedure PUT_CALC has no parameter IDX"), std::string::npos)
      << Errors()[0].text;
  // A redefinition reaches a session that ran the old one.
  zelmde_engine::DefineProcedure(file(), "CALC_OF",
                                 "SELECT TEXT || '!' FROM T_CALC WHERE ID = :ID");
  mMDBCliBlockBeg(obj_, 0);
  mMDBCliProc(obj_, "CALC_OF", "", array.get(), false, false);
  mMDBCliFldInt(obj_, "ID", 9);
  mMDBCliPost(obj_);
  mMDBCliBlockEnd(obj_, true, true);
  EXPECT_EQ(array.Cell(0, 0), "x * 2!");
  zelmde_engine::RemoveProcedure(file(), "CALC_OF");
  EXPECT_THROW(zelmde_engine::RemoveProcedure(file(), "CALC_OF"), AdminError);
}

TEST_F(AdminTest, CalcTextsComeInIdOrderWithTheTextSecond) {
  zelmde_engine::PutCalcText(file(), 20, "second");
  zelmde_engine::PutCalcText(file(), 10, "first");
  zelmde_engine::PutCalcText(file(), 20, "second, replaced");
  ASSERT_TRUE(Open("reader", "reader-pw"));
  Array array;
  RunSql("SELECT * FROM T_CALC", &array);
  ASSERT_EQ(array.Records(), 2);
  ASSERT_GE(array.Fields(), 2);
  EXPECT_EQ(array.Cell(0, 1), "first");
  EXPECT_EQ(array.Cell(1, 1), "second, replaced");
}

}  // namespace
}  // namespace zelmde_engine_test
