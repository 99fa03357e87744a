// What the server's events promise against other logins and failed
// transactions: nobody moves, drops or locks another login's cursors, no
// reader delays a writer, a transaction that does not commit takes no event
// numbers (so a gap means loss and nothing else), and the log keeps exactly
// what its retention says.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using Kind = orvel_base::Received::Kind;
namespace pg = zelmde_engine::postgres;

class ServerEvents : public BackendTest {
 protected:
  // The counts of the lost-events notices received so far.
  std::vector<int> Losses() const {
    std::vector<int> out;
    for (const auto& call : Calls(Kind::CliEvent)) {
      if (call.event.Evn == U("ZELMDE_EVENTS_LOST")) out.push_back(call.event.FldValue.vInt);
    }
    return out;
  }
  // Subscribes durably under `name` as the reader and leaves again, so that
  // the cursor is stored at the log's end.
  void CreateSubscriber(const std::string& name) {
    auto reader = Connect("reader");
    reader->EventConn(U("ARCH"), U("SUBSCRIBER=" + name));
    reader->CloseSession();
  }
  // Runs `sql` as `user` in a connection of its own; true when it succeeded.
  bool Runs(const std::string& user, const std::string& sql) {
    pg::PgConnection connection = Raw(user);
    try {
      connection.Exec("SET lock_timeout = '10s'");
      connection.Exec(sql.c_str());
      return true;
    } catch (const pg::PgError&) {
      return false;
    }
  }
  std::int64_t Scalar(const std::string& sql) {
    pg::PgConnection super = Raw("");
    pg::PgParams none;
    return std::stoll(super.Exec(sql.c_str(), none, true).Text(0, 0));
  }
  // Waits until exactly `count` live backends hold event keys: a
  // subscriber's reader registers its key when its thread starts, and a
  // backend ends a moment after its client has gone.
  bool WaitForKeys(int count) {
    const char* live =
        "SELECT count(*) FROM zelmde_event_keys WHERE pid IN (SELECT pid FROM pg_stat_activity)";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Scalar(live) != count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Scalar(live) == count;
  }
  // The reader's login may no longer read the event log (Closed) or may
  // again (Opened): while it is closed, whatever a subscriber delivers came
  // from signed notifications alone.
  void SetLogReadable(bool readable) {
    const std::string reader = pg::QuoteIdentifier(db().login().address.database + "_reader");
    Raw("").Exec((readable ? "GRANT SELECT ON zelmde_event_log TO " + reader
                           : "REVOKE SELECT ON zelmde_event_log FROM " + reader)
                     .c_str());
  }
  // A subscriber of ARCH (the reader) whose key is registered, with the log
  // then closed to it.
  std::unique_ptr<ORVELNetLib::ORVELNet> SubscriberWithTheLogClosed(
      const std::string& params = "") {
    auto subscriber = Connect("reader");
    subscriber->EventConn(U("ARCH"), U(params));
    EXPECT_TRUE(WaitForKeys(1));
    SetLogReadable(false);
    return subscriber;
  }
};

// The statements with which a reader or a writer once moved, forged, dropped
// or locked other subscribers' cursors are refused, and the subscriber they
// aimed at then receives every event once, with no notice of a loss.
TEST_P(ServerEvents, NoLoginMovesDropsOrLocksAnothersCursor) {
  CreateSubscriber("mirror1");
  struct Case {
    const char* user;
    const char* sql;
  };
  const Case refused[] = {
      {"reader", "UPDATE zelmde_subscribers SET position = position + 3 WHERE name = 'mirror1'"},
      {"reader", "INSERT INTO zelmde_subscribers (name, position) VALUES ('mirror2', 9e18)"},
      {"writer", "UPDATE zelmde_subscribers SET position = position + 3"},
      {"writer", "DELETE FROM zelmde_subscribers"},
      {"reader", "LOCK TABLE zelmde_subscribers IN ACCESS EXCLUSIVE MODE"},
      {"writer", "LOCK TABLE zelmde_subscribers IN SHARE MODE"},
      {"reader", "SELECT * FROM zelmde_subscribers"},
      {"writer", "SELECT * FROM zelmde_cursors FOR UPDATE"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
    EXPECT_FALSE(Runs(c.user, c.sql));
  }
  // Another login's cursor of the same name is its own, not the reader's.
  EXPECT_TRUE(Runs("writer", "SELECT zelmde_save_cursor('mirror1', 9000000000000000000)"));
  pg::PgConnection reader = Raw("reader");
  pg::PgParams none;
  EXPECT_EQ(reader.Exec("SELECT count(*) FROM zelmde_cursors", none, true).Text(0, 0), "1");

  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 1, 5, 0), true, U("WRITE_ARCH"));
  auto mirror = Connect("reader");
  mirror->EventConn(U("ARCH"), U("SUBSCRIBER=mirror1"));
  ASSERT_TRUE(WaitForEvents(5));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}));
  EXPECT_TRUE(Losses().empty());
}

// The numbering takes no lock any login can take: no engine function uses
// an advisory lock, a reader cannot lock the counter or the tables writers
// write, and a writer commits while a reader holds the advisory lock the
// numbering once used.
TEST_P(ServerEvents, NoReaderCanDelayAWriter) {
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_proc WHERE proname LIKE 'zelmde%' AND "
                   "prosrc ILIKE '%advisory%'"),
            0);
  for (const char* sql : {
           "SELECT * FROM zelmde_event_counter FOR UPDATE",
           "SELECT * FROM zelmde_event_counter FOR KEY SHARE",
           "LOCK TABLE zelmde_event_counter IN ROW EXCLUSIVE MODE",
           "LOCK TABLE zelmde_event_log IN SHARE MODE",
           "LOCK TABLE arch IN SHARE MODE",
           "SELECT * FROM arch FOR KEY SHARE",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(Runs("reader", sql));
  }
  pg::PgConnection reader = Raw("reader");
  reader.Exec("SELECT pg_advisory_lock(6504689131548114945)");  // "ZELMDE" 1
  pg::PgConnection writer = Raw("writer");
  writer.Exec("SET lock_timeout = '5s'");
  writer.Exec("BEGIN");
  writer.Exec("INSERT INTO arch (id, dt, val) VALUES (1, to_timestamp(1700000000), 1)");
  EXPECT_NO_THROW(writer.Exec("COMMIT"));
}

// A transaction that numbered its events and then did not commit gives the
// numbers back: the next event follows the last committed one, and no
// subscriber hears of a loss.
TEST_P(ServerEvents, ATransactionThatDoesNotCommitTakesNoNumbers) {
  const char* endings[] = {
      "ROLLBACK",
      "SELECT 1 / 0",  // fails the transaction after its events were numbered
  };
  CreateSubscriber("durable");
  auto plain = Connect("reader");
  plain->EventConn(U("ARCH"), U(""));
  pg::PgConnection writer = Raw("writer");
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    writer.Exec("BEGIN");
    writer.Exec("SET CONSTRAINTS ALL IMMEDIATE");
    writer.Exec(
        "INSERT INTO arch (id, dt, val) "
        "SELECT 9, to_timestamp(1700000000 + i), i FROM generate_series(1, 500) i");
    try {
      writer.Exec(ending);
    } catch (const pg::PgError&) {
    }
    writer.Exec("ROLLBACK");
  }
  auto engine = Connect("writer");
  engine->WriteArch(Rows(*engine, 2, 1, 7), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(1));
  auto durable = Connect("reader");
  durable->EventConn(U("ARCH"), U("SUBSCRIBER=durable"));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events(), (std::vector<Seen>{{2, 7}, {2, 7}}));
  EXPECT_TRUE(Losses().empty());
  EXPECT_EQ(Scalar("SELECT coalesce(max(last), 0) FROM zelmde_event_log"), 1);
}

// With at most 3 events kept, 5 single events later a subscriber from the
// start hears that exactly 2 were lost and receives exactly the other 3; by
// time, the rows numbered longer ago than the keep time go at the next
// commit that checks (at most once a minute) and every younger one stays.
TEST_P(ServerEvents, TheLogKeepsExactlyWhatItsRetentionSays) {
  CreateSubscriber("late");
  pg::SetServerEventRetention(db().login(), std::chrono::hours(72), 3);
  auto writer = Connect("writer");
  for (int i = 0; i < 5; ++i) writer->WriteArch(Rows(*writer, 1, 1, i), true, U("WRITE_ARCH"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_event_log"), 3);
  auto late = Connect("reader");
  late->EventConn(U("ARCH"), U("SUBSCRIBER=late"));
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(Losses(), std::vector<int>{2});

  pg::SetServerEventRetention(db().login(), std::chrono::hours(1), std::nullopt);
  for (int i = 5; i < 8; ++i) writer->WriteArch(Rows(*writer, 1, 1, i), true, U("WRITE_ARCH"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_event_log"), 6) << "no bound of count now";
  pg::PgConnection super = Raw("");
  super.Exec(
      "UPDATE zelmde_event_log SET raised = now() - interval '61 minutes' WHERE last <= 6; "
      "UPDATE zelmde_event_log SET raised = now() - interval '59 minutes' WHERE last = 7; "
      "UPDATE zelmde_event_counter SET next_trim = '-infinity'");  // the next check is due
  writer->WriteArch(Rows(*writer, 1, 1, 8), true, U("WRITE_ARCH"));
  pg::PgResult kept = super.Exec("SELECT last FROM zelmde_event_log ORDER BY last");
  ASSERT_EQ(kept.Rows(), 3);
  EXPECT_EQ(kept.Text(0, 0), "7");
  EXPECT_EQ(kept.Text(2, 0), "9");
}

// A durable subscriber whose connection dies after it handled events but
// before it could store its cursor (an admin holds the cursors' table
// locked), and which returns in the same process under the same name, goes
// on after those events instead of receiving them again.
TEST_P(ServerEvents, AnUnsavedCursorIsKeptByTheProcessAcrossALostConnection) {
  CreateSubscriber("mirror");
  pg::PgConnection admin = Raw("");
  auto writer = Connect("writer");
  {
    auto first = Connect("reader");
    first->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
    admin.Exec("BEGIN");
    admin.Exec("LOCK TABLE zelmde_subscribers IN ACCESS EXCLUSIVE MODE");
    writer->WriteArch(Rows(*writer, 1, 2, 0), true, U("WRITE_ARCH"));
    ASSERT_TRUE(WaitForEvents(2));
    pg::PgParams params;
    params.Text(db().UserName("reader"));
    admin.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1", params);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls(Kind::SessionAbort).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Calls(Kind::SessionAbort).size(), 1u);
  }
  pg::PgParams none;
  EXPECT_EQ(admin.Exec("SELECT position FROM zelmde_subscribers", none, true).Text(0, 0), "0")
      << "the cursor was never stored";
  admin.Exec("COMMIT");
  listener_->Clear();
  auto again = Connect("reader");
  again->EventConn(U("ARCH"), U("SUBSCRIBER=mirror"));
  writer->WriteArch(Rows(*writer, 2, 1, 10), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events(), (std::vector<Seen>{{2, 10}}));
}

// A row with a fraction of a second in its time, inserted by another
// client, arrives with the fraction: DT as Unix seconds in a double.
TEST_P(ServerEvents, AFractionalTimeFromAnotherClientArrivesWhole) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  pg::PgConnection writer = Raw("writer");
  writer.Exec(
      "INSERT INTO arch (id, dt, val) VALUES (5, to_timestamp(1700000000.25), 1), "
      "(6, to_timestamp(1700000001), 2)");  // one of each kind in one log row
  ASSERT_TRUE(WaitForEvents(2));
  std::vector<ORVELBase::ValCliEvn> times;
  for (const auto& call : Calls(Kind::CliEvent)) {
    if (call.event.NameField == U("DT")) times.push_back(call.event.FldValue);
  }
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0].typeField, ORVELBase::EnumTypeField::Double);
  EXPECT_EQ(times[0].vDouble, 1700000000.25);
}

// The numbering's lock, held directly: a writer whose events are numbered
// (SET CONSTRAINTS ALL IMMEDIATE numbers them at once) holds every other
// writer's commit until it ends, and the numbers follow the commits.
TEST_P(ServerEvents, NumberedEventsHoldOtherCommitsUntilTheirTransactionEnds) {
  auto reader = Connect("reader");
  reader->EventConn(U("ARCH"), U(""));
  pg::PgConnection first = Raw("writer");
  pg::PgConnection second = Raw("writer");
  pg::PgParams none;
  const std::string secondPid = second.Exec("SELECT pg_backend_pid()", none, true).Text(0, 0);
  first.Exec("BEGIN");
  first.Exec("INSERT INTO arch (id, dt, val) VALUES (1, to_timestamp(1700000000), 1)");
  first.Exec("SET CONSTRAINTS ALL IMMEDIATE");
  std::atomic<bool> committed{false};
  std::atomic<bool> failed{false};
  std::thread other([&] {
    try {
      second.Exec("INSERT INTO arch (id, dt, val) VALUES (2, to_timestamp(1700000000), 2)");
    } catch (const pg::PgError&) {
      failed = true;
    }
    committed = true;
  });
  // Until the second commit either waits for a lock or (wrongly) is done.
  pg::PgConnection watcher = Raw("");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waiting = false;
  while (!waiting && !committed && std::chrono::steady_clock::now() < until) {
    waiting = watcher
                  .Exec(("SELECT 1 FROM pg_stat_activity WHERE pid = " + secondPid +
                         " AND wait_event_type = 'Lock'")
                            .c_str())
                  .Rows() == 1;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(committed.load());
  first.Exec("INSERT INTO arch (id, dt, val) VALUES (3, to_timestamp(1700000000), 3)");
  first.Exec("COMMIT");
  other.join();
  EXPECT_FALSE(failed.load());
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 1}, {3, 3}, {2, 2}}));
}

// Where an admin turned it on, a commit's notification carries its events
// when they fit, and a subscriber that is up to date delivers them from it:
// with the log closed to readers, small commits still arrive; a commit too
// big for the notification arrives once the subscriber can read the log
// again.
TEST_P(ServerEvents, TheNotificationCarriesTheEventsAndTheLogIsReadToCatchUp) {
  pg::SetServerEventsInNotify(db().login(), true);
  auto subscriber = SubscriberWithTheLogClosed();
  auto writer = Connect("writer");
  for (int i = 0; i < 3; ++i) writer->WriteArch(Rows(*writer, 1, 1, i), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(3));
  writer->WriteArch(Rows(*writer, 2, 300, 0), true, U("WRITE_ARCH"));  // 7,500 bytes of events
  writer->WriteArch(Rows(*writer, 3, 1, 0), true, U("WRITE_ARCH"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Events().size(), 3u) << "behind the big commit, nothing is delivered out of order";
  SetLogReadable(true);
  ASSERT_TRUE(WaitForEvents(304));
  EXPECT_EQ(Events()[3], (Seen{2, 0}));
  EXPECT_EQ(Events().back(), (Seen{3, 0}));
  EXPECT_TRUE(Losses().empty());
}

// Forgeries of the next event (ID 666, VAL 666), sent with pg_notify by
// logins that may not write the log. `{n}` is the next event's number,
// `{row}` a well-formed log row of the fake event numbered {n}.
struct Forgery {
  const char* what;
  const char* sql;
};
constexpr Forgery kForgeries[] = {
    {"the fake event on the wake-up channel",
     "SELECT pg_notify('zelmde_events', {n} || chr(10) || {row})"},
    {"the fake event with a made-up tag on every backend's own channel",
     "SELECT pg_notify('zelmde_events_' || a.pid, repeat('5c', 32) || ' ' || {n} || chr(10) || "
     "{row}) FROM pg_stat_activity a WHERE a.pid <> pg_backend_pid()"},
    {"malformed texts on both channels",
     "SELECT pg_notify('zelmde_events', {n} || chr(10) || {n} || ' 1 x !!'), "
     "pg_notify('zelmde_events_' || a.pid, 'not a tag ' || {n}) "
     "FROM pg_stat_activity a WHERE a.pid <> pg_backend_pid()"},
};

std::string ForgerySql(std::string sql) {
  const std::string n = "(SELECT last + 1 FROM zelmde_event_counter)";
  const std::string row =
      n +
      " || ' 1 1 ' || encode('ARCH'::bytea, 'base64') || ' ' || translate(encode("
      "int4send(666) || timestamptz_send('2000-01-01 00:00:00+00') || '\\x00'::bytea || "
      "float8send(666) || int4send(0), 'base64'), chr(10), '')";
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{row}", row}, {"{n}", n}}) {
    for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
      sql.replace(at, mark.size(), text);
    }
  }
  return sql;
}

// Any login may NOTIFY any channel. A reader's or a writer's forged
// notification of the event right after a subscriber's cursor is never
// delivered; the real event arrives in its place, once, with no notice of
// a loss, and a durable subscriber's cursor stays right. The log is closed
// to readers meanwhile, so the real event can only come from its signed
// notification: delivery from the notification keeps working. (The events
// in notifications are on by default; said here for databases made before.)
TEST_P(ServerEvents, NoLoginsForgedNotificationIsDelivered) {
  pg::SetServerEventsInNotify(db().login(), true);
  auto writer = Connect("writer");
  int round = 0;
  for (const char* forger : {"reader", "writer"}) {
    for (const Forgery& forgery : kForgeries) {
      for (bool durable : {false, true}) {
        SCOPED_TRACE(std::string(forger) + ", " + forgery.what +
                     (durable ? ", durable subscriber" : ", plain subscriber"));
        const std::string name = "forged" + std::to_string(++round);
        const std::string params = durable ? "SUBSCRIBER=" + name : "";
        listener_->Clear();
        ASSERT_TRUE(WaitForKeys(0));
        auto subscriber = SubscriberWithTheLogClosed(params);
        ASSERT_TRUE(Runs(forger, ForgerySql(forgery.sql)));
        writer->WriteArch(Rows(*writer, 1, 1, round), true, U("WRITE_ARCH"));
        ASSERT_TRUE(WaitForEvents(1)) << Events().size();
        EXPECT_EQ(Events(), (std::vector<Seen>{{1, static_cast<double>(round)}}));
        EXPECT_TRUE(Losses().empty());
        SetLogReadable(true);
        subscriber->CloseSession();
        if (!durable) continue;
        // Back again, it resumes right after the real event.
        listener_->Clear();
        subscriber = Connect("reader");
        subscriber->EventConn(U("ARCH"), U(params));
        writer->WriteArch(Rows(*writer, 2, 1, round), true, U("WRITE_ARCH"));
        ASSERT_TRUE(WaitForEvents(1));
        EXPECT_EQ(Events(), (std::vector<Seen>{{2, static_cast<double>(round)}}));
        EXPECT_TRUE(Losses().empty());
        subscriber->CloseSession();
      }
    }
  }
}

// The largest commit whose events fit its notification (230 archive values:
// 5,750 bytes of fields) is sent signed, tag and all, within NOTIFY's
// 8,000 bytes: with the log closed to readers it still arrives whole.
TEST_P(ServerEvents, TheLargestSignedNotificationFitsNotify) {
  auto subscriber = SubscriberWithTheLogClosed();
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 4, 230, 0), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(230));
  EXPECT_EQ(Events().back(), (Seen{4, 229}));
  SetLogReadable(true);
}

// A database made before signed notifications (no zelmde_event_keys) still
// serves subscribers, from the log after each wake-up, and no forgery;
// creating it again upgrades it, and its subscribers then get their events
// from signed notifications, and nobody's forgeries.
TEST_P(ServerEvents, CreatingTheDatabaseAgainAddsSignedNotifications) {
  pg::PgConnection super = Raw("");
  // Today's commit trigger reaches for the keys only with events_in_notify.
  super.Exec(
      "DROP FUNCTION zelmde_register_event_key(bytea); DROP TABLE zelmde_event_keys; "
      "UPDATE zelmde_settings SET events_in_notify = false");
  {
    auto before = Connect("reader");
    before->EventConn(U("ARCH"), U(""));
    ASSERT_TRUE(Runs("reader", ForgerySql(kForgeries[0].sql)));
    auto writer = Connect("writer");
    writer->WriteArch(Rows(*writer, 1, 1, 5), true, U("WRITE_ARCH"));
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(Events(), (std::vector<Seen>{{1, 5}}));
    before->CloseSession();
  }
  super.Exec("ALTER TABLE zelmde_settings DROP COLUMN events_in_notify");
  pg::CreateServerDatabase(db().login(), db().login().user, "");
  EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_settings WHERE events_in_notify"), 1);
  listener_->Clear();
  auto subscriber = SubscriberWithTheLogClosed();
  ASSERT_TRUE(Runs("reader", ForgerySql(kForgeries[0].sql)));
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 1, 1, 7), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 7}}));
  SetLogReadable(true);
}

// A transaction's log rows (one per statement) are numbered at commit in
// the order they were written, each row's events contiguous and right
// after the previous row's, and the copy signed for a subscriber holds them
// all: with the log closed to it, the subscriber gets every event, in order,
// from the notification alone.
TEST_P(ServerEvents, ATransactionsStatementsAreNumberedInTheOrderWritten) {
  const std::vector<int> cases[] = {{1}, {3}, {2, 1}, {1, 4, 2}};
  auto subscriber = SubscriberWithTheLogClosed();
  pg::PgConnection writer = Raw("writer");
  std::int64_t total = 0;
  int moment = 0;
  for (const std::vector<int>& counts : cases) {
    SCOPED_TRACE(counts.size());
    listener_->Clear();
    std::vector<Seen> expected;
    writer.Exec("BEGIN");
    for (std::size_t statement = 0; statement < counts.size(); ++statement) {
      const int id = static_cast<int>(statement) + 1;
      for (int i = 0; i < counts[statement]; ++i) expected.push_back({id, moment + i + 1.0});
      writer.Exec(("INSERT INTO arch (id, dt, val) SELECT " + std::to_string(id) +
                   ", to_timestamp(1700000000 + " + std::to_string(moment) + " + g), " +
                   std::to_string(moment) + " + g FROM generate_series(1, " +
                   std::to_string(counts[statement]) + ") g")
                      .c_str());
      moment += counts[statement];
      total += counts[statement];
    }
    writer.Exec("COMMIT");
    ASSERT_TRUE(WaitForEvents(expected.size()));
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(Scalar("SELECT last FROM zelmde_event_counter"), total);
    EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_event_log WHERE first IS NULL"), 0);
    // Every row starts right after the one before it and holds its count.
    EXPECT_EQ(Scalar("SELECT count(*) FROM (SELECT first, last, count, lag(last) OVER (ORDER BY "
                     "written) AS before FROM zelmde_event_log) r WHERE first <> coalesce(before, "
                     "0) + 1 OR last - first + 1 <> count"),
              0);
  }
  SetLogReadable(true);
}

// A database whose event trigger functions are older (made before they
// kept their plans from call to call, with no version comment) is brought
// up to date by creating it again, keeping its log and counter: the numbers
// go on without a gap, and a subscriber still gets its events signed. Once
// up to date, creating it again is refused as before.
TEST_P(ServerEvents, CreatingTheDatabaseAgainRenewsTheEventFunctions) {
  pg::PgConnection super = Raw("");
  super.Exec(
      "ALTER FUNCTION zelmde_number_events() RESET plan_cache_mode; "
      "ALTER FUNCTION zelmde_archive_events() RESET plan_cache_mode; "
      "COMMENT ON FUNCTION zelmde_number_events() IS NULL");
  const char* kept =
      "SELECT count(*) FROM pg_proc WHERE proname IN ('zelmde_number_events', "
      "'zelmde_archive_events') AND 'plan_cache_mode=force_generic_plan' = ANY (proconfig)";
  ASSERT_EQ(Scalar(kept), 0);
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 1, 3, 5), true, U("WRITE_ARCH"));
  pg::CreateServerDatabase(db().login(), db().login().user, "");
  EXPECT_EQ(Scalar(kept), 2);
  EXPECT_THROW(pg::CreateServerDatabase(db().login(), db().login().user, ""),
               zelmde_engine::AdminError);
  auto subscriber = SubscriberWithTheLogClosed();
  writer->WriteArch(Rows(*writer, 1, 2, 9), true, U("WRITE_ARCH"));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events(), (std::vector<Seen>{{1, 9}, {1, 10}}));
  EXPECT_EQ(Scalar("SELECT last FROM zelmde_event_counter"), 5);
  EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_event_log WHERE first IS NULL"), 0);
  SetLogReadable(true);
}

// A backend's key is its own: no reader or writer reads the keys or
// registers one for another backend, and a backend's registration drops
// the keys of backends that ended.
TEST_P(ServerEvents, NoLoginReadsTheEventKeys) {
  for (const char* user : {"reader", "writer"}) {
    SCOPED_TRACE(user);
    EXPECT_FALSE(Runs(user, "SELECT * FROM zelmde_event_keys"));
    EXPECT_FALSE(Runs(user, "DELETE FROM zelmde_event_keys"));
    EXPECT_FALSE(Runs(user, "INSERT INTO zelmde_event_keys VALUES (1, '\\x00', '\\x00')"));
    EXPECT_FALSE(Runs(user, "SELECT zelmde_register_event_key('\\x00')"));
  }
  {
    auto gone = Connect("reader");
    gone->EventConn(U("ARCH"), U(""));
    ASSERT_TRUE(WaitForKeys(1));
    gone->CloseSession();
  }
  ASSERT_TRUE(WaitForKeys(0));
  ASSERT_EQ(Scalar("SELECT count(*) FROM zelmde_event_keys"), 1);
  EXPECT_TRUE(Runs("reader", "SELECT zelmde_register_event_key(sha256('a'))"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM zelmde_event_keys"), 1);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerEvents, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
