// The defaults registry and property metadata.
#include "quindle/QuiDefaultProp.h"

#include <cstring>

namespace PubQuindle {

// Keeps one registry for the process that maps a property identifier to metadata with its default
// value. Table rows go through InsertDefProp, which wraps the raw data in a QuiValue and a
// PropertyMetadata. GetDefValue hands the value back. The two ways in differ on duplicates:
// InsertDefProp keeps the existing entry, while InsertDefProperty replaces it.
PropertyMetadata::~PropertyMetadata() { QuiReleaseClear(default_); }

void PropertyMetadata::SetDefaultValue(QuiValue *value) { QuiRetainSet(default_, value); }

QuiValue *PropertyMetadata::GetDefaultValue() const { return QuiRetain(default_); }

void PropertyMetadata::_Destroy() {
  QuiReleaseClear(default_);
  Object::_Destroy();
}

QuiDefaultProp *QuiDefaultProp::GetQuiDefaultProp() {
  // Built on the first call, so static initialisers elsewhere can register defaults whatever order
  // they run in.
  static QuiDefaultProp registry;
  return &registry;
}

QuiDefaultProp::~QuiDefaultProp() { Clear(); }

void QuiDefaultProp::Clear() {
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto &entry : entries) entry.second->Release();
}

void QuiDefaultProp::InsertDefProperty(uint32_t id, PropertyMetadata *metadata) {
  if (!metadata) return;
  // Taken before the old entry is released, so inserting the same metadata again cannot destroy
  // it.
  metadata->AddRef();
  auto [it, inserted] = entries_.emplace(id, metadata);
  if (!inserted) {
    // A map keeps one entry per identifier: the newer metadata replaces the older.
    it->second->Release();
    it->second = metadata;
  }
}

// The pointer is borrowed from the registry, unlike the result of GetDefValue, which the caller
// must release.
PropertyMetadata *QuiDefaultProp::FindDefProperty(uint32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

void QuiDefaultProp::InsertDefProp(uint32_t id, ValueType type, const void *data) {
  // A row without data registers nothing, so GetDefValue later returns null for it.
  if (!data) return;
  QuiDefaultProp *registry = GetQuiDefaultProp();
  if (registry->FindDefProperty(id)) return;  // the first registration wins
  QuiValue *value = new QuiValue(type, data);
  PropertyMetadata *metadata = new PropertyMetadata();
  metadata->SetDefaultValue(value);
  registry->InsertDefProperty(id, metadata);
  // By now the registry holds the metadata and the metadata holds the value, so the creating
  // references can go.
  metadata->Release();
  value->Release();
}

QuiValue *QuiDefaultProp::GetDefValue(uint32_t id) {
  PropertyMetadata *metadata = GetQuiDefaultProp()->FindDefProperty(id);
  return metadata ? metadata->GetDefaultValue() : nullptr;
}

void InsertDefPropTable(const PropTableRow *rows, int count) {
  for (int i = 0; i < count; ++i) QuiDefaultProp::InsertDefProp(rows[i].id, rows[i].type, rows[i].def);
}

// Names are matched exactly, and the first match wins. The result points into the caller's table.
const PropTableRow *FindPropTableRow(const PropTableRow *rows, int count, const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
  return nullptr;
}

}  // namespace PubQuindle
