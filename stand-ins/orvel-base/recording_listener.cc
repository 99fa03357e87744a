#include "stand-ins/orvel-base/recording_listener.h"

#include <utility>

namespace orvel_base {

// The event fields are compared whatever the kind is. Two NaN doubles count as equal, though `==`
// denies it, so that a record holding NaN still equals its own copy.
bool operator==(const Received& a, const Received& b) {
  const ORVELBase::EventCliEvn& x = a.event;
  const ORVELBase::EventCliEvn& y = b.event;
  const ORVELBase::ValCliEvn& v = x.FldValue;
  const ORVELBase::ValCliEvn& w = y.FldValue;
  return a.kind == b.kind && a.sesid == b.sesid && a.objid == b.objid && a.flag == b.flag &&
         a.err == b.err && a.text == b.text && x.Evn == y.Evn && x.ObjEvId == y.ObjEvId &&
         x.FldCount == y.FldCount && x.FldCurrent == y.FldCurrent && x.NameField == y.NameField &&
         x.IsNull == y.IsNull && v.typeField == w.typeField && v.vBool == w.vBool &&
         v.vByte == w.vByte && v.vSmall == w.vSmall && v.vInt == w.vInt && v.vLong == w.vLong &&
         (v.vDouble == w.vDouble || (v.vDouble != v.vDouble && w.vDouble != w.vDouble)) &&
         v.vText == w.vText;
}

void RecordingListener::OnSessionClose(std::uint64_t sesid) {
  Received r;
  r.kind = Received::Kind::SessionClose;
  r.sesid = sesid;
  Add(std::move(r));
}

void RecordingListener::OnSessionAbort(std::uint64_t sesid) {
  Received r;
  r.kind = Received::Kind::SessionAbort;
  r.sesid = sesid;
  Add(std::move(r));
}

void RecordingListener::OnObjectAbort(std::uint64_t sesid, std::uint64_t objid) {
  Received r;
  r.kind = Received::Kind::ObjectAbort;
  r.sesid = sesid;
  r.objid = objid;
  Add(std::move(r));
}

void RecordingListener::OnBlockEnd(std::uint64_t objid, bool isCommit) {
  Received r;
  r.kind = Received::Kind::BlockEnd;
  r.objid = objid;
  r.flag = isCommit;
  Add(std::move(r));
}

void RecordingListener::OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) {
  Received r;
  r.kind = Received::Kind::Error;
  r.objid = objid;
  r.err = err;
  r.text = text;
  Add(std::move(r));
}

void RecordingListener::OnCliEvent(const ORVELBase::EventCliEvn& evn) {
  Received r;
  r.kind = Received::Kind::CliEvent;
  r.objid = evn.ObjEvId;
  // A copy is needed because the caller refills `evn` for the next field once this call returns.
  r.event = evn;
  Add(std::move(r));
}

std::vector<Received> RecordingListener::Calls() const {
  port::MutexLock lock(mutex_);
  return calls_;
}

std::size_t RecordingListener::Count() const {
  port::MutexLock lock(mutex_);
  return calls_.size();
}

bool RecordingListener::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(mutex_);
  while (calls_.size() < count) {
    if (!arrived_.WaitUntil(deadline)) break;
  }
  return calls_.size() >= count;
}

void RecordingListener::Clear() {
  port::MutexLock lock(mutex_);
  calls_.clear();
}

void RecordingListener::Add(Received received) {
  {
    port::MutexLock lock(mutex_);
    calls_.push_back(std::move(received));
  }
  arrived_.SignalAll();
}

}  // namespace orvel_base
