// The bundle's small utilities: the wide/UTF-8 text converter and the growing byte buffer.
#ifndef FETCHORA_FT_UTIL_H
#define FETCHORA_FT_UTIL_H

#include <cstddef>
#include <cstdint>

// Owns its last result in each direction; a new conversion frees the previous one.
class CW2A {
 public:
  CW2A() = default;
  CW2A(const CW2A &) = delete;
  CW2A &operator=(const CW2A &) = delete;
  ~CW2A();
  // Null for a null or empty text or one that cannot be converted.
  const char *W2A(const wchar_t *text);
  const wchar_t *A2W(const char *text);

 private:
  char *narrow_ = nullptr;
  wchar_t *wide_ = nullptr;
};

// A byte buffer that grows by doubling.
class CExpandableBuf {
 public:
  CExpandableBuf() = default;
  CExpandableBuf(const CExpandableBuf &) = delete;
  CExpandableBuf &operator=(const CExpandableBuf &) = delete;
  ~CExpandableBuf();
  // 1, or 0 for null bytes or when memory runs out (the buffer then keeps what it had).
  int PutTail(const void *bytes, int64_t length);
  void Clear();
  // Hands the bytes to the caller (to free with free()); the buffer is left empty.
  unsigned char *Detach(int64_t *length);
  const unsigned char *Data() const { return data_; }
  int64_t Used() const { return used_; }
  int64_t Capacity() const { return capacity_; }

 private:
  unsigned char *data_ = nullptr;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
};


#endif  // FETCHORA_FT_UTIL_H
