// An element whose content the program draws itself: at each stage of its rendering it routes an
// event handing over the graphics device, its render transform as a 4 x 4 matrix and the corner
// of the render cache it is drawn into.
//
// Public header. Main thread only.
#ifndef QUINDLE_SELFDRAW_H
#define QUINDLE_SELFDRAW_H

#include "quindle/Element.h"
#include "quindle/EventArgs.h"

namespace PubQuindle {

enum : uint32_t {
  kSelfDrawMovePass = 0x250000,
  kSelfDrawRender = 0x250001,
  kSelfDrawDeviceLost = 0x250002,
  kSelfDrawReset = 0x250003,
};

// 16 floats, row-major.
struct _D3DMATRIX {
  float m[4][4];
};

class SelfDraw;

class QUINDLE_API SelfDrawEventArgs : public EventArgs {
 public:
  SelfDrawEventArgs(uint32_t code, SelfDraw *sender, void *device);
  // The renderer's OpenGL context (a GLXContext).
  void *GetDevice() const { return device_; }
  // The sender's final render transform m0..m8 as rows (m0 m1 m2 0) (m3 m4 m5 0) (0 0 1 0)
  // (m6 m7 0 1); the identity without one. Null does nothing.
  void GetMatrix(_D3DMATRIX *out) const;
  static void MatrixFrom(const QuiMatrix *m, _D3DMATRIX *out);

 private:
  void *device_;
};

class QUINDLE_API SelfDraw : public Element {
 public:
  SelfDraw() = default;
  uint32_t _GetClassId() const override { return 0x25; }
  const char *GetClassName() const override { return "SelfDraw"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  void PrepareAndRenderSelf(Object *target) override;
  DRect CalcVtxWndBounds() const override;
  void AttachSelf() override;
  void DetachSelf() override;
  uint32_t ParseEventCode(const char *name) override;

  void Invalid();
  // The corner of the render cache being drawn into, or 0, 0.
  const DPOINT *GetTargetOffset() const { return &target_offset_; }

 private:
  void Raise(uint32_t code);
  DPOINT target_offset_{0, 0};
};

}  // namespace PubQuindle

#endif
