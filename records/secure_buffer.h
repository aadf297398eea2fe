// Buffers for key material: memory is overwritten with zeros before it goes back to the heap,
// also when a vector grows and moves its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  bool operator==(const CWipingAllocator<U>&) const noexcept { return true; }
};

using CSecureBytes = std::vector<uint8_t, CWipingAllocator<uint8_t>>;
using CSecureWords = std::vector<uint32_t, CWipingAllocator<uint32_t>>;
