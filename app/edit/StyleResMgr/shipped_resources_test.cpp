// The shipped styles, makeup sets, templates and colour panels of the build's application folder,
// loaded as the program loads them. Prints the list of presets (file, type, template id) and of
// template bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "edit_res_loader.h"
#include "preset_file.h"
#include "style_res_files.h"
#include "style_res_test_util.h"

namespace {

const std::string kResources = std::string(LUMETTA_APP_DIR) + "/Contents/Resources";

CZBAutoPtr<CLumettaEditResLoader> LoadShipped(const std::string &support) {
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  loader->Init(kResources, support);
  for (int i = 0; i < 12000; ++i) {
    CZBAutoPtr<CColorPanel2> panel;
    loader->GetColorPanel(kColorPanelKindCount - 1, &panel);
    if (panel) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return loader;
}

// The shipped styles and makeup sets of a loader.
void ShippedPresets(CLumettaEditResLoader *loader, StyleList *styles, StyleList *makeups) {
  loader->GetStylesOfType(kStyleTypeShipped, styles);
  loader->GetAllMakeupStyles(makeups);
}

TEST(ShippedResources, EveryPresetTemplateAndPanelLoads) {
  style_test::TempDir support;
  CZBAutoPtr<CLumettaEditResLoader> loader = LoadShipped(support.path());
  StyleList styles, makeups;
  ShippedPresets(loader, &styles, &makeups);
  ASSERT_GE(styles.size(), 6u);
  ASSERT_GE(makeups.size(), 6u);
  std::printf("%-28s %-4s %-16s %s\n", "file", "type", "template id", "name");
  for (const StyleList *list : {&styles, &makeups})
    for (const auto &s : *list) {
      std::printf("%-28s %-4d %-16s %s\n", (FileNameOf(std::filesystem::path(s->GetPath()).parent_path().string()) + "/" + FileNameOf(s->GetPath())).c_str(),
                  s->GetStyleType(), s->GetStyleId().c_str(), s->GetDisplayName().c_str());
      EXPECT_FALSE(s->GetDisplayName().empty()) << s->GetPath();
      EXPECT_EQ(s->m_effect.Type, 1) << s->GetPath();
    }
  for (const auto &s : styles) EXPECT_EQ(s->GetStyleType(), kStyleTypeShipped);
  for (const auto &m : makeups) {
    EXPECT_EQ(m->GetStyleType(), kStyleTypeShippedMakeup) << m->GetPath();
    EXPECT_EQ(m->GetStyleId(), m->GetFileTitle());
    CZBAutoPtr<CImageData> preview;
    m->GetPreviewImage(&preview);
    EXPECT_TRUE(preview) << m->GetPath();
  }

  // Every template a shipped preset names exists in its kind's folder and loads.
  for (const StyleList *list : {&styles, &makeups})
    for (const auto &s : *list) {
      const EffectParams &e = s->m_effect;
      const std::pair<const char *, int> named[] = {
          {e.Blush.Template, 8},          {e.EyeBrow.Template, 7},          {e.Iris.Template, 4},
          {e.ContactLens.Template, 5},    {e.CatchLight.Template, -1},      {e.EyeLash.Template_Upper, 3},
          {e.EyeLash.Template_Lower, 2},  {e.EyeLiner.Template_Upper, 1},   {e.EyeLiner.Template_Lower, 0},
          {e.EyeShadow.Template, 6},      {e.LipTattoos.Template, 9}};
      for (const auto &[name, kind] : named) {
        if (!name[0]) continue;
        const std::string path = loader->GetTemplatePath(kind, (std::string(name) + ".jpg").c_str());
        ASSERT_TRUE(style_test::Exists(path)) << s->GetPath() << ": " << name;
        const MakeupTemplateModel *model = loader->GetMakeupTemplate(path.c_str());
        ASSERT_NE(model, nullptr);
        EXPECT_NE(model->format, 0) << path;
      }
    }

  // Bins: as many templates as their folders have pictures, at least two each, every one with a
  // preview and a model of the kind's form.
  const int formats[kTemplateKindCount] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x33, 0, 0x11, 0x11, 0x33};
  const int key_points[kTemplateKindCount] = {3, 3, 3, 3, 0, 0, 2, 3, 3, 6};
  for (int kind = 0; kind < kTemplateKindCount; ++kind) {
    CZBAutoPtr<CTemplateBin> bin;
    ASSERT_EQ(loader->GetTemplateBin(kind, &bin), S_OK);
    ASSERT_TRUE(bin) << kind;
    const size_t pictures = ListFilesOfType(kResources, TemplateKindFolder(kind), "jpg").size();
    std::printf("bin %d %-28s %d templates, %zu pictures\n", kind, TemplateKindFolder(kind), bin->GetCount(), pictures);
    EXPECT_EQ(size_t(bin->GetCount()), pictures) << kind;
    EXPECT_GE(bin->GetCount(), 2) << kind;
    for (int i = 0; i < bin->GetCount(); ++i) {
      CZBAutoPtr<CFeaturemodelResource> t;
      ASSERT_EQ(bin->GetTemplateAt(i, &t), S_OK);
      CZBAutoPtr<CImageData> preview;
      t->GetPreviewImage(&preview);
      EXPECT_TRUE(preview) << t->GetName();
      const MakeupTemplateModel *model = loader->GetMakeupTemplate(loader->GetTemplatePath(kind, (t->GetName() + ".jpg").c_str()).c_str());
      ASSERT_NE(model, nullptr);
      if (formats[kind]) {
        EXPECT_EQ(model->format, formats[kind]) << t->GetName();
      } else {
        EXPECT_TRUE(model->format == 0x12 || model->format == 0x13) << t->GetName();
      }
      EXPECT_EQ(model->key_count, key_points[kind]) << t->GetName();
      TemplateColorList colors;
      t->GetRecommendColors(&colors);
      if (kind == 6 || kind == 8) {
        EXPECT_GE(colors.count, 1) << t->GetName();
      }
    }
  }
  EXPECT_GE(ListFilesOfType(kResources, kCatchLightFolder, "jpg").size(), 2u);

  for (int kind = 0; kind < kColorPanelKindCount; ++kind) {
    CZBAutoPtr<CColorPanel2> panel;
    ASSERT_EQ(loader->GetColorPanel(kind, &panel), S_OK);
    ASSERT_TRUE(panel);
    EXPECT_GE(panel->GetGroupCount(), 2) << CColorPanel2::FileName(kind);
    for (int g = 0; g < panel->GetGroupCount(); ++g) EXPECT_GE(panel->GetGroupColorCount(g), 1);
  }
  loader->Uninit();
}

// The shipped stroke and wash templates are drawn as makeup is put on. Every shape fades out
// inside its picture (a shape cut by the frame is a straight hard edge on the face); none is at
// full ink, so its colour builds over the skin instead of covering it; and liners, shadows and
// blushes change by at most a quarter of their ink from one pixel to the next (a frame pixel is
// well under 1 % of the face width wherever the engine places these pictures, so this is the
// least the rule "no step of more than a quarter of the ink across 1 % of the face width" asks).
TEST(ShippedResources, StrokeAndWashTemplatesAreSoftPartialInkAndInsideTheirFrames) {
  style_test::TempDir support;
  CZBAutoPtr<CLumettaEditResLoader> loader = LoadShipped(support.path());
  struct Kind {
    int kind;
    bool smooth;  // washes; lashes and brows are hairs
  };
  const Kind kinds[] = {{0, true}, {1, true}, {2, false}, {3, false}, {6, true}, {7, false}, {8, true}};
  int planes = 0;
  for (const Kind &k : kinds) {
    CZBAutoPtr<CTemplateBin> bin;
    ASSERT_EQ(loader->GetTemplateBin(k.kind, &bin), S_OK);
    ASSERT_TRUE(bin);
    for (int i = 0; i < bin->GetCount(); ++i) {
      CZBAutoPtr<CFeaturemodelResource> t;
      ASSERT_EQ(bin->GetTemplateAt(i, &t), S_OK);
      const MakeupTemplateModel *m =
          loader->GetMakeupTemplate(loader->GetTemplatePath(k.kind, (t->GetName() + ".jpg").c_str()).c_str());
      ASSERT_NE(m, nullptr);
      ASSERT_GE(m->format, 0x11);
      ASSERT_LE(m->format, 0x14);
      for (int p = 0; p < m->format - 0x10; ++p, ++planes) {
        SCOPED_TRACE(t->GetName() + " plane " + std::to_string(p));
        auto at = [&](int x, int y) { return int(m->planes[p][size_t(y) * m->pitches[p] + x]); };
        // Ink over the ground: dark on white for strokes, light on black for washes.
        const int ground = at(0, 0) >= 128 ? 255 : 0;
        auto ink = [&](int x, int y) { return std::abs(at(x, y) - ground); };
        int peak = 0, border = 0, step = 0;
        for (int y = 0; y < m->height; ++y)
          for (int x = 0; x < m->width; ++x) {
            peak = std::max(peak, ink(x, y));
            if (x == 0 || y == 0 || x == m->width - 1 || y == m->height - 1) border = std::max(border, ink(x, y));
            if (x + 1 < m->width) step = std::max(step, std::abs(ink(x + 1, y) - ink(x, y)));
            if (y + 1 < m->height) step = std::max(step, std::abs(ink(x, y + 1) - ink(x, y)));
          }
        ASSERT_GT(peak, 0);
        EXPECT_LE(8 * border, peak) << "ink on the frame: " << border << " of " << peak;
        EXPECT_LE(8 * peak, 7 * 255) << "full ink";
        if (k.smooth) EXPECT_LE(4 * step, peak) << "a step of " << step << " of " << peak;
      }
    }
  }
  EXPECT_GE(planes, 14);
  loader->Uninit();
}

// The shipped styles soften through the clean-up record the clean-up processor reads, never
// through the effect record's softening block that nothing reads, and switch on no effect the
// edit chain has no pass for (lip tattoo, catch light).
TEST(ShippedResources, PresetsSetTheRecordsTheProcessorsRead) {
  style_test::TempDir support;
  CZBAutoPtr<CLumettaEditResLoader> loader = LoadShipped(support.path());
  StyleList styles, makeups;
  ShippedPresets(loader, &styles, &makeups);
  int softening = 0;
  for (const StyleList *list : {&styles, &makeups})
    for (const auto &s : *list) {
      SCOPED_TRACE(s->GetPath());
      EXPECT_EQ(s->m_effect.SkinSoften.Enable, 0);
      EXPECT_EQ(s->m_effect.LipTattoos.Enable, 0);
      EXPECT_EQ(s->m_effect.CatchLight.Enable, 0);
      if (s->m_cleanup.ManualFaceCleanup.Enable) {
        ++softening;
        EXPECT_EQ(s->m_cleanup.EnableCleanup, 1);
        EXPECT_GT(s->m_cleanup.ManualFaceCleanup.nIntensity, 0);
        EXPECT_LE(s->m_cleanup.ManualFaceCleanup.nIntensity, 100);
      }
    }
  // Every one of the six styles softens the skin ("Smooth" among them).
  EXPECT_EQ(softening, 6);
  loader->Uninit();
}

}  // namespace
