// The reference-counted event payload with which the main-thread dispatcher hands a worker's
// result record to its receiver: Vistrama3::IZBEventParam over a CZBEventParam that holds a copy
// of the record in a Vistrama3::any.
#ifndef LUMETTA_FOUNDATION_EVENT_PARAM_H
#define LUMETTA_FOUNDATION_EVENT_PARAM_H

#include <typeinfo>

#include "zb_unknown.h"

namespace Vistrama3 {

// 4A8D2C6F-EF07-437B-90A1-5C37992CF6C0
inline constexpr ZBIID IID_IZBEventParam = {{0x4A, 0x8D, 0x2C, 0x6F, 0xEF, 0x07, 0x43, 0x7B,
                                             0x90, 0xA1, 0x5C, 0x37, 0x99, 0x2C, 0xF6, 0xC0}};

class IZBEventParam : public IUnknown {
 public:
  // The address of the held record, or null when the payload holds nothing.
  virtual void *GetValue() = 0;
};

// Holds one value of any copyable type.
class any {
 public:
  class placeholder {
   public:
    virtual ~placeholder() = default;
    virtual const std::type_info &type() const = 0;
    virtual placeholder *clone() const = 0;
    virtual void *address() = 0;
  };

  template <class T>
  class holder : public placeholder {
   public:
    explicit holder(const T &value) : held(value) {}
    const std::type_info &type() const override { return typeid(T); }
    placeholder *clone() const override { return new holder(held); }
    void *address() override { return &held; }
    T held;
  };

  any() = default;
  template <class T>
  explicit any(const T &value) : content(new holder<T>(value)) {}
  any(const any &other) : content(other.content ? other.content->clone() : nullptr) {}
  any &operator=(const any &) = delete;
  virtual ~any() { delete content; }

  // The address of the held value, or null when empty.
  virtual void *value_address() { return content ? content->address() : nullptr; }
  bool holds(const std::type_info &t) const { return content && content->type() == t; }

 private:
  placeholder *content = nullptr;
};

class CZBEventParam : public IZBEventParam, public any, public CZBUnknown {
 public:
  CZBEventParam() = default;
  template <class T>
  explicit CZBEventParam(const T &value) : any(value) {}

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return ZBQueryInterface<IZBEventParam>(this, iid, out, &IID_IZBEventParam);
  }
  ZB_FORWARD_IUNKNOWN
  void *GetValue() override { return value_address(); }
};

// The record of type T that `payload` holds, or null when it is null, empty or holds another
// type. The record lives as long as the payload.
template <class T>
T *GetEventValue(IZBEventParam *payload) {
  auto *param = dynamic_cast<CZBEventParam *>(payload);
  if (!param || !param->holds(typeid(T))) return nullptr;
  return static_cast<T *>(param->GetValue());
}

}  // namespace Vistrama3

#endif  // LUMETTA_FOUNDATION_EVENT_PARAM_H
