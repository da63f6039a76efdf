// Text blocks: the first layout and render of a panel of 500 labels (half with a blurred shadow),
// a Foreground-only restyle of all of them (no new measure, one new bitmap each), and as the
// anchor a plain copy of as many bitmap bytes as the labels' bitmaps hold. Headless: a window
// without a native view.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "quindle/Panel.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

// Builds a column of labels under a private layout object and drives that layout by hand until its
// queues are empty. LabelPanel holds the whole set-up: Build must come before Settle, and
// BitmapBytes is read after Settle. The layout is installed as the current one for the panel's
// lifetime, so only one LabelPanel should exist at a time.
constexpr int kLabels = 500;

struct LabelPanel {
  LabelPanel() {
    InsertAllDefProp();
    QuiLayout::SetCurrent(&layout);
    window = new Window(0, 0, 1200, 12000);
  }
  // The current layout is reset last, so root and window are torn down while it is still in place.
  // Root is null if Build never ran.
  ~LabelPanel() {
    if (root) root->Destroy();
    layout.Clear();
    window->Destroy();
    QuiLayout::SetCurrent(nullptr);
  }
  void Build() {
    root = new Panel();
    uint32_t vertical = 1;
    root->SetLayoutMethodProp(vertical);
    for (int i = 0; i < kLabels; ++i) {
      auto *t = new TextBlock();
      std::string text = "Label " + std::to_string(i) + " of the panel";
      t->SetText(text.c_str());
      t->SetFontSize(13);
      t->SetFGColor(0xFFE6E6E6u);
      // Odd indexes get the shadow, 250 of the 500 labels.
      if (i % 2) {
        DPOINT offset{1, 2};
        double feather = 3;
        t->UpdateValue(kPropShadowOffset, VT_DPoint, &offset);
        t->UpdateValue(kPropShadowFeather, VT_Double, &feather);
      }
      root->InsertChild(-1, t);
      labels.push_back(t);
      // Drops the creating reference; the pointers kept in labels then rely on the panel's
      // children staying alive.
      t->Release();
    }
    root->SetWindow(window);
    // Size and rectangle are given by hand, since the panel is only tied to the window and not set
    // as its root.
    DSize size{1200, 12000};
    DRect rect{0, 0, 1200, 12000};
    root->SetAvailableSize(&size);
    root->SetFinalRect(&rect);
  }
  void Settle() {
    // Stops at 50 passes, so a layout that keeps queuing work cannot hang the run.
    for (int pass = 0; pass < 50 && Busy(); ++pass) layout.UpdateLayoutPri();
  }
  bool Busy() const {
    for (int q : {QuiLayout::kDependProp, QuiLayout::kMeasure, QuiLayout::kArrange, QuiLayout::kIntegrate})
      if (layout.GetQueueLength(q)) return true;
    return false;
  }
  size_t BitmapBytes() const {
    size_t bytes = 0;
    for (TextBlock *t : labels)
      if (const tagBITMAPINFOHEADER *h = t->GetTextImage()->GetHeader()) bytes += h->biSizeImage;
    return bytes;
  }
  QuiLayout layout;
  Window *window = nullptr;
  Panel *root = nullptr;
  std::vector<TextBlock *> labels;
};

void BM_TextPanelFirstLayoutAndRender(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto *panel = new LabelPanel();
    panel->Build();
    state.ResumeTiming();
    panel->Settle();
    state.PauseTiming();
    // Deleted with the timer paused, and before the next pass installs its own layout as current.
    delete panel;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_TextPanelFirstLayoutAndRender)->Unit(benchmark::kMillisecond);

void BM_TextPanelForegroundRestyle(benchmark::State &state) {
  LabelPanel panel;
  panel.Build();
  panel.Settle();
  uint32_t colour = 0xFF101010u;
  for (auto _ : state) {
    // Flips the colour bits and keeps alpha: 0xFF101010 becomes 0xFFEFEFEF, then back, so every
    // pass sets a new colour.
    colour ^= 0x00FFFFFFu;
    for (TextBlock *t : panel.labels) t->SetFGColor(colour);
    panel.Settle();
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_TextPanelForegroundRestyle)->Unit(benchmark::kMillisecond);

// The anchor: copying the bytes of the 500 labels' bitmaps once.
void BM_CopyLabelBitmapBytes(benchmark::State &state) {
  size_t bytes = 0;
  {
    // The scope ends the panel before the timed copy; only its byte count is kept.
    LabelPanel panel;
    panel.Build();
    panel.Settle();
    bytes = panel.BitmapBytes();
  }
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CopyLabelBitmapBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
