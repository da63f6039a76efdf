// Makeup template description files and their scrambled masks (see makeup_template.h).
#include "makeup_template.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "pixel_format.h"
#include "platform_utils.h"
#include "template_scramble.h"

namespace {

// Indexed by template kind, so the order must follow the kind constants. A kind added without a
// row here would get a null pointer, as the array's length comes from the count and not from the
// list.
constexpr const char *kKindFolders[kTemplateKindCount] = {
    "featuremodel/eyeline_lower", "featuremodel/eyeline_upper", "featuremodel/eyelash_lower",
    "featuremodel/eyelash_upper", "featuremodel/iriscolor",     "featuremodel/contactlens",
    "featuremodel/eyeshadow",     "featuremodel/eyebrow",       "featuremodel/blush",
    "featuremodel/liptattoos"};

// Bytes per row, rounded up to a multiple of 4. A width of 5 at 24 bits needs 15 bytes: (120 + 31)
// / 32 = 4 words, so 16 bytes; at 8 bits it gives 8.
int32_t Pitch(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Copies decoded rows of `channels` bytes per pixel into a new block at a 4-byte pitch; grey
// stays grey, colour becomes blue, green, red.
bool Emit(const uint8_t *rows, size_t row_bytes, int width, int height, int channels, uint8_t **pixels, int *out_w,
          int *out_h, int *out_bits) {
  const int bits = channels == 1 ? 8 : 24;
  const size_t pitch = static_cast<size_t>(Pitch(width, bits));
  // Zeroed memory keeps the padding at the row ends defined, since the loop fills just the pixels.
  // The block comes from the C heap, not from a pool, so whoever receives it releases it with
  // free.
  auto *out = static_cast<uint8_t *>(std::calloc(pitch * static_cast<size_t>(height), 1));
  if (!out) return false;
  for (int y = 0; y < height; ++y) {
    const uint8_t *src = rows + row_bytes * static_cast<size_t>(y);
    uint8_t *dst = out + pitch * static_cast<size_t>(y);
    if (channels == 1) {
      std::memcpy(dst, src, static_cast<size_t>(width));
    } else {
      // The decoders deliver red, green, blue; the first and third bytes change places.
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  *pixels = out;
  *out_w = width;
  *out_h = height;
  *out_bits = bits;
  return true;
}

// The decode budget of a mask picture, checked from the header before anything is allocated.
bool FitsTemplateBudget(uint64_t width, uint64_t height) {
  // A side of exactly kTemplateMaxSide still passes; a zero side is refused.
  return width > 0 && height > 0 && width <= kTemplateMaxSide && height <= kTemplateMaxSide;
}

bool DecodePng(const uint8_t *bytes, size_t size, uint8_t **pixels, int *w, int *h, int *bits) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return false;
  // Only the header has been read at this point, so an oversized picture is turned away before the
  // row buffer exists. Leaving before the finish call means the decoder state has to be freed
  // here.
  if (!FitsTemplateBudget(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  // Grey pictures (with or without alpha, or a grey palette) stay grey; everything else is RGB.
  const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const int channels = grey ? 1 : 3;
  const size_t row_bytes = static_cast<size_t>(image.width) * static_cast<size_t>(channels);
  std::vector<uint8_t> rows(row_bytes * image.height);
  // Alpha, if any, is composed over black.
  png_color black = {0, 0, 0};
  // The stride is positive, so rows arrive top down, and without padding, as Emit expects. The
  // last argument is null because the output has no palette.
  if (!png_image_finish_read(&image, &black, rows.data(), static_cast<png_int_32>(row_bytes), nullptr)) {
    png_image_free(&image);
    return false;
  }
  return Emit(rows.data(), row_bytes, static_cast<int>(image.width), static_cast<int>(image.height), channels, pixels, w,
              h, bits);
}

// mgr must stay the first member: the library hands back a pointer to it, and JpegFail casts that
// pointer to the whole struct to reach the jump target.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// The library requires that its error handler does not return. This one jumps back to the setjmp
// in ReadJpegRows, which must still be running.
void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }
// Warnings of lost picture data fail the decode (the library would fill grey rows and succeed);
// the others are silent.
void JpegWarning(j_common_ptr cinfo, int level) {
  // libjpeg uses level -1 for warnings of damaged data and 0 or more for trace messages.
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      // Does not return, so control cannot run on into the default case.
      JpegFail(cinfo);
    default:
      return;
  }
}

// The rows of a JPEG picture into `rows`. Only trivially destructible locals live in this frame,
// which the library's errors jump back into; the rows belong to the caller.
bool ReadJpegRows(const uint8_t *bytes, size_t size, std::vector<uint8_t> *rows, int *width, int *height,
                  int *channels) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The error handler has to be in place before the decoder is created, because creation can
  // already report an error. The standard table is filled first and two entries are then replaced.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegWarning;
  // The first pass returns 0 and goes on. A library error lands here again with 1, the decoder's
  // memory is released, and the caller sees false whatever rows were already stored.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The library reads straight from these bytes, so they must outlive the decoding.
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Full scale: the output is the stored size, checked before the decoder allocates for it.
  const bool fits = FitsTemplateBudget(cinfo.image_width, cinfo.image_height);
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // Reading the header sets a default output colour space, so the choice has to come after it and
  // before decompression starts.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  if (fits) jpeg_start_decompress(&cinfo);
  // The order of the tests matters: the output fields are filled by the start call, which is
  // skipped when the picture does not fit, so !fits has to come first.
  if (!fits || cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != (grey ? 1 : 3)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  *channels = grey ? 1 : 3;
  const size_t row_bytes = static_cast<size_t>(*width) * static_cast<size_t>(*channels);
  rows->resize(row_bytes * static_cast<size_t>(*height));
  // The library advances output_scanline with each row delivered; it is both the loop counter and
  // the index of the next row in the buffer.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rows->data() + row_bytes * cinfo.output_scanline;
    // A call that delivers no row would not advance the counter, so the loop has to end here
    // instead of spinning.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  // Finishing can still raise an error, which jumps back to the setjmp and fails the whole
  // picture.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool DecodeJpeg(const uint8_t *bytes, size_t size, uint8_t **pixels, int *w, int *h, int *bits) {
  std::vector<uint8_t> rows;
  int width = 0, height = 0, channels = 0;
  if (!ReadJpegRows(bytes, size, &rows, &width, &height, &channels)) return false;
  return Emit(rows.data(), static_cast<size_t>(width) * static_cast<size_t>(channels), width, height, channels, pixels,
              w, h, bits);
}

// A line shorter than the keyword simply compares unequal. Nothing is required after the keyword,
// so "KeyPoint(1,2)" matches as well as "KeyPoint = (1,2)".
bool StartsWith(const std::string &line, const char *keyword) {
  return line.compare(0, std::strlen(keyword), keyword) == 0;
}

// Reads "(x,y)" at text[i] (the "("); false when the group is broken or a number lies beyond
// ±kTemplateMaxKeyCoord.
bool ReadPair(const std::string &text, size_t i, int32_t *x, int32_t *y) {
  const char *p = text.c_str() + i + 1;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise fail a
  // good number.
  errno = 0;
  const long vx = std::strtol(p, &end, 10);
  if (end == p || *end != ',' || errno || vx < -kTemplateMaxKeyCoord || vx > kTemplateMaxKeyCoord) return false;
  p = end + 1;
  // strtol skips white space before a number but not after it: "( 3, -4)" is read as 3 and -4,
  // while "(3 ,4)" is refused.
  const long vy = std::strtol(p, &end, 10);
  if (end == p || *end != ')' || errno || vy < -kTemplateMaxKeyCoord || vy > kTemplateMaxKeyCoord) return false;
  *x = static_cast<int32_t>(vx);
  *y = static_cast<int32_t>(vy);
  return true;
}

// Works in two passes: the first counts the "(" to size the block, the second parses a pair at
// each. "(1,2) (3,4)" gives count 2, a block of 16 bytes and the values 1, 2, 3, 4. Text between
// the groups is ignored, but one broken group fails the whole line.
int ReadKeyPoints(MMemMgrHandle pool, const std::string &data, MakeupTemplateModel *model) {
  size_t count = 0;
  for (char c : data) count += c == '(';
  if (count == 0) return kTemplateBadKeyPoints;
  auto *points = static_cast<int32_t *>(MMemAlloc(pool, count * 8));
  if (!points) return kTemplateNoMemory;
  size_t k = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '(') continue;
    if (!ReadPair(data, i, &points[2 * k], &points[2 * k + 1])) {
      // The model has not been touched yet, so points from an earlier line stay as they were.
      MMemFree(pool, points);
      return kTemplateBadKeyPoints;
    }
    ++k;
  }
  // A second KeyPoint line replaces the first; the old block is released once the new one is
  // complete.
  if (model->key_points) MMemFree(pool, model->key_points);
  model->key_points = points;
  model->key_count = static_cast<int32_t>(count);
  return kTemplateOk;
}

// Holds a heap block without a destructor, so ReadMaskList has to free it on each way out.
struct Mask {
  uint8_t *pixels = nullptr;
  int width = 0, height = 0, bits = 0;
};

// Collects the quoted file names of the line, decodes each mask, then copies them all into one
// pool block. Accepted are grey masks of one size, up to kTemplateMaxMasks, or a single colour
// mask.
int ReadMaskList(MMemMgrHandle pool, const std::string &folder, const std::string &data, MakeupTemplateModel *model) {
  std::vector<Mask> masks;
  int result = kTemplateOk;
  size_t at = 0;
  bool colour = false;
  while (static_cast<int>(masks.size()) < kTemplateMaxMasks) {
    const size_t open = data.find('"', at);
    if (open == std::string::npos) break;
    const size_t close = data.find('"', open + 1);
    // A quote without its partner ends the list quietly, and the masks read so far are used.
    if (close == std::string::npos) break;
    at = close + 1;
    const std::string name = data.substr(open + 1, close - open - 1);
    Mask m;
    // The name is checked before it is joined to the folder, so the mask must be a file directly
    // beside the description file.
    if (!IsPlainTemplateName(name) ||
        LoadTemplateImage((folder + name).c_str(), &m.pixels, &m.width, &m.height, &m.bits) != 0) {
      // When a later mask fails, the earlier ones are still stored in the model below, and the
      // error code is returned along with them.
      result = masks.empty() ? kTemplateBadFirstMask : kTemplateBadMask;
      break;
    }
    // The first grey mask sets the size that the following ones must match.
    if (m.bits == 8 && (masks.empty() || (m.width == masks[0].width && m.height == masks[0].height))) {
      masks.push_back(m);
      continue;
    }
    if (m.bits == 24 && masks.empty()) {
      // One colour mask: the list ends with it.
      masks.push_back(m);
      colour = true;
      break;
    }
    // The rejected picture was not added to the list, so it is freed here. A colour picture after
    // grey ones leaves the result at kTemplateOk; a grey one of another size gives
    // kTemplateMaskMismatch.
    std::free(m.pixels);
    // A later colour mask ends the list; any other depth or size fails it.
    if (m.bits != 24 || masks.empty()) result = masks.empty() ? kTemplateBadFirstMask : kTemplateMaskMismatch;
    if (m.bits == 8) result = kTemplateMaskMismatch;
    break;
  }
  // A line without a usable quoted name arrives here with kTemplateOk, which has to become an
  // error.
  if (masks.empty()) return result == kTemplateOk ? kTemplateBadFirstMask : result;

  const int bits = colour ? 24 : 8;
  const int32_t pitch = Pitch(masks[0].width, bits);
  const size_t plane_bytes = static_cast<size_t>(pitch) * static_cast<size_t>(masks[0].height);
  // All planes share one block, so planes[0] is its start and the pointer to free.
  auto *block = static_cast<uint8_t *>(MMemAlloc(pool, plane_bytes * masks.size()));
  if (!block) {
    for (Mask &m : masks) std::free(m.pixels);
    return kTemplateNoMemory;
  }
  if (model->planes[0]) MMemFree(pool, model->planes[0]);
  // Clearing all entries first keeps no stale plane pointers when the new list is shorter than the
  // one it replaces.
  std::memset(model->planes, 0, sizeof(model->planes));
  std::memset(model->pitches, 0, sizeof(model->pitches));
  for (size_t i = 0; i < masks.size(); ++i) {
    model->planes[i] = block + plane_bytes * i;
    model->pitches[i] = pitch;
    // Whole planes can be copied at once because Emit laid the rows out with the same Pitch
    // formula.
    std::memcpy(model->planes[i], masks[i].pixels, plane_bytes);
    std::free(masks[i].pixels);
  }
  model->width = masks[0].width;
  model->height = masks[0].height;
  // Grey formats carry the number of planes: three masks give 0x13. A colour mask is 0x33.
  model->format = colour ? 0x33 : 0x10 + static_cast<int32_t>(masks.size());
  return result;
}

void ReadColorList(const std::string &data, TemplateColorList *colors) {
  // The count is kept in the struct, so the limit of four covers several ColorList lines together.
  for (size_t i = 0; i < data.size() && colors->count < 4; ++i) {
    if (data[i] != '#') continue;
    // Takes the "#" and up to six characters after it; at the end of the line the piece may be
    // shorter.
    colors->colors[colors->count++] = ColorStringToInt(data.substr(i, 7).c_str());
  }
}

}  // namespace

const char *TemplateKindFolder(int kind) { return kind >= 0 && kind < kTemplateKindCount ? kKindFolders[kind] : nullptr; }

// Refuses both kinds of slash, any ".." (even inside a name such as "a..b") and a zero byte, at
// which the C path string would end early.
bool IsPlainTemplateName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The leading bytes choose the decoder, not the file name. The outputs are set on success alone,
// and the caller then frees the pixels.
int DecodeTemplatePicture(const uint8_t *bytes, size_t size, uint8_t **pixels, int *width, int *height, int *bits) {
  if (!bytes || !pixels || !width || !height || !bits) return -1;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) return DecodePng(bytes, size, pixels, width, height, bits) ? 0 : -1;
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return DecodeJpeg(bytes, size, pixels, width, height, bits) ? 0 : -1;
  return -1;
}

int LoadTemplateImage(const char *path, uint8_t **pixels, int *width, int *height, int *bits) {
  if (!path || !pixels || !width || !height || !bits) return -1;
  size_t size = 0;
  uint8_t *file = ReadWholeFile(path, &size);
  if (!file) return -1;
  int result = -1;
  if (HasTemplateSignature(file, size)) {
    // Works in place on the loaded copy and must come before decoding, since the picture's own
    // signature is looked for behind the first 3 bytes.
    UnscrambleTemplateBody(file + 3, size - 3);
    result = DecodeTemplatePicture(file + 3, size - 3, pixels, width, height, bits);
  }
  std::free(file);
  return result;
}

int LoadMakeupTemplateIni(MMemMgrHandle pool, const char *base_path, MakeupTemplateModel *model,
                          TemplateColorList *colors) {
  // The old contents are overwritten, not freed: a model that still holds blocks must go through
  // FreeMakeupTemplate first.
  if (model) std::memset(model, 0, sizeof(*model));
  if (colors) std::memset(colors, 0, sizeof(*colors));
  if (!base_path) return kTemplateOk;
  const std::string path = std::string(base_path) + ".ini";
  std::ifstream in(path, std::ios::binary);
  // A template without a description file is no error; the caller gets Ok with the cleared model
  // and colours.
  if (!in) return kTemplateOk;
  const size_t slash = path.find_last_of("/\\");
  // Keeps the closing slash so that mask names can be appended directly: "a/b/t1.ini" gives
  // "a/b/".
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string line;
  while (std::getline(in, line)) {
    // An overlong line is skipped without an error and reading goes on.
    if (line.size() > kTemplateMaxLine) continue;
    int result = kTemplateOk;
    // The number given to substr is the keyword's length, 8, 8 and 9 in the three branches, and
    // has to change with the keyword.
    if (model && StartsWith(line, "KeyPoint")) {
      result = ReadKeyPoints(pool, line.substr(8), model);
    } else if (model && StartsWith(line, "GrayList")) {
      result = ReadMaskList(pool, folder, line.substr(8), model);
    } else if (colors && StartsWith(line, "ColorList")) {
      ReadColorList(line.substr(9), colors);
    }
    // The first error stops the reading. Blocks stored by then remain in the model, so the caller
    // has to free it after a failure too.
    if (result != kTemplateOk) return result;
  }
  return kTemplateOk;
}

// Needs the pool the model was loaded with. Clearing the struct afterwards nulls both pointers, so
// a second call frees nothing.
void FreeMakeupTemplate(MMemMgrHandle pool, MakeupTemplateModel *model) {
  if (!model) return;
  if (model->planes[0]) MMemFree(pool, model->planes[0]);
  if (model->key_points) MMemFree(pool, model->key_points);
  std::memset(model, 0, sizeof(*model));
}
