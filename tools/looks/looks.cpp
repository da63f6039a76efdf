// lumetta_looks: runs every shipped style through lumetta_chain on faces with hand labels and
// writes (see README.md):
//   <out>/<style>.jpg     contact sheet: per face, the crop before | after the whole style;
//   <out>/table.md        per style and effect (each run alone at the style's level), over the
//                         faces: median delta E in the effect's region, share of the change
//                         outside it, the largest alpha step per 1 % of the face width, the
//                         darkest ink against the face's darkest hair, lipstick on the teeth;
//                         softening's detail kept, whitening's L* of face and neck;
//   <out>/faces.md        the same per face;
//   <out>/labels.jpg      the hand-label regions over each face, to check them by eye.
//
//   lumetta_looks --out <folder> [--work <folder>] [--app <folder>] [--chain <program>] [--jobs N] [--sheet N]
//                 [--fasseg <folder>] [--helen <folder>] [--labels-only] [--tones <style>] <faces list>
// --tones runs only that style (a shipped style's name or a preset file) and writes tones.md: per
// photo and face, the L* of the face's skin and of its neck below the jaw, from the points the
// chain edits with, before and after, and the spread of the faces' L*; tones_<photo>.png shows
// each face before | after.
//   lumetta_looks --out <folder> --detail <style,...> [--native] ...: only those whole styles,
//                 the fine detail each keeps in the skin and features, into <out>/detail.md.
// A faces list names one face a line: `fasseg <name> [xS]` (a photo of the per-pixel class set,
// images/<name>.jpg and masks/<name>.png) or `helen <name> [xS]` (a photo of the 29-point set,
// images/<name>.jpg in labels.json); xS scales the photo up S times before the run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "effect_params.h"
#include "imageio.h"
#include "looks_labels.h"
#include "looks_measure.h"
#include "preset_file.h"

namespace fs = std::filesystem;
using namespace looks;

namespace {

// ---- running the chain ----

struct Job {
  // The chain's arguments without the program name, which Start puts in front. Their order matters
  // to the callers: args[1] is the picture written, which they load and later delete, and in Tones
  // args[5] is the points file.
  std::vector<std::string> args;
  // Receives both the standard output and the error output of the run; the face counts, the face
  // boxes and the style list are read back from it.
  std::string log;
  // Stays -1 until RunAll has collected an exit code, so a job that was not started or was killed
  // by a signal reads as failed.
  int status = -1;
};

// The program set at build time; --chain replaces it in main before the first job starts.
std::string chain_tool = LUMETTA_LOOKS_CHAIN;

// Starts one job and returns to the parent at once with the child's process id, or a negative
// value when fork fails. The child does not return from here: it either becomes the chain or
// exits.
pid_t Start(const Job &job) {
  // Text still in the buffer would be copied into the child by fork and could come out a second
  // time when the child reopens its stdout.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  FILE *f = std::freopen(job.log.c_str(), "w", stdout);
  // Points descriptor 2 at the log as well, so the chain's error messages end up beside its normal
  // output.
  if (f) dup2(fileno(stdout), 2);
  // execv wants pointers to writable characters and a null at the end. They point into `tool` and
  // `copy`, which must stay alive and unchanged until the call.
  std::vector<char *> argv;
  std::string tool = chain_tool;
  argv.push_back(tool.data());
  std::vector<std::string> copy = job.args;
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(tool.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the parent's exit handlers and stream buffers,
  // which the child inherited; 127 is the code shells use for a command that could not be run, and
  // callers treat it as a failure like other non-zero codes.
  _exit(127);
}

// Runs the jobs, at most `parallel` at once (no shell); each gets its exit code, -1 when it
// could not be run.
void RunAll(std::vector<Job> *jobs, int parallel) {
  // Process id to index in `jobs`, since children finish in a different order than they start.
  std::map<pid_t, size_t> running;
  size_t next = 0;
  // Goes on while jobs wait or run. `parallel` has to be at least 1, or nothing would start and
  // the loop would not end; main clamps --jobs for that.
  while (next < jobs->size() || !running.empty()) {
    // Fills the free places. With 10 jobs and `parallel` 4, four start at once and then one more
    // each time a child ends.
    while (next < jobs->size() && int(running.size()) < parallel) {
      const pid_t pid = Start((*jobs)[next]);
      // A failed fork counts as a finished job, so the loop moves on to the next one instead of
      // trying again.
      if (pid < 0) (*jobs)[next].status = -1;
      else running[pid] = next;
      ++next;
    }
    // When the forks of this round failed and no other child runs, there is nothing to wait for;
    // waitpid would report an error and end the loop with jobs still waiting.
    if (running.empty()) continue;
    int status = 0;
    // Waits for whichever child ends first, so that one slow job does not hold up the free places.
    const pid_t done = waitpid(-1, &status, 0);
    // On an error the jobs not yet collected keep their -1.
    if (done < 0) break;
    auto it = running.find(done);
    if (it == running.end()) continue;
    (*jobs)[it->second].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    running.erase(it);
  }
}

// The faces the chain edited, from its log's "N face(s) detected, M with points"; -1 unknown.
int EditedFaces(const std::string &log) {
  // The first line that fits decides. In "2 face(s) detected, 1 with points" the search goes back
  // from " with points" to the comma and reads the 1 behind it; the number of detected faces is
  // not used.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" with points");
    if (at == std::string::npos) continue;
    const size_t comma = line.rfind(", ", at);
    if (comma == std::string::npos) continue;
    return std::atoi(line.c_str() + comma + 2);
  }
  return -1;
}

// The boxes of the faces the chain edited, from its log's "  face N: left top right bottom".
std::vector<Box> EditedBoxes(const std::string &log) {
  std::vector<Box> boxes;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    Box b;
    int n = 0;
    // The five conversions must succeed together, so other log lines are passed over. The face's
    // number is read only to match the pattern.
    if (std::sscanf(line.c_str(), "  face %d: %d %d %d %d", &n, &b.x0, &b.y0, &b.x1, &b.y1) == 5) boxes.push_back(b);
  }
  return boxes;
}

// Reads a picture as packed RGB, three bytes a pixel without gaps between rows, and fills its Lab
// values. On a read error it returns false and leaves *p untouched.
bool Load(const std::string &path, Picture *p) {
  auto img = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!img.ok()) return false;
  p->w = int(img.value.width()), p->h = int(img.value.height());
  p->rgb.resize(size_t(3) * p->w * p->h);
  // Goes row by row through row(), so nothing is assumed about how the reader spaces its rows.
  for (int y = 0; y < p->h; ++y) std::memcpy(&p->rgb[size_t(3) * p->w * y], img.value.row(uint32_t(y)), size_t(3) * p->w);
  // The Lab values are what PutChange and Tones read, so they have to be computed again whenever
  // rgb is replaced; ScaleUp does the same.
  FillLab(p);
  return true;
}

// Expects w x h packed RGB pixels. The callers that write a sheet as PNG mostly pass a quality of
// 0, while the JPEG sheets pass the value that matters to them.
bool Save(const std::string &path, const std::vector<uint8_t> &rgb, int w, int h, bool jpeg, int quality) {
  auto buffer = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
  if (!buffer.ok()) return false;
  for (int y = 0; y < h; ++y) std::memcpy(buffer.value.row(uint32_t(y)), &rgb[size_t(y) * w * 3], size_t(w) * 3);
  imageio::WriteOptions options;
  options.quality = quality;
  return (jpeg ? imageio::WriteJpeg(path, buffer.value, options) : imageio::WritePng(path, buffer.value, options)).ok();
}

// ---- the faces ----

struct Face {
  // `set` selects the kind of labels and `name` goes into the names of the work files, so two
  // faces with the same name would write to the same results.
  std::string set, name, image_path;  // image_path: what the chain runs on
  // How many times the photo was enlarged before the run; DetailRun multiplies its blur by it to
  // keep measuring in pixels of the photo as taken.
  int scale = 1;
  // The pixels the chain is given, after any enlargement. The regions and the crop use the same
  // coordinates.
  Picture original;
  LabelRegions regions;
  Box crop;  // the face's crop, square
};

// The 29 points of every photo of a 29-point set's labels.json ("file": "images/<name>.jpg",
// "points": [[x, y] x 29]).
std::map<std::string, Points29> ReadPoints29(const std::string &path) {
  // This is a plain text scan, not a JSON parser. It relies on "file" standing before "points" in
  // each entry and on the names holding no escaped quotes.
  std::map<std::string, Points29> out;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t at = 0;
  while ((at = text.find("\"file\"", at)) != std::string::npos) {
    // The opening quote is looked for behind the colon, so that the closing quote of the key
    // itself is not taken for it.
    const size_t q0 = text.find('"', text.find(':', at) + 1), q1 = text.find('"', q0 + 1);
    std::string file = text.substr(q0 + 1, q1 - q0 - 1);
    // "images/a.jpg" becomes "a", the form in which the faces list names it.
    const std::string name = fs::path(file).stem().string();
    const size_t p = text.find("\"points\"", q1);
    if (p == std::string::npos) break;
    size_t c = text.find('[', p);
    Points29 pts{};
    int k = 0;
    const char *s = text.c_str() + c;
    // 29 points of two coordinates make 58 numbers. Even k is an x and odd k a y, so k = 3 fills
    // the y of point 1; brackets, commas and spaces between them are stepped over.
    while (k < 58 && *s) {
      if ((*s >= '0' && *s <= '9') || *s == '-' || *s == '.') {
        char *end = nullptr;
        const double v = std::strtod(s, &end);
        (k % 2 ? pts[size_t(k / 2)].y : pts[size_t(k / 2)].x) = v;
        ++k;
        s = end;
      } else {
        ++s;
      }
    }
    // An entry cut short by the end of the text is left out, rather than kept with zeros for its
    // last points.
    if (k == 58) out[name] = pts;
    // Continues behind the numbers just read, so the next "file" found belongs to the next entry.
    at = size_t(s - text.c_str());
  }
  return out;
}

// Bilinear scale-up of a picture, nearest for classes.
void ScaleUp(Picture *p, ClassMap *m, int s) {
  // Picture and class map must have the same size on entry, which main checks before it calls
  // this; both leave s times as wide and high.
  const int w = p->w * s, h = p->h * s;
  std::vector<uint8_t> rgb(size_t(3) * w * h);
  std::vector<uint8_t> cls(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    // Maps the centres of pixels rather than their corners, which keeps the enlarged picture from
    // shifting against the original. With s = 2, column 2 falls at (2 + 0.5) / 2 - 0.5 = 0.75, so
    // it takes a quarter of pixel 0 and three quarters of pixel 1. The clamp covers the outer half
    // pixel.
    const double sy = std::clamp((y + 0.5) / s - 0.5, 0.0, double(p->h - 1));
    const int y0 = int(sy), y1 = std::min(y0 + 1, p->h - 1);
    const double fy = sy - y0;
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) / s - 0.5, 0.0, double(p->w - 1));
      const int x0 = int(sx), x1 = std::min(x0 + 1, p->w - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return double(p->rgb[(size_t(yy) * p->w + xx) * 3 + c]); };
        const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
        rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(std::lround(v));
      }
      // Classes are codes, so a mean of two would name an unrelated third. Whole division gives
      // each source pixel an s x s block: with s = 3, rows 0 to 2 read row 0.
      cls[size_t(y) * w + x] = m->c[size_t(y / s) * m->w + x / s];
    }
  }
  // The old size and pixels are read up to the end of the loops, so they can be replaced only
  // here.
  p->w = w, p->h = h, p->rgb = std::move(rgb);
  FillLab(p);
  m->w = w, m->h = h, m->c = std::move(cls);
}

// ---- effects ----

struct Effect {
  const char *name;
  // Where the effect is expected to act. It also decides, through Shape and SkinWide, how the
  // change is measured and which crop the effect sheet shows.
  Region region;
  // Gives the address of the effect's switch inside the structs passed in, so that one function
  // serves to read it, to clear it and, in upper_only, to tell which effect it is. The pointer is
  // valid as long as those structs are.
  std::function<uint8_t *(CleanupParams *, EffectParams *)> enable;
};

// An effect's position in this list is its number in KeepOnly, StyleRun and the summary. The names
// are more than labels: --effects matches them, and main picks special measures by "softening" and
// "whitening".
const std::vector<Effect> &Effects() {
  static const std::vector<Effect> effects = {
      {"softening", Region::kSkin, [](CleanupParams *c, EffectParams *) { return &c->ManualFaceCleanup.Enable; }},
      {"spot removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->DeBlemish.Enable; }},
      {"pouch removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->Depoush.Enable; }},
      {"whitening", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->SkinWhiten.Enable; }},
      {"foundation", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->Fundation.Enable; }},
      {"skin colour", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->SkinColor.Enable; }},
      {"shine removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->AntiShine.Enable; }},
      {"T-zone", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->TZone.Enable; }},
      {"blush", Region::kCheeks, [](CleanupParams *, EffectParams *e) { return &e->Blush.Enable; }},
      {"brows", Region::kBrows, [](CleanupParams *, EffectParams *e) { return &e->EyeBrow.Enable; }},
      {"eye brightening", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->EyeBrighten.Enable; }},
      {"iris colour", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->Iris.Enable; }},
      {"contact lens", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->ContactLens.Enable; }},
      {"lashes", Region::kLashLine, [](CleanupParams *, EffectParams *e) { return &e->EyeLash.Enable; }},
      {"liner", Region::kLashLine, [](CleanupParams *, EffectParams *e) { return &e->EyeLiner.Enable; }},
      {"eye shadow", Region::kShadow, [](CleanupParams *, EffectParams *e) { return &e->EyeShadow.Enable; }},
      {"eye enlarger", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->EyeEnlarger.Enable; }},
      {"teeth whitening", Region::kMouth, [](CleanupParams *, EffectParams *e) { return &e->TeethWhiten.Enable; }},
      {"lipstick", Region::kLips, [](CleanupParams *, EffectParams *e) { return &e->Lipstick.Enable; }},
      {"smile", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->Smile.Enable; }},
      {"slender face", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->SlenderFace.Enable; }},
      {"cheek lift", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->CheekUp.Enable; }},
      {"lip tattoo", Region::kLips, [](CleanupParams *, EffectParams *e) { return &e->LipTattoos.Enable; }},
      {"catch light", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->CatchLight.Enable; }},
  };
  return effects;
}

// The style with every effect off but `keep` (none for -1).
void KeepOnly(CleanupParams *c, EffectParams *e, int keep) {
  // Clears switches only. The kept effect retains its level and its own switch as it was, so one
  // that the style has off is not turned on, and the settings of the others stay in the file.
  const std::vector<Effect> &all = Effects();
  for (int i = 0; i < int(all.size()); ++i)
    if (i != keep) *all[size_t(i)].enable(c, e) = 0;
}

// A file that cannot be opened gives an empty string.
std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kinds of effect the measures treat apart.
bool Shape(const Effect &fx) { return fx.region == Region::kFace; }
// Effects on the skin are shown with the crop of the whole face on the effect sheets, the others
// with a crop of their region.
bool SkinWide(const Effect &fx) { return fx.region == Region::kSkin; }

// ---- sheets ----

// The crop of a face's box scaled to cell x cell (nearest pixel).
void PutCrop(const Picture &p, const Box &b, int cell, uint8_t *sheet, int sheet_w, int ox, int oy,
             const std::vector<std::pair<const std::vector<uint8_t> *, std::array<uint8_t, 3>>> &tints = {}) {
  // Both ends of a box belong to it, hence the + 1. The width serves for both directions, so the
  // box is taken as square.
  const double side = b.x1 - b.x0 + 1;
  for (int y = 0; y < cell; ++y)
    for (int x = 0; x < cell; ++x) {
      // Samples the middle of each cell pixel: for x0 = 100, a side of 256 and a cell of 128, x =
      // 0 reads column 101. A box reaching past the picture repeats the edge pixels instead of
      // reading outside.
      const int sx = std::clamp(int(b.x0 + (x + 0.5) * side / cell), 0, p.w - 1);
      const int sy = std::clamp(int(b.y0 + (y + 0.5) * side / cell), 0, p.h - 1);
      uint8_t *d = sheet + (size_t(oy + y) * sheet_w + ox + x) * 3;
      const size_t i = size_t(sy) * p.w + sx;
      std::memcpy(d, &p.rgb[i * 3], 3);
      // Each map has one entry per pixel of the picture. Tints are averaged in one after another,
      // so where two maps overlap the later colour weighs more: a 100 under a 255 becomes 177.
      for (const auto &[map, colour] : tints)
        if ((*map)[i])
          for (int c = 0; c < 3; ++c) d[c] = uint8_t((d[c] + colour[size_t(c)]) / 2);
    }
}

// The change between two pictures over a crop, as PutCrop samples it: dE times 8 in grey, the
// region's pixels at least this blue.
void PutChange(const Picture &a, const Picture &b, const std::vector<uint8_t> &region, const Box &box, int cell,
               uint8_t *sheet, int sheet_w, int ox) {
  // The same sampling as PutCrop, so a spot in this cell lies at the same place as in the two
  // crops beside it. Both pictures must have the same size.
  const double side = box.x1 - box.x0 + 1;
  for (int y = 0; y < cell; ++y)
    for (int x = 0; x < cell; ++x) {
      const int sx = std::clamp(int(box.x0 + (x + 0.5) * side / cell), 0, a.w - 1);
      const int sy = std::clamp(int(box.y0 + (y + 0.5) * side / cell), 0, a.h - 1);
      const size_t i = size_t(sy) * a.w + sx;
      // A dE of 10 gives a grey of 80; from about 32 up the cell is white, since the value is held
      // at 255.
      const uint8_t v = uint8_t(std::clamp(8.0f * DeltaE(a.lab[i], b.lab[i]), 0.0f, 255.0f));
      uint8_t *d = sheet + (size_t(y) * sheet_w + ox + x) * 3;
      d[0] = d[1] = v;
      // The floor of 96 shows the region where nothing changed. Where the change is already 96 or
      // more, the pixel stays grey as it does outside.
      d[2] = region[i] ? std::max<uint8_t>(v, 96) : v;
    }
}

// The square around a region's pixels grown by half its side, its left part alone for a pair
// (eyes, brows, cheeks); the face's crop for none.
Box RegionCrop(const std::vector<uint8_t> &region, int w, const Box &face) {
  // The bounds start inverted, so the first pixel sets all four, and x1 still at -1 means that no
  // pixel was found.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, limit = w;
  // The first pass measures the whole region; the second, when it is needed, measures again with
  // only the columns left of the middle.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // The test looks at the shape alone: a region at least twice as wide as high is halved.
      // Spanning x 100 to 300 and y 80 to 110, it compares 200 with 60 and goes on with the
      // columns below 200.
      if (x1 < 0 || x1 - x0 < 2 * (y1 - y0)) break;
      limit = (x0 + x1) / 2, x0 = y0 = 1 << 30, x1 = y1 = -1;
    }
    for (size_t i = 0; i < region.size(); ++i)
      if (region[i] && int(i % w) < limit) {
        const int x = int(i % w), y = int(i / w);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  }
  if (x1 < 0) return face;
  // Pixels 100 to 199 across and 80 to 109 down have a longer side of 100, so the square is 150
  // wide around (150, 95) and runs from 75 to 224 across. It may leave the picture; PutCrop and
  // PutChange clamp.
  const double side = 1.5 * std::max(x1 - x0 + 1, y1 - y0 + 1), cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0;
  const int n = int(side);
  return {int(cx - side / 2), int(cy - side / 2), int(cx - side / 2) + n - 1, int(cy - side / 2) + n - 1};
}

struct Summary {
  // One value per face that had the figure. Faces without the region add nothing to the list
  // concerned, so the lists can differ in length from one another and from `faces`.
  std::vector<double> de, ink_de, cover, outside, step, ink_margin, teeth;
  // `faces` includes those in not_edited; the table prints the difference.
  int faces = 0, not_edited = 0;
};

// Takes a copy because it sorts. For an even count it gives the upper of the middle two, so 1, 2,
// 3, 4 give 3; an empty list gives NaN, which Num prints as "-".
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double> &v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }
double Min(const std::vector<double> &v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
// NaN stands for "not measured" throughout and survives a factor of 100, so callers can scale a
// figure to per cent without testing it first.
std::string Num(double v, const char *format = "%.1f") {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}


// ---- tones: the faces' L* and their necks' under one style ----

// Skin colour, whatever the tone (Cb 77-127, Cr 133-173 of BT.601 full range): leaves out
// shirts, beards, hair and the background.
bool SkinColour(const uint8_t *rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  // Works on colour apart from brightness. A neutral grey has Cb and Cr of 128 and fails, while
  // RGB 200, 150, 130 gives about 110 and 155 and passes.
  const double cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b, cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
  return cb >= 77 && cb <= 127 && cr >= 133 && cr <= 173;
}

// A face as the chain itself reports it, against Face, which comes from the list. Tones cuts its
// skin and neck regions from these points.
struct ChainFace {
  Box box;
  fd::Points95 points{};
};

// The faces of a --points file: box and 95 points per line.
std::vector<ChainFace> ReadChainFaces(const std::string &path) {
  std::vector<ChainFace> faces;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    ChainFace f;
    // Lines that do not begin with four whole numbers are skipped.
    if (!(words >> f.box.x0 >> f.box.y0 >> f.box.x1 >> f.box.y1)) continue;
    bool whole = true;
    // Once a read fails, `whole` stays false and the face is dropped, so no region is built from
    // points left at zero.
    for (fd::PointF &q : f.points) whole = whole && bool(words >> q.x >> q.y);
    if (whole) faces.push_back(f);
  }
  return faces;
}

double MedianOf(std::vector<float> v) { return Percentile(std::move(v), 0.5); }

// Runs the chain twice on each photo, with the effects off and with the style, and compares the
// same pixels in both results. A photo that fails is counted and skipped; the table still covers
// the rest, and the return value is then 1.
int Tones(const std::vector<Face> &faces, const std::string &style, const std::string &app_dir,
          const std::vector<std::string> &app_args, const std::string &work, const std::string &out, int parallel) {
  std::string preset = style;
  // An existing file of that name comes first; otherwise the name is looked up among the presets
  // shipped in the app.
  if (!fs::is_regular_file(preset)) preset = app_dir + "/Contents/Resources/PresetStyle/" + style + ".txt";
  if (!fs::is_regular_file(preset)) {
    std::fprintf(stderr, "lumetta_looks: no style %s\n", style.c_str());
    return 1;
  }
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  // The "before" picture is a run with the effects switched off, not the photo itself. Both
  // pictures thus pass through the same reading, cropping and writing, and what differs between
  // them comes from the style.
  KeepOnly(&c, &e, -1);
  const std::string off = work + "/tones_off.txt";
  WriteEffectParams(off.c_str(), &c, &e);
  std::FILE *table = std::fopen((out + "/tones.md").c_str(), "w");
  if (!table) return 1;
  std::fprintf(table,
               "# Faces' L* and their necks' under %s\n\n"
               "Per face the median L* of its skin (inside the outline, off eyes, brows and lips) and of its neck "
               "(0.15 to 0.6 eye distances below the jaw, between contour points 6 and 12), skin-coloured pixels "
               "of the photo before only, and the median chroma C* of the face's skin; from the points the chain "
               "edits with. The neck's lit skin: the 90th percentile of its L* (the median falls in the shadow under "
               "the chin). Spread: the largest less the smallest face L* of the photo. Over neck: the face's L* after "
               "less the larger of its L* before and its neck's lit skin after (above 0: made lighter than its own "
               "neck).\n\n"
               "| photo | face | face L* before -> after | neck L* median, lit before -> after | face C* before -> after | over neck |\n"
               "|---|---|---|---|---|---|\n",
               fs::path(preset).stem().c_str());
  std::vector<std::string> spreads;
  int failures = 0;
  for (const Face &f : faces) {
    std::vector<Job> jobs(2);
    for (int k = 0; k < 2; ++k) {
      const std::string result = work + "/tones_" + f.name + (k ? "_after.png" : "_before.png");
      // Job 0 is the run without effects and job 1 the style. The result has to stay second and
      // the points file sixth, since both are fetched from args by position below.
      jobs[size_t(k)].args = {f.image_path, result, "--param", k ? preset : off, "--points", result + ".txt"};
      jobs[size_t(k)].args.insert(jobs[size_t(k)].args.end(), app_args.begin(), app_args.end());
      jobs[size_t(k)].log = result + ".log";
    }
    RunAll(&jobs, std::min(parallel, 2));
    Picture before, after;
    // One pixel index is used for both pictures below, so they must agree in size.
    if (jobs[0].status != 0 || jobs[1].status != 0 || !Load(jobs[0].args[1], &before) || !Load(jobs[1].args[1], &after) ||
        before.w != after.w || before.h != after.h) {
      std::fprintf(stderr, "lumetta_looks: the chain failed on %s\n", f.name.c_str());
      ++failures;
      continue;
    }
    // The points come from the run without effects and serve for both pictures, so a style that
    // moves the features does not change which pixels are measured.
    const std::vector<ChainFace> found = ReadChainFaces(jobs[0].args[5]);
    const int w = before.w, h = before.h;
    const size_t n = size_t(w) * h;
    // Joins the outlines of the faces found. Pixels under it are kept out of the necks, so that a
    // face in front of another's neck is not measured as neck.
    std::vector<uint8_t> any_face(n, 0);
    for (const ChainFace &cf : found) {
      const std::vector<uint8_t> m = RegionMap(cf.points, Region::kFace, w, h);
      for (size_t i = 0; i < n; ++i) any_face[i] |= m[i];
    }
    // Start values beyond the L* scale, so the first measured face sets both the lowest and the
    // highest.
    double lo0 = 1e9, hi0 = -1e9, lo1 = 1e9, hi1 = -1e9;
    constexpr int kCell = 160;
    // One row per face with three columns: before, after, and the measured pixels tinted. At least
    // one row is allocated so that the sheet is not empty when no face is found.
    std::vector<uint8_t> sheet(size_t(3) * 3 * kCell * kCell * std::max<size_t>(found.size(), 1), 255);
    for (size_t k = 0; k < found.size(); ++k) {
      const std::vector<uint8_t> skin = RegionMap(found[k].points, Region::kSkin, w, h), neck = NeckMap(found[k].points, w, h);
      std::vector<float> f0, f1, n0, n1, c0, c1;
      std::vector<uint8_t> on_face(n, 0), on_neck(n, 0);
      for (size_t i = 0; i < n; ++i) {
        // Tests the colour before the style only. Testing the result too would lose the very
        // pixels that whitening moved out of the range.
        if (!SkinColour(&before.rgb[3 * i])) continue;
        on_face[i] = skin[i], on_neck[i] = neck[i] && !any_face[i];
        if (skin[i]) {
          // Both lists grow together, so the medians before and after cover the same pixels.
          f0.push_back(before.lab[i].L), f1.push_back(after.lab[i].L);
          // The distance of (a, b) from the grey axis is the chroma C*.
          c0.push_back(std::hypot(before.lab[i].a, before.lab[i].b)), c1.push_back(std::hypot(after.lab[i].a, after.lab[i].b));
        }
        if (neck[i] && !any_face[i]) n0.push_back(before.lab[i].L), n1.push_back(after.lab[i].L);
      }
      const double F0 = MedianOf(f0), F1 = MedianOf(f1);
      // A neck of fewer than 30 skin pixels is not measured (collar, beard, the photo's edge).
      const bool measured = n0.size() >= 30;
      const double N0 = measured ? MedianOf(n0) : NAN, N1 = measured ? MedianOf(n1) : NAN;
      // The 90th percentile looks at the brighter part of the neck, where the shadow of the chin
      // weighs little.
      const double lit0 = measured ? Percentile(n0, 0.9) : NAN, lit1 = measured ? Percentile(n1, 0.9) : NAN;
      // A face without skin-coloured pixels is left out of the spread. F1 needs no test of its
      // own, as it comes from the same pixels as F0.
      if (!std::isnan(F0)) lo0 = std::min(lo0, F0), hi0 = std::max(hi0, F0), lo1 = std::min(lo1, F1), hi1 = std::max(hi1, F1);
      // With F0 = 60, F1 = 68 and a lit neck of 65 this gives 3. Were the neck at 58, the face's
      // own earlier 60 would be the mark and the result 8. Without a measured neck it is NaN.
      const double over = std::isnan(lit1) ? NAN : F1 - std::max(F0, lit1);
      std::fprintf(table, "| %s | %zu | %s -> %s | %s, %s -> %s, %s | %s -> %s | %s |\n", f.name.c_str(), k, Num(F0).c_str(),
                   Num(F1).c_str(), Num(N0).c_str(), Num(lit0).c_str(), Num(N1).c_str(), Num(lit1).c_str(),
                   Num(MedianOf(c0)).c_str(), Num(MedianOf(c1)).c_str(), Num(over).c_str());
      // The face and its neck: the box grown by a fifth on each side and by half below.
      const Box &b = found[k].box;
      const int side = std::max(b.x1 - b.x0, b.y1 - b.y0), grow = side / 5;
      // For a box of 100 by 100 at the origin, `grow` is 20 and the crop runs from -20 to 120 both
      // ways. `shown` moves it down by 25, to rows 5 to 145, which brings in the neck at the cost
      // of the forehead.
      const Box crop{b.x0 - grow, b.y0 - grow, b.x0 - grow + int(side * 1.4), b.y0 - grow + int(side * 1.4)};
      const Box shown{crop.x0, crop.y0 + side / 4, crop.x1, crop.y1 + side / 4};
      PutCrop(before, shown, kCell, sheet.data(), 3 * kCell, 0, int(k) * kCell);
      PutCrop(after, shown, kCell, sheet.data(), 3 * kCell, kCell, int(k) * kCell);
      // The measured pixels: face skin green, neck blue.
      PutCrop(before, shown, kCell, sheet.data(), 3 * kCell, 2 * kCell, int(k) * kCell,
              {{&on_face, {0, 255, 0}}, {&on_neck, {0, 0, 255}}});
    }
    // A spread needs two faces to compare, so photos with one face are not listed.
    if (found.size() > 1)
      spreads.push_back(f.name + ": " + Num(hi0 - lo0) + " -> " + Num(hi1 - lo1) + " (" + std::to_string(found.size()) + " faces)");
    if (!found.empty() && !Save(out + "/tones_" + f.name + ".png", sheet, 3 * kCell, kCell * int(found.size()), false, 0))
      ++failures;
    // Written out after each photo, so the table can be followed during a long run.
    std::fflush(table);
  }
  std::fprintf(table, "\nSpread of the faces' L*, before -> after:\n\n");
  for (const std::string &line : spreads) std::fprintf(table, "- %s\n", line.c_str());
  if (std::fclose(table) != 0) ++failures;
  return failures ? 1 : 0;
}
// The whole styles named (that the chain lists), face by face: the fine detail each keeps in the
// skin and the features, into <out>/detail.md.
int DetailRun(const std::vector<Face> &faces, const std::vector<std::string> &styles, const std::set<std::string> &named,
              const std::string &app_dir, const std::vector<std::string> &app_args, const std::string &work, const std::string &out,
              int parallel) {
  std::vector<std::pair<std::string, std::string>> presets;  // style, preset file
  for (const std::string &style : styles) {
    // Walks the chain's own list, so the tables follow its order and not that of the command line.
    if (!named.count(style)) continue;
    for (const char *folder : {"PresetStyle", "MakeupStyle"}) {
      const std::string candidate = app_dir + "/Contents/Resources/" + folder + "/" + style + ".txt";
      if (fs::is_regular_file(candidate)) presets.emplace_back(style, candidate);
    }
  }
  // One preset file per name is expected. A name that the chain does not list adds none, and the
  // counts then differ.
  if (presets.size() != named.size()) {
    std::fprintf(stderr, "lumetta_looks: --detail names a style the chain does not list\n");
    return 1;
  }
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  // As in Tones, the reference is a run with the effects off, so losses from reading and writing
  // the photo are not charged to a style.
  KeepOnly(&c, &e, -1);
  const std::string off = work + "/param_off.txt";
  WriteEffectParams(off.c_str(), &c, &e);
  std::FILE *table = std::fopen((out + "/detail.md").c_str(), "w");
  if (!table) return 1;
  std::fprintf(table,
               "# Fine detail kept by the whole style\n\n"
               "Standard deviation of L* less its Gaussian blur of sigma 1.5 pixels of the photo as taken, after / before, "
               "in the skin at least 4.5 pixels from anything else and in the eyes, brows, lips and hair (tools/looks/README.md).\n\n"
               "| style | face | skin %% | skin texture %% | eyes %% | brows %% | lips %% | hair %% |\n|---|---|---|---|---|---|---|---|\n");
  // The six lists are skin, eyes, brows, lips, hair and skin texture, in the order of `v` below.
  // The tables print texture second, so the index does not follow the columns.
  std::map<std::string, std::array<std::vector<double>, 6>> all;
  std::map<std::string, int> not_edited;
  int failures = 0;
  auto pct = [](double v) { return Num(100 * v, "%.0f"); };
  for (const Face &f : faces) {
    // A photo without labels has no regions to measure in.
    if (f.set == "photo") continue;
    std::vector<Job> jobs;
    auto add = [&](const std::string &param, const std::string &tag) {
      Job j;
      const std::string result = work + "/" + f.name + "_detail_" + tag + ".png";
      j.args = {f.image_path, result, "--param", param};
      j.args.insert(j.args.end(), app_args.begin(), app_args.end());
      j.log = result + ".log";
      jobs.push_back(j);
    };
    // Must be added first: jobs[0] is read as the reference, and the result of presets[k] is
    // jobs[k + 1].
    add(off, "off");
    for (const auto &[style, preset] : presets) add(preset, style);
    RunAll(&jobs, parallel);
    Picture before;
    if (jobs[0].status != 0 || !Load(jobs[0].args[1], &before)) {
      std::fprintf(stderr, "lumetta_looks: the chain failed on %s\n", f.name.c_str());
      ++failures;
      continue;
    }
    // The chain can return a picture one column narrower than the photo. Picture and regions are
    // cut to one common size, because the measures go through them by the same index.
    CropTo(&before, f.original.w, f.original.h);
    LabelRegions regions = f.regions;
    CropRegions(&regions, before.w, before.h);
    // Where the chain edited no face the picture stays as it was and would count as detail fully
    // kept, so such faces are counted apart. An unreadable log (-1) is handled the same way.
    const bool edited = EditedFaces(jobs[0].log) > 0;
    for (size_t k = 0; k < presets.size(); ++k) {
      const std::string &style = presets[k].first;
      if (!edited) {
        ++not_edited[style];
        continue;
      }
      Picture after;
      if (jobs[k + 1].status != 0 || !Load(jobs[k + 1].args[1], &after)) {
        std::fprintf(stderr, "lumetta_looks: the chain failed on %s with %s\n", f.name.c_str(), style.c_str());
        ++failures;
        continue;
      }
      CropTo(&after, before.w, before.h);
      // The blur is given in pixels of the photo as taken: for one enlarged twice the sigma
      // becomes 3.
      const DetailFigures d = DetailKept(before, after, regions, 1.5 * f.scale);
      const double v[6] = {d.skin, d.eyes, d.brows, d.lips, d.hair, d.skin_texture};
      for (int i = 0; i < 6; ++i)
        if (!std::isnan(v[i])) all[style][size_t(i)].push_back(v[i]);
      std::fprintf(table, "| %s | %s %s%s | %s | %s | %s | %s | %s | %s |\n", style.c_str(), f.set.c_str(), f.name.c_str(),
                   f.scale > 1 ? (" x" + std::to_string(f.scale)).c_str() : "", pct(d.skin).c_str(), pct(d.skin_texture).c_str(), pct(d.eyes).c_str(),
                   pct(d.brows).c_str(), pct(d.lips).c_str(), pct(d.hair).c_str());
    }
    std::error_code ec;
    // Only the pictures are deleted, as they take the room; the logs stay in the work folder.
    for (const Job &j : jobs) fs::remove(j.args[1], ec);
  }
  std::fprintf(table, "\n| style | faces | skin median (max) %% | skin texture median (max) %% | eyes median (min) %% | brows | lips | hair |\n"
                      "|---|---|---|---|---|---|---|---|\n");
  for (const auto &[style, preset] : presets) {
    // A style without a single measured face gets empty lists here, and its row shows "-".
    const auto &v = all[style];
    // For the features the second figure is the smallest, the face that lost the most detail; the
    // skin columns show the largest instead.
    auto low = [&](int i) { return pct(Median(v[size_t(i)])) + " (" + pct(Min(v[size_t(i)])) + ")"; };
    std::fprintf(table, "| %s | %zu%s | %s (%s) | %s (%s) | %s | %s | %s | %s |\n", style.c_str(), v[0].size(),
                 not_edited[style] ? (" (" + std::to_string(not_edited[style]) + " not edited)").c_str() : "",
                 pct(Median(v[0])).c_str(), pct(Max(v[0])).c_str(), pct(Median(v[5])).c_str(), pct(Max(v[5])).c_str(),
                 low(1).c_str(), low(2).c_str(), low(3).c_str(), low(4).c_str());
  }
  if (std::fclose(table) != 0) ++failures;
  return failures ? 1 : 0;
}


}  // namespace

int main(int argc, char **argv) {
  std::string out, work, app, fasseg, helen, list, tones;
  std::set<std::string> only;  // --effects: these effects alone, no whole styles or sheets
  std::set<std::string> detail_styles;  // --detail: these whole styles' fine detail kept, nothing else
  int parallel = 4, sheet_faces = 12;
  bool labels_only = false, effect_sheets = false, native = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a path or name has to appear both in this test and in the chain of
    // choices below, where chain_tool is what remains. One given last without a value falls
    // through to the usage message.
    if ((a == "--out" || a == "--work" || a == "--app" || a == "--fasseg" || a == "--helen" || a == "--chain" || a == "--tones") &&
        i + 1 < argc) {
      (a == "--out" ? out : a == "--work" ? work : a == "--app" ? app : a == "--fasseg" ? fasseg : a == "--helen" ? helen
                                                                      : a == "--tones" ? tones : chain_tool) = argv[++i];
    } else if ((a == "--jobs" || a == "--sheet") && i + 1 < argc) {
      (a == "--jobs" ? parallel : sheet_faces) = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--effects" && i + 1 < argc) {
      std::stringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');)
        if (!name.empty()) only.insert(name);
    } else if (a == "--detail" && i + 1 < argc) {
      std::stringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');)
        if (!name.empty()) detail_styles.insert(name);
    } else if (a == "--native") {
      native = true;
    } else if (a == "--labels-only") {
      labels_only = true;
    } else if (a == "--effect-sheets") {
      effect_sheets = true;
    } else if (!a.empty() && a[0] != '-' && list.empty()) {
      // The first word without a dash is the faces list; a second one ends in the branch below.
      list = a;
    } else {
      // An empty list is the sign of a bad command line: the check after the loop then prints the
      // usage and returns 2.
      list.clear();
      break;
    }
  }
  if (out.empty() || list.empty()) {
    std::fprintf(stderr,
                 "usage: lumetta_looks --out <folder> [--work <folder>] [--app <folder>] [--chain <program>] [--jobs N] [--sheet N] "
                 "[--fasseg <folder>] [--helen <folder>] [--effects <name,...>] [--effect-sheets] [--detail <style,...>] [--native] "
                 "[--labels-only] [--tones <style>] "
                 "<faces list>\n");
    return 2;
  }
  // The process id keeps two runs at the same time from sharing work files. A folder given with
  // --work can be used again, and enlarged photos already in it are not written anew.
  if (work.empty()) work = (fs::temp_directory_path() / ("lumetta_looks_" + std::to_string(getpid()))).string();
  std::error_code ec;
  // With an error code these calls do not throw; the test below looks at whether the folders are
  // there, so it does not matter if they existed before.
  fs::create_directories(out, ec);
  fs::create_directories(work, ec);
  if (!fs::is_directory(out) || !fs::is_directory(work)) {
    std::fprintf(stderr, "lumetta_looks: cannot make %s or %s\n", out.c_str(), work.c_str());
    return 1;
  }
  const std::string app_dir = app.empty() ? std::string(LUMETTA_LOOKS_APP_DIR) : app;
  std::vector<std::string> app_args;
  // The chain is told of the app folder only when one was given; app_dir above is for finding the
  // preset files here.
  if (!app.empty()) app_args = {"--app", app};

  // ---- the faces ----
  std::map<std::string, Points29> points29;
  if (!helen.empty()) points29 = ReadPoints29(helen + "/labels.json");
  std::vector<Face> faces;
  {
    std::ifstream in(list);
    if (!in) {
      std::fprintf(stderr, "lumetta_looks: cannot read %s\n", list.c_str());
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      // Cuts a comment off before the words are read, so a line that is only a comment turns up
      // empty and is skipped.
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      Face f;
      std::string scale;
      if (!(words >> f.set >> f.name)) continue;
      // "x3" gives 3, "x0" gives 1, and --native ignores the factor so that each photo runs at its
      // own size.
      if (words >> scale && scale.size() > 1 && scale[0] == 'x' && !native) f.scale = std::max(1, std::atoi(scale.c_str() + 1));
      ClassMap classes;
      std::string image;
      if (f.set == "fasseg" && !fasseg.empty()) {
        image = fasseg + "/images/" + f.name + ".jpg";
        Picture mask;
        if (!Load(fasseg + "/masks/" + f.name + ".png", &mask)) {
          std::fprintf(stderr, "lumetta_looks: no mask of %s\n", f.name.c_str());
          return 1;
        }
        classes = ClassesFromPalette(mask.rgb.data(), mask.w, mask.h);
      } else if (f.set == "helen" && points29.count(f.name)) {
        image = helen + "/images/" + f.name + ".jpg";
      } else if (f.set == "photo") {
        // A photo without labels: on the contact sheets only, every face the chain edits.
        image = f.name;
        f.name = fs::path(image).stem().string();
      } else {
        std::fprintf(stderr, "lumetta_looks: %s: unknown face (or its set's folder not given)\n", line.c_str());
        return 1;
      }
      if (!Load(image, &f.original)) {
        std::fprintf(stderr, "lumetta_looks: cannot read %s\n", image.c_str());
        return 1;
      }
      // The name was looked up with count() above, so the index here finds an existing entry and
      // does not add an empty one.
      if (f.set == "helen") classes = ClassesFromPoints29(points29[f.name], f.original.w, f.original.h);
      // Every pixel is marked unknown, so photos without labels pass through the same size check
      // and region code as the others.
      if (f.set == "photo") classes = ClassMap{f.original.w, f.original.h, std::vector<uint8_t>(size_t(f.original.w) * f.original.h, kUnknown)};
      // Has to come before ScaleUp, which uses the same positions in the photo and in the class
      // map.
      if (classes.w != f.original.w || classes.h != f.original.h) {
        std::fprintf(stderr, "lumetta_looks: %s: labels and photo differ in size\n", f.name.c_str());
        return 1;
      }
      f.image_path = image;
      if (f.scale > 1) {
        // Photo and classes grow together, and the chain gets the enlarged file, so the regions
        // fit its results without conversion.
        ScaleUp(&f.original, &classes, f.scale);
        f.image_path = work + "/" + f.name + "_x" + std::to_string(f.scale) + ".png";
        // An existing file is taken as it is. Nothing is written with --labels-only, which returns
        // before the chain runs.
        if (!labels_only && !fs::exists(f.image_path) &&
            !Save(f.image_path, f.original.rgb, f.original.w, f.original.h, false, 90)) {
          std::fprintf(stderr, "lumetta_looks: cannot write %s\n", f.image_path.c_str());
          return 1;
        }
      }
      // The chain drops an odd last column.
      f.regions = RegionsFromClasses(classes);
      // The order matters: ShowsTeeth and FaceCrop both work from the regions just built.
      f.regions.teeth = ShowsTeeth(f.original, f.regions);
      f.crop = FaceCrop(f.regions);
      faces.push_back(std::move(f));
    }
  }
  std::printf("%zu faces\n", faces.size());

  // The label check sheet: every face with its regions tinted.
  {
    constexpr int cell = 192, per_row = 4;
    // Rounds up, so 9 faces at 4 a row give 12 / 4 = 3 rows.
    const int rows = int(faces.size() + per_row - 1) / per_row;
    std::vector<uint8_t> sheet(size_t(3) * cell * per_row * cell * std::max(rows, 1), 255);
    for (size_t k = 0; k < faces.size(); ++k) {
      const LabelRegions &r = faces[k].regions;
      PutCrop(faces[k].original, faces[k].crop, cell, sheet.data(), cell * per_row, int(k % per_row) * cell, int(k / per_row) * cell,
              {{&r.lips, {255, 0, 0}}, {&r.mouth, {0, 0, 255}}, {&r.eyes, {0, 255, 255}}, {&r.brows, {255, 255, 0}},
               {&r.lids, {0, 255, 0}}, {&r.cheeks, {255, 0, 255}}, {&r.upper_lash, {255, 255, 255}}, {&r.neck, {0, 0, 0}}});
    }
    Save(out + "/labels.png", sheet, cell * per_row, cell * std::max(rows, 1), false, 0);
  }
  // The three modes leave as early as they can: the labels need no chain, the tones need no style
  // list, and the detail run returns once the list has been read.
  if (labels_only) return 0;
  if (!tones.empty()) return Tones(faces, tones, app_dir, app_args, work, out, parallel);

  // ---- the styles, by the chain's own list ----
  std::vector<Job> listing(1);
  // The job's log is the answer here: the chain prints one style per line, and the non-empty lines
  // are taken as names.
  listing[0].args = {"--list"};
  listing[0].args.insert(listing[0].args.end(), app_args.begin(), app_args.end());
  listing[0].log = work + "/list.txt";
  RunAll(&listing, 1);
  if (listing[0].status != 0) {
    std::fprintf(stderr, "lumetta_looks: %s --list failed\n", chain_tool.c_str());
    return 1;
  }
  std::vector<std::string> styles;
  {
    std::ifstream in(listing[0].log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) styles.push_back(line);
  }

  if (!detail_styles.empty()) return DetailRun(faces, styles, detail_styles, app_dir, app_args, work, out, parallel);

  // Each style's preset, and the parameter files of each effect alone (the same effect at the same
  // settings runs once for every style that has it).
  struct StyleRun {
    // A style with the preset file that runs it whole; the pairs below run its effects one at a
    // time.
    std::string name, preset;
    std::vector<std::pair<int, std::string>> effects;  // effect, its parameter file
  };
  std::vector<StyleRun> runs;
  std::map<std::string, std::string> param_of_text;  // file text -> file
  int failures = 0;
  // Writes the parameters to a temporary file and uses its text as the key. If the same text came
  // up before, the earlier file is returned, so equal settings in two styles share one path and
  // thereby one run.
  auto param_file = [&](const CleanupParams &c, const EffectParams &e) {
    const std::string tmp = work + "/param_tmp.txt";
    WriteEffectParams(tmp.c_str(), &c, &e);
    const std::string text = ReadText(tmp);
    auto it = param_of_text.find(text);
    if (it != param_of_text.end()) return it->second;
    // The number is the count of files so far, taken before the new one is entered. The run
    // without effects is created first and is therefore param_0.txt.
    const std::string file = work + "/param_" + std::to_string(param_of_text.size()) + ".txt";
    fs::rename(tmp, file, ec);
    param_of_text[text] = file;
    return file;
  };
  CleanupParams cleanup0;
  EffectParams effect0;
  ResetCleanupParams(&cleanup0);
  ResetEffectParams(&effect0);
  KeepOnly(&cleanup0, &effect0, -1);
  const std::string off_param = param_file(cleanup0, effect0);
  for (const std::string &style : styles) {
    StyleRun run;
    run.name = style;
    for (const char *folder : {"PresetStyle", "MakeupStyle"}) {
      const std::string candidate = app_dir + "/Contents/Resources/" + folder + "/" + style + ".txt";
      // When both folders hold the name, the one in MakeupStyle is used, as it is looked at last.
      if (fs::is_regular_file(candidate)) run.preset = candidate;
    }
    if (run.preset.empty()) {
      std::fprintf(stderr, "lumetta_looks: no preset file of %s\n", style.c_str());
      ++failures;
      continue;
    }
    CleanupParams cleanup;
    EffectParams effect;
    // Sets both structs to known values before the preset is read into them.
    ResetCleanupParams(&cleanup);
    ResetEffectParams(&effect);
    ReadEffectParams(run.preset.c_str(), &cleanup, &effect);
    for (int i = 0; i < int(Effects().size()); ++i) {
      // Fresh copies for each effect, because KeepOnly clears switches that the next round still
      // has to read.
      CleanupParams c = cleanup;
      EffectParams e = effect;
      if (!*Effects()[size_t(i)].enable(&c, &e)) continue;
      if (!only.empty() && !only.count(Effects()[size_t(i)].name)) continue;
      // Effect i keeps the style's own level and settings, so its change is measured as strong as
      // the style applies it.
      KeepOnly(&c, &e, i);
      run.effects.emplace_back(i, param_file(c, e));
    }
    runs.push_back(std::move(run));
  }
  // Liner and lashes without their lower part are measured along the upper lid only.
  auto upper_only = [&](const std::string &param, int i) {
    CleanupParams c;
    EffectParams e;
    ResetCleanupParams(&c);
    ResetEffectParams(&e);
    ReadEffectParams(param.c_str(), &c, &e);
    // The address returned tells the effect: it equals that of the liner's or the lashes' switch
    // in this local struct and of no other effect.
    const uint8_t *on = Effects()[size_t(i)].enable(&c, &e);
    return (on == &e.EyeLiner.Enable && !e.EyeLiner.bDown) || (on == &e.EyeLash.Enable && !e.EyeLash.bDown);
  };

  // ---- runs and measures, face by face ----
  std::map<std::pair<std::string, int>, Summary> summary;  // (style, effect) -> over the faces
  std::FILE *per_face = std::fopen((out + "/faces.md").c_str(), "w");
  if (!per_face) return 1;
  std::fprintf(per_face, "# Each effect alone, per face\n\n| style | effect | face | dE median | dE on ink | cover %% | out %% | step | ink L* / hair L* | teeth %% | notes |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  const int shown = sheet_faces;
  int cell = 0;  // the next cell of the sheets
  constexpr int kCell = 128, kPairs = 2;
  // Each face takes two cells, before and after, and a row holds two faces, so the sheet is 512
  // pixels wide. Twelve faces fill 6 rows.
  const int sheet_w = 2 * kCell * kPairs, sheet_rows = (shown + kPairs - 1) / kPairs;
  std::map<std::string, std::vector<uint8_t>> sheets;
  // Allocated white at full size, so places without a face stay blank.
  for (const StyleRun &run : runs) sheets[run.name].assign(size_t(3) * sheet_w * kCell * std::max(sheet_rows, 1), 255);
  std::map<std::string, std::vector<std::string>> bright_rows;
  // --effect-sheets: per style and effect, a row for each of the first `shown` faces: its
  // region's crop before | after | the change, into the work folder.
  constexpr int kFxCell = 192;
  std::map<std::string, std::vector<uint8_t>> fx_sheets;

  for (size_t k = 0; k < faces.size(); ++k) {
    Face &f = faces[k];
    std::printf("%s %s\n", f.set.c_str(), f.name.c_str());
    std::fflush(stdout);
    std::vector<Job> jobs;
    std::map<std::string, size_t> job_of;  // parameter file -> job
    // Queues a parameter file once per face, however many styles ask for it. job_of keeps an index
    // and not a pointer, since `jobs` moves its elements as it grows.
    auto add = [&](const std::string &param) {
      if (job_of.count(param)) return;
      Job j;
      const std::string result = work + "/" + f.name + "_" + fs::path(param).stem().string() + ".png";
      j.args = {f.image_path, result, "--param", param};
      j.args.insert(j.args.end(), app_args.begin(), app_args.end());
      j.log = result + ".log";
      job_of[param] = jobs.size();
      jobs.push_back(j);
    };
    add(off_param);
    for (const StyleRun &run : runs) {
      // Whole styles are run only while the sheets have room; later faces run just the effects to
      // be measured.
      if (only.empty() && cell < shown) add(run.preset);  // the whole style, for the sheets
      // A photo without labels is on the sheets only: its effects alone are not measured.
      if (f.set != "photo")
        for (const auto &e : run.effects) add(e.second);
    }
    RunAll(&jobs, parallel);
    // The file must have been queued with add() for this face. The result is cut to the photo's
    // size, so it can be compared pixel by pixel.
    auto result_of = [&](const std::string &param, Picture *p) {
      const Job &j = jobs[job_of[param]];
      if (j.status != 0 || !Load(j.args[1], p)) return false;
      CropTo(p, f.original.w, f.original.h);
      return true;
    };
    Picture before;
    // Without the reference nothing can be compared, so the face is dropped from the measures and
    // the sheets.
    if (!result_of(off_param, &before)) {
      std::fprintf(stderr, "lumetta_looks: the chain failed on %s\n", f.name.c_str());
      ++failures;
      continue;
    }
    // The face's own copies are not needed after it (the size stays for result_of).
    Picture original = std::move(f.original);
    CropTo(&original, before.w, before.h);
    LabelRegions regions = std::move(f.regions);
    CropRegions(&regions, before.w, before.h);
    const bool edited = EditedFaces(jobs[job_of[off_param]].log) > 0;
    // The sheets: the labelled face, or every face the chain edited on a photo without labels
    // (its box grown to 1.4 times its larger side).
    std::vector<Box> crops = {f.crop};
    if (f.set == "photo") {
      crops.clear();
      for (const Box &b : EditedBoxes(jobs[job_of[off_param]].log)) {
        // For a box of 100 to 200 across and 100 to 220 down, the side is 1.4 x 120 = 168 around
        // (150, 160), so the crop runs from 66 to 234 and from 76 to 244.
        const double side = 1.4 * std::max(b.x1 - b.x0, b.y1 - b.y0), cx = (b.x0 + b.x1) / 2.0, cy = (b.y0 + b.y1) / 2.0;
        crops.push_back({int(cx - side / 2), int(cy - side / 2), int(cx + side / 2), int(cy + side / 2)});
      }
    }
    for (const StyleRun &run : runs) {
      Picture whole;
      // Repeats the condition under which the whole style was queued above. `cell` does not change
      // before the end of this loop, so a preset asked for here has a job.
      if (!only.empty() || cell >= shown || !result_of(run.preset, &whole)) continue;
      for (size_t c = 0; c < crops.size() && cell + int(c) < shown; ++c) {
        // Place 5 lies in the second pair of the third row, so it starts at ox = 256, oy = 256.
        const int at = cell + int(c), ox = (at % kPairs) * 2 * kCell, oy = (at / kPairs) * kCell;
        PutCrop(original, crops[c], kCell, sheets[run.name].data(), sheet_w, ox, oy);
        PutCrop(whole, crops[c], kCell, sheets[run.name].data(), sheet_w, ox + kCell, oy);
      }
    }
    // Moves on once for all styles, which keeps a face at the same place on each sheet.
    cell += int(crops.size());
    if (f.set == "photo") {
      for (const Job &j : jobs) fs::remove(j.args[1], ec);
      continue;
    }
    // Holds figures for this face alone. Styles that share a parameter file reuse them instead of
    // loading and measuring the picture again.
    std::map<std::string, EffectFigures> figures_of;  // parameter file -> figures
    for (const StyleRun &run : runs) {
      for (const auto &[i, param] : run.effects) {
        const Effect &fx = Effects()[size_t(i)];
        Summary &s = summary[{run.name, i}];
        // Counted before the test for edited faces, as the table prints this number less
        // not_edited.
        ++s.faces;
        // An untouched face would enter as a change of zero and pull the medians down.
        if (!edited) {
          ++s.not_edited;
          continue;
        }
        auto it = figures_of.find(param);
        if (it == figures_of.end()) {
          Picture one;
          if (!result_of(param, &one)) {
            std::fprintf(stderr, "lumetta_looks: the chain failed on %s with %s\n", f.name.c_str(), param.c_str());
            ++failures;
            continue;
          }
          const Region region = (fx.region == Region::kLashLine && upper_only(param, i)) ? Region::kUpperLashLine : fx.region;
          // The region gives the kind in general; softening and whitening then override it by
          // name, since their own figures are wanted.
          EffectKind kind = Shape(fx) ? EffectKind::kShape : SkinWide(fx) ? EffectKind::kSkin : EffectKind::kMakeup;
          if (std::string(fx.name) == "softening") kind = EffectKind::kSoftening;
          if (std::string(fx.name) == "whitening") kind = EffectKind::kWhitening;
          it = figures_of.emplace(param, MeasureEffect(before, one, regions, region, kind)).first;
        }
        const EffectFigures &m = it->second;
        if (!std::isnan(m.median_de)) s.de.push_back(m.median_de);  // NaN: the face has no such region
        if (!std::isnan(m.ink_de)) s.ink_de.push_back(m.ink_de);
        if (!std::isnan(m.cover)) s.cover.push_back(m.cover);
        if (!std::isnan(m.outside)) s.outside.push_back(m.outside);
        if (!std::isnan(m.step)) s.step.push_back(m.step);
        if (!std::isnan(m.ink_margin)) s.ink_margin.push_back(m.ink_margin);
        // The share on the inner mouth means something only when the labels show the mouth open;
        // the other faces stay out of the maximum.
        if (fx.region == Region::kLips && regions.open_mouth) s.teeth.push_back(m.on_mouth);
        std::fprintf(per_face, "| %s | %s | %s %s%s | %s | %s | %s | %s | %s | %s | %s | %s |\n", run.name.c_str(), fx.name,
                     f.set.c_str(), f.name.c_str(), f.scale > 1 ? (" x" + std::to_string(f.scale)).c_str() : "",
                     Num(m.median_de).c_str(), Num(m.ink_de).c_str(), Num(100 * m.cover, "%.0f").c_str(), Num(100 * m.outside).c_str(),
                     Num(m.step, "%.2f").c_str(),
                     (Num(m.ink_l) + " / " + Num(m.hair_l)).c_str(),
                     fx.region == Region::kLips && regions.open_mouth ? Num(100 * m.on_mouth).c_str() : "-", m.notes.c_str());
        if (std::string(fx.name) == "whitening") bright_rows[run.name].push_back(f.name + ": " + m.notes);
        // Shape effects move pixels over the whole face, so they get no such sheet; a null pointer
        // skips the block below.
        std::vector<uint8_t> *fx_sheet = effect_sheets && !Shape(fx) ? &fx_sheets[run.name + "_" + fx.name] : nullptr;
        // One row takes 3 colours x 3 cells x 192 x 192 bytes, so this holds the sheet to `shown`
        // rows.
        if (fx_sheet && fx_sheet->size() < size_t(9) * kFxCell * kFxCell * size_t(shown)) {
          Picture one;
          // Loaded again, because the figures may come from another style's turn and the picture
          // is not kept with them.
          if (!result_of(param, &one)) continue;
          const Region region = (fx.region == Region::kLashLine && upper_only(param, i)) ? Region::kUpperLashLine : fx.region;
          const Box b = SkinWide(fx) ? f.crop : RegionCrop(regions.Of(region), regions.w, f.crop);
          std::vector<uint8_t> row(size_t(3) * 3 * kFxCell * kFxCell, 255);
          PutCrop(before, b, kFxCell, row.data(), 3 * kFxCell, 0, 0);
          PutCrop(one, b, kFxCell, row.data(), 3 * kFxCell, kFxCell, 0);
          PutChange(before, one, regions.Of(region), b, kFxCell, row.data(), 3 * kFxCell, 2 * kFxCell);
          // Rows have the full width of the sheet, so adding one at the end makes it taller
          // without moving what is there.
          fx_sheet->insert(fx_sheet->end(), row.begin(), row.end());
        }
      }
    }
    std::fflush(per_face);
    // Keep the work folder small: the runs of this face are measured.
    for (const Job &j : jobs) fs::remove(j.args[1], ec);
  }
  std::fclose(per_face);

  // With --effects the whole styles were not run and their sheets are blank, so none are saved.
  for (const StyleRun &run : only.empty() ? runs : std::vector<StyleRun>{})
    // The sheet small, and lossless in the work folder to look at closely.
    if (!Save(out + "/" + run.name + ".jpg", sheets[run.name], sheet_w, kCell * std::max(sheet_rows, 1), true, 72) ||
        !Save(work + "/" + run.name + ".png", sheets[run.name], sheet_w, kCell * std::max(sheet_rows, 1), false, 0))
      ++failures;

  for (auto &[name, sheet] : fx_sheets) {
    std::string file = name;
    // Effect names such as "eye shadow" contain spaces, which are replaced for the file name.
    std::replace(file.begin(), file.end(), ' ', '_');
    // A pixel row takes 3 x 3 x 192 = 1728 bytes, so the size divided by that is the height.
    if (!Save(work + "/fx_" + file + ".png", sheet, 3 * kFxCell, int(sheet.size() / (size_t(9) * kFxCell)), false, 0)) ++failures;
  }

  std::FILE *table = std::fopen((out + "/table.md").c_str(), "w");
  if (!table) return 1;
  std::fprintf(table,
               "# Shipped styles on the evaluation faces\n\n"
               "Each effect of a style run alone at the style's level, measured in regions cut from hand labels "
               "(tools/looks/README.md). dE: median over the faces of the median CIE76 colour difference in the effect's "
               "region; on ink: the same over the region's pixels the effect covers (its change at least a tenth of its "
               "99th percentile over the face), with the median share of the region covered; out: share of the summed "
               "change (dE >= 1) outside the region, median and largest over the faces; step: "
               "largest alpha step across 1 %% of the face width (alpha: the change over its 99th percentile); ink: "
               "smallest margin over the faces of the darkest ink's L* over the darkest hair's, brow's or lash's "
               "(negative: darker than the face's own); teeth: largest share of lipstick's change on the inner mouth of an open mouth. "
               "Per face: faces.md.\n\n"
               "| style | effect | faces | dE median (min-max) | dE on ink (min-max) | cover %% | out %% median (max) | step max | "
               "ink margin min | teeth max %% |\n"
               "|---|---|---|---|---|---|---|---|---|---|\n");
  for (const StyleRun &run : runs)
    for (const auto &[i, param] : run.effects) {
      // Found by the same style and effect number as during the runs. If no face was measured it
      // comes out empty, and the figures print as "-".
      const Summary &s = summary[{run.name, i}];
      std::fprintf(table, "| %s | %s | %d%s | %s (%s-%s) | %s (%s-%s) | %s | %s (%s) | %s | %s | %s |\n", run.name.c_str(),
                   Effects()[size_t(i)].name, s.faces - s.not_edited,
                   s.not_edited ? (" (" + std::to_string(s.not_edited) + " not edited)").c_str() : "", Num(Median(s.de)).c_str(),
                   Num(Min(s.de)).c_str(), Num(Max(s.de)).c_str(), Num(Median(s.ink_de)).c_str(), Num(Min(s.ink_de)).c_str(),
                   Num(Max(s.ink_de)).c_str(), Num(100 * Median(s.cover), "%.0f").c_str(), Num(100 * Median(s.outside)).c_str(),
                   Num(100 * Max(s.outside)).c_str(),
                   Num(Max(s.step), "%.2f").c_str(), Num(Min(s.ink_margin)).c_str(), Num(100 * Max(s.teeth)).c_str());
    }
  std::fprintf(table, "\n## Whitening: L* of face skin and neck, before -> after\n\n");
  for (const auto &[style, rows] : bright_rows) {
    std::fprintf(table, "%s:\n\n", style.c_str());
    for (const std::string &r : rows) std::fprintf(table, "- %s\n", r.c_str());
    std::fprintf(table, "\n");
  }
  // Closing writes out what is still buffered, so an error here means that the table is
  // incomplete.
  if (std::fclose(table) != 0) ++failures;
  // Single failures do not stop the run: the tables are written with what was measured, and the
  // exit code tells that something is missing.
  return failures ? 1 : 0;
}
