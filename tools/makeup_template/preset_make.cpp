// Shipped presets, makeup-set previews and colour panels (see preset_make.h).
//
// Description lines ('#' starts a comment line):
//   style <folder> <title> "<name>" <action id>     a shipped style, <folder>/<title>.txt
//   makeup <folder> <title> "<name>" <action id>    a shipped makeup set with <title>.jpg
//   set <section> <key> <value>                      a key of the preset begun last; the rest
//                                                    take the readers' defaults
//   preview <folder>/<file>.jpg <colour>             a plain default preview picture
//   panel <folder>/<file>                            a colour panel file
//   group "<name>" <group colour or -> <colours...>  a colour group of the panel begun last
#include "preset_make.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "imageio.h"
#include "ini_helper.h"
#include "preset_file.h"

namespace preset_make {
namespace {

// Turns a line-based description into preset text files, JPEG swatches and colour panel files.
// MakePresets parses the whole description first, collecting presets and panels in two lists, and
// writes them only once every line has been accepted; preview pictures are the exception and are
// written as their line is read. A preset's settings are kept as INI text and passed through the
// program's reader and writer, so keys the description leaves out are filled in. Each finished
// file is appended to the shared list of written paths, and the first failure ends the run,
// leaving earlier files in place.
struct Preset {
  bool makeup = false;
  std::string folder, title, name;
  int action = 0;
  std::string keys;  // INI text of the "set" lines
};

// Each group holds at least two strings, because MakePresets creates it with two before adding
// colours; WritePanel relies on that when it reads entries 0 and 1.
struct Panel {
  std::string path;
  std::vector<std::vector<std::string>> groups;  // name, group colour, colours...
};

// Colours are 0x00BBGGRR, so red is the low byte: 0x4030C0 gives the bytes C0, 30, 40 in RGB
// order.
void Rgb(uint32_t bgr, uint8_t *px) {
  px[0] = uint8_t(bgr & 255);
  px[1] = uint8_t((bgr >> 8) & 255);
  px[2] = uint8_t((bgr >> 16) & 255);
}

// Draws the colours as equal horizontal bands, first colour on top. The list must not be empty,
// since the last index is size() - 1; SetColours and the preview branch both pass at least one
// colour.
bool WriteSwatch(const std::string &path, const std::vector<uint32_t> &colours, std::string *error) {
  const uint32_t size = 96;
  imageio::Result<imageio::PixelBuffer> px = imageio::PixelBuffer::Create(size, size, imageio::PixelLayout::RGB);
  if (!px.ok()) return false;
  for (uint32_t y = 0; y < size; ++y) {
    // With 4 colours each band is 24 rows high: row 23 gives 23 * 4 / 96 = 0 and row 24 gives 1.
    const uint32_t c = colours[std::min<size_t>(colours.size() - 1, y * colours.size() / size)];
    for (uint32_t x = 0; x < size; ++x) Rgb(c, px.value.row(y) + 3 * x);
  }
  if (!imageio::WriteJpeg(path, px.value).ok()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// The colours a makeup set shows in its preview: those of its enabled colour effects.
std::vector<uint32_t> SetColours(const EffectParams &e) {
  std::vector<uint32_t> out;
  // The order of these tests is the order of the bands from top to bottom: eye shadow, eye liner,
  // blush, lipstick.
  if (e.EyeShadow.Enable) {
    const uint32_t c[] = {e.EyeShadow.Color_0, e.EyeShadow.Color_1, e.EyeShadow.Color_2, e.EyeShadow.Color_3};
    for (int i = 0; i < e.EyeShadow.ColorNum; ++i) out.push_back(c[i]);
  }
  if (e.EyeLiner.Enable) out.push_back(e.EyeLiner.Color);
  if (e.Blush.Enable && e.Blush.ColorNum > 0) out.push_back(e.Blush.Color_0);
  if (e.Lipstick.Enable) out.push_back(e.Lipstick.Color);
  // A set with no enabled colour effect still needs one band, because WriteSwatch cannot take an
  // empty list.
  if (out.empty()) out.push_back(0xC0C8D8);
  return out;
}

// Runs the keys through a scratch file into the parameter structs, then writes the structs and the
// app's own keys into a new document. The same structs give the swatch its colours, so the picture
// matches the saved settings.
bool WritePreset(const Preset &p, const std::string &root, std::vector<std::string> *written, std::string *error) {
  const std::string dir = root + "/" + p.folder;
  std::filesystem::create_directories(dir);
  const std::string rel = p.folder + "/" + p.title + ".txt";
  const std::string path = root + "/" + rel;
  // The "set" lines through the reader, so every other key takes the reader's default.
  const std::string scratch = path + ".keys";
  {
    // The inner block closes the stream, which flushes the keys to disk before the reader opens
    // the scratch file by name.
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << p.keys;
  }
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  ReadEffectParams(scratch.c_str(), &c, &e);
  unlink(scratch.c_str());
  // An earlier file of this name is removed before the document is opened on it, so no old key can
  // carry over into the new preset.
  unlink(path.c_str());
  CIniDocument doc(path.c_str());
  // The results are gathered in ok and tested once; Commit runs only when every write before it
  // succeeded.
  bool ok = WriteEffectParams(&doc, &c, &e);
  ok &= doc.WriteInt(kPresetSectionAppCustom, kPresetKeyStyleType, p.makeup ? kStyleTypeShippedMakeup : kStyleTypeShipped);
  ok &= doc.WriteString(kPresetSectionAppCustom, kPresetKeyCustomName, p.name);
  ok &= doc.WriteInt(kPresetSectionAppCustom, kPresetKeyActionId, p.action);
  if (p.makeup) ok &= doc.WriteString(kPresetSectionMakeupTemplate, kPresetKeyTemplate, p.title);
  if (!ok || !doc.Commit()) {
    *error = "cannot write " + path;
    return false;
  }
  written->push_back(rel);
  if (p.makeup) {
    if (!WriteSwatch(dir + "/" + p.title + ".jpg", SetColours(e), error)) return false;
    written->push_back(p.folder + "/" + p.title + ".jpg");
  }
  return true;
}

// Numbers groups and colours from 0. Entry 0 of a group is its name, entry 1 its group colour, and
// the panel colours start at entry 2, hence the offsets of 2 below.
bool WritePanel(const Panel &panel, const std::string &root, std::vector<std::string> *written, std::string *error) {
  const std::string path = root + "/" + panel.path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  unlink(path.c_str());
  CIniDocument doc(path.c_str());
  bool ok = doc.WriteInt("RecommendColorGroup", "nColorGroupNum", long(panel.groups.size()));
  for (size_t g = 0; g < panel.groups.size(); ++g) {
    const std::vector<std::string> &group = panel.groups[g];
    const std::string section = "ColorGroup" + std::to_string(g);
    ok &= doc.WriteString(section, "en", group[0]);
    // A dash means the group has no colour of its own, so the key is left out instead of being
    // written with a placeholder.
    if (group[1] != "-") ok &= doc.WriteString(section, "GroupColor", group[1]);
    // The group line "Reds" #c03040 #c03040 #a02030 has 4 entries and so counts 2 colours, Color0
    // and Color1; the group colour is not among them.
    ok &= doc.WriteInt(section, "nColorNum", long(group.size() - 2));
    for (size_t i = 2; i < group.size(); ++i) ok &= doc.WriteString(section, "Color" + std::to_string(i - 2), group[i]);
  }
  if (!ok || !doc.Commit()) {
    *error = "cannot write " + path;
    return false;
  }
  written->push_back(panel.path);
  return true;
}

}  // namespace

bool MakePresets(const std::string &description, const std::string &resources_dir, std::vector<std::string> *written,
                 std::string *error) {
  std::ifstream in(description);
  if (!in) {
    *error = "cannot open " + description;
    return false;
  }
  std::vector<Preset> presets;
  std::vector<Panel> panels;
  // Decides whether "set" or "group" is allowed next. A preview line leaves it alone, so a "set"
  // after a preview still goes to the preset before it.
  bool last_is_panel = false;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number in an error message is the line's
    // number in the file.
    ++n;
    std::istringstream s(line);
    std::string key;
    if (!(s >> key) || key[0] == '#') continue;
    bool ok = true;
    if (key == "style" || key == "makeup") {
      Preset p;
      p.makeup = key == "makeup";
      ok = static_cast<bool>(s >> p.folder >> p.title >> std::quoted(p.name) >> p.action);
      presets.push_back(p);
      last_is_panel = false;
    } else if (key == "set" && !presets.empty() && !last_is_panel) {
      std::string section, k, value;
      ok = static_cast<bool>(s >> section >> k >> value);
      // Every key brings its own section header, so the "set" lines of one preset may switch
      // between sections in any order.
      presets.back().keys += "[" + section + "]\n" + k + "=" + value + "\n";
    } else if (key == "preview") {
      std::string rel, colour;
      ok = static_cast<bool>(s >> rel >> colour) && colour.size() == 7;
      if (ok) {
        std::filesystem::create_directories(std::filesystem::path(resources_dir + "/" + rel).parent_path());
        unsigned v = 0;
        std::sscanf(colour.c_str() + 1, "%6x", &v);
        // Swaps red and blue from #RRGGBB to the 0x00BBGGRR that WriteSwatch takes: D0C0B8 becomes
        // 0xB8C0D0.
        const uint32_t bgr = ((v >> 16) & 255) | (v & 0xFF00) | ((v & 255) << 16);
        if (!WriteSwatch(resources_dir + "/" + rel, {bgr}, error)) return false;
        written->push_back(rel);
      }
    } else if (key == "panel") {
      panels.emplace_back();
      ok = static_cast<bool>(s >> panels.back().path);
      last_is_panel = true;
    } else if (key == "group" && last_is_panel) {
      std::vector<std::string> group(2);
      ok = static_cast<bool>(s >> std::quoted(group[0]) >> group[1]);
      for (std::string c; s >> c;) group.push_back(c);
      panels.back().groups.push_back(group);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = description + ":" + std::to_string(n) + ": bad line";
      return false;
    }
  }
  // Presets are written before panels, wherever they stand in the description, and each list keeps
  // its own order.
  for (const Preset &p : presets)
    if (!WritePreset(p, resources_dir, written, error)) return false;
  for (const Panel &p : panels)
    if (!WritePanel(p, resources_dir, written, error)) return false;
  return true;
}

}  // namespace preset_make
