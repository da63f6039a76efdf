// The pieces of the headless edit chain: photo pixels into the program's image buffer and back,
// faces from the face detector with points placed in their boxes, and the timed chain run.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "edit_processor_mgr.h"
#include "face_info.h"
#include "fd_detector.h"
#include "geometry.h"
#include "imageio.h"

namespace chain {

// A 24-bit image buffer with the pixels' rows in their order, `even` less an odd last column and
// row; false for an image narrower than 2 pixels (or, cut, lower than 2) or when memory runs out.
bool ToImageData(const imageio::PixelBuffer &pixels, CImageData **out, bool even = false);
// The photo at `path` as the program holds it while it is open, from its decoded rows: the
// image of LoadImageFile, an odd last column or row dropped. An RGB decode is cut from those rows
// without reading the file again; other layouts are read by LoadImageFile (which needs the
// file-extension service). False when the photo cannot be read or memory runs out.
bool OpenedPhoto(const std::string &path, const imageio::PixelBuffer &decoded, CImageData **out);
// A whole-image buffer lent to the JPEG decoder (imageio::DecodeOptions::rows) that becomes the
// photo as OpenedPhoto gives it, without a copy: the decoded rows land where the image's rows go.
class DecodeTarget {
 public:
  DecodeTarget() = default;
  ~DecodeTarget();
  DecodeTarget(const DecodeTarget &) = delete;
  DecodeTarget &operator=(const DecodeTarget &) = delete;
  // The decoder's hook: 24-bit rows of a buffer laid out as an image of that size.
  std::function<imageio::PixelBuffer(uint32_t width, uint32_t height)> Rows();
  // The image of `decoded`, an odd last column or row dropped (the pixels of OpenedPhoto), when
  // its rows are those lent; false, nothing made, for rows of their own or too small a photo.
  bool TakeImage(const imageio::PixelBuffer &decoded, CImageData **out);

 private:
  uint8_t *m_block = nullptr;
};
// Writes a 24-bit image buffer as a JPEG.
imageio::Status WriteJpeg(const std::string &path, const CImageData *image, const imageio::WriteOptions &options);
// Writes it as a PNG when the path ends in ".png" (any case), else as a JPEG, from the image's
// own rows.
imageio::Status WriteImage(const std::string &path, const CImageData *image, const imageio::WriteOptions &options);

// The first row an edit of these faces (boxes, right and bottom exclusive) is expected to
// change: a quarter of the highest face's side above it, as far as the change report looks.
int32_t FirstEditedRow(const std::vector<ZBRect> &faces);

// A JPEG write of an edit's result that starts before the edit is done: the rows above
// `first_edited` come from `photo` as the encoder reaches them, the others from the result once
// Finish hands it over. A result that differs from the photo above that row stops the write, and
// it is done again from the result alone: the file is always that of WriteImage(result).
class AheadWriter {
 public:
  AheadWriter(std::string path, const CImageData *photo, int32_t first_edited, imageio::WriteOptions options);
  ~AheadWriter();
  AheadWriter(const AheadWriter &) = delete;
  AheadWriter &operator=(const AheadWriter &) = delete;
  // Hands over the result (null: the write is stopped, nothing written) and waits for the file.
  imageio::Status Finish(const CImageData *result);
  // Hands over a result whose rows from AheadRows on are still being written into (its rows above
  // must be final): the write takes each of those rows once RowsReady has passed it. Finish with
  // the same result then waits for the file, null stops it.
  void Follow(const CImageData *result);
  void RowsReady(int32_t end);
  // The rows taken from the photo, and whether the write was done again.
  int32_t AheadRows() const { return m_ahead; }
  bool Redone() const { return m_redone; }

 private:
  const uint8_t *Row(uint32_t y);
  // Whether the result has the photo's rows above m_ahead (checked once).
  bool Held();

  std::string m_path;
  CZBAutoPtr<CImageData> m_photo;
  imageio::WriteOptions m_options;
  int32_t m_ahead = 0;
  std::mutex m_lock;
  std::condition_variable m_handed;
  bool m_finished = false;   // a result was handed over (or none will come)
  bool m_following = false;  // handed over by Follow, Finish not yet called
  int32_t m_ready = INT32_MAX;  // the result's rows below this are final
  const CImageData *m_result = nullptr;
  int m_held = -1;  // whether the result matched the photo above m_ahead: -1 not checked yet
  bool m_redone = false;
  imageio::Status m_status;
  std::thread m_thread;
};

struct FoundFace {
  FDRect rect;   // right and bottom inclusive
  int32_t code;  // the detector's orientation code
};

// The face detector with its built-in tables, all three rotations, at most 60 faces.
class FaceFinder {
 public:
  FaceFinder();
  ~FaceFinder();
  FaceFinder(const FaceFinder &) = delete;
  FaceFinder &operator=(const FaceFinder &) = delete;
  // FD_OK with the faces, or the detector's code (nothing found).
  int32_t Find(const EngineImage &image, std::vector<FoundFace> *faces);

 private:
  std::vector<uint8_t> m_block;
  MMemMgrHandle m_pool = nullptr;
  FDHandle m_engine = nullptr;
  int32_t m_initResult = 0;
};

// The angle in degrees by which a face of orientation `code` is turned clockwise in the image
// (0, 90, 180 or 270; 0 for tilted and unknown codes).
int32_t QuarterTurns(int32_t code);
// Fills the point block of a face: its box, the 95 placement points (face-box units of an
// upright face) turned with the face about the box centre, the orientation code and the key points.
void PlacePoints(const FoundFace &face, const float (&placement)[95][2], CFaceFeaturePointsParam *block);
// "trained", "partly trained" or "untrained placeholders": the built-in alignment tables.
const char *AlignmentTables();
// The alignment engine's per-face protocol (preparation, stages 1 to 4) on the YUYV photo with the
// configuration blob at `config_path`; on success the 95 points replace the placed ones. The
// alignment's result code (0 success).
int32_t AlignPoints(const CYUVImageData *yuv, const std::string &config_path, const FoundFace &face,
                    CFaceFeaturePointsParam *block);

// Pixels of `after` that differ from `before` by more than 2 in a channel, and how many of them
// lie outside every face box grown by a quarter of its side on each edge. With a path, writes
// before, after and the difference (times 8) side by side as a PNG; `written` tells how that went.
struct ChangeReport {
  int64_t changed = 0, outside = 0;
  imageio::Status written;
};
ChangeReport CompareImages(const CImageData *before, const CImageData *after, const std::vector<FDRect> &faces,
                           const std::string &png_path);
// The same counts gathered run by run while an edit is written into the photo itself
// (ToResultInPlace's sink): each run's pixels before and after. Add may be called from several
// threads at once.
class ChangeCounter {
 public:
  explicit ChangeCounter(std::vector<FDRect> faces) : m_faces(std::move(faces)) {}
  void Add(int32_t y, int32_t x, int32_t count, const uint8_t *before, const uint8_t *after);
  ChangeReport Report() const;

 private:
  std::vector<FDRect> m_faces;
  std::atomic<int64_t> m_changed{0}, m_outside{0};
};

// The synchronous chain export uses, with the time of each stage and what failed.
HRESULT RunChain(CEditProcessorMgr *mgr, CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                 CImageData **out, EditChainTimes *times, EditStatus *status = nullptr);

}  // namespace chain
