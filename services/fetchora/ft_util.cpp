/*
 * Implements a text converter that keeps its latest result in each direction and a byte buffer
 * that grows on append. Both hold malloc-family memory, so a pointer from the converter lasts only
 * until the next conversion that way.
 */
#include "ft_util.h"

#include <cstdlib>
#include <cstring>

#include "tv_text.h"

CW2A::~CW2A() {
  free(narrow_);
  free(wide_);
}

const char *CW2A::W2A(const wchar_t *text) {
  free(narrow_);
  narrow_ = (text && *text) ? UTF32ToUTF8(text) : nullptr;
  return narrow_;
}

const wchar_t *CW2A::A2W(const char *text) {
  free(wide_);
  wide_ = (text && *text) ? UTF8ToUTF32(text) : nullptr;
  return wide_;
}

CExpandableBuf::~CExpandableBuf() { free(data_); }

int CExpandableBuf::PutTail(const void *bytes, int64_t length) {
  if (!bytes || length < 0) return 0;
  if (capacity_ - used_ < length) {
    // Starting from nothing, 600 bytes take want from 512 to 1024. The members change only once
    // realloc succeeds.
    int64_t want = capacity_ > 0 ? capacity_ : 512;
    while (want - used_ < length) {
      if (want > INT64_MAX / 2) return 0;
      want *= 2;
    }
    auto *grown = static_cast<unsigned char *>(realloc(data_, static_cast<size_t>(want)));
    if (!grown) return 0;
    data_ = grown;
    capacity_ = want;
  }
  if (length) memcpy(data_ + used_, bytes, static_cast<size_t>(length));
  used_ += length;
  return 1;
}

// Keeps the allocation for reuse.
void CExpandableBuf::Clear() { used_ = 0; }

unsigned char *CExpandableBuf::Detach(int64_t *length) {
  unsigned char *out = data_;
  if (length) *length = used_;
  data_ = nullptr;
  capacity_ = used_ = 0;
  return out;
}
