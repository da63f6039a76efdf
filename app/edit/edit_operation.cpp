// Edit operations, their comparisons and the undo history.
#include "edit_operation.h"

#include <cstring>
#include <new>

namespace {

// Compares edit operations and keeps them in an undo history. An operation owns its own copies of
// the clean-up, effect and spot records, and its type decides which record IsEqual looks at. The
// history maps rising keys to operations and tracks a current position, where -1 means the
// unedited photo, and a count that is one past the newest key. Undo and redo only move the
// position; adding after an undo discards the entries ahead of it. Trimming drops the oldest
// entries without renumbering, so the count can exceed the number of entries held, and all of this
// state is used under the history's lock.
bool Bit0Differs(uint8_t a, uint8_t b) { return ((a ^ b) & 1) != 0; }

// Only bit 0 counts: 3 is on, 2 is off.
bool On(uint8_t flag) { return (flag & 1) != 0; }

// Copying null yields null, so setting a record to null removes it from the operation.
template <class Record>
std::unique_ptr<Record> CopyOf(const Record *record) {
  return record ? std::make_unique<Record>(*record) : nullptr;
}

}  // namespace

// Two missing records count as unchanged here, whereas IsEffectParamsChanged reports a change. The
// master switch is compared by bit 0, the manual switch as a whole value.
bool IsCleanupParamsChanged(const CleanupParams *a, const CleanupParams *b) {
  if (!a || !b) return a != b;
  return Bit0Differs(a->EnableCleanup, b->EnableCleanup) ||
         a->ManualFaceCleanup.Enable != b->ManualFaceCleanup.Enable ||
         a->ManualFaceCleanup.nIntensity != b->ManualFaceCleanup.nIntensity;
}

bool IsEffectParamsChanged(const EffectParams *a, const EffectParams *b) {
  if (!a || !b) return true;
  if (Bit0Differs(a->EnableCleanup, b->EnableCleanup) || Bit0Differs(a->EnableMakeup, b->EnableMakeup)) return true;
  constexpr size_t from = offsetof(EffectParams, Depoush);
  // Compares raw bytes from Depoush to the end of the record, so any differing byte counts,
  // padding included. Apart from the two switches above, nothing before Depoush is compared.
  return std::memcmp(reinterpret_cast<const unsigned char *>(a) + from,
                     reinterpret_cast<const unsigned char *>(b) + from, sizeof(EffectParams) - from) != 0;
}

// An effect counts only under its own master switch: with EnableCleanup off, a set
// TeethWhiten.Enable is ignored, and the same holds for Lipstick.Enable under EnableMakeup.
bool IsAnyEffectEnabled(const EffectParams *p) {
  if (!p) return false;
  if (On(p->EnableCleanup)) {
    for (uint8_t enable : {p->DeBlemish.Enable, p->AntiShine.Enable, p->SlenderFace.Enable, p->EyeBrighten.Enable,
                           p->EyeEnlarger.Enable, p->Depoush.Enable, p->TZone.Enable, p->Smile.Enable,
                           p->TeethWhiten.Enable})
      if (On(enable)) return true;
  }
  if (On(p->EnableMakeup)) {
    for (uint8_t enable : {p->SkinWhiten.Enable, p->Fundation.Enable, p->SkinColor.Enable, p->Blush.Enable,
                           p->EyeBrow.Enable, p->Iris.Enable, p->ContactLens.Enable, p->CatchLight.Enable,
                           p->EyeLash.Enable, p->EyeLiner.Enable, p->EyeShadow.Enable, p->Lipstick.Enable,
                           p->LipTattoos.Enable, p->CheekUp.Enable})
      if (On(enable)) return true;
  }
  return false;
}

void CEditOperation::SetCleanupParams(const CleanupParams *params) { m_pCleanup = CopyOf(params); }
void CEditOperation::SetEffectParams(const EffectParams *params) { m_pEffect = CopyOf(params); }
void CEditOperation::SetSpotParams(const SpotParams *spots) { m_pSpots = CopyOf(spots); }

// Takes deep copies, so the two operations share nothing afterwards. A record missing in `other`
// is cleared here as well; a null `other` changes nothing.
void CEditOperation::Assign(const CEditOperation *other) {
  if (!other || other == this) return;
  m_nType = other->m_nType;
  SetCleanupParams(other->GetCleanupParams());
  SetEffectParams(other->GetEffectParams());
  SetSpotParams(other->GetSpotParams());
}

bool CEditOperation::IsEqual(const CEditOperation *other) const {
  if (!other || other->m_nType != m_nType) return false;
  switch (m_nType) {
    case kEditSpotRemoval:
      // The whole fixed-size record is compared, so entries beyond the spot count matter too.
      return m_pSpots && other->m_pSpots && std::memcmp(m_pSpots.get(), other->m_pSpots.get(), sizeof(SpotParams)) == 0;
    case kEditCleanupOnly:
      return m_pCleanup && other->m_pCleanup && !IsCleanupParamsChanged(m_pCleanup.get(), other->m_pCleanup.get());
    case kEditEffectsOnly:
      return m_pEffect && other->m_pEffect && !IsEffectParamsChanged(m_pEffect.get(), other->m_pEffect.get());
    default:
      return false;  // the normal edit and the skin-mask types never compare equal
  }
}

void CEditOPHistoryMgr::Clear() {
  CZBAutoLock hold(m_lock);
  m_entries.clear();
  SetPositionLocked(-1);
  m_nCount = 0;
}

// The caller holds the lock. After an add that brings the size to kMaxEntries + 1, the loop runs
// once and erases the oldest key. m_nCount stays as it is because the remaining keys are not
// renumbered.
void CEditOPHistoryMgr::TrimLocked() {
  const int32_t size = static_cast<int32_t>(m_entries.size());
  if (size <= kMaxEntries) return;
  const int32_t position = GetPosition();
  for (int32_t key = position - size + 1; key <= position - kMaxEntries; ++key) m_entries.erase(key);
}

// Returns the new entry's key, or -1 for null. Example: with keys 0 to 4 and position 2, keys 3
// and 4 are erased and the count falls from 5 to 3; the new operation gets key 3 and the count
// becomes 4.
int32_t CEditOPHistoryMgr::AddOperation(CEditOperation *op) {
  if (!op) return -1;
  CZBAutoLock hold(m_lock);
  int32_t position = GetPosition();
  if (!m_entries.empty()) {
    // The limit is fixed beforehand because the loop lowers m_nCount as it erases.
    const int32_t end = m_nCount;
    for (int32_t key = position + 1; key < end; ++key)
      if (m_entries.erase(key)) --m_nCount;
  }
  ++position;
  ++m_nCount;
  m_entries[position] = op;
  SetPositionLocked(position);
  TrimLocked();
  return position;
}

int32_t CEditOPHistoryMgr::GetSize() {
  CZBAutoLock hold(m_lock);
  return static_cast<int32_t>(m_entries.size());
}

// Includes keys that were trimmed away, so use GetSize for the number of entries held.
int32_t CEditOPHistoryMgr::GetCount() {
  CZBAutoLock hold(m_lock);
  return m_nCount;
}

// Returns a plain pointer without adding a reference, so it is good only while something still
// holds the operation. Null for a key out of range or already trimmed.
CEditOperation *CEditOPHistoryMgr::GetAt(int32_t key) {
  CZBAutoLock hold(m_lock);
  if (key < 0 || key >= m_nCount) return nullptr;
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : it->second.get();
}

CEditOperation *CEditOPHistoryMgr::GetCurrentOperation() {
  CZBAutoLock hold(m_lock);
  auto it = m_entries.find(GetPosition());
  return it == m_entries.end() ? nullptr : it->second.get();
}

bool CEditOPHistoryMgr::HasCurrentOperation() {
  CZBAutoLock hold(m_lock);
  return m_nCount > 0 && GetPosition() >= 0;
}

bool CEditOPHistoryMgr::CanUndo() {
  CZBAutoLock hold(m_lock);
  const int32_t position = GetPosition();
  if (position == 0) return true;  // back to the unedited photo
  // The entry to go back to must still be held: if trimming has left key 5 as the oldest, position
  // 5 cannot be undone.
  return position >= 1 && m_entries.count(position - 1) != 0;
}

// Moves the position without looking at the entries; CanUndo tells whether the step leads to one.
// At -1 it stays there.
int32_t CEditOPHistoryMgr::Undo() {
  CZBAutoLock hold(m_lock);
  const int32_t position = GetPosition();
  if (position >= 0) SetPositionLocked(position - 1);
  return GetPosition();
}

// From -1 the next key is 0, so redo is possible there only while key 0 is still held.
bool CEditOPHistoryMgr::CanRedo() {
  CZBAutoLock hold(m_lock);
  const int32_t position = GetPosition();
  return position < m_nCount - 1 && m_entries.count(position + 1) != 0;
}

int32_t CEditOPHistoryMgr::Redo() {
  CZBAutoLock hold(m_lock);
  const int32_t position = GetPosition();
  if (position < m_nCount - 1) SetPositionLocked(position + 1);
  return GetPosition();
}

// Goes back to the unedited photo but keeps all entries and the count.
int32_t CEditOPHistoryMgr::ResetPosition() {
  CZBAutoLock hold(m_lock);
  SetPositionLocked(-1);
  return -1;
}

void CEditOPHistoryMgr::SetAt(int32_t key, const CEditOperation *op) {
  if (!op) return;
  CZBAutoLock hold(m_lock);
  if (key < 0 || key >= m_nCount) return;
  auto it = m_entries.find(key);
  // The contents are replaced inside the existing object, so pointers obtained from GetAt see the
  // new values. A missing entry is not created.
  if (it != m_entries.end() && it->second) it->second->Assign(op);
}

// Closes the gap by moving later entries down one key. Example: removing key 1 from keys 0 to 4
// turns 2, 3, 4 into 1, 2, 3; position 3 becomes 2 and the count 4. If the current entry is
// removed, the one before it becomes current.
void CEditOPHistoryMgr::RemoveAt(int32_t key) {
  CZBAutoLock hold(m_lock);
  if (key < 0 || key >= m_nCount) return;
  m_entries.erase(key);
  for (int32_t k = key + 1; k < m_nCount; ++k) {
    auto it = m_entries.find(k);
    if (it == m_entries.end()) continue;
    // This reference keeps the operation alive between the erase and its insertion under the new
    // key.
    CZBAutoPtr<CEditOperation> moved = it->second;
    m_entries.erase(it);
    m_entries[k - 1] = moved;
  }
  const int32_t position = GetPosition();
  if (position >= key) SetPositionLocked(position - 1);
  --m_nCount;
}

// Copies the map but not the operations: they stay alive through the snapshot's references, yet a
// later SetAt still changes what it shows.
CEditOPHistoryMgr::Snapshot CEditOPHistoryMgr::TakeSnapshot() {
  CZBAutoLock hold(m_lock);
  return Snapshot{m_entries, GetPosition(), m_nCount};
}

// The source is read into a snapshot under its own lock first, so this history never holds two
// locks at once: two histories copied into each other from two threads cannot deadlock.
bool CEditOPHistoryMgr::CopyFrom(CEditOPHistoryMgr *other) {
  if (!other) return false;
  const Snapshot src = other->TakeSnapshot();
  if (src.entries.empty()) return false;
  CZBAutoLock hold(m_lock);
  const int32_t n = static_cast<int32_t>(src.entries.size());
  for (int32_t i = 0; i < n; ++i) {
    // The held keys end at count - 1: with a count of 25 and 20 entries they run from 5 to 24.
    const int32_t key = src.count - n + i;
    auto it = src.entries.find(key);
    if (it == src.entries.end() || !it->second) continue;
    if (m_entries.count(key)) continue;  // an existing entry is kept
    CZBAutoPtr<CEditOperation> copy = new CEditOperation;
    // A deep copy, so later changes in one history do not show in the other.
    copy->Assign(it->second.get());
    m_entries[key] = copy;
  }
  // Position and count come from the source even where existing entries were kept, so only a
  // history that was empty beforehand becomes a true copy.
  SetPositionLocked(src.position);
  m_nCount = src.count;
  TrimLocked();
  return true;
}

// Compares the kept key range (count - entries .. count - 1), which after trimming no longer
// starts at 0.
bool CEditOPHistoryMgr::IsEqual(CEditOPHistoryMgr *other) {
  if (!other) return false;
  // Needed for more than speed: a normal edit does not compare equal even to itself, so a history
  // holding one would otherwise differ from itself.
  if (other == this) return true;
  const Snapshot mine = TakeSnapshot();
  const Snapshot theirs = other->TakeSnapshot();
  if (mine.count != theirs.count || mine.position != theirs.position || mine.entries.size() != theirs.entries.size())
    return false;
  const int32_t n = static_cast<int32_t>(mine.entries.size());
  for (int32_t key = mine.count - n; key < mine.count; ++key) {
    auto a = mine.entries.find(key);
    auto b = theirs.entries.find(key);
    const bool has_a = a != mine.entries.end() && a->second;
    const bool has_b = b != theirs.entries.end() && b->second;
    // A key missing on both sides counts as a match; missing on one side makes the histories
    // differ.
    if (has_a != has_b) return false;
    if (has_a && !a->second->IsEqual(b->second.get())) return false;
  }
  return true;
}
