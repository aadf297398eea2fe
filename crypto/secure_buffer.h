// The one buffer type for secrets (keys, passwords, scratch words of key operations): a vector
// whose memory is overwritten with zeros before it goes back to the heap, also when it grows and
// moves its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "crypto/secure_wipe.h"

template <typename T>
struct CWipingAllocator {
  using value_type = T;
  CWipingAllocator() noexcept = default;
  template <typename U>
  CWipingAllocator(const CWipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CWipingAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using CSecureVector = std::vector<T, CWipingAllocator<T>>;
using CSecureBytes = CSecureVector<uint8_t>;
using CSecureWords = CSecureVector<uint32_t>;

// Gives a scratch buffer n zeroed elements (at least one). Returns false instead of throwing when
// memory runs out: the arithmetic reports that as its own error code.
template <typename T>
[[nodiscard]] bool SecureAllocate(CSecureVector<T>& buffer, size_t n) noexcept {
  try {
    buffer.assign(n != 0 ? n : 1, T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {  // more than a vector can hold
    return false;
  }
}
