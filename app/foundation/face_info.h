// Face records: one CFaceInfo per face found in a photo (rectangle, the 95 aligned feature points,
// the 24 key points the user can drag, smile, direction, roll, selection, a thumbnail), and the
// CFaceInfoSet of a photo with its current face.
#ifndef LUMETTA_FOUNDATION_FACE_INFO_H
#define LUMETTA_FOUNDATION_FACE_INFO_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_records.h"
#include "image_data.h"
#include "zb_unknown.h"

inline constexpr int kKeyPointCount = 24;

// Which feature points each key point stands for. A key point with two feature points is their
// midpoint and is written back to both.
struct KeyPointSource {
  int feature[2];  // second is -1 for a single point
  const char *group_text_id;
};
extern const KeyPointSource kKeyPointSources[kKeyPointCount];

// The points of one face. Copied member by member.
class CFaceFeaturePointsParam {
 public:
  CFaceFeaturePointsParam();
  virtual ~CFaceFeaturePointsParam() = default;
  CFaceFeaturePointsParam(const CFaceFeaturePointsParam &) = default;
  CFaceFeaturePointsParam &operator=(const CFaceFeaturePointsParam &) = default;

  // Writes every key point into its feature point(s); nothing else changes.
  void UpdateDerivedPoints();
  // Sets every key point from its feature point(s); midpoints truncate toward zero.
  void DeriveKeyPoints();
  // Every field equal.
  bool SameAs(const CFaceFeaturePointsParam &other) const;

  int32_t left, top, right, bottom;  // face rectangle, image pixels
  uint8_t flag;                      // 1 new or rebuilt from the database; 0 from the detector
  FeaturePoint keyPoints[kKeyPointCount];
  FeaturePoints95 featurePoints;
  int32_t smile;      // 1 smiling, 0 not
  int32_t direction;  // the detector's orientation code
  int32_t roll;       // degrees
};

class CFaceInfo : public Vistrama3::CZBUnknown {
 public:
  // Copies the key text; null for none.
  explicit CFaceInfo(const char *face_key = nullptr);

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<CZBUnknown>(this, iid, out);
  }

  // The key naming the face's thumbnail in the photo database, or null.
  const char *GetFaceKey() const { return m_strKey ? m_strKey->c_str() : nullptr; }

  // The points as detected or last stored; main thread (no lock).
  CFaceFeaturePointsParam *GetDetectedFeaturePoints() { return &m_BasePoints; }
  // Copies `points` into the base and the working points; null changes nothing.
  void SetAllFeaturePoints(const CFaceFeaturePointsParam *points);
  // The working points, for the main thread that alone changes them. Other threads use
  // CopyFeaturePoints, which gives a consistent record.
  const CFaceFeaturePointsParam *GetFeaturePoints();
  void CopyFeaturePoints(CFaceFeaturePointsParam *out);
  // Under the points lock; null changes nothing.
  void SetFeaturePoints(const CFaceFeaturePointsParam *points);
  // Moves key point `index` (0 to 23; others are ignored) and the feature point(s) it stands
  // for; no other point changes.
  void SetKeyPoint(int index, int32_t x, int32_t y);
  // Brings the working points back to the base points; true when they differed.
  bool ResetFeaturePoints();

  // The face's own thumbnail with a reference added; false for a null out pointer or none.
  bool GetFaceThumb(CImageData **out);
  // Stores a non-null image; returns whether it was not null.
  bool SetFaceThumb(CImageData *image);
  void SetThumbState(int32_t state);
  int32_t GetThumbState();

  uint8_t m_bSelected = 1;  // read and written directly on the main thread

 private:
  std::optional<std::string> m_strKey;
  CFaceFeaturePointsParam m_BasePoints;
  CZBLock m_PointsLock;
  CFaceFeaturePointsParam m_WorkingPoints;  // guarded by m_PointsLock
  CZBLock m_ThumbLock;
  CZBAutoPtr<CImageData> m_pThumb;  // guarded by m_ThumbLock
  CZBLock m_ThumbStateLock;
  int32_t m_nThumbState = 0;  // guarded by m_ThumbStateLock; 16 when the face keeps a thumbnail
};

class CFaceInfoSet : public Vistrama3::CZBUnknown {
 public:
  CFaceInfoSet(const char *path, int32_t current_index);

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<CZBUnknown>(this, iid, out);
  }

  const char *GetPath() const { return m_strPath ? m_strPath->c_str() : nullptr; }
  // Appends with a reference added: 1; 0 for null.
  int32_t AddFace(CFaceInfo *face);
  bool GetFaceAt(int32_t index, CFaceInfo **out);
  bool GetCurrentFace(CFaceInfo **out);
  int32_t GetCurrentIndex() const { return m_nCurrentIndex; }
  // False, nothing changed, outside 0 to count - 1; else writes the previous index (when
  // `previous` is not null) and makes `index` current.
  bool SetCurrentIndex(int32_t index, int32_t *previous);
  int32_t GetSelectedFaceCount() const;
  int32_t GetFaceCount() const { return static_cast<int32_t>(m_Faces.size()); }

 private:
  std::optional<std::string> m_strPath;
  std::vector<CZBAutoPtr<CFaceInfo>> m_Faces;
  int32_t m_nCurrentIndex;
};

#endif  // LUMETTA_FOUNDATION_FACE_INFO_H
