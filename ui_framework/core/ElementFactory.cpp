// The element factory, the stand-in elements for classes still to come, start-up and paths.
#include "quindle/ElementFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "quindle/Button.h"
#include "quindle/ClipBoard.h"
#include "quindle/ComboBox.h"
#include "quindle/Edit.h"
#include "quindle/Convert.h"
#include "quindle/Image.h"
#include "quindle/ListCtrl.h"
#include "quindle/PhotoViewer.h"
#include "quindle/PreMergeElement.h"
#include "quindle/Qui3DWall.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle/ScrollBar.h"
#include "quindle/SelfDraw.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"
#include "quindle/Turner.h"

namespace PubQuindle {

namespace {

// While this is null, QuindleLog writes to stderr, so lines logged before a sink is set still
// appear.
QuiLogSink g_log_sink = nullptr;
// Empty means that no folder was set, and GetResourceFolder then works one out from the
// executable's location.
std::string g_resource_folder;

void LogStandIn(const char *name) {
  static std::set<std::string> logged;
  if (logged.insert(name).second) {
    std::string line = std::string("factory: \"") + name + "\" is a stand-in element until its class exists";
    QuindleLog(line.c_str());
  }
}

Element *MakeStandIn(const char *name, uint32_t class_id) {
  LogStandIn(name);
  return new StandInElement(name, class_id);
}

// Every row shares one create signature, so CreateElement can call whichever row it finds without
// knowing the class behind it.
struct FactoryRow {
  const char *name;
  uint32_t class_id;  // of the stand-in
  Element *(*create)(const char *name, uint32_t class_id);
};

Element *StandIn(const char *name, uint32_t class_id) { return MakeStandIn(name, class_id); }
// The unnamed parameters are there only to match FactoryRow::create; T is built by its default
// constructor.
template <class T>
Element *New(const char *, uint32_t) {
  return new T();
}

// Byte order of the names (upper case before lower case); CreateElement searches it by halves.
const FactoryRow kRows[] = {
    {"Button", 0x03, New<Button>},
    {"Canvas", 21, New<Canvas>},
    {"CheckBox", 0x21, New<CheckBox>},
    {"ClipBoard", 0x0B, New<ClipBoard>},
    {"ComboBox", 0x70, New<ComboBox>},
    {"ContentPresenter", 0x12, New<ContentPresenter>},
    {"DockPanel", 14, New<DockPanel>},
    {"Edit", 0x16, New<Edit>},
    {"FadeInOut", 98, New<FadeInOut>},
    {"Grid", 105, New<Grid>},
    {"Image", 16, New<Image>},
    {"LCContentPresenter", 75, New<LCContentPresenter>},
    {"ListCtrl", 0x4C, New<ListCtrl>},
    {"ListHeadPanel", 0x4D, New<ListHeadPanel>},
    {"MTGContentPresenter", 121, New<MTGContentPresenter>},
    {"MultiTemplateGrid", 0x77, New<MultiTemplateGrid>},
    {"MultiplyAlpha", 115, New<MultiplyAlpha>},
    {"NodePanel", 4, New<NodePanel>},
    {"OverlayPanel", 32, New<OverlayPanel>},
    {"Panel", 0x13, New<Panel>},
    {"PhotoViewer", 10, New<PhotoViewer>},
    {"Qui3DWall", 0x85, New<Qui3DWall>},
    {"Qui3DWallContentPresenter", 0x02, New<Qui3DWallContentPresenter>},
    {"SPContentPresenter", 124, New<SPContentPresenter>},
    {"ScrollBar", 0x17, New<ScrollBar>},
    {"ScrollPanel", 0x7D, New<ScrollPanel>},
    {"SelfDraw", 0x25, New<SelfDraw>},
    {"TGContentPresenter", 34, New<TGContentPresenter>},
    {"TGLineSelectBar", 35, New<TGLineSelectBar>},
    {"TemplateGrid", 0x0D, New<TemplateGrid>},
    {"TextBlock", 0x11, New<TextBlock>},
    {"Turner", 0x7A, New<Turner>},
    {"WrapPanel", 8, New<WrapPanel>},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Adding or dropping a row stops the build until this number is changed too. It checks the count
// only, so a row in the wrong place still compiles and can make the binary search miss names.
static_assert(kRowCount == 33);

// CreateElement and IsElementName both look names up here, so they agree on which names exist. The
// match is case-sensitive: "button" sorts after "WrapPanel" and finds nothing.
const FactoryRow *FindRow(const char *name) {
  if (!name) return nullptr;
  const FactoryRow *end = kRows + kRowCount;
  // This yields the first row that is not less than the name, which need not be a match. "Bitmap",
  // for example, lands on "Button", and the comparison below rejects it.
  const FactoryRow *it = std::lower_bound(kRows, end, name, [](const FactoryRow &row, const char *n) {
    return std::strcmp(row.name, n) < 0;
  });
  // The end test must come first, because a name beyond the last row leaves nothing to
  // dereference.
  return it != end && std::strcmp(it->name, name) == 0 ? it : nullptr;
}

}  // namespace

void SetQuindleLogSink(QuiLogSink sink) { g_log_sink = sink; }

// The stderr branch adds the newline itself, while a sink receives the line as it was passed in. A
// null line is dropped.
void QuindleLog(const char *line) {
  if (!line) return;
  if (g_log_sink) g_log_sink(line);
  else std::fprintf(stderr, "%s\n", line);
}

// An unknown or null name gives null, so callers must check the result before using it. Otherwise
// the element is freshly allocated and handed to the caller.
Element *CreateElement(const char *name) {
  const FactoryRow *row = FindRow(name);
  return row ? row->create(row->name, row->class_id) : nullptr;
}

signed char IsElementName(const char *name) { return FindRow(name) != nullptr; }

// The array is static and refilled with the same pointers on each call, so callers must not free
// it. It has no null terminator, which makes count the way to learn its length; count itself may
// be null.
const char *const *GetElementNames(int *count) {
  static const char *names[kRowCount];
  for (int i = 0; i < kRowCount; ++i) names[i] = kRows[i].name;
  if (count) *count = kRowCount;
  return names;
}

void InitQuindle() { InsertAllDefProp(); }

void UninitQuindle() {
  SetApplicationResources(nullptr);
  QuiDefaultProp::GetQuiDefaultProp()->Clear();
}

// Null and an empty string both return GetResourceFolder to the derived path.
void SetResourceFolder(const char *folder) { g_resource_folder = folder ? folder : ""; }

std::string GetResourceFolder() {
  if (!g_resource_folder.empty()) return g_resource_folder;
  std::error_code ec;
  // The error_code overload reports a failed read through ec instead of throwing; the result is
  // then an empty string.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  // The first parent_path drops the program's name and the second drops its directory, so
  // /opt/app/bin/tool gives /opt/app/Resources.
  return (exe.parent_path().parent_path() / "Resources").string();
}

// An empty result means there is no name or no folder; without that test, an empty folder would
// turn "a.png" into "/a.png" at the file system root. Whether the file exists is not checked.
std::string MakePath(const char *name) {
  std::string folder = GetResourceFolder();
  if (!name || folder.empty()) return std::string();
  return folder + "/" + name;
}

StandInElement::StandInElement(const char *name, uint32_t class_id) : name_(name ? name : ""), class_id_(class_id) {}

Object *StandInElement::Copy() {
  auto *copy = new StandInElement(name_.c_str(), class_id_);
  copy->_Copy(this);
  return copy;
}

// Method 0 lays children in a row, 1 in a column, and other values on top of each other. With
// children of 30x10 and 50x20 and a padding of 5 on each side, the results are 90x30, 60x40 and
// 60x30.
DSize StandInElement::MeasureCore(DSize available) {
  DRect pad;
  GetPadding(&pad);
  // Padding larger than the available space leaves zero here, not a negative size.
  DSize inner{std::max(0.0, available.width - pad.left - pad.right),
              std::max(0.0, available.height - pad.top - pad.bottom)};
  uint32_t method = GetLayoutMethodProp();
  double along = 0, across = 0;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    // Each visible child is offered the whole inner size, not what earlier siblings left over, so
    // a row or column can ask for more than was available.
    child->SetAvailableSize(&inner);
    child->SetCalcWidth(child->GetAutoWidth());
    child->SetCalcHeight(child->GetAutoHeight());
    double w = child->GetDesiredWidthF(), h = child->GetDesiredHeightF();
    if (method == 0) {
      along += w;
      across = std::max(across, h);
    } else if (method == 1) {
      along += h;
      across = std::max(across, w);
    } else {
      along = std::max(along, w);
      across = std::max(across, h);
    }
  }
  DSize desired = method == 1 ? DSize{across, along} : DSize{along, across};
  // Padding is added even when no child is visible, so an empty element still asks for room for
  // it.
  desired.width += pad.left + pad.right;
  desired.height += pad.top + pad.bottom;
  return desired;
}

// This must follow the same method values and visibility test as MeasureCore, or the slots would
// not match the measured size. For a row in an own rectangle from 0,0 to 90,30 with a padding of
// 5, children 30 and 50 wide get 5 to 35 and 35 to 85.
void StandInElement::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect own;
  CalcFRect(&own);
  DRect pad;
  GetPadding(&pad);
  DRect inner{own.left + pad.left, own.top + pad.top, own.right - pad.right, own.bottom - pad.bottom};
  uint32_t method = GetLayoutMethodProp();
  double cursor = method == 1 ? inner.top : inner.left;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    // Starting from the full inner rectangle makes a row child span the height and a column child
    // the width. With other methods the slot stays as it is, so children overlap.
    DRect slot = inner;
    if (method == 0) {
      slot.left = cursor;
      slot.right = cursor + child->GetDesiredWidthF();
      cursor = slot.right;
    } else if (method == 1) {
      slot.top = cursor;
      slot.bottom = cursor + child->GetDesiredHeightF();
      cursor = slot.bottom;
    }
    child->SetFinalRect(&slot);
  }
}

uint32_t StandInElement::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 1 : 0;
}

uint32_t StandInElement::ParseEventCode(const char *name) {
  // The one control event the core's tests and skins rely on before the controls exist.
  if (name_ == "Button" && name && stricmp(name, "Clicked") == 0) return 0x30000;
  return Element::ParseEventCode(name);
}

}  // namespace PubQuindle
