// The headless chain's pieces.
#include "chain_faces.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fa_engine.h"
#include "fa_internal.h"
#include "fa_stages.h"
#include "image_file.h"
#include "large_alloc.h"
#include "row_bands.h"

namespace chain {

// Carries pictures between decoded pixel buffers, CImageData and files, locates faces and their
// points, and counts what an edit changed. A picture here is a DIB header followed by padded
// 24-bit rows; ToImageData copies into such a block, while DecodeTarget lends its block to the
// decoder and saves the copy. AheadWriter encodes a JPEG on its own thread during the edit, first
// from the photo's untouched rows and then from the result, with a lock and a condition variable
// guarding the hand-over. FaceFinder's faces go to PlacePoints or AlignPoints, which fill a face's
// point block.
bool ToImageData(const imageio::PixelBuffer &pixels, CImageData **out, bool even) {
  if (!out || pixels.empty() || pixels.width() < 2 || pixels.layout() != imageio::PixelLayout::RGB) return false;
  // Clearing the low bit turns 1001 x 667 into 1000 x 666. A height of 1 becomes 0 and is refused
  // below; the width was already checked to be at least 2.
  const int64_t w = even ? pixels.width() & ~1u : pixels.width(), h = even ? pixels.height() & ~1u : pixels.height();
  if (h == 0) return false;
  const int64_t pitch = DibPitch(w, 24);
  const int64_t size = kDibHeaderSize + pitch * h;
  // The size is computed in 64 bits so that a huge picture is refused here instead of wrapping in
  // the 32-bit fields.
  if (size > UINT32_MAX) return false;
  auto *block = static_cast<uint8_t *>(bigmem::LargeAlloc(static_cast<size_t>(size)));
  if (!block) return false;
  // Each band writes only its own rows, so the bands need no lock. The padding is cleared because
  // the block is not: at width 5 a row is 15 bytes in a pitch of 16.
  row_bands::ForRowBands(static_cast<int32_t>(h), [&](int32_t first, int32_t end) {
    for (int64_t y = first; y < end; ++y) {
      uint8_t *row = block + kDibHeaderSize + y * pitch;
      std::memcpy(row, pixels.row(static_cast<uint32_t>(y)), static_cast<size_t>(3 * w));
      std::memset(row + 3 * w, 0, static_cast<size_t>(pitch - 3 * w));
    }
  });
  FillDibHeader(block, static_cast<int32_t>(w), static_cast<int32_t>(h), 24);
  CZBAutoPtr<CImageData> image = new (std::nothrow) CImageData;
  const int32_t scale = 1;
  if (!image || image->AttachImage(kPixelFormatDib, block, static_cast<uint32_t>(size), static_cast<uint32_t>(w),
                                   static_cast<uint32_t>(h), 24, &scale) != S_OK) {
    // Until AttachImage succeeds the block still belongs to this function; afterwards the image
    // owns it and it must not be freed here.
    bigmem::LargeFree(block);
    return false;
  }
  // This reference is for the caller; the auto pointer drops its own on return.
  image->AddRef();
  *out = image.get();
  return true;
}

// An RGB decode is reused, trimmed to even sides. With any other layout the file is read again
// from path as 24-bit.
bool OpenedPhoto(const std::string &path, const imageio::PixelBuffer &decoded, CImageData **out) {
  if (!out) return false;
  if (decoded.layout() == imageio::PixelLayout::RGB) return ToImageData(decoded, out, true);
  return LoadImageFile(path.c_str(), out, 24) == S_OK && *out;
}

DecodeTarget::~DecodeTarget() { bigmem::LargeFree(m_block); }

// The returned function captures this, so the DecodeTarget must outlive it. Each call frees the
// block of the call before, which ends the buffer lent then.
std::function<imageio::PixelBuffer(uint32_t, uint32_t)> DecodeTarget::Rows() {
  return [this](uint32_t width, uint32_t height) {
    bigmem::LargeFree(m_block);
    m_block = nullptr;
    const int64_t size = kDibHeaderSize + DibPitch(width, 24) * int64_t(height);
    if (width < 2 || height < 2 || size > UINT32_MAX) return imageio::PixelBuffer();
    m_block = static_cast<uint8_t *>(bigmem::LargeAlloc(size_t(size)));
    if (!m_block) return imageio::PixelBuffer();
    // The rows are lent from just behind the header's place, where the finished image wants them;
    // TakeImage writes the header later.
    return imageio::PixelBuffer::Borrow(m_block + kDibHeaderSize, width, height, imageio::PixelLayout::RGB);
  };
}

// Takes only a buffer that starts in this object's own block, so pixels the decoder put elsewhere
// give false. After any failure the block stays here and the destructor frees it.
bool DecodeTarget::TakeImage(const imageio::PixelBuffer &decoded, CImageData **out) {
  if (!out || !m_block || decoded.data() != m_block + kDibHeaderSize || decoded.layout() != imageio::PixelLayout::RGB)
    return false;
  const uint32_t w = decoded.width() & ~1u, h = decoded.height() & ~1u;
  const int64_t from = int64_t(decoded.stride_bytes()), pitch = DibPitch(w, 24);
  // Rows of an odd width move up to the shorter pitch, in order (each lands at or before its
  // place and after the row above); the padding becomes zero.
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t *row = m_block + kDibHeaderSize + pitch * y;
    // If a row of 5 pixels took 16 bytes, w is 4 and the new pitch 12, so row 1 moves from byte 16
    // to byte 12. Source and target overlap, hence memmove.
    if (pitch != from) std::memmove(row, m_block + kDibHeaderSize + from * y, size_t(3) * w);
    std::memset(row + 3 * w, 0, size_t(pitch - 3 * w));
  }
  FillDibHeader(m_block, int32_t(w), int32_t(h), 24);
  CZBAutoPtr<CImageData> image = new (std::nothrow) CImageData;
  const int32_t scale = 1;
  if (!image || image->AttachImage(kPixelFormatDib, m_block, uint32_t(kDibHeaderSize + pitch * h), w, h, 24, &scale) !=
                    S_OK)
    return false;
  // Cleared only after a successful attach; otherwise the image and the destructor would both free
  // the block.
  m_block = nullptr;
  image->AddRef();
  *out = image.get();
  return true;
}

namespace {

// The size check matters because the writer gets a bare pointer into the image's block: a block
// too small for its stated rows is refused before anything is read.
imageio::Status WriteAs(bool png, const std::string &path, const CImageData *image,
                        const imageio::WriteOptions &options) {
  const ZBImageRecord *r = image ? image->GetImageRecord() : nullptr;
  if (!r || !r->data || r->bits_per_pixel != 24 || r->width == 0 || r->height == 0 ||
      kDibHeaderSize + DibPitch(r->width, 24) * int64_t(r->height) > int64_t(r->size))
    return {imageio::Code::InvalidArgument, "not a 24-bit image"};
  // The image's rows, top row first and padded to 4 bytes, are the writer's rows as they stand.
  const imageio::PixelBuffer rows =
      imageio::PixelBuffer::Borrow(r->data + kDibHeaderSize, r->width, r->height, imageio::PixelLayout::RGB);
  return png ? imageio::WritePng(path, rows, options) : imageio::WriteJpeg(path, rows, options);
}

}  // namespace

imageio::Status WriteJpeg(const std::string &path, const CImageData *image, const imageio::WriteOptions &options) {
  return WriteAs(false, path, image, options);
}

imageio::Status WriteImage(const std::string &path, const CImageData *image, const imageio::WriteOptions &options) {
  // "A.PNG" gives ".png" and is written as PNG; every other ending, and a path shorter than four
  // characters, is written as JPEG.
  std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return WriteAs(ext == ".png", path, image, options);
}

// Allows a quarter of the face height above each box: top 400 and bottom 800 give row 300. Without
// faces the answer is 0, so no row is assumed to be unchanged.
int32_t FirstEditedRow(const std::vector<ZBRect> &faces) {
  int32_t first = INT32_MAX;
  for (const ZBRect &f : faces) first = std::min(first, f.top - (f.bottom - f.top) / 4);
  return faces.empty() ? 0 : std::max(first, 0);
}

// With an unusable photo no thread starts; Finish then sees that and writes the result in the
// ordinary way.
AheadWriter::AheadWriter(std::string path, const CImageData *photo, int32_t first_edited,
                         imageio::WriteOptions options)
    : m_path(std::move(path)), m_photo(const_cast<CImageData *>(photo)), m_options(options) {
  const ZBImageRecord *r = photo ? photo->GetImageRecord() : nullptr;
  if (!r || !r->data || r->bits_per_pixel != 24 || r->width == 0 || r->height == 0 ||
      kDibHeaderSize + DibPitch(r->width, 24) * int64_t(r->height) > int64_t(r->size))
    return;
  m_ahead = std::clamp<int32_t>(first_edited, 0, int32_t(r->height));
  const uint32_t width = r->width, height = r->height;
  // Started last, because Row reads m_photo and m_ahead without the lock and they must be set by
  // then.
  m_thread = std::thread([this, width, height] {
    const imageio::Status s =
        imageio::WriteJpegRows(m_path, width, height, [this](uint32_t y) { return Row(y); }, m_options);
    std::lock_guard<std::mutex> hold(m_lock);
    m_status = s;
  });
}

// Stops a writer still waiting for rows and joins it, since destroying a joinable std::thread ends
// the program. After an earlier Finish this returns at once.
AheadWriter::~AheadWriter() { Finish(nullptr); }

// Tells whether the rows already taken from the photo are the same in the result; if not, the file
// begins with wrong rows. The answer is worked out once and kept in m_held, where a negative value
// means not yet known.
bool AheadWriter::Held() {
  if (m_held < 0) {
    const ZBImageRecord *p = m_photo->GetImageRecord();
    const ZBImageRecord *r = m_result ? m_result->GetImageRecord() : nullptr;
    const int64_t pitch = DibPitch(p->width, 24);
    bool same = r && r->data && r->bits_per_pixel == 24 && r->width == p->width && r->height == p->height &&
                r->size >= kDibHeaderSize + pitch * p->height;
    for (int32_t row = 0; same && row < m_ahead; ++row)
      same = std::memcmp(r->data + kDibHeaderSize + pitch * row, p->data + kDibHeaderSize + pitch * row,
                         size_t(3) * p->width) == 0;
    m_held = same ? 1 : 0;
  }
  return m_held == 1;
}

// Runs on the writer thread. Rows above m_ahead come from the photo without waiting; later ones
// wait until a result is named and the row is ready. Null means that there is no result or that
// its upper rows differ from the photo.
const uint8_t *AheadWriter::Row(uint32_t y) {
  const ZBImageRecord *p = m_photo->GetImageRecord();
  const int64_t pitch = DibPitch(p->width, 24);
  if (int32_t(y) < m_ahead) return p->data + kDibHeaderSize + pitch * y;
  std::unique_lock<std::mutex> hold(m_lock);
  m_handed.wait(hold, [this, y] { return m_finished && int32_t(y) < m_ready; });
  return m_result && Held() ? m_result->GetImageRecord()->data + kDibHeaderSize + pitch * y : nullptr;
}

// Names the result while it is still being filled. Its rows above m_ahead must already be in
// place, because Held compares them when the first later row is handed out.
void AheadWriter::Follow(const CImageData *result) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_finished) return;
    m_finished = m_following = true;
    m_result = result;
    m_ready = m_ahead;
  }
  m_handed.notify_all();
}

void AheadWriter::RowsReady(int32_t end) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // end is exclusive: with m_ahead 300, RowsReady(364) releases rows 300 to 363. All rows before
    // end must be complete, and the maximum keeps a smaller, later report from moving the limit
    // back.
    m_ready = std::max(m_ready, end);
  }
  m_handed.notify_all();
}

imageio::Status AheadWriter::Finish(const CImageData *result) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A repeated call returns the stored status. Follow also sets m_finished, so m_following is
    // what tells the first Finish after it from a repeat.
    if (m_finished && !m_following) return m_status;
    // After Follow: the same result finishes the write, another (or none) stops it.
    if (m_following && result != m_result) m_result = nullptr;
    if (!m_following) m_result = result;
    m_finished = true;
    m_following = false;
    // The result is complete by now, so every row is released.
    m_ready = INT32_MAX;
  }
  m_handed.notify_all();
  // Joined outside the lock: the writer thread needs m_lock in Row and to store its status, so
  // holding it here would deadlock.
  if (m_thread.joinable()) m_thread.join();
  else m_status = {imageio::Code::Stopped, "no photo to write ahead from"};
  // Every row may have come from the photo: the result is checked all the same.
  if (result && (m_status.code == imageio::Code::Stopped || (m_status.ok() && !Held()))) {
    m_redone = true;
    m_status = WriteImage(m_path, result, m_options);
  }
  return m_status;
}

FaceFinder::FaceFinder() : m_block(52428800) {
  m_pool = MMemMgrCreate(m_block.data(), m_block.size());
  // The result is kept because a constructor cannot return it; Find reports it when there is no
  // engine.
  m_initResult = FD_Init(m_pool, &m_engine, 1, 36, 60);
}

FaceFinder::~FaceFinder() {
  // The engine is released while its pool still exists, and the pool before the member block under
  // it.
  if (m_engine) FD_UnInit(m_pool, m_engine);
  MMemMgrDestroy(m_pool);
}

int32_t FaceFinder::Find(const EngineImage &image, std::vector<FoundFace> *faces) {
  faces->clear();
  if (!m_engine) return m_initResult ? m_initResult : FD_ERR_MEMORY;
  std::vector<FDRect> rects(60);
  std::vector<int32_t> codes(60);
  // The result struct points straight into the two vectors, so they must not be resized before the
  // faces are copied out.
  FaceDetectResult result{rects.data(), 0, codes.data()};
  EngineImage copy = image;
  const int32_t rc = FD_Detect(m_pool, m_engine, &copy, 0, &result, nullptr, nullptr, 0, 0);
  if (rc != FD_OK) return rc;
  for (int32_t i = 0; i < result.count; ++i) faces->push_back({rects[i], codes[i]});
  return FD_OK;
}

int32_t QuarterTurns(int32_t code) {
  switch (code) {
    case FD_OR_90: return 90;
    case FD_OR_180: return 180;
    case FD_OR_270: return 270;
    default: return 0;
  }
}

// Turns fractions of the face box into pixels. For left 100 and right 199, sw is 100 and cx 150,
// so an upright placement of 0.75 gives x 175. With a 90-degree turn the same offset of 25 goes to
// y, below the centre.
void PlacePoints(const FoundFace &face, const float (&placement)[95][2], CFaceFeaturePointsParam *block) {
  const double l = face.rect.left, t = face.rect.top;
  const double sw = face.rect.right + 1.0 - l, sh = face.rect.bottom + 1.0 - t;
  const double cx = l + sw / 2, cy = t + sh / 2;
  const int32_t turn = QuarterTurns(face.code);
  for (int i = 0; i < 95; ++i) {
    // Offsets of the upright face from the box centre, then turned clockwise with the face.
    const double u = (placement[i][0] - 0.5) * sw, v = (placement[i][1] - 0.5) * sh;
    double dx = u, dy = v;
    if (turn == 90) dx = -v, dy = u;
    else if (turn == 180) dx = -u, dy = -v;
    else if (turn == 270) dx = v, dy = -u;
    block->featurePoints.pt[i].x = static_cast<int32_t>(cx + dx + 0.5);
    block->featurePoints.pt[i].y = static_cast<int32_t>(cy + dy + 0.5);
  }
  block->left = face.rect.left;
  block->top = face.rect.top;
  // The found rectangle includes its right and bottom edges, while the block's box ends one past
  // them.
  block->right = face.rect.right + 1;
  block->bottom = face.rect.bottom + 1;
  block->direction = face.code;
  block->roll = turn;
  block->smile = 0;
  block->DeriveKeyPoints();
}

namespace {

// Counts a run of `count` pixels of row y by the change report's rule.
void CountRun(const std::vector<FDRect> &faces, int32_t y, int32_t x0, int32_t count, const uint8_t *before,
              const uint8_t *after, int64_t *changed, int64_t *outside) {
  for (int32_t i = 0; i < count; ++i) {
    int d = 0;
    // The largest channel difference decides: (1, 2, 0) is ignored, (0, 3, 0) counts as changed.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(before[3 * i + c]) - int(after[3 * i + c])));
    if (d <= 2) continue;
    ++*changed;
    const int32_t x = x0 + i;
    bool inside = false;
    for (const FDRect &f : faces) {
      // The box is widened by a quarter of its size on each side: a face from 100 to 199 covers
      // columns 75 to 224.
      const int32_t gx = (f.right - f.left + 1) / 4, gy = (f.bottom - f.top + 1) / 4;
      if (x >= f.left - gx && x <= f.right + gx && y >= f.top - gy && y <= f.bottom + gy) inside = true;
    }
    if (!inside) ++*outside;
  }
}

}  // namespace

ChangeReport CompareImages(const CImageData *before, const CImageData *after, const std::vector<FDRect> &faces,
                           const std::string &png_path) {
  ChangeReport report;
  const ZBImageRecord *a = before ? before->GetImageRecord() : nullptr;
  const ZBImageRecord *b = after ? after->GetImageRecord() : nullptr;
  if (!a || !b || a->bits_per_pixel != 24 || b->bits_per_pixel != 24) {
    if (!png_path.empty()) report.written = {imageio::Code::InvalidArgument, "not two 24-bit images"};
    return report;
  }
  // The chain drops an odd last column.
  const uint32_t w = std::min(a->width, b->width), h = std::min(a->height, b->height);
  const int64_t pa = DibPitch(a->width, 24), pb = DibPitch(b->width, 24);
  imageio::Result<imageio::PixelBuffer> strip{};
  // Three panels side by side: before, after, and the difference times 8, where 10 shows as 80 and
  // 32 or more as 255. If the strip cannot be made the counting still runs, and the error goes
  // into report.written.
  if (!png_path.empty()) strip = imageio::PixelBuffer::Create(3 * w, h, imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *ra = a->data + kDibHeaderSize + pa * y;
    const uint8_t *rb = b->data + kDibHeaderSize + pb * y;
    uint8_t *out = !png_path.empty() && strip.ok() ? strip.value.row(y) : nullptr;
    if (out)
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(out + 3 * x, ra + 3 * x, 3);
        std::memcpy(out + 3 * (w + x), rb + 3 * x, 3);
        for (int c = 0; c < 3; ++c)
          out[3 * (2 * w + x) + c] = uint8_t(std::min(255, 8 * std::abs(int(ra[3 * x + c]) - int(rb[3 * x + c]))));
      }
    // Most rows of an edit are the photo's own: nothing to count there.
    if (std::memcmp(ra, rb, size_t(3) * w) != 0)
      CountRun(faces, int32_t(y), 0, int32_t(w), ra, rb, &report.changed, &report.outside);
  }
  if (!png_path.empty()) report.written = strip.ok() ? imageio::WritePng(png_path, strip.value) : strip.status;
  return report;
}

void ChangeCounter::Add(int32_t y, int32_t x, int32_t count, const uint8_t *before, const uint8_t *after) {
  // Counted into locals first, so that each total is updated once per run. The rule is the one
  // CompareImages uses, so the totals agree if every pixel is added exactly once.
  int64_t changed = 0, outside = 0;
  CountRun(m_faces, y, x, count, before, after, &changed, &outside);
  m_changed += changed;
  m_outside += outside;
}

ChangeReport ChangeCounter::Report() const {
  ChangeReport report;
  report.changed = m_changed;
  report.outside = m_outside;
  return report;
}

const char *AlignmentTables() {
  if (FA_TablesTrained()) return "trained";
  return kFaTrainedParts != 0 ? "partly trained" : "untrained placeholders";
}

int32_t AlignPoints(const CYUVImageData *yuv, const std::string &config_path, const FoundFace &face,
                    CFaceFeaturePointsParam *block) {
  size_t bytes = 0;
  const uint8_t *config = FA_LoadConfigOnce(config_path.c_str(), &bytes);
  const RetouchImage &img = yuv->GetYUVImage();
  // The aligner is given a width and a height but no pitch, so the rows must be 2 bytes per pixel
  // with no padding between them.
  if (!config || !img.plane[0] || img.pitch[0] != 2 * img.width) return 1;
  // Upright faces in mode 1; quarter-turned ones in the mode that turns them upright.
  const int32_t mode = face.code == FD_OR_90 ? 2 : face.code == FD_OR_270 ? 3 : 1;
  FeaturePoints95 points;
  const int32_t rc = FA_AlignFacePoints(img.plane[0], img.width, img.height, face.rect.left, face.rect.top,
                                        face.rect.right + 1 - face.rect.left, face.rect.bottom + 1 - face.rect.top,
                                        mode, config, bytes, &points, nullptr);
  // On failure the block is left as it was, so points placed earlier remain usable.
  if (rc != 0) return rc;
  // Only the points are replaced; box, direction and roll keep their values. The key points must
  // then be derived again to match.
  block->featurePoints = points;
  block->DeriveKeyPoints();
  return 0;
}

HRESULT RunChain(CEditProcessorMgr *mgr, CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                 CImageData **out, EditChainTimes *times, EditStatus *status) {
  if (!mgr) return E_FAIL;
  return mgr->RunProcessors(photo, source, op, out, times, status);
}

}  // namespace chain
