// Render transforms: property tables, matrices about the centre, groups, and the refusal of
// parameters that give no finite matrix.
#include "quindle/QuiTransform.h"

#include <cmath>
#include <cstring>

#include "quindle/Convert.h"
#include "quindle/Element.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

namespace {

// Turns numeric properties into 3x3 matrices for rendering. Each transform class has a property
// table that drives parsing, name lookup and change detection. GetMatrix is the cached entry
// point: it calls the class's _GetMatrix and refuses a result that is not finite. A changed
// property, origin or size clears the cache of the transform and of the groups above it, because a
// group's matrix is the product of its members. Points are row vectors, so in a product the left
// factor acts first.
constexpr double kPi = 3.14159265358979323846;
// Factors from layout units to render units for the whole process, 1 until SetLayoutToRenderScale
// is called. HostWindow::SetLayoutPos multiplies sizes and positions by them.
double g_scale_x = 1, g_scale_y = 1;

const double kZero = 0, kOne = 1;
// Rows hold the name, id, type and a pointer to the default, so kZero and kOne must live as long
// as the tables. The _GetMatrix methods use some of these ids as literals, so an id changed here
// must change there too.
const PropTableRow kRotate[] = {{"Angle", 0x6A0001, VT_Double, &kZero, 0},
                                {"CenterX", 0x6A0002, VT_Double, &kZero, 0},
                                {"CenterY", 0x6A0003, VT_Double, &kZero, 0}};
const PropTableRow kScale[] = {{"ScaleX", 0x6B0001, VT_Double, &kOne, 0},
                               {"ScaleY", 0x6B0002, VT_Double, &kOne, 0},
                               {"CenterX", 0x6B0003, VT_Double, &kZero, 0},
                               {"CenterY", 0x6B0004, VT_Double, &kZero, 0}};
const PropTableRow kSkew[] = {{"AngleX", 0x6C0001, VT_Double, &kZero, 0},
                              {"AngleY", 0x6C0002, VT_Double, &kZero, 0},
                              {"CenterX", 0x6C0003, VT_Double, &kZero, 0},
                              {"CenterY", 0x6C0004, VT_Double, &kZero, 0}};
const PropTableRow kTranslate[] = {{"X", 0x6D0001, VT_Double, &kZero, 0}, {"Y", 0x6D0002, VT_Double, &kZero, 0}};
const PropTableRow kPerspective[] = {{"EyeDist", 0x6E0001, VT_Double, &kOne, 0},
                                     {"EROffset", 0x6E0002, VT_Double, &kOne, 0},
                                     {"AngleAxes", 0x6E0003, VT_Double, &kZero, 0},
                                     {"Angle", 0x6E0004, VT_Double, &kZero, 0},
                                     {"CenterX", 0x6E0005, VT_Double, &kZero, 0},
                                     {"CenterY", 0x6E0006, VT_Double, &kZero, 0}};
// These nine ids must stay consecutive and in row order, because Get2DMatrix and Set2DMatrix reach
// them by adding 0 to 8 to 0x710001.
const PropTableRow kMatrix[] = {{"M11", 0x710001, VT_Double, &kOne, 0},  {"M12", 0x710002, VT_Double, &kZero, 0},
                                {"M13", 0x710003, VT_Double, &kZero, 0}, {"M21", 0x710004, VT_Double, &kZero, 0},
                                {"M22", 0x710005, VT_Double, &kOne, 0},  {"M23", 0x710006, VT_Double, &kZero, 0},
                                {"M31", 0x710007, VT_Double, &kZero, 0}, {"M32", 0x710008, VT_Double, &kZero, 0},
                                {"M33", 0x710009, VT_Double, &kOne, 0}};

// Takes the row count from the array type, so a table that grows needs no change in the Table
// methods. The count pointer may be null.
template <size_t N>
const PropTableRow *Rows(const PropTableRow (&t)[N], int *count) {
  if (count) *count = static_cast<int>(N);
  return t;
}

QuiMatrix Mul(const QuiMatrix &a, const QuiMatrix &b) {
  QuiMatrix o;
  QuiMatrix::Multiply(a, b, o);
  return o;
}

// T(-c) x k x T(c)
QuiMatrix About(const QuiMatrix &k, DPOINT c) { return Mul(Mul(QuiTranslation(-c.x, -c.y), k), QuiTranslation(c.x, c.y)); }

// Rejects NaN as well as infinity, so one bad cell is enough to refuse the whole matrix.
bool Finite(const QuiMatrix &m) {
  for (double v : {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33})
    if (!std::isfinite(v)) return false;
  return true;
}

// An angle whose tangent is infinite (90 degrees plus a multiple of 180).
bool RightAngle(double degrees) { return std::fabs(std::fmod(std::fabs(degrees), 180.0) - 90.0) < 1e-9; }

// This is the X skew followed by the Y skew, which is where the tx * ty term comes from. With both
// angles at 45 the tangents are 1 and the upper cells are 1, 1, 1, 2. The determinant stays 1, so
// area is kept.
QuiMatrix SkewMatrix(double ax, double ay) {
  double tx = std::tan(ax * kPi / 180), ty = std::tan(ay * kPi / 180);
  return QuiMatrix{1, ty, 0, tx, 1 + tx * ty, 0, 0, 0, 1};
}

}  // namespace

void SetLayoutToRenderScale(double sx, double sy) { g_scale_x = sx, g_scale_y = sy; }
void GetLayoutToRenderScale(double &sx, double &sy) { sx = g_scale_x, sy = g_scale_y; }

void QuiTransform::_Destroy() {
  cache_.reset();
  DependencyObject::_Destroy();
}

// The base has no rows, so parsing, lookup and change detection find nothing until a subclass
// supplies a table.
const PropTableRow *QuiTransform::Table(int *count) const {
  if (count) *count = 0;
  return nullptr;
}

// Walks the class's own table rather than the markup, so attributes without a row are not looked
// at here. A missing or empty attribute leaves its property as it was.
signed char QuiTransform::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  int count = 0;
  const PropTableRow *rows = Table(&count);
  for (int i = 0; i < count; ++i) {
    const char *t = parser->GetAttribute(rows[i].name);
    if (!t || !*t) continue;
    // A markup extension gets the first chance at the text. If OnParseMarkupExtension does not
    // handle it, the same text goes on to be read as a number. The extension is released in both
    // cases, before the result is acted on.
    if (MarkupExtension *e = CreateMarkupExtension(t)) {
      bool handled = OnParseMarkupExtension(parser, rows[i].id, e) != 0;
      e->Release();
      if (handled) continue;
    }
    double v = Convert::ToDouble(t);
    SetValue(rows[i].id, VT_Double, &v);
  }
  return 1;
}

uint32_t QuiTransform::Property2Index(const char *name) {
  int count = 0;
  const PropTableRow *rows = Table(&count);  // sets count: call it before reading count
  const PropTableRow *row = FindPropTableRow(rows, count, name);
  // No table row has id 0, so 0 can stand for an unknown name.
  return row ? row->id : 0;
}

// An unknown name leaves *out untouched, while a value that cannot be created leaves it null. Both
// return 0.
signed char QuiTransform::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (!name || !text || !out) return 0;
  int count = 0;
  const PropTableRow *rows = Table(&count);  // sets count: call it before reading count
  const PropTableRow *row = FindPropTableRow(rows, count, name);
  if (!row) return 0;
  *out = QuiValue::CreateQuiValue(row->type, text);
  return *out != nullptr;
}

// Only ids from this class's table invalidate the matrix. A group has no rows, so its changes
// arrive from members through OnTransformChanged instead.
void QuiTransform::OnPropertyUpdated(uint32_t id) {
  int count = 0;
  const PropTableRow *rows = Table(&count);
  for (int i = 0; i < count; ++i)
    if (rows[i].id == id) return OnTransformChanged();
}

double QuiTransform::Prop(uint32_t id) {
  double v = 0;
  // When the read fails, whatever is in v is dropped and the result is 0, not the default from the
  // table.
  return GetValue(id, VT_Double, &v) ? v : 0.0;
}

DPOINT QuiTransform::Centre(uint32_t cx_id, uint32_t cy_id) {
  // The origin is a fraction of the element's size and is added to the explicit centre. CenterX 5
  // with origin 0.5 and width 200 gives 5 + 100 = 105.
  return DPOINT{Prop(cx_id) + origin_x_ * width_, Prop(cy_id) + origin_y_ * height_};
}

// On refusal out is left untouched and nothing is cached, so the next call computes again. Callers
// must check the result before using out.
signed char QuiTransform::GetMatrix(QuiMatrix &out) {
  if (cache_) {
    out = *cache_;
    return 1;
  }
  QuiMatrix m = matIdentity;
  if (!_GetMatrix(m) || !Finite(m)) return 0;
  cache_ = std::make_unique<QuiMatrix>(m);
  out = m;
  return 1;
}

// A transform that does not override this is refused by GetMatrix.
signed char QuiTransform::_GetMatrix(QuiMatrix &) { return 0; }

void QuiTransform::SetField(double &field, double v) {
  // Setting the same value again keeps the caches, here and in the groups above.
  if (field == v) return;
  field = v;
  ClearCacheMatrix();
}

void QuiTransform::_SetOriginX(double v) { SetField(origin_x_, v); }
void QuiTransform::_SetOriginY(double v) { SetField(origin_y_, v); }
void QuiTransform::_SetWidth(double v) { SetField(width_, v); }
void QuiTransform::_SetHeight(double v) { SetField(height_, v); }

// Climbs from this transform through its parent transforms and stops at the first parent of
// another kind. Unlike OnTransformChanged it does not notify the element.
void QuiTransform::ClearCacheMatrix() {
  for (DependencyObject *o = this; o; o = o->GetParent()) {
    auto *t = dynamic_cast<QuiTransform *>(o);
    if (!t) break;
    t->cache_.reset();
  }
}

// Clears the same chain as ClearCacheMatrix, then tells the element that owns the outermost
// transform that its final render transform is out of date. The climb ends at the first parent
// that is not a transform, whether or not it is an element.
void QuiTransform::OnTransformChanged() {
  cache_.reset();
  for (DependencyObject *o = GetParent(); o; o = o->GetParent()) {
    if (auto *t = dynamic_cast<QuiTransform *>(o)) {
      t->cache_.reset();
      continue;
    }
    if (auto *e = dynamic_cast<Element *>(o)) e->InvalidFinalRenderTransform();
    break;
  }
}

// Defines the class id, the copy and the table access for a transform whose state lies in its
// properties. The object from Copy carries the reference it was created with, which the caller
// must release.
#define QUI_TRANSFORM_COMMON(Name, id, table)                                    \
  uint32_t Name::_GetClassId() const { return id; }                              \
  Object *Name::Copy() {                                                         \
    auto *copy = new Name();                                                     \
    copy->_Copy(this);                                                           \
    return copy;                                                                 \
  }                                                                              \
  const PropTableRow *Name::Table(int *count) const { return Rows(table, count); }

QUI_TRANSFORM_COMMON(QuiRotateTransform, 106, kRotate)
QUI_TRANSFORM_COMMON(QuiScaleTransform, 107, kScale)
QUI_TRANSFORM_COMMON(QuiSkewTransform, 108, kSkew)
QUI_TRANSFORM_COMMON(QuiTranslateTransform, 109, kTranslate)
QUI_TRANSFORM_COMMON(QuiPerspectiveTransform, 110, kPerspective)
QUI_TRANSFORM_COMMON(QuiMatrixTransform, 113, kMatrix)

uint32_t QuiTransformGroup::_GetClassId() const { return 111; }
Object *QuiTransformGroup::Copy() {
  auto *copy = new QuiTransformGroup();
  copy->_Copy(this);
  return copy;
}
// A group has no properties of its own, and Rows needs a real array, so the macro above does not
// fit it.
const PropTableRow *QuiTransformGroup::Table(int *count) const {
  if (count) *count = 0;
  return nullptr;
}

signed char QuiRotateTransform::_GetMatrix(QuiMatrix &out) {
  out = About(QuiRotation(GetAngle()), Centre(0x6A0002, 0x6A0003));
  return 1;
}

signed char QuiScaleTransform::_GetMatrix(QuiMatrix &out) {
  // The centre stays fixed: with ScaleX 2 and centre x 10, a point at 10 moves to 0, scales to 0
  // and returns to 10, while a point at 15 ends at 20.
  out = About(QuiMatrix{GetScaleX(), 0, 0, 0, GetScaleY(), 0, 0, 0, 1}, Centre(0x6B0003, 0x6B0004));
  return 1;
}

signed char QuiSkewTransform::_GetMatrix(QuiMatrix &out) {
  double ax = GetAngleX(), ay = GetAngleY();
  // The test has to be on the angle, because std::tan of 90 degrees in doubles is a huge but
  // finite number that Finite would let through.
  if (RightAngle(ax) || RightAngle(ay)) return 0;  // an infinite tangent: refused
  out = About(SkewMatrix(ax, ay), Centre(0x6C0003, 0x6C0004));
  return 1;
}

signed char QuiTranslateTransform::_GetMatrix(QuiMatrix &out) {
  // A shift has no fixed point, so the centre, origin and size play no part.
  out = QuiTranslation(GetOffsetX(), GetOffsetY());
  return 1;
}

signed char QuiPerspectiveTransform::_GetMatrix(QuiMatrix &out) {
  double eye = GetEyeDist();
  if (eye == 0) return 0;  // no finite projection: refused
  double b = GetAngleAxes(), p = GetAngle() * kPi / 180;
  // For a point (x, y, 1) the last column gives w = 1 + y * sin(p) / eye, and dividing by w makes
  // the depth. With Angle 30 and EyeDist 100, y = 100 gives w = 1.5, so an x of 30 lands at 20.
  // Angle 0 gives the identity.
  QuiMatrix P{1, 0, 0, 0, std::cos(p) + (GetEROffset() / eye) * std::sin(p), std::sin(p) / eye, 0, 0, 1};
  // Turning by -b lays the tilt axis on the x axis, where P works, and turning by b puts it back.
  out = About(Mul(Mul(QuiRotation(-b), P), QuiRotation(b)), Centre(0x6E0005, 0x6E0006));
  return 1;
}

signed char QuiMatrixTransform::_GetMatrix(QuiMatrix &out) {
  Qui2DMatrix m;
  Get2DMatrix(m);
  out = QuiMatrix{m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
  return 1;
}

void QuiMatrixTransform::Get2DMatrix(Qui2DMatrix &out) {
  double *v = &out.m11;
  // Steps through the nine doubles of Qui2DMatrix in declaration order, m11 to m33. For example i
  // = 5 reads 0x710006, which is M23.
  for (int i = 0; i < 9; ++i) v[i] = Prop(0x710001 + static_cast<uint32_t>(i));
}

void QuiMatrixTransform::Set2DMatrix(const Qui2DMatrix &m) {
  const double *v = &m.m11;
  for (int i = 0; i < 9; ++i) SetProp(0x710001 + static_cast<uint32_t>(i), v[i]);
}

void QuiMatrixTransform::Identity() { Set2DMatrix(Qui2DMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// Appends m after the current matrix: a scale by 2 followed by a translation of 5 takes x = 1 to
// 7. The current cells come straight from the properties, not from the cache, and the product is
// complete before the first cell is written back.
void QuiMatrixTransform::Multiply(const Qui2DMatrix &m) {
  QuiMatrix a;
  _GetMatrix(a);
  QuiMatrix o = Mul(a, QuiMatrix{m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
  Set2DMatrix(Qui2DMatrix{o.m11, o.m12, o.m13, o.m21, o.m22, o.m23, o.m31, o.m32, o.m33});
}

signed char QuiMatrixTransform::Inverse() {
  QuiMatrix a, inv;
  _GetMatrix(a);
  // A matrix with no inverse is left as it was, and the caller gets 0.
  if (!QuiMatrix::Inverse(a, inv)) return 0;
  Set2DMatrix(Qui2DMatrix{inv.m11, inv.m12, inv.m13, inv.m21, inv.m22, inv.m23, inv.m31, inv.m32, inv.m33});
  return 1;
}

void QuiMatrixTransform::Translate(double dx, double dy) {
  QuiMatrix t = QuiTranslation(dx, dy);
  Multiply(Qui2DMatrix{t.m11, t.m12, t.m13, t.m21, t.m22, t.m23, t.m31, t.m32, t.m33});
}

void QuiMatrixTransform::About(const QuiMatrix &k, double cx, double cy) {
  // The qualified name is needed because this member hides the free function. The origin and size
  // are folded into the cells at the time of the call, so a later change of either does not move
  // what was already applied.
  QuiMatrix t = PubQuindle::About(k, DPOINT{GetOriginX() * GetWidth() + cx, GetOriginY() * GetHeight() + cy});
  Multiply(Qui2DMatrix{t.m11, t.m12, t.m13, t.m21, t.m22, t.m23, t.m31, t.m32, t.m33});
}

void QuiMatrixTransform::RotateAt(double angle, double cx, double cy) { About(QuiRotation(angle), cx, cy); }
void QuiMatrixTransform::ScaleAt(double sx, double sy, double cx, double cy) {
  About(QuiMatrix{sx, 0, 0, 0, sy, 0, 0, 0, 1}, cx, cy);
}
void QuiMatrixTransform::SkewAt(double ax, double ay, double cx, double cy) {
  // A skew with an infinite tangent is dropped without a report, and the matrix keeps its value.
  if (RightAngle(ax) || RightAngle(ay)) return;
  About(SkewMatrix(ax, ay), cx, cy);
}

signed char QuiMatrixTransform::TransformPoint(DPOINT &p) {
  QuiMatrix m;
  _GetMatrix(m);
  return m.TransformPoint(p);
}

QuiTransformGroup::~QuiTransformGroup() {
  // Gives back the references taken in RetainAddTransform. After _Destroy the list is empty and
  // nothing happens here.
  for (QuiTransform *t : members_) t->Release();
}

signed char QuiTransformGroup::_GetMatrix(QuiMatrix &out) {
  out = matIdentity;
  // Members act in list order, the first one first. Scale 2 then translate 10 takes x = 3 to 16,
  // and the reverse order gives 26. An empty group is the identity, not a refusal.
  for (QuiTransform *t : members_) {
    QuiMatrix m;
    if (t->GetMatrix(m)) out = Mul(out, m);  // a refused member counts as none
  }
  return 1;
}

void QuiTransformGroup::_Copy(Object *source) {
  QuiTransform::_Copy(source);
  auto *from = dynamic_cast<QuiTransformGroup *>(source);
  if (!from) return;
  // Members are copied, not shared, since a transform has a single parent. RetainAddTransform
  // takes its own reference, so the one from Copy must be released or the member would leak.
  for (QuiTransform *t : from->members_) {
    auto *copy = static_cast<QuiTransform *>(t->Copy());
    RetainAddTransform(copy);
    copy->Release();
  }
}

void QuiTransformGroup::_Destroy() {
  // The list is emptied before any member is touched, so a call back into this group during the
  // loop finds no members. Each member loses its parent before it is destroyed.
  auto members = std::move(members_);
  members_.clear();
  for (QuiTransform *t : members) {
    t->RetainSetParent(nullptr);
    t->Destroy();
  }
  QuiTransform::_Destroy();
}

void QuiTransformGroup::OnNameScopeChanged() {
  QuiTransform::OnNameScopeChanged();
  for (QuiTransform *t : members_) t->UpdateNameScope();
}

// The parent link is what lets a change in the member reach the caches above and the element. Null
// is ignored, but a transform added twice is listed twice and acts twice.
void QuiTransformGroup::RetainAddTransform(QuiTransform *transform) {
  if (!transform) return;
  members_.push_back(QuiRetain(transform));
  transform->RetainSetParent(this);
  OnTransformChanged();
}

// The group keeps no origin or size of its own and hands them to the members present at the time
// of the call.
void QuiTransformGroup::_SetOriginX(double v) {
  for (QuiTransform *t : members_) t->SetOriginX(v);
}
void QuiTransformGroup::_SetOriginY(double v) {
  for (QuiTransform *t : members_) t->SetOriginY(v);
}
void QuiTransformGroup::_SetWidth(double v) {
  for (QuiTransform *t : members_) t->SetWidth(v);
}
void QuiTransformGroup::_SetHeight(double v) {
  for (QuiTransform *t : members_) t->SetHeight(v);
}

// Names are matched exactly, including case. Null or an unknown name gives null, and otherwise the
// caller owns the new object's reference.
QuiTransform *CreateTransform(const char *name) {
  if (!name) return nullptr;
  if (!std::strcmp(name, "RotateTransform")) return new QuiRotateTransform();
  if (!std::strcmp(name, "ScaleTransform")) return new QuiScaleTransform();
  if (!std::strcmp(name, "SkewTransform")) return new QuiSkewTransform();
  if (!std::strcmp(name, "TranslateTransform")) return new QuiTranslateTransform();
  if (!std::strcmp(name, "PerspectiveTransform")) return new QuiPerspectiveTransform();
  if (!std::strcmp(name, "MatrixTransform")) return new QuiMatrixTransform();
  if (!std::strcmp(name, "TransformGroup")) return new QuiTransformGroup();
  return nullptr;
}

// The row counts in these calls are written by hand, so adding a row to a table means raising its
// number here as well.
void InsertRotateTransformDefProp() { InsertDefPropTable(kRotate, 3); }
void InsertScaleTransformDefProp() { InsertDefPropTable(kScale, 4); }
void InsertSkewTransformDefProp() { InsertDefPropTable(kSkew, 4); }
void InsertTranslateTransformDefProp() { InsertDefPropTable(kTranslate, 2); }
void InsertPerspectiveTransformDefProp() { InsertDefPropTable(kPerspective, 6); }
void InsertMatrixTransformDefProp() { InsertDefPropTable(kMatrix, 9); }

}  // namespace PubQuindle
