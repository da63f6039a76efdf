// Tracked smile classification over successive frames: faces keep a slot while they overlap
// from call to call, each call runs one pass state over some of the scales, and the hits of
// earlier calls join the grouping.
#include <cstring>

#include "sd_internal.h"

namespace {

// Slots 0..48 hold faces between calls. Index 49 is the scratch slot each face is worked on in, so
// counter, state, last and the histories need at least 50 entries.
constexpr int32_t kWorking = 49;
// Scale masks per call within a state: scales 2..4, then 1, then 0.
constexpr int32_t kCallMasks[3] = {28, 2, 1};

// Only a return of exactly 1 stops the work; a null callback never does.
int32_t Poll(SDAbort cb, void *data) { return cb && cb(0, data) == 1; }

}  // namespace

// The test is not symmetric: the shared area must exceed half of b and a quarter of a. Edges are
// inclusive, hence the + 1. Two 10x10 squares shifted by 4 rows share 60 > 50 and match; shifted
// by 5 they share 50 and do not.
int32_t sdFacesOverlap(const SDRect &a, const SDRect &b) {
  const int32_t l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
  const int32_t t = a.top > b.top ? a.top : b.top, bo = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (!(l < r && t < bo)) return 0;
  const int64_t inter = int64_t{r - l + 1} * (bo - t + 1);
  const int64_t area_a = int64_t{a.right - a.left + 1} * (a.bottom - a.top + 1);
  const int64_t area_b = int64_t{b.right - b.left + 1} * (b.bottom - b.top + 1);
  return inter > (area_b >> 1) && inter > (area_a >> 2);
}

extern "C" int32_t SD_ProcessTracked(SDHandle e, const EngineImage *image, const SmileFaceList *faces,
                                     SmileResult *result, SDAbort cb, void *data) {
  if (const int32_t rc = sdCheckArguments(e, image, faces, result)) return rc;
  int32_t *w = e->config;
  SdTrackTable &t = *e->track;
  int32_t rc = SD_OK;
  for (int32_t i = 0; i < faces->count; ++i) {
    mxStorageReset(e->storage, e->pool);
    const SDRect &face = faces->rects[i];
    // Matching.
    int32_t slot = -1;
    // The first overlapping slot wins, not the best one. A mark means an earlier face of this call
    // has the slot, so two faces cannot share it.
    for (int32_t j = 0; j < t.tracked && j < kWorking; ++j)
      if (!t.marks[j] && sdFacesOverlap(t.rects[j], face)) {
        slot = j;
        break;
      }
    // These refer to the scratch slot; the matched slot's own values stay as they were until the
    // store step copies them back.
    int32_t &counter = t.counter[kWorking], &state = t.state[kWorking];
    int32_t &hcount = t.history_count[kWorking], &last = t.last[kWorking];
    if (slot >= 0) {
      t.marks[slot] = 1;
      counter = t.counter[slot], state = t.state[slot], hcount = t.history_count[slot], last = t.last[slot];
      std::memcpy(t.history[kWorking], t.history[slot], sizeof t.history[0]);
    } else {
      counter = 0, state = 0, hcount = 0, last = 0;
    }
    w[1] = counter, w[7] = state;
    // Counter 4 gives 4 % 3 = 1 and mask 2, so that call covers scale 1 alone.
    w[10] = kCallMasks[counter % 3];
    // The state's cut.
    const int32_t pass = state <= 1 ? 0 : state;
    SdCut cut;
    const bool usable = sdCutForPass(e->patch->pixels, image, face, faces->orientations[i], pass, &cut);
    if (Poll(cb, data)) return SD_STOPPED;
    if (!usable) continue;
    // The state's pass.
    const int32_t calls = w[15 + state];
    int32_t value = 0, had_hits = 0, new_count = 0;
    MxRect found{};
    SDRect new_history[16];
    const SdTrackHook hook{t.history[kWorking], hcount, new_history, &new_count, &had_hits};
    if (state == 0)
      rc = sdRunPass(e, e->first, w[2], w[4], nullptr, 0, 0, false, w[8], w[10], &value, &found, cb, data, &hook);
    else if (state == 1)
      rc = sdRunPass(e, e->model_f, w[3], w[5], nullptr, 0, 0, false, w[8], w[10], &value, &found, cb, data, &hook);
    else
      rc = sdRunPass(e, e->model_a, w[13], w[12], nullptr, 0, 0, true, w[14], w[10], &value, &found, cb, data, &hook);
    if (rc == SD_STOPPED) return rc;
    // Goes to the last call of the state before, with 0 wrapping to 3. Without a smile the
    // increment below then completes that state at once: from state 2 with w[11] set, back to 1,
    // then on to 2 again with counter 0.
    auto step_back = [&]() {
      hcount = 0;
      state = state == 0 ? 3 : state - 1;
      counter = w[15 + state] - 1;
    };
    const int32_t found_now = value ? 1 : 0;
    if (value) {
      if (w[9] == 0 && found_now != last) step_back();
    } else if (last) {
      step_back();
    } else if (counter == calls - 1) {
      hcount = 0;
    } else if (had_hits) {
      hcount = new_count;
      std::memcpy(t.history[kWorking], new_history, sizeof(SDRect) * static_cast<size_t>(new_count));
    }
    last = found_now;
    // Step 5: no smile moves the counter and, after the state's calls, the state.
    if (!value) {
      if (++counter >= w[15 + state]) {
        counter = 0;
        // With w[11] set the order is 0, 2, 3, 0, and state 1 follows 0 if w[6] is set too. With
        // w[11] zero, states 2 and up fall back to 0.
        state = state == 0 && !w[6] ? 2 : state + 1;
        if (w[11] ? state >= 4 : state >= 2) state = 0;
      }
    }
    if (Poll(cb, data)) return SD_STOPPED;
    // Store the working slot.
    int32_t store = slot;
    if (store < 0) {
      // A new face first looks past the tracked slots, as later faces in the list may still match
      // those. Once slot 48 is taken, the search starts at 0 and may reuse an unmarked slot. If it
      // finds none, the face gets a result but no slot.
      const int32_t start = t.marks[48] ? 0 : t.tracked;
      for (int32_t j = start; j < kWorking; ++j)
        if (!t.marks[j]) {
          store = j;
          break;
        }
      if (store >= 0) t.marks[store] = 1;
    }
    if (store >= 0) {
      t.rects[store] = face;
      t.counter[store] = counter, t.state[store] = state, t.history_count[store] = hcount, t.last[store] = last;
      std::memcpy(t.history[store], t.history[kWorking], sizeof t.history[0]);
    }
    result->values[i] = value;
    if (value) {
      result->rects[i] = sdMapBack(found, cut);
      ++result->found;
    }
  }
  // Compaction: marked slots move down into unmarked places.
  int32_t lo = 0, hi = kWorking - 1;
  // Marks on 0, 2 and 3 move slot 3 into 1, leaving 0..2; the order of the slots is not kept.
  for (;;) {
    while (lo < hi && t.marks[lo]) ++lo;
    while (hi > lo && !t.marks[hi]) --hi;
    if (lo >= hi) break;
    t.rects[lo] = t.rects[hi], t.counter[lo] = t.counter[hi], t.state[lo] = t.state[hi];
    t.history_count[lo] = t.history_count[hi], t.last[lo] = t.last[hi];
    std::memcpy(t.history[lo], t.history[hi], sizeof t.history[0]);
    t.marks[lo] = 1, t.marks[hi] = 0;
  }
  t.tracked = faces->count < kWorking ? faces->count : kWorking;
  std::memset(t.marks, 0, sizeof t.marks);
  return Poll(cb, data) ? SD_STOPPED : rc;
}
