// The element factory (markup element name to a new element), framework start-up and
// shut-down, and resource paths. Until the control and item-view classes exist, their names
// create stand-in elements that stack their children like the panel and remember their name;
// the factory logs the first stand-in made for each name.
//
// Public header. Main thread only.
#ifndef QUINDLE_ELEMENTFACTORY_H
#define QUINDLE_ELEMENTFACTORY_H

#include <string>
#include <vector>

#include "quindle/Panel.h"

namespace PubQuindle {

// A new element for a table name (exact, case-sensitive) with one reference for the caller, or
// null.
QUINDLE_API Element *CreateElement(const char *name);
// Whether the name is one of the table's 33 names.
QUINDLE_API signed char IsElementName(const char *name);
// The table's names in its (byte) order.
QUINDLE_API const char *const *GetElementNames(int *count);

// Where the factory writes its log lines (stand-ins); null restores standard error.
typedef void (*QuiLogSink)(const char *line);
QUINDLE_API void SetQuindleLogSink(QuiLogSink sink);
QUINDLE_API void QuindleLog(const char *line);

// Fills the default-property registry with every class's table (in the start-up order).
QUINDLE_API void InitQuindle();
// Clears the application's dictionary and the default-property registry.
QUINDLE_API void UninitQuindle();

// The resources folder: the application folder's "Contents/Resources" found from the running
// program, unless a folder was set.
QUINDLE_API void SetResourceFolder(const char *folder);
QUINDLE_API std::string GetResourceFolder();
// The resources folder, "/", then `name`; empty when no folder is known or `name` is null.
QUINDLE_API std::string MakePath(const char *name);

// An element for a markup name whose class is not built yet.
class QUINDLE_API StandInElement : public Panel {
 public:
  StandInElement(const char *name, uint32_t class_id);
  uint32_t _GetClassId() const override { return class_id_; }
  const char *GetClassName() const override { return name_.c_str(); }
  Object *Copy() override;
  uint32_t ParseEventCode(const char *name) override;

 private:
  std::string name_;
  uint32_t class_id_;
};

// A column or row definition of a grid: "id", the size ("Width" / "Height") and the length type
// ("WidthType" / "HeightType", kept as text).
class QUINDLE_API GridDefinition : public DependencyObject {
 public:
  explicit GridDefinition(bool column) : column_(column) {}
  uint32_t _GetClassId() const override { return column_ ? 103 : 104; }
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  Object *Copy() override;
  bool IsColumn() const { return column_; }
  double GetSize();
  std::string GetSizeType();

 private:
  bool column_;
};
typedef GridDefinition ColumnDefinition;
typedef GridDefinition RowDefinition;

// The grid stand-in: an element of class 105 with its column and row definitions.
class QUINDLE_API Grid : public StandInElement {
 public:
  Grid() : StandInElement("Grid", 105) {}
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  // Appends with a reference and becomes its parent; null does nothing.
  void PushBackCol(GridDefinition *definition);
  void PushBackRow(GridDefinition *definition);
  size_t GetColumnCount() const { return columns_.size(); }
  size_t GetRowCount() const { return rows_.size(); }
  GridDefinition *GetColumn(size_t i) const { return i < columns_.size() ? columns_[i] : nullptr; }
  GridDefinition *GetRow(size_t i) const { return i < rows_.size() ? rows_[i] : nullptr; }

 private:
  void Push(std::vector<GridDefinition *> &list, GridDefinition *definition);
  std::vector<GridDefinition *> columns_;  // one reference each
  std::vector<GridDefinition *> rows_;     // one reference each
};

// The scroll-panel stand-in: content elements are also its last children.
class QUINDLE_API ScrollPanel : public StandInElement {
 public:
  ScrollPanel() : StandInElement("ScrollPanel", 0x7D) {}
  Object *Copy() override;
  void _Destroy() override;
  void PushRetainContentElement(Element *element);
  size_t GetContentCount() const { return content_.size(); }
  Element *GetContent(size_t i) const { return i < content_.size() ? content_[i] : nullptr; }

 private:
  std::vector<Element *> content_;  // one reference each
};

}  // namespace PubQuindle

#endif
