// Property identifiers, property metadata and the process-wide defaults registry.
//
// Public header. A property identifier is (class id << 16) | index: index 1..0xFFF ordinary
// properties, 0x1000 + n the effective variant of property n, 0x2000..0x2FFF state properties
// that only the framework writes. The registry is filled once at start-up (InsertAllDefProp)
// and then only read; the first registration of an identifier wins.
#ifndef QUINDLE_QUIDEFAULTPROP_H
#define QUINDLE_QUIDEFAULTPROP_H

#include <map>

#include "quindle/QuiValue.h"

namespace PubQuindle {

inline bool IsStatePropertyId(uint32_t id) { return (id & 0xF000u) == 0x2000u; }
inline bool IsCopiedPropertyId(uint32_t id) { return (id & 0xFFFFu) < 0x1000u; }

class QUINDLE_API PropertyMetadata : public Object {
 public:
  PropertyMetadata() = default;
  ~PropertyMetadata() override;
  // Replaces the default (the value already held changes nothing).
  void SetDefaultValue(QuiValue *value);
  // The default with a reference added, or null.
  QuiValue *GetDefaultValue() const;
  const QuiValue *PeekDefaultValue() const { return default_; }
  void _Destroy() override;

 private:
  QuiValue *default_ = nullptr;  // one reference
};

class QUINDLE_API QuiDefaultProp {
 public:
  static QuiDefaultProp *GetQuiDefaultProp();
  // Registers a default from raw data; nothing for null data or an identifier already known.
  static void InsertDefProp(uint32_t id, ValueType type, const void *data);
  // The registered default with a reference added; null when unknown or without default.
  static QuiValue *GetDefValue(uint32_t id);

  ~QuiDefaultProp();
  // Stores the metadata with a reference; does not look for an earlier entry. Null: nothing.
  void InsertDefProperty(uint32_t id, PropertyMetadata *metadata);
  // Borrowed metadata or null.
  PropertyMetadata *FindDefProperty(uint32_t id) const;
  const std::map<uint32_t, PropertyMetadata *> &Entries() const { return entries_; }
  // Releases every entry (the library's shut-down).
  void Clear();

 private:
  std::map<uint32_t, PropertyMetadata *> entries_;  // one reference each
};

// One row of a class's static property table.
struct PropTableRow {
  const char *name;        // markup name, exact and case-sensitive
  uint32_t id;
  ValueType type;
  const void *def;         // raw data of the default, or null for none
  int64_t parse_flag;      // 1: the class's own ParseValue converts the text
};

// Registers each row's default in table order.
QUINDLE_API void InsertDefPropTable(const PropTableRow *rows, int count);
// The first row whose name equals `name` exactly, or null.
QUINDLE_API const PropTableRow *FindPropTableRow(const PropTableRow *rows, int count, const char *name);

// The Element table (64 rows).
QUINDLE_API const PropTableRow *GetElementPropTable(int *count);

// Registration functions, one per class table, in the start-up order.
QUINDLE_API void InsertEleDefProp();
QUINDLE_API void InsertButtonDefProp();
QUINDLE_API void InsertDockPanelDefProp();
QUINDLE_API void InsertPreMergeEleDefProp();
QUINDLE_API void InsertFadeInOutDefProp();
QUINDLE_API void InsertImageDefProp();
QUINDLE_API void InsertListCtrlDefProp();
QUINDLE_API void InsertCheckBoxDefProp();
QUINDLE_API void InsertColumnDefinitionDefProp();
QUINDLE_API void InsertRowDefinitionDefProp();
QUINDLE_API void InsertDoubleKeyFrameDefProp();
QUINDLE_API void InsertSplineDoubleKeyFrameDefProp();
QUINDLE_API void InsertColorKeyFrameDefProp();
QUINDLE_API void InsertSplineColorKeyFrameDefProp();
QUINDLE_API void InsertLongKeyFrameDefProp();
QUINDLE_API void InsertSplineLongKeyFrameDefProp();
QUINDLE_API void InsertDRectKeyFrameDefProp();
QUINDLE_API void InsertSplineDRectKeyFrameDefProp();
QUINDLE_API void InsertDPointKeyFrameDefProp();
QUINDLE_API void InsertSplineDPointKeyFrameDefProp();
QUINDLE_API void InsertBoolKeyFrameDefProp();
QUINDLE_API void InsertUIPathKeyFrameDefProp();
QUINDLE_API void InsertTimelineDefProp();
QUINDLE_API void InsertDoubleAnimationDefProp();
QUINDLE_API void InsertColorAnimationDefProp();
QUINDLE_API void InsertLongAnimationDefProp();
QUINDLE_API void InsertDPointAnimationDefProp();
QUINDLE_API void InsertDRectAnimationDefProp();
QUINDLE_API void InsertRotateTransformDefProp();
QUINDLE_API void InsertScaleTransformDefProp();
QUINDLE_API void InsertSkewTransformDefProp();
QUINDLE_API void InsertTranslateTransformDefProp();
QUINDLE_API void InsertPerspectiveTransformDefProp();
QUINDLE_API void InsertMatrixTransformDefProp();
QUINDLE_API void InsertMultiplyAlphaDefProp();
QUINDLE_API void InsertMultiTemplateGridDefProp();
QUINDLE_API void InsertPanelDefProp();
QUINDLE_API void InsertPhotoViewerDefProp();
QUINDLE_API void InsertScrollBarDefProp();
QUINDLE_API void InsertScrollPanelDefProp();
QUINDLE_API void InsertTemplateGridDefProp();
QUINDLE_API void InsertTextBlockDefProp();
QUINDLE_API void InsertTurnerPreElementDefProp();
QUINDLE_API void InsertWrapPanelDefProp();
QUINDLE_API void InsertTurnerDefProp();
QUINDLE_API void InsertQui3DWallDefProp();
// All of the above, once each, in that order.
QUINDLE_API void InsertAllDefProp();

}  // namespace PubQuindle

#endif
