// The result array every query fills: destroyed on every path.
#pragma once

#include <cstdint>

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

}  // namespace ORVELNetLib::query_detail
