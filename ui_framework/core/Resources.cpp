// Resource dictionaries, the application's dictionary and the typed resource items.
#include "quindle/Resources.h"

#include <algorithm>

#include "quindle/DependencyObject.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

namespace {
// Maps keys to values and looks them up first in a dictionary's own entries and then in its merged
// dictionaries, while one global slot holds the application's dictionary. Entries are stored as
// QuiValue, so plain objects are wrapped on the way in and unwrapped on the way out. Typed items
// parse a key and a value from a node and produce such values. A dictionary holds one reference
// for each entry and each merged dictionary.
Resources *g_application_resources = nullptr;  // one reference
// Merged dictionaries may merge each other; a cycle must not recurse without end.
constexpr int kMaxMergeDepth = 64;
}  // namespace

void SetApplicationResources(Resources *resources) { QuiRetainSet(g_application_resources, resources); }
// The pointer is borrowed; replacing the application's dictionary may free it.
Resources *GetApplicationResources() { return g_application_resources; }

Resources::~Resources() { ReleaseAll(); }

void Resources::ReleaseAll() {
  // Both lists are moved out before anything is released, so code triggered by a release sees an
  // empty dictionary. It also lets the destructor run this again after _Destroy without releasing
  // twice.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto &entry : entries) {
    // Elements and other dependency objects hold themselves through their property slots:
    // the dictionary that owns one tears it down.
    if (auto *object = dynamic_cast<DependencyObject *>(entry.second->PeekObject()); object && object->IsAlive()) {
      // The value keeps its own reference until its Release below; the added one is for Destroy,
      // which stands in for Release here as in RemoveMergedResource.
      object->AddRef();
      object->Destroy();
    }
    entry.second->Release();
  }
  auto merged = std::move(merged_);
  merged_.clear();
  for (Resources *r : merged) r->Release();
}

void Resources::_Destroy() {
  ReleaseAll();
  Object::_Destroy();
}

signed char Resources::Add(const Key *key, Object *object) {
  if (!key || !key->Valid() || !object) return 0;
  auto *value = dynamic_cast<QuiValue *>(object);
  if (value) value->AddRef();
  else value = new QuiValue(VT_Object, object);
  // An existing key makes emplace insert nothing, so the value is swapped in by hand. Because the
  // new reference is taken first, adding the same value again under its key cannot free it.
  auto [it, inserted] = entries_.emplace(*key, value);
  if (!inserted) {
    QuiValue *old = it->second;
    it->second = value;
    old->Release();
  }
  return 1;
}

signed char Resources::Remove(const Key *key) {
  if (!key) return 0;
  auto it = entries_.find(*key);
  if (it == entries_.end()) return 0;
  QuiValue *old = it->second;
  // Erasing before the release keeps a dangling pointer out of the map while the release runs.
  entries_.erase(it);
  old->Release();
  return 1;
}

const QuiValue *Resources::Find(const Key &key, int depth) const {
  auto it = entries_.find(key);
  // An entry of type VT_None counts as absent, so the search goes on into the merged dictionaries.
  // These are searched depth first in list order, and the first match wins.
  if (it != entries_.end() && it->second->GetType() != VT_None) return it->second;
  if (depth >= kMaxMergeDepth) return nullptr;
  for (Resources *merged : merged_)
    if (const QuiValue *v = merged->Find(key, depth + 1)) return v;
  return nullptr;
}

signed char Resources::Get(const Key *key, Object **out) const {
  if (!key || !out) return 0;
  const QuiValue *v = Find(*key, 0);
  if (!v) return 0;
  // A wrapped object is handed out itself, any other type as the QuiValue. The caller receives a
  // reference in both cases.
  if (v->GetType() == VT_Object) return v->RetainObject(out);
  *out = QuiRetain(const_cast<QuiValue *>(v));
  return 1;
}

QuiValue *Resources::RetainResValue(const Key *key) const {
  if (!key) return nullptr;
  return QuiRetain(const_cast<QuiValue *>(Find(*key, 0)));
}

QuiValue *Resources::RetainResValue(const char *key) const {
  if (!key) return nullptr;
  Key k(key);
  return RetainResValue(&k);
}

Resources *Resources::RetainMergedResource(unsigned index) const {
  return index < merged_.size() ? QuiRetain(merged_[index]) : nullptr;
}

signed char Resources::InsertMergedResource(unsigned index, Resources *resources) {
  if (!resources) return 0;
  resources->AddRef();
  // An index past the end appends: with two dictionaries, index 9 becomes position 2. The position
  // matters because earlier ones win in Find.
  merged_.insert(merged_.begin() + std::min<size_t>(index, merged_.size()), resources);
  return 1;
}

signed char Resources::RemoveMergedResource(Resources *resources, signed char destroy) {
  auto it = std::find(merged_.begin(), merged_.end(), resources);
  if (!resources || it == merged_.end()) return 0;
  merged_.erase(it);
  // Destroy takes the place of Release here, so the list's reference is given up once.
  if (destroy) resources->Destroy();
  else resources->Release();
  return 1;
}

ResourceItem::~ResourceItem() { QuiReleaseClear(value_); }

void ResourceItem::_Destroy() {
  QuiReleaseClear(value_);
  key_ = Key();
  Object::_Destroy();
}

// Names must match exactly, including case. The caller owns the new item, and an unknown name
// leaves out untouched.
signed char ResourceItem::CreateResourceItem(const char *type_name, ResourceItem **out) {
  if (!type_name || !out) return 0;
  static const struct {
    const char *name;
    ResourceItem *(*make)();
  } kItems[] = {
      {"Boolean", [] { return static_cast<ResourceItem *>(new RIBoolean()); }},
      {"Long", [] { return static_cast<ResourceItem *>(new RILong()); }},
      {"Dword", [] { return static_cast<ResourceItem *>(new RIDword()); }},
      {"Double", [] { return static_cast<ResourceItem *>(new RIDouble()); }},
      {"String", [] { return static_cast<ResourceItem *>(new RIString()); }},
      {"CUIPath", [] { return static_cast<ResourceItem *>(new CUIPath()); }},
      {"DPoint", [] { return static_cast<ResourceItem *>(new RIDPOINT()); }},
      {"DRect", [] { return static_cast<ResourceItem *>(new RIDRect()); }},
  };
  for (const auto &item : kItems) {
    if (std::string(type_name) != item.name) continue;
    *out = item.make();
    return 1;
  }
  return 0;
}

signed char ResourceItem::Parse(QuiParser *parser) {
  if (!parser) return 0;
  std::string text;
  if (parser->GetNodeAttr(text, "Key") && !text.empty()) key_ = Key(text.c_str());
  text.clear();
  if (GetValueType() != VT_None && parser->GetNodeText(text) && !text.empty()) {
    // The old value is dropped even if the new text yields null, whereas missing or empty text
    // keeps it.
    QuiValue *v = QuiValue::CreateQuiValue(GetValueType(), text.c_str());
    QuiReleaseClear(value_);
    value_ = v;
  }
  // The hook runs last because overrides such as CUIPath work on the value just parsed.
  ParseEnd(parser);
  return 1;
}

void ResourceItem::ParseEnd(QuiParser *) {}

void CUIPath::ParseEnd(QuiParser *parser) {
  const char *path = nullptr;
  QuiValue *v = PeekItemValue();
  if (!parser || !v || !v->GetStr(&path) || !path || parser->GetFolder().empty()) return;
  // path points into the current value's text, so the joined string must be complete before
  // SetItemValue replaces that value.
  std::string absolute = parser->GetFolder();
  QuindlePathAppend(absolute, path);
  const char *text = absolute.c_str();
  auto *made = new QuiValue(VT_Str, &text);
  SetItemValue(made);
  made->Release();
}

}  // namespace PubQuindle
