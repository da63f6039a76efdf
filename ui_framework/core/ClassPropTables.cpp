// Registration of the other classes' property tables. The tables of the controls, item views,
// animations and transforms arrive with those classes; until then their functions
// register nothing, except the single-identifier registrations whose rows are fixed here. The
// panels register theirs in controls/, the timelines and From-To-By animations in host/.
#include "quindle/QuiDefaultProp.h"

namespace PubQuindle {

namespace {
const signed char kTrue = 1, kFalse = 0;
const char *const kEmptyText = "";
const double kOne = 1.0;
const double kZero = 0.0;
const uint32_t kZeroDword = 0;
const int64_t kZeroLong = 0;
const DRect kZeroRect{};
const DPOINT kZeroPoint{};
}  // namespace

void InsertButtonDefProp() {
  QuiDefaultProp::InsertDefProp(0x30001, VT_Str, &kEmptyText);
  QuiDefaultProp::InsertDefProp(0x30002, VT_Bool, &kFalse);
}
void InsertPreMergeEleDefProp() { QuiDefaultProp::InsertDefProp(0x740001, VT_Bool, &kTrue); }
// The second name's identifier is left out: the carousel's proxies, registered later, hold a
// double there (the first registration wins).
void InsertFadeInOutDefProp() {
  QuiDefaultProp::InsertDefProp(0x620001, VT_Str, &kEmptyText);
  QuiDefaultProp::InsertDefProp(0x620003, VT_Double, &kOne);
}
void InsertListCtrlDefProp() {
  QuiDefaultProp::InsertDefProp(0x4C2001, VT_Bool, &kTrue);
  QuiDefaultProp::InsertDefProp(0x4C2002, VT_Bool, &kTrue);
}
void InsertCheckBoxDefProp() { QuiDefaultProp::InsertDefProp(0x210001, VT_Bool, &kFalse); }
// Each key frame's "Value" row carries its type's zero; "KeyTime" is an object without default.
void InsertDoubleKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x360001, VT_Double, &kZero); }
// The spline key frames register one object-typed identifier without default: nothing.
void InsertSplineDoubleKeyFrameDefProp() {}
void InsertColorKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x3A0001, VT_Dword, &kZeroDword); }
void InsertSplineColorKeyFrameDefProp() {}
void InsertLongKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x3E0001, VT_Long, &kZeroLong); }
void InsertSplineLongKeyFrameDefProp() {}
void InsertDRectKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x420001, VT_DRect, &kZeroRect); }
void InsertSplineDRectKeyFrameDefProp() {}
void InsertDPointKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x460001, VT_DPoint, &kZeroPoint); }
void InsertSplineDPointKeyFrameDefProp() {}
void InsertBoolKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x540001, VT_Bool, &kFalse); }
void InsertUIPathKeyFrameDefProp() { QuiDefaultProp::InsertDefProp(0x570001, VT_Str, &kEmptyText); }
void InsertMultiplyAlphaDefProp() {
  QuiDefaultProp::InsertDefProp(0x730001, VT_Str, &kEmptyText);
  QuiDefaultProp::InsertDefProp(0x730002, VT_Str, &kEmptyText);
  QuiDefaultProp::InsertDefProp(0x730003, VT_Double, &kOne);
  QuiDefaultProp::InsertDefProp(0x730004, VT_Bool, &kFalse);
}
void InsertTemplateGridDefProp() { QuiDefaultProp::InsertDefProp(0xD2001, VT_Bool, &kTrue); }
void InsertTextBlockDefProp() { QuiDefaultProp::InsertDefProp(0x110001, VT_Str, &kEmptyText); }
void InsertToolTipsDefProp() { QuiDefaultProp::InsertDefProp(0x760001, VT_Str, &kEmptyText); }

void InsertAllDefProp() {
  static void (*const kOrder[])() = {
      InsertEleDefProp, InsertButtonDefProp, InsertDockPanelDefProp, InsertPreMergeEleDefProp,
      InsertFadeInOutDefProp, InsertImageDefProp, InsertListCtrlDefProp, InsertCheckBoxDefProp,
      InsertColumnDefinitionDefProp, InsertRowDefinitionDefProp, InsertDoubleKeyFrameDefProp,
      InsertSplineDoubleKeyFrameDefProp, InsertColorKeyFrameDefProp, InsertSplineColorKeyFrameDefProp,
      InsertLongKeyFrameDefProp, InsertSplineLongKeyFrameDefProp, InsertDRectKeyFrameDefProp,
      InsertSplineDRectKeyFrameDefProp, InsertDPointKeyFrameDefProp, InsertSplineDPointKeyFrameDefProp,
      InsertBoolKeyFrameDefProp, InsertUIPathKeyFrameDefProp, InsertTimelineDefProp,
      InsertDoubleAnimationDefProp, InsertColorAnimationDefProp, InsertLongAnimationDefProp,
      InsertDPointAnimationDefProp, InsertDRectAnimationDefProp, InsertRotateTransformDefProp,
      InsertScaleTransformDefProp, InsertSkewTransformDefProp, InsertTranslateTransformDefProp,
      InsertPerspectiveTransformDefProp, InsertMatrixTransformDefProp, InsertMultiplyAlphaDefProp,
      InsertMultiTemplateGridDefProp, InsertPanelDefProp, InsertPhotoViewerDefProp,
      InsertScrollBarDefProp, InsertScrollPanelDefProp, InsertTemplateGridDefProp,
      InsertTextBlockDefProp, InsertTurnerPreElementDefProp, InsertWrapPanelDefProp,
      InsertTurnerDefProp, InsertToolTipsDefProp, InsertQui3DWallDefProp};
  for (auto insert : kOrder) insert();
}

}  // namespace PubQuindle
