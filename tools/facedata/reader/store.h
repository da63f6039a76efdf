// The label store kept in the repository (tools/facedata/labels/store.jsonl.gz): one JSON line
// per photo of the labelled set, gzip-compressed, so that a new machine re-gathers the photos and
// reloads the labels without running a teacher. See tools/facedata/README.md for the fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"

namespace lumetta::facedata {

struct StoredFace {
  std::optional<Points95> points;  // teacher-labelled faces
  std::optional<Points4> four;     // faces with only the four hand points
  SquareBox box;                   // canonical box
  std::optional<double> yaw, pitch, roll;
  std::optional<int> smile;
  // A hand box of a photo set that labels boxes, not points ("hand": true; the canonical box from
  // the set's box by a fitted rule), which may carry neither points nor four.
  bool hand = false;
  // Neither found nor missed when scored, a box on it no false face (a face its set marks
  // invalid: too small or unrecognisable).
  bool ignore = false;
  // What the face shows, for rows of its own: "frontal", "three-quarter", "profile", "rolled",
  // "occluded".
  std::vector<std::string> tags;
};

struct StoredPhoto {
  std::string id;       // manifest id, e.g. "genki/0017"
  std::string file;     // path below the cache's sources folder
  std::string sha;      // first 16 hex digits of the file's SHA-1
  int width = 0;
  int height = 0;
  bool negative = false;  // a photo without faces
  bool whole = false;     // the photo is one face crop
  std::string group;      // source row of the counts
  std::string person;     // split group
  std::string split;      // "train", "val", "test", "fixture" or "eval" (the evaluation set, never trained on)
  std::string source;
  std::string licence;
  std::vector<StoredFace> faces;
};

// Parses one line of the store.
bool ParseStoredPhoto(const std::string& line, StoredPhoto* out, std::string* error);
// Reads a whole store, gzip-compressed or plain. On failure says why (with the line number).
bool ReadStore(const std::string& path, std::vector<StoredPhoto>* out, std::string* error);

}  // namespace lumetta::facedata
