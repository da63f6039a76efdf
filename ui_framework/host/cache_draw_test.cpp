// Render caches drawn off-screen: a cached subtree is drawn once and composed until a child
// changes, the picture equals the uncached one, caches that show others are drawn after them,
// a cycle of caches draws without them, and the GL objects go with the elements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/QuiGL.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/Window.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::Placed;
using quindle_test::Rig;

namespace {

// Every drawing of an element, in order, by its id.
std::vector<std::string> g_cd_draws;

// The id is logged before the base class draws, so a parent's entry precedes its children's. A
// frame composed from a cache adds no entry, which is how the tests tell composing from drawing
// again.
class CdCounted : public Placed {
 public:
  void RenderSelf() override {
    g_cd_draws.push_back(GetID() ? GetID() : "");
    Element::RenderSelf();
  }
};

// Draws nothing itself but tells the move pass that it shows `shown`'s cache.
class CdShows : public Placed {
 public:
  // Borrowed: no reference is taken here. It is filled in once the other element exists, which
  // lets two of these point at each other's branches.
  Element *shown = nullptr;
  // Reports through the window's current sort; without a window or a sort there is nobody to tell
  // and the call does nothing.
  void PreMergeReportDepend() override {
    if (PreMergeSort *sort = GetWindow() ? GetWindow()->GetPreMergeSort() : nullptr) sort->DependOn(shown);
  }
};

// Appends a new T as the last child of `parent`, placed by canvas offsets, so x and y count from
// the parent's corner. A colour of 0 leaves the background unset. The returned pointer is borrowed
// from the tree and must not be released by the caller.
template <class T = CdCounted>
T *CdAdd(Element *parent, double x, double y, double w, double h, uint32_t colour, const char *id) {
  auto *e = new T();
  e->SetHorizontalAlignment(0);
  e->SetVerticalAlignment(0);
  e->SetCanvasLeft(x);
  e->SetCanvasTop(y);
  e->SetWidth(w);
  e->SetHeight(h);
  if (colour) e->SetBkColor(colour);
  e->SetID(id);
  parent->InsertChild(static_cast<int>(parent->GetChildCount()), e);
  // Gives up the creating reference; from here the parent's reference keeps the element alive.
  e->Release();
  return e;
}

// Counts over the whole log since it was last cleared, so expected numbers add up from frame to
// frame: 1 after the first drawing, 2 after one more.
int CdDrawsOf(const char *id) {
  int n = 0;
  for (const std::string &d : g_cd_draws) n += d == id;
  return n;
}

// Position of the first drawing of `id`, or -1 if it was not drawn. Since -1 sorts before every
// real position, callers check for >= 0 before they compare two results.
long CdIndexOf(const char *id) {
  for (size_t i = 0; i < g_cd_draws.size(); ++i)
    if (g_cd_draws[i] == id) return static_cast<long>(i);
  return -1;
}

// Largest channel difference between two pictures of the same size.
int CdMaxDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  // 256 is more than two bytes can differ (255), so pictures of unequal size can't pass for
  // similar ones.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// A panel at (8, 6) 40 x 30 with two children, cached or not.
struct CdPanelScene {
  // The children's offsets are inside the panel: a covers (10, 9)-(22, 19) and b covers (28,
  // 18)-(44, 32) in the window. The pixel positions read by the tests follow from these numbers.
  explicit CdPanelScene(bool cached) : rig(64, 48) {
    panel = CdAdd(rig.root, 8, 6, 40, 30, 0x80204080u, "panel");
    a = CdAdd(panel, 2, 3, 12, 10, 0xFFFF0000u, "a");
    b = CdAdd(panel, 20, 12, 16, 14, 0xC000FF00u, "b");
    if (cached) panel->SelfPreMergeCache(1);
  }
  Rig rig;
  Element *panel, *a, *b;
};

// The drawing log is a global that outlives each test, so it is emptied before every one.
class CacheDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    g_cd_draws.clear();
  }
};

// Who may end an element's hold on its cache: the element's own-subtree flag, the owners and
// who asks.
TEST(CacheRelease, WhoEndsTheHoldTable) {
  // In the released rows the requester either is the element as sole owner, is the one extra owner
  // of a cache not held for the own subtree, or finds the element as the sole owner without that
  // flag. Any further owner keeps the hold in place.
  const struct {
    const char *name;
    bool own_subtree;
    int extra_owners;  // owners beside the element
    int requester;     // 0 the element, 1 the first extra owner, -1 one that owns nothing
    bool released;
  } kRows[] = {
      {"own, alone, itself", true, 0, 0, true},
      {"own, shown by another, itself", true, 1, 0, false},
      {"own, alone, a stranger", true, 0, -1, false},
      {"shown, itself", false, 1, 0, false},
      {"shown by one, that one", false, 1, 1, true},
      {"shown by two, one of them", false, 2, 1, false},
      {"held alone, a stranger", false, 0, -1, true},
      {"shown by one, a stranger", false, 1, -1, false},
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.name);
    auto *e = new Element();
    std::vector<Element *> others;
    for (int i = 0; i < 3; ++i) others.push_back(new Element());
    // Both ways make the element an owner, but SelfPreMergeCache also sets the own-subtree flag,
    // while BeginPreMergeQuoted stands for a cache wanted by somebody else. The first returns no
    // cache, hence the separate GetPreMerge.
    QuiPreMerge *cache = r.own_subtree ? (e->SelfPreMergeCache(1), e->GetPreMerge()) : e->BeginPreMergeQuoted();
    ASSERT_NE(cache, nullptr);
    for (int i = 0; i < r.extra_owners; ++i) EXPECT_EQ(cache->AddOwner(others[i]), 1);
    // At most two of the three others become owners, so others[2] is a stranger in every row.
    Element *requester = r.requester == 0 ? e : r.requester == 1 ? others[0] : others[2];
    cache->AddRef();  // keep it to look at after a release
    e->ReleasePreMergeQuoted(requester);
    EXPECT_EQ(e->GetPreMerge() == nullptr, r.released);
    EXPECT_EQ(e->IsWithFlagIsPreMergeNeeded() != 0, !r.released);
    // The element withdraws its own use even where another owner keeps the cache alive.
    if (r.own_subtree && r.extra_owners && r.requester == 0) EXPECT_FALSE(e->IsWithFlagSelfUsingPreMerge());
    // A release takes away the element's own ownership, not the requester's. In "shown by one,
    // that one" the count goes from 2 to 1, and the one left is the extra owner, which is removed
    // by hand below.
    EXPECT_EQ(cache->GetOwnerCount(), static_cast<size_t>(r.extra_owners + (r.released ? 0 : 1)));
    for (int i = 0; i < r.extra_owners; ++i) cache->RemoveOwner(others[i]);
    cache->Release();
    e->Destroy();
    for (Element *o : others) o->Destroy();
  }
}

TEST_F(CacheDrawTest, RenderTargetIsKeptAtItsSizeAndAttachingGivesBackWhatWasBound) {
  Rig rig(32, 32);
  rig.Draw();
  QuiPreMerge *cache = nullptr;
  ASSERT_TRUE(QuiPreMerge::CreatePreMergeSetOwner(rig.root, &cache));
  const QuiGLContext shared = rig.app->GetRenderThread().GetContext();
  EXPECT_FALSE(cache->CreateRenderTarget(shared));  // no rectangle yet
  // 23 - 3 = 20 wide and 14 - 4 = 10 high, the pixel size expected of the target below.
  const DRect r{3, 4, 23, 14};
  ASSERT_TRUE(cache->AssignCacheRect(&r, nullptr));
  // With the rectangle now set, the null context alone is the reason for the refusal.
  EXPECT_FALSE(cache->CreateRenderTarget(QuiGLContext{nullptr, 0, nullptr}));
  // Framebuffers are compared with this starting count, as the window may hold some of its own.
  const int32_t fbos = QuiOpenglFboObj::GetLiveCount();
  ASSERT_TRUE(cache->CreateRenderTarget(shared));
  EXPECT_TRUE(cache->HasTexture());
  EXPECT_EQ(cache->GetPixelWidth(), 20);
  EXPECT_EQ(cache->GetPixelHeight(), 10);
  const uint32_t texture = cache->GetTextureName();
  ASSERT_TRUE(cache->CreateRenderTarget(shared));  // the same size: kept
  EXPECT_EQ(cache->GetTextureName(), texture);
  EXPECT_EQ(QuiOpenglFboObj::GetLiveCount(), fbos + 1);
  {
    // The GL queries in this block need a current context, so it is held until the block ends.
    QuiUseGlobalglContext current;
    GLint before = -1, viewport[4] = {0, 0, 0, 0}, after = -1, viewport_after[4] = {1, 1, 1, 1};
    // An odd viewport, so that a true restore can be told from a reset to the window's full size.
    glViewport(1, 2, 5, 6);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
    glGetIntegerv(GL_VIEWPORT, viewport);
    ASSERT_TRUE(cache->AttachRT(shared, RECT{0, 0, 32, 32}));
    EXPECT_TRUE(cache->IsAttached());
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_NE(bound, before);
    EXPECT_FALSE(cache->AttachRT(shared, RECT{0, 0, 32, 32}));  // once at a time
    cache->DeatchRT();
    EXPECT_FALSE(cache->IsAttached());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    glGetIntegerv(GL_VIEWPORT, viewport_after);
    EXPECT_EQ(after, before);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport_after[i], viewport[i]);
  }
  cache->ReleaseRenderTarget();
  EXPECT_FALSE(cache->HasTexture());
  EXPECT_EQ(cache->GetPixelWidth(), 0);
  EXPECT_EQ(QuiOpenglFboObj::GetLiveCount(), fbos);
  // Attaching needs a render target; it doesn't create one on demand.
  EXPECT_FALSE(cache->AttachRT(shared, RECT{0, 0, 32, 32}));
  cache->RemoveOwner(rig.root);
}

TEST_F(CacheDrawTest, CachedPanelLooksAsTheUncachedOne) {
  std::vector<uint8_t> plain, cached;
  {
    // Each scene lives in its own block, so the first window is gone before the second is made.
    CdPanelScene s(false);
    plain = s.rig.Draw();
  }
  {
    CdPanelScene s(true);
    cached = s.rig.Draw();
    ASSERT_NE(s.panel->GetPreMerge(), nullptr);
    ASSERT_TRUE(s.panel->GetPreMerge()->HasTexture());
    // Bounds (8, 6)-(48, 36) grown by one point on every side.
    const DRect &c = s.panel->GetPreMerge()->GetCacheRect();
    EXPECT_EQ(c.left, 7);
    EXPECT_EQ(c.top, 5);
    EXPECT_EQ(c.right, 49);
    EXPECT_EQ(c.bottom, 37);
    EXPECT_EQ(s.panel->GetPreMerge()->GetPixelWidth(), 42);
    EXPECT_EQ(s.panel->GetPreMerge()->GetPixelHeight(), 32);
  }
  // The cache is composed texel for pixel: no filtering error is allowed.
  EXPECT_EQ(CdMaxDiff(plain, cached), 0);
  // The picture is not empty: the red child at (10, 9).
  size_t at = (9 * 64 + 10) * 4;
  // Rows start at the top with four bytes a pixel, red first and alpha last: (10, 9) is at byte (9
  // * 64 + 10) * 4 = 2344.
  EXPECT_EQ(plain[at], 255);
  EXPECT_EQ(plain[at + 3], 255);
}

TEST_F(CacheDrawTest, SubtreeDrawnOnceForTenFramesThenAgainAfterAChildChanges) {
  CdPanelScene s(true);
  auto first = s.rig.Draw();
  EXPECT_EQ(CdDrawsOf("a"), 1);
  EXPECT_EQ(CdDrawsOf("b"), 1);
  EXPECT_EQ(s.rig.window->GetPreMergeRedrawCount(), 1u);
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    // Nothing has changed in the tree, so each frame has to be forced: the window is invalidated
    // and queued. The check of `queued` below makes sure that a frame really ran, as unchanged
    // counts would otherwise prove nothing.
    s.rig.window->InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(s.rig.window);
    auto rows = s.rig.Draw();
    EXPECT_TRUE(s.rig.queued);
    EXPECT_EQ(CdMaxDiff(rows, first), 0);  // composed from the cache
  }
  EXPECT_EQ(CdDrawsOf("a"), 1);
  EXPECT_EQ(CdDrawsOf("b"), 1);
  EXPECT_EQ(CdDrawsOf("panel"), 1);
  // The redraw count runs on over the window's life, so it stays at 1 through the ten frames and
  // becomes 2 after the change.
  EXPECT_EQ(s.rig.window->GetPreMergeRedrawCount(), 1u);

  // Red turns to blue, so in the pixel at (10, 9) byte 0 drops to 0 and byte 2 rises to 255.
  s.a->SetBkColor(0xFF0000FFu);
  auto changed = s.rig.Draw();
  EXPECT_EQ(CdDrawsOf("a"), 2);
  EXPECT_EQ(s.rig.window->GetPreMergeRedrawCount(), 2u);
  size_t at = (9 * 64 + 10) * 4;
  EXPECT_EQ(changed[at], 0);
  EXPECT_EQ(changed[at + 2], 255);
  // b kept its pixels in the cache although only a's area was drawn again.
  s.rig.window->InvalidAll();
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(s.rig.window);
  changed = s.rig.Draw();
  EXPECT_EQ(CdDrawsOf("a"), 2);
  EXPECT_EQ(changed[at + 2], 255);
  // (32, 20) lies inside b and outside a, so it shows whether redrawing a's area disturbed the
  // rest of the cache.
  size_t in_b = (20 * 64 + 32) * 4;
  for (int c = 0; c < 4; ++c) EXPECT_EQ(changed[in_b + c], first[in_b + c]);
}

TEST_F(CacheDrawTest, GatherOnceKeepsTheFirstDrawing) {
  CdPanelScene s(true);
  signed char once = 1;
  // Set before the first frame, so that the drawing which is kept is that one. The later colour
  // change must neither redraw a nor alter the picture.
  s.panel->SetValue(kPropGatherPMOnce, VT_Bool, &once);
  auto first = s.rig.Draw();
  s.a->SetBkColor(0xFF0000FFu);
  s.rig.window->InvalidAll();
  auto rows = s.rig.Draw();
  EXPECT_EQ(CdDrawsOf("a"), 1);
  EXPECT_EQ(CdMaxDiff(rows, first), 0);
}

TEST_F(CacheDrawTest, ACacheThatShowsAnotherIsDrawnAfterIt) {
  Rig rig(64, 40);
  // "outer" comes first in the tree but shows "inner"'s cache: inner is drawn first.
  Element *outer = CdAdd(rig.root, 0, 0, 30, 30, 0, "outer");
  CdAdd(outer, 1, 1, 8, 8, 0xFFFF0000u, "outer.child");
  auto *shows = CdAdd<CdShows>(outer, 10, 10, 4, 4, 0, "shows");
  Element *inner = CdAdd(rig.root, 32, 0, 30, 30, 0, "inner");
  CdAdd(inner, 1, 1, 8, 8, 0xFF00FF00u, "inner.child");
  shows->shown = inner;
  // Outer is also switched on first, so neither tree order nor switching order would give the
  // expected result; the reported dependency has to.
  outer->SelfPreMergeCache(1);
  inner->SelfPreMergeCache(1);
  rig.Draw();
  ASSERT_EQ(rig.window->GetPreMergeRedrawCount(), 2u);
  ASSERT_GE(CdIndexOf("outer.child"), 0);
  ASSERT_GE(CdIndexOf("inner.child"), 0);
  EXPECT_LT(CdIndexOf("inner.child"), CdIndexOf("outer.child"));
}

TEST_F(CacheDrawTest, CachesShowingEachOtherAreLeftOutAndDrawnDirectly) {
  std::vector<uint8_t> plain, cyclic;
  // The same tree is built twice, including the links between the branches; just the caching
  // differs, so the uncached run is the reference picture.
  for (bool cached : {false, true}) {
    g_cd_draws.clear();
    Rig rig(64, 40);
    Element *left = CdAdd(rig.root, 0, 0, 30, 30, 0, "left");
    CdAdd(left, 1, 1, 8, 8, 0xFFFF0000u, "left.child");
    auto *to_right = CdAdd<CdShows>(left, 10, 10, 4, 4, 0, "to_right");
    Element *right = CdAdd(rig.root, 32, 0, 30, 30, 0, "right");
    CdAdd(right, 1, 1, 8, 8, 0xFF00FF00u, "right.child");
    auto *to_left = CdAdd<CdShows>(right, 10, 10, 4, 4, 0, "to_left");
    to_right->shown = right;
    to_left->shown = left;
    if (cached) {
      left->SelfPreMergeCache(1);
      right->SelfPreMergeCache(1);
    }
    auto rows = rig.Draw();
    if (cached) {
      // Both caches of the cycle are dropped from the queue, so none is redrawn or given a
      // texture. Their children are still drawn once each, straight to the window.
      EXPECT_EQ(rig.window->GetPreMergeRedrawCount(), 0u);
      EXPECT_TRUE(rig.window->GetPreMergeQueue().empty());
      EXPECT_FALSE(left->GetPreMerge()->HasTexture());
      cyclic = rows;
    } else {
      plain = rows;
    }
    EXPECT_EQ(CdDrawsOf("left.child"), 1);
    EXPECT_EQ(CdDrawsOf("right.child"), 1);
  }
  EXPECT_EQ(CdMaxDiff(plain, cyclic), 0);
}

TEST_F(CacheDrawTest, UnlimitedCacheOverTheTextureLimitTakesTheScreenLimit) {
  for (int limit : {0, 64}) {
    SCOPED_TRACE(limit);
    CCalcCL::SetTextureLimitForTest(limit);
    Rig rig(128, 64);
    Element *panel = CdAdd(rig.root, 8, 6, 100, 40, 0xFF204080u, "panel");
    // Turning off the screen clip makes the cache unlimited. The panel is 100 wide, which passes
    // the limit of 64 in the second round, so the rectangle becomes (7, 5)-(109, 47) instead of
    // (8, 6)-(108, 46).
    panel->PreMergeClipByScreen(0);
    panel->SelfPreMergeCache(1);
    rig.Draw();
    ASSERT_NE(panel->GetPreMerge(), nullptr);
    const DRect &c = panel->GetPreMerge()->GetCacheRect();
    // Without a limit the bounds exactly; past it grown by one as any limited cache.
    const double grow = limit ? 1 : 0;
    EXPECT_EQ(c.left, 8 - grow);
    EXPECT_EQ(c.top, 6 - grow);
    EXPECT_EQ(c.right, 108 + grow);
    EXPECT_EQ(c.bottom, 46 + grow);
  }
  // The limit is static and would carry over into later tests.
  CCalcCL::SetTextureLimitForTest(0);
}

TEST_F(CacheDrawTest, GLObjectsGoWithTheElements) {
  Rig rig(64, 48);
  // One frame is drawn before counting, so that objects the window makes for its first frame
  // aren't put down to the panel.
  rig.Draw();
  const int32_t start = GetLiveGLObjectCount();
  const int32_t start_fbos = QuiOpenglFboObj::GetLiveCount();
  Element *panel = CdAdd(rig.root, 8, 6, 40, 30, 0x80204080u, "panel");
  CdAdd(panel, 2, 3, 12, 10, 0xFFFF0000u, "a");
  Element *nested = CdAdd(panel, 20, 12, 16, 14, 0xC000FF00u, "nested");
  panel->SelfPreMergeCache(1);
  nested->SelfPreMergeCache(1);
  rig.Draw();
  EXPECT_EQ(QuiOpenglFboObj::GetLiveCount(), start_fbos + 2);
  EXPECT_EQ(rig.window->GetPreMergeRedrawCount(), 2u);
  // Switched off: the nested cache goes at once.
  nested->SelfPreMergeCache(0);
  EXPECT_EQ(nested->GetPreMerge(), nullptr);
  EXPECT_EQ(QuiOpenglFboObj::GetLiveCount(), start_fbos + 1);
  // The extra reference keeps the panel valid after the root lets go of it, so that Destroy can
  // still be called.
  panel->AddRef();
  rig.root->RemoveChild(panel);
  panel->Destroy();
  rig.Draw();
  EXPECT_EQ(QuiOpenglFboObj::GetLiveCount(), start_fbos);
  EXPECT_EQ(GetLiveGLObjectCount(), start);
}

}  // namespace
