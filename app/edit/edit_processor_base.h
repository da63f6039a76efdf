// The common interface of the edit processors (clean-up, makeup, spot removal). The base
// versions do nothing and succeed; each processor overrides what it does.
#pragma once

#include <cstdint>

#include "zb_unknown.h"

class CMediaInfo;
class CYUVImageData;
class CEditOperation;

class CEditProcessorBase : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CEditProcessorBase() = default;
  ~CEditProcessorBase() override = default;

  // Answers only the IUnknown id.
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  virtual bool Init() { return true; }
  virtual void Uninit() {}
  virtual int32_t Process() { return 0; }
  // Runs the processor over `source` for `op`; the output image goes to *out with a reference.
  virtual int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) {
    (void)photo;
    (void)source;
    (void)op;
    (void)out;
    return 0;
  }

  // Two opaque words no processor reads.
  bool SetCallback(void *function, void *context) {
    m_pCallback = function;
    m_pCallbackContext = context;
    return true;
  }
  bool ResetCallback() { return SetCallback(nullptr, nullptr); }

  // A flag no processor reads.
  void Enable() { m_bEnabled = true; }
  void Disable() { m_bEnabled = false; }
  bool IsEnabled() const { return m_bEnabled; }

 private:
  void *m_pCallback = nullptr;
  void *m_pCallbackContext = nullptr;
  bool m_bEnabled = false;
};

