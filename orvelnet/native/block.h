// One block on a client object of ZelMDE, begun on construction and ended on
// destruction: on the normal path and on every exception alike, so no path
// leaves a block open. The queries, the writer and EventConn each run theirs
// with their own begin mode and end flags.
//
// Ownership: a block belongs to the operation that opens it; it is neither
// copied nor moved. Threads: the one host thread that runs the operation.
// Failure: ZelMDE's statuses are not examined; what goes wrong in a block
// reaches ORVEL.Base through the handlers.
#pragma once

#include <cstdint>

#include "orvelnet/native/zelmde.h"

namespace ORVELNetLib::native_detail {

// The client object a block runs on.
enum class ClientObject : std::uint8_t {
  Database,  // mMDBCliBlockBeg / mMDBCliBlockEnd
  Event,     // mMDVCliBlockBeg / mMDVCliBlockEnd
};

// How a block begins and ends.
struct BlockMode {
  std::int32_t begin;  // mMDBCliBlockBeg's mode; the event object's begin takes none
  bool finish;         // first flag of the block end
  bool wait;           // second flag: wait until ZelMDE has filled the block's arrays
};

// Queries: once the block has ended, every array named in it is filled.
inline constexpr BlockMode kQueryBlock{.begin = 0, .finish = true, .wait = true};
// The writer's rows: posted without waiting for the answer.
inline constexpr BlockMode kWriteBlock{.begin = 1, .finish = true, .wait = false};
// EventConn's subscription.
inline constexpr BlockMode kEventBlock{.begin = 0, .finish = true, .wait = true};

class Block {
 public:
  Block(ClientObject object, std::uint32_t obj, BlockMode mode) noexcept
      : object_(object), obj_(obj), mode_(mode) {
    if (object_ == ClientObject::Database) {
      mMDBCliBlockBeg(obj_, mode_.begin);
    } else {
      mMDVCliBlockBeg(obj_);
    }
  }
  ~Block() {
    if (object_ == ClientObject::Database) {
      mMDBCliBlockEnd(obj_, mode_.finish, mode_.wait);
    } else {
      mMDVCliBlockEnd(obj_, mode_.finish, mode_.wait);
    }
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

 private:
  const ClientObject object_;
  const std::uint32_t obj_;
  const BlockMode mode_;
};

}  // namespace ORVELNetLib::native_detail
