// Consumer of the installed ORVELNet package: makes a local database, opens
// a session through the library and runs a query and a calculation text
// lookup, hearing the block ends through orvel-base: a listener of its own
// and the object collector that a host asks after each operation.
//
//   orvelnet_consumer DATABASE_FILE    (the file must not exist yet)
// Prints the package's version first ("ORVELNet 0.1.0").
// Exit status 0 when every step gave what it should.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "orvelnet/version.h"
#include "orvelnet/stand-ins/orvel-base/object_collector.h"
#include "orvelnet/stand-ins/orvel-base/orvel_base.h"
#include "orvelnet/stand-ins/zelmde-engine/sqlite/admin.h"

namespace {

class BlockEndCounter : public orvel_base::Listener {
 public:
  void OnBlockEnd(std::uint64_t /*objid*/, bool isCommit) override {
    std::lock_guard lock(mutex_);
    ++(isCommit ? commits_ : rollbacks_);
  }
  int Commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
  }

 private:
  mutable std::mutex mutex_;
  int commits_ = 0;
  int rollbacks_ = 0;
};

bool Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvelnet_consumer DATABASE_FILE\n");
    return 2;
  }
  std::printf("ORVELNet %s\n", ORVELNET_VERSION);
  try {
    // Cheap password hashes: this is a test, not a deployment.
    setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
    const std::string file = argv[1];
    zelmde_engine::CreateDatabase(file, "consumer", "consumer-secret");
    zelmde_engine::PutCalcText(file, 7, "a calculation text");

    auto counter = std::make_shared<BlockEndCounter>();
    orvel_base::Subscription subscription = orvel_base::Listen(counter);

    ORVELNetLib::ORVELNet client(4);
    client.Host = ORVELNetLib::FromAnsi(file.c_str());
    client.UserName = u"consumer";
    client.UserPass = u"consumer-secret";
    bool ok = Check(client.CreateSession(), "CreateSession opens the local database");
    if (ok) {
      orvel_base::ObjectCollector outcome(client.ObjId);
      ORVELNetLib::DataTable table = client.SQLQuery(u"SELECT 42 AS ANSWER", u"ANSWERS");
      ok &= Check(outcome.Take().lastBlockCommitted == true, "the collector saw the block commit");
      ok &=
          Check(table.TableName() == u"ANSWERS" && table.Columns().Count() == 1 &&
                    table.Rows().Count() == 1 && table.Rows()[0].Get<std::int32_t>(u"ANSWER") == 42,
                "SQLQuery returns the answer as a table");
      ok &= Check(client.CreateData(0) == u"a calculation text",
                  "CreateData reads the first record of T_CALC");
      ok &= Check(counter->Commits() == 2, "orvel-base heard both blocks commit");
      outcome.Take();
      client.SQLQuery(u"SELECT * FROM NO_SUCH_TABLE", u"NONE");
      const orvel_base::ObjectOutcome failed = outcome.Take();
      // A query's block undoes the failing statement alone and commits.
      ok &= Check(failed.blocksEnded == 1 && failed.errors.size() == 1 &&
                      failed.errors.front().text.find(u"NO_SUCH_TABLE") != std::u16string::npos,
                  "the collector holds the failed statement's error text");
      client.CloseSession();
    }
    client.Dispose();
    return ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelnet_consumer: %s\n", error.what());
    return 1;
  }
}
