// Edit requests and the undo history. A CEditOperation owns private copies of the records that
// describe one retouch; CEditOPHistoryMgr keeps the operations of a panel by position, so the
// user can step back and forth through them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "cleanup_params.h"
#include "effect_params.h"
#include "spot_params.h"
#include "zb_unknown.h"

// Operation types of edits (also the task types of the edit thread).
inline constexpr int32_t kEditCleanupOnly = 1;
inline constexpr int32_t kEditEffectsOnly = 16;
inline constexpr int32_t kEditNormal = 17;
inline constexpr int32_t kEditComputeSkinMask = 256;
inline constexpr int32_t kEditSkinMask = 4096;
inline constexpr int32_t kEditSpotRemoval = 0x10000;

// True when the clean-up master switch (bit 0), the manual switch or its strength differ. The
// leading byte and the name are not compared.
bool IsCleanupParamsChanged(const CleanupParams *a, const CleanupParams *b);
// True when b is null, when bit 0 of either master switch differs, or when any byte from the
// first effect block to the end of the record differs.
bool IsEffectParamsChanged(const EffectParams *a, const EffectParams *b);
// True when an effect of a group is on while that group's master switch is set.
bool IsAnyEffectEnabled(const EffectParams *params);

class CEditOperation : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CEditOperation() = default;
  ~CEditOperation() override = default;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Each drops the held copy, then keeps a copy of the whole record when one is given.
  void SetCleanupParams(const CleanupParams *params);
  void SetEffectParams(const EffectParams *params);
  void SetSpotParams(const SpotParams *spots);

  // Takes the type and a copy of every record of `other`.
  void Assign(const CEditOperation *other);
  // Same type and, for the comparable types, equal records (see the type table in the source).
  bool IsEqual(const CEditOperation *other) const;

  int32_t GetType() const { return m_nType; }
  void SetType(int32_t type) { m_nType = type; }
  const CleanupParams *GetCleanupParams() const { return m_pCleanup.get(); }
  const EffectParams *GetEffectParams() const { return m_pEffect.get(); }
  const SpotParams *GetSpotParams() const { return m_pSpots.get(); }

 private:
  int32_t m_nType = 0;
  std::unique_ptr<CleanupParams> m_pCleanup;
  std::unique_ptr<EffectParams> m_pEffect;
  std::unique_ptr<SpotParams> m_pSpots;
};

// The undo history of one panel. Keys of the kept entries are contiguous and end at count - 1;
// trimming removes the lowest keys, so there may be fewer entries than count. Position -1 is the
// unedited photo. Every operation takes the history's lock for its whole run; the position is
// also kept in an atomic so it can be read without the lock.
class CEditOPHistoryMgr : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // At most this many operations are kept.
  static constexpr int32_t kMaxEntries = 1000;

  CEditOPHistoryMgr() = default;
  ~CEditOPHistoryMgr() override = default;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  void Clear();
  // Cuts the redo branch, stores `op` at position + 1 and trims; the new position, or -1 for null.
  int32_t AddOperation(CEditOperation *op);
  int32_t GetSize();
  int32_t GetCount();
  int32_t GetPosition() const { return m_nPosition.load(std::memory_order_acquire); }
  // No reference added; null for a key that is out of range or no longer kept.
  CEditOperation *GetAt(int32_t key);
  CEditOperation *GetCurrentOperation();
  bool HasCurrentOperation();
  bool CanUndo();
  int32_t Undo();
  bool CanRedo();
  int32_t Redo();
  int32_t ResetPosition();
  // The kept operation at `key` takes the contents of `op`; nothing for a missing key or null.
  void SetAt(int32_t key, const CEditOperation *op);
  // Erases `key` and moves every later entry down by one.
  void RemoveAt(int32_t key);
  // Copies `other`'s entries, position and count; false, nothing changed, when it has no entries.
  bool CopyFrom(CEditOPHistoryMgr *other);
  // Same count, position and entry count, and the kept entries pairwise equal.
  bool IsEqual(CEditOPHistoryMgr *other);

 private:
  // One consistent copy of the fields, taken under the lock.
  struct Snapshot {
    std::map<int32_t, CZBAutoPtr<CEditOperation>> entries;
    int32_t position = -1;
    int32_t count = 0;
  };
  Snapshot TakeSnapshot();
  void TrimLocked();
  void SetPositionLocked(int32_t position) { m_nPosition.store(position, std::memory_order_release); }

  CZBLock m_lock;
  std::map<int32_t, CZBAutoPtr<CEditOperation>> m_entries;
  std::atomic<int32_t> m_nPosition{-1};
  int32_t m_nCount = 0;
};
