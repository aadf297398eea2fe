// A zero-filled scratch buffer that overwrites its contents with zeros before it is released.
// Allocation failure is reported through Ok(), never thrown.
#pragma once

#include <cstddef>
#include <new>
#include <string.h>

template <typename T>
class CWipedBuffer {
 public:
  explicit CWipedBuffer(size_t n) : m_p(new (std::nothrow) T[n ? n : 1]()), m_n(n ? n : 1) {}
  ~CWipedBuffer() {
    if (m_p) {
      explicit_bzero(m_p, m_n * sizeof(T));
      delete[] m_p;
    }
  }
  CWipedBuffer(const CWipedBuffer&) = delete;
  CWipedBuffer& operator=(const CWipedBuffer&) = delete;

  bool Ok() const { return m_p != nullptr; }
  T* Get() const { return m_p; }
  size_t Size() const { return m_n; }

 private:
  T* m_p;
  size_t m_n;
};
