#include "style_list_view.h"

#include "style_panel.h"

CStyleListView::CStyleListView(CStylePanel *panel, PubQuindle::Element *host) : panel_(panel), host_(host) {
  if (host_) host_->AddRef();
}

CStyleListView::~CStyleListView() {
  if (host_) host_->Release();
}

void CStyleListView::Rebuild() {}

void CStyleListView::ScrollToItem(int, int) {}
