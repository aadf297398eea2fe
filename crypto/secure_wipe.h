// Overwrites secrets (keys, passwords, generator state) before their memory is released, in a way
// the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>

inline void SecureWipe(void* data, size_t n) {
  if (data != nullptr && n != 0) explicit_bzero(data, n);
}
