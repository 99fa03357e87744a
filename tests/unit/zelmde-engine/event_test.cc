// Events: raised inside transactions, delivered once each after commit, in
// commit order, to subscribers of their name, from the log's end at
// subscription.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"
#include "tests/unit/zelmde-engine/native_harness.h"

namespace zelmde_engine_test {
namespace {

class EventTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Open("writer", "writer-pw"));
  }
  void Subscribe(const char* name) {
    mMDVCliBlockBeg(evn_);
    mMDVCliConn(evn_, name, "");
    mMDVCliBlockEnd(evn_, true, true);
  }
  void WriteArch(std::int32_t id, double dt, double val, bool commit = true) {
    mMDBCliBlockBeg(obj_, 1);
    mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
    mMDBCliFldInt(obj_, "ID", id);
    mMDBCliFldUnixMDT(obj_, "DT", dt);
    mMDBCliFldDouble(obj_, "VAL", val);
    mMDBCliPost(obj_);
    mMDBCliBlockEnd(obj_, commit, false);
  }
  static std::vector<Note> Events() { return Recorder::Instance().Of(Note::Kind::Event); }
  // Writes `count` values of ID 1 (DT and VAL 0, 1, ...) in one committed
  // block of a writer's session of its own, opened now so that it reads the
  // settings of the latest MDEInit, and waits for `events` deliveries before
  // it closes the session; false when they did not all come.
  bool WriteValuesInAFreshSession(int count, std::size_t events) {
    std::uint32_t ses = 0, obj = 0;
    NativeBool flag = 0;
    if (MDSesOpen(file().c_str(), "writer", "writer-pw", &kSessionHandlers, &ses, &flag, 0) !=
            MDE_OK ||
        MDBCliObjNew(ses, &RecordObjAbort, &kDatabaseHandlers, 0, &obj, 0) != MDE_OK) {
      ADD_FAILURE() << "the writer's session did not open";
      return false;
    }
    mMDBCliBlockBeg(obj, 1);
    for (int i = 0; i < count; ++i) {
      mMDBCliProc(obj, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
      mMDBCliFldInt(obj, "ID", 1);
      mMDBCliFldUnixMDT(obj, "DT", i);
      mMDBCliFldDouble(obj, "VAL", i);
      mMDBCliPost(obj);
    }
    mMDBCliBlockEnd(obj, true, false);
    EXPECT_TRUE(Errors().empty()) << Errors()[0].text;
    const bool delivered = Recorder::Instance().WaitFor(Note::Kind::Event, events);
    MDESesClose(ses);
    return delivered;
  }
};

TEST_F(EventTest, ArchiveWritesRaiseTypedEventsForSubscribers) {
  Subscribe("ARCH");
  WriteArch(12, 1700000000, 2.5);
  // WaitFor returns once at least this many events are there, which is why the exact count is
  // asserted separately afterwards.
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, 1));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, evn_);
  EXPECT_EQ(events[0].text, "ARCH");
  ASSERT_EQ(events[0].fields.size(), 4u);
  const char* names[] = {"ID", "DT", "VAL", "STATE"};
  // DT goes in as a double through mMDBCliFldUnixMDT but comes out as MDT_UNIXDT, a whole number
  // of seconds. STATE is in the event, and not null, although WriteArch never sets it.
  const int codes[] = {MDT_INT, MDT_UNIXDT, MDT_DOUBLE, MDT_INT};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[0].fields[static_cast<std::size_t>(i)].name, names[i]);
    EXPECT_EQ(events[0].fields[static_cast<std::size_t>(i)].type, codes[i]);
    EXPECT_FALSE(events[0].fields[static_cast<std::size_t>(i)].null);
  }
  EXPECT_EQ(events[0].fields[0].integer, 12);
  EXPECT_EQ(events[0].fields[1].integer, 1700000000);
  EXPECT_EQ(events[0].fields[2].real, 2.5);
}

// WRITE_ARCH raises the archive's event itself rather than through the
// table's trigger; its fields must be exactly what the trigger gives for a
// row written by SQL, whatever class SQLite stores each value in.
TEST_F(EventTest, TheEnginesOwnArchiveWriteRaisesTheTriggersEvent) {
  struct Case {
    const char* what;
    bool wholeSeconds;  // DT set with mMDBCliFldUnixDT
    double dt;
    double val;
    double state = 0;
    double idBase = 0;  // added to the row's running number
  };
  // The usual rows (numbers within 32 bits) take a shorter path than the
  // rest: both must give the trigger's fields.
  const Case cases[] = {
      {"whole seconds", true, 1700000000, 2.5},
      {"whole seconds as a double", false, 1700000000, 5},
      {"negative zero", false, -0.0, -0.0},
      {"before 1970", false, -86400, 0},
      {"the first second of the range", false, -2147483648.0, 1e300},
      {"the last second of the range", false, 2147483647.0, 9007199254740994.0},
      {"a negative state", false, 1700000000, -1.5, -7},
      {"the widest 32-bit state and id", false, 1700000000, 1, 2147483647.0, 2147483000.0},
      {"an id beyond 32 bits", false, 1700000000, 2, 0, 5e9},
      {"a state beyond 32 bits", false, 1700000000, 3, -3e9},
      {"a value beyond 2^53", false, 1700000000, -1.8446744073709552e19, 1},
      // Times outside the range (a fraction, beyond 32 bits) are refused on
      // writing: ResultTest.ArchivesRefuseTimesTheyCannotGiveBack.
  };
  Subscribe("ARCH");
  mMDBCliBlockBeg(obj_, 1);
  double id = 0;
  for (const Case& c : cases) {
    for (bool own : {true, false}) {
      if (own) {
        mMDBCliProc(obj_, "WRITE_ARCH", "TABLE_NAME=ARCH", nullptr, false, false);
      } else {
        mMDBCliSql(obj_, "INSERT INTO ARCH (ID, DT, VAL, STATE) VALUES (:ID, :DT, :VAL, :STATE)",
                   "", nullptr, false, false);
      }
      mMDBCliFldDouble(obj_, "ID", c.idBase + ++id);
      if (c.wholeSeconds) {
        mMDBCliFldUnixDT(obj_, "DT", static_cast<std::int32_t>(c.dt));
      } else {
        mMDBCliFldUnixMDT(obj_, "DT", c.dt);
      }
      mMDBCliFldDouble(obj_, "VAL", c.val);
      mMDBCliFldDouble(obj_, "STATE", c.state);
      mMDBCliPost(obj_);
    }
  }
  mMDBCliBlockEnd(obj_, true, false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0].text;
  const std::size_t expected = 2 * std::size(cases);
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, expected));
  auto events = Events();
  ASSERT_EQ(events.size(), expected);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Note& own = events[2 * i];
    const Note& trigger = events[2 * i + 1];
    ASSERT_EQ(own.fields.size(), trigger.fields.size());
    ASSERT_EQ(own.fields.size(), 4u);
    // The running number, which differs by one, whatever form it took.
    auto number = [](const EventFieldCopy& field) {
      if (!field.text.empty()) return std::stod(field.text);
      return field.type == MDT_DOUBLE ? field.real : static_cast<double>(field.integer);
    };
    EXPECT_EQ(number(own.fields[0]) - number(trigger.fields[0]), -1);
    for (std::size_t f = 0; f < own.fields.size(); ++f) {
      SCOPED_TRACE(own.fields[f].name);
      EXPECT_EQ(own.fields[f].name, trigger.fields[f].name);
      EXPECT_EQ(own.fields[f].type, trigger.fields[f].type);
      EXPECT_EQ(own.fields[f].null, trigger.fields[f].null);
      if (f == 0) continue;  // the running number differs by one
      EXPECT_EQ(own.fields[f].integer, trigger.fields[f].integer);
      EXPECT_EQ(own.fields[f].text, trigger.fields[f].text);
      EXPECT_EQ(std::memcmp(&own.fields[f].real, &trigger.fields[f].real, sizeof(double)), 0)
          << own.fields[f].real << " vs " << trigger.fields[f].real;
    }
  }
}

// The engine's archive writes raise their events themselves; a row written
// by another SQLite client must still never be stored without its event.
TEST_F(EventTest, AnotherSqliteClientCannotWriteAnArchiveWithoutItsEvent) {
  WriteArch(1, 1, 1);  // the engine's own write path ran on this file
  // Opens the same database file directly, outside any engine session, as a foreign client would.
  const zelmde_engine::Connection raw =
      zelmde_engine::OpenConnection(file().string(), SQLITE_OPEN_READWRITE);
  // A plain insert, a replace that reuses the ID and DT of the row already there, and an insert
  // from a SELECT with the names in lower case.
  const char* writes[] = {
      "INSERT INTO ARCH (ID, DT, VAL) VALUES (2, 2, 2)",
      "INSERT OR REPLACE INTO ARCH (ID, DT, VAL) VALUES (1, 1, 5)",
      "INSERT INTO arch (id, dt, val) SELECT 3, 3, 3",
  };
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    char* message = nullptr;
    EXPECT_NE(sqlite3_exec(raw.get(), sql, nullptr, nullptr, &message), SQLITE_OK);
    // The message must name RAISE_EVENT, so that a statement failing for some other reason, such
    // as a lock, does not pass for the protection tested here.
    EXPECT_NE(std::string(message ? message : "").find("RAISE_EVENT"), std::string::npos)
        << (message ? message : "");
    // sqlite3_exec allocates the message and leaves freeing it to the caller; sqlite3_free accepts
    // null, so the case without a message needs no check.
    sqlite3_free(message);
  }
  // One row still holding its first VAL of 1. Had the replace gone through, this would read "1
  // 5.0"; had an insert, the count would be higher.
  EXPECT_EQ(Scalar("SELECT COUNT(*) || ' ' || MAX(VAL) FROM ARCH"), "1 1.0");
}

TEST_F(EventTest, OnlyCommittedEventsAfterTheSubscriptionArriveInCommitOrder) {
  WriteArch(1, 1, 1);  // before the subscription: never delivered
  Subscribe("ARCH");
  WriteArch(2, 2, 2, false);  // rolled back: never delivered
  WriteArch(3, 3, 3);
  RunSql("SELECT RAISE_EVENT('OTHER', 'A', 1)");  // a name nobody subscribed to
  WriteArch(4, 4, 4);
  // Of the five raises only IDs 3 and 4 qualify: 1 came too early, 2 was rolled back, and OTHER
  // has no subscriber.
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong extra event
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields[0].integer, 3);
  EXPECT_EQ(events[1].fields[0].integer, 4);
}

// A subscription block that ends without commit subscribes to nothing: its
// object receives no event while another object's committed subscription
// receives each one.
TEST_F(EventTest, ASubscriptionBlockEndedWithoutCommitReceivesNothing) {
  ASSERT_EQ(mMDVCliBlockBeg(evn_), MDE_OK);
  ASSERT_EQ(mMDVCliConn(evn_, "ARCH", ""), MDE_OK);
  ASSERT_EQ(mMDVCliBlockEnd(evn_, false, true), MDE_OK);
  std::uint32_t other = 0;
  ASSERT_EQ(MDVCliObjNew(sesid_, &RecordObjAbort, &kEventHandlers, 0, &other, 0), MDE_OK);
  ASSERT_EQ(mMDVCliConn(other, "ARCH", ""), MDE_OK);
  WriteArch(1, 1, 1);
  WriteArch(2, 2, 2);
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong extra event
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  for (const Note& event : events) EXPECT_EQ(event.id, other);
}

// A field name may carry a type after a space: 'B BOOLEAN' gives field B of type MDT_BOOL. Without
// one the value decides, so 7 becomes an int, 0.5 a double and NULL a null text field. 6000000000
// does not fit in 32 bits and therefore arrives as a double.
TEST_F(EventTest, SqlRaisesEventsWithFieldsTypedByValueOrDeclaration) {
  Subscribe("CUSTOM");
  RunSql(
      "SELECT RAISE_EVENT('CUSTOM', 'I', 7, 'R', 0.5, 'T', 'text', 'N', NULL, 'B BOOLEAN', 1,"
      " 'S SMALLINT', -3, 'F FLOAT', 0.25, 'W', 6000000000, 'D DATETIME', 86400, 'X', x'0102')");
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, 1));
  auto fields = Events()[0].fields;
  ASSERT_EQ(fields.size(), 10u);
  struct Expect {
    const char* name;
    int type;
  };
  const Expect expected[] = {
      {"I", MDT_INT},   {"R", MDT_DOUBLE}, {"T", MDT_TEXT},   {"N", MDT_TEXT},   {"B", MDT_BOOL},
      {"S", MDT_SMALL}, {"F", MDT_FLOAT},  {"W", MDT_DOUBLE}, {"D", MDT_UNIXDT}, {"X", MDT_BLOB}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].type, expected[i].type);
    // Index 3 is N, the one field raised with NULL.
    EXPECT_EQ(fields[i].null, i == 3);
  }
  EXPECT_EQ(fields[0].integer, 7);
  EXPECT_EQ(fields[2].text, "text");
  EXPECT_EQ(fields[4].integer, 1);
  EXPECT_EQ(fields[5].integer, -3);
  EXPECT_EQ(fields[6].real, 0.25);
  EXPECT_EQ(fields[7].real, 6000000000.0);
  EXPECT_EQ(fields[8].integer, 86400);
  // Neither byte is zero, so building the string from a C literal keeps both.
  EXPECT_EQ(fields[9].text, std::string("\x01\x02"));
}

TEST_F(EventTest, MalformedRaisesFailTheirStatement) {
  // One byte more than the 63 a field name may have.
  const std::string long_name(64, 'F');
  // The second case has a field name without its value. Field names are counted from 1 by pair, so
  // in the last case A is name 1 and the long one is name 2.
  const struct {
    std::string sql;
    const char* text;
  } cases[] = {
      {"SELECT RAISE_EVENT()", "RAISE_EVENT takes an event name"},
      {"SELECT RAISE_EVENT('E', 'A')", "RAISE_EVENT takes an event name"},
      {"SELECT RAISE_EVENT(NULL)", "RAISE_EVENT takes an event name"},
      {"SELECT RAISE_EVENT('E', NULL, 1)", "field name 1 of event E is NULL"},
      {"SELECT RAISE_EVENT('E', 'A', 1, '" + long_name + "', 2)",
       "field name 2 of event E must have 1 to 63 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Drops the previous case's error, so that the count of one below belongs to this statement
    // alone.
    Recorder::Instance().Clear();
    RunSql(c.sql);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 4);
    EXPECT_NE(errors[0].text.find(c.text), std::string::npos) << errors[0].text;
  }
  // A refused raise must leave nothing in the log either, since a row there would be delivered
  // after the commit.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ZELMDE_EVENTS"), "0");
}

TEST_F(EventTest, TwoSubscribersEachReceiveEveryEventOnce) {
  // A second event object on the same session, so the two subscribers differ only in their object
  // id.
  std::uint32_t other_evn = 0;
  ASSERT_EQ(MDVCliObjNew(sesid_, &RecordObjAbort, &kEventHandlers, 0, &other_evn, 0), MDE_OK);
  Subscribe("ARCH");
  Subscribe("ARCH");  // subscribing twice changes nothing
  mMDVCliBlockBeg(other_evn);
  mMDVCliConn(other_evn, "ARCH", "");
  mMDVCliBlockEnd(other_evn, true, true);
  for (int i = 0; i < 20; ++i) WriteArch(1, i, i);
  // Twenty writes for two subscribers. If the repeated Subscribe counted, evn_ would get its
  // events twice and the size check of 20 below would fail, given the pause for late ones.
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::Event, 40));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::int64_t> seen[2];
  for (const Note& e : Events()) {
    ASSERT_TRUE(e.id == evn_ || e.id == other_evn);
    // VAL equals the loop counter of the write, so each list must read 0 to 19, which shows order
    // as well as completeness.
    seen[e.id == evn_ ? 0 : 1].push_back(static_cast<std::int64_t>(e.fields[2].real));
  }
  for (auto& list : seen) {
    ASSERT_EQ(list.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(EventTest, ASubscriberThatFellBehindTheLogIsToldHowManyItLost) {
  setenv("ZELMDE_LOCAL_EVENT_KEEP", "3", 1);
  ASSERT_EQ(MDEInit(64), MDE_OK);
  // Ten events in one block, of which the log keeps the newest three: the
  // subscriber wakes after the commit and finds seven gone.
  Subscribe("ARCH");
  const bool delivered = WriteValuesInAFreshSession(10, 4);
  unsetenv("ZELMDE_LOCAL_EVENT_KEEP");
  MDEInit(64);
  ASSERT_TRUE(delivered);
  auto events = Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "ZELMDE_EVENTS_LOST");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "COUNT");
  EXPECT_EQ(events[0].fields[0].integer, 7);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(events[static_cast<std::size_t>(i)].fields[2].real, 6 + i);
  }
}

// A block that raises more events than the log keeps writes only the ones
// the commit's prune keeps: the others take their numbers (the subscriber is
// told they were lost) but never reach the file, so the prune frees none of
// their pages.
TEST_F(EventTest, ABlockBeyondTheLogsRetentionWritesOnlyTheEventsTheLogKeeps) {
  constexpr int kKept = 1500;
  constexpr int kWritten = 20000;  // about 20 log rows of 1,024 events
  setenv("ZELMDE_LOCAL_EVENT_KEEP", std::to_string(kKept).c_str(), 1);
  ASSERT_EQ(MDEInit(64), MDE_OK);
  Subscribe("ARCH");
  const bool delivered = WriteValuesInAFreshSession(kWritten, 1 + kKept);
  unsetenv("ZELMDE_LOCAL_EVENT_KEEP");
  MDEInit(64);
  ASSERT_TRUE(delivered);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u + kKept);
  EXPECT_EQ(events[0].text, "ZELMDE_EVENTS_LOST");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].integer, kWritten - kKept);
  for (int k = 0; k < kKept; ++k) {
    const Note& event = events[static_cast<std::size_t>(k + 1)];
    ASSERT_EQ(event.fields.size(), 4u);
    EXPECT_EQ(event.fields[1].integer, kWritten - kKept + k);
    EXPECT_EQ(event.fields[2].real, kWritten - kKept + k);
  }
  // The log rows the prune would have deleted take about 4 pages each;
  // trimming the oldest row kept frees a few.
  const zelmde_engine::Connection raw =
      zelmde_engine::OpenConnection(file().string(), SQLITE_OPEN_READONLY);
  zelmde_engine::Statement free_pages = zelmde_engine::Prepare(raw.get(), "PRAGMA freelist_count");
  ASSERT_EQ(sqlite3_step(free_pages.get()), SQLITE_ROW);
  EXPECT_LT(sqlite3_column_int(free_pages.get(), 0), 24);
}

// A subscriber of its own session, to be closed and opened again.
class Subscriber {
 public:
  // A prm of "SUBSCRIBER=name" makes the subscription durable under that name, while an empty one
  // starts at the log's end. The checks are EXPECT because ASSERT returns from the function, which
  // a constructor does not allow; ok() reports whether the subscription was accepted.
  Subscriber(const std::filesystem::path& file, const char* event, const char* prm,
             MDVCliEvent* handlers = &kEventHandlers) {
    NativeBool flag = 0;
    EXPECT_EQ(MDSesOpen(file.c_str(), "reader", "reader-pw", &kSessionHandlers, &ses_, &flag, 0),
              MDE_OK);
    EXPECT_EQ(MDVCliObjNew(ses_, &RecordObjAbort, handlers, 0, &obj_, 0), MDE_OK);
    ok_ = mMDVCliConn(obj_, event, prm) == MDE_OK;
  }
  ~Subscriber() { Close(); }
  // Zeroing ses_ lets the destructor run after an explicit Close without closing twice. obj_
  // stays, so Values() and Lost() still find this object's notes afterwards.
  void Close() {
    if (ses_ != 0) MDESesClose(ses_);
    ses_ = 0;
  }
  bool ok() const { return ok_; }
  std::uint32_t obj() const { return obj_; }
  std::uint32_t session() const { return ses_; }
  // The VAL of each event this object received, in order.
  std::vector<double> Values() const {
    std::vector<double> values;
    for (const Note& note : Recorder::Instance().Of(Note::Kind::Event)) {
      // The name check also protects the index: a ZELMDE_EVENTS_LOST notice has a single field, so
      // fields[2] exists only for archive events.
      if (note.id == obj_ && note.text == "ARCH") values.push_back(note.fields[2].real);
    }
    return values;
  }
  std::vector<Note> Lost() const {
    std::vector<Note> lost;
    for (const Note& note : Recorder::Instance().Of(Note::Kind::Event)) {
      if (note.id == obj_ && note.text == "ZELMDE_EVENTS_LOST") lost.push_back(note);
    }
    return lost;
  }

 private:
  std::uint32_t ses_ = 0;
  std::uint32_t obj_ = 0;
  bool ok_ = false;
};

// Polls for about five seconds, 500 times 10 ms, and then checks once more. Recorder::WaitFor
// counts notes of a kind over all objects, so conditions on a single subscriber need this instead.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(EventTest, ADurableSubscriberGetsWhatWasCommittedWhileItWasAwayOnce) {
  {
    Subscriber first(file(), "ARCH", "SUBSCRIBER=plant-mirror");
    ASSERT_TRUE(first.ok());
    WriteArch(1, 1, 1);
    // The first event must have arrived before the scope ends and closes the session; otherwise it
    // would count as missed and be delivered to the next holder of the name.
    ASSERT_TRUE(WaitUntil([&] { return first.Values().size() == 1; }));
  }
  WriteArch(1, 2, 2);  // while no one listens under the name
  WriteArch(1, 3, 3);
  Subscriber plain(file(), "ARCH", "");  // no key: from the log's end, as before
  Subscriber again(file(), "ARCH", "SUBSCRIBER=plant-mirror");
  Subscriber other(file(), "ARCH", "SUBSCRIBER=someone-else");  // new: from the end
  ASSERT_TRUE(again.ok());
  WriteArch(1, 4, 4);
  // The returning subscriber is due three values, 2 and 3 from its absence and the new 4, while
  // the one without a name is due only the 4.
  ASSERT_TRUE(WaitUntil([&] { return again.Values().size() == 3 && plain.Values().size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return other.Values().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing doubles later
  EXPECT_EQ(again.Values(), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(plain.Values(), (std::vector<double>{4}));
  EXPECT_EQ(other.Values(), (std::vector<double>{4}));
  EXPECT_TRUE(again.Lost().empty());
}

TEST_F(EventTest, ADurableSubscriberThatStopsInsideABatchGoesOnFromTheNextEvent) {
  // The handler closes its own session at the second event of a block of
  // five, which the log holds in one entry.
  static std::atomic<std::uint32_t> close_at_second{0};
  static std::atomic<int> seen{0};
  static MDVCliEvent closing{[](std::uint32_t obj, std::int32_t data, const char* name,
                                std::int32_t count, MDRFieldVal* fields) {
    // Records before closing, so the second event is among the notes of the first subscriber.
    kEventHandlers.onEvnCliEvn(obj, data, name, count, fields);
    if (++seen == 2) {
      // The exchange takes the id and leaves 0, so the session is closed from here at most once.
      if (std::uint32_t id = close_at_second.exchange(0)) MDESesClose(id);
    }
  }};
  // Static state outlives the test body, so the count must start again if the test is repeated in
  // one process.
  seen = 0;
  std::vector<double> before;
  {
    Subscriber first(file(), "ARCH", "SUBSCRIBER=s", &closing);
    // Set before the first write, so the handler finds the id when the second event arrives.
    close_at_second = first.session();
    mMDBCliBlockBeg(obj_, 1);
    for (int i = 1; i <= 5; ++i) {
      mMDBCliProc(obj_, "WRITE_ARCH", "", nullptr, false, false);
      mMDBCliFldInt(obj_, "ID", 1);
      mMDBCliFldUnixDT(obj_, "DT", i);
      mMDBCliFldDouble(obj_, "VAL", i);
      mMDBCliPost(obj_);
    }
    mMDBCliBlockEnd(obj_, true, false);
    // The recorder was cleared in SetUp and the writer session is still open, so the first
    // SesClose note is the subscriber's.
    ASSERT_TRUE(
        WaitUntil([&] { return Recorder::Instance().Of(Note::Kind::SesClose).size() >= 1; }));
    before = first.Values();
  }
  MDEInit(64);  // joins the thread that closed its own session
  EXPECT_EQ(before, (std::vector<double>{1, 2}));
  Subscriber again(file(), "ARCH", "SUBSCRIBER=s");
  ASSERT_TRUE(WaitUntil([&] { return again.Values().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The place is remembered by event, not by log entry. Resuming at the start of the entry would
  // repeat 1 and 2, and resuming after it would lose 3, 4 and 5.
  EXPECT_EQ(again.Values(), (std::vector<double>{3, 4, 5}));
}

TEST_F(EventTest, ADurableSubscriberBeyondTheLogsRetentionIsToldHowManyItLost) {
  { Subscriber first(file(), "ARCH", "SUBSCRIBER=slow"); }
  // The name "slow" was registered and left above, while the log was empty, so all ten writes
  // below count as due to it.
  setenv("ZELMDE_LOCAL_EVENT_KEEP", "3", 1);
  ASSERT_EQ(MDEInit(64), MDE_OK);
  for (int i = 1; i <= 10; ++i) WriteArch(1, i, i);
  Subscriber again(file(), "ARCH", "SUBSCRIBER=slow");
  ASSERT_TRUE(WaitUntil([&] { return again.Values().size() == 3; }));
  unsetenv("ZELMDE_LOCAL_EVENT_KEEP");
  MDEInit(64);
  auto lost = again.Lost();
  ASSERT_EQ(lost.size(), 1u);
  // Ten events were due and the log kept the newest three, so 1 to 7 are reported lost and 8, 9
  // and 10 delivered.
  EXPECT_EQ(lost[0].fields[0].integer, 7);
  EXPECT_EQ(again.Values(), (std::vector<double>{8, 9, 10}));
}

// EVENT_NUMBER=1 adds the event's number in the log as a last field; a
// subscription that does not ask sees the event's own fields only, and a
// durable subscriber's numbers go on from its cursor, none twice.
TEST_F(EventTest, EventNumbersComeAsALastFieldOnlyWhenAskedFor) {
  WriteArch(1, 1, 1);  // number 1, before anyone listens
  auto numbers = [](const Subscriber& subscriber) {
    std::vector<double> out;
    for (const Note& note : Recorder::Instance().Of(Note::Kind::Event)) {
      if (note.id != subscriber.obj()) continue;
      EXPECT_EQ(note.fields.size(), 5u);
      if (note.fields.size() != 5u) continue;
      EXPECT_EQ(note.fields[4].name, "ZELMDE_EVENT_NUMBER");
      EXPECT_EQ(note.fields[4].type, MDT_DOUBLE);
      out.push_back(note.fields[4].real);
    }
    return out;
  };
  {
    Subscriber numbered(file(), "ARCH", "SUBSCRIBER=m\r\nEVENT_NUMBER=yes");
    Subscriber plain(file(), "ARCH", "EVENT_NUMBER=0");
    ASSERT_TRUE(numbered.ok());
    WriteArch(1, 2, 2);
    WriteArch(1, 3, 3);
    ASSERT_TRUE(WaitUntil([&] { return numbered.Values().size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return plain.Values().size() == 2; }));
    EXPECT_EQ(numbers(numbered), (std::vector<double>{2, 3}));
    for (const Note& note : Recorder::Instance().Of(Note::Kind::Event)) {
      if (note.id == plain.obj()) {
        EXPECT_EQ(note.fields.size(), 4u);
      }
    }
  }
  WriteArch(1, 4, 4);
  Recorder::Instance().Clear();
  Subscriber again(file(), "ARCH", "SUBSCRIBER=m\r\nEVENT_NUMBER=1");
  WriteArch(1, 5, 5);
  ASSERT_TRUE(WaitUntil([&] { return again.Values().size() == 2; }));
  EXPECT_EQ(numbers(again), (std::vector<double>{4, 5}));
  Subscriber bad(file(), "ARCH", "EVENT_NUMBER=maybe");
  EXPECT_FALSE(bad.ok());
}

TEST_F(EventTest, ClosingFromInsideAnEventHandlerIsSafe) {
  // Held in a static for the handler, which can capture nothing; the exchange below makes sure
  // that only one call closes the session.
  static std::atomic<std::uint32_t> session_to_close{0};
  session_to_close = sesid_;
  static MDVCliEvent closing{
      [](std::uint32_t, std::int32_t, const char*, std::int32_t, MDRFieldVal*) {
        if (std::uint32_t id = session_to_close.exchange(0)) MDESesClose(id);
      }};
  std::uint32_t evn = 0;
  ASSERT_EQ(MDVCliObjNew(sesid_, &RecordObjAbort, &closing, 0, &evn, 0), MDE_OK);
  mMDVCliConn(evn, "ARCH", "");
  WriteArch(1, 1, 1);
  ASSERT_TRUE(Recorder::Instance().WaitFor(Note::Kind::SesClose, 1));
  // The handler has already closed this session, so TearDown must not close it again; Close skips
  // an id of 0.
  sesid_ = 0;
}

}  // namespace
}  // namespace zelmde_engine_test
