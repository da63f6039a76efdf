// lumetta_chain's command line: each bad value refused with its message and exit code 2 before
// any work, nothing written; the parser's accepted forms.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chain_options.h"
#include "imageio.h"
#include "program_analysis.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code;
  std::string err, out;
};

// Runs the tool in `folder` with its stderr captured, `env` (NAME=value ...) set for it.
ToolRun RunTool(const fs::path &folder, const std::string &args, const std::string &env = "") {
  // The captured streams go beside the folder, not into it, so that the folder holds only what the
  // test and the tool put there. The is_empty check on the work folder depends on this.
  const fs::path err = folder.parent_path() / "stderr.txt";
  const fs::path out = folder.parent_path() / "stdout.txt";
  // The cd makes relative names in the arguments resolve inside the folder. The arguments go to
  // the shell unquoted, so it splits them: a caller quotes its own paths, and '' passes an empty
  // value. The environment settings stand directly before the tool and so apply to that one
  // command.
  const std::string cmd = "cd '" + folder.string() + "' && " + env + " '" + LUMETTA_CHAIN_TOOL + "' " + args + " >'" +
                          out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  auto read = [](const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // WEXITSTATUS has a meaning only after a normal exit. Otherwise the code is -1, which matches
  // none of the codes the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(err), read(out)};
}

TEST(ChainOptions, BadValuesAreRefusedBeforeAnyWork) {
  // The process id in the name keeps test runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("chain_options_" + std::to_string(::getpid()));
  const fs::path work = root / "work";
  fs::create_directories(work);
  const std::string photo = std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg";
  struct Case {
    std::string args, message;
  };
  // The messages come from three stages, all before the photo is read: the parser, main's search
  // for the preset, and CheckOutputPaths. The cases with a missing folder or a clashing name pass
  // the parser first, so their file names must have valid extensions. The names in "a.jpg b.jpg
  // c.jpg" need not exist, since the parser only counts them.
  const Case cases[] = {
      {"'" + photo + "' out.jpg --soften abc", "--soften takes a whole number from 0 to 100, not \"abc\""},
      {"'" + photo + "' out.jpg --soften -5", "--soften takes a whole number from 0 to 100, not \"-5\""},
      {"'" + photo + "' out.jpg --soften 150", "--soften takes a whole number from 0 to 100, not \"150\""},
      {"'" + photo + "' out.jpg --soften 5x", "--soften takes a whole number from 0 to 100, not \"5x\""},
      {"'" + photo + "' out.jpg --quality 500", "--quality takes a whole number from 0 to 100, not \"500\""},
      {"'" + photo + "' out.jpg --quality ''", "--quality takes a whole number from 0 to 100, not \"\""},
      {"'" + photo + "' out.jpg --quality", "--quality needs a value"},
      {"'" + photo + "' out.jpg --preset nothing_such", "no shipped preset \"nothing_such\" (see --list)"},
      {"'" + photo + "' out.jpg --param missing.txt", "no preset file missing.txt"},
      {"'" + photo + "' out.jpg --frobnicate", "unknown option \"--frobnicate\""},
      {"'" + photo + "' out.bmp", "the output is written as JPEG (.jpg, .jpeg) or PNG (.png); \"out.bmp\" names neither"},
      {"'" + photo + "' out", "the output is written as JPEG (.jpg, .jpeg) or PNG (.png); \"out\" names neither"},
      {"'" + photo + "' out.jpg --compare cmp.jpg", "--compare writes a PNG: its name must end in .png, not \"cmp.jpg\""},
      {"'" + photo + "' out.jpg --compare missing/cmp.png", "no folder missing for missing/cmp.png"},
      {"'" + photo + "' missing/out.jpg", "no folder missing for missing/out.jpg"},
      {"'" + photo + "' out.png --compare out.png", "--compare names the output file"},
      {"'" + photo + "' out.jpg --points missing/faces.txt", "no folder missing for missing/faces.txt"},
      {"'" + photo + "' out.jpg --points out.jpg", "--points names another output file"},
      {"'" + photo + "' out.jpg --compare c.png --points c.png", "--points names another output file"},
      {"'" + photo + "' out.jpg --points", "--points needs a value"},
      {"'" + photo + "'", "expected a photo and an output file, got 1 file name(s)"},
      {"a.jpg b.jpg c.jpg", "expected a photo and an output file, got 3 file name(s)"},
      {"--list out.jpg", "--list takes no file names"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(work, c.args);
    EXPECT_EQ(r.code, 2);
    // The match includes the prefix and the ending that Usage adds, so a message with surplus text
    // before the semicolon fails too.
    EXPECT_NE(r.err.find("lumetta_chain: " + c.message + "; nothing written"), std::string::npos) << r.err;
    // This holds only while the test itself has put nothing into the folder, so the files for the
    // later checks are made after this loop.
    EXPECT_TRUE(fs::is_empty(work));
  }
  // The photo itself as the output: refused, the photo untouched.
  fs::copy_file(photo, work / "p.jpg");
  const auto size = fs::file_size(work / "p.jpg");
  // The two names differ as text, so the refusal has to come from the comparison of the files
  // themselves.
  const ToolRun same = RunTool(work, "p.jpg ./p.jpg");
  EXPECT_EQ(same.code, 2);
  EXPECT_NE(same.err.find("./p.jpg is the photo itself"), std::string::npos) << same.err;
  EXPECT_EQ(fs::file_size(work / "p.jpg"), size);
  // A photo that cannot be read: exit code 1, nothing written.
  std::ofstream((work / "text.jpg").string()) << "not a photo";
  // The command line is sound here, so the run gets past the checks that end in code 2 and fails
  // when the photo is decoded.
  const ToolRun unread = RunTool(work, "text.jpg unread.jpg");
  EXPECT_EQ(unread.code, 1);
  EXPECT_NE(unread.err.find("lumetta_chain: cannot read text.jpg: "), std::string::npos) << unread.err;
  EXPECT_NE(unread.err.find("; nothing written"), std::string::npos) << unread.err;
  EXPECT_FALSE(fs::exists(work / "unread.jpg"));

  // Outputs that cannot be written (their names are taken by folders): each failure is reported
  // with exit code 1.
  fs::create_directories(work / "taken.jpg");
  fs::create_directories(work / "taken.png");
  // CheckOutputPaths looks at the folder around the name and at clashes with the photo, so a
  // folder called taken.jpg passes it and the failure comes at the write.
  const ToolRun out = RunTool(work, "p.jpg taken.jpg");
  EXPECT_EQ(out.code, 1);
  EXPECT_NE(out.err.find("cannot write taken.jpg"), std::string::npos) << out.err;
  // The output is written before the compare picture, so o.png is complete although this run ends
  // with code 1. The end of this test reads it.
  const ToolRun cmp = RunTool(work, "p.jpg o.png --compare taken.png");
  EXPECT_EQ(cmp.code, 1);
  EXPECT_NE(cmp.err.find("cannot write taken.png"), std::string::npos) << cmp.err;
  // The faces are those of the program's analysis: the two portraits of two_faces.jpg, each box
  // as the analysis keeps it (square, whole-photo pixels).
  const ToolRun two = RunTool(work, "'" + std::string(LUMETTA_TEST_DATA) + "/two_faces.jpg' two.jpg --preset 02_smooth");
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_NE(two.out.find("2 face(s) detected, 2 with points"), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find("left alone"), std::string::npos) << two.out;
  // No --soften is given, so the 100 comes from the preset file.
  EXPECT_NE(two.out.find("skin softening 100"), std::string::npos) << two.out;
  EXPECT_TRUE(fs::is_regular_file(work / "two.jpg"));
  // --points: a line per edited face, its box as the log names it and 95 points inside the photo.
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream((work / "off.txt").string()) << "[ParamType]\nType=1\n";
    const ToolRun r = RunTool(work, "'" + std::string(LUMETTA_TEST_DATA) + "/two_faces.jpg' two.png --param off.txt --points two.txt");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in((work / "two.txt").string());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      std::istringstream words(line);
      std::vector<int> v;
      for (int x; words >> x;) v.push_back(x);
      // Four numbers for the box and 95 pairs of x and y make 194.
      ASSERT_EQ(v.size(), size_t(4 + 190)) << line;
      const std::string box = std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
                              std::to_string(v[3]);
      // The line number in the file is also the face's index in the log. The newline at the end
      // keeps a box from matching a longer number, such as 60 against 600.
      EXPECT_NE(r.out.find("  face " + std::to_string(lines) + ": " + box + "\n"), std::string::npos) << r.out;
      // Point k has its x at 4 + 2k and its y at 5 + 2k, so k = 94 reads v[192] and v[193], the
      // last two of the 194.
      for (int k = 0; k < 95; ++k) {
        EXPECT_GT(v[4 + 2 * k], 0);
        EXPECT_LT(v[4 + 2 * k], 1024);
        EXPECT_GT(v[5 + 2 * k], 0);
        EXPECT_LT(v[5 + 2 * k], 600);
      }
    }
    // Without this count an empty file would pass, because the loop above would check nothing.
    EXPECT_EQ(lines, 2);
  }
  // Turned a quarter left, the analysis finds both faces but places points on one only: the
  // other is named and left as it was.
  {
    auto photo = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/two_faces.jpg", imageio::PixelLayout::RGB);
    ASSERT_TRUE(photo.ok());
    const uint32_t w = photo.value.width(), h = photo.value.height();
    // Width and height change places, as the picture is turned by a quarter.
    auto turned = imageio::PixelBuffer::Create(h, w, imageio::PixelLayout::RGB);
    ASSERT_TRUE(turned.ok());
    // Row y of the turned picture is column w - 1 - y of the photo, read from top to bottom. Its
    // first pixel, x = 0 and y = 0, is therefore the photo's top right corner, and the photo's
    // right edge becomes the top edge. Three bytes are copied for each RGB pixel.
    for (uint32_t y = 0; y < w; ++y)
      for (uint32_t x = 0; x < h; ++x)
        std::memcpy(turned.value.row(y) + 3 * x, photo.value.row(x) + 3 * (w - 1 - y), 3);
    // PNG loses nothing, so the tool analyses exactly the turned pixels.
    ASSERT_TRUE(imageio::WritePng((work / "turned.png").string(), turned.value).ok());
    const ToolRun r = RunTool(work, "turned.png turned_out.png --preset rose_day");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 face(s) detected, 1 with points"), std::string::npos) << r.out;
    const size_t at = r.out.find("left alone (its points failed): ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int l = 0, t = 0, rr = 0, b = 0;
    // The searched text is 32 characters long with its last space, so the scan begins at the box's
    // first number. All four must be read before they are used as loop bounds.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + 32, "%d %d %d %d", &l, &t, &rr, &b), 4);
    // Against the same chain with every effect off (its colour round trip).
    std::ofstream((work / "off.txt").string()) << "[ParamType]\nType=1\n";
    // The other face has points in this run too, so both results pass through the same
    // conversions, and a difference inside the box can only come from the effects of the preset.
    ASSERT_EQ(RunTool(work, "turned.png turned_off.png --param off.txt").code, 0);
    auto out = imageio::ReadImage((work / "turned_out.png").string(), imageio::PixelLayout::RGB);
    auto off = imageio::ReadImage((work / "turned_off.png").string(), imageio::PixelLayout::RGB);
    ASSERT_TRUE(out.ok() && off.ok());
    int worst = 0;
    // The box is left, top, right, bottom with right and bottom exclusive. Clamping it to the
    // picture keeps the row reads in range where a box reaches past an edge.
    for (int y = std::max(t, 0); y < std::min<int>(b, int(out.value.height())); ++y)
      for (int x = std::max(l, 0); x < std::min<int>(rr, int(out.value.width())); ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(out.value.row(uint32_t(y))[3 * x + c]) - int(off.value.row(uint32_t(y))[3 * x + c])));
    // The largest difference of a colour value must be zero: even a change of one level in the box
    // means that the face without points was edited.
    EXPECT_EQ(worst, 0);
  }
  // The output before it was written in full, as PNG by its name.
  std::ifstream png(work / "o.png", std::ios::binary);
  // A PNG file begins with the byte 0x89 and then the letters "PNG", so the comparison skips the
  // first byte. The zeros make a missing or empty file fail it.
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  fs::remove_all(root);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a caller comparing two files must also check that they are not empty.
std::string FileBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The same photo retouched with the fast paths and the analysis's own thread, and with the plain
// kernels on one thread: the same file, the same faces and the same change count. One face, two
// faces, and odd sizes cut at an odd offset (PNG in and out).
TEST(ChainOptions, FastPathsOnAndOffWriteTheSameBytes) {
  const fs::path root = fs::temp_directory_path() / ("chain_same_" + std::to_string(::getpid()));
  const fs::path work = root / "work";
  fs::create_directories(work);
  auto photo = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", imageio::PixelLayout::RGB);
  ASSERT_TRUE(photo.ok());
  // The cut starts at column 11 and row 5. 11 + (width - 13) = width - 2 and 5 + (height - 7) =
  // height - 2, so it stays inside the photo.
  const uint32_t cw = photo.value.width() - 13, ch = photo.value.height() - 7;
  auto cut = imageio::PixelBuffer::Create(cw, ch, imageio::PixelLayout::RGB);
  ASSERT_TRUE(cut.ok());
  // Rows are copied one by one because the cut's rows are shorter than the photo's. Skipping 11
  // columns is 33 bytes of RGB.
  for (uint32_t y = 0; y < ch; ++y) std::memcpy(cut.value.row(y), photo.value.row(y + 5) + 3 * 11, 3 * size_t(cw));
  // The width is odd only if the test photo's is even. This stops the test should another photo
  // make the cut even and so drop the odd size from the cases.
  ASSERT_EQ(cw % 2, 1u);
  ASSERT_TRUE(imageio::WritePng((work / "cut.png").string(), cut.value).ok());
  // The preset field is pasted into the command line as it stands, so it can carry further options
  // such as --soften.
  const struct {
    std::string in, out, preset;
  } cases[] = {
      {std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", "g.jpg", "smoky_evening --soften 40"},
      {std::string(LUMETTA_TEST_DATA) + "/two_faces.jpg", "t.jpg", "02_smooth"},
      {"cut.png", "c.png", "rose_day --soften 60"},
  };
  for (const auto &c : cases) {
    const std::string args = "'" + c.in + "' " + "%s" + " --preset " + c.preset;
    auto with = [&](const std::string &out) {
      std::string a = args;
      // The first "%s" is replaced, so the input path ahead of it must not contain one.
      a.replace(a.find("%s"), 2, out);
      return a;
    };
    // The variable is set for both runs, so a value inherited from the test's own environment
    // cannot make them alike.
    const ToolRun fast = RunTool(work, with("fast_" + c.out), "LUMETTA_PLAIN_KERNELS=0");
    ASSERT_EQ(fast.code, 0) << c.in << fast.err;
    const ToolRun plain = RunTool(work, with("plain_" + c.out), "LUMETTA_PLAIN_KERNELS=1");
    ASSERT_EQ(plain.code, 0) << c.in << plain.err;
    const std::string a = FileBytes(work / ("fast_" + c.out)), b = FileBytes(work / ("plain_" + c.out));
    // Two files that could not be read would compare equal, so one must be shown to hold
    // something.
    EXPECT_FALSE(a.empty()) << c.in;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full; the sizes are
    // reported instead.
    EXPECT_TRUE(a == b) << c.in << ": " << a.size() << " and " << b.size() << " bytes";
    // Everything but the times is the same.
    auto untimed = [](const std::string &text) {
      // The "wrote" lines are dropped along with the times because they name the output, which is
      // fast_ in one run and plain_ in the other.
      std::string kept;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("time (ms):", 0) != 0 && line.find("wrote ") == std::string::npos) kept += line + "\n";
      return kept;
    };
    EXPECT_EQ(untimed(fast.out), untimed(plain.out)) << c.in;
    // The change count once, after the times.
    const size_t times = fast.out.find("time (ms):"), change = fast.out.find("changed pixels: ");
    EXPECT_NE(change, std::string::npos) << fast.out;
    // If the time line were missing, its position would be npos, the largest value, and this check
    // would fail as well.
    EXPECT_GT(change, times) << fast.out;
    // Searching from one past the first hit finds a second count, if there is one.
    EXPECT_EQ(fast.out.find("changed pixels: ", change + 1), std::string::npos) << fast.out;
  }
  fs::remove_all(root);
}

// The chain edits the faces of the program's own analysis of the photo file (as imported), also
// for a photo of odd width and height, which both open cut to the even size.
TEST(ChainOptions, FacesAreThoseOfTheProgramsAnalysisOfTheFile) {
  const fs::path root = fs::temp_directory_path() / ("chain_faces_" + std::to_string(::getpid()));
  const fs::path work = root / "work";
  fs::create_directories(work);
  std::ofstream((work / "off.txt").string()) << "[ParamType]\nType=1\n";
  std::vector<std::string> expected[2];
  const char *names[] = {"two_faces.jpg", "mixed_group.jpg"};
  {
    // The session lives in this block only, so it is gone before the tool runs its own analysis.
    // The boxes are kept as text in the order and spacing of the tool's "face" lines.
    program_analysis::Session session(LUMETTA_APP_DIR);
    for (int i = 0; i < 2; ++i)
      for (const CFaceFeaturePointsParam &f : session.Analyse(std::string(LUMETTA_TEST_DATA) + "/" + names[i]).faces)
        expected[i].push_back(std::to_string(f.left) + " " + std::to_string(f.top) + " " + std::to_string(f.right) + " " +
                              std::to_string(f.bottom));
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    // With no faces expected, a tool that found none would pass.
    ASSERT_FALSE(expected[i].empty());
    const ToolRun r = RunTool(work, "'" + std::string(LUMETTA_TEST_DATA) + "/" + names[i] + "' out.png --param off.txt");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> edited;
    std::istringstream lines(r.out);
    // The prefix must stand at the start of the line, which leaves out the summary with its
    // "face(s)". From "  face 0: 10 20 30 40" the text after the colon and space is kept, "10 20
    // 30 40".
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("  face ", 0) == 0) edited.push_back(line.substr(line.find(": ") + 2));
    // Comparing the whole lists checks the number and the order of the faces along with their
    // boxes.
    EXPECT_EQ(edited, expected[i]) << r.out;
  }
  fs::remove_all(root);
}

// The parser is called directly here. It does not touch the disk, so the named files need not
// exist.
TEST(ChainOptions, SoundFormsAreRead) {
  struct Case {
    std::vector<const char *> argv;
    int quality, soften;
    std::string out, compare;
  };
  // The first case shows the defaults of 92 and -1 and an extension in capitals, the second takes
  // both ends of the 0 to 100 range, and the third mixes options before and after the file names.
  // The leading "t" stands where the program's name would, which the parser skips.
  const Case cases[] = {
      {{"t", "a.jpg", "b.JPEG"}, 92, -1, "b.JPEG", ""},
      {{"t", "a.jpg", "b.png", "--quality", "0", "--soften", "100"}, 0, 100, "b.png", ""},
      {{"t", "--soften", "0", "a.jpg", "b.jpg", "--compare", "c.PNG", "--quality", "100"}, 100, 0, "b.jpg", "c.PNG"},
  };
  for (const Case &c : cases) {
    // The options are new for each case because the parser leaves fields alone that the arguments
    // do not name; a reused object would carry values over.
    chain::ChainOptions o;
    EXPECT_EQ(chain::ParseChainOptions(int(c.argv.size()), c.argv.data(), &o), "");
    EXPECT_EQ(o.quality, c.quality);
    EXPECT_EQ(o.soften, c.soften);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.compare, c.compare);
  }
  EXPECT_EQ(chain::FormatOf("x.Png"), chain::OutputFormat::kPng);
  EXPECT_EQ(chain::FormatOf("x.jpeg"), chain::OutputFormat::kJpeg);
  // Only the last extension counts, so ".jpg" in the middle of the name does not make it a JPEG.
  EXPECT_EQ(chain::FormatOf("x.jpg.tif"), chain::OutputFormat::kNone);
}

}  // namespace
