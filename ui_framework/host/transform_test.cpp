// Render transforms and matrices: the mapping table, group order, the sub-transform, transform
// roots, cached matrices, refused parameters, inverses (affine, general, singular), the affine
// toolkit and its angle and rectangle rules. Expected points come from the plain formulas
// written out here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "../core/quindle_test_util.h"
#include "quindle/QuiMatrix.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiTransform.h"

using namespace PubQuindle;

namespace {

constexpr double kPi = 3.14159265358979323846;

DPOINT Map(const QuiMatrix &m, DPOINT p) {
  EXPECT_TRUE(m.TransformPoint(p));
  return p;
}

// An element at (x, y) of size w x h with a window, laid out.
Element *Placed(quindle_test::ScopedLayout &scoped, Window *w, DRect r) {
  auto *e = new Element();
  quindle_test::PlaceInWindow(e, w, r);
  scoped.Settle();
  return e;
}

// Clockwise rotation about c in y-down coordinates, written out.
DPOINT RotateAbout(DPOINT p, DPOINT c, double degrees) {
  double a = degrees * kPi / 180, x = p.x - c.x, y = p.y - c.y;
  return DPOINT{c.x + x * std::cos(a) - y * std::sin(a), c.y + x * std::sin(a) + y * std::cos(a)};
}

struct MapCase {
  const char *name;
  std::function<QuiTransform *()> make;
  DPOINT origin;  // RenderTransformOrigin
  DRect rect;
  DPOINT in, out;
};

TEST(RenderTransforms, MappingTable) {
  auto rotate = [](double angle, double cx, double cy) {
    auto *t = new QuiRotateTransform();
    t->SetAngle(angle), t->SetCenterX(cx), t->SetCenterY(cy);
    return static_cast<QuiTransform *>(t);
  };
  auto translate = [](double x, double y) {
    auto *t = new QuiTranslateTransform();
    t->SetOffsetX(x), t->SetOffsetY(y);
    return static_cast<QuiTransform *>(t);
  };
  auto group = [](std::vector<QuiTransform *> members) {
    auto *g = new QuiTransformGroup();
    for (QuiTransform *m : members) g->RetainAddTransform(m), m->Release();
    return static_cast<QuiTransform *>(g);
  };
  const DPOINT rotated = RotateAbout({0, 0}, {50, 25}, 90);
  const MapCase cases[] = {
      {"rotate 90 about the centre", [&] { return rotate(90, 0, 0); }, {0.5, 0.5}, {0, 0, 100, 50}, {0, 0}, {75, -25}},
      {"rotate 90 about the centre, written out", [&] { return rotate(90, 0, 0); }, {0.5, 0.5}, {0, 0, 100, 50},
       {0, 0}, rotated},
      {"rotate 30 at (20, 10) by CenterX", [&] { return rotate(30, 5, 0); }, {0, 0}, {20, 10, 120, 60}, {40, 30},
       RotateAbout({40, 30}, {25, 10}, 30)},
      {"scale 2 at CenterX 10: x 10 stays", [] {
         auto *t = new QuiScaleTransform();
         t->SetScaleX(2), t->SetCenterX(10);
         return static_cast<QuiTransform *>(t);
       }, {0, 0}, {0, 0, 100, 50}, {10, 0}, {10, 0}},
      {"scale 2 at CenterX 10: x 20 to 30", [] {
         auto *t = new QuiScaleTransform();
         t->SetScaleX(2), t->SetCenterX(10);
         return static_cast<QuiTransform *>(t);
       }, {0, 0}, {0, 0, 100, 50}, {20, 5}, {30, 5}},
      {"skew 45/45: (1, 0) to (1, 1)", [] {
         auto *t = new QuiSkewTransform();
         t->SetAngleX(45), t->SetAngleY(45);
         return static_cast<QuiTransform *>(t);
       }, {0, 0}, {0, 0, 100, 50}, {1, 0}, {1, 1}},
      {"skew 45/45: (0, 1) to (1, 2)", [] {
         auto *t = new QuiSkewTransform();
         t->SetAngleX(45), t->SetAngleY(45);
         return static_cast<QuiTransform *>(t);
       }, {0, 0}, {0, 0, 100, 50}, {0, 1}, {1, 2}},
      {"translate then rotate", [&] { return group({translate(10, 0), rotate(90, 0, 0)}); }, {0, 0}, {0, 0, 100, 50},
       {0, 0}, {0, 10}},
      {"rotate then translate", [&] { return group({rotate(90, 0, 0), translate(10, 0)}); }, {0, 0}, {0, 0, 100, 50},
       {0, 0}, {10, 0}},
      {"translate at (30, 40)", [&] { return translate(5, -5); }, {0.5, 0.5}, {30, 40, 130, 90}, {30, 40}, {35, 35}},
      {"matrix transform", [] {
         auto *t = new QuiMatrixTransform();
         t->Set2DMatrix(Qui2DMatrix{2, 0, 0, 0, 3, 0, 1, 1, 1});
         return static_cast<QuiTransform *>(t);
       }, {0, 0}, {0, 0, 10, 10}, {1, 1}, {3, 4}},
      {"perspective without tilt", [] { return static_cast<QuiTransform *>(new QuiPerspectiveTransform()); },
       {0.5, 0.5}, {0, 0, 100, 50}, {10, 20}, {10, 20}},
  };
  for (const MapCase &c : cases) {
    quindle_test::ScopedLayout scoped;
    Window *w = new Window();
    Element *e = Placed(scoped, w, c.rect);
    e->SetValue(kPropRenderTransformOrigin, VT_DPoint, &c.origin);
    QuiTransform *t = c.make();
    e->RetainSetRenderTransform(t);
    t->Release();
    scoped.Settle();
    QuiMatrix m;
    ASSERT_TRUE(e->GetFinalRenderMatrix(m)) << c.name;
    DPOINT got = Map(m, c.in);
    EXPECT_NEAR(got.x, c.out.x, 1e-9) << c.name;
    EXPECT_NEAR(got.y, c.out.y, 1e-9) << c.name;
    e->Destroy();
    w->Destroy();
  }
}

TEST(RenderTransforms, ClassesAndTables) {
  quindle_test::ScopedLayout scoped;
  struct Row {
    const char *markup;
    uint32_t class_id;
    const char *property;
    uint32_t id;
    double def;
  } rows[] = {{"RotateTransform", 106, "CenterY", 0x6A0003, 0},  {"ScaleTransform", 107, "ScaleY", 0x6B0002, 1},
              {"SkewTransform", 108, "AngleX", 0x6C0001, 0},    {"TranslateTransform", 109, "Y", 0x6D0002, 0},
              {"PerspectiveTransform", 110, "EROffset", 0x6E0002, 1}, {"MatrixTransform", 113, "M33", 0x710009, 1},
              {"TransformGroup", 111, nullptr, 0, 0}};
  for (const Row &r : rows) {
    QuiTransform *t = CreateTransform(r.markup);
    ASSERT_NE(t, nullptr) << r.markup;
    EXPECT_EQ(t->GetClassId(), r.class_id) << r.markup;
    EXPECT_EQ(t->Property2Index("Nope"), 0u) << r.markup;
    EXPECT_EQ(t->Property2Index(nullptr), 0u) << r.markup;
    QuiValue *v = nullptr;
    EXPECT_EQ(t->ParseValue("Nope", "1", &v), 0) << r.markup;
    if (r.property) {
      EXPECT_EQ(t->Property2Index(r.property), r.id) << r.markup;
      double d = -1;
      EXPECT_TRUE(t->GetValue(r.id, VT_Double, &d));
      EXPECT_EQ(d, r.def) << r.markup;  // the registered default
      ASSERT_EQ(t->ParseValue(r.property, "2.5", &v), 1) << r.markup;
      v->GetDouble(&d);
      EXPECT_EQ(d, 2.5);
      v->Release();
    }
    QuiMatrix m;
    EXPECT_EQ(t->GetMatrix(m), 1) << r.markup;
    EXPECT_EQ(t->GetMatrix(m), 1) << r.markup;  // from the cache
    t->Destroy();
  }
  EXPECT_EQ(CreateTransform("Transform"), nullptr);
  EXPECT_EQ(CreateTransform("rotateTransform"), nullptr);
}

// A translation that counts how often its matrix is built.
class CountingTranslate : public QuiTranslateTransform {
 public:
  signed char _GetMatrix(QuiMatrix &out) override {
    ++builds;
    return QuiTranslateTransform::_GetMatrix(out);
  }
  int builds = 0;
};

TEST(RenderTransforms, MatrixIsBuiltOnceUntilItChanges) {
  quindle_test::ScopedLayout scoped;
  auto *t = new CountingTranslate();
  t->SetOffsetX(4);
  QuiMatrix m;
  ASSERT_TRUE(t->GetMatrix(m));
  ASSERT_TRUE(t->GetMatrix(m));
  EXPECT_EQ(t->builds, 1);  // the second came from the cache
  EXPECT_EQ(m.m31, 4);
  t->SetOffsetX(9);  // a property change drops the cache when its notification runs
  scoped.Settle();
  ASSERT_TRUE(t->GetMatrix(m));
  EXPECT_EQ(t->builds, 2);
  EXPECT_EQ(m.m31, 9);
  t->SetOriginX(0.5);  // so does a new origin
  t->SetOriginX(0.5);  // an equal one does not
  ASSERT_TRUE(t->GetMatrix(m));
  ASSERT_TRUE(t->GetMatrix(m));
  EXPECT_EQ(t->builds, 3);
  t->Destroy();
}

// The matrix transform's own operations against the row-vector formulas written out:
// (x, y, 1) x M, then the division by the third component.
TEST(RenderTransforms, MatrixTransformOperations) {
  quindle_test::ScopedLayout scoped;
  auto get = [](QuiMatrixTransform *t) {
    Qui2DMatrix m;
    t->Get2DMatrix(m);
    return std::vector<double>{m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
  };
  auto map = [](QuiMatrixTransform *t, double x, double y) {
    DPOINT p{x, y};
    EXPECT_TRUE(t->TransformPoint(p));
    return p;
  };
  const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto *t = new QuiMatrixTransform();
  EXPECT_EQ(get(t), identity);  // the registered defaults
  t->Set2DMatrix(Qui2DMatrix{2, 3, 0.5, 4, 5, 0.25, 6, 7, 2});
  EXPECT_EQ(get(t), (std::vector<double>{2, 3, 0.5, 4, 5, 0.25, 6, 7, 2}));
  // (1, 2) -> (2 + 8 + 6, 3 + 10 + 7, 0.5 + 0.5 + 2) = (16, 20, 3), divided by 3.
  DPOINT p = map(t, 1, 2);
  EXPECT_DOUBLE_EQ(p.x, 16.0 / 3);
  EXPECT_DOUBLE_EQ(p.y, 20.0 / 3);
  t->Identity();
  EXPECT_EQ(get(t), identity);
  // Translate, then Multiply by a scale: M = T(3, 4) x S(2, 5).
  t->Translate(3, 4);
  EXPECT_EQ(get(t), (std::vector<double>{1, 0, 0, 0, 1, 0, 3, 4, 1}));
  t->Multiply(Qui2DMatrix{2, 0, 0, 0, 5, 0, 0, 0, 1});
  EXPECT_EQ(get(t), (std::vector<double>{2, 0, 0, 0, 5, 0, 6, 20, 1}));
  p = map(t, 1, 1);
  EXPECT_EQ(p.x, 8);
  EXPECT_EQ(p.y, 25);
  // Inverse of the affine matrix maps the image back; a singular matrix is left alone.
  ASSERT_TRUE(t->Inverse());
  p = map(t, 8, 25);
  EXPECT_DOUBLE_EQ(p.x, 1);
  EXPECT_DOUBLE_EQ(p.y, 1);
  t->Set2DMatrix(Qui2DMatrix{0, 0, 0, 0, 1, 0, 1, 2, 1});
  EXPECT_FALSE(t->Inverse());
  EXPECT_EQ(get(t), (std::vector<double>{0, 0, 0, 0, 1, 0, 1, 2, 1}));
  // Rotation by 90 about the centre of a 100 x 50 box with origin (0.5, 0.5): (0, 0) -> (75, -25).
  t->Identity();
  t->SetOriginX(0.5);
  t->SetOriginY(0.5);
  t->SetWidth(100);
  t->SetHeight(50);
  t->Rotate(90);
  p = map(t, 0, 0);
  EXPECT_NEAR(p.x, 75, 1e-9);
  EXPECT_NEAR(p.y, -25, 1e-9);
  // RotateAt adds its point to the origin's: about (50 + 10, 25 - 5).
  t->Identity();
  t->RotateAt(30, 10, -5);
  DPOINT want = RotateAbout(DPOINT{7, 3}, DPOINT{60, 20}, 30);
  p = map(t, 7, 3);
  EXPECT_NEAR(p.x, want.x, 1e-9);
  EXPECT_NEAR(p.y, want.y, 1e-9);
  // Scale about (50 + 10, 25): x' = 60 + 2 (x - 60), y' = 25 + 3 (y - 25).
  t->Identity();
  t->ScaleAt(2, 3, 10, 0);
  p = map(t, 70, 26);
  EXPECT_NEAR(p.x, 80, 1e-9);
  EXPECT_NEAR(p.y, 28, 1e-9);
  t->Identity();
  t->Scale(2, 3);  // about the origin's point (50, 25)
  p = map(t, 51, 26);
  EXPECT_NEAR(p.x, 52, 1e-9);
  EXPECT_NEAR(p.y, 28, 1e-9);
  // Skew about (50, 25): x skewed first, then y with the skewed x.
  t->Identity();
  t->Skew(45, 45);
  p = map(t, 51, 25);  // (1, 0) from the centre -> (1, 1)
  EXPECT_NEAR(p.x, 51, 1e-9);
  EXPECT_NEAR(p.y, 26, 1e-9);
  p = map(t, 50, 26);  // (0, 1) -> (1, 2)
  EXPECT_NEAR(p.x, 51, 1e-9);
  EXPECT_NEAR(p.y, 27, 1e-9);
  t->Identity();
  t->SkewAt(10, 0, 0, 5);  // about (50, 30): x' = x + tan 10 (y - 30)
  p = map(t, 50, 40);
  EXPECT_NEAR(p.x, 50 + 10 * std::tan(10 * kPi / 180), 1e-9);
  EXPECT_NEAR(p.y, 40, 1e-9);
  // A right-angle skew has no finite matrix: nothing changes.
  t->Identity();
  t->SkewAt(90, 0, 0, 0);
  EXPECT_EQ(get(t), identity);
  t->Destroy();
}

TEST(RenderTransforms, PerspectiveFollowsItsFormula) {
  quindle_test::ScopedLayout scoped;
  auto *t = new QuiPerspectiveTransform();
  t->SetAngle(30), t->SetEyeDist(400), t->SetEROffset(20), t->SetAngleAxes(0);
  t->SetCenterX(10), t->SetCenterY(5);
  QuiMatrix m;
  ASSERT_TRUE(t->GetMatrix(m));
  // y about the centre scales by cos p + (E/D) sin p and w grows by y sin p / D.
  double p = 30 * kPi / 180, y = 25 - 5;
  double w = 1 + y * std::sin(p) / 400, yy = y * (std::cos(p) + 20.0 / 400 * std::sin(p));
  DPOINT got = Map(m, {17, 25});
  EXPECT_NEAR(got.x, (7 + 10 * w) / w, 1e-9);
  EXPECT_NEAR(got.y, (yy + 5 * w) / w, 1e-9);
  t->Destroy();
}

TEST(RenderTransforms, RefusedParametersGiveNoMatrix) {
  quindle_test::ScopedLayout scoped;
  auto *eye = new QuiPerspectiveTransform();
  eye->SetEyeDist(0);
  eye->SetAngle(30);
  QuiMatrix m = matIdentity;
  EXPECT_FALSE(eye->GetMatrix(m));
  for (double angle : {90.0, -90.0, 270.0, 450.0}) {
    auto *skew = new QuiSkewTransform();
    skew->SetAngleY(angle);
    EXPECT_FALSE(skew->GetMatrix(m)) << angle;
    skew->SetAngleY(89.9);
    EXPECT_TRUE(skew->GetMatrix(m)) << angle;
    skew->Destroy();
  }
  // On an element a refused transform draws as none; a group skips the refused member.
  Window *w = new Window();
  Element *e = Placed(scoped, w, {0, 0, 100, 50});
  e->RetainSetRenderTransform(eye);
  scoped.Settle();
  EXPECT_FALSE(e->GetFinalRenderMatrix(m));
  auto *g = new QuiTransformGroup();
  auto *move = new QuiTranslateTransform();
  move->SetOffsetX(3);
  auto *skew = new QuiSkewTransform();
  skew->SetAngleX(90);
  g->RetainAddTransform(move);
  g->RetainAddTransform(skew);
  e->RetainSetRenderTransform(g);  // the element ends the transform it held
  EXPECT_EQ(eye->GetLifeState(), kLifeTornDown);
  scoped.Settle();
  ASSERT_TRUE(e->GetFinalRenderMatrix(m));
  EXPECT_EQ(Map(m, {1, 1}).x, 4);
  EXPECT_EQ(Map(m, {1, 1}).y, 1);
  for (Object *o : {static_cast<Object *>(move), static_cast<Object *>(g), static_cast<Object *>(eye),
                    static_cast<Object *>(skew)})
    o->Release();
  e->Destroy();
  w->Destroy();
}

TEST(RenderTransforms, SubTransformRootsCachesAndMarkup) {
  quindle_test::ScopedLayout scoped;
  Window *w = new Window();
  Element *parent = Placed(scoped, w, {0, 0, 200, 100});
  auto *child = new Element();
  parent->InsertChild(-1, child);
  DRect r{10, 10, 60, 40};
  child->SetFinalRect(&r);
  auto *move = new QuiTranslateTransform();
  move->SetOffsetX(7);
  parent->RetainSetRenderTransformForSub(move);
  move->Release();
  scoped.Settle();
  QuiMatrix m;
  EXPECT_FALSE(parent->GetFinalRenderMatrix(m));  // its own drawing does not move
  ASSERT_TRUE(child->GetFinalRenderMatrix(m));
  EXPECT_EQ(Map(m, {10, 10}).x, 17);
  // A transform root below cuts off the ancestors above it.
  auto *grand = new Element();
  child->InsertChild(-1, grand);
  grand->SetFinalRect(&r);
  child->SetTransformRoot(1);
  grand->InvalidFinalRenderTransform();
  scoped.Settle();
  EXPECT_FALSE(grand->GetFinalRenderMatrix(m));
  // A member change rebuilds the group's cached matrix and re-marks the element.
  auto *g = new QuiTransformGroup();
  auto *scale = new QuiScaleTransform();
  g->RetainAddTransform(scale);
  parent->RetainSetRenderTransform(g);
  scoped.Settle();
  ASSERT_TRUE(parent->GetFinalRenderMatrix(m));
  EXPECT_EQ(Map(m, {10, 0}).x, 10);
  scale->SetScaleX(3);
  EXPECT_TRUE(scoped.layout.GetQueueLength(QuiLayout::kDependProp) > 0);
  scoped.Settle();
  ASSERT_TRUE(parent->GetFinalRenderMatrix(m));
  EXPECT_EQ(Map(m, {10, 0}).x, 30);
  scale->Release();
  g->Release();
  grand->Release();
  child->Release();
  parent->Destroy();
  w->Destroy();
  // Markup: a group's members in order, the last transform element wins.
  char dir[] = "/tmp/quindle_rt_XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/rt.xml";
  FILE *f = std::fopen(path.c_str(), "w");
  std::fputs(R"(<Panel><Panel id="p"><Panel.RenderTransform>
      <ScaleTransform ScaleX="5"/>
      <TransformGroup><TranslateTransform X="10"/><RotateTransform Angle="90"/><TransformGroup/></TransformGroup>
    </Panel.RenderTransform></Panel></Panel>)", f);
  std::fclose(f);
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  Element *p = nullptr;
  ASSERT_TRUE(root->FindElement("p", &p));
  auto *group = dynamic_cast<QuiTransformGroup *>(p->GetRenderTransform());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetCount(), 2u);
  ASSERT_TRUE(group->GetMatrix(m));
  DPOINT got = Map(m, {0, 0});
  EXPECT_NEAR(got.x, 0, 1e-12);
  EXPECT_NEAR(got.y, 10, 1e-12);
  p->Release();
  root->Destroy();
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(Matrices, InverseCases) {
  QuiMatrix out{9, 9, 9, 9, 9, 9, 9, 9, 9}, inv;
  ASSERT_TRUE(QuiMatrix::Inverse(QuiTranslation(5, 7), inv));
  EXPECT_EQ(inv.m31, -5);
  EXPECT_EQ(inv.m32, -7);
  EXPECT_EQ(inv.m11, 1);
  EXPECT_FALSE(QuiMatrix::Inverse(QuiMatrix{0, 0, 0, 0, 1, 0, 0, 0, 1}, out));  // scale by 0
  EXPECT_EQ(out.m11, 9);  // untouched
  EXPECT_FALSE(QuiMatrix::Inverse(QuiMatrix{1, 2, 0, 2, 4, 0, 3, 3, 1}, out));
  EXPECT_FALSE(QuiMatrix::Inverse(QuiMatrix{1, 2, 3, 2, 4, 6, 1, 1, 1}, out));  // general, singular
  EXPECT_EQ(out.m33, 9);
  // Against the identity: the general case (M13 = 0.001) and random matrices.
  std::mt19937 rng(60);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<QuiMatrix> ms = {QuiMatrix{2, 1, 0.001, 0.5, 3, 0, 4, 5, 1}};
  for (int i = 0; i < 200; ++i) ms.push_back(QuiMatrix{u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)});
  for (int i = 0; i < 100; ++i) ms.push_back(QuiMatrix{u(rng), u(rng), 0, u(rng), u(rng), 0, u(rng), u(rng), 1});
  for (const QuiMatrix &m : ms) {
    ASSERT_EQ(QuiMatrix::Inverse(m, inv), 1);
    QuiMatrix p;
    QuiMatrix::Multiply(m, inv, p);
    const double *a = &p.m11, *id = &matIdentity.m11;
    double det = m.m11 * (m.m22 * m.m33 - m.m23 * m.m32) - m.m12 * (m.m21 * m.m33 - m.m23 * m.m31) +
                 m.m13 * (m.m21 * m.m32 - m.m22 * m.m31);
    double tol = 1e-9 / std::min(1.0, std::fabs(det));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], id[k], tol) << k;
    // The Gauss-Jordan inverse agrees.
    double g[9] = {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
    ASSERT_TRUE(LEMatrix::InverseMatrix(g, 3));
    const double *q = &inv.m11;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k], q[k], tol * 10) << k;
  }
  // Multiply against the written-out product.
  QuiMatrix a{1, 2, 3, 4, 5, 6, 7, 8, 10}, b{2, 0, 1, 1, 3, 0, 0, 1, 4}, c;
  QuiMatrix::Multiply(a, b, c);
  EXPECT_EQ(c.m11, 1 * 2 + 2 * 1 + 3 * 0);
  EXPECT_EQ(c.m23, 4 * 1 + 5 * 0 + 6 * 4);
  EXPECT_EQ(c.m32, 7 * 0 + 8 * 3 + 10 * 1);
  EXPECT_EQ(c.m33, 7 * 1 + 8 * 0 + 10 * 4);
}

TEST(Matrices, GaussJordanFailsWithoutTouchingItsInput) {
  double tiny[9] = {1e-17, 0, 0, 0, 1e-17, 0, 0, 0, 1e-17};
  double before[9];
  std::copy(tiny, tiny + 9, before);
  EXPECT_FALSE(LEMatrix::InverseMatrix(tiny, 3));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(tiny[k], before[k]) << k;  // worked on a copy
  double partly[9] = {2, 0, 0, 0, 1, 0, 0, 0, 0};  // singular after one pivot
  double keep[9];
  std::copy(partly, partly + 9, keep);
  EXPECT_FALSE(LEMatrix::InverseMatrix(partly, 3));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(partly[k], keep[k]) << k;
  // A 4 x 4 with pivoting needed (zero on the diagonal).
  double m4[16] = {0, 2, 0, 1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 1, 0, 2};
  double copy[16];
  std::copy(m4, m4 + 16, copy);
  ASSERT_TRUE(LEMatrix::InverseMatrix(m4, 4));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += copy[i * 4 + k] * m4[k * 4 + j];
      EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12) << i << j;
    }
  EXPECT_FALSE(LEMatrix::InverseMatrix(nullptr, 3));
  // Matrices inverted one after another each get their own inverse, against the adjugate.
  double first[9] = {4, 0, 0, 0, 2, 0, 1, 1, 1};
  ASSERT_TRUE(LEMatrix::InverseMatrix(first, 3));
  EXPECT_DOUBLE_EQ(first[0], 0.25);
  EXPECT_DOUBLE_EQ(first[7], -0.5);
  double second[9] = {2, 1, 0, 1, 1, 0, 0, 0, 1};  // determinant 1: inverse {1, -1; -1, 2}
  ASSERT_TRUE(LEMatrix::InverseMatrix(second, 3));
  const double want[9] = {1, -1, 0, -1, 2, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(second[k], want[k], 1e-12) << k;
}

TEST(Matrices, AffineToolkit) {
  using namespace LEMatrix;
  struct DegreeCase {
    double radians;
    long degrees;
  } degrees[] = {{-kPi / 2, 270}, {0, 0}, {2 * kPi, 0}, {kPi, 180}, {kPi / 2, 90}, {0.5 * kPi / 180, 1},
                 {0.49 * kPi / 180, 0}, {-0.6 * kPi / 180, 359}, {4 * kPi + 0.1, 6}};
  for (const DegreeCase &c : degrees) EXPECT_EQ(Radian2Degree(c.radians), c.degrees) << c.radians;
  EXPECT_DOUBLE_EQ(Radian2DDegree(kPi), 180);
  Mat3 m;
  CalcRTransform(m, 2, 3, -kPi / 2, 5, 6, 0);
  EXPECT_EQ(m[0][0], 0.0);  // exactly cos 0 ... of -90 degrees: 0
  EXPECT_EQ(m[0][1], 2.0);  // sx * (t cos - sin) with sin = -1
  EXPECT_EQ(m[1][0], -3.0);
  EXPECT_EQ(m[1][1], 0.0);
  EXPECT_EQ(m[2][0], 5.0);
  EXPECT_EQ(m[2][1], 6.0);
  EXPECT_EQ(m[0][2], 0.0);
  EXPECT_EQ(m[2][2], 1.0);
  // A general angle and skew against the written formula.
  double a = 0.3, t = std::tan(0.2);
  CalcRTransform(m, 1.5, 0.5, a, 0, 0, 0.2);
  EXPECT_DOUBLE_EQ(m[0][0], 1.5 * (std::cos(a) + t * std::sin(a)));
  EXPECT_DOUBLE_EQ(m[0][1], 1.5 * (t * std::cos(a) - std::sin(a)));
  EXPECT_DOUBLE_EQ(m[1][0], 0.5 * std::sin(a));
  EXPECT_DOUBLE_EQ(m[1][1], 0.5 * std::cos(a));
  Mat3 deg;
  CalcATransform(deg, 1, 1, 180, 0, 0, 0);
  EXPECT_EQ(deg[0][0], -1.0);
  EXPECT_EQ(deg[1][1], -1.0);
  DRect d;
  Mat3 id;
  LoadIdentity(id);
  ASSERT_TRUE(CalcDRectBounds(&d, id));
  EXPECT_EQ(d.left, -0.5);
  EXPECT_EQ(d.bottom, 0.5);
  EXPECT_FALSE(CalcDRectBounds(nullptr, id));
  EXPECT_FALSE(CalcDRectBounds(nullptr, DRect{0, 0, 1, 1}, id));
  RECT none;
  EXPECT_FALSE(CalcRectBounds(nullptr, id));
  EXPECT_FALSE(CalcRectBounds(nullptr, RECT{0, 0, 1, 1}, id));
  ASSERT_TRUE(CalcRectBounds(&none, id));  // (-0.5, -0.5, 0.5, 0.5) rounded outwards
  EXPECT_EQ(none.left, -1);
  EXPECT_EQ(none.right, 1);
  // The affine product ignores the perspective column and keeps it (0, 0, 1).
  Mat3 pa = {{1, 2, 5}, {3, 4, 6}, {7, 8, 9}}, pb = {{1, 0, 7}, {0, 1, 8}, {2, 3, 9}}, pout;
  LEMatrix::MultMatrix(pout, pa, pb);
  EXPECT_EQ(pout[0][2], 0.0);
  EXPECT_EQ(pout[1][2], 0.0);
  EXPECT_EQ(pout[2][2], 1.0);
  EXPECT_EQ(pout[0][0], 1.0);   // 1*1 + 2*0 (no third term in rows 0 and 1)
  EXPECT_EQ(pout[2][0], 25.0);  // 7*1 + 8*0 + 9*2
  EXPECT_EQ(pout[2][1], 35.0);  // 7*0 + 8*1 + 9*3
  RECT rc;
  EXPECT_FALSE(DRect2Rect(nullptr, DRect{0.2, 0.2, 1.2, 1.2}));
  ASSERT_TRUE(DRect2Rect(&rc, DRect{0.2, 0.2, 1.2, 1.2}));
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.top, 0);
  EXPECT_EQ(rc.right, 2);
  EXPECT_EQ(rc.bottom, 2);
  ASSERT_TRUE(DRect2Rect(&rc, DRect{-1.5, -0.5, -0.2, 3.0}));
  EXPECT_EQ(rc.left, -2);
  EXPECT_EQ(rc.right, 0);
  EXPECT_EQ(rc.bottom, 3);
  // Rotated bounds of a rectangle.
  Mat3 r90;
  CalcRTransform(r90, 1, 1, kPi / 2, 10, 0, 0);
  ASSERT_TRUE(CalcRectBounds(&rc, RECT{0, 0, 4, 2}, r90));
  // (x, y) -> (x cos + y sin... ) per CalcPoint: x' = x m00 + y m10 + tx, y' = x m01 + y m11 + ty.
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.right, 12);
  EXPECT_EQ(rc.top, -4);
  EXPECT_EQ(rc.bottom, 0);
  // Divisions and origins.
  Mat3 s, tr, out, back;
  CalcRTransform(s, 2, 4, 0, 0, 0, 0);
  CalcRTransform(tr, 1, 1, 0, 3, 5, 0);
  MultMatrix(out, s, tr);
  ASSERT_EQ(RightDivide(back, out, tr), 1);
  EXPECT_DOUBLE_EQ(back[0][0], 2);
  EXPECT_NEAR(back[2][0], 0, 1e-12);
  ASSERT_EQ(LeftDivide(back, out, s), 1);
  EXPECT_DOUBLE_EQ(back[2][0], 3);
  double x = 2 * 1 + 3, y = 4 * 1 + 5;  // (1, 1) through out
  ASSERT_EQ(CalcOrigin(x, y, out), 1);
  EXPECT_DOUBLE_EQ(x, 1);
  EXPECT_DOUBLE_EQ(y, 1);
  Mat3 flat;
  CalcRTransform(flat, 0, 1, 0, 0, 0, 0);
  x = 7, y = 8;
  EXPECT_FALSE(CalcOrigin(x, y, flat));  // reported, the point untouched
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  Mat3 keep;
  std::memcpy(keep, out, sizeof keep);
  EXPECT_FALSE(LeftDivide(out, flat));
  EXPECT_FALSE(RightDivide(out, flat));
  EXPECT_EQ(std::memcmp(keep, out, sizeof keep), 0);
  Offset(out, 1, -1);
  EXPECT_EQ(out[2][0], keep[2][0] + 1);
  EXPECT_EQ(out[2][1], keep[2][1] - 1);
  // TransformRect: a 200 x 100 image, identity: the rectangle in the centred unit square.
  RECT tr_out, whole{0, 0, 200, 100};
  TransformRect(200, 100, &whole, &tr_out, id);
  EXPECT_EQ(tr_out.left, -1);
  EXPECT_EQ(tr_out.top, -1);
  EXPECT_EQ(tr_out.right, 1);
  EXPECT_EQ(tr_out.bottom, 1);
}

}  // namespace
