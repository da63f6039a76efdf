// Template folders from a shape_art manifest (see template_pack.h).
#include "template_pack.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imageio.h"
#include "template_scramble.h"

namespace template_pack {
namespace {

// Packs shape_art pictures into template folders. ReadManifest groups the manifest's lines into
// models, and PackTemplates handles them one after another: it scrambles each PNG file into a
// mask, collects the description text as it goes, and paints a preview from the same pictures. The
// masks hold the PNG bytes themselves, while decoded pixels are used just for the preview. The
// description and the preview are written after all masks of their model. The first failure stops
// the run, and files already written stay.
struct Rgb {
  int r, g, b;
};

// Expects a leading '#', which it skips; ReadManifest accepts only colours of that form. "#8C6A5A"
// gives 140, 106, 90.
Rgb ParseRgb(const std::string &c) {
  unsigned v = 0;
  std::sscanf(c.c_str() + 1, "%6x", &v);
  return {int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255};
}

// Grey pictures whose ground is white carry their ink dark; the others carry it bright.
bool DarkInk(const std::string &kind) {
  return kind == "brow" || kind == "upper_eye_line" || kind == "lower_eye_line" || kind == "upper_lash" ||
         kind == "lower_lash" || kind == "iris";
}

// Preview ink for planes that have no colour in the manifest; it never reaches the description
// file.
Rgb DefaultInk(const std::string &kind) {
  if (kind == "brow") return {74, 52, 40};
  if (kind == "iris") return {70, 110, 140};
  if (kind == "light_shape") return {255, 255, 255};
  return {30, 26, 30};
}

// Asks libpng for 8-bit RGB whatever the file holds, with rows packed at width * 3 bytes. A grey
// picture thus comes back with three equal channels, and PackTemplates can take the first as the
// grey value.
bool ReadRgb(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->resize(size_t(image.width) * image.height * 3);
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) return false;
  *w = int(image.width);
  *h = int(image.height);
  return true;
}

// The text goes to a ".part" file beside the target and takes the final name by a rename. The
// inner block closes the stream first, so buffered text is on its way to the file before it is
// renamed.
bool WriteText(const std::string &path, const std::string &text) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// A std::string carries zero bytes as well, so binary masks can share the path through WriteText.
bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  return WriteText(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// A "model" line starts a new entry and the lines after it fill that entry. Models are appended to
// the list, which is not cleared, and those read before a bad line remain in it.
bool ReadManifest(const std::string &path, std::vector<Model> *models, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "model") {
      models->emplace_back();
      s >> models->back().kind;
      continue;
    }
    if (models->empty()) {
      *error = path + ": a line before the first model";
      return false;
    }
    Model &m = models->back();
    std::string value;
    // Only plain file names pass. The name is joined to the manifest's folder for reading and also
    // becomes the title of the output files, so it must not lead to another folder.
    if (key == "picture" && s >> value && value.find('/') == std::string::npos && value.find("..") == std::string::npos) {
      m.pictures.push_back(value);
    } else if (key == "point") {
      int x, y;
      if (!(s >> x >> y)) {
        *error = path + ": bad point";
        return false;
      }
      m.points.emplace_back(x, y);
    } else if (key == "color" && s >> value && value.size() == 7 && value[0] == '#') {
      // Kept as text, since the description file repeats it unchanged; only the preview needs the
      // numbers.
      m.colors.push_back(value);
    } else if (key == "format" && s >> value) {
      m.bgr = value == "bgr";
    } else {
      *error = path + ": bad line: " + line;
      return false;
    }
  }
  return true;
}

std::string FolderOfKind(const std::string &kind) {
  static const std::pair<const char *, const char *> kFolders[] = {
      {"lower_eye_line", "eyeline_lower"}, {"upper_eye_line", "eyeline_upper"}, {"lower_lash", "eyelash_lower"},
      {"upper_lash", "eyelash_upper"},     {"iris", "iriscolor"},               {"lens", "contactlens"},
      {"shadow", "eyeshadow"},             {"brow", "eyebrow"},                 {"blush", "blush"},
      {"lip_tattoo", "liptattoos"},        {"light_shape", "catchlight"}};
  for (const auto &f : kFolders)
    if (kind == f.first) return f.second;
  return "";
}

std::string TitleOf(const Model &model) {
  if (model.pictures.empty()) return "";
  std::string t = model.pictures[0];
  // With two pictures "sh_0.png" becomes "sh_0" and then "sh"; a single "sh_0.png" keeps the title
  // "sh_0".
  if (t.size() > 4 && t.compare(t.size() - 4, 4, ".png") == 0) t.resize(t.size() - 4);
  if (model.pictures.size() > 1 && t.size() > 2 && t.compare(t.size() - 2, 2, "_0") == 0) t.resize(t.size() - 2);
  return t;
}

bool PackTemplates(const std::string &manifest, const std::string &featuremodel_dir, std::vector<std::string> *written,
                   std::string *error) {
  std::vector<Model> models;
  if (!ReadManifest(manifest, &models, error)) return false;
  const std::string src = std::filesystem::path(manifest).parent_path().string();
  for (const Model &m : models) {
    const std::string folder = FolderOfKind(m.kind), title = TitleOf(m);
    // Refuses a model before anything of it is written: an unknown kind has an empty folder, and a
    // template takes one to four pictures.
    if (folder.empty() || title.empty() || m.pictures.empty() || m.pictures.size() > 4) {
      *error = manifest + ": model " + m.kind + " is no template";
      return false;
    }
    const std::string dir = featuremodel_dir + "/" + folder;
    std::filesystem::create_directories(dir);
    std::ostringstream ini;
    if (!m.points.empty()) {
      ini << "KeyPoint";
      for (const auto &p : m.points) ini << " (" << p.first << "," << p.second << ")";
      ini << "\n";
    }
    ini << "GrayList";
    int w = 0, h = 0;
    std::vector<uint8_t> preview;
    for (size_t i = 0; i < m.pictures.size(); ++i) {
      std::ifstream in(src + "/" + m.pictures[i], std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty()) {
        *error = "cannot read " + m.pictures[i];
        return false;
      }
      // Scrambling comes before the signature is put in front, so the three signature bytes stay
      // as they are.
      ScrambleTemplateBody(bytes.data(), bytes.size());
      bytes.insert(bytes.begin(), kTemplateSignature, kTemplateSignature + 3);
      const std::string mask = title + "_" + std::to_string(i) + ".msk";
      if (!WriteBytes(dir + "/" + mask, bytes)) {
        *error = "cannot write " + dir + "/" + mask;
        return false;
      }
      written->push_back(folder + "/" + mask);
      ini << " \"" << mask << "\"";
      // The preview: each plane's ink in its colour over a skin tone (or over a dark ground for
      // catch lights); colour pictures as they are.
      std::vector<uint8_t> rgb;
      int pw = 0, ph = 0;
      // Every further plane must match the first one's size, because the planes are blended over
      // the same preview pixel by pixel.
      if (!ReadRgb(src + "/" + m.pictures[i], &pw, &ph, &rgb) || (i > 0 && (pw != w || ph != h))) {
        *error = "cannot decode " + m.pictures[i];
        return false;
      }
      if (i == 0) {
        w = pw, h = ph;
        const Rgb bg = m.kind == "light_shape" ? Rgb{60, 48, 46} : Rgb{236, 206, 186};
        preview.resize(rgb.size());
        for (size_t k = 0; k < preview.size(); k += 3) preview[k] = uint8_t(bg.r), preview[k + 1] = uint8_t(bg.g), preview[k + 2] = uint8_t(bg.b);
      }
      // A colour picture replaces the preview outright, so the ink blending below is for grey
      // planes only.
      if (m.bgr) {
        preview = rgb;
        continue;
      }
      const Rgb ink = i < m.colors.size() ? ParseRgb(m.colors[i]) : DefaultInk(m.kind);
      for (size_t k = 0; k < rgb.size(); k += 3) {
        const int v = rgb[k];
        // Turns grey into ink coverage from 0 to 255. For kinds with dark ink a white pixel, 255,
        // gives 0 and leaves the ground untouched.
        const int a = DarkInk(m.kind) ? 255 - v : v;
        // Adding 127 rounds to nearest. Ground 236 under ink 140 at coverage 128 gives (236 * 127
        // + 140 * 128 + 127) / 255 = 188. Later planes blend over the result of earlier ones.
        preview[k] = uint8_t((preview[k] * (255 - a) + ink.r * a + 127) / 255);
        preview[k + 1] = uint8_t((preview[k + 1] * (255 - a) + ink.g * a + 127) / 255);
        preview[k + 2] = uint8_t((preview[k + 2] * (255 - a) + ink.b * a + 127) / 255);
      }
    }
    ini << "\n";
    if (!m.colors.empty()) {
      ini << "ColorList";
      for (const std::string &c : m.colors) ini << " " << c;
      ini << "\n";
    }
    if (!WriteText(dir + "/" + title + ".ini", ini.str())) {
      *error = "cannot write " + dir + "/" + title + ".ini";
      return false;
    }
    written->push_back(folder + "/" + title + ".ini");
    imageio::Result<imageio::PixelBuffer> px = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
    if (!px.ok()) {
      *error = "no memory";
      return false;
    }
    // Copied row by row, as the preview is tightly packed while the buffer gives the address of
    // each of its rows itself.
    for (int y = 0; y < h; ++y) std::copy_n(preview.data() + size_t(y) * w * 3, size_t(w) * 3, px.value.row(uint32_t(y)));
    imageio::WriteOptions options;
    options.quality = 92;
    if (!imageio::WriteJpeg(dir + "/" + title + ".jpg", px.value, options).ok()) {
      *error = "cannot write " + dir + "/" + title + ".jpg";
      return false;
    }
    written->push_back(folder + "/" + title + ".jpg");
  }
  return true;
}

}  // namespace template_pack
