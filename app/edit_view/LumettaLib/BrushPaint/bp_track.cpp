// Stroke tracks of the brush-paint library: input points become dabs by straight segments or a
// cubic B-spline at the brush's spacing, with the size by pressure, velocity or fixed.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bp_brush.h"

namespace bp {

namespace {

// Integer square root rounded down.
int64_t ISqrt(int64_t v) {
  if (v <= 0) return 0;
  // A double holds integers exactly up to 2^53 only, so the root of a larger value may be off; the
  // two loops move it to the exact floor.
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Percent of 1024: (v * 1024 + 50) / 100, truncated toward zero.
int32_t Per1024(int32_t v) {
  // 64-bit arithmetic keeps large percentages from overflowing. 25 percent gives 25650 / 100 =
  // 256.
  return static_cast<int32_t>((static_cast<int64_t>(v) * 1024 + 50) / 100);
}

}  // namespace

// --- properties ---

CMultiTrack::~CMultiTrack() {
  // The brush owns its tracks and the queue's buffer. Tracks are made on demand, so entries may be
  // null.
  for (CTrack *&t : tracks_) {
    Delete(t);
    t = nullptr;
  }
  Free(queue_.buffer);
}

bool CMultiTrack::CreateQueue() {
  queue_.buffer = static_cast<Dab *>(Alloc(sizeof(Dab) * kQueueCapacity));
  // Cleared even when the allocation failed; false then tells the caller that the queue has no
  // buffer.
  queue_.Clear();
  return queue_.buffer != nullptr;
}

void CMultiTrack::SetProperty(int32_t id, int32_t v) {
  switch (id) {
    case 1: SetSize(v); break;
    case 2: SetHardness(v); break;
    case 3: SetColor(v); break;
    case 4: spacing_ = Per1024(v); break;
    case 5: random_min_ = v; break;
    case 6: size_mode_ = v; break;
    case 7: velocity_factor_ = v; break;
    case 8: random_max_ = v; break;
    // The flow is scaled to 255 and not to 1024: 40 percent becomes 10250 / 100 = 102.
    case 9: SetFlow(static_cast<int32_t>((static_cast<int64_t>(v) * 255 + 50) / 100)); break;
    case 10: option10_ = v; break;
    case 11: option11_ = v; break;
    case 12: option12_ = Per1024(v); break;
    case 13: opacity_ = Per1024(v); break;
    case 14: velocity_sampling_ = v; break;
    case 15: option15_ = Per1024(v); break;
    case 21: reemit_interval_ = v; break;
    case 22: SetOption22(v); break;
    case 23: SetOption23(v); break;
    case 24: SetOption24(v); break;
    case 25: SetOption25(v); break;
    case 26:
      // A track copies the mode when it is made, so a change has to be passed on to the tracks
      // that exist. Size, spacing and the random bounds are read from the brush at each update and
      // need no such step.
      interpolation_ = v;
      for (CTrack *t : tracks_) {
        if (t) t->set_interpolation(v);
      }
      break;
    case 27: min_movement_ = Per1024(v); break;
    default: break;  // 16-20 and ids outside 1..27
  }
}

void SetBrushProperty(CBrush2 *brush, int32_t id, int32_t value) {
  if (brush) brush->SetProperty(id, value);
}

// --- the tracks of a brush ---

void CMultiTrack::ResetTracks() {
  queue_.Clear();
  // Tracks are dropped where they stand, without the closing dabs that EndAllTracks would produce.
  for (CTrack *t : tracks_) {
    if (t) t->Reset();
  }
}

void CMultiTrack::EndAllTracks(int32_t time) {
  for (CTrack *t : tracks_) {
    if (t && t->active()) t->EndAt(time);
  }
  // Cleared last, because ending a track emits dabs and these are thrown away here.
  queue_.Clear();
}

bool CMultiTrack::EnsureTrack(int32_t i) {
  if (i < 0 || i >= kMaxTracks) return false;
  if (!tracks_[i]) {
    // Tracks are created on first use and kept for later strokes; false covers both a bad index
    // and missing memory.
    tracks_[i] = New<CTrack>(this);
    if (!tracks_[i]) return false;
    tracks_[i]->Reset();
  }
  return true;
}

void CMultiTrack::StartTrack(const InputPoint &p, int32_t i) {
  if (!EnsureTrack(i)) return;
  // A running track keeps its stroke, and the new start point is ignored.
  if (!tracks_[i]->active()) tracks_[i]->Start(p);
}

int32_t CMultiTrack::AddTrackPoint(const InputPoint &p, int32_t i) {
  if (i < 0 || i >= kMaxTracks || !tracks_[i]) return 0;
  return tracks_[i]->Add(p);
}

void CMultiTrack::EndTrack(const InputPoint &p, int32_t i) {
  if (i < 0 || i >= kMaxTracks || !tracks_[i]) return;
  tracks_[i]->End(p);
}

// --- one track ---

CTrack::CTrack(CMultiTrack *owner) : owner_(owner), interpolation_(owner->interpolation_) {}
CTrack::~CTrack() = default;

void CTrack::Reset() {
  active_ = false;
  ring_count_ = 0;
  ring_newest_ = -1;
}

void CTrack::Emit(int32_t x, int32_t y) {
  // The size and step must be up to date before this call. The emitted size becomes the previous
  // one, which UpdateSize averages for the spacing and uses to limit the next change.
  owner_->queue_.Push({x, y, size_, flow_, opacity_});
  previous_size_ = size_;
  ++dab_count_;
}

void CTrack::Start(const InputPoint &p) {
  if (active_) return;
  // Taken once per stroke, so a new opacity on the brush does not show until the next start.
  opacity_ = owner_->opacity_;
  active_ = true;
  last_x_ = p.x;
  last_y_ = p.y;
  last_pressure_ = p.pressure;
  last_time_ = p.time;
  pressure_ = p.pressure;
  dab_count_ = 0;
  vel_first_ = vel_count_ = 0;
  sum_dist_ = sum_time_ = 0;
  smooth_first_ = smooth_count_ = 0;
  smooth_sum_ = 0.0f;
  // A negative value marks that no dab exists yet. UpdateSize then skips the limit on size changes
  // and spaces by the current size alone, so this has to precede the call below.
  previous_size_ = -1.0f;
  UpdateSize(0, 0);
  Emit(p.x, p.y);
  ring_newest_ = 0;
  // The start point is the spline's first control point, whatever mode is in use.
  ring_[0] = p;
  ring_count_ = 1;
}

int32_t CTrack::Add(const InputPoint &p) {
  if (!active_) return 0;
  // A point with the same place and pressure is dropped even if its time differs, so resting the
  // pointer adds nothing.
  if (p.x == last_x_ && p.y == last_y_ && p.pressure == last_pressure_) return 0;
  Process(p, false);
  return 1;
}

void CTrack::End(const InputPoint &p) {
  if (!active_) return;
  // The end point is first added like any other and then processed as final. In spline mode it
  // thus enters the ring twice, which draws the curve towards it; in mode 0 the final pass emits a
  // dab of its own.
  Add(p);
  Process(p, true);
  active_ = false;
}

// The last stored position and pressure make Add see no change, so just the final pass runs.
void CTrack::EndAt(int32_t time) { End({last_x_, last_y_, last_pressure_, time}); }

void CTrack::Process(const InputPoint &p, bool final_point) {
  pressure_ = p.pressure;
  switch (interpolation_) {
    case 0:
      Emit(p.x, p.y);
      last_x_ = p.x;
      last_y_ = p.y;
      last_pressure_ = p.pressure;
      last_time_ = p.time;
      break;
    case 1: ProcessLine(p, final_point); break;
    case 3: ProcessSpline(p, final_point); break;
    default: break;  // other modes take no points
  }
}

// Straight segment from the last dab; distances in 1/16 pixel.
void CTrack::ProcessLine(const InputPoint &p, bool final_point) {
  // Widened to 64 bits before the scaling, since the squares below would overflow 32.
  const int64_t dx = (static_cast<int64_t>(p.x) - last_x_) * 16;
  const int64_t dy = (static_cast<int64_t>(p.y) - last_y_) * 16;
  const int64_t d = ISqrt(dx * dx + dy * dy);
  // The last position stays as it is, so small movements add up until they are long enough.
  if (!final_point && d < static_cast<int64_t>(min_move_) * 16) return;
  // The first dab of the segment uses the spacing from before this point, as UpdateSize is about
  // to change step_.
  const int32_t step_before = step_;
  UpdateSize(static_cast<int32_t>(d >> 4), p.time - last_time_);
  // Shorter than one step means no dab, even for a final point. As step_ is at least 1, this also
  // keeps d above zero for the divisions below.
  if ((d >> 4) < step_) return;
  // k is the distance of the next dab along the segment, in 1/16 pixel. From (0, 0) to (10, 0)
  // with a step of 4, k = 64 gives x = 4 and k = 128 gives x = 8; the remaining 2 are less than a
  // step and the loop ends.
  int64_t k = 16 * static_cast<int64_t>(step_before);
  int64_t remaining = d >> 4;
  int32_t x = last_x_, y = last_y_;
  do {
    // Division toward zero, then an arithmetic shift rounding to whole pixels.
    x = last_x_ + static_cast<int32_t>(((k * dx + d / 2) / d + 8) >> 4);
    y = last_y_ + static_cast<int32_t>(((k * dy + d / 2) / d + 8) >> 4);
    Emit(x, y);
    remaining -= step_;
    k += static_cast<int64_t>(step_) * 16;
    // Run after each dab because a random or smoothed size changes the step to the next one.
    UpdateSize(0, 0);
  } while (remaining >= step_);
  // The last dab and not the input point is stored, so the unused distance counts towards the next
  // segment.
  last_x_ = x;
  last_y_ = y;
  last_pressure_ = p.pressure;
  last_time_ = p.time;
}

// Uniform cubic B-spline through the last four points.
void CTrack::ProcessSpline(const InputPoint &p, bool final_point) {
  const int64_t dx = (static_cast<int64_t>(p.x) - last_x_) * 16;
  const int64_t dy = (static_cast<int64_t>(p.y) - last_y_) * 16;
  const int64_t d = ISqrt(dx * dx + dy * dy);
  // The minimum movement applies once the ring is full; the first points are taken however close
  // they are.
  if (!final_point && ring_count_ == 4 && d < static_cast<int64_t>(min_move_) * 16) return;
  UpdateSize(static_cast<int32_t>(d >> 4), p.time - last_time_);
  ring_newest_ = (ring_newest_ + 1) & 3;
  ring_[ring_newest_] = p;
  ring_count_ = std::min(ring_count_ + 1, 4);
  // Oldest first.
  InputPoint pts[4] = {};
  for (int32_t i = 0; i < ring_count_; ++i) {
    // With the newest at index 1 and four points held, i = 0 gives (1 - 3 + 4) & 3 = 2, the oldest
    // entry.
    pts[i] = ring_[(ring_newest_ - (ring_count_ - 1) + i + 4) & 3];
  }
  InputPoint q[4];
  if (ring_count_ == 4) {
    q[0] = pts[0], q[1] = pts[1], q[2] = pts[2], q[3] = pts[3];
  } else if (ring_count_ == 3) {
    // With fewer than four points the ends are repeated, so that a curve can be drawn from the
    // second point on.
    q[0] = q[1] = pts[0], q[2] = pts[1], q[3] = pts[2];
  } else if (ring_count_ == 2) {
    q[0] = q[1] = pts[0], q[2] = q[3] = pts[1];
  } else {
    q[0] = q[1] = q[2] = q[3] = pts[0];
  }
  float cx[4], cy[4];
  const float x0 = static_cast<float>(q[0].x), x1 = static_cast<float>(q[1].x),
              x2 = static_cast<float>(q[2].x), x3 = static_cast<float>(q[3].x);
  const float y0 = static_cast<float>(q[0].y), y1 = static_cast<float>(q[1].y),
              y2 = static_cast<float>(q[2].y), y3 = static_cast<float>(q[3].y);
  // The curve starts at (x0 + 4 * x1 + x2) / 6 and so passes near the points, not through them. At
  // t = 1 it reaches (x1 + 4 * x2 + x3) / 6, where the next segment of a full ring begins. For 0,
  // 6, 12, 18 it runs from 6 to 12.
  cx[0] = (x0 + 4.0f * x1 + x2) / 6.0f;
  cx[1] = (x2 - x0) / 2.0f;
  cx[2] = (x0 + x2) / 2.0f - x1;
  cx[3] = (x1 - x2) / 2.0f + (x3 - x0) / 6.0f;
  cy[0] = (y0 + 4.0f * y1 + y2) / 6.0f;
  cy[1] = (y2 - y0) / 2.0f;
  cy[2] = (y0 + y2) / 2.0f - y1;
  cy[3] = (y1 - y2) / 2.0f + (y3 - y0) / 6.0f;
  const float span = std::max(std::fabs(x2 - x1), std::fabs(y2 - y1));
  // A segment of no length is sampled once, at t = 0.
  const float dt = span > 0.0f ? 0.1f / span : 2.0f;
  bool placed = false;
  for (float t = 0.0f; t < 1.0f; t += dt) {
    const float px = cx[3] * t * t * t + cx[2] * t * t + cx[1] * t + cx[0];
    const float py = cy[3] * t * t * t + cy[2] * t * t + cy[1] * t + cy[0];
    const int64_t ex = static_cast<int64_t>(16.0f * px) - 16 * static_cast<int64_t>(last_x_);
    const int64_t ey = static_cast<int64_t>(16.0f * py) - 16 * static_cast<int64_t>(last_y_);
    // Measured straight from the last dab and not along the curve, so a gap left by one segment
    // carries into the next.
    if (ISqrt(ex * ex + ey * ey) >= static_cast<int64_t>(step_) * 16) {
      last_x_ = static_cast<int32_t>(px);
      last_y_ = static_cast<int32_t>(py);
      Emit(last_x_, last_y_);
      UpdateSize(0, 0);
      placed = true;
    }
  }
  if (!final_point) {
    if (placed) {
      last_pressure_ = p.pressure;
      last_time_ = p.time;
    }
    return;
  }
  // Covers what is left between the last dab and the end point with a straight line.
  ProcessLine(p, true);
}

void CTrack::UpdateSize(int32_t dist, int32_t dt) {
  const CMultiTrack &o = *owner_;
  // The window of distances and times is kept up just for the velocity modes. The updates after
  // each dab enter as zeros and take up places in it too.
  if (o.size_mode_ == 3 || o.velocity_sampling_ == 3) {
    if (vel_count_ == kVelocityWindow) {
      sum_dist_ -= vel_dist_[vel_first_];
      sum_time_ -= vel_time_[vel_first_];
      vel_first_ = (vel_first_ + 1) % kVelocityWindow;
      --vel_count_;
    }
    const int32_t at = (vel_first_ + vel_count_) % kVelocityWindow;
    vel_dist_[at] = dist;
    vel_time_[at] = dt;
    ++vel_count_;
    sum_dist_ += dist;
    sum_time_ += dt;
    // Old entries go while the window spans at least 100 time units and would still span 51
    // without the oldest, so the speed follows recent movement.
    while (vel_count_ > 0 && sum_time_ >= 100 && sum_time_ - vel_time_[vel_first_] >= 51) {
      sum_dist_ -= vel_dist_[vel_first_];
      sum_time_ -= vel_time_[vel_first_];
      vel_first_ = (vel_first_ + 1) % kVelocityWindow;
      --vel_count_;
    }
  }
  const float brush = static_cast<float>(o.size_);
  float size;
  if (o.size_mode_ == 3) {
    // No movement in the window gives the smallest size, which is how a velocity stroke starts: at
    // 1, growing from there.
    if (sum_dist_ == 0) {
      size = 1.0f;
    } else if (o.velocity_factor_ == 0) {
      size = brush;
    } else {
      // More distance in the same time makes a thinner dab. Factor 8, distance 100 and time 90
      // give 100 + 80 = 180, a ratio of 0.5, and a brush of 40 becomes 24.
      const int64_t den = ((o.velocity_factor_ * sum_dist_) >> 3) + 80;
      size = std::trunc(brush * std::pow(static_cast<float>(sum_time_) / static_cast<float>(den),
                                         0.7f));
    }
    size = std::min(size, brush);
    const int32_t at = (smooth_first_ + smooth_count_) % kSmoothing;
    smooth_[at] = size;
    ++smooth_count_;
    smooth_sum_ += size;
    // The mean is taken before the oldest value leaves, so it covers up to kSmoothing sizes and
    // frees one place for the next call.
    size = smooth_sum_ / static_cast<float>(smooth_count_);
    if (smooth_count_ == kSmoothing) {
      smooth_sum_ -= smooth_[smooth_first_];
      smooth_first_ = (smooth_first_ + 1) % kSmoothing;
      --smooth_count_;
    }
    if (previous_size_ >= 0.0f) {
      // Limits the change to a quarter pixel from the last dab, so the width cannot jump.
      size = std::clamp(size, previous_size_ - 0.25f, previous_size_ + 0.25f);
    }
  } else if (o.size_mode_ == 2) {
    // A pressure of 1024 gives the full size, and the integer division drops the fraction: 512
    // with size 21 gives 10.
    size = static_cast<float>(static_cast<int64_t>(pressure_) * o.size_ / 1024);
  } else {
    size = brush;
  }
  // The random percentage comes after the smoothing, so it does not enter the running mean. An
  // upper bound of 0 turns it off.
  if (o.random_max_ != 0) {
    const int64_t percent =
        o.random_min_ + static_cast<int64_t>(std::rand()) * (o.random_max_ - o.random_min_) /
                            2147483647;
    size = static_cast<float>(percent) * size / 100.0f;
  }
  size_ = size;
  // Before the first dab the average below is then simply the current size.
  if (previous_size_ < 0.0f) previous_size_ = size;
  const float avg = (size + previous_size_) * 0.5f;
  // The spacing is a share of the mean of two dab sizes: 256 of 1024 at size 20 gives (5120 + 512)
  // / 1024 = 5. The lower limit of 1 lets the loop in ProcessLine advance and end; min_move_ has
  // none and may be 0, which accepts any movement.
  step_ = std::max(
      static_cast<int32_t>((static_cast<float>(o.spacing_) * avg + 512.0f) * (1.0f / 1024.0f)), 1);
  min_move_ =
      static_cast<int32_t>((static_cast<float>(o.min_movement_) * avg + 512.0f) * (1.0f / 1024.0f));
}

}  // namespace bp
