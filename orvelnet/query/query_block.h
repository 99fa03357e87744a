// The pieces every query shares: a result array that is destroyed on every
// path, and the one block a query runs on the database client object.
#pragma once

#include <cstdint>
#include <type_traits>

#include "orvelnet/native/zelmde.h"

namespace ORVELNetLib::query_detail {

// Owns one result array from MDACreate to MDADestroy.
// Ownership: the array is ZelMDE's record, ours to destroy; descriptors,
// records and text pointers read from it die with it, so anything kept must
// be copied before this object goes.
// Threads: used by the one thread that runs the query.
// Failure: MDACreate's status is not examined; if it delivered no array,
// get() is null and nothing is destroyed.
class ResultArray {
 public:
  ResultArray() noexcept { MDACreate(&array_); }
  ~ResultArray() {
    if (array_ != nullptr) MDADestroy(array_);
  }
  ResultArray(const ResultArray&) = delete;
  ResultArray& operator=(const ResultArray&) = delete;

  MDArray* get() const noexcept { return array_; }

 private:
  MDArray* array_ = nullptr;
};

// Runs one block on the database client object `objId`: begin it with 0,
// let `issue` name the statement or procedure and set its fields, post, and
// end it with commit and wait. Once this returns, ZelMDE has filled every
// array named in the block. Statuses are not examined.
// REQUIRES: `issue` throws nothing (it only calls ZelMDE), so a block is
// never left open; everything that can throw is prepared before the call.
template <typename Issue>
void RunBlock(std::uint32_t objId, Issue&& issue) {
  static_assert(std::is_nothrow_invocable_v<Issue&>, "a block must not be left open");
  mMDBCliBlockBeg(objId, 0);
  issue();
  mMDBCliPost(objId);
  mMDBCliBlockEnd(objId, true, true);
}

}  // namespace ORVELNetLib::query_detail
