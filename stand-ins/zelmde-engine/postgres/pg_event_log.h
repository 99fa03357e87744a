// The server's event log as one event client object reads it: LISTEN on the
// log's channel (every commit that logged events notifies it), rows read in
// number order after the subscriber's cursor, each row's packed events
// handed to the core as entries, and the durable cursors of named
// subscribers.
//
// Numbers follow commit order (see schema.cc), so reading "after the last
// number seen" misses nothing and delivers nothing twice. The reader
// registers a random key of its own before its first Read (a reader that
// never reads, such as the callers' one, registers none and gets no
// copies); from then on a commit sends it
// its events when they fit, signed with that key (schema.h). Only what
// verifies is believed: any login may NOTIFY any channel, and a forged
// notification is only a wake-up. While the events signed for the reader
// follow on from its cursor without a gap, Read hands them over without
// asking the server, so an event reaches a subscriber that is up to date
// within one one-way trip. Anything else is read from the log, as it is on
// a database that cannot take keys (made before them, not upgraded).
//
// Ownership: owned by the core's event client object; owns its connection.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

// Unpacks one log row into events numbered first, first + 1, ... Throws
// std::runtime_error for a row it cannot read.
void UnpackLogRow(std::int64_t first, const std::string& name, int format, std::string_view fields,
                  int count, std::vector<LoggedEvent>& out);

// The log rows a notification's payload carries, in number order; none for
// a payload of the number alone or one this engine cannot read.
std::vector<LoggedEvent> EntriesOfPayload(std::string_view payload);

// The text a notification on a reader's own channel signs, when `payload`
// is "<tag> <text>" and the tag is HMAC-SHA256 of the text under `key`
// (crypto_auth_hmacsha256_KEYBYTES bytes); nothing otherwise.
std::optional<std::string_view> VerifiedPayload(std::string_view payload, const unsigned char* key);

class PgEventLog : public EventLog {
 public:
  // `listening` holds the answer of kTrustQuery, which the login asks on
  // the connections it opens (pg_backend.cc); what it says does not matter.
  // The log LISTENs only once it is read or waited on: a reader that only
  // loads and stores cursors, or an event client that never subscribes,
  // must not hear every commit, since a listener that never drains its
  // notifications holds back the server's queue of them for everyone.
  // Throws PgError.
  explicit PgEventLog(PgConnection connection, std::optional<bool> listening = std::nullopt);
  ~PgEventLog() override;
  // Whether commits send signed copies of their events (1 or 0).
  static constexpr const char* kTrustQuery =
      "SELECT events_in_notify::integer FROM public.zelmde_settings";

  std::int64_t End() override;
  std::vector<LoggedEvent> Read(std::int64_t after, int most) override;
  // Never throws: a lost connection ends the wait, and the next Read fails.
  std::uint64_t Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                     const std::atomic<bool>& stop) override;
  std::uint64_t Generation() override { return generation_; }
  bool IsFatal(const std::exception& error) noexcept override;

  // Cursors are the login's own (zelmde_load_cursor, zelmde_save_cursor).
  std::optional<std::int64_t> LoadCursor(std::string_view subscriber) override;
  // Without `mayWait`, a lock held by another session of the same
  // subscriber fails the store after a few milliseconds (lock_timeout).
  void SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) override;

 private:
  // Makes and registers the reader's key; on a database that cannot take
  // one, the reader stays unsigned. Throws PgError for a lost connection.
  void RegisterKey();
  // LISTENs on kEventChannel, once.
  void Listen();

  PgConnection connection_;
  // What notifications carried, in number order; each entry with the count
  // of its events.
  std::deque<std::pair<LoggedEvent, std::int64_t>> notified_;
  // The reader's key; `signed_` once the server has it.
  unsigned char key_[32] = {};
  bool registered_ = false;
  bool listening_ = false;
  bool signed_ = false;
  // The number of the last event a verified notification carried; a
  // wake-up of no later number tells nothing new.
  std::int64_t lastSigned_ = 0;
  std::uint64_t generation_ = 0;
  bool shortLockTimeout_ = false;
};

}  // namespace zelmde_engine::postgres
