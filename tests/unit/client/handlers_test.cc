// The handlers, called the way ZelMDE calls them: through the tables and the
// object-abort handler that a session handed over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "tests/unit/client/client_fixture.h"

namespace client_test {
namespace {

using orvel_base::Received;
using Kind = orvel_base::Received::Kind;

// Each test opens a session on a client, takes the two handler tables and the object-abort handler
// from the fake, and calls through them directly. What reaches the subscribed listener comes back
// as Received records. One table of cases drives both the test that compares those records and the
// test whose listener throws, so a new row extends both. The remaining tests cover handlers that
// forward nothing and handlers run on eight threads at once. The constant has all 32 bits set:
// widened without a sign it is 4294967295, while sign extension would give 18446744073709551615.
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// Whole records are compared, so fields that a callback does not carry need a fixed value too. The
// defaults serve for flag, error and text, and callers pass 0 for an id the callback lacks, such
// as the session of a block end.
Received Expect(Kind kind, std::uint64_t sesid, std::uint64_t objid, bool flag = false,
                std::int32_t err = 0, std::u16string text = {}) {
  Received r;
  r.kind = kind;
  r.sesid = sesid;
  r.objid = objid;
  r.flag = flag;
  r.err = err;
  r.text = std::move(text);
  return r;
}

// A std::u16string cannot be written to a narrow stream, so only its length is shown. Two
// different texts of equal length look the same in this output.
std::string Describe(const Received& r) {
  std::ostringstream out;  // not operator+ chains: GCC 12 warns falsely on them
  out << "kind " << static_cast<int>(r.kind) << " ses " << r.sesid << " obj " << r.objid << " flag "
      << r.flag << " err " << r.err << " text length " << r.text.size();
  return out.str();
}

class HandlersTest : public FakeTest {
 protected:
  void SetUp() override {
    // The fake is reset before the client exists, so the tables read below come from this test's
    // session.
    FakeTest::SetUp();
    client_.emplace(1);
    client_->Host.emplace(u"h");  // not operator=: GCC 12 -Wrestrict misfires on it at -O2
    ASSERT_TRUE(client_->CreateSession());
    ses_ = fake().SessionTable();
    db_ = fake().DatabaseTable();
    objAbort_ = fake().ObjectAbortHandler();
    // A fatal failure in SetUp keeps the test body from running, which is why the tests use these
    // pointers without checking them.
    ASSERT_NE(ses_, nullptr);
    ASSERT_NE(db_, nullptr);
    ASSERT_NE(objAbort_, nullptr);
  }
  void TearDown() override {
    // The subscription goes first, so the recorder hears nothing from the client's destruction.
    // The client goes before the base resets the fake, so anything it calls while closing still
    // meets the state the test left.
    subscription_.Reset();
    client_.reset();
    FakeTest::TearDown();
  }
  // The fixture keeps the recorder alive, so the reference holds until the next call of Listen,
  // which puts a new recorder in its place.
  orvel_base::RecordingListener& Listen() {
    recorder_ = std::make_shared<orvel_base::RecordingListener>();
    subscription_ = orvel_base::Listen(recorder_);
    return *recorder_;
  }

  SesCliEvent* ses_ = nullptr;
  MDBCliEvent* db_ = nullptr;
  OnObjAbort objAbort_ = nullptr;
  std::shared_ptr<orvel_base::RecordingListener> recorder_;
  orvel_base::Subscription subscription_;

 private:
  // An optional lets SetUp build the client after the fake's reset and TearDown destroy it before
  // the next one.
  std::optional<ORVELNetLib::ORVELNet> client_;
};

// Every call receives all three entry points, so one loop can run any row whichever handler it
// needs.
struct Forwarding {
  const char* name;
  std::function<void(SesCliEvent*, MDBCliEvent*, OnObjAbort)> call;
  Received expected;
};

// Each row must reach the receiver exactly once, because both loops count on that. Arguments with
// no place in the record are expected to vanish: onError(kAllBits, 9, -7, "boom") yields object
// 4294967295, error -7 and the text, and the 9 appears nowhere.
std::vector<Forwarding> ForwardingCases() {
  return {
      {"onSesClose, all 32 bits", [](auto* s, auto*, auto) { s->onSesClose(kAllBits); },
       Expect(Kind::SessionClose, 4294967295u, 0)},
      {"onSesAbort", [](auto* s, auto*, auto) { s->onSesAbort(7); },
       Expect(Kind::SessionAbort, 7, 0)},
      {"onObjAbort: session first, object second",
       [](auto*, auto*, OnObjAbort a) { a(1, kAllBits); },
       Expect(Kind::ObjectAbort, 1, 4294967295u)},
      {"onObjAbort: the event object", [](auto*, auto*, OnObjAbort a) { a(kAllBits, 3); },
       Expect(Kind::ObjectAbort, 4294967295u, 3)},
      {"onBlockEnd, commit", [](auto*, auto* d, auto) { d->onBlockEnd(kAllBits, -1, true); },
       Expect(Kind::BlockEnd, 0, 4294967295u, true)},
      {"onBlockEnd, no commit", [](auto*, auto* d, auto) { d->onBlockEnd(2, 5, false); },
       Expect(Kind::BlockEnd, 0, 2, false)},
      // ZelMDE's one-byte boolean may hold any byte: nonzero is a commit.
      {"onBlockEnd, commit byte 2", [](auto*, auto* d, auto) { d->onBlockEnd(2, 5, 2); },
       Expect(Kind::BlockEnd, 0, 2, true)},
      {"onBlockEnd, commit byte 0xff", [](auto*, auto* d, auto) { d->onBlockEnd(3, 5, 0xff); },
       Expect(Kind::BlockEnd, 0, 3, true)},
      {"onError with text", [](auto*, auto* d, auto) { d->onError(kAllBits, 9, -7, "boom"); },
       Expect(Kind::Error, 0, 4294967295u, false, -7, u"boom")},
      {"onError, null text is empty", [](auto*, auto* d, auto) { d->onError(2, 0, 3, nullptr); },
       Expect(Kind::Error, 0, 2, false, 3, u"")},
      {"onError, code page text decoded",  // in both UTF-8 and CP1252
       [](auto*, auto* d, auto) {
         // The temporary string lives until the end of this statement, so the pointer is valid for
         // the whole call but not after it.
         d->onError(2, 0, 0, ORVELNetLib::ToAnsi(u"d\u00e9j\u00e0 vu").c_str());
       },
       Expect(Kind::Error, 0, 2, false, 0, u"d\u00e9j\u00e0 vu")},
      {"onError, text ends at its NUL", [](auto*, auto* d, auto) { d->onError(2, 0, 0, "a\0b"); },
       Expect(Kind::Error, 0, 2, false, 0, u"a")},
  };
}

TEST_F(HandlersTest, ForwardingHandlersCallTheirReceiverOnceWithWidenedIds) {
  auto& recorder = Listen();
  for (const Forwarding& c : ForwardingCases()) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    c.call(ses_, db_, objAbort_);
    std::vector<Received> got = recorder.Calls();
    // Fatal because the next line reads got[0], which does not exist if nothing was forwarded.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected) << Describe(got[0]) << " vs " << Describe(c.expected);
  }
}

TEST_F(HandlersTest, NoOpHandlersCallNothingAndLeaveWhatTheyPointAtAlone) {
  auto& recorder = Listen();
  MDRFieldVal fields[2] = {};
  MDArray array{};
  MDArray* table = &array;
  NativeBool replace = 2;  // any byte ZelMDE put there

  ses_->onSesUser(kAllBits);
  db_->onBlockBeg(1, 2, 3);
  db_->onValRow(1, 2, 2, fields);
  db_->onProcBeg(1, 2, "PROC", "PRM", &table, &replace);
  db_->onProcEnd(1, 2, table);
  db_->onSqlBeg(1, 2, "SELECT 1", nullptr, &table, &replace);
  db_->onSqlEnd(1, 2, nullptr);

  EXPECT_EQ(recorder.Count(), 0u);
  EXPECT_EQ(table, &array);
  // Starting from 2 rather than 1 also catches a handler that turns the byte into a plain true.
  EXPECT_EQ(replace, 2);
  // The second round starts from null and 0, to catch a handler that writes a pointer or a nonzero
  // byte, and passes null names and text as well.
  replace = 0;
  table = nullptr;
  db_->onProcBeg(1, 2, nullptr, nullptr, &table, &replace);
  db_->onSqlBeg(1, 2, nullptr, nullptr, &table, &replace);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(replace, 0);
  EXPECT_EQ(recorder.Count(), 0u);
}

// A receiver that reports the call, then throws what it was told to.
class ThrowingListener : public orvel_base::RecordingListener {
 public:
  explicit ThrowingListener(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  void OnSessionClose(std::uint64_t id) override {
    // Recording comes before the throw, here and in the other overrides, so the call is counted
    // even though it does not return normally.
    RecordingListener::OnSessionClose(id);
    thrower_();
  }
  void OnSessionAbort(std::uint64_t id) override {
    RecordingListener::OnSessionAbort(id);
    thrower_();
  }
  void OnObjectAbort(std::uint64_t s, std::uint64_t o) override {
    RecordingListener::OnObjectAbort(s, o);
    thrower_();
  }
  void OnBlockEnd(std::uint64_t o, bool c) override {
    RecordingListener::OnBlockEnd(o, c);
    thrower_();
  }
  void OnError(std::uint64_t o, std::int32_t e, const std::u16string& t) override {
    RecordingListener::OnError(o, e, t);
    thrower_();
  }

 private:
  std::function<void()> thrower_;
};

// The handlers are noexcept: anything escaping one would end the program.
TEST_F(HandlersTest, WhatAReceiverThrowsStaysInTheHandler) {
  // The int matters because a catch of std::exception alone would let it through.
  struct Thrown {
    const char* name;
    std::function<void()> thrower;
  } kinds[] = {
      {"std::runtime_error", [] { throw std::runtime_error("host failed"); }},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }},
      {"not a std::exception", [] { throw 42; }},
  };
  for (const Thrown& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto thrower = std::make_shared<ThrowingListener>(kind.thrower);
    orvel_base::Subscription subscription = orvel_base::Listen(thrower);
    for (const Forwarding& c : ForwardingCases()) c.call(ses_, db_, objAbort_);
    // A full count shows that a throw in one row did not stop later rows from reaching the same
    // listener.
    EXPECT_EQ(thrower->Count(), ForwardingCases().size());
  }
}

TEST_F(HandlersTest, HandlersRunOnManyThreadsAtOnce) {
  auto& recorder = Listen();
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto id = static_cast<std::uint32_t>(t);
        db_->onBlockEnd(id, 0, i % 2 == 0);
        db_->onError(id, 0, i, "concurrent");
        ses_->onSesClose(id);
        objAbort_(id, id);
        // Runs alongside the others but forwards nothing, so each pass yields four records, not
        // five: 8 * 200 * 4 = 6400.
        db_->onValRow(id, 0, 0, nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<Received> got = recorder.Calls();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kCallsEach * 4));
  std::vector<int> errorsPerThread(kThreads);
  for (const Received& r : got) {
    if (r.kind != Kind::Error) continue;
    // Guards the index below, since the object id is used as a position in an eight-element
    // vector.
    ASSERT_LT(r.objid, static_cast<std::uint64_t>(kThreads));
    EXPECT_EQ(r.text, u"concurrent");
    ++errorsPerThread[r.objid];
  }
  // Counting per thread catches what the total would miss, such as one thread's error lost and
  // another's recorded twice.
  EXPECT_EQ(errorsPerThread, std::vector<int>(kThreads, kCallsEach));
}

}  // namespace
}  // namespace client_test
