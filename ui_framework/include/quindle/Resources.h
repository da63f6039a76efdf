// Resource dictionaries: keyed values and objects shared by markup and code, with merged
// dictionaries searched depth first, and the typed resource items of markup.
//
// Public header. Main thread only. Keys keep at most 31 characters (Key).
#ifndef QUINDLE_RESOURCES_H
#define QUINDLE_RESOURCES_H

#include <map>
#include <string>
#include <vector>

#include "quindle/NameScope.h"
#include "quindle/QuiValue.h"

namespace PubQuindle {

class QuiParser;

struct KeyLess {
  bool operator()(const Key &a, const Key &b) const { return a.Compare(b) < 0; }
};

class QUINDLE_API Resources : public Object {
 public:
  Resources() = default;
  ~Resources() override;

  // A QuiValue is stored itself, any other object wrapped in a VT_Object value; an entry with
  // the same key is replaced. False for a null or empty key or a null object.
  signed char Add(const Key *key, Object *object);
  signed char Remove(const Key *key);
  // Own entries, then each merged dictionary depth first. A plain value comes out itself, an
  // object value as the object it holds; both with a reference. False when not found.
  signed char Get(const Key *key, Object **out) const;
  // The value found for the key text (the same search), with a reference, or null.
  QuiValue *RetainResValue(const char *key) const;
  QuiValue *RetainResValue(const Key *key) const;

  Resources *RetainMergedResource(unsigned index) const;
  unsigned GetMergedResourceCount() const { return static_cast<unsigned>(merged_.size()); }
  // Inserts at `index`, or at the end when beyond it; false for null.
  signed char InsertMergedResource(unsigned index, Resources *resources);
  // Removes the first occurrence; `destroy` tears it down, else it is only released.
  signed char RemoveMergedResource(Resources *resources, signed char destroy);

  size_t GetCount() const { return entries_.size(); }
  const std::map<Key, QuiValue *, KeyLess> &Entries() const { return entries_; }

  void _Destroy() override;

 private:
  const QuiValue *Find(const Key &key, int depth) const;
  void ReleaseAll();

  std::map<Key, QuiValue *, KeyLess> entries_;  // one reference each
  std::vector<Resources *> merged_;             // one reference each
};

// The application's dictionary, last in every dynamic look-up; held here with one reference
// (the application object stores and clears it). Null while there is none.
QUINDLE_API void SetApplicationResources(Resources *resources);
QUINDLE_API Resources *GetApplicationResources();

// A typed item of a resource dictionary ("Boolean", "Long", "Dword", "Double", "String",
// "CUIPath", "DPoint", "DRect").
class QUINDLE_API ResourceItem : public Object {
 public:
  ResourceItem() = default;
  ~ResourceItem() override;
  // True and a new item for a known item name (exact); false and `out` untouched otherwise.
  static signed char CreateResourceItem(const char *type_name, ResourceItem **out);

  // Reads "Key" and the text content, converts it, then ParseEnd.
  virtual signed char Parse(QuiParser *parser);
  virtual ValueType GetValueType() const { return VT_None; }
  virtual void ParseEnd(QuiParser *parser);

  const Key *GetKey() const { return key_.Valid() ? &key_ : nullptr; }
  QuiValue *GetValue() const { return QuiRetain(value_); }
  void _Destroy() override;

 protected:
  void SetItemValue(QuiValue *value) { QuiRetainSet(value_, value); }
  QuiValue *PeekItemValue() const { return value_; }

 private:
  Key key_;
  QuiValue *value_ = nullptr;  // one reference
};

template <ValueType kType>
class QUINDLE_API TypedResourceItem : public ResourceItem {
 public:
  ValueType GetValueType() const override { return kType; }
};

typedef TypedResourceItem<VT_Bool> RIBoolean;
typedef TypedResourceItem<VT_Long> RILong;
typedef TypedResourceItem<VT_Dword> RIDword;
typedef TypedResourceItem<VT_Double> RIDouble;
typedef TypedResourceItem<VT_Str> RIString;
typedef TypedResourceItem<VT_DPoint> RIDPOINT;
typedef TypedResourceItem<VT_DRect> RIDRect;

// A path relative to the markup file's folder; ParseEnd makes it absolute.
class QUINDLE_API CUIPath : public ResourceItem {
 public:
  ValueType GetValueType() const override { return VT_Str; }
  void ParseEnd(QuiParser *parser) override;
};

}  // namespace PubQuindle

#endif
