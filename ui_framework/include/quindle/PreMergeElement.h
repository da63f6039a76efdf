// Cache elements: elements that draw other elements through those elements' render caches.
// FadeInOut cross-fades two named elements; MultiplyAlpha multiplies a named layer by the
// alpha of a named mask.
//
// Public header. Main thread only.
#ifndef QUINDLE_PREMERGEELEMENT_H
#define QUINDLE_PREMERGEELEMENT_H

#include <memory>
#include <string>

#include "quindle/Element.h"
#include "quindle/QuiMatrix.h"

namespace PubQuindle {

class QuiPreMerge;

enum : uint32_t {
  kPropPreMergeAvailable = 0x740001,
  kPropFadeFirstEle = 0x620001,
  kPropFadeSecondEle = 0x620002,
  kPropFadeTransparence = 0x620003,
  kPropMultiplyLayerEle = 0x730001,
  kPropMultiplyAlphaEle = 0x730002,
  kPropMultiplyOpacity = 0x730003,
  kPropMultiplyReverseAlpha = 0x730004,
};

// Takes no part in layout, is hit only through what it shows, and names the element whose
// render transform roots its own.
class QUINDLE_API PreMergeElement : public Element {
 public:
  PreMergeElement();
  uint32_t _GetClassId() const override { return 116; }
  const char *GetClassName() const override { return "PreMergeElement"; }
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  signed char Parse(QuiParser *parser) override;
  signed char IsRootElementForRenderTransform(Element *element) override;
  signed char BeIgnoreLayout() override { return 1; }
  signed char _HitTestForSelf(DPOINT layout_point, Element **out) override;
  virtual signed char _HitTestForSourceElement(DPOINT layout_point, Element **out);

  void SetRootRenderTransformElementName(const char *name);
  void SetAvailable(signed char on) { UpdateValue(kPropPreMergeAvailable, VT_Bool, &on); }
  signed char GetAvailable();
  signed char SameActualFrame(const DRect &frame);

 protected:
  // Gives up `element` and its cache (as owner); both are cleared.
  void ReleaseElePreMerge(Element *&element, QuiPreMerge *&cache);
  // Finds `name` in the name scope and becomes an owner of its cache.
  void AssociateByName(uint32_t name_id, Element *&element, QuiPreMerge *&cache);
  // The drawing matrix of `cache` under the remembered render rectangle: its rectangle's size
  // over the render size, merged with the render transform at the rectangle's corner; null
  // without a texture, a render size or a cache rectangle.
  std::unique_ptr<QuiMatrix> MakeCacheMatrix(QuiPreMerge *cache);
  // Window bounds of the unit quad under `m` for a render rectangle `render`.
  static DRect QuadBounds(const QuiMatrix &m, const DRect &render);
  static void LoadModelView(const QuiMatrix &m);
  // Takes `frame` as the actual rectangle under the remembered render rectangle, with a new
  // render transform when it moved, and runs a move pass (a shown cache changed).
  void FollowFrame(const DRect &frame);
  // Window rendering rectangle remembered at the last world-matrix pass.
  DRect remembered_render_{0, 0, 0, 0};

 private:
  std::string root_name_;
};

class QUINDLE_API FadeInOut : public PreMergeElement {
 public:
  FadeInOut();
  ~FadeInOut() override;
  uint32_t _GetClassId() const override { return 98; }
  const char *GetClassName() const override { return "FadeInOut"; }
  Object *Copy() override;
  void _Destroy() override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  signed char Parse(QuiParser *parser) override;
  void OnPropertyUpdated(uint32_t id) override;
  void OnNameScopeChanged() override;
  void OnWindowChanged() override;
  void PreMergeContentsChanged(QuiPreMerge *cache) override;
  void PreMergeReportDepend() override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void PrepareAndRenderSelf(Object *target) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  DRect CalcVtxWndBounds() const override;
  signed char _HitTestForSourceElement(DPOINT layout_point, Element **out) override;

  void SetTranspance(double v);
  double GetTranspance();
  void SetFirstElement(const char *name) { UpdateValue(kPropFadeFirstEle, VT_Str, &name); }
  void SetSecondElement(const char *name) { UpdateValue(kPropFadeSecondEle, VT_Str, &name); }
  Element *GetFirstElement() const { return first_; }
  Element *GetSecondElement() const { return second_; }
  QuiPreMerge *GetFirstCache() const { return first_cache_; }
  QuiPreMerge *GetSecondCache() const { return second_cache_; }
  // The frame covering both shown caches' target rectangles; true when nothing moved.
  signed char CalcArrangeSelf();
  // Opacity bytes of the two drawings at the current Transparence (255 * t, 255 * (1 - t)).
  static uint8_t FirstOpacity(double t);
  static uint8_t SecondOpacity(double t);

 private:
  void UpdateParams();
  void ReleaseAll();
  Element *first_ = nullptr, *second_ = nullptr;  // one reference each
  QuiPreMerge *first_cache_ = nullptr, *second_cache_ = nullptr;  // this element owns them
  std::unique_ptr<QuiMatrix> first_matrix_, second_matrix_;
  const QuiMatrix *drawing_ = nullptr;
  uint8_t arrange_pending_ = 1;
};

class QUINDLE_API MultiplyAlpha : public PreMergeElement {
 public:
  MultiplyAlpha();
  ~MultiplyAlpha() override;
  uint32_t _GetClassId() const override { return 115; }
  const char *GetClassName() const override { return "MultiplyAlpha"; }
  Object *Copy() override;
  void _Destroy() override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  signed char Parse(QuiParser *parser) override;
  void OnPropertyUpdated(uint32_t id) override;
  void OnNameScopeChanged() override;
  void OnWindowChanged() override;
  void PreMergeContentsChanged(QuiPreMerge *cache) override;
  void PreMergeReportDepend() override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void PrepareAndRenderSelf(Object *target) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  DRect CalcVtxWndBounds() const override;
  signed char _HitTestForSourceElement(DPOINT layout_point, Element **out) override;

  signed char IsReverseAlpha();
  void SetLayerElement(const char *name) { UpdateValue(kPropMultiplyLayerEle, VT_Str, &name); }
  void SetAlphaElement(const char *name) { UpdateValue(kPropMultiplyAlphaEle, VT_Str, &name); }
  Element *GetLayerElement() const { return layer_; }
  Element *GetMaskElement() const { return alpha_; }
  // With both rectangles: the layer rectangle when reversed, else the intersection; with
  // either missing `out` is left as it is.
  static void CalcDRect(const DRect *layer, const DRect *alpha, bool reverse, DRect *out);
  // The drawing matrix: the shown rectangle R in device coordinates over the element's own.
  signed char CalcMatrix(QuiMatrix &out);

 private:
  void UpdateParams();
  void ReleaseAll();
  Element *layer_ = nullptr, *alpha_ = nullptr;
  QuiPreMerge *layer_cache_ = nullptr, *alpha_cache_ = nullptr;
  std::unique_ptr<QuiMatrix> matrix_;
};

}  // namespace PubQuindle

#endif
