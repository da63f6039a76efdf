// The sample-photo set.
#include "model_file_set.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "face_data.h"
#include "geometry.h"
#include "image_file.h"
#include "image_transform.h"
#include "thread_event.h"

// The array parameter is really a pointer, so the size copied is that of param.keyPoints. The
// caller must provide room for kKeyPointCount points.
void KeyPointsFromFeaturePoints(const FeaturePoints95 &points, FeaturePoint out[kKeyPointCount]) {
  CFaceFeaturePointsParam param;
  param.featurePoints = points;
  param.DeriveKeyPoints();
  std::memcpy(out, param.keyPoints, sizeof param.keyPoints);
}

CModelFileSetMgr::CModelFileSetMgr(uint32_t set_id, IAppFrameworkServices *framework)
    : CMediaSetSingleGroup(set_id), m_pFramework(framework) {}

// Runs the same shutdown as an explicit Uninit, so the loader is gone before the members it may
// use are destroyed. Uninit must therefore stand being called twice.
CModelFileSetMgr::~CModelFileSetMgr() { Uninit(); }

// The order matters. The loader was given this set, so it has to end before the model image and
// the photos go. The listeners are cleared before RemoveAll, so they are not told of the removals
// at shutdown.
HRESULT CModelFileSetMgr::Uninit() {
  m_pLoader.reset();  // waits for a job in progress
  {
    CZBAutoLock lock(m_ModelLock);
    m_pModelImage = nullptr;
  }
  ClearListeners();
  return RemoveAll();
}

HRESULT CModelFileSetMgr::StartLoading(const char *folder) {
  // The loader must exist before LoadFolder runs, since LoadFolder starts the background job only
  // if there is one. Later calls reuse the same loader.
  if (!m_pLoader) m_pLoader = std::make_unique<CModelDataLoaderThread>(this);
  return LoadFolder(folder);
}

// Fills the set at once with photos that have a path and size but no pixels, and leaves the
// decoding to the loader. A null, unreadable or empty folder adds nothing and returns E_FAIL,
// though an existing loader is still started.
HRESULT CModelFileSetMgr::LoadFolder(const char *folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (folder) {
    std::filesystem::directory_iterator it(folder, ec), end;
    // Errors go into ec instead of being thrown. One in the middle of the listing ends the loop
    // and keeps the names found so far.
    for (; !ec && it != end; it.increment(ec)) {
      // Only regular files: a folder or a pipe is no photo, and opening a pipe would block.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
    }
  }
  // The directory listing has no guaranteed order, so sorting gives each photo a stable position.
  // The comparison is by character: "10.jpg" comes before "2.jpg".
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    const std::string path = std::string(folder) + "/" + name;
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), kOwnerSample);
    MediaPhotoInfo info;
    GetDisplayImageSize(path.c_str(), &info.frameWidth, &info.frameHeight);
    photo->SetPhotoInfo(&info);
    photo->SetInfoParsed(true);
    AddMediaInfo(path.c_str(), photo);
  }
  // Started only after the last photo is added, so the job finds the complete list.
  if (m_pLoader) m_pLoader->Start(CCommonThreadParam::initParam(kSampleLoaderStartCommand));
  return names.empty() ? E_FAIL : S_OK;
}

namespace {

// Packs the photo's path into a record and posts it under the given id. OnThreadEvent turns the
// same two ids into events for the set's listeners.
void PostPhotoNotice(uint32_t id, const std::string &path) {
  tagMEDIASET_NOTIFY_INFO record;
  record.szPath = path;
  record.bShowProgress = 1;
  PostThreadDidFinished(CMediaNotifyParam::initParam(id, &record));
}

}  // namespace

// Works in two passes, so that all small thumbnails come before the slower full images and faces.
// The result is that of the last thumbnail attempted, not of the face pass.
HRESULT CModelFileSetMgr::LoadSamples() {
  if (!m_pFramework) return E_FAIL;
  HRESULT result = E_FAIL;
  // The list holds its own references, so the photos stay alive during slow file work even if the
  // set drops them meanwhile.
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  GetAllMediaInfo(&photos);
  for (CZBAutoPtr<CMediaInfo> &photo : photos) {
    if (photo->GetThumbStatus() == kImageStateLoaded) continue;
    const std::string path = photo->GetPath().value_or("");
    CZBAutoPtr<CImageData> thumb;
    result = CreateThumbnailFromFile(path.c_str(), &thumb, 256, 32);
    if (result == S_OK && thumb) {
      photo->SetThumbImage(thumb);
      photo->SetThumbStatus(kImageStateLoaded);
    } else {
      // A failed photo goes back to the state of none, so a later run tries it again. The notice
      // below is posted for failures as well.
      photo->SetThumbStatus(kImageStateNone);
    }
    PostPhotoNotice(kSampleThumbDone, path);
  }
  LoadSampleFaces();
  return result;
}

HRESULT CModelFileSetMgr::LoadSampleFaces() {
  if (!m_pFramework) return E_FAIL;
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  GetAllMediaInfo(&photos);
  for (CZBAutoPtr<CMediaInfo> &photo : photos) {
    // Photos that already have their image are passed over without a notice, so a repeated run
    // handles only those still missing.
    if (photo->GetImageStatus() == kImageStateLoaded) continue;
    const std::string path = photo->GetPath().value_or("");
    CZBAutoPtr<CImageData> image;
    if (LoadImageFile(path.c_str(), &image, 24) == S_OK && image) {
      photo->SetImage(image);
      photo->SetImageStatus(kImageStateLoaded);
      // The same image object serves as source and result, so a sample has a result to show before
      // any edit.
      photo->SetResultImage(image);
      photo->SetResultImageStatus(kImageStateLoaded);
      // Faces read from the file keep detection state 16 (faces ready): owner 1 already keeps
      // sample photos out of detection, and 4096 would refuse them every style.
      LoadFaceDataFromPhoto(photo);
      CZBAutoPtr<CFaceInfoSet> faces;
      // Face thumbnails are cut only when the photo has at least two faces; a photo with one face
      // goes without.
      if (photo->GetFaceInfoSet(&faces) && faces->GetFaceCount() >= 2) {
        for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
          CZBAutoPtr<CFaceInfo> face;
          if (!faces->GetFaceAt(i, &face)) continue;
          CFaceFeaturePointsParam points;
          face->CopyFeaturePoints(&points);
          // A face whose bounds have no width or no height, for instance left and right both 0,
          // gives nothing to crop.
          if (points.right == points.left || points.bottom == points.top) continue;
          CZBAutoPtr<CImageData> thumb;
          const ZBRect rect{points.left, points.top, points.right, points.bottom};
          if (CropResizeImageData(image, rect, {kSampleFaceThumbSide, kSampleFaceThumbSide}, &thumb) && thumb) {
            face->SetFaceThumb(thumb);
            face->SetThumbState(kImageStateLoaded);
          }
        }
      }
    }
    PostPhotoNotice(kSamplePhotoDone, path);
  }

  // The model face.
  const std::string folder = m_pFramework->GetFolderPathByFolderName("Flash");
  if (folder.empty()) return E_FAIL;
  const std::string path = folder + "/mm.jpg";
  if (strcasecmp(GetPathExtension(path.c_str()).c_str(), "jpg") == 0) {
    tagFaceDataRecord record;
    std::memset(&record, 0, sizeof record);
    record.dwSize = kFaceDataRecordSize;
    // The JPEG form of the record is its segment.
    if (ReadFaceDataSegment(path.c_str(), &record)) {
      // The file is read before the lock is taken, and the lock covers only the update of the key
      // points, so GetModelKeyPoints waits briefly at most and cannot see half of them replaced.
      CZBAutoLock lock(m_ModelLock);
      KeyPointsFromFeaturePoints(record.points[0], m_ModelKeyPoints);
    }
  }
  CZBAutoPtr<CImageData> model;
  // The image is loaded whether or not key points were found, and only its result is returned.
  // Decoding also happens outside the lock, which is then held just to swap the pointer.
  const HRESULT result = LoadImageFile(path.c_str(), &model, 24);
  if (result == S_OK) {
    CZBAutoLock lock(m_ModelLock);
    m_pModelImage = model.get();
  }
  return result;
}

// Passes loader notices on to the listeners with source 0 and the posted record. A notice without
// a record, or with another id, is dropped.
void CModelFileSetMgr::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *info) {
  if (!info) return;
  if (event_id == kSampleThumbDone) Notify(kMediaEventThumbReady, 0, 0, 0, info);
  else if (event_id == kSamplePhotoDone) Notify(kMediaEventImageReady, 0, 0, 0, info);
}

bool CModelFileSetMgr::GetModelImage(CImageData **out) {
  if (!out) return false;
  CZBAutoLock lock(m_ModelLock);
  if (!m_pModelImage) return false;
  // The reference is added while the lock is held, so Uninit or a reload cannot free the image
  // before the caller has it. The caller must release it; on false, *out is left untouched.
  m_pModelImage->AddRef();
  *out = m_pModelImage.get();
  return true;
}

void CModelFileSetMgr::GetModelKeyPoints(FeaturePoint out[kKeyPointCount]) {
  CZBAutoLock lock(m_ModelLock);
  std::memcpy(out, m_ModelKeyPoints, sizeof m_ModelKeyPoints);
}
