// Brushes and stroke tracks of the brush-paint library: the brush kinds and their factory, the
// properties by id, the round dab, how each kind applies a dab, tracks that turn input points
// into dabs, the dab queue and the per-stroke undo tiles.
#ifndef LUMETTA_BP_BRUSH_H
#define LUMETTA_BP_BRUSH_H

#include <cstdint>

#include "bp_internal.h"

namespace bp {

enum BrushKind : int32_t { kMaskBrush = 2, kPaintBrush = 3, kEraseBrush = 4 };

constexpr int kMaxTracks = 16;
constexpr int kMaxTips = 16;
constexpr int kTile = 32;
constexpr uint32_t kQueueCapacity = 0x10000;

struct Dab {
  int32_t x;
  int32_t y;
  float size;       // diameter, pixels
  int32_t flow;     // always 255
  int32_t opacity;  // 1/1024
};

struct InputPoint {
  int32_t x;
  int32_t y;
  int32_t pressure;  // 1/1024
  int32_t time;
};

// A ring of 65,536 dabs; full when write + 1 == read, and a dab pushed then is dropped.
struct DabQueue {
  uint32_t read = 0;
  uint32_t write = 0;
  Dab *buffer = nullptr;
  bool Push(const Dab &d);
  bool Pop(Dab *d);
  void Clear() { read = write = 0; }
};

// The undo data of one stroke on one layer: the target and its saved 32 x 32 tiles.
struct StrokeUndo {
  int32_t kind = 0;
  LayerTarget target;
  int32_t columns = 0;
  int32_t count = 0;
  BPOffscreen **color_tiles = nullptr;  // null until a brush asks for colour tiles
  BPOffscreen **mask_tiles = nullptr;
};
// Creates the undo data with the tile arrays asked for; null when memory runs out.
StrokeUndo *StrokeUndoCreate(int32_t kind, const LayerTarget &target, bool color, bool mask);
// Adds a missing tile array; false when memory runs out.
bool StrokeUndoEnsure(StrokeUndo *u, bool color, bool mask);
void StrokeUndoFree(StrokeUndo *u);
// The undo routine registered with a stroke's undo record.
void StrokeUndoRoutine(void *data, int32_t action, BPRect *dirty);
// Saves every tile of the rectangle not saved yet; false when a tile could not be had (the
// caller then leaves the pixels alone, so undo stays exact).
bool StrokeUndoBackup(StrokeUndo *u, const BPRect &rect);
// The saved (pre-stroke) tile of the kind holding the pixel, or null.
const BPOffscreen *StrokeUndoTile(const StrokeUndo *u, bool color, int32_t x, int32_t y);

class CMultiTrack;

class CTrack {
 public:
  explicit CTrack(CMultiTrack *owner);
  virtual ~CTrack();
  virtual void Reset();

  void Start(const InputPoint &p);
  int32_t Add(const InputPoint &p);
  void End(const InputPoint &p);
  void EndAt(int32_t time);
  bool active() const { return active_; }
  int32_t dab_count() const { return dab_count_; }
  void set_interpolation(int32_t mode) { interpolation_ = mode; }
  int32_t step() const { return step_; }
  float size() const { return size_; }

 private:
  // Samples beyond the window drop the oldest; only strokes of thousands of dabs inside 100
  // time units reach it.
  static constexpr int kVelocityWindow = 4096;
  static constexpr int kSmoothing = 64;

  void Process(const InputPoint &p, bool final_point);
  void ProcessLine(const InputPoint &p, bool final_point);
  void ProcessSpline(const InputPoint &p, bool final_point);
  void UpdateSize(int32_t dist, int32_t dt);
  void Emit(int32_t x, int32_t y);

  CMultiTrack *owner_;
  bool active_ = false;
  float size_ = 0.0f;
  float previous_size_ = -1.0f;
  int32_t step_ = 1;
  int32_t min_move_ = 0;
  int32_t flow_ = 255;
  int32_t opacity_ = 1024;
  int32_t last_x_ = 0;
  int32_t last_y_ = 0;
  int32_t last_pressure_ = 0;
  int32_t last_time_ = 0;
  int32_t pressure_ = 0;  // of the point being processed
  int32_t dab_count_ = 0;
  // Velocity windows: a ring of (distance, time delta) samples and their sums.
  int32_t vel_dist_[kVelocityWindow];
  int32_t vel_time_[kVelocityWindow];
  int32_t vel_first_ = 0;
  int32_t vel_count_ = 0;
  int64_t sum_dist_ = 0;
  int64_t sum_time_ = 0;
  float smooth_[kSmoothing];
  int32_t smooth_first_ = 0;
  int32_t smooth_count_ = 0;
  float smooth_sum_ = 0.0f;
  InputPoint ring_[4];
  int32_t ring_count_ = 0;
  int32_t ring_newest_ = -1;
  int32_t interpolation_ = 1;
};

class CMultiTrack {
 public:
  CMultiTrack() = default;
  CMultiTrack(const CMultiTrack &) = delete;
  CMultiTrack &operator=(const CMultiTrack &) = delete;
  virtual ~CMultiTrack();
  virtual void ResetTracks();
  virtual void SetAngleTracking(int32_t on) { angle_tracking_ = on; }
  virtual void EndAllTracks(int32_t time);

  // Allocates the dab queue; false when memory runs out.
  bool CreateQueue();
  // Creates the track when missing; false for a bad index or no memory.
  bool EnsureTrack(int32_t i);
  void SetProperty(int32_t id, int32_t value);
  void StartTrack(const InputPoint &p, int32_t track);
  int32_t AddTrackPoint(const InputPoint &p, int32_t track);
  void EndTrack(const InputPoint &p, int32_t track);
  CTrack *track(int32_t i) const { return tracks_[i]; }

  // Read by the tracks.
  int32_t size_ = 0;
  int32_t random_min_ = 0;
  int32_t random_max_ = 0;
  int32_t size_mode_ = 0;
  int32_t velocity_factor_ = 0;
  int32_t spacing_ = 256;
  int32_t min_movement_ = 0;
  int32_t option12_ = 0;
  int32_t option10_ = 0;
  int32_t option11_ = 0;
  int32_t opacity_ = 1024;
  int32_t option15_ = 0;
  int32_t velocity_sampling_ = 0;
  int32_t reemit_interval_ = 0;
  int32_t angle_tracking_ = 0;
  int32_t interpolation_ = 1;
  DabQueue queue_;

 protected:
  virtual void SetSize(int32_t v) { size_ = v; }
  virtual void SetHardness(int32_t) {}
  virtual void SetOption22(int32_t) {}
  virtual void SetOption23(int32_t) {}
  virtual void SetOption24(int32_t) {}
  virtual void SetOption25(int32_t) {}
  virtual void SetColor(int32_t) {}
  virtual void SetFlow(int32_t) {}

 private:
  CTrack *TrackAt(int32_t i);
  CTrack *tracks_[kMaxTracks] = {};
};

class CBrush2 : public CMultiTrack {
 public:
  ~CBrush2() override;
  virtual bool SetTips(const BPOffscreen *const *tips, int32_t count);
  virtual void Init() {}
  // Remembers the target; with an undo record, the stroke's undo data goes into it. False when
  // memory runs out (the stroke is then refused).
  virtual bool AttachLayer(const LayerTarget &target, UndoRecord *record) = 0;
  // Applies every queued dab; 1 and the union of the changed rectangles when any changed.
  virtual int32_t RenderDabs(BPRect *dirty);
  virtual bool BackupTiles(const BPRect &rect);
  virtual int32_t ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) = 0;
  // Makes the dab image for the record; false when it cannot be had.
  virtual bool PrepareDab(const Dab &dab);

  // Called when the stack frees undo data, so the brush never keeps a freed pointer.
  void ForgetUndo(const void *data);
  // Called when the layer goes: no target, no undo data, no queued dabs.
  virtual void Detach();
  int32_t kind() const { return kind_; }
  int32_t hardness() const { return hardness_; }
  const BPOffscreen *dab_image() const { return dab_; }
  int32_t dab_builds() const { return dab_builds_; }

 protected:
  explicit CBrush2(int32_t kind) : kind_(kind) {}
  void SetSize(int32_t v) override;
  void SetHardness(int32_t v) override;
  void SetOption22(int32_t v) override { option22_ = v; }
  void SetOption23(int32_t v) override { option23_ = v; }
  void SetOption24(int32_t v) override { option24_ = v; }
  void SetOption25(int32_t v) override { option25_ = v; }
  // Common steps of every kind: the dab placed and clipped, its tiles saved. False when it
  // meets nothing or cannot be applied; *place is the dab's rectangle, *hit its clipped part.
  bool PlaceDab(const LayerTarget &target, const Dab &dab, BPRect *place, BPRect *hit);
  // Takes (or, with color, widens) the undo data of the record for this stroke.
  bool AttachUndo(UndoRecord *record, bool color);
  void DropDab();

  BPOffscreen *tips_[kMaxTips] = {};
  BPOffscreen *tip_masks_[kMaxTips] = {};
  int32_t tip_count_ = 0;
  int32_t hardness_ = 0;
  int32_t option22_ = 0;
  int32_t option23_ = 0;
  int32_t option24_ = 0;
  int32_t option25_ = 0;
  BPOffscreen *dab_ = nullptr;
  int32_t half_w_ = 0;
  int32_t half_h_ = 0;
  struct {
    float size = -1.0f;
    int32_t hardness = -1;
    int32_t option22 = 0;
    int32_t option23 = 0;
    int32_t tip_count = 0;
  } built_;
  bool dab_from_tip_ = false;
  int32_t max_repeats_ = 3;
  int32_t repeat_count_ = 0;
  int32_t last_tip_ = -1;
  int32_t kind_;
  LayerTarget target_;
  StrokeUndo *undo_ = nullptr;  // owned by the undo record it was registered with
  int32_t dab_builds_ = 0;
};

class CMaskBrush : public CBrush2 {
 public:
  CMaskBrush() : CBrush2(kMaskBrush) {}
  bool AttachLayer(const LayerTarget &target, UndoRecord *record) override;
  int32_t ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) override;
};

class CEraseBrushs : public CBrush2 {
 public:
  CEraseBrushs() : CBrush2(kEraseBrush) {}
  bool AttachLayer(const LayerTarget &target, UndoRecord *record) override;
  int32_t ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) override;
};

class CPaintBrushs : public CBrush2 {
 public:
  CPaintBrushs() : CBrush2(kPaintBrush) {}
  ~CPaintBrushs() override;
  bool AttachLayer(const LayerTarget &target, UndoRecord *record) override;
  int32_t ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) override;
  void Detach() override;
  void SetStrokeOptions(int32_t o1, int32_t o2, int32_t o3, int32_t o4);
  uint32_t color() const { return color_; }
  int32_t flow() const { return flow_; }

 protected:
  void SetColor(int32_t v) override { color_ = static_cast<uint32_t>(v) & 0xFFFFFFu; }
  void SetFlow(int32_t v) override { flow_ = v < 0 ? 0 : v > 255 ? 255 : v; }

 private:
  void FreeStrokeBuffers();

  uint32_t color_ = 0x00FF00;
  int32_t flow_ = 255;
  int32_t stroke_options_[4] = {};
  BPOffscreen *stroke_color_ = nullptr;
  BPOffscreen *stroke_alpha_ = nullptr;
  StrokeUndo *own_undo_ = nullptr;  // the stroke's tiles when no undo record takes them
};

// kind 2 mask, 3 paint, 4 erase; null for any other kind or no memory.
CBrush2 *CreateBrush(int32_t kind);
void DestroyBrush(CBrush2 *brush);
void SetBrushProperty(CBrush2 *brush, int32_t id, int32_t value);
// Over the overlap of the two placed images, dst = max(dst, src). Both must be 8-bit.
// The brush of the slot (1..4) on the layer, or null.
CBrush2 *StackBrush(BPHandle stack, int32_t slot, int32_t layer);
void MergeMask(const BPRect &rc_des, const BPRect &rc_src, BPOffscreen *des,
               const BPOffscreen *src);
// The round dab of the diameter and hardness 0..100; null when memory runs out.
BPOffscreen *MakeRoundDab(float size, int32_t hardness);

}  // namespace bp

#endif  // LUMETTA_BP_BRUSH_H
