/*
 * Runs the dialog logic against a twin that stands in for both the elements and the window,
 * without a display. Each test feeds hand-made records to OnNotify and then reads the twin's maps,
 * its progress list and its log of window calls. Unlike a real window, the twin does not attach or
 * detach the view when it is shown or closed; the fixture attaches it once, so the view stays in
 * place throughout a test. Sizes follow from one common line height, which a test can change to
 * imitate layout.
 */
#include "import_dlg.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The elements as a map, the window as a log.
class ImportTwin : public IImportDlgView, public IImportWindow {
 public:
  void SetVisible(const char *name, bool visible) override { visible_[name] = visible; }
  bool IsVisible(const char *name) override {
    std::string n = name;
    // A file line is hidden through its group, so "Txt_File1" is looked up as "Dpl_File1".
    if (n.rfind("Txt_File", 0) == 0) n = "Dpl_File" + n.substr(8);  // inside its group
    auto it = visible_.find(n);
    // An element nobody has set counts as visible here, but as not visible in Visible below, so a
    // test's EXPECT_TRUE needs a real SetVisible call.
    return it == visible_.end() ? true : it->second;
  }
  void SetText(const char *name, const std::string &text) override { text_[name] = text; }
  void SetProgress(double value) override { progress.push_back(value); }
  void FocusOK() override { ++focus_ok; }
  bool Measure(const char *name, double *height, double *top, double *bottom) override {
    *height = line_height;
    *top = 5;
    *bottom = 5;
    // Each name measures alike, with margins of 5 + 5. At a line height of 20 the bottom area is
    // therefore 30.
    return std::string(name) != "Missing";
  }
  void ShowImportWindow() override {
    log.push_back("show");
    shown = true;
  }
  void CloseImportWindow() override {
    log.push_back("close");
    shown = false;
  }
  void SetImportWindowSize(double w, double h) override {
    width = w;
    height = h;
  }
  void SetImportWindowNeedShow() override { log.push_back("needshow"); }

  bool Visible(const char *name) const {
    auto it = visible_.find(name);
    return it != visible_.end() && it->second;
  }
  std::string Text(const char *name) const {
    auto it = text_.find(name);
    return it == text_.end() ? "" : it->second;
  }

  std::map<std::string, bool> visible_;
  std::map<std::string, std::string> text_;
  std::vector<double> progress;
  // Window calls in order; the size calls are left out, since layout may repeat them.
  std::vector<std::string> log;
  int focus_ok = 0;
  double line_height = 20;  // 0 until laid out
  bool shown = false;
  double width = 0, height = 0;
};

tagMEDIASET_NOTIFY_INFO ImportRecord(const char *path, uint32_t index, uint32_t total, uint32_t added = 0,
                                     uint32_t small = 0, uint32_t large = 0, uint32_t unsupported = 0,
                                     uint32_t unreadable = 0) {
  tagMEDIASET_NOTIFY_INFO r;
  r.szPath = path;
  r.dwIndex = index;
  r.dwTotal = total;
  r.dwAdded = added;
  r.dwTooSmall = small;
  r.dwTooLarge = large;
  r.dwUnsupported = unsupported;
  r.dwUnreadable = unreadable;
  // Records ask for progress by default; a test of a quiet import clears the flag itself.
  r.bShowProgress = 1;
  return r;
}

struct ImportFixture {
  // twin and rejected come before dlg, whose initializer uses the twin's address and whose
  // callback reads the map through this. The fixture must therefore stay where it was built.
  ImportTwin twin;
  std::map<int, std::vector<std::string>> rejected;
  // operator[] gives an empty list for a kind the test did not fill.
  CImportDlgLogic dlg{&twin, [this](int kind) { return rejected[kind]; }, "%d files could not be imported."};
  ImportFixture() {
    // The window controller attaches the elements when it is shown.
    dlg.Attach(&twin);
  }
};

TEST(ImportDialog, AllAcceptedClosesWithoutReport) {
  ImportFixture f;
  for (uint32_t i = 1; i <= 5; ++i) {
    std::string path = "/p/" + std::to_string(i) + ".jpg";
    tagMEDIASET_NOTIFY_INFO r = ImportRecord(path.c_str(), i, 5, i - 1);
    f.dlg.OnNotify(9, &r);
  }
  EXPECT_EQ(f.twin.Text("Txt_FileName"), "5.jpg");
  tagMEDIASET_NOTIFY_INFO end = ImportRecord("/p/5.jpg", 5, 5, 5);
  f.dlg.OnNotify(12, &end);
  // Five events 9 open the window once, because shown_ stays set after the first.
  EXPECT_EQ(f.twin.log, (std::vector<std::string>{"show", "close"}));
  EXPECT_TRUE(f.twin.Visible("Dpl_ScrlPanel"));
  EXPECT_FALSE(f.twin.Visible("Dpl_Report"));
  EXPECT_FALSE(f.twin.Visible("Btn_OK"));
  EXPECT_EQ(f.twin.focus_ok, 0);
}

TEST(ImportDialog, ReportNamesReasonsAndFiles) {
  ImportFixture f;
  f.rejected[0] = {"/p/tiny1.jpg", "/q/tiny2.png"};
  f.rejected[2] = {"/p/notes.txt"};
  f.rejected[3] = {"/p/noise.jpg"};
  tagMEDIASET_NOTIFY_INFO first = ImportRecord("/p/a.jpg", 1, 6);
  f.dlg.OnNotify(9, &first);
  // Six files with 2 added leave 4: two too small, one unsupported and one unreadable.
  tagMEDIASET_NOTIFY_INFO end = ImportRecord("/p/notes.txt", 6, 6, 2, 2, 0, 1, 1);
  f.dlg.OnNotify(12, &end);
  // The window was already open from event 9, so the report neither shows it again nor asks for
  // "needshow".
  EXPECT_EQ(f.twin.log, (std::vector<std::string>{"show"}));
  EXPECT_TRUE(f.twin.shown);
  EXPECT_EQ(f.twin.Text("Txt_Report"), "4 files could not be imported.");
  EXPECT_TRUE(f.twin.Visible("Txt_Report"));
  EXPECT_TRUE(f.twin.Visible("Txt_Reason1"));
  EXPECT_TRUE(f.twin.Visible("Dpl_File1"));
  // Kind 1 has a count of 0, so its reason and its file group are both hidden.
  EXPECT_FALSE(f.twin.Visible("Txt_Reason2"));
  EXPECT_FALSE(f.twin.Visible("Dpl_File2"));
  EXPECT_TRUE(f.twin.Visible("Txt_Reason3"));
  EXPECT_TRUE(f.twin.Visible("Dpl_File3"));
  // Unreadable files have their own reason, not "too small".
  EXPECT_TRUE(f.twin.Visible("Txt_Reason4"));
  EXPECT_TRUE(f.twin.Visible("Dpl_File4"));
  EXPECT_EQ(f.twin.Text("Txt_File4"), "noise.jpg");
  EXPECT_EQ(f.twin.Text("Txt_File1"), "tiny1.jpg;tiny2.png");
  EXPECT_EQ(f.twin.Text("Txt_File3"), "notes.txt");
  EXPECT_FALSE(f.twin.Visible("Dpl_ScrlPanel"));
  EXPECT_TRUE(f.twin.Visible("Dpl_Report"));
  EXPECT_TRUE(f.twin.Visible("Btn_OK"));
  EXPECT_FALSE(f.twin.Visible("Btn_Cancel"));
  EXPECT_EQ(f.twin.focus_ok, 1);
  EXPECT_EQ(f.twin.width, 480);
  // Bottom 30, report and text margins 10 + 10, six visible lines of 20, plus 50.
  EXPECT_EQ(f.twin.height, 30 + 20 + 120 + 50);
  f.dlg.OK();
  EXPECT_EQ(f.twin.log.back(), "close");
  EXPECT_FALSE(f.dlg.IsShown());
}

TEST(ImportDialog, AllRejectedWithoutProgressStillReports) {
  ImportFixture f;
  f.rejected[2] = {"/p/a.txt", "/p/b.doc"};
  tagMEDIASET_NOTIFY_INFO end = ImportRecord("/p/b.doc", 2, 2, 0, 0, 0, 2);
  f.dlg.OnNotify(12, &end);
  // With no event 9 before it the report opens the window itself, and "needshow" has to come
  // before "show".
  EXPECT_EQ(f.twin.log, (std::vector<std::string>{"needshow", "show"}));
  EXPECT_EQ(f.twin.Text("Txt_Report"), "2 files could not be imported.");
  EXPECT_EQ(f.twin.Text("Txt_File3"), "a.txt;b.doc");
  EXPECT_FALSE(f.dlg.InProgressMode());
  // The next import's first event brings the progress view back.
  tagMEDIASET_NOTIFY_INFO next = ImportRecord("/p/c.jpg", 1, 3);
  // The report did not set shown_, so this event takes the first-show path, which switches the
  // mode back.
  f.dlg.OnNotify(9, &next);
  EXPECT_TRUE(f.dlg.InProgressMode());
  EXPECT_TRUE(f.twin.Visible("Dpl_ScrlPanel"));
}

TEST(ImportDialog, ProgressValues) {
  ImportFixture f;
  tagMEDIASET_NOTIFY_INFO r = ImportRecord("/p/a.jpg", 1, 5);
  f.dlg.OnNotify(9, &r);
  tagMEDIASET_NOTIFY_INFO two = ImportRecord("/p/b.jpg", 2, 5);
  f.dlg.OnNotify(10, &two);
  // 2 of 5 files is 2 * 100 / 5 = 40.
  EXPECT_DOUBLE_EQ(f.twin.progress.back(), 40);
  size_t before = f.twin.progress.size();
  tagMEDIASET_NOTIFY_INFO over = ImportRecord("/p/b.jpg", 6, 5);
  f.dlg.OnNotify(10, &over);
  tagMEDIASET_NOTIFY_INFO none = ImportRecord("/p/b.jpg", 1, 0);
  f.dlg.OnNotify(10, &none);
  // 101 of 100 gives 101, just past the upper limit.
  tagMEDIASET_NOTIFY_INFO just_over = ImportRecord("/p/b.jpg", 101, 100);
  f.dlg.OnNotify(10, &just_over);
  EXPECT_EQ(f.twin.progress.size(), before);  // out of range and 0 files leave the bar
  // The lower limit is included, so 0 does reach the bar.
  tagMEDIASET_NOTIFY_INFO zero = ImportRecord("/p/b.jpg", 0, 5);
  f.dlg.OnNotify(10, &zero);
  ASSERT_EQ(f.twin.progress.size(), before + 1);
  EXPECT_EQ(f.twin.progress.back(), 0);
  // A missing record must be ignored without touching the view.
  f.dlg.OnNotify(10, nullptr);
  // Progress of an import that does not show it is ignored.
  tagMEDIASET_NOTIFY_INFO quiet = ImportRecord("/p/q.jpg", 3, 5);
  quiet.bShowProgress = 0;
  f.dlg.OnNotify(10, &quiet);
  // The name is still that of the last record that asked for progress; "q.jpg" was never drawn.
  EXPECT_EQ(f.twin.Text("Txt_FileName"), "b.jpg");
  // Cancel stops the parse, then closes.
  int stops = 0;
  f.dlg.Cancel([&] { ++stops; });
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(f.twin.log.back(), "close");
}

TEST(ImportDialog, QuietImportsAndRepeatedImports) {
  ImportFixture f;
  // An import that never showed its window does not close it.
  tagMEDIASET_NOTIFY_INFO quiet_end = ImportRecord("/p/a.jpg", 2, 2, 2);
  // The record does ask for progress; what holds back the close is that shown_ was never set.
  f.dlg.OnNotify(12, &quiet_end);
  EXPECT_TRUE(f.twin.log.empty());
  // The last file takes the bar to 100.
  tagMEDIASET_NOTIFY_INFO last = ImportRecord("/p/e.jpg", 5, 5);
  f.dlg.OnNotify(9, &last);
  EXPECT_DOUBLE_EQ(f.twin.progress.back(), 100);
  // An empty stop function is skipped, and the window is closed all the same.
  f.dlg.Cancel({});
  // After Cancel the next import shows the window again.
  f.dlg.OnNotify(9, &last);
  EXPECT_EQ(f.twin.log, (std::vector<std::string>{"show", "close", "show"}));
}

TEST(ImportDialog, ReportSizeWaitsForTheLines) {
  ImportFixture f;
  f.rejected[1] = {"/p/huge.jpg"};
  tagMEDIASET_NOTIFY_INFO first = ImportRecord("/p/a.jpg", 1, 2);
  f.dlg.OnNotify(9, &first);
  f.dlg.OnIntegrateStage();  // the progress size, then no more
  // In progress mode the height is the bottom area 30, the panel's margins 10, two elements of 20
  // and the fixed 50.
  EXPECT_EQ(f.twin.height, 30 + 10 + 20 + 20 + 50);
  f.twin.line_height = 0;  // the report's lines are not laid out yet
  tagMEDIASET_NOTIFY_INFO end = ImportRecord("/p/huge.jpg", 2, 2, 1, 0, 1, 0);
  f.dlg.OnNotify(12, &end);
  // With a line height of 0 only margins remain: 10 for the bottom area, 20 for the report and its
  // text, plus 50, so 80.
  EXPECT_EQ(f.twin.height, 10 + 20 + 0 + 50);
  f.dlg.OnIntegrateStage();
  EXPECT_EQ(f.twin.height, 10 + 20 + 0 + 50);
  f.twin.line_height = 20;
  f.dlg.OnIntegrateStage();
  // Two lines are visible, the reason and its file list, which adds 2 * 20.
  EXPECT_EQ(f.twin.height, 30 + 20 + 40 + 50);
  // A changed line height shows whether another stage computes again; the height below must not
  // move.
  f.twin.line_height = 25;
  f.dlg.OnIntegrateStage();  // computed: no more
  EXPECT_EQ(f.twin.height, 30 + 20 + 40 + 50);
}

// The file list never runs past the window's line: names that do not fit are counted.
TEST(ImportDialog, TheFileListStaysOnItsLine) {
  // 40 characters, or 44 with ".jpg", which is longer than the limits this name is tried with.
  const std::string forty = "a" + std::string(39, 'n');
  // Three names need 5 + 1 + 5 + 1 + 5 = 17. At 13 the second name is refused, since 11 plus 3 for
  // " +1" is 14. The long name keeps 20 - 3 - 1 = 16 characters with another behind it and 19
  // alone. The accented pair is 13 characters but 15 bytes, so counting bytes would break the
  // limit of 14.
  const struct {
    std::vector<std::string> paths;
    size_t max;
    std::string want;
  } rows[] = {
      {{"/p/a.jpg", "/q/b.png"}, 20, "a.jpg;b.png"},
      {{"/p/a.jpg", "/q/b.png", "/r/c.gif"}, 17, "a.jpg;b.png;c.gif"},  // exactly the line
      {{"/p/a.jpg", "/q/b.png", "/r/c.gif"}, 16, "a.jpg;b.png +1"},
      {{"/p/a.jpg", "/q/b.png", "/r/c.gif"}, 13, "a.jpg +2"},
      {{"/p/" + forty + ".jpg", "/q/b.png"}, 20, "a" + std::string(15, 'n') + "\u2026 +1"},
      {{"/p/" + forty + ".jpg"}, 20, "a" + std::string(18, 'n') + "\u2026"},
      {{"/p/\u00e9t\u00e9.jpg", "/p/x.jpg"}, 14, "\u00e9t\u00e9.jpg;x.jpg"},  // characters, not bytes
      {{}, 20, ""},
  };
  for (const auto &r : rows) EXPECT_EQ(JoinLastComponents(r.paths, r.max), r.want) << r.max;
  // Fifty long names: one line of at most the default length.
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("/photos/holiday_2024_" + std::to_string(i) + ".jpg");
  // Each name here has 18 or 19 characters. Two fit in 56 with their counter; a third would need
  // 37 + 1 + 18 + 4 = 60, so the line ends in " +48".
  const std::string line = JoinLastComponents(many);
  EXPECT_LE(line.size(), kImportListCharacters);
  EXPECT_NE(line.find(" +4"), std::string::npos) << line;
}

TEST(ImportDialog, ResultFormat) {
  EXPECT_EQ(FormatImportResult("%d files could not be imported.", 3), "3 files could not be imported.");
  // Only the first number placeholder takes the count; the "%d" after it stays as text.
  EXPECT_EQ(FormatImportResult("100%% of %u and %d", 7), "100% of 7 and %d");
  EXPECT_EQ(FormatImportResult("%s none", 7), "%s none");
}

}  // namespace
