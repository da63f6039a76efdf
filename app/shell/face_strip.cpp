/*
 * Turns the faces of a photo into grid items that live in the grid adapter. Items report to the
 * observer member, which passes each report on to the sink. Without a usable grid the adapter
 * stays null, and the calls that work on items do nothing or return 0.
 */
#include "face_strip.h"

#include "quindle/TemplateGrid.h"

CFaceStripGrid::CFaceStripGrid(CAppFramework *framework, PubQuindle::Element *grid)
    : framework_(framework) {
  auto *templates = dynamic_cast<PubQuindle::TemplateGrid *>(grid);
  // The cast gives null for a null element as well, so both cases leave here.
  if (!templates) return;
  adapter_ = new CMyTemplateGridCtrl(templates, 0, false, nullptr);
  if (adapter_->Init())
    templates->SetOverScrollScale(0);
  else
    adapter_ = nullptr;
}

CFaceStripGrid::~CFaceStripGrid() {
  if (adapter_) {
    // The items were given the address of observer_, which is destroyed before adapter_, so they
    // are swapped for an empty array while both still exist.
    adapter_->SetDataArray(CZBAutoPtr<CMyGridItemArray>(new CMyGridItemArray()), 0);
    adapter_->Uninit();
  }
}

void CFaceStripGrid::SetSink(FaceChangeSink sink) { observer_.sink = std::move(sink); }

double CFaceStripGrid::GetTemplateWidth() {
  return adapter_ && adapter_->GetGrid() ? adapter_->GetGrid()->GetTemplateWidth() : 0;
}

void CFaceStripGrid::SetItems(CMediaInfo *photo, int32_t count, int32_t selection) {
  if (!adapter_) return;
  CZBAutoPtr<CMyGridItemArray> items(new CMyGridItemArray());
  // A null photo yields no items, whatever the count.
  for (int32_t i = 0; photo && i < count; ++i)
    items->AddItem(CZBAutoPtr<CFaceBinItem>(new CFaceBinItem(framework_, &observer_, photo, i, 0, adapter_)));
  adapter_->SetDataArray(items, count > 0 ? selection : 0);
}

int32_t CFaceStripGrid::GetItemCount() { return adapter_ ? static_cast<int32_t>(adapter_->GetItemCount()) : 0; }

void CFaceStripGrid::RefreshItems() {
  if (!adapter_) return;
  for (long i = 0; i < adapter_->GetItemCount(); ++i)
    if (auto *item = dynamic_cast<CFaceBinItem *>(adapter_->GetItem(i))) item->RefreshState();
}
