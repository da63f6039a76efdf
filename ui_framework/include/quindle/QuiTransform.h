// Render transforms: dependency objects with animatable properties that build a matrix about
// their centre (CenterX/CenterY plus the element's origin times its size). An element combines
// its own and its ancestors' transforms into its final render matrix (Element).
//
// Public header. Main thread only. A transform whose parameters give no finite matrix (an eye
// distance of 0, a skew angle of 90 degrees) is refused: GetMatrix answers false and the
// element draws it as no transform.
#ifndef QUINDLE_QUITRANSFORM_H
#define QUINDLE_QUITRANSFORM_H

#include <memory>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiMatrix.h"

namespace PubQuindle {

// The render device's layout-to-render scale, which final render matrices include.
QUINDLE_API void SetLayoutToRenderScale(double sx, double sy);
QUINDLE_API void GetLayoutToRenderScale(double &sx, double &sy);

class QUINDLE_API QuiTransform : public DependencyObject {
 public:
  uint32_t _GetClassId() const override { return 102; }
  void _Destroy() override;
  // Reads "id", then each property of the class's table (extension or number).
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;

  // The cached matrix, or a new one built and cached; false when the transform is refused.
  signed char GetMatrix(QuiMatrix &out);
  virtual signed char _GetMatrix(QuiMatrix &out);

  void SetOriginX(double v) { _SetOriginX(v); }
  void SetOriginY(double v) { _SetOriginY(v); }
  void SetWidth(double v) { _SetWidth(v); }
  void SetHeight(double v) { _SetHeight(v); }
  double GetOriginX() { return _GetOriginX(); }
  double GetOriginY() { return _GetOriginY(); }
  double GetWidth() { return _GetWidth(); }
  double GetHeight() { return _GetHeight(); }
  virtual void _SetOriginX(double v);
  virtual double _GetOriginX() { return origin_x_; }
  virtual void _SetOriginY(double v);
  virtual double _GetOriginY() { return origin_y_; }
  virtual void _SetWidth(double v);
  virtual double _GetWidth() { return width_; }
  virtual void _SetHeight(double v);
  virtual double _GetHeight() { return height_; }

  // Drops this transform's cached matrix and those of the transforms above it.
  void ClearCacheMatrix();
  void ClearSelfCacheMatrix() { cache_.reset(); }
  void OnChildTransformChanged() { cache_.reset(); }
  // Drops the cached matrices up the parent chain and marks the first element reached.
  void OnTransformChanged();

  // The class's property table.
  virtual const PropTableRow *Table(int *count) const;

 protected:
  double Prop(uint32_t id);
  void SetProp(uint32_t id, double v) { UpdateValue(id, VT_Double, &v); }
  // The centre from CenterX/CenterY (ids given) and the origin and size.
  DPOINT Centre(uint32_t cx_id, uint32_t cy_id);

 private:
  void SetField(double &field, double v);
  double origin_x_ = 0, origin_y_ = 0, width_ = 0, height_ = 0;
  std::unique_ptr<QuiMatrix> cache_;
};

#define QUI_TRANSFORM_CLASS(Name)                                   \
  uint32_t _GetClassId() const override;                            \
  Object *Copy() override;                                          \
  signed char _GetMatrix(QuiMatrix &out) override;                  \
  const PropTableRow *Table(int *count) const override;

class QUINDLE_API QuiRotateTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiRotateTransform)
  double GetAngle() { return Prop(0x6A0001); }
  void SetAngle(double v) { SetProp(0x6A0001, v); }
  double GetCenterX() { return Prop(0x6A0002); }
  void SetCenterX(double v) { SetProp(0x6A0002, v); }
  double GetCenterY() { return Prop(0x6A0003); }
  void SetCenterY(double v) { SetProp(0x6A0003, v); }
};

class QUINDLE_API QuiScaleTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiScaleTransform)
  double GetScaleX() { return Prop(0x6B0001); }
  void SetScaleX(double v) { SetProp(0x6B0001, v); }
  double GetScaleY() { return Prop(0x6B0002); }
  void SetScaleY(double v) { SetProp(0x6B0002, v); }
  double GetCenterX() { return Prop(0x6B0003); }
  void SetCenterX(double v) { SetProp(0x6B0003, v); }
  double GetCenterY() { return Prop(0x6B0004); }
  void SetCenterY(double v) { SetProp(0x6B0004, v); }
};

class QUINDLE_API QuiSkewTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiSkewTransform)
  double GetAngleX() { return Prop(0x6C0001); }
  void SetAngleX(double v) { SetProp(0x6C0001, v); }
  double GetAngleY() { return Prop(0x6C0002); }
  void SetAngleY(double v) { SetProp(0x6C0002, v); }
  double GetCenterX() { return Prop(0x6C0003); }
  void SetCenterX(double v) { SetProp(0x6C0003, v); }
  double GetCenterY() { return Prop(0x6C0004); }
  void SetCenterY(double v) { SetProp(0x6C0004, v); }
};

class QUINDLE_API QuiTranslateTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiTranslateTransform)
  double GetOffsetX() { return Prop(0x6D0001); }
  void SetOffsetX(double v) { SetProp(0x6D0001, v); }
  double GetOffsetY() { return Prop(0x6D0002); }
  void SetOffsetY(double v) { SetProp(0x6D0002, v); }
};

class QUINDLE_API QuiPerspectiveTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiPerspectiveTransform)
  double GetEyeDist() { return Prop(0x6E0001); }
  void SetEyeDist(double v) { SetProp(0x6E0001, v); }
  double GetEROffset() { return Prop(0x6E0002); }
  void SetEROffset(double v) { SetProp(0x6E0002, v); }
  double GetAngleAxes() { return Prop(0x6E0003); }
  void SetAngleAxes(double v) { SetProp(0x6E0003, v); }
  double GetAngle() { return Prop(0x6E0004); }
  void SetAngle(double v) { SetProp(0x6E0004, v); }
  double GetCenterX() { return Prop(0x6E0005); }
  void SetCenterX(double v) { SetProp(0x6E0005, v); }
  double GetCenterY() { return Prop(0x6E0006); }
  void SetCenterY(double v) { SetProp(0x6E0006, v); }
};

struct Qui2DMatrix {
  double m11, m12, m13, m21, m22, m23, m31, m32, m33;
};

class QUINDLE_API QuiMatrixTransform : public QuiTransform {
 public:
  QUI_TRANSFORM_CLASS(QuiMatrixTransform)
  void Get2DMatrix(Qui2DMatrix &out);
  void Set2DMatrix(const Qui2DMatrix &m);
  void Identity();
  void Multiply(const Qui2DMatrix &m);
  signed char Inverse();
  void Translate(double dx, double dy);
  void Rotate(double angle) { RotateAt(angle, 0, 0); }
  void Scale(double sx, double sy) { ScaleAt(sx, sy, 0, 0); }
  void Skew(double ax, double ay) { SkewAt(ax, ay, 0, 0); }
  void RotateAt(double angle, double cx, double cy);
  void ScaleAt(double sx, double sy, double cx, double cy);
  void SkewAt(double ax, double ay, double cx, double cy);
  signed char TransformPoint(DPOINT &p);

 private:
  // M = M x T(-c) x k x T(c) about (origin x width + cx, origin y height + cy).
  void About(const QuiMatrix &k, double cx, double cy);
};

class QUINDLE_API QuiTransformGroup : public QuiTransform {
 public:
  ~QuiTransformGroup() override;
  QUI_TRANSFORM_CLASS(QuiTransformGroup)
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnNameScopeChanged() override;
  // Appends with a reference and becomes its parent; null is ignored.
  void RetainAddTransform(QuiTransform *transform);
  size_t GetCount() const { return members_.size(); }
  // The member at `index` (no reference), or null.
  QuiTransform *GetAt(size_t index) const { return index < members_.size() ? members_[index] : nullptr; }
  void _SetOriginX(double v) override;
  double _GetOriginX() override { return 0; }
  void _SetOriginY(double v) override;
  double _GetOriginY() override { return 0; }
  void _SetWidth(double v) override;
  double _GetWidth() override { return 0; }
  void _SetHeight(double v) override;
  double _GetHeight() override { return 0; }

 private:
  std::vector<QuiTransform *> members_;  // one reference each
};

#undef QUI_TRANSFORM_CLASS

// A new transform for a markup name ("RotateTransform" ... "TransformGroup"), or null.
QUINDLE_API QuiTransform *CreateTransform(const char *name);

}  // namespace PubQuindle

#endif
