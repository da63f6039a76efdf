/*
 * Checks how the source and result sets are filled, searched, reset and moved together, using
 * photos from MakePhoto and made-up output paths that are recorded as plain strings. Most tests
 * build a set, record results through AddResult and then read them back by position with ResultAt.
 * Sets are taken down with Uninit at the end of their test.
 */
#include <gtest/gtest.h>

#include "export_test_support.h"

namespace {

using exporttest::MakePhoto;

// The returned pointer carries no reference, because both smart pointers release theirs on return.
// It stays usable only as long as the set keeps the result, so don't hold it past a change to the
// groups.
CResultMediaInfo *ResultAt(CResultFileSetMgr *set, int32_t group, int32_t item) {
  CZBAutoPtr<CMediaSetSingleGroup> g;
  if (!set->GetGroupAt(group, &g)) return nullptr;
  CZBAutoPtr<CMediaInfo> r;
  if (!g->GetMediaInfoAt(item, &r)) return nullptr;
  return static_cast<CResultMediaInfo *>(r.get());
}

TEST(ExportSetsTest, ThreeStyleIdsGiveOneGroupWithThreeResultsInOrder) {
  CZBAutoPtr<CCompareFileSetMgr> sets = new CCompareFileSetMgr;
  ASSERT_EQ(sets->Init(), 1);
  auto a = MakePhoto("/p/a.jpg", 16, {"Warm", "Cool", kDIYStyleId});
  auto b = MakePhoto("/p/b.jpg", 16, {"Warm"});
  // Photo a has three styles and b has one, so this makes two groups, holding three and one
  // results.
  sets->Fill({a.get(), b.get()});
  EXPECT_EQ(sets->m_pExportSet->GetCount(), 2);
  ASSERT_EQ(sets->m_pResultSet->GetGroupCount(), 2);
  CZBAutoPtr<CMediaSetSingleGroup> g;
  ASSERT_TRUE(sets->m_pResultSet->GetGroupAt(0, &g));
  EXPECT_EQ(g->GetCount(), 3);
  EXPECT_EQ(*g->GetGroupName(), "/p/a.jpg");
  const char *expected[] = {"Warm", "Cool", kDIYStyleId};
  // Results follow the order of the photo's style list, point back to the very photo object, and
  // stay not valid with an empty path until AddResult fills them.
  for (int i = 0; i < 3; ++i) {
    CResultMediaInfo *r = ResultAt(sets->m_pResultSet, 0, i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetStyleId(), expected[i]);
    EXPECT_EQ(r->GetSource(), a.get());
    EXPECT_FALSE(r->IsValid());
    EXPECT_EQ(r->GetResultPath(), "");
  }
  sets->Uninit();
}

TEST(ExportSetsTest, AddResultMatchesStyleIdsWithoutCaseAndPathsExactly) {
  CZBAutoPtr<CResultFileSetMgr> set = new CResultFileSetMgr;
  auto a = MakePhoto("/p/a.jpg", 16, {"Warm", "Cool"});
  set->BuildFromPhotos({a.get()});
  // Style id in another case: found.
  EXPECT_TRUE(set->AddResult(nullptr, "/p/a.jpg", "COOL", "/o/a_Cool.jpg", 10, 20, {0, 0, 0, 30, 40}));
  // "COOL" matched "Cool", the second style of the photo, hence item 1 of group 0.
  CResultMediaInfo *cool = ResultAt(set, 0, 1);
  EXPECT_TRUE(cool->IsValid());
  EXPECT_EQ(cool->GetResultPath(), "/o/a_Cool.jpg");
  EXPECT_EQ(cool->GetSizeRecord().width, 30u);
  EXPECT_EQ(cool->GetSizeRecord().height, 40u);
  EXPECT_EQ(cool->GetResultFileSize(), 10u);
  EXPECT_EQ(cool->GetResultTime(), 20u);
  // Source path in another case: no group, nothing recorded.
  EXPECT_FALSE(set->AddResult(nullptr, "/P/A.JPG", "Warm", "/o/a_Warm.jpg", 1, 1, {}));
  EXPECT_FALSE(ResultAt(set, 0, 0)->IsValid());
  // A style not listed: nothing.
  EXPECT_FALSE(set->AddResult(a.get(), nullptr, "Other", "/o/x.jpg", 1, 1, {}));
  // A photo of no group, no style id, no output path: nothing.
  auto stranger = MakePhoto("/p/a.jpg", 16, {"Warm"});
  // This photo has the same path and style as `a` but is a different object. The passed source
  // wins over the path, so the matching path does not rescue the call.
  EXPECT_FALSE(set->AddResult(stranger.get(), "/p/a.jpg", "Warm", "/o/s.jpg", 1, 1, {}));
  EXPECT_FALSE(set->AddResult(a.get(), nullptr, nullptr, "/o/s.jpg", 1, 1, {}));
  EXPECT_FALSE(set->AddResult(a.get(), nullptr, "Warm", nullptr, 1, 1, {}));
  EXPECT_FALSE(ResultAt(set, 0, 0)->IsValid());
  // By photo object.
  EXPECT_TRUE(set->AddResult(a.get(), nullptr, "warm", "/o/a_Warm.jpg", 1, 1, {}));
  EXPECT_TRUE(ResultAt(set, 0, 0)->IsValid());
  ASSERT_TRUE(set->SetCurrentGroup(0, 0, true));
  // Two are valid by now: Cool from the first call and Warm from the one by photo object. The
  // refused calls in between added nothing.
  EXPECT_EQ(set->CountValidInCurrentGroup(), 2);
  set->ResetResults();
  EXPECT_EQ(set->CountValidInCurrentGroup(), 0);
  // Reset empties the path as well as the flag, while the groups and their results stay in place.
  EXPECT_EQ(ResultAt(set, 0, 1)->GetResultPath(), "");
  set->Uninit();
}

TEST(ExportSetsTest, PathsDifferingOnlyInCasePairWithTheirOwnResults) {
  CZBAutoPtr<CResultFileSetMgr> set = new CResultFileSetMgr;
  auto lower = MakePhoto("/p/photo.jpg", 16, {"Warm"});
  auto upper = MakePhoto("/p/PHOTO.jpg", 16, {"Warm"});
  set->BuildFromPhotos({lower.get(), upper.get()});
  ASSERT_EQ(set->GetGroupCount(), 2);
  // Recorded through the photo object, so it must land in group 1 and leave group 0 untouched.
  EXPECT_TRUE(set->AddResult(upper.get(), "/p/PHOTO.jpg", "Warm", "/o/PHOTO_Warm.jpg", 1, 1, {}));
  EXPECT_FALSE(ResultAt(set, 0, 0)->IsValid());
  EXPECT_EQ(ResultAt(set, 1, 0)->GetResultPath(), "/o/PHOTO_Warm.jpg");
  // Recorded by name this time. The exact match picks group 0, and group 1 has to keep the path it
  // received before.
  EXPECT_TRUE(set->AddResult(nullptr, "/p/photo.jpg", "Warm", "/o/photo_Warm.jpg", 1, 1, {}));
  EXPECT_EQ(ResultAt(set, 0, 0)->GetResultPath(), "/o/photo_Warm.jpg");
  EXPECT_EQ(ResultAt(set, 1, 0)->GetResultPath(), "/o/PHOTO_Warm.jpg");
  set->Uninit();
}

TEST(ExportSetsTest, GroupRefusalsAndClear) {
  CZBAutoPtr<CResultFileSetMgr> set = new CResultFileSetMgr;
  // A result without a source photo is enough here, since AddGroup refuses the null name before
  // looking at the results.
  CZBAutoPtr<CMediaInfo> r = new CResultMediaInfo(nullptr, "Warm");
  EXPECT_EQ(set->AddGroup(nullptr, {r.get()}), 0);
  EXPECT_EQ(set->AddGroup("/p/a.jpg", {}), 0);
  // With no styles there are no results to group, so BuildFromPhotos adds nothing and the count
  // below has no current group to work on.
  auto none = MakePhoto("/p/n.jpg", 16, {});
  set->BuildFromPhotos({none.get()});
  EXPECT_EQ(set->GetGroupCount(), 0);
  EXPECT_EQ(set->CountValidInCurrentGroup(), 0);
  set->Uninit();

  CZBAutoPtr<CExportFileSetMgr> source = new CExportFileSetMgr;
  auto a = MakePhoto("/p/a.jpg", 16, {"Warm"});
  // Differs from `a` in case only. The source set drops it, whereas the result set in the previous
  // test kept such paths apart.
  auto a2 = MakePhoto("/P/A.JPG", 16, {"Warm"});
  source->AddMediaInfoList({a.get(), a2.get()});
  EXPECT_EQ(source->GetCount(), 1);  // the set's case-blind duplicate rule
  source->SetCurrentIndex(0, 0, true);
  source->SetCurrentIndex(0, 0, true);
  source->Clear();
  EXPECT_EQ(source->GetCount(), 0);
  EXPECT_EQ(source->GetCurrentIndex(), -1);
  EXPECT_EQ(source->GetPreviousIndex(), -1);
  source->Uninit();
}

TEST(ExportSetsTest, CompareSetsMoveOnlyWithBothSets) {
  auto a = MakePhoto("/p/a.jpg", 16, {"Warm", "Cool"});
  // The first pass has only the source set, the second only the result set. Fill and both setters
  // must leave the lone set empty, and Uninit must cope with the null one.
  for (int which = 0; which < 2; ++which) {
    CZBAutoPtr<CCompareFileSetMgr> half = new CCompareFileSetMgr;
    if (which == 0) half->m_pExportSet = new CExportFileSetMgr;
    else half->m_pResultSet = new CResultFileSetMgr;
    half->Fill({a.get()});
    half->SetCurrent(0, 0, true);
    half->SetCurrentItem(0, 1, 0, true);
    if (half->m_pExportSet) EXPECT_EQ(half->m_pExportSet->GetCount(), 0);
    if (half->m_pResultSet) EXPECT_EQ(half->m_pResultSet->GetGroupCount(), 0);
    half->Uninit();
    EXPECT_FALSE(half->m_pExportSet);
    EXPECT_FALSE(half->m_pResultSet);
  }
  CZBAutoPtr<CCompareFileSetMgr> sets = new CCompareFileSetMgr;
  sets->Init();
  sets->Fill({a.get()});
  sets->SetCurrentItem(0, 1, 0, true);
  // Both start at -1, so the 0 and 1 expected below can only come from the call.
  int32_t group = -1, item = -1;
  sets->m_pResultSet->GetCurrentPosition(&group, &item);
  EXPECT_EQ(group, 0);
  EXPECT_EQ(item, 1);
  // Group 0 of the result set and photo 0 of the source set moved together; item 1 concerns the
  // result set alone.
  EXPECT_EQ(sets->m_pExportSet->GetCurrentIndex(), 0);
  sets->Uninit();
  EXPECT_FALSE(sets->m_pExportSet);
  EXPECT_FALSE(sets->m_pResultSet);
}

}  // namespace
