// The markup parser: reads a layout, resource or application document into element trees,
// dictionaries, styles, templates and triggers. Objects read their own attributes through
// GetAttribute / GetNodeAttr while they are the current node.
//
// Public header. Main thread only. One parser serves one file. Reading is safe against hostile
// files: no network, every external entity and DTD refused, files, nesting depth and entity
// expansion bounded; a file that breaks a limit builds nothing and GetLastError says why.
#ifndef QUINDLE_QUIPARSER_H
#define QUINDLE_QUIPARSER_H

#include <map>
#include <string>
#include <vector>

#include "quindle/NameScope.h"
#include "quindle/QuiValue.h"

struct _xmlDoc;
struct _xmlNode;

namespace PubQuindle {

class DependencyObject;
class Element;
class Resources;
class Style;
class ControlTemplate;
class Storyboard;
class TimelineGroup;
class DataTemplate;
class Triggers;
class TriggerBase;
class PropertyTriggerBase;
class EventTrigger;
class Conditions;
class Grid;

class QUINDLE_API QuiParser {
 public:
  // Limits of what a document may hold.
  static constexpr size_t kMaxFileBytes = 16u << 20;
  static constexpr int kMaxDepth = 128;
  static constexpr size_t kMaxEntityBytes = 1u << 20;  // all entity references of a document, expanded
  static constexpr int kMaxEntityNesting = 8;

  // Flag bit 0: a control template's content is being parsed.
  static constexpr uint32_t kFlagControlTemplate = 1;

  QuiParser();
  virtual ~QuiParser();
  QuiParser(const QuiParser &) = delete;
  QuiParser &operator=(const QuiParser &) = delete;
  // Releases the document tree and clears the current node.
  void Reset();

  // Reads the file into the document tree and makes its root element current.
  signed char InitUI(const char *path, const char *ignored = nullptr);
  // A layout document: the root (one reference for the caller) in `out`; `extra`, when given,
  // becomes the root dictionary's merged dictionary 0. False when no root was created.
  signed char ParseUI(const char *path, Element **out, const char *ignored = nullptr, Resources *extra = nullptr);
  // A resource document: every root + ".Resources" child is built; `out` receives the last one
  // with a reference. False when none was built.
  signed char ParseRes(const char *path, Resources **out, const char *ignored = nullptr);
  // An application document: its first "Application.Resources" becomes the application's
  // dictionary.
  signed char LoadAppRes(const char *path);
  signed char ParseAppRes();

  // The structure walk (each works on the current node).
  signed char ParseElement(Element *element);
  // Fills `existing` (or a new dictionary) from the current node's children; with a reference,
  // or null when the node has no children.
  Resources *ParseResources(Resources *existing);
  signed char ParseStyle(Style *style);
  signed char ParseStyleBasedOn(Style *style);
  signed char ParseControlTemplate(ControlTemplate *templ);
  signed char ParseDataTemplate(DataTemplate *templ);
  // Bit 0 allows "Trigger", bit 1 "MultiTrigger", bit 2 "EventTrigger". A new collection with a
  // reference, or null when no trigger was built.
  Triggers *ParseTriggers(Element *unused, uint32_t mask);
  signed char ParseTrigger(TriggerBase *trigger);
  Conditions *ParseConditions();
  signed char ParseActions(PropertyTriggerBase *trigger, signed char enter);
  signed char ParseActions(EventTrigger *trigger);
  // The current node's first "Storyboard" child as a new storyboard with its timelines, or null.
  Storyboard *ParseStoryboard();
  // The timelines below the current node into `group` (nested "ParallelTimeline" the same way).
  signed char ParseAnimation(TimelineGroup *group);
  signed char ParseBackground(Element *element);
  signed char ParseRenderTransform(Element *element);
  signed char ParseElementTriggers(Element *element);
  signed char ParseDynamicStyles(Element *element);
  signed char ParseGridCols(Element *grid);
  signed char ParseGridRows(Element *grid);
  signed char ParseScrollPanelContent(Element *scroll_panel);

  // The current node's attribute with entity and character references replaced, or null when
  // absent. The text stays valid until the current node changes.
  virtual const char *GetAttribute(const char *name);
  signed char GetNodeAttr(std::string &out, const char *name);
  // The node's text content: its text children and entity references (replaced) joined.
  signed char GetNodeText(std::string &out);
  // The node's tag; false for a null node, no name, or a name of 256 bytes or more.
  signed char GetNodeName(std::string &out, _xmlNode *node = nullptr) const;
  signed char GetXMLFolder(char *buffer, size_t size) const;
  const std::string &GetFolder() const { return folder_; }
  const std::string &GetPath() const { return path_; }

  // Static look-up at parse time: the object's own dictionaries and its ancestors', then the
  // dictionaries being filled (innermost first), then the application's. With a reference.
  virtual QuiValue *TryGetStaticResourceValue(DependencyObject *object, const Key *key);
  // The part after the object walk.
  virtual QuiValue *RetainStaticResourceValue(const Key *key);

  uint32_t GetFlags() const { return flags_; }
  // Why the last read failed ("" after success).
  const std::string &GetLastError() const { return error_; }
  _xmlNode *GetCurrentNode() const { return current_; }

 private:
  void SetCurrent(_xmlNode *node);
  bool CheckLimits();
  Element *CreateAndParseElement(const std::string &name);
  void ParseProperty(Element *element, const std::string &tag, const std::string &name);
  void AddResourceItem(Resources *dict, const std::string &name);
  void ParseTemplateProperty(Element *element);
  template <class Push>
  void ParseActionChildren(Push push);
  // The current node's `tag` children as grid lines of `Definition`, each parsed and handed to
  // the grid's `push`; 0 when `element` is no grid.
  template <class Definition>
  signed char ParseGridLines(Element *element, const char *tag, void (Grid::*push)(Definition *));

  std::string path_;
  std::string folder_;
  _xmlDoc *doc_ = nullptr;
  _xmlNode *current_ = nullptr;
  uint32_t flags_ = 0;
  std::vector<Resources *> resource_stack_;  // borrowed: each is held by its ParseResources
  std::map<std::string, std::string> attributes_;  // texts handed out for the current node
  std::string error_;
};

}  // namespace PubQuindle

#endif
