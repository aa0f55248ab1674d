// What the fingerprint engine's sources share: the package id and result
// codes, a growable buffer in host memory and the error log line.
#ifndef QUELT_DSP_INTERNAL_H
#define QUELT_DSP_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <type_traits>
#include <utility>

#include "quelt_dsp.h"
#include "quelt_host.h"
#include "quelt_result.h"

#define DSP_PKG QUELT_DSP_PKG
#define DSP_MODULE_ID 0x83u
#define DSP_MODULE_NAME "quelt_dsp"

#define DSPERR_INVALID_ARG QUELT_ERR(DSP_PKG, QUELT_CODE_INVALID_ARG)
#define DSPERR_NO_MEMORY QUELT_ERR(DSP_PKG, QUELT_CODE_NO_MEMORY)
#define DSPERR_UNSUPPORTED QUELT_ERR(DSP_PKG, QUELT_CODE_UNSUPPORTED)
#define DSPERR_CALL_ORDER QUELT_ERR(DSP_PKG, QUELT_CODE_CALL_ORDER)
#define DSPERR_INVALID_HANDLE QUELT_ERR(DSP_PKG, QUELT_CODE_INVALID_HANDLE)
#define DSPERR_INVALID_FORMAT QUELT_ERR(DSP_PKG, QUELT_CODE_INVALID_FORMAT)
#define DSPERR_OUT_OF_RANGE QUELT_ERR(DSP_PKG, QUELT_CODE_OUT_OF_RANGE)
#define DSPERR_SYSTEM QUELT_ERR(DSP_PKG, QUELT_CODE_SYSTEM_ERROR)
#define DSPWARN_NOT_FOUND QUELT_WARN(DSP_PKG, QUELT_CODE_NOT_FOUND)

// Writes an error line with a message a person can act on, when the host's
// log table lets errors of the engine's package through.
void dsp_log_error(quelt_error_t code, const char* format, ...) QUELT_PRINTF(2, 3);

// A growable array of trivially copyable values in host memory. Growth
// doubles the capacity; a failed growth leaves the buffer as it was and is
// reported by a false result, never by an exception.
template <typename T>
class HostBuf {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  HostBuf() = default;
  ~HostBuf() { mem_free(data_); }
  HostBuf(const HostBuf&) = delete;
  HostBuf& operator=(const HostBuf&) = delete;

  [[nodiscard]] bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    void* grown = mem_realloc(data_, capacity * sizeof(T));
    if (!grown) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }
  [[nodiscard]] bool push(const T& value) {
    if (size_ == capacity_ && !reserve(capacity_ ? capacity_ * 2 : 16)) return false;
    data_[size_++] = value;
    return true;
  }
  [[nodiscard]] bool append(const T* values, size_t count) {
    if (count == 0) return true;
    if (size_ + count > capacity_) {
      size_t want = capacity_ ? capacity_ : 16;
      while (want < size_ + count) want *= 2;
      if (!reserve(want)) return false;
    }
    mem_copy(data_ + size_, values, count * sizeof(T));
    size_ += count;
    return true;
  }
  // Sets the size, growing to it when needed (new elements are not set).
  [[nodiscard]] bool resize(size_t size) {
    if (!reserve(size)) return false;
    size_ = size;
    return true;
  }
  void clear() { size_ = 0; }
  void swap(HostBuf& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  // Hands the array to the caller, who frees it with mem_free.
  T* release() {
    T* out = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A host-memory object of type T, built in place; null when memory is out.
template <typename T>
T* host_new() {
  void* raw = mem_alloc(sizeof(T));
  return raw ? new (raw) T() : nullptr;
}
template <typename T>
void host_delete(T* object) {
  if (!object) return;
  object->~T();
  mem_free(object);
}

#endif  // QUELT_DSP_INTERNAL_H
