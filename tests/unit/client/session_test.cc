// Construction, sessions and release of the client object, seen through the
// native calls it makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orvelnet/client/handlers.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "tests/unit/client/client_fixture.h"

namespace client_test {
namespace {

using ORVELNetLib::ORVELNet;
using zelmde_fake::Arg;
using zelmde_fake::Fault;
using Strings = std::vector<std::string>;

// Runs the client object against a scripted native fake and compares two things after each step:
// the log of native calls, written out as text, and the client's ids and IsConnect. A fresh fake
// numbers sessions and objects from one sequence, so the first CreateSession yields session 1,
// database object 2 and event object 3, and the next one 4, 5 and 6. Statuses, faults and call
// hooks set on the fake decide how a native call ends or what is looked at during it. The log has
// to be cleared before the step whose calls are compared.
const std::string kObjNew1 = "(u32 1, ptr, ptr, i32 0, ptr, u32 0)";

class SessionTest : public FakeTest {
 protected:
  // A client with settings, its construction already out of the log.
  ORVELNet& client() {
    // Built on first use, so that a test making its own clients finds no extra MDEInit in the log.
    if (!client_) {
      client_.emplace(8);
      client_->Host = u"srv";
      client_->UserName = u"user";
      client_->UserPass = u"pw";
      client_->Port = 5000;
      // Drops the MDEInit of the construction. The first use of client() in a test therefore also
      // empties whatever was logged before it.
      fake().ClearCalls();
    }
    return *client_;
  }
  void ExpectIds(std::uint32_t sessId, std::uint32_t objId, std::uint32_t objEvn, bool connected) {
    EXPECT_EQ(client().SessId, sessId);
    EXPECT_EQ(client().ObjId, objId);
    EXPECT_EQ(client().ObjEvn, objEvn);
    EXPECT_EQ(client().IsConnect, connected);
  }

 private:
  std::optional<ORVELNet> client_;
};

TEST_F(SessionTest, ConstructionInitialisesOnceWithSesmaxBitsAndStartsUnconnected) {
  struct Case {
    std::int32_t sesmax;
    std::int32_t initStatus;
    std::string expected;
  } cases[] = {
      {5, MDE_OK, "MDEInit(u32 5)"},
      {0, MDE_OK, "MDEInit(u32 0)"},
      {-1, MDE_OK, "MDEInit(u32 4294967295)"},
      {3, MDE_FAILED, "MDEInit(u32 3)"},  // a failed init still builds the object
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fake().Reset();
    fake().SetStatus("MDEInit", c.initStatus);
    // Hides the fixture's client(), which is not built here, so the log holds this object's
    // MDEInit alone. The count keeps its 32 bits: -1 arrives as 4294967295.
    ORVELNet client(c.sesmax);
    EXPECT_EQ(calls(), Strings{c.expected});
    EXPECT_FALSE(client.Host.has_value());
    EXPECT_FALSE(client.UserName.has_value());
    EXPECT_FALSE(client.UserPass.has_value());
    EXPECT_EQ(client.Port, 0);
    EXPECT_EQ(client.SessId, 0u);
    EXPECT_EQ(client.ObjId, 0u);
    EXPECT_EQ(client.ObjEvn, 0u);
    EXPECT_FALSE(client.IsConnect);
    // CreateSession does not consult the init status.
    client.Host = u"h";
    EXPECT_TRUE(client.CreateSession());
  }
}

TEST_F(SessionTest, CreateSessionOpensSessionThenBothClientObjectsWithOwnTables) {
  // Stays empty if the hook below does not run, and then the comparison with the handler fails.
  std::optional<OnObjAbort> abortForDatabase;
  // Read during the database call, because the same question asked after CreateSession is answered
  // once the event object has been made too.
  fake().OnCall("MDBCliObjNew", [&] { abortForDatabase = fake().ObjectAbortHandler(); });

  EXPECT_TRUE(client().CreateSession());

  EXPECT_EQ(calls(), (Strings{"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
                              "MDBCliObjNew" + kObjNew1, "MDVCliObjNew" + kObjNew1}));
  ExpectIds(1, 2, 3, true);
  std::vector<zelmde_fake::Call> log = fake().Calls();
  // The table follows the three texts in MDSesOpen, hence index 3; in both object calls it is at
  // index 2.
  EXPECT_EQ(log[0].args[3].pointer, fake().SessionTable());
  EXPECT_EQ(log[1].args[2].pointer, fake().DatabaseTable());
  EXPECT_EQ(log[2].args[2].pointer, fake().EventTable());
  // Both objects report their abort through the same handler.
  EXPECT_EQ(abortForDatabase, &ORVELNetLib::onObjAbort);
  EXPECT_EQ(fake().ObjectAbortHandler(), &ORVELNetLib::onObjAbort);
  EXPECT_EQ(fake().EventTable()->onEvnCliEvn, &ORVELNetLib::onEvnCliEvn);
}

TEST_F(SessionTest, ConnectionTextsReachMDSesOpenAsAnsiCopiesOrNull) {
  using Texts = std::optional<std::u16string>;
  struct Case {
    const char* name;
    Texts host, user, pass;
  } cases[] = {
      {"all unset", std::nullopt, std::nullopt, std::nullopt},
      {"all empty", u"", u"", u""},
      {"host only, empty password", u"h", std::nullopt, u""},
      {"user only", std::nullopt, u"u", std::nullopt},
      // Bytes of the system code page (UTF-8 in the C locale, CP1252 under wine).
      {"non-ASCII", u"h\u00e9", u"\u0416", u"p\u00e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().ClearCalls();
    client().Host = c.host;
    client().UserName = c.user;
    client().UserPass = c.pass;
    // The result is left unchecked, as only the arguments matter here. Sessions pile up unclosed
    // on the one client, and clearing the log each time keeps the count at one.
    client().CreateSession();
    auto open = fake().CallsTo("MDSesOpen");
    ASSERT_EQ(open.size(), 1u);
    // In the argument order of MDSesOpen, so that index i fits both this array and the logged
    // arguments.
    const Texts* sent[] = {&c.host, &c.user, &c.pass};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Arg& arg = open[0].args[i];
      // Unset and empty differ: an unset text goes over as a null pointer, an empty one as a
      // pointer to an empty string.
      if (!sent[i]->has_value()) {
        EXPECT_EQ(arg.kind, Arg::Kind::NullText);
      } else {
        EXPECT_EQ(arg.kind, Arg::Kind::Text);
        // Expected bytes come from the library's own conversion, so this holds in every code page
        // but checks the handing over, not the encoding.
        EXPECT_EQ(arg.bytes, ORVELNetLib::ToAnsi(**sent[i]));
      }
    }
  }
}

TEST_F(SessionTest, PortPassesItsBitsAsUnsigned) {
  // Negative ports wrap modulo 2^32: -1 becomes 4294967295 and INT32_MIN becomes 2147483648.
  for (auto [port, expected] : {std::pair<std::int32_t, std::uint64_t>{-1, 4294967295u},
                                {INT32_MIN, 2147483648u},
                                {0, 0},
                                {65535, 65535}}) {
    SCOPED_TRACE(port);
    fake().ClearCalls();
    client().Port = port;
    client().CreateSession();
    auto open = fake().CallsTo("MDSesOpen");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].args[6].kind, Arg::Kind::U32);
    EXPECT_EQ(open[0].args[6].u, expected);
  }
}

// Each case starts from a connected session 1/2/3 and scripts ids 10/20/30
// for the second CreateSession.
TEST_F(SessionTest, CreateSessionFailureTable) {
  struct Case {
    const char* name;
    const char* function;
    // The status the native function returns, and optionally that it leaves its out variable
    // unwritten.
    Fault fault;
    bool result;
    // Ids the client holds afterwards. A value of 1, 2 or 3 was kept from the first session; 10,
    // 20 or 30 was taken from the second; 0 is an out variable nobody wrote.
    std::uint32_t sessId, objId, objEvn;
    Strings calls;
  } cases[] = {
      {"session refused: nothing changes but IsConnect",
       "MDSesOpen",
       {MDE_FAILED},
       false,
       1,
       2,
       3,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)"}},
      // Without a database client object every query would answer with an
      // empty table: reported like the event object's failure, nothing closed.
      {"database object fails: false, no event object, ObjEvn kept",
       "MDBCliObjNew",
       {MDE_FAILED},
       false,
       10,
       20,
       3,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
        "MDBCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)"}},
      {"database object fails without an id: ObjId takes the untouched variable",
       "MDBCliObjNew",
       {MDE_FAILED, /*skipOutValue=*/true},
       false,
       10,
       0,
       3,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
        "MDBCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)"}},
      {"database object: any nonzero status counts as success",
       "MDBCliObjNew",
       {-3},
       true,
       10,
       20,
       30,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
        "MDBCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)",
        "MDVCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)"}},
      {"event object fails: new session stays open, ObjEvn kept",
       "MDVCliObjNew",
       {MDE_FAILED},
       false,
       10,
       20,
       3,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
        "MDBCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)",
        "MDVCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)"}},
      {"any nonzero status counts as success",
       "MDVCliObjNew",
       {7},
       true,
       10,
       20,
       30,
       {"MDSesOpen(\"srv\", \"user\", \"pw\", ptr, ptr, ptr, u32 5000)",
        "MDBCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)",
        "MDVCliObjNew(u32 10, ptr, ptr, i32 0, ptr, u32 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's fault and starts the ids at 1 again.
    fake().Reset();
    // The client is shared by all cases and may still hold 10/20/30. Zeroing shows that the first
    // CreateSession really writes 1/2/3.
    client().SessId = client().ObjId = client().ObjEvn = 0;
    ASSERT_TRUE(client().CreateSession());
    ExpectIds(1, 2, 3, true);
    fake().ClearCalls();
    fake().SetNextSessionId(10);
    fake().SetNextObjectIds(20, 30);
    // Set only now, so that the connected starting state above is reached without the fault.
    fake().InjectFault(c.function, c.fault);

    EXPECT_EQ(client().CreateSession(), c.result);

    EXPECT_EQ(calls(), c.calls);
    // The result doubles as the expected IsConnect: a failed reconnect clears the flag even though
    // the first session was never closed.
    ExpectIds(c.sessId, c.objId, c.objEvn, c.result);
  }
}

TEST_F(SessionTest, SessionLeftOpenWithoutEventClientIsClosedByCloseSession) {
  // The failure comes after the session was opened, so SessId is already 1 and CloseSession can
  // still reach that session.
  fake().InjectFault("MDVCliObjNew", {MDE_FAILED});
  EXPECT_FALSE(client().CreateSession());
  fake().ClearCalls();
  client().CloseSession();
  EXPECT_EQ(calls(), Strings{"MDESesClose(u32 1)"});
}

TEST_F(SessionTest, CloseSessionClosesSessIdAndChangesNothing) {
  client().CloseSession();  // nothing opened yet: id 0, no test of the state
  EXPECT_EQ(calls(), Strings{"MDESesClose(u32 0)"});
  ExpectIds(0, 0, 0, false);

  ASSERT_TRUE(client().CreateSession());
  fake().ClearCalls();
  fake().SetStatus("MDESesClose", MDE_FAILED);  // ignored
  client().CloseSession();
  // Sends id 1 a second time, since the first close does not reset SessId.
  client().CloseSession();
  EXPECT_EQ(calls(), (Strings{"MDESesClose(u32 1)", "MDESesClose(u32 1)"}));
  // IsConnect stays true after a close, so it tells that the last CreateSession succeeded, not
  // that a session is open now.
  ExpectIds(1, 2, 3, true);
}

TEST_F(SessionTest, SecondCreateSessionReconnectsWithoutClosingTheFirst) {
  ASSERT_TRUE(client().CreateSession());
  std::vector<bool> connectedDuringCalls;
  for (const char* function : {"MDSesOpen", "MDBCliObjNew", "MDVCliObjNew"}) {
    // Looks at the flag from inside each native call. False in all three means it is cleared
    // before the first call and set only after the last.
    fake().OnCall(function, [&] { connectedDuringCalls.push_back(client().IsConnect); });
  }
  fake().ClearCalls();

  EXPECT_TRUE(client().CreateSession());

  EXPECT_EQ(connectedDuringCalls, (std::vector<bool>{false, false, false}));
  ExpectIds(4, 5, 6, true);
  // Session 1 remains open natively while SessId now holds 4, so CloseSession would close the new
  // session and not the old one.
  EXPECT_TRUE(fake().CallsTo("MDESesClose").empty());
}

// A text that cannot cross the native interface whole (its ANSI copy would
// end at the NUL) is refused before any native call, whichever setting holds it.
TEST_F(SessionTest, ATextHoldingANulIsRefusedWithoutANativeCall) {
  using Texts = std::optional<std::u16string>;
  // The explicit length keeps the NUL and what follows it. Built from the literal alone, the
  // string would stop at "se", and the two below would be empty and "pw".
  const std::u16string nulInside(u"se\0cret", 7);
  const std::u16string nulFirst(u"\0", 1);
  const std::u16string nulLast(u"pw\0", 3);
  struct Case {
    const char* name;
    Texts host, user, pass;
    bool refused;
  } cases[] = {
      {"password with a NUL inside", u"srv", u"user", nulInside, true},
      {"password that is one NUL", u"srv", u"user", nulFirst, true},
      {"user name ending in a NUL", u"srv", nulLast, u"pw", true},
      {"host with a NUL", nulInside, u"user", u"pw", true},
      {"unset texts pass", std::nullopt, std::nullopt, std::nullopt, false},
      {"texts without a NUL pass", u"srv", u"user", u"secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().Reset();
    // Distinct ids and a set flag make a refusal visible: the ids must survive it, the flag must
    // not.
    client().SessId = 7;
    client().ObjId = 8;
    client().ObjEvn = 9;
    client().IsConnect = true;
    client().Host = c.host;
    client().UserName = c.user;
    client().UserPass = c.pass;

    EXPECT_EQ(client().CreateSession(), !c.refused);

    if (c.refused) {
      EXPECT_EQ(calls(), Strings{});
      // IsConnect drops to false although no native function was called.
      ExpectIds(7, 8, 9, false);
    } else {
      EXPECT_EQ(fake().CallsTo("MDSesOpen").size(), 1u);
      ExpectIds(1, 2, 3, true);
    }
  }
}

// ZelMDE may keep reading the texts a session was opened with: they stay
// valid until that session is closed or the object is released, whatever
// other sessions open or fail meanwhile. (A freed copy reads as a
// use-after-free under ASan; a reused one shows as changed bytes.)
TEST_F(SessionTest, SessionTextsLiveUntilTheirSessionIsClosed) {
  // Compares the memory at the address the client passed with the bytes the fake noted during the
  // call. The extra byte covers the terminating NUL. All three texts must be set, or the kind
  // check fails.
  auto expectStillHeld = [](const zelmde_fake::Call& open) {
    for (int i = 0; i < 3; ++i) {
      const Arg& arg = open.args[i];
      ASSERT_EQ(arg.kind, Arg::Kind::Text);
      EXPECT_EQ(std::memcmp(arg.pointer, arg.bytes.c_str(), arg.bytes.size() + 1), 0) << i;
    }
  };
  // Long enough to need heap memory, so that a copy released too early is really freed.
  client().Host = u"a host name longer than any inline buffer of a string";
  client().UserPass = u"a password longer than any inline buffer of a string";
  ASSERT_TRUE(client().CreateSession());
  // Kept by value, as it has to outlast the later calls to the fake.
  const zelmde_fake::Call first = fake().CallsTo("MDSesOpen").at(0);
  expectStillHeld(first);

  // A failed CreateSession releases nothing of the session still open.
  client().Host = u"another host name, also longer than an inline buffer";
  fake().SetStatus("MDSesOpen", MDE_FAILED);
  EXPECT_FALSE(client().CreateSession());
  EXPECT_EQ(client().SessId, 1u);
  expectStillHeld(first);

  // Nor does a further session, nor closing that one: session 1 is still open.
  fake().SetStatus("MDSesOpen", MDE_OK);
  // A number unlike 1 shows which of the two sessions CloseSession acts on.
  fake().SetNextSessionId(40);
  // Checks the first session's texts in the middle of a later open, when the new copies have
  // already been made.
  fake().OnCall("MDSesOpen", [&] { expectStillHeld(first); });
  ASSERT_TRUE(client().CreateSession());
  // Index 2, because the refused attempt was logged as well: 0 is the first session, 1 the
  // refusal, 2 this one.
  const zelmde_fake::Call second = fake().CallsTo("MDSesOpen").at(2);
  EXPECT_EQ(client().SessId, 40u);
  expectStillHeld(second);
  // SessId is 40, so only that session's copies may go.
  client().CloseSession();
  expectStillHeld(first);

  // A session left without its event client object keeps its copies too.
  fake().InjectFault("MDVCliObjNew", {MDE_FAILED});
  EXPECT_FALSE(client().CreateSession());
  expectStillHeld(fake().CallsTo("MDSesOpen").at(3));
  expectStillHeld(first);
}

TEST_F(SessionTest, TwoClientObjectsInitialiseTwiceAndHandOverTheirOwnTables) {
  ORVELNet a(1);
  ORVELNet b(2);
  EXPECT_EQ(calls(), (Strings{"MDEInit(u32 1)", "MDEInit(u32 2)"}));
  ASSERT_TRUE(a.CreateSession());
  ASSERT_TRUE(b.CreateSession());
  std::vector<zelmde_fake::Call> log = fake().Calls();
  // Two MDEInit calls plus three calls for each CreateSession. Fatal, because the loop indexes up
  // to log[7].
  ASSERT_EQ(log.size(), 8u);
  for (int i : {0, 1, 2}) {
    SCOPED_TRACE(log[2 + i].function);
    int tableArg = i == 0 ? 3 : 2;
    // Entries 2 to 4 are the calls of a, 5 to 7 those of b, so this pairs the same function of
    // both objects. Shared tables would tie one object's callbacks to the lifetime of the other.
    EXPECT_NE(log[2 + i].args[tableArg].pointer, log[5 + i].args[tableArg].pointer);
  }
  EXPECT_EQ(a.SessId, 1u);
  EXPECT_EQ(b.SessId, 4u);
}

// Exposes the protected release hook.
class ObservedClient : public ORVELNet {
 public:
  using ORVELNet::Dispose;
  using ORVELNet::ORVELNet;
  void Release(bool disposing) { Dispose(disposing); }
  // Arguments of the hook in call order. The base destructor cannot add to it, since the override
  // is gone by the time it runs.
  std::vector<bool> seen;

 protected:
  // Declaring this form hides the base's Dispose without arguments; the using declaration above
  // keeps that one callable.
  void Dispose(bool disposing) override {
    seen.push_back(disposing);
    // The base does the actual release, so an override that left this out would only record.
    ORVELNet::Dispose(disposing);
  }
};

TEST_F(SessionTest, DisposeReleasesThroughTheVirtualHookWithoutNativeCalls) {
  ObservedClient client(1);
  client.Host = u"h";
  ASSERT_TRUE(client.CreateSession());
  fake().ClearCalls();

  client.Release(false);  // does nothing: the tables are still there to call
  // Calls through the table as the native side would. Had Release(false) freed it, ASan would
  // report this line.
  fake().DatabaseTable()->onBlockEnd(2, 0, true);
  client.Dispose();

  EXPECT_EQ(client.seen, (std::vector<bool>{false, true}));
  // Releasing the object does not close its session: a caller that wants MDESesClose has to call
  // CloseSession first.
  EXPECT_EQ(calls(), Strings{});
  EXPECT_EQ(client.SessId, 1u);
  EXPECT_EQ(client.ObjId, 2u);
  EXPECT_EQ(client.ObjEvn, 3u);
  // The ids, the flag and the settings keep their last values after the release, so none of them
  // shows that the object was disposed.
  EXPECT_TRUE(client.IsConnect);
  EXPECT_EQ(client.Host, u"h");
}  // destruction after Dispose frees nothing twice (ASan)

}  // namespace
}  // namespace client_test
