// Photos of the label store as the detector trainer uses them: face crops padded with their
// edges and turned or mirrored as a slot needs, face-free photos, both in the detector's
// working form.
#pragma once

#include <string>
#include <vector>

#include "store.h"
#include "view_data.h"

namespace lumetta::train {

// A face in its working image: the canonical box turned and mirrored with the picture.
struct WorkingFace {
  WorkingImage image;
  double cx = 0, cy = 0, side = 0;  // box centre (pixel centres at whole numbers) and side
  std::string id;
};

struct FaceSelection {
  std::vector<std::string> splits;  // e.g. {"train"}
  double roll = 0;                  // degrees, clockwise on the screen
  bool mirror = false;
  double min_yaw = -1e9, max_yaw = 1e9;  // degrees, when the face has a yaw label
  bool need_yaw = false;                 // only faces with a yaw label
  int limit = 0;                         // 0: all
  bool spread = false;                   // with a limit: faces spread evenly over the selection, not its first ones
  // Single crops whose longer side is below this are first padded by a quarter of it with their
  // edges and scaled up (bilinear, a whole factor) until it reaches this (0: never).
  int upscale_to = 0;
  // Faces of whole photos (not single crops) whose canonical box is below this many photo pixels
  // are left out (0: none).
  double min_side = 0;
};

// Whether a face without a yaw label is shown turned (tagged "turned", "three-quarter" or
// "profile" by its photo set): no face of a frontal selection (one whose yaw range stays within
// kFrontalYaw).
bool TaggedTurned(const facedata::StoredFace& f);
// The part (x0, y0, w, h) of a working image with its skin mask; x0 and y0 even.
WorkingImage CropWorking(const WorkingImage& in, int x0, int y0, int w, int h);
// A photo of tools/facedata/photosets.py's store (ids "photosets/..."): whole photos of people.
bool FromPhotoSets(const facedata::StoredPhoto& p);
inline constexpr double kFrontalYaw = 25;

// Reads the store's face photos below `sources` that are single crops (and any other photo whose
// faces are labelled), pads each crop by its edges so that the face has room around it, turns it
// about the face centre, mirrors it, and prepares it as the detector would; `threads` at a time.
// A face of a whole photo (not a crop) is prepared in the whole photo, turned about the face,
// as the program prepares the photo (its even size, its working-size reduction, 4:2:0); faces
// marked "ignore" are left out.
std::vector<WorkingFace> LoadFaces(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                   const FaceSelection& sel, int threads);

// A face photo in its working image with the boxes of all its labelled faces (centres and sides
// as in WorkingFace): the windows framing any of them are no negatives.
struct MaskedPhoto {
  struct Face {
    double cx = 0, cy = 0, side = 0;
  };
  WorkingImage image;
  std::vector<Face> faces;
};

// The store's face photos of the given splits that are more than one face crop (the face with
// the scene around it), prepared whole, once for each of `turns` (0, or 90 / -90: a quarter
// clockwise / counter-clockwise on the screen), their face boxes turned with them.
std::vector<MaskedPhoto> LoadFacePhotos(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                        const std::vector<std::string>& splits, const std::vector<int>& turns, int threads);

// The store's face-free photos of the given splits, prepared: `copies` 1 as they are, 3 also
// turned a quarter each way (the detector reads its upright views in both turns too), 8 also
// turned half a turn and all four of the photo mirrored (more textures from the same photos).
std::vector<WorkingImage> LoadNegatives(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                        const std::vector<std::string>& splits, int copies, int threads);

// A photo of several faces in its working form with the working boxes of all its labelled faces.
struct WorkingScene {
  WorkingImage image;
  std::vector<WorkingFace> faces;  // boxes only (their images stay empty)
};

// The store's face photos of the given splits that are not single crops, whole, each also turned
// a quarter each way when `quarter_turns` is set, with every labelled face's box turned and
// scaled with the picture: sources of background windows beside faces.
std::vector<WorkingScene> LoadFaceScenes(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                         const std::vector<std::string>& splits, bool quarter_turns, int threads);

}  // namespace lumetta::train
