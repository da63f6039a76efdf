// Float maths, word-pair numbers, memory calls, searches and the sequential work split.
#include "vs31_base.h"

#include <cmath>
#include <cstring>
#include <utility>

// Holds the low-level routines the kit builds on: approximate float maths, 64-bit integers kept as
// two 32-bit words, pool memory calls, median and maximum searches, and a task runner. The angle
// functions chain: the arctangent takes a square root, then looks up an arccosine in a cosine
// table built at compile time. The word-pair operations join the words into an int64_t, compute,
// and split the result again. The median search repeatedly partitions the caller's array in place.
// Tasks run one after another on the calling thread, so a task must not wait for a later one.
VS31_BEGIN

namespace {

float BitsToFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

int32_t FloatToBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// cos by its Taylor series, evaluated at compile time; |x| <= pi/2.
constexpr double CosSeries(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term *= -x * x / ((2.0 * k - 1.0) * (2.0 * k));
    sum += term;
  }
  return sum;
}

// The struct wrapper lets a constexpr function return the table, as a plain array cannot be
// returned.
struct CosTable {
  uint16_t v[360];
};

constexpr CosTable MakeCosTable() {
  CosTable t{};
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i < 360; ++i) {
    // cos(i/4 degrees) is rational only at 0 and 60 degrees; the tiny lift keeps those exact
    // products (1024 and 512) from flooring one below through rounding error.
    const double scaled = CosSeries(i * kPi / 720.0) * 1024.0 + 1e-9;
    t.v[i] = static_cast<uint16_t>(static_cast<int>(scaled));
  }
  return t;
}

constexpr CosTable kCos = MakeCosTable();
static_assert(kCos.v[0] == 1024 && kCos.v[240] == 512 && kCos.v[182] == 717 && kCos.v[359] == 4);

// The high word goes through uint32_t before widening, so its sign bits do not spread and no
// negative value is shifted. High -1 with low 0xFFFFFFFE gives -2.
int64_t ToInt64(const VS31BigNum &n) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(n.high)) << 32) | n.low);
}

void FromInt64(int64_t v, VS31BigNum *out) {
  const uint64_t u = static_cast<uint64_t>(v);
  out->low = static_cast<uint32_t>(u);
  out->high = static_cast<int32_t>(static_cast<uint32_t>(u >> 32));
}

int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Leaves values below the pivot on its left and the others on its right. {3, 1, 2} has pivot 2: 3
// and 1 swap, the scans cross at index 1, and the final swap gives {1, 2, 3} and returns 1.
template <typename T>
int32_t PartitionT(T *a, int32_t lo, int32_t hi) {
  const T pivot = a[hi];
  int32_t i = lo - 1;
  int32_t j = hi;
  for (;;) {
    do ++i; while (a[i] < pivot);               // a[hi] == pivot stops it at hi at the latest
    do --j; while (j >= 0 && a[j] >= pivot);    // next value below the pivot, or -1
    if (i >= j) break;
    std::swap(a[i], a[j]);
  }
  std::swap(a[i], a[hi]);
  return i;
}

// Only the side holding index n / 2 is partitioned again, so the array ends up partly ordered. For
// n = 4 the result is the value at sorted index 2. n must be at least 1, as the pivot is read at
// once.
template <typename T>
int32_t Quickselect(T *a, int32_t n) {
  const int32_t k = n / 2;
  int32_t lo = 0, hi = n - 1;
  int32_t p = PartitionT(a, lo, hi);
  while (p != k) {
    if (p > k) hi = p - 1; else lo = p + 1;
    p = PartitionT(a, lo, hi);
  }
  return a[k];
}

}  // namespace

const uint16_t (&g_FS_wCOS1024)[360] = kCos.v;

// Halving the float's bits roughly halves its exponent. The start value averages a direct root
// estimate and x times an inverse root estimate. For x = 0 it is tiny but not zero, so the
// divisions below stay defined.
float VS31FSQRT(float x) {
  const int32_t h = FloatToBits(x) >> 1;
  float s = 0.5f * (BitsToFloat(h + 0x1FBCF800) + BitsToFloat(0x5F3759DF - h) * x);
  for (int k = 0; k < 3; ++k) s = 0.5f * (x / s + s);
  return s;
}

float VS31FACOS(float x) {
  const double ax = std::fabs(static_cast<double>(x));
  const int32_t t = static_cast<int32_t>(ax * 1024.0 + 0.5);
  const uint16_t *T = g_FS_wCOS1024;
  int32_t lo = 0, hi = 359;
  int32_t a = -1, b = -1;  // bracketing indexes, a < b
  int32_t index = -1;
  for (;;) {
    const int32_t mid = (lo + hi) >> 1;
    const int32_t e = T[mid];
    if (e == t) {
      index = mid;
      break;
    }
    if (e < t) {  // t lies towards the lower indexes (larger values)
      if (mid > 0 && T[mid - 1] >= t) {
        a = mid - 1, b = mid;
        break;
      }
      hi = mid;
    } else {
      if (mid < 359 && T[mid + 1] <= t) {
        a = mid, b = mid + 1;
        break;
      }
      lo = mid;
    }
    // With neighbouring bounds mid equals lo, so the search could go on forever without this exit.
    // It also serves targets below the last entry, 4.
    if (hi <= lo + 1) {
      a = lo, b = hi;
      break;
    }
  }
  if (index < 0) {
    const int32_t da = std::abs(T[a] - t), db = std::abs(T[b] - t);
    index = db < da ? b : a;  // a tie keeps the lower index
  }
  float angle = static_cast<float>(index) * 0.25f;
  if (x < 0) angle = 180.0f - angle;
  return angle * 3.1415927f / 180.0f;
}

// The cosine 1 / r is never negative, so the sign is taken from x. For x = 1 the target is 724 at
// index 180, giving 45 degrees. Large |x| levels off at 89.75 degrees.
float VS31FATAN(float x) {
  const float r = VS31FSQRT(1.0f + x * x);
  const float a = VS31FACOS(1.0f / r);
  return x < 0 ? -a : a;
}

void VS31BigNum_InitFrom32(int32_t v, VS31BigNum *out) { FromInt64(v, out); }

void VS31BigNum_Shr(const VS31BigNum *in, int32_t n, VS31BigNum *out) {
  FromInt64(ToInt64(*in) >> (static_cast<uint32_t>(n) & 31u), out);
}

// Adding as unsigned makes overflow wrap instead of being undefined. The returned sign is that of
// the wrapped sum. Both inputs are read before the write, so out may be a or b.
int32_t VS31BigNumAdd(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out) {
  const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(ToInt64(*a)) + static_cast<uint64_t>(ToInt64(*b)));
  FromInt64(r, out);
  return Sign(r);
}

int32_t VS31BigNumSub(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out) {
  const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(ToInt64(*a)) - static_cast<uint64_t>(ToInt64(*b)));
  FromInt64(r, out);
  return Sign(r);
}

int32_t VS31BigNumAbs(const VS31BigNum *a, VS31BigNum *out) {
  const int64_t v = ToInt64(*a);
  // |INT64_MIN| wraps to itself, as the two-word negation does.
  FromInt64(v < 0 ? static_cast<int64_t>(0u - static_cast<uint64_t>(v)) : v, out);
  return 10;
}

int32_t VS31BigNumsignedMul(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out) {
  const int64_t va = ToInt64(*a), vb = ToInt64(*b);
  const bool negative = (va < 0) != (vb < 0);
  const unsigned __int128 ma = va < 0 ? 0u - static_cast<uint64_t>(va) : static_cast<uint64_t>(va);
  const unsigned __int128 mb = vb < 0 ? 0u - static_cast<uint64_t>(vb) : static_cast<uint64_t>(vb);
  const unsigned __int128 m = ma * mb;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  // A magnitude of exactly 2^63 fits only as a negative number: INT64_MIN * 1 is accepted,
  // INT64_MIN * -1 is refused.
  if (m > limit || (m == limit && !negative)) return -10;
  const uint64_t mu = static_cast<uint64_t>(m);
  FromInt64(static_cast<int64_t>(negative ? 0u - mu : mu), out);
  return 10;
}

// A product of 2^63 or more sets the top bit of high, so the signed operations here would read it
// as negative.
void BigNumMul32(uint32_t a, uint32_t b, VS31BigNum *out) {
  const uint64_t p = static_cast<uint64_t>(a) * b;
  out->low = static_cast<uint32_t>(p);
  out->high = static_cast<int32_t>(static_cast<uint32_t>(p >> 32));
}

void *VS31JMemAlloc(MMemMgrHandle pool, size_t size) { return MMemAlloc(pool, size); }
void VS31JMemFree(MMemMgrHandle pool, void *ptr) { MMemFree(pool, ptr); }
int32_t VS31JMemLength(int32_t n) { return (n + 3) & ~3; }
void *VS31JMemCpy(void *dst, const void *src, size_t count) { return MMemCpy(dst, src, count); }
void *VS31JMemSet(void *dst, int value, size_t count) { return MMemSet(dst, value, count); }
MMemMgrHandle VS31JMemMgrCreate(void *block, size_t size) { return MMemMgrCreate(block, size); }
void VS31JMemMgrDestroy(MMemMgrHandle pool) { MMemMgrDestroy(pool); }

// Only row_bytes of each row are written, so padding in dst keeps its content. Source and
// destination rows must not overlap, as memcpy requires.
void VS31JImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                    int32_t rows) {
  if (dst == src || row_bytes <= 0) return;
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  for (int32_t y = 0; y < rows; ++y, d += dst_pitch, s += src_pitch) std::memcpy(d, s, static_cast<size_t>(row_bytes));
}

// Each successful probe is freed before returning. The smallest size tried is 256 KiB, so a pool
// that can give only less reports 0.
int32_t VS31JGetMaxAllocMemSize(MMemMgrHandle pool) {
  for (int32_t size = 0x500000; size > 0; size -= 0x40000) {
    void *p = VS31JMemAlloc(pool, static_cast<size_t>(size));
    if (p) {
      VS31JMemFree(pool, p);
      return size;
    }
  }
  return 0;
}

// Both element types are unsigned, so -1 cannot be mistaken for a median.
int32_t VS31FindMidian(void *values, int32_t n, uint32_t type) {
  if (!values || n < 1) return -1;
  if (type == VS31_TYPE_U16) return Quickselect(static_cast<uint16_t *>(values), n);
  if (type == VS31_TYPE_U8) return Quickselect(static_cast<uint8_t *>(values), n);
  return -1;
}

int32_t VS31FindMaxIndex(const uint16_t *values, int32_t n, uint32_t type) {
  if (type != VS31_TYPE_U16) return -1;
  if (n < 2) return 0;
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

int32_t Partition_U16(uint16_t *values, int32_t lo, int32_t hi) { return PartitionT(values, lo, hi); }
int32_t Partition_U8(uint8_t *values, int32_t lo, int32_t hi) { return PartitionT(values, lo, hi); }

#if VS31_APP_BUILD == 2
int32_t VS31FindMaxValue(const uint16_t *values, int32_t n, uint32_t type) {
  if (type != VS31_TYPE_U16 || n < 1) return -1;
  int32_t best = values[0];
  for (int32_t i = 1; i < n; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

// On equal sums the right side moves. {5, 1, 1, 5} takes 5 from the right, 5 from the left, then 1
// from the right, and returns 1. The bin where the ends meet is in neither sum.
int32_t VS31FindBalancePoint(const uint16_t *histogram, int32_t n) {
  int32_t left = 0, right = n - 1;
  uint64_t left_sum = 0, right_sum = 0;
  while (left < right) {
    if (left_sum < right_sum) left_sum += histogram[left++];
    else right_sum += histogram[right--];
  }
  return left;
}
#endif

int32_t VS31Thread_Init(void) { return 0; }
void VS31Thread_UnInit(void) {}
int32_t VS31Thread_GetCounts(void) { return 4; }

void VS31DoWork_Parallel(void *, VS31TaskFunc fn, void *const *tasks, int32_t count) {
  for (int32_t i = 0; i < count; ++i) fn(tasks[i]);
}

VS31_END
