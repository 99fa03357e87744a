// An allocator whose default construction leaves a value unwritten, so that
// a vector of plain values can be given its final size (resize(n)) without
// zero-filling memory that the caller is about to write anyway. Internal to
// the table model: the fixed-width value vectors of a column.
//
// Ownership, threads and failure: as std::allocator (std::bad_alloc passes
// through). Contract: a slot made by resize(n) without a value holds no
// value until written; whoever makes one writes it before reading it.
// resize(n, value) and every other construction behave as usual.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace ORVELNetLib::table_detail {

template <typename T>
class UninitializedAllocator : public std::allocator<T> {
  // Allocation itself begins the lifetime of such values (implicit-lifetime
  // types), so leaving them unwritten is sound; for anything else it is not.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };

  UninitializedAllocator() = default;
  template <typename U>
  constexpr UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  // Default construction: nothing is written.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    std::construct_at(place, std::forward<Args>(args)...);
  }
};

template <typename T, typename U>
constexpr bool operator==(const UninitializedAllocator<T>&,
                          const UninitializedAllocator<U>&) noexcept {
  return true;
}

}  // namespace ORVELNetLib::table_detail
