// A photo of tests/data with its labelled faces, as the detector would leave it, and the
// application folder pointed elsewhere for one scope: for the tests that run the edit processors.
#pragma once

#include <string>
#include <vector>

#include "bundle.h"
#include "image_file.h"
#include "image_test_util.h"
#include "labelled_faces.h"
#include "media_info.h"

namespace labelled_faces {

// The photo `name` of LUMETTA_TEST_DATA decoded at 24 bits, with the faces of `labels`; null when
// either cannot be read.
inline CZBAutoPtr<CMediaInfo> LabelledPhoto(const std::string &dir, const char *name, const char *labels) {
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo((dir + "/" + name).c_str(), kOwnerSample);
  files_test::ScopedFileExtService service("jpg;png", "");
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile((dir + "/" + name).c_str(), &image, 24) != S_OK) return nullptr;
  photo->SetImage(image);
  std::vector<CFaceFeaturePointsParam> blocks;
  if (!ReadFaceBlocks(dir + "/" + labels, &blocks)) return nullptr;
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet((dir + "/" + name).c_str(), 0);
  for (CFaceFeaturePointsParam &block : blocks) {
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    face->SetAllFeaturePoints(&block);
    faces->AddFace(face);
  }
  photo->SetFaceInfoSet(faces);
  return photo;
}

// Points the application folder at the build's (which holds the face engine library) or at an
// empty one, and back at the end of the scope.
class AppDirScope {
 public:
  explicit AppDirScope(const std::string &dir) : m_old(bundle::AppDir()) { bundle::SetAppDir(dir); }
  ~AppDirScope() { bundle::SetAppDir(m_old); }

 private:
  std::string m_old;
};

}  // namespace labelled_faces
