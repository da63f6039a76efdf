/*
 * Checks the JSON text on hand-made values, without running a detector: first the escaping of
 * single strings, then the line of a photo with one face and of one with none.
 */
#include "program_analysis.h"

#include <gtest/gtest.h>

namespace pa = program_analysis;

TEST(ProgramAnalysisJson, StringsAreEscaped) {
  // The control-byte case passes its length, 9, because a plain literal would end at its zero
  // byte.
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain/photo.jpg", "\"plain/photo.jpg\""},
      {"a \"b\"", "\"a \\\"b\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("tab\tnl\n\x01\0", 9), "\"tab\\u0009nl\\u000a\\u0001\\u0000\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // other bytes as they are
  };
  for (const auto &c : cases) EXPECT_EQ(pa::JsonString(c.in), c.want) << c.in;
}

TEST(ProgramAnalysisJson, OnePhotoOnOneLine) {
  pa::PhotoFaces photo;
  photo.status = 16;
  CFaceFeaturePointsParam face;
  face.left = 10, face.top = 20, face.right = 110, face.bottom = 120;
  face.roll = 90, face.direction = 2, face.smile = 1;
  // Each point encodes its own index, so a swapped or dropped coordinate shows in the text.
  for (int k = 0; k < 95; ++k) face.featurePoints.pt[k] = {k, 1000 + k};
  photo.faces = {face};
  const std::string json = pa::ToJson("p.jpg", photo);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.rfind("{\"file\": \"p.jpg\", \"status\": 16, \"faces\": [{\"rect\": [10, 20, 110, 120], \"roll\": 90, "
                       "\"direction\": 2, \"smile\": 1, \"points\": [[0, 1000], [1, 1001], ",
                       0),
            0u);
  EXPECT_NE(json.find("[94, 1094]]}]}"), std::string::npos);
  // The tail must also be the end of the line, with nothing after it.
  EXPECT_EQ(json.size() - json.find("[94, 1094]]}]}"), std::string("[94, 1094]]}]}").size());
  pa::PhotoFaces none;
  none.status = 4096;
  EXPECT_EQ(pa::ToJson("x", none), "{\"file\": \"x\", \"status\": 4096, \"faces\": []}");
}
