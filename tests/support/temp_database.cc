/*
 * Creates a database with three users through the engine's administration, then reads the file
 * directly through SQLite. Rows does all the reading: it opens a read-only connection for each
 * call and joins columns into text, and Scalar and IntegrityCheck only reshape its result. The
 * passwords kept at construction are the ones Password hands out later.
 */
#include "tests/support/temp_database.h"

#include <cstdio>
#include <random>
#include <utility>

#include "stand-ins/zelmde-engine/core/admin.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace test_support {
namespace {

std::string RandomHex() {
  std::random_device random;
  char hex[17];
  // Two 32-bit values at eight digits each make 16 characters; the 17th is the terminator.
  std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
  return hex;
}

}  // namespace

TempDatabase::Passwords TempDatabase::Passwords::Plain() {
  return {"admin-pw", "writer-pw", "reader-pw"};
}

TempDatabase::Passwords TempDatabase::Passwords::Unique() {
  const std::string secret = RandomHex();
  return {"admin-Pw-" + secret, "writer-Pw-" + secret, "reader-Pw-" + secret};
}

// file_ is built from folder_, so folder_ must stay declared before it in the class.
TempDatabase::TempDatabase(Passwords passwords, std::string_view prefix)
    : folder_(prefix), file_(folder_ / "test.db"), passwords_(std::move(passwords)) {
  const auto admin = zelmde_engine::AdministrationFor({file_.string(), 0, "", ""});
  // The database must exist, with its admin, before users can be added.
  admin->CreateDatabase("admin", passwords_.admin);
  admin->AddUser("writer", passwords_.writer, zelmde_engine::Role::Writer);
  admin->AddUser("reader", passwords_.reader, zelmde_engine::Role::Reader);
}

std::string TempDatabase::Password(std::string_view user) const {
  if (user == "admin") return passwords_.admin;
  if (user == "writer") return passwords_.writer;
  if (user == "reader") return passwords_.reader;
  return "";
}

std::vector<std::string> TempDatabase::Rows(const std::string& sql) const {
  const zelmde_engine::Connection db =
      zelmde_engine::OpenConnection(file_.string(), SQLITE_OPEN_READONLY);
  // Waits up to 10 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 10000);
  const zelmde_engine::Statement statement = zelmde_engine::Prepare(db.get(), sql);
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
      if (i != 0) row += '|';
      row += zelmde_engine::ColumnText(statement.get(), i);
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on any code but SQLITE_ROW, so this tells a finished query from a failed one.
  zelmde_engine::Check(db.get(), rc);
  return rows;
}

std::string TempDatabase::Scalar(const std::string& sql) const {
  const std::vector<std::string> rows = Rows(sql);
  if (rows.empty()) return "";
  // "5|abc" gives "5"; with a single column find returns npos and substr keeps the whole row.
  return rows.front().substr(0, rows.front().find('|'));
}

std::string TempDatabase::IntegrityCheck() const {
  std::string answer;
  for (const std::string& row : Rows("PRAGMA integrity_check")) {
    answer += (answer.empty() ? "" : "\n") + row;
  }
  return answer;
}

}  // namespace test_support
