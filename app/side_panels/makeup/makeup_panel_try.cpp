// The makeup panel in a window beside a labelled portrait, for trying it by hand and for the
// tests that drive it with the mouse: every edit the panel submits is rendered on the photo at
// once. It prints "ready" after the first frame, and one line per event a test waits for:
//   rendered N same_as=K eyes=E lips=L elsewhere=O   (K: the first render with the same image)
//   reset N ...   asked   stayed | left   switched P   resubmit
//   block P TEXT       after "watch P": the panel's block of each submitted record
//   region P NAME inside=I outside=O   and the pixels changed from the unedited photo, inside
//                      the panel's region (the face's feature points and the stated margin) and out
// and answers commands on standard input, one per line:
//   where NAME         "at NAME x y w h": the element's window rectangle
//   preset NAME        the combo box's item of that name chosen (the list's click)
//   watch P            report the block and the region of panel P with each submitted record
//   shot OUT [REF TOL] the next frame as a PNG, compared with REF within TOL per channel
//   quit
//
//   makeup_panel_try --portraits DIR VIEWER-OPTIONS... UI/LE_Makeup.xml
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "makeup_render_support.h"
// clang-format off
#include "edit_res_loader.h"
#include "makeup_effect_panels.h"
#include "makeup_panel_mgr.h"
#include "quindle/ComboBox.h"
#include "quindle/Image.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiParser.h"
#include "quindle/Window.h"
#include "shell_ui.h"
#include "viewer.h"
// clang-format on

namespace {

using namespace makeup_render;

constexpr char kWrapper[] = R"(<Panel id="Pan_Try" LayoutMethod="Horizontal" LayoutAlign="Head" BkColor="#FF303030">
  <Image id="Img_After" Width="512" Height="600" Stretch="Fill" VerticalAlignment="Head"/>
  <Panel id="Pan_PanelHost" Width="288" LayoutMethod="Vertical" LayoutAlign="Head" VerticalAlignment="Head"/>
</Panel>)";

// Texts of the program's language file for the ids the host needs.
std::string TextOf(PubQuindle::Application *app, const char *id) {
  std::string out;
  PubQuindle::Resources *res = app->RetainResource();
  if (PubQuindle::QuiValue *v = res->RetainResValue(id)) {
    const char *s = nullptr;
    if (v->GetStr(&s) && s) out = s;
    v->Release();
  }
  res->Release();
  return out;
}

class TryHost : public PubQuindle::Object, public IMakeupPanelHost {
 public:
  bool HasEditProcessor() override { return true; }
  bool SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) override {
    std::vector<uint8_t> out = renderer->Render(cleanup, effect);
    if (out.empty()) return false;
    if (watched >= 0) Watch(effect, out);
    Show(out, "rendered");
    return true;
  }
  bool ResetPhoto() override {
    Show(Bytes(portrait->yuv->GetYUVImage()), "reset");
    return true;
  }
  void ShowWaiting(const std::string &) override {}
  std::string Text(const char *id) override { return TextOf(app, id); }
  bool AskLeaveUnsaved() override {
    Say("asked");
    shellui::GtkShellUI ui;
    shellui::AlertSpec spec;
    spec.title = Text("IDS_APPTITLE");
    spec.message = Text("IDS_MAKEUP_NOTSAVETIP");
    spec.buttons = {Text("IDS_NO"), Text("IDS_YES")};
    spec.style = shellui::AlertStyle::kCritical;
    const bool leave = ui.RunAlert(spec).result == shellui::kAlertSecondButton;
    Say(leave ? "left" : "stayed");
    return leave;
  }
  void SwitchPanel(int index) override { Say("switched " + std::to_string(index)); }
  void ResubmitEdit() override { Say("resubmit"); }

  void Say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  // Puts the after image on the photo and reports how it differs from the unedited photo.
  void Show(std::vector<uint8_t> yuyv, const char *what) {
    const int w = portrait->w, h = portrait->h;
    long same_as = static_cast<long>(images.size());
    for (size_t i = 0; i < images.size(); ++i)
      if (images[i] == yuyv) {
        same_as = static_cast<long>(i);
        break;
      }
    const std::vector<uint8_t> &start = images.empty() ? yuyv : images.front();
    const FaceRegion eyes = PointBox(*portrait, {{19, 62}}), lips = PointBox(*portrait, {{75, 94}});
    long in_eyes = 0, in_lips = 0, elsewhere = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = (size_t(y) * w + x) * 2;
        if (start[at] == yuyv[at] && start[at + 1] == yuyv[at + 1]) continue;
        if (eyes.Contains(x, y)) ++in_eyes;
        else if (lips.Contains(x, y)) ++in_lips;
        else ++elsewhere;
      }
    images.push_back(yuyv);
    char line[200];
    std::snprintf(line, sizeof(line), "%s %zu same_as=%ld eyes=%ld lips=%ld elsewhere=%ld", what, images.size() - 1,
                  same_as, in_eyes, in_lips, elsewhere);
    Say(line);
    if (!image) return;
    const std::vector<uint8_t> rgb = ToRgb(yuyv, w, h);
    const size_t pitch = (size_t(w) * 3 + 3) & ~size_t(3), bytes = 40 + pitch * h;
    auto *data = new uint8_t[bytes]();
    auto *hd = reinterpret_cast<PubQuindle::tagBITMAPINFOHEADER *>(data);
    hd->biSize = 40, hd->biWidth = w, hd->biHeight = h, hd->biPlanes = 1, hd->biBitCount = 24;
    for (int y = 0; y < h; ++y) std::memcpy(data + 40 + pitch * y, rgb.data() + size_t(y) * w * 3, size_t(w) * 3);
    auto *thumb = new PubQuindle::ImagePri();
    thumb->SetData(data);
    thumb->SetDataSize(PubQuindle::SIZE{w, h});
    thumb->SetThumbSize(static_cast<long>(bytes));
    image->SetImage(thumb);
    thumb->Release();
  }

  // The watched panel's block, and where its record changed the unedited photo.
  void Watch(const EffectParams &effect, const std::vector<uint8_t> &out) {
    Say("block " + std::to_string(watched) + " " + DumpBlock(watched, effect));
    for (const PanelRegion &r : PanelRegions()) {
      if (r.panel != watched || images.empty()) continue;
      FaceRegion region = PointBox(*portrait, r.points);
      region.bottom += r.below * EyeCornerDistance(*portrait);
      const Change c = Compare(images.front(), out, portrait->w, portrait->h, region);
      Say("region " + std::to_string(watched) + " " + r.name + " inside=" + std::to_string(c.inside) +
          " outside=" + std::to_string(c.outside));
    }
  }
  // An element of the panel or of the window (one reference).
  bool Find(const char *name, PubQuindle::Element **e) {
    *e = nullptr;
    if (panel && panel->FindElement(name, e) && *e) return true;
    return window->GetRoot()->FindElement(name, e) && *e;
  }
  // Commands from standard input.
  void Command(const std::string &line) {
    if (line.rfind("where ", 0) == 0) {
      PubQuindle::Element *e = nullptr;
      const std::string name = line.substr(6);
      if (!Find(name.c_str(), &e)) return Say("at " + name + " none");
      const PubQuindle::DPOINT at = e->TranslatePointToWindow(PubQuindle::DPOINT{0, 0});
      char text[160];
      std::snprintf(text, sizeof(text), "at %s %.0f %.0f %.0f %.0f", name.c_str(), at.x, at.y, e->GetActualWidth(),
                    e->GetActualHeight());
      e->Release();
      return Say(text);
    }
    if (line.rfind("preset ", 0) == 0) {
      PubQuindle::Element *e = nullptr;
      if (!Find("Comb_Style", &e)) return;
      if (auto *combo = dynamic_cast<PubQuindle::ComboBox *>(e)) combo->SetSelIndex(combo->FindString(0, line.substr(7).c_str()), true, combo);
      e->Release();
      return;
    }
    if (line.rfind("watch ", 0) == 0) {
      watched = std::atoi(line.c_str() + 6);
      return;
    }
    if (line.rfind("shot ", 0) == 0) {
      char out[512] = {}, ref[512] = {};
      int tolerance = 0;
      std::sscanf(line.c_str() + 5, "%511s %511s %d", out, ref, &tolerance);
      shot_out = out, shot_ref = ref, shot_tolerance = tolerance;
      window->GetRoot()->InvalidateRender(1);
      return;
    }
    if (line == "quit" && gtk_main_level() > 0) gtk_main_quit();
  }
  void OnFrame(PubQuindle::Object *, PubQuindle::EventArgs *) {
    if (!ready) {
      ready = true;
      return Say("ready");
    }
    if (shot_out.empty()) return;
    std::string report;
    const int r = quindle_viewer::ShootFrame(window, shot_out, shot_ref, shot_tolerance, &report);
    Say("shot " + shot_out + (r == 0 ? " matches" : " differs") + " (" + report + ")");
    shot_out.clear();
  }

  PubQuindle::Application *app = nullptr;
  PubQuindle::Window *window = nullptr;
  PubQuindle::Image *image = nullptr;
  PubQuindle::Element *panel = nullptr;  // the makeup panel's root, held by the window
  const RenderPortrait *portrait = nullptr;
  PortraitRenderer *renderer = nullptr;
  std::vector<std::vector<uint8_t>> images;
  bool ready = false;
  int watched = -1;
  std::string shot_out, shot_ref;
  int shot_tolerance = 0;
};

gboolean OnInput(GIOChannel *channel, GIOCondition condition, gpointer data) {
  auto *host = static_cast<TryHost *>(data);
  gchar *line = nullptr;
  gsize length = 0;
  if ((condition & G_IO_IN) && g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL &&
      line) {
    std::string text(line);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    host->Command(text);
    return TRUE;
  }
  if (condition & (G_IO_HUP | G_IO_ERR)) return FALSE;
  return TRUE;
}

}  // namespace

int main(int argc, char **argv) {
  std::string portraits, root;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portraits") == 0 && i + 1 < argc) {
      portraits = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[i + 1];
    rest.push_back(argv[i]);
  }
  if (portraits.empty() || root.empty()) {
    std::fprintf(stderr, "usage: %s --portraits DIR --root RESOURCES VIEWER-OPTIONS... UI/LE_Makeup.xml\n", argv[0]);
    return 2;
  }
  char support[] = "/tmp/makeup_try_XXXXXX";
  if (!mkdtemp(support)) return 3;
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  loader->Init(root, support);
  for (int i = 0; i < 3000; ++i) {
    StyleList makeups;
    loader->GetAllMakeupStyles(&makeups);
    CZBAutoPtr<CColorPanel2> panel;
    loader->GetColorPanel(kColorPanelKindCount - 1, &panel);
    if (panel && !makeups.empty()) break;
    usleep(10000);
  }
  RenderPortrait portrait = LoadRenderPortrait(portraits);
  if (!portrait.photo) {
    std::fprintf(stderr, "no portrait in %s\n", portraits.c_str());
    return 3;
  }
  PortraitRenderer renderer(&portrait, root, loader.get());
  auto *host = new TryHost();
  host->portrait = &portrait;
  host->renderer = &renderer;
  CMakeupPanelMgr *mgr = nullptr;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    host->app = c.app;
    host->window = c.window;
    const std::string path = std::string(support) + "/try.xml";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
      std::fputs(kWrapper, f);
      std::fclose(f);
    }
    PubQuindle::Element *wrapper = nullptr;
    if (!c.app->LoadUIByAbsolutePath(path.c_str(), &wrapper, nullptr) || !wrapper) return false;
    PubQuindle::Element *panel_host = nullptr, *img = nullptr;
    wrapper->FindElement("Pan_PanelHost", &panel_host);
    wrapper->FindElement("Img_After", &img);
    host->image = dynamic_cast<PubQuindle::Image *>(img);
    host->panel = c.root;
    c.root->AddRef();
    c.window->SetRoot(wrapper, 0);
    wrapper->Release();
    panel_host->InsertChild(0, c.root);
    mgr = new CMakeupPanelMgr(host, loader.get());
    const bool ok = mgr->Init(c.root);
    c.root->Release();
    panel_host->Release();
    if (img) img->Release();
    if (!ok) return false;
    c.window->AddEventHandler(0x60004, host, PubQuindle::QuiHandler(&TryHost::OnFrame));
    mgr->Show(true, 0);
    EffectParams effect;
    ResetEffectParams(&effect);
    CleanupParams cleanup;
    ResetCleanupParams(&cleanup);
    mgr->SetMakeupParams(&cleanup, &effect);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, host);
    g_io_channel_unref(in);
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (mgr) {
      mgr->Uninit();
      delete mgr;
    }
  };
  rest.push_back(nullptr);
  const int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  host->Release();
  loader->Uninit();
  std::filesystem::remove_all(support);
  return result;
}
