// calyface process PHOTO FACES OUT.png [--param FILE] [--log FILE] [--models FILE] [--all-faces]:
// sets the photo up with the faces and points of FACES (a face-data label .json, or the text form
// below), runs the face pipeline with the parameter file's settings, and writes the result, the
// engine's log (default OUT.png.log) and the call status. --models hands the makeup engines a
// model data block of its own (e.g. tools/makeup_art/lips/lips.bin); without it the library takes
// the block shipped beside it. The lips use four- and two-point key points and the lip model.
//
// Faces text: "face LEFT TOP RIGHT BOTTOM ROLL" starts a face; "points X Y X Y ..." gives its 95,
// 16 or 4 points (may continue over lines); "#" starts a comment.
// Parameter file: lines "NAME VALUE" with NAME a field of the parameter block (the names of
// calyface.h, e.g. "lipstick 1", "lipstick_level 60", "lipstick_color 0x0000C0"). A status takes
// one nibble for every face (1 on, 2 off) or, written with 0x and eight digits, a whole word.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "facedata.h"
#include "imageio.h"

namespace calyface_tool {
namespace {

// One settable field of the parameter block, reached through a pointer to member. Exactly one of
// status and value is set, and ReadParamFile tests status to tell which; the two kinds are parsed
// by different rules.
struct Field {
  const char *name;
  uint32_t QCF_Param::*status;
  int32_t QCF_Param::*value;
};

// The # operator makes the text name from the field name itself, so the name in a parameter file
// and the member it sets cannot drift apart.
#define STATUS(n) {#n, &QCF_Param::n, nullptr}
#define VALUE(n) {#n, nullptr, &QCF_Param::n}
// A field of QCF_Param that is missing here cannot be set from a parameter file: its name is
// reported as unknown. A new field needs STATUS for an unsigned status word and VALUE for a signed
// number; the wrong one does not compile.
const Field kFields[] = {
    STATUS(deblemish), STATUS(eye_bright), VALUE(eye_bright_level), STATUS(depouch), STATUS(teeth_white),
    VALUE(teeth_white_level), STATUS(remove_shine), VALUE(remove_shine_level), STATUS(skin_soften),
    VALUE(skin_soften_level), STATUS(skin_bright), VALUE(skin_bright_level), STATUS(foundation),
    VALUE(foundation_color), VALUE(foundation_level), STATUS(eye_brow), VALUE(eye_brow_thickness),
    VALUE(eye_brow_darken), VALUE(eye_brow_color), STATUS(eye_color), VALUE(eye_color_level), VALUE(eye_color_color),
    STATUS(contact_len), VALUE(contact_len_level), STATUS(catch_light), VALUE(catch_light_level), STATUS(eye_liner),
    VALUE(eye_liner_level), VALUE(eye_liner_color), STATUS(eye_lower_liner), STATUS(eye_shadow),
    VALUE(eye_shadow_level_count), VALUE(eye_shadow_color_count), VALUE(eye_glitter_level), STATUS(eye_lash),
    VALUE(eye_lash_level), VALUE(eye_lash_color), STATUS(eye_lower_lash), STATUS(blush), VALUE(blush_level_count),
    VALUE(blush_color_count), STATUS(lipstick), VALUE(lipstick_level), VALUE(lip_gloss_level), VALUE(lipstick_color),
    STATUS(lip_tattoos), VALUE(lip_tattoos_level), STATUS(nose_highlight), VALUE(nose_highlight_level),
    STATUS(eye_enlargement), VALUE(eye_enlargement_level), STATUS(smile_define), VALUE(smile_define_level),
    STATUS(cheek_lift), VALUE(cheek_lift_level), STATUS(slender_face), VALUE(slender_face_level),
};
#undef STATUS
#undef VALUE

// Takes the whole text or fails, so "12a" is refused. Base 0 reads 0x as hexadecimal and a leading
// 0 as octal, which makes "010" equal to 8. The explicit test for empty text is needed because
// strtoll would stop at its terminator and look successful. *out is written even on failure.
bool ParseInt(const std::string &text, long long *out) {
  char *end = nullptr;
  *out = std::strtoll(text.c_str(), &end, 0);
  return !text.empty() && end && *end == '\0';
}

// Changes just the fields named in the file and leaves the rest of *param as it came in. Lines
// take effect as they are read: a repeated name keeps its last value, and an error leaves the
// earlier lines applied, so the caller should drop the block on false.
bool ReadParamFile(const std::string &path, QCF_Param *param, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open";
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Cuts the comment off before splitting, so # also works after a setting. A line left blank is
    // skipped, but n still counts it and the messages give the file's real line numbers.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string name, value, extra;
    if (!(words >> name)) continue;
    long long v = 0;
    // The attempt to read a third word is what rejects "lipstick 1 2".
    if (!(words >> value) || (words >> extra) || !ParseInt(value, &v)) {
      *error = "line " + std::to_string(n) + ": want NAME VALUE";
      return false;
    }
    const Field *field = nullptr;
    for (const Field &f : kFields)
      if (name == f.name) field = &f;
    if (!field) {
      *error = "line " + std::to_string(n) + ": unknown name \"" + name + "\"";
      return false;
    }
    if (field->status) {
      // The length decides, not the size of the number: 0x00000001 is a word that sets one nibble,
      // while 0x1 is a nibble for all the faces. The prefix must be a small x.
      const bool word = value.size() == 10 && value.compare(0, 2, "0x") == 0;
      if (!word && (v < 0 || v > 15)) {
        *error = "line " + std::to_string(n) + ": a status is a nibble 0 to 15 or a 0x word of eight digits";
        return false;
      }
      // The multiplication copies the nibble into all eight places: 2 becomes 0x22222222 and 15
      // becomes 0xFFFFFFFF, which still fits in 32 bits.
      param->*field->status = word ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v) * 0x11111111u;
    } else {
      param->*field->value = static_cast<int32_t>(v);
    }
  }
  return true;
}

}  // namespace

// Fills the rectangles, rolls and point lists in step, so out->points[i] belongs to
// out->info.rects[i]. The result is cleared first, and after a false return it may hold the faces
// read so far.
bool ReadFacesFile(const std::string &path, ToolFaces *out, std::string *error) {
  *out = ToolFaces{};
  // The ending picks the reader and is compared exactly, so ".JSON" is taken for the text form.
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
    lumetta::facedata::PhotoLabel label;
    if (!lumetta::facedata::ReadPhotoLabel(path, &label, error)) return false;
    for (const auto &f : label.faces) {
      // A label with more faces than the engine takes is cut short without an error, whereas the
      // text form below refuses the extra face.
      if (out->info.count == QCF_MAX_FACES) break;
      int32_t *r = out->info.rects[out->info.count];
      for (int k = 0; k < 4; ++k) r[k] = static_cast<int32_t>(f.box[k]);
      // Label faces get roll 0. The count goes up here, after r was taken from the old count, so
      // the box and the roll land in the same slot.
      out->info.roll[out->info.count++] = 0;
      const auto p = lumetta::facedata::ToEnginePoints(f.points);
      std::vector<QCF_Point> pts;
      // ToEnginePoints gives x and y alternating in one flat array; they are paired up here, point
      // i from elements 2 * i and 2 * i + 1.
      for (int i = 0; i < lumetta::facedata::kPointCount; ++i) pts.push_back({p[2 * i], p[2 * i + 1]});
      out->points.push_back(pts);
    }
    return true;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open";
    return false;
  }
  std::string line, word;
  bool in_points = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    // Works word by word, which lets points run over several lines. The two halves of one point
    // must share a line, though, because the second is read from the same line's stream.
    while (words >> word) {
      if (word == "face") {
        // Checked before the slot is touched, since rects and roll have room for QCF_MAX_FACES
        // entries.
        if (out->info.count == QCF_MAX_FACES) {
          *error = "more than 8 faces";
          return false;
        }
        int32_t *r = out->info.rects[out->info.count];
        if (!(words >> r[0] >> r[1] >> r[2] >> r[3] >> out->info.roll[out->info.count])) {
          *error = "line " + std::to_string(n) + ": want face LEFT TOP RIGHT BOTTOM ROLL";
          return false;
        }
        ++out->info.count;
        // Adds an empty list even if no points follow, which keeps points as long as the face
        // count. Clearing in_points then makes a new face need its own "points" word.
        out->points.emplace_back();
        in_points = false;
      } else if (word == "points") {
        if (out->info.count == 0) {
          *error = "line " + std::to_string(n) + ": points before the first face";
          return false;
        }
        in_points = true;
      } else {
        long long x = 0, y = 0;
        std::string second;
        // The order of the tests matters: the second word is taken from the stream after the first
        // has proved to be a number within a points list. How many points a face ends up with is
        // not checked here.
        if (!in_points || !ParseInt(word, &x) || !(words >> second) || !ParseInt(second, &y)) {
          *error = "line " + std::to_string(n) + ": unexpected \"" + word + "\"";
          return false;
        }
        out->points.back().push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
      }
    }
  }
  return true;
}

namespace {

// Packs two pixels into four bytes, Y U Y V, with 8-bit fixed point weights and luma from 16 to
// 235: white gives (220 * 255 + 128) / 256 + 16 = 235. width must be even and no larger than the
// photo's, because the loop takes pixels in pairs.
void RgbToYuyv(const imageio::PixelBuffer &rgb, std::vector<uint8_t> *yuyv, int32_t width) {
  yuyv->assign(static_cast<size_t>(width) * rgb.height() * 2, 0);
  for (uint32_t y = 0; y < rgb.height(); ++y) {
    const uint8_t *s = rgb.row(y);
    uint8_t *d = yuyv->data() + static_cast<size_t>(y) * width * 2;
    for (int32_t x = 0; x < width; x += 2, s += 6, d += 4) {
      int u = 0, v = 0;
      for (int k = 0; k < 2; ++k) {
        const int r = s[3 * k], g = s[3 * k + 1], b = s[3 * k + 2];
        d[2 * k] = static_cast<uint8_t>((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
        // The division rounds towards zero, unlike a shift. Pure red gives -9562 / 256 = -37 and
        // so 91, where a shift by 8 would give 90.
        u += (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
        v += (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
      }
      // u and v are sums over the pair, so halving them gives the one chroma value both pixels
      // share.
      d[1] = static_cast<uint8_t>(u / 2);
      d[3] = static_cast<uint8_t>(v / 2);
    }
  }
}

// The inverse of RgbToYuyv, writing into an existing buffer. It sets width pixels a row, so when
// the photo's width is odd the last column keeps what the buffer already held.
void YuyvToRgb(const std::vector<uint8_t> &yuyv, int32_t width, imageio::PixelBuffer *rgb) {
  // Needed because altered luma and chroma can combine into colours outside 0 to 255, which a bare
  // cast would wrap round.
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (uint32_t y = 0; y < rgb->height(); ++y) {
    const uint8_t *s = yuyv.data() + static_cast<size_t>(y) * width * 2;
    uint8_t *d = rgb->row(y);
    for (int32_t x = 0; x < width; x += 2, s += 4) {
      const int u = s[1] - 128, v = s[3] - 128;
      for (int k = 0; k < 2; ++k, d += 3) {
        // 298 / 256 stretches luma back to full range: Y 235 gives 298 * 219 = 65262, and (65262 +
        // 128) >> 8 = 255 when the chroma is neutral.
        const int c = 298 * (s[2 * k] - 16);
        d[0] = clamp((c + 409 * v + 128) >> 8);
        d[1] = clamp((c - 100 * u - 208 * v + 128) >> 8);
        d[2] = clamp((c + 516 * u + 128) >> 8);
      }
    }
  }
}

// The engine's print callback receives just the line, so the open file has to reach it through a
// global. RunProcess sets it before installing LogToFile and clears it at the end.
FILE *g_log = nullptr;
int LogToFile(const char *line) { return g_log ? std::fputs(line, g_log) : 0; }

}  // namespace

// Reads the faces, the model data and the photo before it opens the log or creates the engine, so
// bad input ends early with nothing to undo. Returns 2 for wrong usage, 1 for a failure and 0 once
// the PNG is written.
int RunProcess(int argc, char **argv) {
  const char *usage =
      "usage: calyface process PHOTO FACES OUT.png [--param FILE] [--log FILE] [--models FILE] [--all-faces]\n";
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string photo_path = argv[0], faces_path = argv[1], out_path = argv[2];
  std::string param_path, models_path, log_path = out_path + ".log";
  bool all_faces = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--param" && i + 1 < argc) {
      param_path = argv[++i];
    } else if (a == "--models" && i + 1 < argc) {
      models_path = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (a == "--all-faces") {
      all_faces = true;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  ToolFaces faces;
  std::string error;
  if (!ReadFacesFile(faces_path, &faces, &error)) {
    std::fprintf(stderr, "calyface: %s: %s\n", faces_path.c_str(), error.c_str());
    return 1;
  }
  std::vector<uint32_t> models;  // words: the block is read in place and must be 4-byte aligned
  size_t model_bytes = 0;
  if (!models_path.empty()) {
    std::ifstream in(models_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has the fail bit set without end of file, and that is what
    // this catches.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "calyface: cannot read %s\n", models_path.c_str());
      return 1;
    }
    model_bytes = bytes.size();
    // Rounds up to whole words and fills with zeros: 10 bytes take 3 words. The engine is told the
    // true size through model_bytes. An empty file leaves models empty, which later counts as no
    // model data.
    models.assign((bytes.size() + 3) / 4, 0);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char *>(models.data()));
    std::printf("model data: %zu bytes\n", bytes.size());
  }
  auto image = imageio::ReadImage(photo_path, imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return 1;
  }
  imageio::PixelBuffer &rgb = image.value;
  // YUYV holds pixels in pairs, so an odd width loses its last column here: 1001 becomes 1000.
  const int32_t width = static_cast<int32_t>(rgb.width()) & ~1, height = static_cast<int32_t>(rgb.height());
  std::vector<uint8_t> src, dst;
  RgbToYuyv(rgb, &src, width);
  dst = src;
  EngineImage in{QCF_FORMAT_YUYV, width, height, {src.data()}, {2 * width}};
  // Copies the size, format and pitch, then swaps in the other buffer. dst starts as a copy of
  // src, so whatever the engine leaves unwritten shows the photo. Neither vector may be resized
  // from here on, as the planes point into them.
  EngineImage out = in;
  out.planes[0] = dst.data();

  g_log = std::fopen(log_path.c_str(), "w");
  if (!g_log) {
    std::fprintf(stderr, "calyface: cannot write %s\n", log_path.c_str());
    return 1;
  }
  QCF_SetPrintf(LogToFile);
  int status = 1;
  // Declared outside the lambda so that the pool is still alive when QCF_Release runs after it.
  ToolPool pool(kEnginePoolBytes);
  QCF_Handle h = nullptr;
  // Run on the spot, so that each early return inside still passes through the clean-up below;
  // status stays 1 unless the last line is reached.
  [&] {
    QCF_CreateConfig config{};
    config.model_data = models.empty() ? nullptr : models.data();
    config.model_data_size = static_cast<int32_t>(model_bytes);
    if (!pool.handle() || QCF_Create(pool.handle(), &config, &h) != QCF_OK) {
      std::fprintf(stderr, "calyface: no engine\n");
      return;
    }
    QCF_FeaturePoints fp{};
    for (size_t f = 0; f < faces.points.size() && f < QCF_MAX_FACES; ++f)
      fp.faces[f] = {faces.points[f].data(), static_cast<int32_t>(faces.points[f].size())};
    // Left uninitialised on purpose of order: QCF_ResetFaceInImage gets it first, and the
    // parameter file is then laid over the result. Reading the file before that call would put its
    // settings at risk of being overwritten.
    QCF_Param param;
    // Whether the points are missing is judged by the first face alone, and one flag then speaks
    // for the whole call.
    const uint32_t flags = (all_faces ? QCF_RESET_ALL_FACES : 0) |
                           (faces.points.empty() || faces.points[0].empty() ? QCF_RESET_LAYOUT_NONE : 0);
    auto t0 = std::chrono::steady_clock::now();
    QCF_Result rc = QCF_ResetFaceInImage(h, &in, &faces.info, &fp, &param, nullptr, flags);
    std::printf("QCF_ResetFaceInImage: %d (%s) in %.1f ms, %d faces\n", rc, QCF_ResultText(rc), MillisecondsSince(t0),
                faces.info.count);
    if (rc != QCF_OK) return;
    if (!param_path.empty() && !ReadParamFile(param_path, &param, &error)) {
      std::fprintf(stderr, "calyface: %s: %s\n", param_path.c_str(), error.c_str());
      return;
    }
    t0 = std::chrono::steady_clock::now();
    rc = QCF_Process(h, &in, &param, nullptr, &out, nullptr, nullptr);
    std::printf("QCF_Process: %d (%s) in %.1f ms\n", rc, QCF_ResultText(rc), MillisecondsSince(t0));
    QCF_CallStatus cs;
    // Asked for before rc is examined, so the failing step is printed for a failed run as well.
    QCF_GetCallStatus(h, &cs);
    std::printf("sub-engine failures %d", cs.failures);
    if (cs.failures) std::printf(" (first %s=%d)", cs.first_call, cs.first_code);
    std::printf(", failed steps 0x%08x, steps without an engine 0x%08x\n", cs.failed_steps, cs.missing_steps);
    pool.Print("after processing");
    if (rc != QCF_OK) return;
    YuyvToRgb(dst, width, &rgb);
    if (!imageio::WritePng(out_path, rgb).ok()) {
      std::fprintf(stderr, "calyface: could not write %s\n", out_path.c_str());
      return;
    }
    std::printf("wrote %s and %s\n", out_path.c_str(), log_path.c_str());
    status = 0;
  }();
  // The engine goes first, while the log is still connected, so lines printed during release reach
  // the file. The callback is then removed before the file closes, so nothing can write to a
  // closed file.
  QCF_Release(h);
  QCF_SetPrintf(nullptr);
  std::fclose(g_log);
  g_log = nullptr;
  return status;
}

}  // namespace calyface_tool
