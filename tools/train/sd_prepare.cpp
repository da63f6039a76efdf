// Cuts the smile trainer's faces as the program cuts them: each face crop of the list is padded
// and scaled to face sizes drawn from 60 to --largest (2,000) pixels (log-uniform), the program's detector
// runs on that picture, and the matched upright face's alignment region (RGB24ToYUYV) gives the
// classifier's three cuts of the found box, and of that box moved and scaled a little.
//   sd_prepare LIST OUT.cuts [--threads 3] [--sizes 2] [--seed 5] [--splits train,val] [--first N]
//              [--photo-draws 6] [--val-draws 1] [--largest 2000]
// LIST: sd_photo_faces.py's lines (path smile split person box_l box_t box_side mouth_x mouth_y
// mouth_w points source yaw, crop pixels). Records: face = the line number, tag = size draw * 4 +
// mirror * 2 + jitter. Training faces get --sizes draws (whole-photo faces, source "photo",
// --photo-draws 6), mirrored at random, each with the
// found box and a jittered one; other splits one draw (val --val-draws), unmirrored, the found box only. Checks on
// the first faces that SD_Process on the region and the decision from the stored cuts agree.
// --first N starts at line N (the lines before it cut already, into another file to join).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imageio.h"
#include "mmem.h"
#include "fd_detector.h"
#include "sd_photo_data.h"

using namespace lumetta::train;
using namespace lumetta::train::smile;

namespace {

struct Line {
  std::string path, split, source;
  double bl = 0, bt = 0, bs = 0, mx = 0, my = 0, mw = 0;
};

Image ReadRgb(const std::string &path) {
  auto img = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!img.ok()) return {};
  Image out = MakeImage(img.value.width(), img.value.height(), 3);
  for (int y = 0; y < out.height; ++y) std::memcpy(out.at(0, y), img.value.row(y), static_cast<size_t>(out.width) * 3);
  return out;
}

// A photo much larger than its face cut to three box sides around the face (inside the photo),
// so that the picture of a large face stays small; the box and mouth move with it.
void CropAround(Image *photo, Line *l) {
  const double cx = l->bl + l->bs / 2, cy = l->bt + l->bs / 2;
  const int x0 = std::max(0, static_cast<int>(cx - 1.5 * l->bs)), y0 = std::max(0, static_cast<int>(cy - 1.5 * l->bs));
  const int x1 = std::min(photo->width, static_cast<int>(cx + 1.5 * l->bs));
  const int y1 = std::min(photo->height, static_cast<int>(cy + 1.5 * l->bs));
  if (x0 == 0 && y0 == 0 && x1 == photo->width && y1 == photo->height) return;
  Image out = MakeImage(x1 - x0, y1 - y0, photo->channels);
  for (int y = y0; y < y1; ++y)
    std::memcpy(out.at(0, y - y0), photo->at(x0, y), static_cast<size_t>(out.width) * photo->channels);
  *photo = std::move(out);
  l->bl -= x0, l->bt -= y0, l->mx -= x0, l->my -= y0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sd_prepare LIST OUT.cuts [--threads N] [--sizes N] [--seed S] [--splits a,b]\n");
    return 2;
  }
  int threads = 3, sizes = 2, first = 0, photo_draws = 6, val_draws = 1;
  double largest = 2000;
  unsigned seed = 5;
  std::string splits = ",train,val,test,";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--threads") threads = std::stoi(v);
    else if (k == "--sizes") sizes = std::stoi(v);
    else if (k == "--seed") seed = static_cast<unsigned>(std::stoul(v));
    else if (k == "--splits") splits = "," + v + ",";
    else if (k == "--first") first = std::stoi(v);
    else if (k == "--photo-draws") photo_draws = std::stoi(v);
    else if (k == "--largest") largest = std::stod(v);
    else if (k == "--val-draws") val_draws = std::stoi(v);
    else return 2;
  }
  std::vector<Line> lines;
  {
    std::ifstream in(argv[1]);
    std::string s;
    while (std::getline(in, s)) {
      std::istringstream is(s);
      Line l;
      int smile, points;
      std::string person;
      is >> l.path >> smile >> l.split >> person >> l.bl >> l.bt >> l.bs >> l.mx >> l.my >> l.mw >> points >> l.source;
      lines.push_back(l);
    }
  }
  std::FILE *out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::mutex mu;
  std::atomic<int> next{first}, found{0}, missed{0}, checked{0}, disagree{0};
  auto work = [&]() {
    std::vector<uint8_t> block(8u << 20);
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    SDHandle engine = nullptr;
    const SmileParam param{12, 1, 0};
    if (SD_Init(pool, &engine, &param) != SD_OK) std::abort();
    for (int i; (i = next++) < static_cast<int>(lines.size());) {
      const Line &l = lines[i];
      if (splits.find("," + l.split + ",") == std::string::npos) continue;
      Image crop = ReadRgb(l.path);
      if (crop.width < 8) continue;
      Line at = l;
      CropAround(&crop, &at);
      std::mt19937 rng(seed * 7919u + static_cast<unsigned>(i));
      std::uniform_real_distribution<double> U(0, 1), J(-1, 1);
      const bool train = l.split == "train";
      const int draws = train ? (l.source == "photo" ? photo_draws : sizes) : l.split == "val" ? val_draws : 1;
      for (int d = 0; d < draws; ++d) {
        const double side = 60 * std::exp(U(rng) * std::log(largest / 60));
        const bool mirror = train && U(rng) < 0.5;
        FacePicture pic = MakeFacePicture(crop, {at.bl, at.bt, at.bs}, at.mx, at.my, at.mw, side, mirror);
        ProgramFace pf;
        if (!FindProgramFace(pic.rgb, pic.box, &pf)) {
          ++missed;
          continue;
        }
        ++found;
        EngineImage im = RegionImage(pf);
        for (int j = 0; j < (train ? 2 : 1); ++j) {
          CutFace c;
          c.box = pf.box;
          if (j == 1) {
            // The found box moved by up to 4 % of its side and scaled by up to 6 %, inside the region.
            const double s = (pf.box.right - pf.box.left) * (1 + 0.06 * J(rng));
            const double cx = (pf.box.left + pf.box.right) / 2.0 + 0.04 * s * J(rng);
            const double cy = (pf.box.top + pf.box.bottom) / 2.0 + 0.04 * s * J(rng);
            const int32_t L = std::max(0, static_cast<int32_t>(std::lround(cx - s / 2)));
            const int32_t T = std::max(0, static_cast<int32_t>(std::lround(cy - s / 2)));
            const int32_t S = static_cast<int32_t>(std::lround(s));
            c.box = {L, T, std::min(L + S, pf.width - 1), std::min(T + S, pf.height - 1)};
            if (c.box.right - c.box.left < 8 || c.box.bottom - c.box.top < 8) continue;
          }
          c.mx = pic.mx - pf.left, c.my = pic.my - pf.top, c.mw = pic.mw;
          CutPasses(im, c.box, &c.cuts);
          if (j == 0 && checked < 400) {
            ++checked;
            const int32_t code = FD_OR_0;
            SmileFaceList list{&c.box, &code, 1};
            SmileResult res{};
            if (SD_Process(engine, &im, &list, &res, nullptr, nullptr) != SD_OK) std::abort();
            if (res.values[0] != DecideFromCuts(engine, c.cuts)) ++disagree;
          }
          std::lock_guard<std::mutex> lock(mu);
          WriteCutFace(out, i, d * 4 + (mirror ? 2 : 0) + j, c);
        }
      }
    }
    SD_UnInit(engine);
    MMemMgrDestroy(pool);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto &t : pool) t.join();
  std::fclose(out);
  std::printf("%d faces found, %d missed; stored-cut decisions checked %d, differing %d\n", found.load(),
              missed.load(), checked.load(), disagree.load());
  return disagree ? 3 : 0;
}
