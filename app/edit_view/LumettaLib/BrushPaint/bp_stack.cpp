// The layer stack of the brush-paint library: up to four layers, a brush table by slot and
// layer, per-layer undo stacks of whole strokes, and the BP_ functions over the handle.
#include <algorithm>
#include <cstring>

#include "bp_brush.h"
#include "bp_pict.h"
#include "brush_paint.h"

namespace bp {
namespace {

// Turns pointer events into strokes on up to four layers and keeps their undo steps. A handle
// needs its layers and brushes set up before painting. BP_BeginStroke attaches the slot's brushes
// to the layers and opens the undo records, BP_MoveStroke and BP_EndStroke find those brushes
// again through track_slot, and BP_RenderStroke has one brush draw and reports the changed
// rectangle. Tracks that overlap in time share one undo record per layer, held in current until
// strokes falls back to 0.
constexpr int32_t kMaxLayers = 4;
// Callers number the slots from 1, so slot s is stored in row s - 1.
constexpr int32_t kMaxBrushes = 4;

// Records are heap objects, so a pointer to the stroke in progress stays valid while the stack
// below it shifts.
struct UndoStack {
  // Allocated once with room for capacity pointers; the records it points to are owned by the
  // stack.
  UndoRecord **records = nullptr;
  int32_t count = 0;
  // Records below position are applied and can be undone; those from position up to count can be
  // redone. With count 5 and position 3, three steps can be undone and two redone.
  int32_t position = 0;
  int32_t capacity = 0;
  // Set when the oldest step was dropped, after which undoing everything no longer leads back to
  // the unpainted layer.
  bool overflow = false;
};

}  // namespace
}  // namespace bp

struct BPStack {
  bp::CPict *layers[bp::kMaxLayers] = {};
  bp::CBrush2 *brushes[bp::kMaxBrushes][bp::kMaxLayers] = {};
  int32_t brush_count = 0;
  // The width that incoming stroke coordinates refer to; Scaled maps them from it to each layer.
  int32_t base_width = 0;
  int32_t base_height = 0;
  // Null for a handle created with an undo depth below 1.
  bp::UndoStack *undo[bp::kMaxLayers] = {};
  // The records of the strokes now running, borrowed from the undo stacks.
  bp::UndoRecord *current[bp::kMaxLayers] = {};
  // Decides BP_IsModified only for a layer without an undo stack.
  bool modified[bp::kMaxLayers] = {};
  int32_t layer_count = 0;
  // The number of tracks now in a stroke, not of strokes painted.
  int32_t strokes = 0;
  int32_t track_slot[bp::kMaxTracks] = {};  // 1..4 while the track's stroke runs, else 0
  // Whether this handle holds a count on the blend tables, so that a half-made handle does not
  // release what it never acquired.
  bool tables = false;
};

namespace bp {

// For the tests: the brush of the slot on the layer, or null.
CBrush2 *StackBrush(BPHandle h, int32_t slot, int32_t layer) {
  if (!h || slot < 1 || slot > h->brush_count || layer < 0 || layer >= h->layer_count) {
    return nullptr;
  }
  return h->brushes[slot - 1][layer];
}

namespace {

bool LayerOk(BPHandle h, int32_t layer) {
  return h && layer >= 0 && layer < h->layer_count && h->layers[layer];
}

// Frees one record's data and makes sure no brush or stroke keeps a pointer to it.
void FreeRecord(BPHandle h, int32_t layer, UndoRecord *rec) {
  // The order matters: the brushes are told while the data still exists, and only then does the
  // record's routine free it.
  if (!rec) return;
  for (int32_t s = 0; s < h->brush_count; ++s) {
    if (h->brushes[s][layer]) h->brushes[s][layer]->ForgetUndo(rec->data);
  }
  if (h->current[layer] == rec) h->current[layer] = nullptr;
  if (rec->routine) rec->routine(rec->data, kFreeData, nullptr);
  Delete(rec);
}

// Keeps the array and its capacity for later strokes. Clearing overflow makes the layer count as
// unmodified again.
void EmptyUndo(BPHandle h, int32_t layer) {
  UndoStack *u = h->undo[layer];
  if (!u) return;
  for (int32_t i = 0; i < u->count; ++i) FreeRecord(h, layer, u->records[i]);
  u->count = u->position = 0;
  u->overflow = false;
}

// Takes ownership of rec. With capacity 3, count 3 and position 1, records 1 and 2 are freed and
// rec becomes record 1, leaving count and position at 2. With position 3 the oldest is freed, the
// other two move down and rec becomes record 2.
void PushRecord(BPHandle h, int32_t layer, UndoRecord *rec) {
  UndoStack *u = h->undo[layer];
  if (u->position != u->capacity) {
    // A new stroke drops the redo steps.
    for (int32_t i = u->position; i < u->count; ++i) FreeRecord(h, layer, u->records[i]);
    u->count = u->position;
  } else {
    FreeRecord(h, layer, u->records[0]);
    std::memmove(u->records, u->records + 1, sizeof(UndoRecord *) * (u->count - 1));
    --u->count;
    --u->position;
    u->overflow = true;
  }
  u->records[u->count++] = rec;
  ++u->position;
}

// The point in the layer's pixels: the same factor, layer width over base width, for both axes.
InputPoint Scaled(BPHandle h, int32_t layer, int32_t x, int32_t y, int32_t pressure,
                  int32_t time) {
  // 64 bits keep the product from overflowing. With a base width of 1000 and a layer width of 500,
  // the point (300, 200) becomes (150, 100).
  const int64_t lw = h->layers[layer]->GetWidth();
  return {static_cast<int32_t>(x * lw / h->base_width), static_cast<int32_t>(y * lw / h->base_width),
          pressure, time};
}

// 1 and the rectangle clipped to the layer when it is not empty.
int32_t ClippedResult(BPHandle h, int32_t layer, const BPRect &r, BPRect *out) {
  BPRect c;
  if (!RectIntersect(&c, r, h->layers[layer]->GetFullRect())) return 0;
  if (out) *out = c;
  return 1;
}

// Undo steps position down and then reads, redo reads and then steps up, so both reach the same
// record: from position 2, undo runs record 1 and a following redo runs it again. The position
// moves even when the answer is 0 because the changed rectangle is empty or outside the layer.
int32_t UndoStep(BPHandle h, BPRect *dirty, int32_t layer, int32_t action) {
  if (!LayerOk(h, layer) || !h->undo[layer]) return 0;
  UndoStack *u = h->undo[layer];
  UndoRecord *rec = nullptr;
  if (action == kUndo && u->position > 0) {
    rec = u->records[--u->position];
  } else if (action == kRedo && u->position < u->count) {
    rec = u->records[u->position++];
  }
  if (!rec || !rec->routine) return 0;
  BPRect r{0, 0, 0, 0};
  rec->routine(rec->data, action, &r);
  return ClippedResult(h, layer, r, dirty);
}

}  // namespace
}  // namespace bp

using namespace bp;

extern "C" {

// Also cleans up after a failed BP_CreateStack, so parts may be null. The undo records go first
// because freeing them calls into the brushes.
void BP_DestroyStack(BPHandle h) {
  if (!h) return;
  for (int32_t l = 0; l < kMaxLayers; ++l) {
    if (h->undo[l]) {
      EmptyUndo(h, l);
      Free(h->undo[l]->records);
      Delete(h->undo[l]);
    }
  }
  for (auto &slot : h->brushes) {
    for (CBrush2 *&b : slot) {
      DestroyBrush(b);
      b = nullptr;
    }
  }
  for (CPict *&p : h->layers) {
    DestroyPict(p);
    p = nullptr;
  }
  if (h->tables) BlendTablesRelease();
  Delete(h);
}

BPHandle BP_CreateStack(int32_t width, int32_t height, int32_t layer_count, int32_t undo_depth) {
  if (width <= 0 || height <= 0 || layer_count < 1) return nullptr;
  BPHandle h = New<BPStack>();
  if (!h) return nullptr;
  h->base_width = width;
  h->base_height = height;
  // More than four layers are cut to four, not refused.
  h->layer_count = std::min(layer_count, kMaxLayers);
  h->tables = BlendTablesAcquire();
  if (!h->tables) {
    BP_DestroyStack(h);
    return nullptr;
  }
  if (undo_depth >= 1) {
    for (int32_t l = 0; l < h->layer_count; ++l) {
      h->undo[l] = New<UndoStack>();
      if (!h->undo[l]) {
        BP_DestroyStack(h);
        return nullptr;
      }
      h->undo[l]->records =
          static_cast<UndoRecord **>(Alloc(sizeof(UndoRecord *) * static_cast<size_t>(undo_depth)));
      if (!h->undo[l]->records) {
        BP_DestroyStack(h);
        return nullptr;
      }
      h->undo[l]->capacity = undo_depth;
    }
  }
  return h;
}

// The old picture is gone even when the new one cannot be made; the layer is then empty and the
// call answers 0. Undo records and brushes let go of the old images before DestroyPict frees them.
int32_t BP_SetLayer(BPHandle h, int32_t layer, int32_t kind, int32_t width, int32_t height) {
  if (!h || layer < 0 || layer >= h->layer_count) return 0;
  // The old layer's strokes refer to its images: they go with it.
  EmptyUndo(h, layer);
  for (int32_t s = 0; s < h->brush_count; ++s) {
    if (h->brushes[s][layer]) h->brushes[s][layer]->Detach();
  }
  DestroyPict(h->layers[layer]);
  h->layers[layer] = CreatePict(kind, width, height);
  h->modified[layer] = false;
  return h->layers[layer] ? 1 : 0;
}

// Only background and effect layers take an image; other kinds answer 0.
int32_t BP_SetLayerImage(BPHandle h, int32_t layer, const uint8_t *data, int32_t bits,
                         int32_t pitch) {
  return LayerOk(h, layer) && h->layers[layer]->SetImage(data, bits, pitch) ? 1 : 0;
}

int32_t BP_SetLayerEffect(BPHandle h, int32_t layer, const uint8_t *data, int32_t bits,
                          int32_t pitch) {
  return LayerOk(h, layer) && h->layers[layer]->SetEffect(data, bits, pitch) ? 1 : 0;
}

int32_t BP_AddBrush(BPHandle h, int32_t tool) {
  if (!h || h->brush_count >= kMaxBrushes) return 0;
  const int32_t kind = tool == 1 ? kPaintBrush : tool == 2 ? kEraseBrush : tool == 3 ? kMaskBrush : 0;
  if (!kind) return 0;
  // The brushes are gathered here first, so a failure on a later layer leaves the brush table and
  // brush_count unchanged.
  CBrush2 *made[kMaxLayers] = {};
  for (int32_t l = 0; l < h->layer_count; ++l) {
    made[l] = CreateBrush(kind);
    if (!made[l]) {
      for (CBrush2 *b : made) DestroyBrush(b);
      return 0;
    }
  }
  std::memcpy(h->brushes[h->brush_count], made, sizeof(made));
  // The new count is also the new brush's slot number, as slots start at 1.
  return ++h->brush_count;
}

int32_t BP_SetBrushProperty(BPHandle h, int32_t slot, int32_t layer, int32_t id, int32_t value) {
  CBrush2 *b = StackBrush(h, slot, layer);
  if (!b) return 0;
  // The answer only tells that the brush exists, not that the property was accepted.
  SetBrushProperty(b, id, value);
  return 1;
}

int32_t BP_InitBrush(BPHandle h, int32_t slot, int32_t layer) {
  CBrush2 *b = StackBrush(h, slot, layer);
  if (!b) return 0;
  b->Init();
  return 1;
}

int32_t BP_BeginStroke(BPHandle h, int32_t x, int32_t y, int32_t pressure, int32_t slot,
                       int32_t time, int32_t track) {
  if (!h || track < 0 || track >= kMaxTracks || slot < 1 || slot > h->brush_count) return 0;
  // A track already in a stroke keeps it; the stroke count stays balanced with the ends.
  if (h->track_slot[track] != 0) return 0;
  const auto painting = [&](int32_t l) { return h->layers[l] && h->brushes[slot - 1][l]; };
  // Tracks are prepared before any record is made, so a refusal here has nothing to undo.
  for (int32_t l = 0; l < h->layer_count; ++l) {
    if (painting(l) && !h->brushes[slot - 1][l]->EnsureTrack(track)) return 0;
  }
  // Every stroke is one undo step of every layer with an undo stack, made before anything
  // changes, so a refused stroke leaves the stacks as they were.
  const bool new_stroke = h->strokes == 0;
  UndoRecord *fresh[kMaxLayers] = {};
  bool ok = true;
  for (int32_t l = 0; l < h->layer_count && ok; ++l) {
    if (!h->undo[l]) continue;
    if (new_stroke) ok = (fresh[l] = New<UndoRecord>()) != nullptr;
  }
  for (int32_t l = 0; l < h->layer_count && ok; ++l) {
    if (!painting(l)) continue;
    // The first track of a stroke gets the fresh record; a track that joins while another is down
    // gets the current one, so a single undo takes back both.
    UndoRecord *rec = h->undo[l] ? (new_stroke ? fresh[l] : h->current[l]) : nullptr;
    ok = h->brushes[slot - 1][l]->AttachLayer(h->layers[l]->GetTarget(), rec);
  }
  if (!ok) {
    // FreeRecord also makes the brushes forget the records they were just attached to.
    for (int32_t l = 0; l < h->layer_count; ++l) FreeRecord(h, l, fresh[l]);
    return 0;
  }
  if (new_stroke) {
    for (int32_t l = 0; l < h->layer_count; ++l) {
      if (!fresh[l]) continue;
      // Pushing waits until nothing can fail any more, since it drops redo steps or the oldest
      // step for good.
      PushRecord(h, l, fresh[l]);
      h->current[l] = fresh[l];
    }
  }
  for (int32_t l = 0; l < h->layer_count; ++l) {
    if (!painting(l)) continue;
    h->brushes[slot - 1][l]->StartTrack(Scaled(h, l, x, y, pressure, time), track);
    h->modified[l] = true;
  }
  h->track_slot[track] = slot;
  ++h->strokes;
  return 1;
}

int32_t BP_MoveStroke(BPHandle h, int32_t x, int32_t y, int32_t pressure, int32_t time,
                      int32_t track) {
  if (!h || track < 0 || track >= kMaxTracks || h->strokes == 0) return 0;
  const int32_t slot = h->track_slot[track];
  if (slot == 0) return 0;
  int32_t taken = 0;
  for (int32_t l = 0; l < h->layer_count; ++l) {
    CBrush2 *b = h->brushes[slot - 1][l];
    // The answers are joined with |=, so each layer's brush gets the point even after another has
    // taken it.
    if (b && h->layers[l]) taken |= b->AddTrackPoint(Scaled(h, l, x, y, pressure, time), track);
  }
  return taken;
}

int32_t BP_EndStroke(BPHandle h, int32_t x, int32_t y, int32_t pressure, int32_t time,
                     int32_t track) {
  if (!h || track < 0 || track >= kMaxTracks) return 0;
  const int32_t slot = h->track_slot[track];
  if (slot == 0) return 0;
  for (int32_t l = 0; l < h->layer_count; ++l) {
    CBrush2 *b = h->brushes[slot - 1][l];
    if (b && h->layers[l]) b->EndTrack(Scaled(h, l, x, y, pressure, time), track);
  }
  h->track_slot[track] = 0;
  // Only the last track to end closes the undo step. With two tracks down, the first end leaves
  // strokes at 1 and the records current; the second clears them, and the next begin opens new
  // ones. The records themselves stay in the undo stacks.
  if (--h->strokes == 0) {
    for (UndoRecord *&c : h->current) c = nullptr;
  }
  return 1;
}

int32_t BP_RenderStroke(BPHandle h, int32_t slot, int32_t layer, BPRect *dirty) {
  CBrush2 *b = StackBrush(h, slot, layer);
  if (!b || !h->layers[layer]) return 0;
  BPRect r;
  if (!b->RenderDabs(&r)) return 0;
  // Dabs that fall wholly outside the layer also give 0 and leave dirty unwritten.
  return ClippedResult(h, layer, r, dirty);
}

int32_t BP_Undo(BPHandle h, BPRect *dirty, int32_t layer) { return UndoStep(h, dirty, layer, kUndo); }
int32_t BP_Redo(BPHandle h, BPRect *dirty, int32_t layer) { return UndoStep(h, dirty, layer, kRedo); }

int32_t BP_CanUndo(BPHandle h, int32_t layer) {
  return LayerOk(h, layer) && h->undo[layer] && h->undo[layer]->position > 0 ? 1 : 0;
}

int32_t BP_CanRedo(BPHandle h, int32_t layer) {
  return LayerOk(h, layer) && h->undo[layer] && h->undo[layer]->position < h->undo[layer]->count
             ? 1
             : 0;
}

int32_t BP_IsModified(BPHandle h, int32_t layer) {
  if (!LayerOk(h, layer)) return 0;
  // With a depth of 3, four strokes and three undos leave position at 0, but overflow still
  // reports the layer as modified.
  if (const UndoStack *u = h->undo[layer]) return u->overflow || u->position > 0 ? 1 : 0;
  return h->modified[layer] ? 1 : 0;
}

int32_t BP_ClearLayer(BPHandle h, int32_t layer) {
  if (!LayerOk(h, layer)) return 0;
  h->layers[layer]->ClearMask();
  // Composed again after the mask is cleared so that the display image loses the paint. Kinds
  // without a compositor answer false, which does not matter here.
  h->layers[layer]->Compose(nullptr);
  // The old records describe paint that is gone, so they are dropped rather than kept for undo.
  EmptyUndo(h, layer);
  h->modified[layer] = false;
  return 1;
}

int32_t BP_ComposeLayer(BPHandle h, const BPRect *rect, int32_t layer) {
  return LayerOk(h, layer) && h->layers[layer]->Compose(rect) ? 1 : 0;
}

int32_t BP_ExportLayer(BPHandle h, int32_t layer, const BPRect *rect, uint8_t *buffer,
                       int32_t bits, int32_t pitch) {
  if (!LayerOk(h, layer)) return 0;
  // Export reports nothing back: the call answers 1 even when a depth other than 24 or 32, a null
  // buffer or a mask layer left nothing written.
  h->layers[layer]->Export(buffer, rect, nullptr, bits, pitch);
  return 1;
}

int32_t BP_ExportLayerRect(BPHandle h, int32_t layer, const BPRect *rect, uint8_t *buffer,
                           const BPRect *buffer_rect, int32_t bits, int32_t pitch) {
  if (!LayerOk(h, layer)) return 0;
  h->layers[layer]->Export(buffer, rect, buffer_rect, bits, pitch);
  return 1;
}

// The composed image for background and effect layers, the plain colour for dirty ones, null for
// mask layers. The layer keeps ownership, so the pointer ends with BP_SetLayer or BP_DestroyStack.
BPOffscreen *BP_GetLayerDisplayImage(BPHandle h, int32_t layer) {
  return LayerOk(h, layer) ? h->layers[layer]->GetDisplayImage() : nullptr;
}

BPOffscreen *BP_GetLayerColorImage(BPHandle h, int32_t layer) {
  return LayerOk(h, layer) ? h->layers[layer]->GetColorImage() : nullptr;
}

BPOffscreen *BP_GetLayerMask(BPHandle h, int32_t layer) {
  return LayerOk(h, layer) ? h->layers[layer]->GetMaskImage() : nullptr;
}

}  // extern "C"
