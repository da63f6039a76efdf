// Metadata through Exiv2: reading the EXIF, IPTC and XMP of a file, the few fields the layer
// reports, and writing metadata into files the layer has just encoded.
//
// Exiv2 throws; every entry here catches everything and answers with a status or leaves its
// outputs as they were.
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "imageio_internal.h"

namespace imageio {

struct Metadata::Impl {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
};

namespace {

std::mutex xmp_mutex;

void LockXmp(void *, bool lock) {
  if (lock)
    xmp_mutex.lock();
  else
    xmp_mutex.unlock();
}

// Exiv2's process-wide set-up: silent logging and a lock around its XMP toolkit, which is not
// thread-safe on its own.
void InitExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmp, nullptr);
  });
}

// Always a local file: Exiv2 would read a path that looks like a URL from the network.
Exiv2::Image::AutoPtr OpenFile(const std::string &path) {
  return Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path)));
}

long OrientationOf(const Exiv2::ExifData &exif, const Exiv2::XmpData &xmp) {
  // Only the standard tags: maker-note rotation fields use other codes.
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it != exif.end() && it->count() > 0) return it->toLong();
  auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
  if (x != xmp.end() && x->count() > 0) return x->toLong();
  return 0;
}

std::string DateOf(const Exiv2::ExifData &exif) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
  if (it == exif.end()) return "";
  std::string text = it->toString();
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

bool IsSubImageGroup(const std::string &group) {
  return group == "Thumbnail" || group.rfind("SubImage", 0) == 0 || group.rfind("SubThumb", 0) == 0 ||
         (group.rfind("Image", 0) == 0 && group.size() > 5);  // Image2, Image3, ...
}

// Tags that describe the stored pixels of the source file; the new file has its own.
const char *const kStructureTags[] = {
    "Exif.Image.NewSubfileType", "Exif.Image.SubfileType", "Exif.Image.ImageWidth", "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample", "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation",
    "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts", "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor",
    "Exif.Image.TileWidth", "Exif.Image.TileLength", "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs", "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat",
    "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength", "Exif.Image.FillOrder"};

}  // namespace

Metadata::Metadata() : impl_(new Impl) {}
Metadata::Metadata(Metadata &&other) noexcept = default;
Metadata &Metadata::operator=(Metadata &&other) noexcept = default;
Metadata::~Metadata() = default;

bool Metadata::empty() const { return !impl_ || (impl_->exif.empty() && impl_->iptc.empty() && impl_->xmp.empty()); }

int Metadata::orientation() const {
  if (!impl_) return 1;
  try {
    return internal::NormalizeOrientation(OrientationOf(impl_->exif, impl_->xmp));
  } catch (...) {
    return 1;
  }
}

void Metadata::set_orientation(int orientation) {
  if (orientation < 1 || orientation > 8) return;
  try {
    if (!impl_) impl_.reset(new Impl);
    impl_->exif["Exif.Image.Orientation"] = uint16_t(orientation);
    if (impl_->xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != impl_->xmp.end())
      impl_->xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
  } catch (...) {
  }
}

std::string Metadata::date_time_original() const {
  if (!impl_) return "";
  try {
    return DateOf(impl_->exif);
  } catch (...) {
    return "";
  }
}

Result<Metadata> ReadMetadata(const std::string &path) {
  Result<Metadata> result;
  internal::FilePtr file;
  result.status = internal::OpenForRead(path, &file);
  if (!result.ok()) return result;
  file.reset();
  InitExiv2();
  try {
    Exiv2::Image::AutoPtr image = OpenFile(path);
    if (image.get() == nullptr) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    image->readMetadata();
    result.value.impl()->exif = image->exifData();
    result.value.impl()->iptc = image->iptcData();
    result.value.impl()->xmp = image->xmpData();
  } catch (const Exiv2::AnyError &e) {
    result.status = internal::Fail(Code::MetadataFailed, path, e.what());
    result.value = Metadata();
  } catch (...) {
    result.status = internal::Fail(Code::MetadataFailed, path, "cannot read metadata");
    result.value = Metadata();
  }
  return result;
}

namespace internal {

void ReadExifFields(const std::string &path, int *orientation, std::string *date_time_original, double *dpi_x,
                    double *dpi_y) {
  InitExiv2();
  try {
    Exiv2::Image::AutoPtr image = OpenFile(path);
    if (image.get() == nullptr) return;
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    const long o = OrientationOf(exif, image->xmpData());
    if (o >= 1 && o <= 8) *orientation = int(o);
    const std::string date = DateOf(exif);
    if (!date.empty()) *date_time_original = date;
    if (*dpi_x == 0 || *dpi_y == 0) {
      auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
      auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
      auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
      const long u = unit != exif.end() && unit->count() > 0 ? unit->toLong() : 2;  // inches when absent
      const double per_inch = u == 2 ? 1.0 : u == 3 ? 2.54 : 0.0;
      if (x != exif.end() && y != exif.end() && x->count() > 0 && y->count() > 0 && per_inch > 0) {
        const double dx = x->toFloat() * per_inch, dy = y->toFloat() * per_inch;
        if (dx > 0 && dy > 0) *dpi_x = dx, *dpi_y = dy;
      }
    }
  } catch (...) {
    // No metadata, or metadata that cannot be read: the outputs keep their values.
  }
}

bool ReadExifThumbnail(const std::string &path, std::vector<uint8_t> *out) {
  InitExiv2();
  try {
    Exiv2::Image::AutoPtr image = OpenFile(path);
    if (image.get() == nullptr) return false;
    image->readMetadata();
    Exiv2::ExifThumbC thumb(image->exifData());
    if (std::string(thumb.mimeType()) != "image/jpeg") return false;
    const Exiv2::DataBuf bytes = thumb.copy();
    if (bytes.pData_ == nullptr || bytes.size_ <= 0) return false;
    out->assign(bytes.pData_, bytes.pData_ + bytes.size_);
    return true;
  } catch (...) {
    return false;
  }
}

Status WriteMetadataInto(const std::string &file_path, const std::string &path, const Metadata &metadata,
                         uint32_t width, uint32_t height) {
  InitExiv2();
  try {
    Exiv2::Image::AutoPtr image = OpenFile(file_path);
    if (image.get() == nullptr) return Fail(Code::MetadataFailed, path, "cannot open the new file for metadata");
    image->readMetadata();  // a TIFF keeps its own structure tags
    Exiv2::ExifData exif = metadata.impl()->exif;
    Exiv2::ExifThumb(exif).erase();  // it shows the source's pixels, not these
    for (auto it = exif.begin(); it != exif.end();)
      it = IsSubImageGroup(it->groupName()) ? exif.erase(it) : std::next(it);
    for (const char *key : kStructureTags) {
      auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it != exif.end()) exif.erase(it);
    }
    // Sizes the source states are replaced by those of the pixels written.
    const char *const kWidthKeys[] = {"Exif.Photo.PixelXDimension"};
    const char *const kHeightKeys[] = {"Exif.Photo.PixelYDimension"};
    for (const char *key : kWidthKeys)
      if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) exif[key] = uint32_t(width);
    for (const char *key : kHeightKeys)
      if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) exif[key] = uint32_t(height);
    Exiv2::XmpData xmp = metadata.impl()->xmp;
    if (xmp.findKey(Exiv2::XmpKey("Xmp.exif.PixelXDimension")) != xmp.end())
      xmp["Xmp.exif.PixelXDimension"] = std::to_string(width);
    if (xmp.findKey(Exiv2::XmpKey("Xmp.exif.PixelYDimension")) != xmp.end())
      xmp["Xmp.exif.PixelYDimension"] = std::to_string(height);
    // A TIFF's own structure tags stay; everything else comes from the source.
    Exiv2::ExifData merged = image->exifData();
    for (const auto &datum : exif) merged[datum.key()] = datum.value();
    image->setExifData(merged);
    image->setIptcData(metadata.impl()->iptc);
    image->setXmpData(xmp);
    image->writeMetadata();
  } catch (const Exiv2::AnyError &e) {
    return Fail(Code::MetadataFailed, path, std::string("cannot write metadata: ") + e.what());
  } catch (...) {
    return Fail(Code::MetadataFailed, path, "cannot write metadata");
  }
  return {};
}

}  // namespace internal
}  // namespace imageio
