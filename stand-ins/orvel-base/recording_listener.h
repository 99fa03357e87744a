// A listener that keeps every call it hears, for tests and tools: events
// arrive on ZelMDE's threads, so the record is read under a lock and a test
// waits for the calls it expects with a timeout.
//
// Threads: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/port/thread_annotations.h"
#include "orvelnet/stand-ins/orvel-base/orvel_base.h"

namespace orvel_base {

// One received call, with what it carried. Unused members stay zero/empty.
struct Received {
  enum class Kind { SessionClose, SessionAbort, ObjectAbort, BlockEnd, Error, CliEvent };
  Kind kind = Kind::SessionClose;
  std::uint64_t sesid = 0;       // SessionClose, SessionAbort, ObjectAbort
  std::uint64_t objid = 0;       // ObjectAbort, BlockEnd, Error, CliEvent (ObjEvId)
  bool flag = false;             // BlockEnd: isCommit
  std::int32_t err = 0;          // Error
  std::u16string text;           // Error
  ORVELBase::EventCliEvn event;  // CliEvent: a full copy as it stood during the call

  friend bool operator==(const Received&, const Received&);
};

class RecordingListener : public Listener {
 public:
  void OnSessionClose(std::uint64_t sesid) override;
  void OnSessionAbort(std::uint64_t sesid) override;
  void OnObjectAbort(std::uint64_t sesid, std::uint64_t objid) override;
  void OnBlockEnd(std::uint64_t objid, bool isCommit) override;
  void OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) override;
  void OnCliEvent(const ORVELBase::EventCliEvn& evn) override;

  // A copy of every call so far, in arrival order.
  std::vector<Received> Calls() const;
  std::size_t Count() const;
  // Waits until at least `count` calls arrived or `timeout` passed; true when
  // they arrived.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  void Add(Received received);

  mutable port::Mutex mutex_;
  mutable port::CondVar arrived_{mutex_};
  std::vector<Received> calls_ GUARDED_BY(mutex_);
};

}  // namespace orvel_base
