// Face records and the key-point table.
#include "face_info.h"

#include <cstring>

// Ties the 24 draggable key points to the 95 feature points and keeps two records of both for each
// face, a base and a working one. Edits go to the working record and carry the mapped feature
// points along; a reset copies the base over it. The working points, the thumbnail and the
// thumbnail state have a lock each, and no method holds two at once. The face set takes no lock;
// it holds a reference to each face, and callers that get a face or thumbnail receive a reference
// of their own.
const KeyPointSource kKeyPointSources[kKeyPointCount] = {
    {{3, -1}, "IDD_TipLeftSideFace"},  {{15, -1}, "IDD_TipRightSideFace"},
    {{19, -1}, "IDD_TipLeftEyebrow"},  {{21, 26}, "IDD_TipLeftEyebrow"},   {{24, -1}, "IDD_TipLeftEyebrow"},
    {{29, -1}, "IDD_TipRightEyebrow"}, {{32, 37}, "IDD_TipRightEyebrow"},  {{34, -1}, "IDD_TipRightEyebrow"},
    {{39, -1}, "IDD_TipLeftEye"},      {{42, -1}, "IDD_TipLeftEye"},       {{45, -1}, "IDD_TipLeftEye"},
    {{48, -1}, "IDD_TipLeftEye"},      {{51, -1}, "IDD_TipRightEye"},      {{54, -1}, "IDD_TipRightEye"},
    {{57, -1}, "IDD_TipRightEye"},     {{60, -1}, "IDD_TipRightEye"},      {{67, -1}, "IDD_TipLeftNose"},
    {{70, -1}, "IDD_TipRightNose"},    {{75, -1}, "IDD_TipMouth"},         {{78, -1}, "IDD_TipMouth"},
    {{81, -1}, "IDD_TipMouth"},        {{84, -1}, "IDD_TipMouth"},         {{89, -1}, "IDD_TipMouth"},
    {{93, -1}, "IDD_TipMouth"},
};

CFaceFeaturePointsParam::CFaceFeaturePointsParam()
    : left(0), top(0), right(0), bottom(0), flag(1), keyPoints{}, featurePoints{}, smile(0), direction(0), roll(0) {}

// Not a full inverse of DeriveKeyPoints: with points 21 and 26 at (10, 4) and (10, 9), key point 3
// is (10, 6), and writing it back puts both at (10, 6).
void CFaceFeaturePointsParam::UpdateDerivedPoints() {
  for (int k = 0; k < kKeyPointCount; ++k) {
    for (int f : kKeyPointSources[k].feature) {
      if (f >= 0) featurePoints.pt[f] = keyPoints[k];
    }
  }
}

void CFaceFeaturePointsParam::DeriveKeyPoints() {
  for (int k = 0; k < kKeyPointCount; ++k) {
    const KeyPointSource &s = kKeyPointSources[k];
    const FeaturePoint a = featurePoints.pt[s.feature[0]];
    // The second index is tested before it is used, since -1 must not reach the point array.
    if (s.feature[1] < 0) {
      keyPoints[k] = a;
    } else {
      const FeaturePoint b = featurePoints.pt[s.feature[1]];
      // 64-bit sums: points from files may be anywhere in the 32-bit range.
      keyPoints[k] = {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) / 2),
                      static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) / 2)};
    }
  }
}

// FeaturePoint is two int32_t without padding, so comparing bytes equals comparing fields. The
// whole object can't be compared that way, as it has a virtual table pointer and padding after
// flag. A new field must be added here, or ResetFeaturePoints will miss changes to it.
bool CFaceFeaturePointsParam::SameAs(const CFaceFeaturePointsParam &o) const {
  return left == o.left && top == o.top && right == o.right && bottom == o.bottom && flag == o.flag &&
         std::memcmp(keyPoints, o.keyPoints, sizeof keyPoints) == 0 &&
         std::memcmp(&featurePoints, &o.featurePoints, sizeof featurePoints) == 0 && smile == o.smile &&
         direction == o.direction && roll == o.roll;
}

CFaceInfo::CFaceInfo(const char *face_key) {
  if (face_key) m_strKey = face_key;
}

void CFaceInfo::SetAllFeaturePoints(const CFaceFeaturePointsParam *points) {
  if (!points) return;
  // Either record may be passed in: the working points then become the new base, or the base
  // overwrites the working points.
  if (points != &m_BasePoints) m_BasePoints = *points;
  if (points != &m_WorkingPoints) {
    CZBAutoLock lock(m_PointsLock);
    m_WorkingPoints = *points;
  }
}

const CFaceFeaturePointsParam *CFaceInfo::GetFeaturePoints() {
  CZBAutoLock lock(m_PointsLock);
  return &m_WorkingPoints;
}

void CFaceInfo::CopyFeaturePoints(CFaceFeaturePointsParam *out) {
  if (!out) return;
  CZBAutoLock lock(m_PointsLock);
  *out = m_WorkingPoints;
}

void CFaceInfo::SetFeaturePoints(const CFaceFeaturePointsParam *points) {
  if (!points) return;
  CZBAutoLock lock(m_PointsLock);
  if (points != &m_WorkingPoints) m_WorkingPoints = *points;
}

void CFaceInfo::SetKeyPoint(int index, int32_t x, int32_t y) {
  if (index < 0 || index >= kKeyPointCount) return;
  CZBAutoLock lock(m_PointsLock);
  m_WorkingPoints.keyPoints[index] = {x, y};
  // Only this key point's feature points: writing every key point back would also collapse the
  // other brow's two points onto their midpoint, reshaping a brow the user did not touch.
  for (int f : kKeyPointSources[index].feature) {
    if (f >= 0) m_WorkingPoints.featurePoints.pt[f] = {x, y};
  }
}

bool CFaceInfo::ResetFeaturePoints() {
  CZBAutoLock lock(m_PointsLock);
  // Comparison and copy share one lock, so no edit can slip in between.
  if (m_WorkingPoints.SameAs(m_BasePoints)) return false;
  m_WorkingPoints = m_BasePoints;
  return true;
}

bool CFaceInfo::GetFaceThumb(CImageData **out) {
  if (!out) return false;
  // The lock is held through AddRef, so SetFaceThumb on another thread can't drop the last
  // reference first.
  CZBAutoLock lock(m_ThumbLock);
  if (!m_pThumb) return false;
  *out = m_pThumb.get();
  (*out)->AddRef();
  return true;
}

bool CFaceInfo::SetFaceThumb(CImageData *image) {
  if (!image) return false;
  CZBAutoLock lock(m_ThumbLock);
  m_pThumb = image;
  return true;
}

void CFaceInfo::SetThumbState(int32_t state) {
  CZBAutoLock lock(m_ThumbStateLock);
  m_nThumbState = state;
}

int32_t CFaceInfo::GetThumbState() {
  CZBAutoLock lock(m_ThumbStateLock);
  return m_nThumbState;
}

CFaceInfoSet::CFaceInfoSet(const char *path, int32_t current_index) : m_nCurrentIndex(current_index) {
  if (path) m_strPath = path;
}

int32_t CFaceInfoSet::AddFace(CFaceInfo *face) {
  if (!face) return 0;
  m_Faces.emplace_back(face);
  return 1;
}

bool CFaceInfoSet::GetFaceAt(int32_t index, CFaceInfo **out) {
  if (!out || index < 0 || index >= GetFaceCount()) return false;
  *out = m_Faces[index].get();
  (*out)->AddRef();
  return true;
}

// The constructor stores its index unchecked; the range check in GetFaceAt makes this false for an
// empty set.
bool CFaceInfoSet::GetCurrentFace(CFaceInfo **out) { return GetFaceAt(m_nCurrentIndex, out); }

bool CFaceInfoSet::SetCurrentIndex(int32_t index, int32_t *previous) {
  if (index < 0 || index >= GetFaceCount()) return false;
  if (previous) *previous = m_nCurrentIndex;
  m_nCurrentIndex = index;
  return true;
}

int32_t CFaceInfoSet::GetSelectedFaceCount() const {
  int32_t n = 0;
  // Comparing with 0 counts a face once whatever nonzero value it holds.
  for (const auto &f : m_Faces) n += f->m_bSelected != 0;
  return n;
}
