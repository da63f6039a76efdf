// The element factory, the stand-in elements for classes still to come, start-up and paths.
#include "quindle/ElementFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "quindle/Convert.h"
#include "quindle/Image.h"
#include "quindle/PhotoViewer.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"

namespace PubQuindle {

namespace {

QuiLogSink g_log_sink = nullptr;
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

struct FactoryRow {
  const char *name;
  uint32_t class_id;  // of the stand-in
  Element *(*create)(const char *name, uint32_t class_id);
};

Element *StandIn(const char *name, uint32_t class_id) { return MakeStandIn(name, class_id); }
Element *NewPanel(const char *, uint32_t) { return new Panel(); }
Element *NewImage(const char *, uint32_t) { return new Image(); }
Element *NewPhotoViewer(const char *, uint32_t) { return new PhotoViewer(); }
Element *NewGrid(const char *name, uint32_t) {
  LogStandIn(name);
  return new Grid();
}
Element *NewScrollPanel(const char *name, uint32_t) {
  LogStandIn(name);
  return new ScrollPanel();
}

// Byte order of the names (upper case before lower case); CreateElement searches it by halves.
const FactoryRow kRows[] = {
    {"Button", 0x03, StandIn},
    {"Canvas", 0x02, StandIn},
    {"CheckBox", 0x21, StandIn},
    {"ClipBoard", 0x0B, StandIn},
    {"ComboBox", 0x70, StandIn},
    {"ContentPresenter", 0x02, StandIn},
    {"DockPanel", 0x0E, StandIn},
    {"Edit", 0x02, StandIn},
    {"FadeInOut", 0x02, StandIn},
    {"Grid", 105, NewGrid},
    {"Image", 16, NewImage},
    {"LCContentPresenter", 0x02, StandIn},
    {"ListCtrl", 0x4C, StandIn},
    {"ListHeadPanel", 0x4D, StandIn},
    {"MTGContentPresenter", 0x02, StandIn},
    {"MultiTemplateGrid", 0x77, StandIn},
    {"MultiplyAlpha", 0x02, StandIn},
    {"NodePanel", 0x02, StandIn},
    {"OverlayPanel", 0x02, StandIn},
    {"Panel", 0x13, NewPanel},
    {"PhotoViewer", 10, NewPhotoViewer},
    {"Qui3DWall", 0x85, StandIn},
    {"Qui3DWallContentPresenter", 0x02, StandIn},
    {"SPContentPresenter", 0x02, StandIn},
    {"ScrollBar", 0x17, StandIn},
    {"ScrollPanel", 0x7D, NewScrollPanel},
    {"SelfDraw", 0x25, StandIn},
    {"TGContentPresenter", 0x02, StandIn},
    {"TGLineSelectBar", 0x02, StandIn},
    {"TemplateGrid", 0x0D, StandIn},
    {"TextBlock", 0x11, StandIn},
    {"Turner", 0x7A, StandIn},
    {"WrapPanel", 0x02, StandIn},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 33);

const FactoryRow *FindRow(const char *name) {
  if (!name) return nullptr;
  const FactoryRow *end = kRows + kRowCount;
  const FactoryRow *it = std::lower_bound(kRows, end, name, [](const FactoryRow &row, const char *n) {
    return std::strcmp(row.name, n) < 0;
  });
  return it != end && std::strcmp(it->name, name) == 0 ? it : nullptr;
}

}  // namespace

void SetQuindleLogSink(QuiLogSink sink) { g_log_sink = sink; }

void QuindleLog(const char *line) {
  if (!line) return;
  if (g_log_sink) g_log_sink(line);
  else std::fprintf(stderr, "%s\n", line);
}

Element *CreateElement(const char *name) {
  const FactoryRow *row = FindRow(name);
  return row ? row->create(row->name, row->class_id) : nullptr;
}

signed char IsElementName(const char *name) { return FindRow(name) != nullptr; }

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

void SetResourceFolder(const char *folder) { g_resource_folder = folder ? folder : ""; }

std::string GetResourceFolder() {
  if (!g_resource_folder.empty()) return g_resource_folder;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  return (exe.parent_path().parent_path() / "Resources").string();
}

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

uint32_t StandInElement::ParseEventCode(const char *name) {
  // The one control event the core's tests and skins rely on before the controls exist.
  if (name_ == "Button" && name && stricmp(name, "Clicked") == 0) return 0x30000;
  return Element::ParseEventCode(name);
}

signed char GridDefinition::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute(column_ ? "Width" : "Height"); t && *t) {
    double v = Convert::ToDouble(t);
    SetValue(Property2Index(column_ ? "Width" : "Height"), VT_Double, &v);
  }
  if (const char *t = parser->GetAttribute(column_ ? "WidthType" : "HeightType"); t && *t)
    SetValue(Property2Index(column_ ? "WidthType" : "HeightType"), VT_Str, &t);
  return 1;
}

uint32_t GridDefinition::Property2Index(const char *name) {
  if (!name) return 0;
  uint32_t base = (column_ ? 103u : 104u) << 16;
  if (std::strcmp(name, column_ ? "Width" : "Height") == 0) return base | 1;
  if (std::strcmp(name, column_ ? "WidthType" : "HeightType") == 0) return base | 2;
  return 0;
}

Object *GridDefinition::Copy() {
  auto *copy = new GridDefinition(column_);
  copy->_Copy(this);
  return copy;
}

double GridDefinition::GetSize() {
  double v = 0;
  GetValue(Property2Index(column_ ? "Width" : "Height"), VT_Double, &v);
  return v;
}

std::string GridDefinition::GetSizeType() {
  QuiValue *v = GetValue(Property2Index(column_ ? "WidthType" : "HeightType"));
  const char *text = nullptr;
  std::string out = v && v->GetStr(&text) && text ? text : "";
  if (v) v->Release();
  return out;
}

void Grid::Push(std::vector<GridDefinition *> &list, GridDefinition *definition) {
  if (!definition) return;
  list.push_back(QuiRetain(definition));
  definition->RetainSetParent(this);
  LInfoUpdated(kLInfoChildren, 1);
}

void Grid::PushBackCol(GridDefinition *definition) { Push(columns_, definition); }
void Grid::PushBackRow(GridDefinition *definition) { Push(rows_, definition); }

Object *Grid::Copy() {
  auto *copy = new Grid();
  copy->_Copy(this);
  return copy;
}

void Grid::_Copy(Object *source) {
  StandInElement::_Copy(source);
  auto *from = dynamic_cast<Grid *>(source);
  if (!from) return;
  for (auto *lists : {&from->columns_, &from->rows_}) {
    for (GridDefinition *d : *lists) {
      auto *copy = static_cast<GridDefinition *>(d->Copy());
      Push(lists == &from->columns_ ? columns_ : rows_, copy);
      copy->Release();
    }
  }
}

void Grid::_Destroy() {
  for (auto *list : {&columns_, &rows_}) {
    auto items = std::move(*list);
    list->clear();
    for (GridDefinition *d : items) {
      d->RetainSetParent(nullptr);
      d->Destroy();
    }
  }
  StandInElement::_Destroy();
}

Object *ScrollPanel::Copy() {
  auto *copy = new ScrollPanel();
  copy->_Copy(this);
  return copy;
}

void ScrollPanel::PushRetainContentElement(Element *element) {
  if (!element) return;
  content_.push_back(QuiRetain(element));
  InsertChild(-1, element);
}

void ScrollPanel::_Destroy() {
  auto items = std::move(content_);
  content_.clear();
  for (Element *e : items) e->Release();
  StandInElement::_Destroy();
}

}  // namespace PubQuindle
