// Element state registries: which element holds the capture, the mouse-over, the focus or the
// pressed state for each touch identifier, and the element-side effects of every change.
//
// Public header. Main thread only. The mouse uses identifier 0xFFFFFFFF, the focus 0.
#ifndef QUINDLE_QUISTATUSMANAGE_H
#define QUINDLE_QUISTATUSMANAGE_H

#include <map>

#include "quindle/QuiBase.h"

namespace PubQuindle {

class Element;

class QUINDLE_API QuiStatusManage {
 public:
  QuiStatusManage() = default;
  virtual ~QuiStatusManage();
  QuiStatusManage(const QuiStatusManage &) = delete;
  QuiStatusManage &operator=(const QuiStatusManage &) = delete;

  void SetStatus(uint32_t id, Element *element);
  Element *GetStatus(uint32_t id) const;
  // Removes the entry without releasing or notifying (callers set it to null first).
  void ClearID(uint32_t id);
  uint32_t GetStatusCount() const { return static_cast<uint32_t>(map_.size()); }
  // The entry at `index` in identifier order, the element with a reference; 0 past the end.
  signed char GetStatusByIndex(Element **element, uint32_t *id, uint32_t index) const;

 protected:
  virtual void StatusChanged(Element *element, uint32_t id, signed char gained);
  virtual void FinishStatusChanged(Element *previous, Element *current);
  std::map<uint32_t, Element *> map_;  // one reference per non-null element
};

class QUINDLE_API QuiCaptureManage : public QuiStatusManage {
 public:
  signed char HasMouseCaptured(Element *element) const;
  signed char HasTouchCaptured(Element *element) const;
  signed char IsCapturedExcept(Element *element) const;
  uint32_t GetCapturedCount(Element *element) const;

 protected:
  void StatusChanged(Element *element, uint32_t id, signed char gained) override;
};

class QUINDLE_API QuiMouseOverManage : public QuiStatusManage {
 protected:
  void StatusChanged(Element *element, uint32_t id, signed char gained) override;
  void FinishStatusChanged(Element *previous, Element *current) override;
};

class QUINDLE_API QuiFocusManage : public QuiStatusManage {
 protected:
  void StatusChanged(Element *element, uint32_t id, signed char gained) override;
  void FinishStatusChanged(Element *previous, Element *current) override;
};

class QUINDLE_API QuiPressedManage : public QuiStatusManage {
 protected:
  void StatusChanged(Element *element, uint32_t id, signed char gained) override;
};

}  // namespace PubQuindle

#endif
