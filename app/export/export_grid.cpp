/*
 * Turns the export dialog's photo and result sets into a grid with one group for each photo that
 * has results and one item for each result. Items and groups keep references to named parts of the
 * elements the grid creates, bind them when an element appears and drop them when it goes or they
 * are emptied. Changes arrive through a sink object that listens to both sets and the face
 * detector and turns them into refreshes of the visible range. Init registers the sink and Uninit
 * must undo it, since the sink points back at the manager without owning it.
 */
#include "export_grid.h"

#include <strings.h>

#include "export_dlg.h"
#include "face_detector.h"
#include "grid_items.h"
#include "quindle/Button.h"
#include "quindle/EventArgs.h"
#include "quindle/Image.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TextBlock.h"

using PubQuindle::Element;
using PubQuindle::MultiTemplateGridIndex;

namespace {

constexpr uint32_t kPropertyChangedEvent = 0x20011;
constexpr int32_t kExportThumbLoaded = 16;
constexpr uint32_t kSenderKindGrid = 16;
constexpr uint32_t kSetChangedEvent = 6;
constexpr uint32_t kDetectFinishedEvent = 0x10000043;
// These values index the name table below and the m_parts array, so their order must match the
// order of the names.
enum { kItemTitle, kItemPic, kItemDisable, kItemRoll };
constexpr const char *kItemParts[4] = {"Txt_TitleName", "Img_Pic", "Pan_Disable", "Item_Roll"};
enum { kGroupTitle, kGroupExpand, kGroupFail };
constexpr const char *kGroupParts[3] = {"Txt_TitleName", "Chk_Expand", "Pan_Fail"};

// Releases what the array held before looking up again, so it can be called repeatedly for new
// elements. A null root just empties the array, and a part the template lacks stays null.
template <size_t N>
void FindParts(Element *root, const char *const (&names)[N], Element *(&parts)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (parts[i]) parts[i]->Release();
    parts[i] = nullptr;
    if (root && !root->FindElement(names[i], &parts[i])) parts[i] = nullptr;
  }
}

// Each slot is nulled after its release, so a second call does nothing.
template <size_t N>
void ReleaseParts(Element *(&parts)[N]) {
  for (Element *&e : parts)
    if (e) {
      e->Release();
      e = nullptr;
    }
}

void Show(Element *e, bool on) {
  if (e) e->SetVisible(on ? 1 : 0);
}

// Does nothing when the part is missing or is not a text block, so a template may leave captions
// out.
void SetCaption(Element *e, const std::string &text) {
  if (auto *block = dynamic_cast<PubQuindle::TextBlock *>(e)) block->SetText(text.c_str());
}

// A record without a path matches nothing, not even an empty string.
bool SamePath(const std::optional<std::string> &a, const std::string &b) {
  return a && strcasecmp(a->c_str(), b.c_str()) == 0;
}

}  // namespace

// Picks the best picture at hand: the result's own thumbnail, then the source photo's, then a
// placeholder. Once the result's picture is in place the choice is to keep it, which saves loading
// it again on later refreshes.
ExportThumbChoice ChooseExportThumb(CResultMediaInfo *result, bool final_thumb) {
  if (final_thumb || !result) return ExportThumbChoice::kKeep;
  if (result->IsValid() && result->GetThumbStatus() == kExportThumbLoaded) return ExportThumbChoice::kResult;
  CMediaInfo *source = result->GetSource();
  if (source && source->GetThumbStatus() == kExportThumbLoaded) return ExportThumbChoice::kSource;
  return ExportThumbChoice::kPlaceholder;
}

// The custom style has only a fixed id, so the caller's display name stands in for it; other style
// ids serve as their own caption.
std::string ExportItemTitle(const std::string &style_id, const std::string &diy_name) {
  return strcasecmp(style_id.c_str(), kExportDIYStyleId) == 0 ? diy_name : style_id;
}

// Takes the file name without its last extension: "/p/a.b.jpg" gives "a.b". A name whose only dot
// comes first, such as ".jpg", is kept whole, so the title does not end up empty.
std::string ExportPhotoTitle(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// ---- items ----

CExportMTGDataItem::CExportMTGDataItem(CExportDlg *dlg, CResultMediaInfo *result) : m_pDlg(dlg), m_pResult(result) {}

CExportMTGDataItem::~CExportMTGDataItem() { ReleaseItem(); }

// Unbinding comes first so that the image control lets go of the thumbnail before it is cleared.
// The destructor comes through here too, possibly after an earlier call, which is why the pointers
// are nulled.
void CExportMTGDataItem::ReleaseItem() {
  Unbind();
  if (m_pThumb) m_pThumb->Clear();
  m_pThumb = nullptr;
  m_pDlg = nullptr;
  m_pResult = nullptr;
}

void CExportMTGDataItem::Unbind() {
  // Has to run while root_ is still set, and with the same event, object and method that were used
  // to add the handler.
  if (m_bHooked && root_)
    root_->RemoveEventHandler(kPropertyChangedEvent, this, PubQuindle::QuiHandler(&CExportMTGDataItem::OnPropertyChanged));
  m_bHooked = false;
  // The control is detached from the picture while its part is still referenced. The cast only
  // tells the compiler which SetImage overload is meant.
  if (auto *image = dynamic_cast<PubQuindle::Image *>(m_parts[kItemPic])) image->SetImage(static_cast<PubQuindle::ImageThumb *>(nullptr));
  ReleaseParts(m_parts);
  SetRootElement(nullptr);
}

void CExportMTGDataItem::DidCreateUI(PubQuindle::MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  // When the grid hands over a different element, the handler and parts of the old one are dropped
  // first. For the same element the handler stays, and m_bHooked prevents a second registration.
  if (element != root_) Unbind();
  SetRootElement(element);
  FindParts(element, kItemParts, m_parts);
  // Starts hidden; only a change of the mouse-over property shows it.
  Show(m_parts[kItemRoll], false);
  if (element && !m_bHooked)
    m_bHooked = element->AddEventHandler(kPropertyChangedEvent, this,
                                         PubQuindle::QuiHandler(&CExportMTGDataItem::OnPropertyChanged));
  Refresh();
}

void CExportMTGDataItem::WillDestroyUI(PubQuindle::MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  // Ignores a late notice about an element that this item has already exchanged for another.
  if (element != root_) return;
  Unbind();
  if (m_pThumb) m_pThumb->Clear();
  m_pThumb = nullptr;
  // The picture has just been dropped, so the flag must go too. If it stayed set, the next Refresh
  // would choose to keep a thumbnail that no longer exists.
  m_bFinalThumb = false;
}

void CExportMTGDataItem::CustomizeUI(PubQuindle::MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  if (element == root_) Refresh();
}

void CExportMTGDataItem::OnPropertyChanged(PubQuindle::Object *, PubQuindle::EventArgs *args) {
  auto *changed = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  // The handler gets changes of other properties as well; only mouse-over matters here.
  if (!changed || changed->GetPropertyIndex() != PubQuindle::kPropIsMouseOver || !root_) return;
  Show(m_parts[kItemRoll], root_->IsMouseOver() != 0);
}

// Replaces the thumbnail only when a new picture was really obtained or the placeholder is due.
// The early returns leave the current one in place, though m_lastThumb already holds the new
// choice.
void CExportMTGDataItem::UpdateThumb() {
  m_lastThumb = ChooseExportThumb(m_pResult, m_bFinalThumb);
  CZBAutoPtr<CImageData> image;
  switch (m_lastThumb) {
    case ExportThumbChoice::kKeep:
      return;
    case ExportThumbChoice::kResult:
      if (!m_pResult->GetThumbImage(&image) || !image) return;
      // Set only after the image was fetched, so a failed load is tried again on the next refresh.
      m_bFinalThumb = true;
      break;
    case ExportThumbChoice::kSource:
      if (!m_pResult->GetSource()->GetThumbImage(&image) || !image) return;
      break;
    case ExportThumbChoice::kPlaceholder:
      // Without an environment the image stays null and the thumbnail object is built around that
      // null.
      if (IExportEnv *env = m_pDlg ? m_pDlg->Env() : nullptr) env->NoThumbImage(&image);
      break;
  }
  if (m_pThumb) m_pThumb->Clear();
  m_pThumb = new CPBImageData(image);
}

void CExportMTGDataItem::Refresh() {
  // UpdateThumb uses the source without checking it in the kSource case, so items without a source
  // stop here.
  if (!m_pResult || !m_pResult->GetSource()) return;
  if (auto *image = dynamic_cast<PubQuindle::Image *>(m_parts[kItemPic])) {
    image->SetVisible(1);
    UpdateThumb();
    image->SetImage(m_pThumb.get());
    image->UpdateImage();
  } else {
    UpdateThumb();
  }
  Show(m_parts[kItemTitle], true);
  const std::string diy = m_pDlg && m_pDlg->Env() ? m_pDlg->Env()->Text("IDS_DIY_TEMPNAME") : "";
  SetCaption(m_parts[kItemTitle], ExportItemTitle(m_pResult->GetStyleId(), diy));
  // The cover lies over the item for as long as its result is not valid.
  Show(m_parts[kItemDisable], !m_pResult->IsValid());
}

void CExportMTGDataItem::OpenCompare(MultiTemplateGridIndex index) {
  // Items whose result is not valid don't open the compare page.
  if (!m_pDlg || !m_pResult || !m_pResult->IsValid()) return;
  m_pDlg->SwitchPage(1, 0, false, false);
  if (CCompareFileSetMgr *sets = m_pDlg->GetCompareSets())
    sets->SetCurrentItem(int32_t(index.group), int32_t(index.item), kSenderKindGrid, true);
}

// ---- groups ----

CExportMTGDataArray::~CExportMTGDataArray() { UnbindTitle(); }

// The title parts are released before the base class empties the group.
void CExportMTGDataArray::RemoveAllItems() {
  UnbindTitle();
  CMTGItemArrayBase::RemoveAllItems();
}

void CExportMTGDataArray::UnbindTitle() {
  ReleaseParts(m_parts);
  SetTitleElement(nullptr);
}

void CExportMTGDataArray::DidCreateTitle(PubQuindle::MultiTemplateGridData *, long group, Element *element) {
  SetTitleElement(element);
  m_nGroup = group;
  FindParts(element, kGroupParts, m_parts);
  Show(m_parts[kGroupExpand], m_bShowExpand);
  RefreshTitle();
}

void CExportMTGDataArray::CustomizeTitle(PubQuindle::MultiTemplateGridData *, long, Element *element) {
  // The grid may show the group through another title element than the one bound at creation. The
  // parts are then looked up again, or the captions would go to the old element.
  if (element != title_) {
    SetTitleElement(element);
    FindParts(element, kGroupParts, m_parts);
  }
  if (m_pSource) RefreshTitle();
}

void CExportMTGDataArray::RefreshTitle() {
  if (!m_pSource) return;
  SetCaption(m_parts[kGroupTitle], ExportPhotoTitle(m_pSource->GetPath().value_or("")));
  // 4096 is kDetectStateNoFace, detection that ended without a face. The note is hidden again if
  // the state changes later.
  m_bFailShown = m_pSource->GetDetectStatus() == 4096;
  Show(m_parts[kGroupFail], m_bFailShown);
  if (m_bFailShown && m_parts[kGroupFail]) {
    Element *text = nullptr;
    if (m_parts[kGroupFail]->FindElement("Txt_Fail", &text) && text) {
      SetCaption(text, m_pDlg && m_pDlg->Env() ? m_pDlg->Env()->Text("IDS_NOFACEDETECT") : "");
      // FindElement hands back a reference that the caller owns. This one is not kept in m_parts,
      // so it is released on the spot.
      text->Release();
    }
  }
}

void CExportMTGDataArray::RefreshItems() {
  for (long i = 0; i < GetCount(); ++i)
    if (CExportMTGDataItem *item = PeekExportItem(i)) item->Refresh();
}

// Pairs result group g with photo g of the export set, so both sets must be in the same order.
// Returns null when a set is missing; otherwise the caller gets a newly allocated list, which may
// be empty.
CMTGArrayArray *BuildExportGroups(CExportDlg *dlg) {
  CCompareFileSetMgr *sets = dlg ? dlg->GetCompareSets() : nullptr;
  if (!sets || !sets->m_pExportSet || !sets->m_pResultSet) return nullptr;
  auto *groups = new CMTGArrayArray;
  for (int32_t g = 0;; ++g) {
    CZBAutoPtr<CMediaSetSingleGroup> results;
    // The loop has no count to go by and ends when the set has no group at this index.
    if (!sets->m_pResultSet->GetGroupAt(g, &results) || !results) break;
    if (results->GetCount() == 0) continue;
    CZBAutoPtr<CMediaInfo> photo;
    if (!sets->m_pExportSet->GetMediaInfoAt(g, &photo) || !photo) break;
    CZBAutoPtr<CExportMTGDataArray> group = new CExportMTGDataArray(dlg, photo);
    // Skipped photos make the grid position differ from g: with 2, 0 and 1 results, the third
    // photo lands at position 1. Items must therefore be inserted at the returned position.
    const long at = groups->AddGroup(group);
    for (int32_t i = 0;; ++i) {
      CZBAutoPtr<CMediaInfo> result;
      if (!results->GetMediaInfoAt(i, &result) || !result) break;
      CZBAutoPtr<CExportMTGDataItem> item = new CExportMTGDataItem(dlg, static_cast<CResultMediaInfo *>(result.get()));
      groups->InsertItem(at, item);
    }
  }
  return groups;
}

// ---- the grid ----

// The listener records of the grid: photo sets and face detector want a program object.
class CExportGridSink : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  explicit CExportGridSink(CExportMultiGridMgr *grid) : m_pGrid(grid) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnSourceChanged(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *);
  void OnResultChanged(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *);
  void OnDetected(uint32_t event, const std::string &path) {
    // The back pointer is checked because Uninit clears it, which turns any notice still arriving
    // at the sink into a no-op.
    if (m_pGrid && event == kDetectFinishedEvent) m_pGrid->OnDetectionFinished(path);
  }
  CExportMultiGridMgr *m_pGrid;
};

namespace {
const tagMEDIASET_NOTIFY_INFO *SetRecord(Vistrama3::IZBEventParam *c) {
  return c ? static_cast<const tagMEDIASET_NOTIFY_INFO *>(c->GetValue()) : nullptr;
}
}  // namespace

void CExportGridSink::OnSourceChanged(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t,
                                      uint8_t *) {
  const tagMEDIASET_NOTIFY_INFO *record = SetRecord(c);
  // Notices without a payload are dropped, since the path in the record is what tells which group
  // to refresh.
  if (!m_pGrid || event != kSetChangedEvent || !record) return;
  m_pGrid->OnDetectionFinished(record->szPath);  // the same refresh: the photo's groups
}

void CExportGridSink::OnResultChanged(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t,
                                      uint8_t *) {
  const tagMEDIASET_NOTIFY_INFO *record = SetRecord(c);
  if (m_pGrid && event == kSetChangedEvent && record) m_pGrid->RefreshResult(record->szPath);
}

CExportMultiGridMgr::CExportMultiGridMgr(PubQuindle::MultiTemplateGrid *grid, CExportDlg *dlg)
    : CMyMultiTemplateGridNew(grid), m_pDlg(dlg) {}

CExportMultiGridMgr::~CExportMultiGridMgr() = default;

// Listens only when both sets exist; without them the grid still initialises but gets no notices.
// One sink serves all three registrations, with a handler of its own for each.
bool CExportMultiGridMgr::Init() {
  CCompareFileSetMgr *sets = m_pDlg ? m_pDlg->GetCompareSets() : nullptr;
  if (sets && sets->m_pExportSet && sets->m_pResultSet) {
    m_pSink = new CExportGridSink(this);
    CExportGridSink *sink = m_pSink.get();
    tagMEDIASET_LISTENER source = MakeMediaSetListener(sink, &CExportGridSink::OnSourceChanged, kSetChangedEvent, kSenderKindGrid);
    tagMEDIASET_LISTENER result = MakeMediaSetListener(sink, &CExportGridSink::OnResultChanged, kSetChangedEvent, kSenderKindGrid);
    sets->m_pExportSet->Advise(&source);
    sets->m_pResultSet->Advise(&result);
    if (CFaceDetetor *detector = m_pDlg->Env() ? m_pDlg->Env()->FaceDetector() : nullptr) {
      tagFACEDETECT_LISTENER detected = MakeFaceDetectListener(sink, &CExportGridSink::OnDetected, kDetectFinishedEvent);
      detector->AddListener(&detected);
    }
  }
  return CMyMultiTemplateGridNew::Init();
}

void CExportMultiGridMgr::Uninit() {
  if (CExportGridSink *sink = m_pSink.get()) {
    CCompareFileSetMgr *sets = m_pDlg ? m_pDlg->GetCompareSets() : nullptr;
    // Registration kept no handles, so the records are rebuilt with the same sink, handler, event
    // and sender kind as in Init. A change to one place has to be made in the other.
    tagMEDIASET_LISTENER source = MakeMediaSetListener(sink, &CExportGridSink::OnSourceChanged, kSetChangedEvent, kSenderKindGrid);
    tagMEDIASET_LISTENER result = MakeMediaSetListener(sink, &CExportGridSink::OnResultChanged, kSetChangedEvent, kSenderKindGrid);
    if (sets && sets->m_pExportSet) sets->m_pExportSet->Unadvise(&source);
    if (sets && sets->m_pResultSet) sets->m_pResultSet->Unadvise(&result);
    if (CFaceDetetor *detector = m_pDlg && m_pDlg->Env() ? m_pDlg->Env()->FaceDetector() : nullptr) {
      tagFACEDETECT_LISTENER detected = MakeFaceDetectListener(sink, &CExportGridSink::OnDetected, kDetectFinishedEvent);
      detector->RemoveListener(&detected);
    }
    // Cleared before the manager's reference goes, because somebody else may still hold the sink
    // and call it.
    sink->m_pGrid = nullptr;
    m_pSink = nullptr;
  }
  CMyMultiTemplateGridNew::Uninit();
}

// Starts from the whole list and lets the grid narrow it. Three groups with five items in the last
// give {0,0} to {2,4}. With no groups the last group is -1, so loops over the range don't run.
void CExportMultiGridMgr::VisibleRange(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last) {
  *first = {0, 0};
  *last = {GetGroupCount() - 1, 0};
  if (CExportMTGDataArray *g = ExportGroup(last->group)) last->item = g->GetCount() - 1;
  if (PubQuindle::MultiTemplateGrid *grid = GetMultiTemplateGrid()) grid->GetVisibleIndex(first, last);
  if (first->item < 0) first->item = 0;
}

void CExportMultiGridMgr::OnVisibleItemsChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {
  ReloadVisibleThumbnails();
}

void CExportMultiGridMgr::ReloadVisibleThumbnails() {
  CCompareFileSetMgr *sets = m_pDlg ? m_pDlg->GetCompareSets() : nullptr;
  CThumbLoader *loader = sets && sets->m_pResultSet ? sets->m_pResultSet->GetThumbLoader() : nullptr;
  // Without groups there is no range to report, and the loader is left alone.
  if (!loader || GetGroupCount() < 1) return;
  MultiTemplateGridIndex first, last;
  VisibleRange(&first, &last);
  loader->OnVisibleGroupRangeChanged(static_cast<int32_t>(first.group), static_cast<int32_t>(first.item),
                                     static_cast<int32_t>(last.group), static_cast<int32_t>(last.item));
}

// Looks only through the visible range. An item outside it needs no refresh now, as it refreshes
// itself when its element is created.
void CExportMultiGridMgr::RefreshResult(const std::string &output_path) {
  MultiTemplateGridIndex first, last;
  VisibleRange(&first, &last);
  for (long g = first.group; g <= last.group && g < GetGroupCount(); ++g) {
    CExportMTGDataArray *group = ExportGroup(g);
    if (!group) continue;
    // Only the first and last groups are cut short. For a range from {1,2} to {3,1}, group 1 runs
    // from item 2 to its end, group 2 is taken whole and group 3 covers items 0 and 1.
    const long from = g == first.group ? first.item : 0;
    const long to = g == last.group ? last.item : group->GetCount() - 1;
    // The range may not match the current contents, so both ends are clamped to the group's real
    // items.
    for (long i = std::max(0L, from); i <= to && i < group->GetCount(); ++i) {
      CExportMTGDataItem *item = group->PeekExportItem(i);
      if (item && item->GetResult() && strcasecmp(item->GetResult()->GetResultPath().c_str(), output_path.c_str()) == 0) {
        item->Refresh();
        return;
      }
    }
  }
}

void CExportMultiGridMgr::RefreshVisible() {
  MultiTemplateGridIndex first, last;
  VisibleRange(&first, &last);
  for (long g = first.group; g <= last.group && g < GetGroupCount(); ++g)
    if (CExportMTGDataArray *group = ExportGroup(g)) {
      group->RefreshTitle();
      const long from = g == first.group ? first.item : 0;
      const long to = g == last.group ? last.item : group->GetCount() - 1;
      for (long i = std::max(0L, from); i <= to && i < group->GetCount(); ++i)
        if (CExportMTGDataItem *item = group->PeekExportItem(i)) item->Refresh();
    }
}

// Finds the photo's group in the visible range and refreshes its title and all its items,
// including those scrolled out of view. Source set changes end up here too.
void CExportMultiGridMgr::OnDetectionFinished(const std::string &path) {
  MultiTemplateGridIndex first, last;
  VisibleRange(&first, &last);
  for (long g = first.group; g <= last.group && g < GetGroupCount(); ++g) {
    CExportMTGDataArray *group = ExportGroup(g);
    if (!group || !group->GetSource() || !SamePath(group->GetSource()->GetPath(), path)) continue;
    group->RefreshTitle();
    group->RefreshItems();
    return;
  }
}

// Unlike the refreshes, this searches the whole list, because an entry has to go even when it is
// out of view.
void CExportMultiGridMgr::RemoveResult(const std::string &source_path, const std::string &output_path) {
  for (long g = 0; g < GetGroupCount(); ++g) {
    CExportMTGDataArray *group = ExportGroup(g);
    if (!group || !group->GetSource() || !SamePath(group->GetSource()->GetPath(), source_path)) continue;
    for (long i = 0; i < group->GetCount(); ++i) {
      CExportMTGDataItem *item = group->PeekExportItem(i);
      if (item && item->GetResult() && strcasecmp(item->GetResult()->GetResultPath().c_str(), output_path.c_str()) == 0) {
        RemoveItem(g, i);
        // Leaves at once, since the removal shifts the indexes the loops are using.
        return;
      }
    }
    // The photo's group was found but has no such output, so searching the other groups would be
    // pointless.
    return;
  }
}
