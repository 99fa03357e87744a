// orvel-base: registration, delivery and release of listeners.
#include "stand-ins/orvel-base/orvel_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/host/manager_server_helper.h"
#include "stand-ins/orvel-base/recording_listener.h"

namespace orvel_base_test {
namespace {

using namespace std::chrono_literals;
using orvel_base::Received;
using orvel_base::RecordingListener;
using ORVELBase::ManagerServerHelper;
using Kind = Received::Kind;

TEST(OrvelBaseTest, EveryReceiverReachesEveryListenerInRegistrationOrder) {
  auto first = std::make_shared<RecordingListener>();
  auto second = std::make_shared<RecordingListener>();
  // The subscriptions must stay in named variables: a registration ends when its subscription is
  // destroyed.
  orvel_base::Subscription a = orvel_base::Listen(first);
  orvel_base::Subscription b = orvel_base::Listen(second);

  ORVELBase::EventCliEvn event;
  event.Evn = u"ALARM";
  event.ObjEvId = 9;
  event.FldCount = 2;
  event.FldCurrent = 1;
  event.NameField = u"F";
  event.IsNull = true;
  event.FldValue.typeField = ORVELBase::EnumTypeField::Text;
  event.FldValue.vText = u"text";

  ManagerServerHelper::SessionCloseServer(1);
  ManagerServerHelper::SessionAbortServer(2);
  ManagerServerHelper::ObjectAbortServer(3, 4);
  ManagerServerHelper::BlockEndServer(5, true);
  // A negative code shows that the sign survives delivery.
  ManagerServerHelper::ErrorServer(6, -7, u"err");
  ManagerServerHelper::CliEventServer(event);
  event.FldValue.vText = u"changed after the call";  // the record is the caller's

  std::vector<Received> got = first->Calls();
  // ASSERT stops the test here, since the indexing below needs all six entries.
  ASSERT_EQ(got.size(), 6u);
  // Comparing the whole lists covers the second listener, so the checks below look at the first
  // one only.
  EXPECT_EQ(got, second->Calls());
  EXPECT_EQ(got[0].kind, Kind::SessionClose);
  EXPECT_EQ(got[0].sesid, 1u);
  EXPECT_EQ(got[1].kind, Kind::SessionAbort);
  EXPECT_EQ(got[1].sesid, 2u);
  EXPECT_EQ(got[2].kind, Kind::ObjectAbort);
  EXPECT_EQ(got[2].sesid, 3u);
  EXPECT_EQ(got[2].objid, 4u);
  EXPECT_EQ(got[3].kind, Kind::BlockEnd);
  EXPECT_EQ(got[3].objid, 5u);
  EXPECT_TRUE(got[3].flag);
  EXPECT_EQ(got[4].kind, Kind::Error);
  EXPECT_EQ(got[4].err, -7);
  EXPECT_EQ(got[4].text, u"err");
  EXPECT_EQ(got[5].kind, Kind::CliEvent);
  // A client event has no separate object argument; its ObjEvId of 9 is what gets recorded as the
  // object.
  EXPECT_EQ(got[5].objid, 9u);
  EXPECT_EQ(got[5].event.Evn, u"ALARM");
  EXPECT_EQ(got[5].event.FldCurrent, 1);
  EXPECT_TRUE(got[5].event.IsNull);
  // Still the old text, although the caller has since changed its record: the listener kept its
  // own copy.
  EXPECT_EQ(got[5].event.FldValue.vText, u"text");
}

// Four closes are sent, but only number 2 falls while a subscription is active, so it alone is
// recorded.
TEST(OrvelBaseTest, ReleasedOrMovedSubscriptionsControlWhoHears) {
  auto listener = std::make_shared<RecordingListener>();
  ManagerServerHelper::SessionCloseServer(1);  // nobody listens: dropped
  {
    orvel_base::Subscription outer;
    {
      orvel_base::Subscription inner = orvel_base::Listen(listener);
      // The registration now belongs to outer and outlives the inner scope.
      outer = std::move(inner);
    }  // the moved-from subscription ends nothing
    ManagerServerHelper::SessionCloseServer(2);
    EXPECT_TRUE(outer.Active());
  }
  // The end of the scope destroyed outer and with it the registration, so this close reaches
  // nobody.
  ManagerServerHelper::SessionCloseServer(3);
  orvel_base::Subscription again = orvel_base::Listen(listener);
  // Reset ends the registration at once, though the variable lives on to the end of the test.
  again.Reset();
  ManagerServerHelper::SessionCloseServer(4);

  std::vector<Received> got = listener->Calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sesid, 2u);
}

// A listener that ends its own subscription from inside a call.
class LeavingListener : public orvel_base::Listener {
 public:
  // Filled in by the test after Listen returns, because registering needs the shared pointer to
  // the finished object.
  orvel_base::Subscription self;
  int calls = 0;
  void OnSessionClose(std::uint64_t) override {
    ++calls;
    // This runs in the middle of a delivery. A Reset that waited for running calls to finish would
    // hang here.
    self.Reset();
  }
};

TEST(OrvelBaseTest, ListenerMayUnsubscribeInsideACall) {
  auto leaving = std::make_shared<LeavingListener>();
  leaving->self = orvel_base::Listen(leaving);
  ManagerServerHelper::SessionCloseServer(1);
  ManagerServerHelper::SessionCloseServer(2);
  // The first close is counted and ends the subscription; the second finds it gone.
  EXPECT_EQ(leaving->calls, 1);
}

TEST(OrvelBaseTest, WaitForReturnsWhenCallsArriveFromOtherThreadsOrTimesOut) {
  auto listener = std::make_shared<RecordingListener>();
  orvel_base::Subscription subscription = orvel_base::Listen(listener);
  // Nothing has been sent yet, so waiting for one call times out.
  EXPECT_FALSE(listener->WaitFor(1, 20ms));

  // Atomic because the main thread sets it while the churn thread reads it.
  std::atomic<bool> stop{false};
  std::thread churn([&] {  // registrations come and go while calls run
    while (!stop) orvel_base::Listen(std::make_shared<RecordingListener>()).Reset();
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value: the loop goes on changing it while the new thread runs.
    senders.emplace_back([t] {
      for (int i = 0; i < 250; ++i) ManagerServerHelper::BlockEndServer(t, i % 2 == 0);
    });
  }
  // Four senders with 250 calls each make 1000. EXPECT rather than ASSERT, so that a timeout still
  // reaches the joins below.
  EXPECT_TRUE(listener->WaitFor(1000, 10s));
  for (auto& sender : senders) sender.join();
  // Set only after the senders are joined, so registrations keep changing for as long as calls are
  // being sent.
  stop = true;
  churn.join();
  // The exact count shows that no call was lost or delivered twice to this listener while others
  // came and went.
  EXPECT_EQ(listener->Count(), 1000u);
}

}  // namespace
}  // namespace orvel_base_test
