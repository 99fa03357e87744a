// EventConn against the fake: exactly one block with one connect request,
// the texts as ANSI copies (an empty one a lone NUL), kept until the block ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace ORVELNetLib {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zelmde_fake::Fake;

// How the fake prints the system code page's copy of `text`.
std::string Ansi(std::u16string_view text) {
  // Rendering goes through the fake's own Arg, so the expected string has the same quoting and
  // escapes as the recorded call, whichever code page ToAnsi uses.
  zelmde_fake::Arg arg;
  arg.kind = zelmde_fake::Arg::Kind::Text;
  arg.bytes = ToAnsi(text);
  return arg.ToString();
}

class EventConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is one shared object, so it is reset before the client is made; calls and statuses
    // from an earlier test would otherwise carry over.
    Fake::Get().Reset();
    client_ = std::make_unique<ORVELNet>(2);
  }
  // Runs after each test here, so each one also checks that the ANSI copies were still intact when
  // their block ended.
  void TearDown() override { EXPECT_THAT(Fake::Get().StaleTexts(), IsEmpty()); }

  std::vector<std::string> Connect(std::u16string_view evn, std::u16string_view prm) {
    // Drops what CreateSession or an earlier Connect recorded, so the returned list holds the
    // calls of this one EventConn.
    Fake::Get().ClearCalls();
    client_->EventConn(evn, prm);
    return Fake::Get().CallStrings();
  }

  std::unique_ptr<ORVELNet> client_;
};

TEST_F(EventConnTest, OneBlockOnTheEventClientObjectOfTheSession) {
  // The two ids differ on purpose: CreateSession makes the database client object first (5) and
  // the event one second (9), so a block on 5 would show that ObjId was used instead of ObjEvn.
  Fake::Get().SetNextObjectIds(5, 9);
  ASSERT_TRUE(client_->CreateSession());
  EXPECT_THAT(
      Connect(u"PLANT.ALARM", u"LEVEL=2"),
      ElementsAre("mMDVCliBlockBeg(u32 9)", "mMDVCliConn(u32 9, \"PLANT.ALARM\", \"LEVEL=2\")",
                  "mMDVCliBlockEnd(u32 9, true, true)"));
}

TEST_F(EventConnTest, TextsReachZelMDEAsAnsiCopies) {
  client_->ObjEvn = 9;
  // The surrogates in the fourth case are unpaired, so they have no encoding in any code page and
  // each becomes one question mark.
  struct Case {
    const char* label;
    std::u16string_view evn;
    std::u16string_view prm;
    std::string conn;
  } cases[] = {
      {"both empty: lone NULs, not null pointers", u"", u"", "mMDVCliConn(u32 9, \"\", \"\")"},
      {"empty parameter text", u"EVN", u"", "mMDVCliConn(u32 9, \"EVN\", \"\")"},
      {"outside ASCII", u"\u0422\u0415\u041f\u041b", u"K=\u00e9",
       "mMDVCliConn(u32 9, " + Ansi(u"\u0422\u0415\u041f\u041b") + ", " + Ansi(u"K=\u00e9") + ")"},
      {"a character the code page lacks", u"A\xDC00", u"\xD800",
       "mMDVCliConn(u32 9, \"A?\", \"?\")"},
      {"parameter text passed unchanged", u"E", u"A=1\r\nB=2",
       "mMDVCliConn(u32 9, \"E\", \"A=1\\x0d\\x0aB=2\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(Connect(c.evn, c.prm), ElementsAre("mMDVCliBlockBeg(u32 9)", c.conn,
                                                   "mMDVCliBlockEnd(u32 9, true, true)"));
  }
}

TEST_F(EventConnTest, BeforeASessionUsesObjectZeroAndReportsNothing) {
  EXPECT_THAT(Connect(u"E", u"P"),
              ElementsAre("mMDVCliBlockBeg(u32 0)", "mMDVCliConn(u32 0, \"E\", \"P\")",
                          "mMDVCliBlockEnd(u32 0, true, true)"));
}

TEST_F(EventConnTest, KeepsNoStateBetweenCalls) {
  // The largest 32-bit id, 2^32 - 1, would show up as -1 if it passed through a signed type.
  client_->ObjEvn = 4294967295u;
  Fake::Get().ClearCalls();
  // Called directly because Connect clears the log first, which would lose the first of the two
  // blocks.
  client_->EventConn(u"E", u"");
  client_->EventConn(u"E", u"");
  const std::string conn = "mMDVCliConn(u32 4294967295, \"E\", \"\")";
  EXPECT_THAT(
      Fake::Get().CallStrings(),
      ElementsAre("mMDVCliBlockBeg(u32 4294967295)", conn,
                  "mMDVCliBlockEnd(u32 4294967295, true, true)", "mMDVCliBlockBeg(u32 4294967295)",
                  conn, "mMDVCliBlockEnd(u32 4294967295, true, true)"));
}

TEST_F(EventConnTest, StatusesChangeNothing) {
  client_->ObjEvn = 3;
  // A failed begin must not skip the connect request, nor a failed request the block end.
  Fake::Get().SetStatus("mMDVCliBlockBeg", MDE_FAILED);
  Fake::Get().SetStatus("mMDVCliConn", MDE_FAILED);
  EXPECT_THAT(Connect(u"E", u"P"),
              ElementsAre("mMDVCliBlockBeg(u32 3)", "mMDVCliConn(u32 3, \"E\", \"P\")",
                          "mMDVCliBlockEnd(u32 3, true, true)"));
}

}  // namespace
}  // namespace ORVELNetLib
