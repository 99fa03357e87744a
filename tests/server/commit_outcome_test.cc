// A block whose connection dies at a known moment of its exchange, cut by a
// proxy on the loopback (tools/delay_proxy): after COMMIT went to the server
// the outcome cannot be known and is reported so; before, the block is
// reported as not committed and nothing of it is stored.
#include <memory>
#include <string>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/server/backend_fixture.h"
#include "tools/delay_proxy/delay_proxy.h"

namespace server_tests {
namespace {

namespace pg = zelmde_engine::postgres;
using Kind = orvel_base::Received::Kind;

constexpr const char* kUnknown = "the outcome of the commit is unknown";

class CommitOutcome : public BackendTest {
 protected:
  // A writer's session whose every connection passes the proxy, which cuts
  // where `cut` says.
  std::unique_ptr<ORVELNetLib::ORVELNet> CutWriter(delay_proxy::Cut cut) {
    const pg::ServerLogin& login = db().login();
    proxy_ = std::make_unique<delay_proxy::DelayProxy>(
        login.address.host, static_cast<std::uint16_t>(login.address.port),
        std::chrono::microseconds(0));
    proxy_->SetCut(std::move(cut));
    auto client = std::make_unique<ORVELNetLib::ORVELNet>(16);
    client->Host = U(login.address.host + "/" + login.address.database);
    client->Port = proxy_->Start();
    client->UserName = U(db().UserName("writer"));
    client->UserPass = U(TestDatabase::Password("writer"));
    EXPECT_TRUE(client->CreateSession());
    return client;
  }
  std::size_t Stored(int id) {
    const pg::ServerLogin& login = db().login();
    pg::PgConnection super =
        pg::PgConnection::Open(pg::ConnectOptions(login.address, login.user, login.password));
    pg::PgParams params;
    params.Int4(id);
    return std::stoull(
        super.Exec("SELECT count(*) FROM arch WHERE id = $1", params, true).Text(0, 0));
  }
  std::vector<bool> Commits() const {
    std::vector<bool> out;
    for (const auto& call : Calls(Kind::BlockEnd)) out.push_back(call.flag);
    return out;
  }

  std::unique_ptr<delay_proxy::DelayProxy> proxy_;
};

TEST_P(CommitOutcome, ACutAfterCommitWasSentSaysTheOutcomeIsUnknown) {
  auto writer = CutWriter({"COMMIT", /*forward=*/true});
  writer->WriteArch(Rows(*writer, 41, 3, 0), true, U("WRITE_ARCH"));
  EXPECT_EQ(proxy_->Cuts(), 1);
  const std::vector<std::string> errors = ErrorTexts();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find(kUnknown), std::string::npos) << errors.front();
  EXPECT_EQ(ErrorCodes().front(), 8);  // a lost connection: the session aborts
  EXPECT_EQ(Commits(), std::vector<bool>{false});
  EXPECT_FALSE(Calls(Kind::SessionAbort).empty());
  // The server got the COMMIT: the block is there whole, or not at all.
  const std::size_t stored = Stored(41);
  EXPECT_TRUE(stored == 0 || stored == 3) << stored;
  writer->CloseSession();
}

TEST_P(CommitOutcome, ACutBeforeCommitWasSentSaysTheBlockFailed) {
  // The insert's exchange is dropped whole, so COMMIT is never sent.
  auto writer = CutWriter({"INSERT", /*forward=*/false});
  writer->SQLQuery(U("INSERT INTO arch (id, dt, val) VALUES (42, to_timestamp(1600000000), 1)"),
                   U("ARCH"));
  EXPECT_EQ(proxy_->Cuts(), 1);
  const std::vector<std::string> errors = ErrorTexts();
  ASSERT_FALSE(errors.empty());
  for (const std::string& text : errors) {
    EXPECT_EQ(text.find(kUnknown), std::string::npos) << text;
  }
  EXPECT_EQ(ErrorCodes().front(), 8);
  EXPECT_EQ(Commits(), std::vector<bool>{false});
  EXPECT_EQ(Stored(42), 0u);
  writer->CloseSession();
}

INSTANTIATE_TEST_SUITE_P(Server, CommitOutcome, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
