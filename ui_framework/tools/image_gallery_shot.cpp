// The markup viewer with one program bitmap: decodes a photo into a 32-bit bitmap, wraps it in an
// ImagePri and hands it to the Image element named by --thumb-element (default "Img_Thumb")
// before the first frame. Every other option is the viewer's.
//
//   image_gallery_shot --thumb PHOTO [--thumb-element ID] VIEWER-OPTIONS... LAYOUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"
#include "quindle/Image.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

// A bitmap (header and rows, straight alpha) of the photo reduced to at most `longest` pixels.
ImagePri *MakeThumb(const std::string &path, uint32_t longest) {
  auto props = imageio::ReadProperties(path);
  if (!props.ok()) return nullptr;
  imageio::DecodeOptions options;
  options.layout = imageio::PixelLayout::RGBA;
  while (options.reduction < 8 &&
         std::max(props.value.width, props.value.height) / (options.reduction * 2) >= longest)
    options.reduction *= 2;
  auto decoded = imageio::ReadImage(path, options);
  if (!decoded.ok()) return nullptr;
  const imageio::PixelBuffer &b = decoded.value;
  size_t row = BitmapRowBytes(b.width(), 32), bytes = sizeof(tagBITMAPINFOHEADER) + row * b.height();
  auto *data = new uint8_t[bytes]();
  auto *h = reinterpret_cast<tagBITMAPINFOHEADER *>(data);
  h->biSize = sizeof(*h), h->biWidth = static_cast<int32_t>(b.width()), h->biHeight = static_cast<int32_t>(b.height());
  h->biPlanes = 1, h->biBitCount = 32;
  for (uint32_t y = 0; y < b.height(); ++y) std::memcpy(data + sizeof(*h) + y * row, b.row(y), b.width() * 4);
  auto *thumb = new ImagePri();
  thumb->SetData(data);
  thumb->SetDataSize(SIZE{h->biWidth, h->biHeight});
  thumb->SetThumbSize(static_cast<long>(bytes));
  return thumb;
}

}  // namespace

int main(int argc, char **argv) {
  std::string photo, target = "Img_Thumb";
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--thumb" && i + 1 < argc) photo = argv[++i];
    else if (a == "--thumb-element" && i + 1 < argc) target = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (photo.empty()) {
    std::fprintf(stderr, "usage: %s --thumb PHOTO [--thumb-element ID] VIEWER-OPTIONS... LAYOUT\n", argv[0]);
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    Element *found = nullptr;
    if (!c.root->FindElement(target.c_str(), &found) || !found) {
      std::fprintf(stderr, "no element %s\n", target.c_str());
      return false;
    }
    auto *image = dynamic_cast<Image *>(found);
    ImagePri *thumb = image ? MakeThumb(photo, 320) : nullptr;
    if (thumb) image->SetImage(thumb);
    if (thumb) thumb->Release();
    found->Release();
    if (!thumb) std::fprintf(stderr, "cannot show %s in %s\n", photo.c_str(), target.c_str());
    return thumb != nullptr;
  };
  return quindle_viewer::RunViewer(rest, hooks);
}
