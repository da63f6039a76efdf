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
#include "quindle/ScrollPanel.h"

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

// An element for a markup name whose class is not built yet: it stacks its visible children
// along its layout method (0 horizontal, 1 vertical, 2 overlay) inside its padding.
class QUINDLE_API StandInElement : public Element {
 public:
  StandInElement(const char *name, uint32_t class_id);
  uint32_t _GetClassId() const override { return class_id_; }
  const char *GetClassName() const override { return name_.c_str(); }
  Object *Copy() override;
  uint32_t ParseEventCode(const char *name) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  // A child's desired or actual size change measures it again.
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;

 private:
  std::string name_;
  uint32_t class_id_;
};

}  // namespace PubQuindle

#endif
