// The photo record.
#include "media_info.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// strcasecmp gives 0 for a match, so "Style-A" equals "style-a". `b` must not be null; AddStyleId
// and RemoveStyleId check their id before they get here.
bool EqualIgnoringCase(const std::string &a, const char *b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Hands out `ptr`'s object with a reference added.
template <class T>
bool HandOut(const CZBAutoPtr<T> &ptr, T **out) {
  // Neither failure writes *out, so a caller may use it after true alone.
  if (!out || !ptr) return false;
  // Callers run this under the lock that guards `ptr`, so a setter on another thread cannot drop
  // the last reference between the test and the AddRef. The receiver owns the added reference and
  // must release it.
  ptr->AddRef();
  *out = ptr.get();
  return true;
}

// Flattens one face into a database record. `key` comes by value and is moved in, so MakeDBFaces
// can pass a fresh MakeFaceKey result without copying it.
DBFaceInfo ToDBFace(const CFaceFeaturePointsParam &p, bool selected, std::string key) {
  DBFaceInfo f;
  f.left = p.left;
  f.top = p.top;
  f.right = p.right;
  f.bottom = p.bottom;
  // The source array must hold at least kDBFacePointCount points.
  for (int i = 0; i < kDBFacePointCount; ++i) f.points[i] = {p.featurePoints.pt[i].x, p.featurePoints.pt[i].y};
  f.smile = p.smile;
  f.faceDir = p.direction;
  f.rollDir = p.roll;
  f.faceKey = std::move(key);
  f.userSelected = selected ? 1 : 0;
  f.userReserved0 = 0;
  f.userReserved1 = 0;
  return f;
}

}  // namespace

// The owner is const, so it is set in the initialiser list and the other constructors delegate
// here. A null path leaves m_strPath unset rather than empty; SaveToDatabase and SaveSkinMask,
// among others, test for that before using the path as a key.
CMediaInfo::CMediaInfo(const char *path, uint32_t owner) : m_nOwner(owner) {
  if (path) m_strPath = path;
  // The member has no initialiser of its own; zeroing it gives the same state that ClearYUVImage
  // leaves.
  std::memset(&m_YUVCleanupParams, 0, sizeof m_YUVCleanupParams);
}

CMediaInfo::CMediaInfo(const char *path, uint64_t file_size, uint64_t modify_time, uint32_t owner)
    : CMediaInfo(path, owner) {
  m_nFileSize = file_size;
  m_nModifyTime = modify_time;
}

CMediaInfo::CMediaInfo(uint32_t owner) : CMediaInfo(nullptr, owner) {}

CMediaInfo::~CMediaInfo() = default;

uint64_t CMediaInfo::GetFileSize() { return m_nFileSize; }

HRESULT CMediaInfo::GetModifyTime(uint64_t *time) {
  if (!time) return E_FAIL;
  *time = m_nModifyTime;
  return S_OK;
}

HRESULT CMediaInfo::GetCaptureTime(uint64_t *time, bool *has_time) {
  if (!time) return E_FAIL;
  // Cleared ahead of the parsed check, so the flag is false after that failure too.
  if (has_time) *has_time = false;
  CZBAutoLock hold(m_InfoLock);
  if (!m_bInfoParsed) return E_FAIL;
  // A zero time decides this, not hasCaptureTime. The call still succeeds, and *time keeps its old
  // value.
  if (m_PhotoInfo.captureTime == 0) return S_OK;
  *time = m_PhotoInfo.captureTime;
  if (has_time) *has_time = true;
  return S_OK;
}

HRESULT CMediaInfo::GetFrameSize(int32_t *width, int32_t *height) {
  if (!width || !height) return E_FAIL;
  // Both sizes are read under one lock, so they come from the same SetPhotoInfo.
  CZBAutoLock hold(m_InfoLock);
  if (!m_bInfoParsed) return E_FAIL;
  *width = m_PhotoInfo.frameWidth;
  *height = m_PhotoInfo.frameHeight;
  return S_OK;
}

bool CMediaInfo::IsInfoParsed() {
  CZBAutoLock hold(m_InfoLock);
  return m_bInfoParsed;
}

// Call it after SetPhotoInfo: the two take the lock separately, so raising the flag first would
// let GetFrameSize hand out a default 0 by 0 in between.
void CMediaInfo::SetInfoParsed(bool parsed) {
  CZBAutoLock hold(m_InfoLock);
  m_bInfoParsed = parsed;
}

void CMediaInfo::GetPhotoInfo(MediaPhotoInfo *info) {
  if (!info) return;
  CZBAutoLock hold(m_InfoLock);
  *info = m_PhotoInfo;
}

void CMediaInfo::SetPhotoInfo(const MediaPhotoInfo *info) {
  if (!info) return;
  CZBAutoLock hold(m_InfoLock);
  m_PhotoInfo = *info;
}

// The lock object lives to the end of the function, so `field` is evaluated while it is held,
// including HandOut's AddRef. The macro makes two statements and must stand directly in a function
// body, not under an if without braces.
#define LOCKED_GET(lock, field) \
  CZBAutoLock hold(lock);       \
  return field
// Has the same two-statement form, and statements after it in the function still run under the
// lock.
#define LOCKED_SET(lock, field, value) \
  CZBAutoLock hold(lock);              \
  field = value

bool CMediaInfo::GetImage(CImageData **out) { LOCKED_GET(m_ImageLock, HandOut(m_pImage, out)); }
void CMediaInfo::SetImage(CImageData *image) {
  CZBAutoPtr<CYUVImageData> dropped;  // freed outside the lock
  // Locals are destroyed in reverse order: this lock opens first, and then `dropped` lets the old
  // YUV go.
  CZBAutoLock hold(m_ImageLock);
  // Setting the same image again keeps its YUV, which still fits. The comparison has to come
  // before the assignment, after which the pointers would be equal in any case.
  if (m_pImage.get() != image) dropped = std::move(m_pSourceYUV);
  m_pImage = image;
}
bool CMediaInfo::GetSourceYUV(CYUVImageData **out) { LOCKED_GET(m_ImageLock, HandOut(m_pSourceYUV, out)); }
void CMediaInfo::SetSourceYUV(const CImageData *from, CYUVImageData *yuv) {
  CZBAutoLock hold(m_ImageLock);
  // A conversion can finish after the image was replaced. Comparing under the image's own lock
  // discards such a late YUV, and the null test keeps a null `from` from matching a photo without
  // an image.
  if (from && from == m_pImage.get()) m_pSourceYUV = yuv;
}
// Image and state have separate locks and do not change in one step, so a caller that reads
// kImageStateLoaded must still check what GetImage returns.
int32_t CMediaInfo::GetImageStatus() { LOCKED_GET(m_ImageStateLock, m_nImageState); }
void CMediaInfo::SetImageStatus(int32_t state) { LOCKED_SET(m_ImageStateLock, m_nImageState, state); }

bool CMediaInfo::GetResultImage(CImageData **out) { LOCKED_GET(m_ResultLock, HandOut(m_pResultImage, out)); }
void CMediaInfo::SetResultImage(CImageData *image) { LOCKED_SET(m_ResultLock, m_pResultImage, image); }
void CMediaInfo::ClearResultImage() { LOCKED_SET(m_ResultLock, m_pResultImage, nullptr); }
int32_t CMediaInfo::GetResultImageStatus() { LOCKED_GET(m_ResultStateLock, m_nResultState); }
void CMediaInfo::SetResultImageStatus(int32_t state) { LOCKED_SET(m_ResultStateLock, m_nResultState, state); }

bool CMediaInfo::GetYUVImage(CYUVImageData **out, CleanupParams *params) {
  CZBAutoLock hold(m_YUVLock);
  // Comes first so that `params` stays untouched when there is no image. One lock covers both, so
  // the record copied belongs to the image handed out.
  if (!HandOut(m_pYUVImage, out)) return false;
  if (params) *params = m_YUVCleanupParams;
  return true;
}

void CMediaInfo::SetYUVImage(CYUVImageData *image, const CleanupParams *params) {
  CZBAutoLock hold(m_YUVLock);
  m_pYUVImage = image;
  // Without a new record the previous one is zeroed, or it would stay beside an image it does not
  // describe.
  if (params)
    m_YUVCleanupParams = *params;
  else
    std::memset(&m_YUVCleanupParams, 0, sizeof m_YUVCleanupParams);
}

bool CMediaInfo::ClearYUVImage() {
  CZBAutoLock hold(m_YUVLock);
  m_pYUVImage = nullptr;
  std::memset(&m_YUVCleanupParams, 0, sizeof m_YUVCleanupParams);
  return true;
}

int32_t CMediaInfo::GetYUVImageStatus() { LOCKED_GET(m_YUVStateLock, m_nYUVState); }
void CMediaInfo::SetYUVImageStatus(int32_t state) { LOCKED_SET(m_YUVStateLock, m_nYUVState, state); }

// Takes the locks one after another, so other threads can see a half-finished reset. Each state
// falls to none before its image goes. The source YUV leaves through SetImage, while the
// thumbnail, skin mask and spot-removal image stay.
void CMediaInfo::ResetEditImages() {
  SetImageStatus(kImageStateNone);
  SetImage(nullptr);
  SetResultImageStatus(kImageStateNone);
  ClearResultImage();
  SetYUVImageStatus(kImageStateNone);
  ClearYUVImage();
}

bool CMediaInfo::GetThumbImage(CImageData **out) { LOCKED_GET(m_ThumbLock, HandOut(m_pThumb, out)); }
bool CMediaInfo::SetThumbImage(CImageData *image) {
  // A null image keeps the present thumbnail; emptying goes through ClearThumbImage.
  if (!image) return false;
  LOCKED_SET(m_ThumbLock, m_pThumb, image);
  return true;
}
void CMediaInfo::ClearThumbImage() { LOCKED_SET(m_ThumbLock, m_pThumb, nullptr); }
int32_t CMediaInfo::GetThumbStatus() { LOCKED_GET(m_ThumbStateLock, m_nThumbState); }
void CMediaInfo::SetThumbStatus(int32_t state) { LOCKED_SET(m_ThumbStateLock, m_nThumbState, state); }

bool CMediaInfo::GetSkinMask(CImageData **out) { LOCKED_GET(m_SkinMaskLock, HandOut(m_pSkinMask, out)); }
bool CMediaInfo::SetSkinMask(CImageData *image) {
  LOCKED_SET(m_SkinMaskLock, m_pSkinMask, image);
  return true;
}
bool CMediaInfo::ClearSkinMask() { return SetSkinMask(nullptr); }
int32_t CMediaInfo::GetSkinMaskState() { LOCKED_GET(m_SkinMaskStateLock, m_nSkinMaskState); }
void CMediaInfo::SetSkinMaskState(int32_t state) { LOCKED_SET(m_SkinMaskStateLock, m_nSkinMaskState, state); }
// SetSkinMask does not touch this flag; SaveSkinMask raises it after a successful write.
void CMediaInfo::SetSkinMaskSaved(bool saved) { LOCKED_SET(m_SkinMaskSavedLock, m_bSkinMaskSaved, saved); }
bool CMediaInfo::IsSkinMaskSaved() { LOCKED_GET(m_SkinMaskSavedLock, m_bSkinMaskSaved); }
bool CMediaInfo::GetSkinMaskFlag() { LOCKED_GET(m_FlagsLock, m_bAutoSkinMask); }
void CMediaInfo::SetSkinMaskFlag(bool automatic) { LOCKED_SET(m_FlagsLock, m_bAutoSkinMask, automatic); }

bool CMediaInfo::GetDeSpotImage(CImageData **out) { LOCKED_GET(m_DeSpotLock, HandOut(m_pDeSpotImage, out)); }
bool CMediaInfo::SetDeSpotImage(CImageData *image) {
  if (!image) return false;
  LOCKED_SET(m_DeSpotLock, m_pDeSpotImage, image);
  return true;
}
bool CMediaInfo::ClearDeSpotImage() {
  LOCKED_SET(m_DeSpotLock, m_pDeSpotImage, nullptr);
  return true;
}
int32_t CMediaInfo::GetDeSpotStatus() { LOCKED_GET(m_DeSpotStateLock, m_nDeSpotState); }
void CMediaInfo::SetDeSpotStatus(int32_t state) { LOCKED_SET(m_DeSpotStateLock, m_nDeSpotState, state); }

bool CMediaInfo::GetFaceInfoSet(CFaceInfoSet **out) { LOCKED_GET(m_FaceSetLock, HandOut(m_pFaceSet, out)); }
void CMediaInfo::SetFaceInfoSet(CFaceInfoSet *faces) { LOCKED_SET(m_FaceSetLock, m_pFaceSet, faces); }
int32_t CMediaInfo::GetDetectStatus() { LOCKED_GET(m_DetectLock, m_nDetectState); }
void CMediaInfo::SetDetectStatus(int32_t state) { LOCKED_SET(m_DetectLock, m_nDetectState, state); }

bool CMediaInfo::IsRemoved() { LOCKED_GET(m_FlagsLock, m_bRemoved); }
void CMediaInfo::SetRemoved() { LOCKED_SET(m_FlagsLock, m_bRemoved, true); }
// The comparison and the store share one lock, so when two threads set the same new value, one of
// them is told that it changed.
bool CMediaInfo::SetFaceEditFlag(bool flag) {
  CZBAutoLock hold(m_FlagsLock);
  bool changed = m_bFaceEdit != flag;
  m_bFaceEdit = flag;
  return changed;
}
bool CMediaInfo::IsFaceInfoChanged() { LOCKED_GET(m_FlagsLock, m_bFaceChanged); }
void CMediaInfo::SetFaceInfoChanged(bool changed) { LOCKED_SET(m_FlagsLock, m_bFaceChanged, changed); }
void CMediaInfo::SetViewFlag(bool flag) { LOCKED_SET(m_FlagsLock, m_bViewFlag, flag); }
bool CMediaInfo::GetViewFlag() { LOCKED_GET(m_FlagsLock, m_bViewFlag); }

#undef LOCKED_GET
#undef LOCKED_SET

bool CMediaInfo::GetStyleResource(CStyleResource **out) {
  if (!out) return false;
  CZBAutoLock hold(m_StyleLock);
  // The counted object decides whether there is a style, because m_pStyleResource is a bare
  // pointer that is valid just while that object is held.
  if (!m_pStyleObject) return false;
  // Goes through the CZBUnknown part because CStyleResource is only declared here and its base
  // class is not visible.
  m_pStyleObject->AddRef();
  *out = m_pStyleResource;
  return true;
}

// Both arguments are one object seen as two types; SetDIYStyle makes the conversion where the
// class is complete.
void CMediaInfo::SetStyleResourceObject(CStyleResource *style, Vistrama3::CZBUnknown *object) {
  CZBAutoPtr<Vistrama3::CZBUnknown> old;  // dropped after the lock, as its last release may run long
  CZBAutoLock hold(m_StyleLock);
  // This extra reference keeps the assignment below from being the final release under the lock.
  old = m_pStyleObject;
  m_pStyleObject = object;
  // Cleared with the object, so the two fields are set or empty together.
  m_pStyleResource = object ? style : nullptr;
}

bool CMediaInfo::GetStyleIdList(std::vector<std::string> *out) {
  if (!out) return false;
  CZBAutoLock hold(m_StyleLock);
  *out = m_StyleIds;
  return true;
}

bool CMediaInfo::SetStyleIdList(const std::vector<std::string> &ids) {
  CZBAutoLock hold(m_StyleLock);
  if (&ids != &m_StyleIds) m_StyleIds = ids;
  return true;
}

// The local reference keeps the set alive after the lock opens, even if SetFaceInfoSet replaces it
// meanwhile. The other face methods rely on the same pattern.
int32_t CMediaInfo::GetFaceCount() {
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!GetFaceInfoSet(&faces)) return 0;
  return faces->GetFaceCount();
}

int32_t CMediaInfo::GetSelectedFaceCount() {
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!GetFaceInfoSet(&faces)) return 0;
  return faces->GetSelectedFaceCount();
}

bool CMediaInfo::IsFaceSelected(int32_t index) {
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (!GetFaceInfoSet(&faces) || !faces->GetFaceAt(index, &face)) return false;
  return face->m_bSelected != 0;
}

bool CMediaInfo::SetFaceSelected(int32_t index, bool selected) {
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (!GetFaceInfoSet(&faces) || !faces->GetFaceAt(index, &face)) return false;
  face->m_bSelected = selected ? 1 : 0;
  // False is not a failure here: the flag has been changed for a face that is not current as well.
  return faces->GetCurrentIndex() == index;
}

bool CMediaInfo::SelectFace(int32_t index, int32_t *previous, bool force) {
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!GetFaceInfoSet(&faces)) return false;
  // `force` does not lift this check, and *previous is left unwritten on this path.
  if (index < 0 || index >= faces->GetFaceCount()) return false;
  int32_t old = -1;
  if (previous) *previous = -1;
  faces->SetCurrentIndex(index, &old);
  if (previous) *previous = old;
  // With face 0 current, selecting 2 reports 0 and returns true; selecting 2 again reports 2 and
  // returns false unless forced.
  return force || old != index;
}

bool CMediaInfo::AddStyleId(const char *id) {
  // The detection state is read, and its lock released, before m_StyleLock is taken, so the two
  // are not held together.
  if (!id || GetDetectStatus() == kDetectStateNoFace) return false;
  CZBAutoLock hold(m_StyleLock);
  // The first spelling wins: after "Style-A", adding "style-a" changes nothing. New ids go to the
  // end, so the list keeps the order of adding.
  for (const std::string &have : m_StyleIds)
    if (EqualIgnoringCase(have, id)) return false;
  m_StyleIds.emplace_back(id);
  return true;
}

bool CMediaInfo::RemoveStyleId(const char *id) {
  // A photo without faces has its list frozen for adding and removing, though SetStyleIdList can
  // still replace it.
  if (!id || GetDetectStatus() == kDetectStateNoFace) return false;
  CZBAutoLock hold(m_StyleLock);
  auto it = std::find_if(m_StyleIds.begin(), m_StyleIds.end(),
                         [id](const std::string &have) { return EqualIgnoringCase(have, id); });
  if (it == m_StyleIds.end()) return false;
  // Removes one entry. AddStyleId lets no duplicates in, but SetStyleIdList takes a list as it is,
  // and a repeated id there loses its first occurrence.
  m_StyleIds.erase(it);
  return true;
}

bool CMediaInfo::SetSpotParams(const SpotParams *spots) {
  CZBAutoLock hold(m_SpotLock);
  // Runs before the null check, so passing null is the way to clear the list.
  m_pSpotParams.reset();
  if (!spots) return false;
  m_pSpotParams = std::make_unique<SpotParams>(*spots);
  // A count outside the list would send every reader past its end.
  m_pSpotParams->count = std::clamp<int32_t>(m_pSpotParams->count, 0, kMaxSpotCount);
  return true;
}

bool CMediaInfo::GetSpotParams(SpotParams *out) {
  if (!out) return false;
  CZBAutoLock hold(m_SpotLock);
  if (!m_pSpotParams) return false;
  *out = *m_pSpotParams;
  return true;
}

std::string CMediaInfo::MakeFaceKey(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
  // The numbers first, each closed by "|", then the path: numbers hold no "|", so two different
  // records never make the same text, whatever bytes the path holds.
  char numbers[160];
  // The longest text is 20 characters for each 64-bit number, 11 for each coordinate and 6 bars:
  // 20 + 20 + 44 + 6 = 90, which fits with its terminator. The casts make the arguments match the
  // format on platforms with other integer types.
  std::snprintf(numbers, sizeof numbers, "%lld|%llu|%ld|%ld|%ld|%ld|", static_cast<long long>(m_nFileSize),
                static_cast<unsigned long long>(m_nModifyTime), static_cast<long>(left), static_cast<long>(top),
                static_cast<long>(right), static_cast<long>(bottom));
  // Without a path the text ends at the last bar.
  std::string text = numbers + m_strPath.value_or("");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success; otherwise the key comes back empty.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string key;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x9C becomes "9C", and the 16 bytes of an MD5 become 32
    // characters.
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 15];
  }
  return key;
}

std::vector<DBFaceInfo> CMediaInfo::MakeDBFaces(CFaceInfoSet *faces, bool working_points) const {
  std::vector<DBFaceInfo> records;
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    // A face that cannot be fetched is left out, so callers take the count from the records and
    // not from the set.
    if (!faces->GetFaceAt(i, &face)) continue;
    CFaceFeaturePointsParam points;
    // SaveChangedFaces asks for the working points and SaveToDatabase for the detected ones; the
    // key below follows the rectangle of whichever was chosen.
    if (working_points)
      face->CopyFeaturePoints(&points);
    else
      points = *face->GetDetectedFeaturePoints();
    records.push_back(ToDBFace(points, face->m_bSelected != 0,
                               MakeFaceKey(points.left, points.top, points.right, points.bottom)));
  }
  return records;
}

void CMediaInfo::SaveToDatabase(const std::vector<DBFaceThumb> &thumbs) {
  if (m_nOwner != kOwnerImported || !m_strPath) return;
  CZBAutoPtr<CFaceInfoSet> faces;
  // An absent or empty set leaves whatever is stored for the path as it is.
  if (!GetFaceInfoSet(&faces) || faces->GetFaceCount() == 0) return;
  MediaPhotoInfo photo;
  GetPhotoInfo(&photo);
  DBFileInfo info;
  info.path = *m_strPath;
  // The 64-bit time is split in halves: 0x01D9F00D89ABCDEF gives low 0x89ABCDEF and high
  // 0x01D9F00D.
  info.modifyTimeLow = static_cast<uint32_t>(m_nModifyTime);
  info.modifyTimeHigh = static_cast<uint32_t>(m_nModifyTime >> 32);
  info.hasCaptureTime = photo.hasCaptureTime;
  info.captureTimeLow = static_cast<uint32_t>(photo.captureTime);
  info.captureTimeHigh = static_cast<uint32_t>(photo.captureTime >> 32);
  info.fileSize = static_cast<int64_t>(m_nFileSize);
  info.frameWidth = static_cast<uint32_t>(photo.frameWidth);
  info.frameHeight = static_cast<uint32_t>(photo.frameHeight);
  info.faces = MakeDBFaces(faces, false);
  info.faceCount = static_cast<uint32_t>(info.faces.size());
  // Delete and add in one transaction, so a crash between them cannot lose the photo's faces.
  if (thumbs.empty())
    DBReplaceFileInfo(info);
  else
    DBReplaceFileInfoWithThumbs(info, thumbs);
}

HRESULT CMediaInfo::SaveChangedFaces() {
  if (m_nOwner != kOwnerImported || !m_strPath || !IsFaceInfoChanged()) return E_FAIL;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!GetFaceInfoSet(&faces) || faces->GetFaceCount() == 0) return E_FAIL;
  std::vector<DBFaceInfo> records = MakeDBFaces(faces, true);
  HRESULT result = DBSaveFaceInfo(m_strPath->c_str(), static_cast<uint32_t>(records.size()), records.data());
  // Only a write that took place clears the flag; otherwise the edits stay to be saved again.
  if (result == 1) SetFaceInfoChanged(false);
  return result;
}

HRESULT CMediaInfo::ClearFacesForRedetection() {
  CZBAutoPtr<CFaceInfoSet> faces;
  // The face set is emptied on this path too, but the detection state stays as it was.
  if (m_nOwner != kOwnerImported || !m_strPath || !GetFaceInfoSet(&faces) || faces->GetFaceCount() == 0) {
    SetFaceInfoSet(nullptr);
    return E_FAIL;
  }
  SetDetectStatus(kDetectStateCleared);
  // Thumbnail keys are computed from the face rectangles, so the deletes must run while the set is
  // still at hand.
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face)) continue;
    const CFaceFeaturePointsParam *base = face->GetDetectedFeaturePoints();
    DBDeleteFaceThumb(MakeFaceKey(base->left, base->top, base->right, base->bottom).c_str());
  }
  // A count of zero removes the stored faces. The set is dropped afterwards whatever the result,
  // which goes back to the caller.
  HRESULT result = DBSaveFaceInfo(m_strPath->c_str(), 0, nullptr);
  SetFaceInfoSet(nullptr);
  return result;
}

HRESULT CMediaInfo::SaveFaceThumb(const DBThumbData *thumb, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom) {
  if (!thumb) return E_FAIL;
  // Mirrors GetFaceThumb, where a photo that is not imported and has fewer than two faces shows
  // its own thumbnail for the face.
  if (m_nOwner != kOwnerImported && GetFaceCount() < 2) return E_FAIL;
  return DBAddFaceThumb(MakeFaceKey(left, top, right, bottom).c_str(), thumb);
}

bool CMediaInfo::GetFaceThumb(CImageData **out, int32_t index) {
  if (!out) return false;
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (!GetFaceInfoSet(&faces) || !faces->GetFaceAt(index, &face)) return false;
  if (m_nOwner != kOwnerImported) {
    if (faces->GetFaceCount() < 2) return GetThumbImage(out);
    return face->GetThumbState() == kImageStateLoaded && face->GetFaceThumb(out);
  }
  // If the face holds no loaded picture, the lookup goes on to the database.
  if (face->GetThumbState() == kImageStateLoaded && face->GetFaceThumb(out)) return true;
  const char *key = face->GetFaceKey();
  // Uses the key the face carries instead of computing one; a face without a key has nothing to
  // look up.
  return key && DBGetFaceThumb(key, out) >= 0;
}

// S_OK does not tell whether a mask was stored; IsSkinMaskSaved does.
HRESULT CMediaInfo::SaveSkinMask() {
  if (m_nOwner != kOwnerImported || !m_strPath) return S_OK;
  CZBAutoPtr<CImageData> mask;
  if (!GetSkinMask(&mask)) return S_OK;
  // A mask painted again replaces the stored one (a plain add would keep the first for ever).
  if (DBReplaceSkinMask(m_strPath->c_str(), mask) == 1) SetSkinMaskSaved(true);
  return S_OK;
}

bool CMediaInfo::SaveSpotParams() {
  if (m_nOwner != kOwnerImported || !m_strPath) return false;
  SpotParams spots;
  // Takes a copy, so m_SpotLock is not held during the database write. SetSpotParams has already
  // limited the count.
  if (!GetSpotParams(&spots)) return false;
  return DBReplaceSpotParams(m_strPath->c_str(), spots.count, &spots) == 1;
}
