// Key splines: the Bezier easing curve sampled into a 16-bit table and read back by binary
// search with linear interpolation.
#include <algorithm>
#include <cstring>

#include "quindle/Animation.h"

namespace PubQuindle {

// The table is rebuilt only when the clamped precision changes, so calling this on every pass is
// cheap.
void KeySpline::SetPrecision(int n) {
  n = std::clamp(n, kMinPrecision, kMaxPrecision);
  if (n == precision_) return;
  precision_ = n;
  CalcCurve();
}

// Stores n + 1 samples as x, y pairs. With control points (0.25, 0.1) and (0.25, 1), the middle
// sample s = 0.5 is x = 0.3125, y = 0.5375.
void KeySpline::CalcCurve() {
  table_.reset();
  if (precision_ <= 0) return;
  const int n = precision_;
  table_ = std::make_unique<uint16_t[]>(static_cast<size_t>(n + 1) * 2);
  for (int i = 0; i <= n; ++i) {
    double s = static_cast<double>(i) / n, r = 1 - s;
    double x = 3 * r * r * s * first_.x + 3 * r * s * s * second_.x + s * s * s;
    double y = 3 * r * r * s * first_.y + 3 * r * s * s * second_.y + s * s * s;
    table_[2 * i] = static_cast<uint16_t>(x * 65535);
    table_[2 * i + 1] = static_cast<uint16_t>(y * 65535);
  }
}

// Halves the range until lo and hi are neighbours, then interpolates y between them. This needs x
// values that do not decrease along the table. Without a table, x comes back unchanged.
double KeySpline::SplineValue(double x) const {
  if (!table_) return x;
  const uint16_t *t = table_.get();
  int lo = 0, hi = precision_;
  do {
    int mid = (lo + hi) / 2;
    double xm = t[2 * mid] / 65535.0;
    if (x > xm) {
      lo = mid;
    } else {
      hi = mid;
      if (xm == x) return t[2 * mid + 1] / 65535.0;
    }
  } while (hi - lo > 1);
  double x0 = t[2 * lo] / 65535.0, y0 = t[2 * lo + 1] / 65535.0;
  double x1 = t[2 * hi] / 65535.0, y1 = t[2 * hi + 1] / 65535.0;
  if (x0 == x) return y0;
  if (x1 == x) return y1;
  // Neighbouring samples can round to the same x, which would make the divisor below zero.
  if (x0 == x1) return y0;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

Object *KeySpline::Copy() {
  auto *copy = new KeySpline();
  copy->_Copy(this);
  return copy;
}

void KeySpline::_Copy(Object *source) {
  Object::_Copy(source);
  auto *from = dynamic_cast<KeySpline *>(source);
  if (!from) return;
  first_ = from->first_, second_ = from->second_;
  precision_ = from->precision_;
  table_.reset();
  // The table must come along with the precision: SetPrecision returns early for an unchanged
  // value and would not build it.
  if (from->table_) {
    size_t n = static_cast<size_t>(precision_ + 1) * 2;
    table_ = std::make_unique<uint16_t[]>(n);
    std::memcpy(table_.get(), from->table_.get(), n * sizeof(uint16_t));
  }
}

void KeySpline::_Destroy() {
  table_.reset();
  Object::_Destroy();
}

Object *RepeatBehavior::Copy() {
  auto *copy = new RepeatBehavior();
  copy->_Copy(this);
  return copy;
}

void RepeatBehavior::_Copy(Object *source) {
  Object::_Copy(source);
  // A source of another class changes nothing here.
  if (auto *from = dynamic_cast<RepeatBehavior *>(source)) kind_ = from->kind_, value_ = from->value_;
}

}  // namespace PubQuindle
