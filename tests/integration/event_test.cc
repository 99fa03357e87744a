// Events through the library: raised by writes in another process, received
// here field by field through ORVEL.Base.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "tests/integration/integration_harness.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace integration {
namespace {

using Kind = orvel_base::Received::Kind;
using ORVELBase::EnumTypeField;

class EventTest : public IntegrationTest {
 protected:
  // Runs the writer process; its exit status.
  int RunWriter(int id, int count) {
    // argv needs writable char pointers, so the arguments live in local strings that outlast the
    // spawn call.
    std::string db = file().string();
    std::string id_text = std::to_string(id);
    std::string count_text = std::to_string(count);
    char* argv[] = {const_cast<char*>(ZELMDE_LOCAL_EVENT_WRITER), db.data(), id_text.data(),
                    count_text.data(), nullptr};
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    env_storage.emplace_back("ORVEL_TEST_PASSWORD=writer-pw");
    std::vector<char*> env;
    // The pointers are taken after the last entry is added, because a growing vector could move
    // the strings they refer to.
    for (std::string& e : env_storage) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, ZELMDE_LOCAL_EVENT_WRITER, nullptr, nullptr, argv, env.data()) != 0) {
      return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a failed spawn as well as for a writer ended by a signal. It cannot be
    // mistaken for an exit status, which lies between 0 and 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(EventTest, EventsRaisedInAnotherProcessArriveOnceInOrder) {
  auto reader = Connect("reader");
  // The subscription is made before the writer runs, so all five events are raised while it is in
  // place.
  reader->EventConn(U("ARCH"), U(""));
  ASSERT_EQ(RunWriter(77, 5), 0);
  // Four fields per event, one receiver call per field.
  ASSERT_TRUE(listener_->WaitFor(20, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong extra call
  auto calls = Calls(Kind::CliEvent);
  ASSERT_EQ(calls.size(), 20u);
  const char* names[] = {"ID", "DT", "VAL", "STATE"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ORVELBase::EventCliEvn& e = calls[i].event;
    // Calls arrive grouped by event: call 13 is field 1 of event 3, the DT that should be
    // 1700000003.
    int event = static_cast<int>(i / 4);
    int field = static_cast<int>(i % 4);
    SCOPED_TRACE("event " + std::to_string(event) + " field " + std::to_string(field));
    EXPECT_EQ(e.Evn, U("ARCH"));
    EXPECT_EQ(e.ObjEvId, reader->ObjEvn);
    EXPECT_EQ(e.FldCount, 4);
    EXPECT_EQ(e.FldCurrent, field);
    EXPECT_EQ(e.NameField, U(names[field]));
    EXPECT_FALSE(e.IsNull);
    switch (field) {
      case 0:
        EXPECT_EQ(e.FldValue.typeField, EnumTypeField::Int);
        EXPECT_EQ(e.FldValue.vInt, 77);
        break;
      case 1:
        EXPECT_EQ(e.FldValue.typeField, EnumTypeField::Double);
        EXPECT_EQ(e.FldValue.vLong, 1700000000 + event);
        break;
      case 2:
        EXPECT_EQ(e.FldValue.typeField, EnumTypeField::Double);
        // Multiples of 0.5 are exact in binary, so the values can be compared for equality.
        EXPECT_EQ(e.FldValue.vDouble, event * 0.5);
        break;
      default:
        EXPECT_EQ(e.FldValue.vInt, 0);
    }
  }
}

TEST_F(EventTest, CustomEventsFromSqlReachOnlyTheirSubscribers) {
  auto listener = Connect("reader");
  listener->EventConn(U("ALARM"), U(""));
  auto writer = Connect("writer");
  // This event has no subscriber here. It is raised before the expected one, so a wrong delivery
  // would be among the calls counted below.
  writer->SQLQuery(U("SELECT RAISE_EVENT('OTHER', 'A', 1)"), U("X"));
  // Each declaration is followed by its value, so the two pairs make two fields and two receiver
  // calls, in this order.
  writer->SQLQuery(U("SELECT RAISE_EVENT('ALARM', 'TEXT', 'pump 3 hot', 'LEVEL SMALLINT', 3)"),
                   U("X"));
  ASSERT_TRUE(listener_->WaitFor(4, std::chrono::seconds(10)));  // 2 block ends + 2 fields
  // Leaves time for a stray call to arrive, so that the count below can catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Selecting by kind leaves out the two block ends that the wait above included.
  auto calls = Calls(Kind::CliEvent);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].event.Evn, U("ALARM"));
  EXPECT_EQ(calls[0].event.FldValue.typeField, EnumTypeField::Text);
  EXPECT_EQ(calls[0].event.FldValue.vText, U("pump 3 hot"));
  EXPECT_EQ(calls[1].event.FldValue.typeField, EnumTypeField::Small);
  EXPECT_EQ(calls[1].event.FldValue.vSmall, 3);
}

}  // namespace
}  // namespace integration
