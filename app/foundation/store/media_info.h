// CMediaInfo: one photo as the whole program sees it. The file's path, size and times, what the
// photo-information worker learnt, its unedited, edited and YUV images with their states, the
// thumbnail, skin mask and spot-removal image, the faces with the detection state, the styles
// applied to it and the blemish spot list. Loaders and workers fill it on their threads and the
// user interface reads it on the main thread: each group of fields has its own lock, and no
// operation holds two of them at once. Imported photos (owner 0) store their faces, face
// thumbnails, skin mask and spot list in the photo database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup_params.h"
#include "db_access.h"
#include "face_info.h"
#include "image_data.h"
#include "spot_params.h"
#include "zb_unknown.h"

// A style or makeup set of the edit pipeline: a plain shared class on Vistrama3::CZBUnknown,
// defined with the styles. The record holds it through its CZBUnknown part.
class CStyleResource;

// Image states.
inline constexpr int32_t kImageStateNone = 0;
inline constexpr int32_t kImageStateLoading = 1;
inline constexpr int32_t kImageStateLoaded = 16;
inline constexpr int32_t kImageStateFailed = 0x10000;
// Detection states.
inline constexpr int32_t kDetectStateNone = 0;
inline constexpr int32_t kDetectStateAnalysing = 1;
inline constexpr int32_t kDetectStateFacesReady = 16;
inline constexpr int32_t kDetectStateCleared = 256;
inline constexpr int32_t kDetectStateNoFace = 4096;
// Owner values: the id of the photo set that made the record.
inline constexpr uint32_t kOwnerImported = 0;
inline constexpr uint32_t kOwnerSample = 1;
inline constexpr uint32_t kOwnerExportResult = 3;

// The id the user's own (DIY) style is listed under.
inline constexpr const char *kDIYStyleId = "D0B801FD-00F7-4624-9FA2";

// What the photo-information worker learnt about the file.
struct MediaPhotoInfo {
  bool hasCaptureTime = false;
  uint64_t captureTime = 0;  // microseconds since 1601-01-01 00:00 UTC
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

class CMediaInfo : public Vistrama3::CZBUnknown {
 public:
  // Every image empty, every state 0, every flag false except the automatic skin mask.
  CMediaInfo(const char *path, uint32_t owner);
  CMediaInfo(const char *path, uint64_t file_size, uint64_t modify_time, uint32_t owner);
  explicit CMediaInfo(uint32_t owner);  // no path: the base of the export result record
  ~CMediaInfo() override;

  virtual uint64_t GetFileSize();
  // 0 after writing the modification time; E_FAIL for a null out pointer.
  virtual HRESULT GetModifyTime(uint64_t *time);
  // E_FAIL for a null first pointer or before the information is parsed. Otherwise clears
  // *has_time; when a capture time is known writes it and sets *has_time. 0.
  virtual HRESULT GetCaptureTime(uint64_t *time, bool *has_time);
  // E_FAIL for a null pointer or before the information is parsed; else the frame size and 0.
  virtual HRESULT GetFrameSize(int32_t *width, int32_t *height);

  std::optional<std::string> GetPath() const { return m_strPath; }
  // The file a thumbnail loader reads for this record: its path (an export result: its written
  // file). Any thread.
  virtual std::optional<std::string> GetThumbSourcePath() { return m_strPath; }
  // The photo-information worker's facts about the file, written before the record is shared.
  void SetFileAttributes(uint64_t file_size, uint64_t modify_time) {
    m_nFileSize = file_size;
    m_nModifyTime = modify_time;
  }
  uint32_t GetOwner() const { return m_nOwner; }

  bool IsInfoParsed();
  void SetInfoParsed(bool parsed);
  void GetPhotoInfo(MediaPhotoInfo *info);
  void SetPhotoInfo(const MediaPhotoInfo *info);

  // Image getters hand out a reference and return true; false for a null out pointer or none.
  bool GetImage(CImageData **out);
  void SetImage(CImageData *image);  // null empties it; a new image drops the source YUV
  // The unedited image converted to YUV, which every edit of the photo reads: made once while the
  // image stays, freed with it. Stored only when `from` is the photo's image.
  bool GetSourceYUV(CYUVImageData **out);
  void SetSourceYUV(const CImageData *from, CYUVImageData *yuv);
  int32_t GetImageStatus();
  void SetImageStatus(int32_t state);
  bool GetResultImage(CImageData **out);
  void SetResultImage(CImageData *image);
  void ClearResultImage();
  int32_t GetResultImageStatus();
  void SetResultImageStatus(int32_t state);

  // The YUV image with the clean-up record it was made with; false (nothing copied) when none.
  bool GetYUVImage(CYUVImageData **out, CleanupParams *params);
  void SetYUVImage(CYUVImageData *image, const CleanupParams *params);
  bool ClearYUVImage();
  int32_t GetYUVImageStatus();
  void SetYUVImageStatus(int32_t state);
  // Back to the unedited, unloaded state.
  void ResetEditImages();

  bool GetThumbImage(CImageData **out);
  bool SetThumbImage(CImageData *image);  // stores only a non-null image
  void ClearThumbImage();
  int32_t GetThumbStatus();
  void SetThumbStatus(int32_t state);

  bool GetSkinMask(CImageData **out);
  bool SetSkinMask(CImageData *image);  // null empties it; true
  bool ClearSkinMask();
  int32_t GetSkinMaskState();
  void SetSkinMaskState(int32_t state);
  void SetSkinMaskSaved(bool saved);
  bool IsSkinMaskSaved();
  bool GetSkinMaskFlag();  // true while the mask is the automatic one (or none)
  void SetSkinMaskFlag(bool automatic);

  bool GetDeSpotImage(CImageData **out);
  bool SetDeSpotImage(CImageData *image);  // stores only a non-null image
  bool ClearDeSpotImage();
  int32_t GetDeSpotStatus();
  void SetDeSpotStatus(int32_t state);

  bool GetFaceInfoSet(CFaceInfoSet **out);
  void SetFaceInfoSet(CFaceInfoSet *faces);  // null empties it
  int32_t GetDetectStatus();
  void SetDetectStatus(int32_t state);

  bool IsRemoved();
  void SetRemoved();  // there is no way back
  bool SetFaceEditFlag(bool flag);  // whether the value changed
  bool IsFaceInfoChanged();
  void SetFaceInfoChanged(bool changed);
  void SetViewFlag(bool flag);
  bool GetViewFlag();

  // The style resource with a reference added; false for a null out pointer or none.
  bool GetStyleResource(CStyleResource **out);
  bool GetStyleIdList(std::vector<std::string> *out);
  bool SetStyleIdList(const std::vector<std::string> &ids);

  // Faces; each reads one consistent face set.
  int32_t GetFaceCount();
  int32_t GetSelectedFaceCount();
  bool IsFaceSelected(int32_t index);
  // Sets face `index`'s selected flag; returns whether it is the current face.
  bool SetFaceSelected(int32_t index, bool selected);
  // Makes face `index` current; *previous is first set to -1 and then to the old index. True
  // when `force` is set or the current face changed.
  bool SelectFace(int32_t index, int32_t *previous, bool force);

  // Styles: ids compare ignoring case. Both refuse a null id and a photo in detection state 4096.
  bool AddStyleId(const char *id);
  bool RemoveStyleId(const char *id);
  // Lists the DIY id and makes `style` the photo's own style. The caller's type must be complete,
  // so the template is instantiated where the style class is known.
  template <class Style = CStyleResource>
  void SetDIYStyle(Style *style) {
    AddStyleId(kDIYStyleId);
    SetStyleResourceObject(style, style);
  }

  // Frees the current list; null leaves none and returns false, else stores a copy and true.
  bool SetSpotParams(const SpotParams *spots);
  // A copy of the spot list; false (nothing written) when there is none.
  bool GetSpotParams(SpotParams *out);

  // Photo database.
  // Upper-case hexadecimal MD5 of the file size, the modification time and the rectangle as
  // decimal texts each followed by "|", then the path (size 1000, time 5, (10, 20, 110, 120) and
  // "/p/a.jpg" digest "1000|5|10|20|110|120|/p/a.jpg"), so a changed file gets new keys.
  std::string MakeFaceKey(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
  // Imported photos with faces: replaces the stored file information and faces (base points),
  // with `thumbs` (the faces' thumbnails) in the same commit.
  void SaveToDatabase(const std::vector<DBFaceThumb> &thumbs = {});
  // Imported photos whose faces changed: stores the working points and returns 1, clearing the
  // changed flag; 0 (flag kept) when they could not be stored; E_FAIL otherwise.
  HRESULT SaveChangedFaces();
  // Detection state 256, the stored face thumbnails and faces dropped, the face set emptied.
  HRESULT ClearFacesForRedetection();
  HRESULT SaveFaceThumb(const DBThumbData *thumb, int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool GetFaceThumb(CImageData **out, int32_t index);
  // Stores the skin mask (replacing a stored one) and marks it stored; 0.
  HRESULT SaveSkinMask();
  // Stores the spot list (replacing a stored one) with its count as the flag; true when stored.
  bool SaveSpotParams();

 private:
  void SetStyleResourceObject(CStyleResource *style, Vistrama3::CZBUnknown *object);
  // The face records of the database exchange, from the base or the working points.
  std::vector<DBFaceInfo> MakeDBFaces(CFaceInfoSet *faces, bool working_points) const;

  // Written once at construction (path, owner) or by the photo-information worker before the
  // record is shared (file size, modification time).
  std::optional<std::string> m_strPath;
  uint64_t m_nFileSize = 0;
  uint64_t m_nModifyTime = 0;
  const uint32_t m_nOwner;

  CZBLock m_InfoLock;  // information parsed, photo information
  bool m_bInfoParsed = false;
  MediaPhotoInfo m_PhotoInfo;

  CZBLock m_ImageLock;  // the image and the source YUV made from it
  CZBAutoPtr<CImageData> m_pImage;
  CZBAutoPtr<CYUVImageData> m_pSourceYUV;
  CZBLock m_ImageStateLock;
  int32_t m_nImageState = 0;
  CZBLock m_ResultLock;
  CZBAutoPtr<CImageData> m_pResultImage;
  CZBLock m_ResultStateLock;
  int32_t m_nResultState = 0;
  CZBLock m_YUVLock;  // the YUV image and its clean-up record
  CZBAutoPtr<CYUVImageData> m_pYUVImage;
  CleanupParams m_YUVCleanupParams;
  CZBLock m_YUVStateLock;
  int32_t m_nYUVState = 0;
  CZBLock m_ThumbLock;
  CZBAutoPtr<CImageData> m_pThumb;
  CZBLock m_ThumbStateLock;
  int32_t m_nThumbState = 0;
  CZBLock m_SkinMaskLock;
  CZBAutoPtr<CImageData> m_pSkinMask;
  CZBLock m_SkinMaskStateLock;
  int32_t m_nSkinMaskState = 0;
  CZBLock m_SkinMaskSavedLock;
  bool m_bSkinMaskSaved = false;
  CZBLock m_DeSpotLock;
  CZBAutoPtr<CImageData> m_pDeSpotImage;
  CZBLock m_DeSpotStateLock;
  int32_t m_nDeSpotState = 0;
  CZBLock m_FaceSetLock;
  CZBAutoPtr<CFaceInfoSet> m_pFaceSet;
  CZBLock m_DetectLock;
  int32_t m_nDetectState = 0;
  CZBLock m_FlagsLock;  // removed, face-edit, faces changed, view, automatic skin mask
  bool m_bRemoved = false;
  bool m_bFaceEdit = false;
  bool m_bFaceChanged = false;
  bool m_bViewFlag = false;
  bool m_bAutoSkinMask = true;

  // The export worker reads the styles while the main thread changes them, and the
  // photo-information worker may set the spot list: both get a lock of their own.
  CZBLock m_StyleLock;
  CStyleResource *m_pStyleResource = nullptr;       // the object held by m_pStyleObject
  CZBAutoPtr<Vistrama3::CZBUnknown> m_pStyleObject;  // holds the reference
  std::vector<std::string> m_StyleIds;
  CZBLock m_SpotLock;
  std::unique_ptr<SpotParams> m_pSpotParams;
};
