// Packer and dump of makeup model data blocks; see model_pack.h.
#include "model_pack.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace makeup_pack {
namespace {

// The index of a name is the kind number stored in the block, so reordering the table changes the
// meaning of existing blocks. Adding a kind also means raising the bound of 16 in KindFromName and
// KindName.
const char *const kKindNames[16] = {"blush",          "lens",           "iris",   "upper_lash",
                                    "lower_lash",     "upper_eye_line", "lower_eye_line", "shadow",
                                    "glitter",        "sparkle",        "lip",    "lip_tattoo",
                                    "light_shape",    "brow",           "eye",    "lip_gloss"};

constexpr uint32_t kFormatBgr = 0x33;
constexpr int kMaxColors = 4;  // each colour list of the engine holds four

// Rounds up to a multiple of 4 by adding 3 and clearing the two lowest bits: 6 becomes 8, 15
// becomes 16, 8 stays 8. The 64-bit argument keeps the addition from overflowing.
int32_t Align4(int64_t v) { return static_cast<int32_t>((v + 3) & ~int64_t{3}); }

// The block stores no plane count, so it is derived from the format: 0x12 gives 2, the BGR format
// gives 1 and any other value gives 0.
int PlanesOf(uint32_t format) {
  if (format == kFormatBgr) return 1;
  if (format >= 0x11 && format <= 0x14) return static_cast<int>(format & 0xF);
  return 0;
}

// A picture name must stay inside the manifest's folder.
bool SafeRelativeName(const std::string &name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  std::stringstream parts(name);
  std::string part;
  // Whole path components are compared, so "a..b.png" passes while "x/../b.png" is refused.
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

// "#E1806D" parses to 0xE1806D; red moves down, green stays and blue moves up, giving 0x6D80E1. A
// character that isn't part of the number stops strtoul before the terminator and the text is
// refused. DumpBlock does the reverse.
bool ParseColor(const std::string &text, uint32_t *bgr) {
  if (text.size() != 7 || text[0] != '#') return false;
  char *end = nullptr;
  const unsigned long rgb = std::strtoul(text.c_str() + 1, &end, 16);
  if (*end != '\0') return false;
  // "#RRGGBB" text to the engine's colour word: red in bits 0-7, blue in 16-23.
  *bgr = static_cast<uint32_t>((rgb >> 16) & 0xFF) | static_cast<uint32_t>(rgb & 0xFF00) |
         static_cast<uint32_t>((rgb & 0xFF) << 16);
  return true;
}

// The empty text is refused first because strtol would return 0 with end on the terminator. errno
// is cleared because strtol sets it on overflow but doesn't reset it on success. The explicit
// range check matters where long has 64 bits. On failure *value is left alone.
bool ParseInt(const std::string &text, int32_t *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// The model being read. Pictures are kept as names until Finish, because a format line may follow
// them and decides how they are decoded.
struct Pending {
  ModelEntry entry;
  std::vector<std::string> pictures;
  bool bgr = false;
  int line = 0;
};

// Turns the collected lines into an entry: checks the picture count against the format, decodes
// the pictures and moves the entry to the output. On failure nothing is appended. Afterwards
// p->entry is moved from, so the caller must reset it before reuse.
bool Finish(const std::string &folder, Pending *p, std::vector<ModelEntry> *out, std::string *error) {
  const std::string where = "model at line " + std::to_string(p->line) + ": ";
  const size_t count = p->pictures.size();
  if (p->bgr ? count != 1 : (count < 1 || count > 4)) {
    *error = where + (p->bgr ? "a bgr model takes exactly one picture" : "a planes model takes 1 to 4 pictures");
    return false;
  }
  ModelEntry &e = p->entry;
  // Three pictures give 0x13, from which PlanesOf gets 3 back when the block is read.
  e.format = p->bgr ? kFormatBgr : 0x10 + static_cast<uint32_t>(count);
  for (const std::string &name : p->pictures) {
    int32_t w = 0, h = 0, pitch = 0;
    std::vector<uint8_t> pixels;
    std::string why;
    if (!ReadPng(folder + name, p->bgr, &w, &h, &pitch, &pixels, &why)) {
      *error = where + why;
      return false;
    }
    // The block holds one width and height for all planes, so later pictures must match the first.
    // While planes is empty there is nothing to compare with.
    if (!e.planes.empty() && (w != e.width || h != e.height)) {
      *error = where + name + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the first picture " +
               std::to_string(e.width) + "x" + std::to_string(e.height);
      return false;
    }
    e.width = w;
    e.height = h;
    // Pitches and planes grow together, since WriteBlock uses one index for both.
    e.pitches.push_back(pitch);
    e.planes.push_back(std::move(pixels));
  }
  out->push_back(std::move(e));
  return true;
}

// Writes the lowest byte first whatever the host's byte order, so 0x12 becomes 12 00 00 00.
// ReadBlock assembles words the same way.
void Put(std::vector<uint8_t> *out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// A 32-bit FNV-1a checksum that lets two dumps be compared plane by plane. It covers the row
// padding as well as the samples.
uint32_t Fnv1a(const std::vector<uint8_t> &bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;  // unsigned: the hash wraps on purpose
  return h;
}

}  // namespace

// Names are tried before numbers, so "lip_tattoo" and "11" give the same kind. On failure *kind is
// left alone.
bool KindFromName(const std::string &name, uint32_t *kind) {
  for (uint32_t k = 0; k < 16; ++k)
    if (name == kKindNames[k]) {
      *kind = k;
      return true;
    }
  int32_t number = 0;
  if (ParseInt(name, &number) && number >= 0 && number < 16) {
    *kind = static_cast<uint32_t>(number);
    return true;
  }
  return false;
}

// ReadBlock accepts any kind number, so the bound keeps a dump from indexing past the table.
const char *KindName(uint32_t kind) { return kind < 16 ? kKindNames[kind] : "unknown"; }

bool ReadPng(const std::string &path, bool bgr, int32_t *width, int32_t *height, int32_t *pitch,
             std::vector<uint8_t> *pixels, std::string *error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  // Until it is overwritten below, image.format describes the file itself, so the colour test has
  // to come first.
  if (!bgr && (image.format & PNG_FORMAT_FLAG_COLOR)) {
    // A successful begin_read leaves libpng state attached to the image, which has to be released
    // on each early return.
    png_image_free(&image);
    *error = path + ": a plane picture must be grayscale";
    return false;
  }
  // With sides of at most 65535 a row takes at most 196605 bytes, which fits the 32-bit pitch.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    png_image_free(&image);
    *error = path + ": picture size out of range";
    return false;
  }
  // Setting the format asks libpng to convert to 8-bit samples, so a gray file is also accepted
  // for a BGR model.
  image.format = bgr ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
  const int32_t row = static_cast<int32_t>(image.width) * (bgr ? 3 : 1);
  *pitch = Align4(row);
  // The buffer is zeroed so that the padding after each row has a fixed value and equal pictures
  // give equal blocks.
  pixels->assign(static_cast<size_t>(*pitch) * image.height, 0);
  // Alpha is dropped by compositing onto black.
  const png_color black = {0, 0, 0};
  if (!png_image_finish_read(&image, &black, pixels->data(), *pitch, nullptr)) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int32_t>(image.width);
  *height = static_cast<int32_t>(image.height);
  return true;
}

// Reads line by line with one model open at a time. A model line finishes the previous model, and
// the end of the file finishes the last. The first error stops the reading, and entries may then
// still hold the models finished before it.
bool ReadManifest(const std::string &path, std::vector<ModelEntry> *entries, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  const size_t slash = path.rfind('/');
  // The folder keeps its slash so that a picture name can be appended directly: "a/m.txt" gives
  // "a/", and a bare "m.txt" gives the empty prefix.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  entries->clear();
  Pending pending;
  bool open = false;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::istringstream words(text);
    std::vector<std::string> w;
    // Splitting on white space makes indentation free, but a picture name with a space becomes two
    // words and ends up as an unknown line.
    for (std::string word; words >> word;) w.push_back(word);
    // Whole-line comments only: colour values begin with "#" too.
    if (w.empty() || w[0][0] == '#') continue;
    const std::string at = path + ":" + std::to_string(line) + ": ";
    if (w[0] == "model") {
      // The previous model must be finished before pending is reset, or its lines would be lost.
      // Its errors appear here but carry the line number of its own model line.
      if (open && !Finish(folder, &pending, entries, error)) return false;
      pending = Pending{};
      pending.line = line;
      if (w.size() != 2 || !KindFromName(w[1], &pending.entry.kind)) {
        *error = at + "model takes one kind name or number 0-15";
        return false;
      }
      open = true;
      continue;
    }
    if (!open) {
      *error = at + "'" + w[0] + "' before the first model line";
      return false;
    }
    if (w[0] == "picture" && w.size() == 2) {
      if (!SafeRelativeName(w[1])) {
        *error = at + "picture names stay inside the manifest's folder";
        return false;
      }
      pending.pictures.push_back(w[1]);
    } else if (w[0] == "format" && w.size() == 2 && (w[1] == "planes" || w[1] == "bgr")) {
      // The last format line of a model wins and also applies to pictures listed above it.
      pending.bgr = w[1] == "bgr";
    } else if (w[0] == "point") {
      int32_t x = 0, y = 0;
      if (w.size() != 3 || !ParseInt(w[1], &x) || !ParseInt(w[2], &y)) {
        *error = at + "point takes two integers";
        return false;
      }
      pending.entry.points.emplace_back(x, y);
    } else if (w[0] == "color") {
      uint32_t c = 0;
      if (w.size() != 2 || !ParseColor(w[1], &c)) {
        *error = at + "color takes #RRGGBB";
        return false;
      }
      // Checked before adding, so the fourth colour is taken and the fifth refused.
      if (pending.entry.colors.size() == kMaxColors) {
        *error = at + "at most 4 colours";
        return false;
      }
      pending.entry.colors.push_back(c);
    } else {
      *error = at + "unknown line '" + w[0] + "'";
      return false;
    }
  }
  // No model line follows the last model, so it is finished here.
  if (open && !Finish(folder, &pending, entries, error)) return false;
  if (entries->empty()) {
    *error = path + ": no model";
    return false;
  }
  return true;
}

// Writes the entries back to back, with no header or total count, so a reader goes on until the
// data ends. Points and colours have a count in front, and the number of planes follows from the
// format. Planes from ReadPng have padded rows, so their length is a multiple of 4 and each
// following word stays aligned.
std::vector<uint8_t> WriteBlock(const std::vector<ModelEntry> &entries) {
  std::vector<uint8_t> out;
  for (const ModelEntry &e : entries) {
    Put(&out, e.kind);
    Put(&out, static_cast<uint32_t>(e.points.size()));
    for (auto [x, y] : e.points) {
      Put(&out, static_cast<uint32_t>(x));
      Put(&out, static_cast<uint32_t>(y));
    }
    Put(&out, static_cast<uint32_t>(e.colors.size()));
    for (uint32_t c : e.colors) Put(&out, c);
    Put(&out, static_cast<uint32_t>(e.width));
    Put(&out, static_cast<uint32_t>(e.height));
    Put(&out, e.format);
    for (size_t p = 0; p < e.planes.size(); ++p) {
      Put(&out, static_cast<uint32_t>(e.pitches[p]));
      out.insert(out.end(), e.planes[p].begin(), e.planes[p].end());
    }
  }
  return out;
}

// Parses what WriteBlock writes and checks each length against the bytes left before using it. On
// failure the entries before the faulty one stay in the output, and their number names the faulty
// one in the message.
bool ReadBlock(const uint8_t *data, size_t size, std::vector<ModelEntry> *entries, std::string *error) {
  entries->clear();
  size_t at = 0;
  auto word = [&](uint32_t *w) {
    // at never passes size, so the subtraction can't wrap.
    if (size - at < 4) return false;
    *w = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    at += 4;
    return true;
  };
  while (at < size) {
    const size_t start = at;
    auto fail = [&](const char *what) {
      *error = "entry " + std::to_string(entries->size()) + " at byte " + std::to_string(start) + ": " + what;
      return false;
    };
    ModelEntry e;
    uint32_t n = 0, m = 0, w = 0, h = 0;
    if (!word(&e.kind) || !word(&n)) return fail("truncated header");
    // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and pass. After this check the word calls in the loop can't fail, so their results are
    // ignored.
    if (uint64_t{n} * 8 > size - at) return fail("point count past the end");
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t x = 0, y = 0;
      word(&x);
      word(&y);
      e.points.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
    if (!word(&m)) return fail("truncated colour count");
    if (uint64_t{m} * 4 > size - at) return fail("colour count past the end");
    for (uint32_t i = 0; i < m; ++i) {
      uint32_t c = 0;
      word(&c);
      e.colors.push_back(c);
    }
    if (!word(&w) || !word(&h) || !word(&e.format)) return fail("truncated picture header");
    e.width = static_cast<int32_t>(w);
    e.height = static_cast<int32_t>(h);
    for (int p = 0; p < PlanesOf(e.format); ++p) {
      uint32_t pitch = 0;
      if (!word(&pitch)) return fail("truncated pitch");
      // The sign is tested first because the cast would turn a height of -1 into 4294967295.
      if (e.height < 0 || uint64_t{pitch} * static_cast<uint32_t>(e.height) > size - at) return fail("plane past the end");
      const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(e.height);
      e.pitches.push_back(static_cast<int32_t>(pitch));
      // The bytes are copied, so the entries don't depend on the caller's buffer.
      e.planes.emplace_back(data + at, data + at + bytes);
      at += bytes;
    }
    entries->push_back(std::move(e));
  }
  return true;
}

// The listing is built aside and assigned at the end, so *text is unchanged when the block can't
// be parsed.
bool DumpBlock(const uint8_t *data, size_t size, std::string *text, std::string *error) {
  std::vector<ModelEntry> entries;
  if (!ReadBlock(data, size, &entries, error)) return false;
  std::ostringstream out;
  out << size << " bytes, " << entries.size() << " models\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ModelEntry &e = entries[i];
    char format[16];
    std::snprintf(format, sizeof format, "0x%X", e.format);
    out << "model " << i << ": kind " << e.kind << " (" << KindName(e.kind) << "), " << e.width << "x" << e.height
        << " format " << format << ", " << e.planes.size() << " planes, " << e.points.size() << " points, "
        << e.colors.size() << " colours\n";
    if (!e.points.empty()) {
      out << "  points:";
      for (auto [x, y] : e.points) out << " (" << x << "," << y << ")";
      out << "\n";
    }
    if (!e.colors.empty()) {
      out << "  colours:";
      for (uint32_t c : e.colors) {
        // Room for "#", six digits and the terminator. Red is printed from the lowest byte, so
        // 0x6D80E1 comes out as #E1806D.
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        out << " " << rgb;
      }
      out << "\n";
    }
    for (size_t p = 0; p < e.planes.size(); ++p) {
      char sum[12];
      std::snprintf(sum, sizeof sum, "%08x", Fnv1a(e.planes[p]));
      out << "  plane " << p << ": pitch " << e.pitches[p] << ", " << e.planes[p].size() << " bytes, fnv1a " << sum
          << "\n";
    }
  }
  *text = out.str();
  return true;
}

// Writes a temporary file beside the target and renames it over the target, so a failed write
// leaves the old file in place. It has to be in the same folder because rename doesn't work across
// file systems, and the process id keeps parallel runs apart.
bool WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  std::FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first. The
  // file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  // Stream buffer iterators take the raw bytes without skipping white space. An empty file gives
  // an empty vector and still counts as success.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace makeup_pack
