// onEvnCliEvn: every field of an event reaches CliEventServer through one
// record, converted by its type code. Records are built here byte for byte as
// ZelMDE lays them out and delivered both directly and through the handler
// table the client object gave the fake; orvel-base's RecordingListener keeps
// a copy of the record as it stood during each call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/client/handlers.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/text/ansi.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace ORVELNetLib {
namespace {

using orvel_base::Received;
using orvel_base::RecordingListener;
using ORVELBase::EnumTypeField;
using ORVELBase::EventCliEvn;
using ORVELBase::ValCliEvn;
using zelmde_fake::Fake;

// Texts from ZelMDE are decoded with the system code page: UTF-8 under the C
// locale, the ANSI code page on Windows; expectations of non-ASCII bytes
// therefore come from FromAnsi.

// ---- Building records ------------------------------------------------------------

MDRFieldVal Field(const char* name, std::int32_t code) {
  MDRFieldVal field;
  std::memset(&field, 0, sizeof field);
  std::strncpy(field.Name, name, sizeof field.Name - 1);
  field.TypeId = code;
  return field;
}

// Writes `value` at the start of the value area (offset 72).
template <typename T>
MDRFieldVal WithValue(MDRFieldVal field, T value) {
  std::memcpy(&field.Value, &value, sizeof value);
  return field;
}

// Writes the text pointer of the value area (offset 76 on the native layout).
MDRFieldVal WithText(MDRFieldVal field, const char* text) {
  field.Value.vText.Len = 0xdeadbeef;  // not read by the handler
  field.Value.vText.Text = text;
  return field;
}

MDRFieldVal WithNull(MDRFieldVal field, std::int32_t indicator, std::uint8_t flag) {
  field.NullInd = indicator;
  field.NullFlag = flag;
  return field;
}

// ---- Reading what arrived ------------------------------------------------------

std::string Describe(const ValCliEvn& v) {
  std::ostringstream out;
  out.precision(17);
  out << "type " << static_cast<int>(v.typeField) << " bool " << v.vBool << " byte "
      << static_cast<int>(v.vByte) << " small " << v.vSmall << " int " << v.vInt << " long "
      << v.vLong << " double " << v.vDouble << " text " << v.vText.size() << ":";
  for (char16_t c : v.vText) out << ' ' << static_cast<unsigned>(c);
  return out.str();
}

std::vector<EventCliEvn> Events(const RecordingListener& listener) {
  std::vector<EventCliEvn> events;
  for (const Received& received : listener.Calls()) {
    if (received.kind == Received::Kind::CliEvent) events.push_back(received.event);
  }
  return events;
}

// How a test delivers an event: straight to the handler, or through the slot
// of the handler table that CreateSession handed to the fake.
enum class Delivery { Direct, ThroughTable };

class OnEvnCliEvnTest : public ::testing::TestWithParam<Delivery> {
 protected:
  void SetUp() override {
    Fake::Get().Reset();
    client_ = std::make_unique<ORVELNet>(1);
    ASSERT_TRUE(client_->CreateSession());
    subscription_ = orvel_base::Listen(listener_);
  }

  void Deliver(std::uint32_t objId, const char* evn, std::int32_t count, MDRFieldVal* fields) {
    if (GetParam() == Delivery::Direct) {
      onEvnCliEvn(objId, 123, evn, count, fields);
    } else {
      MDVCliEvent* table = Fake::Get().EventTable();
      ASSERT_NE(table, nullptr);
      table->onEvnCliEvn(objId, 123, evn, count, fields);
    }
  }

  std::vector<EventCliEvn> Deliver(std::uint32_t objId, const char* evn,
                                   std::vector<MDRFieldVal> fields) {
    listener_->Clear();
    Deliver(objId, evn, static_cast<std::int32_t>(fields.size()), fields.data());
    return Events(*listener_);
  }

  std::unique_ptr<ORVELNet> client_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  orvel_base::Subscription subscription_;
};

INSTANTIATE_TEST_SUITE_P(Deliveries, OnEvnCliEvnTest,
                         ::testing::Values(Delivery::Direct, Delivery::ThroughTable),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                           return info.param == Delivery::Direct ? "Direct" : "ThroughTable";
                         });

// ---- The conversion table ---------------------------------------------------------

struct ConversionCase {
  const char* label;
  MDRFieldVal field;
  bool isNull;
  ValCliEvn value;  // what the fresh record's value holds afterwards
};

ValCliEvn Value(EnumTypeField type) {
  ValCliEvn v;
  v.typeField = type;
  return v;
}
template <typename Member, typename T>
ValCliEvn Value(EnumTypeField type, Member member, T value) {
  ValCliEvn v = Value(type);
  v.*member = value;
  return v;
}
// A floating value: vDouble at full precision, vSmall the low 16 bits of the
// value truncated toward zero (as hosts of the original read it).
ValCliEvn Floating(EnumTypeField type, double value, std::int16_t small) {
  ValCliEvn v = Value(type, &ValCliEvn::vDouble, value);
  v.vSmall = small;
  return v;
}

TEST_P(OnEvnCliEvnTest, ConvertsEachTypeCodeIntoItsKindAndMember) {
  using E = EnumTypeField;
  const ConversionCase cases[] = {
      {"1 zero byte", WithValue(Field("F", 1), std::uint8_t{0}), false,
       Value(E::Bool, &ValCliEvn::vBool, false)},
      {"1 byte 2 is true", WithValue(Field("F", 1), std::uint8_t{2}), false,
       Value(E::Bool, &ValCliEvn::vBool, true)},
      {"2", WithValue(Field("F", 2), std::uint8_t{255}), false,
       Value(E::Byte, &ValCliEvn::vByte, std::uint8_t{255})},
      {"3", WithValue(Field("F", 3), std::int16_t{-32768}), false,
       Value(E::Small, &ValCliEvn::vSmall, std::int16_t{-32768})},
      {"4", WithValue(Field("F", 4), std::numeric_limits<std::int32_t>::min()), false,
       Value(E::Int, &ValCliEvn::vInt, std::numeric_limits<std::int32_t>::min())},
      {"5 at full float precision", WithValue(Field("F", 5), 0.1f), false,
       Floating(E::Float, static_cast<double>(0.1f), 0)},
      {"5 with a fraction, toward zero", WithValue(Field("F", 5), -3.75f), false,
       Floating(E::Float, -3.75, -3)},
      {"5 beyond 16 bits", WithValue(Field("F", 5), 70000.5f), false,
       Floating(E::Float, 70000.5, 4464)},
      {"6 huge: clamped to the 64-bit range first", WithValue(Field("F", 6), 1e300), false,
       Floating(E::Double, 1e300, -1)},
      {"6 huge negative", WithValue(Field("F", 6), -1e300), false, Floating(E::Double, -1e300, 0)},
      {"6 with a fraction", WithValue(Field("F", 6), 12345.678), false,
       Floating(E::Double, 12345.678, 12345)},
      {"6 at 2^15 wraps", WithValue(Field("F", 6), 32768.0), false,
       Floating(E::Double, 32768.0, -32768)},
      {"6 negative beyond 16 bits", WithValue(Field("F", 6), -70000.9), false,
       Floating(E::Double, -70000.9, -4464)},
      // Around the ends of the 32-bit range, inside which vSmall comes from a
      // 32-bit truncation, and beyond them.
      {"6 just below 2^31", WithValue(Field("F", 6), 2147483647.75), false,
       Floating(E::Double, 2147483647.75, -1)},
      {"6 at 2^31", WithValue(Field("F", 6), 2147483648.0), false,
       Floating(E::Double, 2147483648.0, 0)},
      {"6 at 2^31 + 5.5", WithValue(Field("F", 6), 2147483653.5), false,
       Floating(E::Double, 2147483653.5, 5)},
      {"6 at -2^31", WithValue(Field("F", 6), -2147483648.0), false,
       Floating(E::Double, -2147483648.0, 0)},
      {"6 just above -2^31", WithValue(Field("F", 6), -2147483647.5), false,
       Floating(E::Double, -2147483647.5, 1)},
      {"6 below -2^31", WithValue(Field("F", 6), -2147483649.5), false,
       Floating(E::Double, -2147483649.5, -1)},
      {"6 at 2^53 + 2", WithValue(Field("F", 6), 9007199254740994.0), false,
       Floating(E::Double, 9007199254740994.0, 2)},
      {"5 at 2^32 + 2^9", WithValue(Field("F", 5), 4294967808.0f), false,
       Floating(E::Float, 4294967808.0, 512)},
      {"6 NaN gives 0", WithValue(Field("F", 6), std::numeric_limits<double>::quiet_NaN()), false,
       Floating(E::Double, std::numeric_limits<double>::quiet_NaN(), 0)},
      {"6 infinity", WithValue(Field("F", 6), std::numeric_limits<double>::infinity()), false,
       Floating(E::Double, std::numeric_limits<double>::infinity(), -1)},
      {"11 delivered like 6", WithValue(Field("F", 11), 1276605045.5), false,
       Floating(E::Double, 1276605045.5, 29301)},
      {"12 currency", WithValue(Field("F", 12), -0.01), false, Floating(E::Double, -0.01, 0)},
      {"7", WithText(Field("F", 7), "abc"), false, Value(E::Text, &ValCliEvn::vText, u"abc")},
      {"8 decoded from the code page", WithText(Field("F", 8), "\xd0\x96-\xc3\xa9"), false,
       Value(E::Text, &ValCliEvn::vText, FromAnsi("\xd0\x96-\xc3\xa9"))},
      {"9 up to the first NUL", WithText(Field("F", 9), "x\x01y\0z"), false,
       Value(E::Text, &ValCliEvn::vText, u"x\x01y")},
      {"7 null pointer", WithText(Field("F", 7), nullptr), false, Value(E::Text)},
      {"8 null pointer", WithText(Field("F", 8), nullptr), false, Value(E::Text)},
      {"9 null pointer", WithText(Field("F", 9), nullptr), false, Value(E::Text)},
      {"10 sign-extended seconds", WithValue(Field("F", 10), std::int32_t{-1}), false,
       Value(E::Double, &ValCliEvn::vLong, std::int64_t{-1})},
      {"10 largest", WithValue(Field("F", 10), std::numeric_limits<std::int32_t>::max()), false,
       Value(E::Double, &ValCliEvn::vLong, std::int64_t{2147483647})},
      {"0 has no conversion", WithValue(Field("F", 0), std::int32_t{5}), true, Value(E::None)},
      {"13 has no conversion", WithValue(Field("F", 13), std::int32_t{5}), true, Value(E::None)},
      {"negative code", WithValue(Field("F", -4), std::int32_t{5}), true, Value(E::None)},
      {"indicator -1: no value, still converted",
       WithNull(WithValue(Field("F", 4), std::int32_t{5}), -1, 0), true,
       Value(E::Int, &ValCliEvn::vInt, 5)},
      {"most negative indicator",
       WithNull(WithValue(Field("F", 3), std::int16_t{2}), -2147483647 - 1, 0), true,
       Value(E::Small, &ValCliEvn::vSmall, std::int16_t{2})},
      {"positive indicator has a value", WithNull(WithValue(Field("F", 2), std::uint8_t{1}), 1, 0),
       false, Value(E::Byte, &ValCliEvn::vByte, std::uint8_t{1})},
      {"null flag 1", WithNull(WithText(Field("F", 7), "t"), 0, 1), true,
       Value(E::Text, &ValCliEvn::vText, u"t")},
      {"null flag 255", WithNull(WithValue(Field("F", 6), 2.0), 0, 255), true,
       Floating(E::Double, 2.0, 2)},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto events = Deliver(5, "EVN", {c.field});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].IsNull, c.isNull);
    EXPECT_EQ(Describe(events[0].FldValue), Describe(c.value));
  }
}

// ---- One record for the whole event -----------------------------------------------

TEST_P(OnEvnCliEvnTest, DeliversEveryFieldInOrderThroughOneRecord) {
  const auto events =
      Deliver(9, "PLANT.STATE",
              {WithValue(Field("COUNT", 4), std::int32_t{42}), WithText(Field("STATE", 7), "RUN"),
               WithValue(Field("OK", 1), std::uint8_t{1})});
  ASSERT_EQ(events.size(), 3u);
  const char16_t* names[] = {u"COUNT", u"STATE", u"OK"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Evn, u"PLANT.STATE");
    EXPECT_EQ(events[i].ObjEvId, 9u);
    EXPECT_EQ(events[i].FldCount, 3);
    EXPECT_EQ(events[i].FldCurrent, i);
    EXPECT_EQ(events[i].NameField, names[i]);
    EXPECT_FALSE(events[i].IsNull);
  }
  EXPECT_EQ(events[0].FldValue.vInt, 42);
  EXPECT_EQ(events[1].FldValue.vText, u"RUN");
  EXPECT_TRUE(events[2].FldValue.vBool);
}

// The members a field does not name keep what earlier fields of the same event
// put there; IsNull is decided afresh for every field.
TEST_P(OnEvnCliEvnTest, LaterFieldsOverwriteOnlyTheirOwnMember) {
  const auto events =
      Deliver(1, "E",
              {WithValue(Field("S", 3), std::int16_t{7}),
               WithNull(WithValue(Field("D", 6), 2.5), -1, 0), WithText(Field("T", 8), "t"),
               WithValue(Field("L", 10), std::int32_t{-9}), WithValue(Field("F", 5), 99.75f)});
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].FldValue.vSmall, 2);  // the double's whole part
  EXPECT_TRUE(events[1].IsNull);
  EXPECT_FALSE(events[2].IsNull);
  EXPECT_EQ(events[2].FldValue.vDouble, 2.5);
  EXPECT_EQ(events[3].FldValue.vText, u"t");
  EXPECT_EQ(events[3].FldValue.typeField, EnumTypeField::Double);
  EXPECT_EQ(events[3].FldValue.vSmall, 2);  // a text leaves vSmall alone
  EXPECT_EQ(events[4].FldValue.vLong, -9);
  EXPECT_EQ(events[4].FldValue.vSmall, 99);
  EXPECT_EQ(events[4].FldValue.vDouble, 99.75);
}

TEST_P(OnEvnCliEvnTest, FieldsWithoutAConversionDoNotStopTheEvent) {
  const auto events = Deliver(
      1, "E",
      {WithValue(Field("A", 4), std::int32_t{1}), WithValue(Field("B", 42), std::int32_t{2}),
       WithValue(Field("C", 11), 3.5), WithValue(Field("D", 4), std::int32_t{4})});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[1].IsNull);
  EXPECT_EQ(events[1].FldValue.typeField, EnumTypeField::None);
  EXPECT_FALSE(events[2].IsNull);
  EXPECT_EQ(events[2].FldValue.vDouble, 3.5);
  EXPECT_FALSE(events[3].IsNull);
  EXPECT_EQ(events[3].FldValue.vInt, 4);
  EXPECT_EQ(events[3].NameField, u"D");
}

TEST_P(OnEvnCliEvnTest, NoFieldsMeansNoCall) {
  MDRFieldVal field = WithValue(Field("X", 4), std::int32_t{1});
  for (std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    listener_->Clear();
    Deliver(1, "E", count, count == 0 ? nullptr : &field);
    EXPECT_EQ(listener_->Count(), 0u);
  }
}

TEST_P(OnEvnCliEvnTest, NamesAndIdsOfTheEvent) {
  const std::string longest(63, 'N');
  // Bytes after the NUL are not part of the name, whatever they hold.
  MDRFieldVal garbageAfterNul = WithValue(Field("AB", 4), std::int32_t{5});
  std::memset(garbageAfterNul.Name + 3, 0xff, sizeof garbageAfterNul.Name - 3);
  const auto events =
      Deliver(4294967295u, nullptr,
              {WithValue(Field(longest.c_str(), 4), std::int32_t{1}),
               WithValue(Field("\xd0\x90\xd0\x91", 4), std::int32_t{2}),
               WithValue(Field("", 4), std::int32_t{3}),
               WithValue(Field("ABCDEFGHIJ\xd0\x96", 4), std::int32_t{4}), garbageAfterNul});
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].ObjEvId, 4294967295u);  // zero-extended, not -1
  EXPECT_EQ(events[0].Evn, u"");
  EXPECT_EQ(events[0].NameField, std::u16string(63, u'N'));
  EXPECT_EQ(events[1].NameField, FromAnsi("\xd0\x90\xd0\x91"));
  EXPECT_EQ(events[2].NameField, u"");
  EXPECT_EQ(events[3].NameField, FromAnsi("ABCDEFGHIJ\xd0\x96"));
  EXPECT_EQ(events[4].NameField, u"AB");

  const auto decoded = Deliver(0, "\xd0\xa2\xd0\x95", {WithValue(Field("F", 4), std::int32_t{1})});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Evn, FromAnsi("\xd0\xa2\xd0\x95"));
  EXPECT_EQ(decoded[0].ObjEvId, 0u);
}

// Names of every length the record allows (the 64th byte may be no NUL), ASCII
// or with a character of more than one byte first, inside or last, and texts
// and event names of the lengths around each step of the widening: each
// arrives exactly as the code page decodes it, after longer texts as after
// shorter ones.
TEST_P(OnEvnCliEvnTest, NamesAndTextsOfEveryLength) {
  const std::string wide = "\xd0\x96";  // two bytes in UTF-8, two characters in CP1251
  const auto variants = [&](std::size_t length) {
    std::vector<std::string> texts = {std::string(length, 'a')};
    for (char& c : texts[0]) c = static_cast<char>('A' + (&c - texts[0].data()) % 26);
    if (length >= 2) {
      for (const std::size_t at : {std::size_t{0}, length / 2 - 1, length - 2}) {
        std::string text = texts[0];
        text.replace(at, 2, wide);
        texts.push_back(text);
      }
    }
    return texts;
  };
  std::vector<std::size_t> lengths;  // growing, then shrinking
  for (std::size_t length = 0; length <= 64; ++length) lengths.push_back(length);
  for (std::size_t length = 64; length-- > 0;) lengths.push_back(length);
  for (const std::size_t length : lengths) {
    for (const std::string& text : variants(length)) {
      SCOPED_TRACE(testing::Message() << "length " << length << ": " << text);
      MDRFieldVal field = WithText(Field("", 7), text.c_str());
      std::memcpy(field.Name, text.data(), text.size());  // a 64-byte name has no NUL
      const std::string evn = text + text;                // event names up to 128 bytes
      const auto events = Deliver(1, evn.c_str(), {field, WithValue(Field("X", 4), 1)});
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].NameField, FromAnsi(text.c_str()));
      EXPECT_EQ(events[0].FldValue.vText, FromAnsi(text.c_str()));
      EXPECT_EQ(events[0].Evn, FromAnsi(evn.c_str()));
      EXPECT_EQ(events[1].NameField, u"X");
      EXPECT_EQ(events[1].FldValue.vText, FromAnsi(text.c_str()));
    }
  }
}

// Each event starts from a new record's state: nothing of an earlier event
// (its values, its longer texts) shows in the next one.
TEST_P(OnEvnCliEvnTest, EachEventStartsFromANewRecord) {
  Deliver(3, "PLANT.UNIT_1.LONG_EVENT_NAME",
          {WithValue(Field("A_LONG_FIELD_NAME_OF_THE_FIRST_EVENT", 4), std::int32_t{5}),
           WithValue(Field("S", 3), std::int16_t{7}), WithValue(Field("B", 1), std::uint8_t{1}),
           WithValue(Field("L", 10), std::int32_t{-9}), WithValue(Field("D", 6), 2.5),
           WithText(Field("T", 7), "a text longer than a short string holds")});
  const auto events = Deliver(4, "E", {WithText(Field("X", 7), "x")});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Evn, u"E");
  EXPECT_EQ(events[0].NameField, u"X");
  EXPECT_EQ(Describe(events[0].FldValue),
            Describe(ValCliEvn{.typeField = EnumTypeField::Text, .vText = u"x"}));
}

// A receiver that itself delivers an event (on the same thread) while it
// handles a field: the inner event gets a record of its own, the outer one
// goes on with its own record and what its earlier fields left there.
class NestingListener : public orvel_base::Listener {
 public:
  void OnCliEvent(const EventCliEvn& evn) override {
    if (evn.Evn != u"OUTER" || evn.FldCurrent != 0) return;
    MDRFieldVal inner[] = {WithValue(Field("IN", 4), std::int32_t{7}),
                           WithText(Field("IT", 7), "inner text, long enough to allocate")};
    onEvnCliEvn(2, 0, "INNER", 2, inner);
  }
};

TEST_P(OnEvnCliEvnTest, AnEventDeliveredWhileAnotherIsHandledHasItsOwnRecord) {
  auto nesting = std::make_shared<NestingListener>();
  orvel_base::Subscription second = orvel_base::Listen(nesting);  // after the recorder
  const auto events =
      Deliver(1, "OUTER",
              {WithValue(Field("A", 4), std::int32_t{42}), WithText(Field("B", 7), "b"),
               WithValue(Field("C", 3), std::int16_t{3})});
  ASSERT_EQ(events.size(), 5u);  // A, then the inner event's two fields, then B and C
  EXPECT_EQ(events[1].Evn, u"INNER");
  EXPECT_EQ(events[1].FldValue.vInt, 7);
  EXPECT_EQ(events[2].FldValue.vText, u"inner text, long enough to allocate");
  for (const std::size_t i : {std::size_t{3}, std::size_t{4}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Evn, u"OUTER");
    EXPECT_EQ(events[i].FldCount, 3);
    EXPECT_EQ(events[i].FldValue.vInt, 42);  // kept from field A, not the inner event's 7
  }
  EXPECT_EQ(events[3].FldValue.vText, u"b");
  EXPECT_EQ(events[4].FldValue.vSmall, 3);
}

// A receiver that fails on one field costs neither the other fields nor the
// native library's frames: the handler is noexcept, so an escape would end
// the program.
class ThrowingListener : public orvel_base::Listener {
 public:
  void OnCliEvent(const EventCliEvn& evn) override {
    ++calls;
    if (evn.FldCurrent == 0) throw std::runtime_error("receiver failed");
    if (evn.FldCurrent == 1) throw 42;
  }
  int calls = 0;
};

TEST_P(OnEvnCliEvnTest, AReceiverThatThrowsCostsOnlyItsOwnField) {
  auto thrower = std::make_shared<ThrowingListener>();
  orvel_base::Subscription second = orvel_base::Listen(thrower);  // after the recorder
  const auto events =
      Deliver(1, "E",
              {WithValue(Field("A", 4), std::int32_t{1}), WithValue(Field("B", 4), std::int32_t{2}),
               WithValue(Field("C", 4), std::int32_t{3})});
  EXPECT_EQ(thrower->calls, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].FldValue.vInt, 3);
}

// Events arrive on ZelMDE's threads, several at once; each keeps its own record.
TEST_P(OnEvnCliEvnTest, EventsOnSeveralThreadsAtOnceKeepTheirOwnRecords) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 200;
  listener_->Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string evn = "EVENT_" + std::to_string(t);
      for (int e = 0; e < kEvents; ++e) {
        std::vector<MDRFieldVal> fields = {WithValue(Field("A", 4), std::int32_t{e}),
                                           WithText(Field("B", 7), evn.c_str()),
                                           WithValue(Field("C", 2), std::uint8_t{1})};
        Deliver(static_cast<std::uint32_t>(t), evn.c_str(), 3, fields.data());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::vector<EventCliEvn>> perThread(kThreads);
  for (EventCliEvn& event : Events(*listener_)) {
    perThread.at(event.ObjEvId).push_back(std::move(event));
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const std::u16string evn = u"EVENT_" + std::u16string(1, static_cast<char16_t>(u'0' + t));
    ASSERT_EQ(perThread[t].size(), static_cast<std::size_t>(3 * kEvents));
    for (std::size_t n = 0; n < perThread[t].size(); ++n) {
      const EventCliEvn& event = perThread[t][n];
      ASSERT_EQ(event.FldCurrent, static_cast<std::int32_t>(n % 3));
      ASSERT_EQ(event.Evn, evn);
      ASSERT_EQ(event.FldValue.vInt, static_cast<std::int32_t>(n / 3));
      if (n % 3 != 0) {
        ASSERT_EQ(event.FldValue.vText, evn);
      }
    }
  }
}

}  // namespace
}  // namespace ORVELNetLib
