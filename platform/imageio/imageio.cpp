// Entry points of the image-file layer: file kinds, properties, decoding with reduction and
// orientation, and writing through a temporary file that is renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "imageio_internal.h"
#include "safefile.h"

namespace imageio {

using internal::Fail;

// Reads and writes image files by path and turns failures into a Status. Reading sniffs the
// content first, then hands the file to the reader of that format, and finally applies whatever
// reduction and orientation the decoder left undone. Writing encodes into a temporary file beside
// the target, adds metadata, syncs it and only then moves it to the final name, so a failed encode
// does not touch an existing file. The public functions wrap the Unguarded ones in Guarded, which
// keeps exceptions thrown by the work inside from reaching the caller.
const char *CodeName(Code code) {
  switch (code) {
    case Code::Ok: return "ok";
    case Code::InvalidArgument: return "invalid argument";
    case Code::CannotOpen: return "cannot open";
    case Code::NotAnImage: return "not an image";
    case Code::Unsupported: return "unsupported";
    case Code::Corrupt: return "corrupt";
    case Code::TooLarge: return "too large";
    case Code::OutOfMemory: return "out of memory";
    case Code::WriteFailed: return "write failed";
    case Code::MetadataFailed: return "metadata failed";
    case Code::Internal: return "internal error";
    case Code::Stopped: return "stopped";
  }
  return "unknown code";
}

const char *FileTypeName(FileType type) {
  switch (type) {
    case FileType::JPEG: return "jpeg";
    case FileType::PNG: return "png";
    case FileType::TIFF: return "tiff";
    case FileType::BMP: return "bmp";
    case FileType::GIF: return "gif";
    case FileType::Raw: return "raw";
    case FileType::Unknown: break;
  }
  return "unknown";
}

namespace internal {

// `path` is the name the caller knows; the writing code passes the final path here even when the
// failing step worked on the temporary file.
Status Fail(Code code, const std::string &path, const std::string &what) {
  return Status{code, path + ": " + what};
}

// Bounds both the pixel count and the memory needed, so callers run it before allocating for a
// size they were given or read from a file.
Status CheckSize(uint64_t width, uint64_t height, int bytes_per_pixel, uint64_t max_pixels,
                 const std::string &path) {
  if (width == 0 || height == 0) return Fail(Code::InvalidArgument, path, "zero image size");
  // Each factor is below 2^32, so the 64-bit products cannot wrap.
  const uint64_t pixels = width * height;
  // A caller can lower the limit but not raise it above kMaxPixels.
  const uint64_t limit = std::min(max_pixels, kMaxPixels);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (pixels > limit)
    return Fail(Code::TooLarge, path, size + " is above the limit of " + std::to_string(limit) + " pixels");
  // Rows are counted as padded to a multiple of 4 bytes: 5 RGB pixels take 15 bytes, and (15 + 3)
  // & ~3 gives 16.
  const uint64_t bytes = ((width * uint64_t(bytes_per_pixel) + 3) & ~uint64_t{3}) * height;
  if (bytes > kMaxBufferBytes) return Fail(Code::TooLarge, path, size + " needs too large a buffer");
  return {};
}

// On success `out` owns the stream, which stands at the start of the file; on failure `out` is
// left alone and the descriptor is closed.
Status OpenForRead(const std::string &path, FilePtr *out) {
  // Non-blocking, so that a FIFO under a photo's name is refused instead of waiting for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Code::CannotOpen, path, strerror(errno));
  struct stat st;
  // The check is made on the open descriptor rather than the name, so it describes the very file
  // that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(Code::CannotOpen, path, "not a regular file");
  }
  // The flag was needed just for the open; clearing it gives the readers ordinary blocking reads.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *file = fdopen(fd, "rb");
  if (!file) {
    // A failed fdopen does not take over the descriptor, so it is still ours to close.
    close(fd);
    return Fail(Code::CannotOpen, path, strerror(errno));
  }
  out->reset(file);
  return {};
}

}  // namespace internal

// Gives the part after the last dot in lower case, without the dot. "/p/A.JPG" gives "jpg";
// "/p.d/file" gives "" because its last dot lies before the last slash, in a directory name.
std::string LowerExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (char &c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext;
}

namespace {

// Judges by leading bytes alone. Each test checks `n` first, so a file shorter than a signature
// falls through to the next test instead of reading bytes that were never filled.
FileType SniffContent(const uint8_t *b, size_t n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return FileType::JPEG;
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return FileType::PNG;
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return FileType::GIF;
  // Classic and big TIFF, either byte order.
  if (n >= 4 && (memcmp(b, "II*\0", 4) == 0 || memcmp(b, "MM\0*", 4) == 0 || memcmp(b, "II+\0", 4) == 0 ||
                 memcmp(b, "MM\0+", 4) == 0))
    return FileType::TIFF;
  // Two letters are too weak a signature, so the header size at offset 14 must also be one of the
  // known ones. It is little-endian: bytes 28 00 00 00 (hex) give 40.
  if (n >= 18 && b[0] == 'B' && b[1] == 'M') {
    const uint32_t header = b[14] | b[15] << 8 | b[16] << 16 | uint32_t(b[17]) << 24;
    if (header == 12 || header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
        header == 108 || header == 124)
      return FileType::BMP;
  }
  return FileType::Unknown;
}

// The file's kind, or a status saying why there is none.
Status Detect(const std::string &path, FileType *type) {
  *type = FileType::Unknown;
  // This stream serves the sniffing and closes on return; the readers open the file again and so
  // start at its first byte.
  internal::FilePtr file;
  Status st = internal::OpenForRead(path, &file);
  if (!st.ok()) return st;
  uint8_t head[32];
  const size_t n = fread(head, 1, sizeof head, file.get());
  // fread gives 0 both for an empty file and for a failed read; ferror tells them apart.
  if (n == 0) return Fail(Code::NotAnImage, path, ferror(file.get()) ? "read error" : "empty file");
  FileType sniffed = SniffContent(head, n);
  // Many raw formats are built on TIFF or have signatures not listed above, so here the extension
  // decides. Content recognised as another kind keeps it: a JPEG named x.nef stays a JPEG.
  if (IsRawExtension(path) && (sniffed == FileType::TIFF || sniffed == FileType::Unknown)) sniffed = FileType::Raw;
  if (sniffed == FileType::Unknown) return Fail(Code::NotAnImage, path, "not a known image file");
  *type = sniffed;
  return {};
}

// Runs `body` and turns an exception into a status with a value-initialised T. Memory exhaustion
// keeps its own code, so callers can tell it from other library failures.
template <typename T, typename F>
Result<T> Guarded(const std::string &path, F &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return {Fail(Code::OutOfMemory, path, "out of memory"), T{}};
  } catch (...) {
    return {Fail(Code::Internal, path, "unexpected library failure"), T{}};
  }
}

// Detect fills in the type, the format's reader fills in the rest, and EXIF fields are added last
// for the formats listed below. A reader's failure returns before the EXIF step.
Result<ImageProperties> ReadPropertiesUnguarded(const std::string &path) {
  Result<ImageProperties> result;
  ImageProperties &props = result.value;
  result.status = Detect(path, &props.type);
  if (!result.ok()) return result;
  internal::FilePtr file;
  // JPEG, PNG and BMP readers take an open stream; the TIFF, GIF and raw readers take the path and
  // open the file themselves.
  switch (props.type) {
    case FileType::JPEG:
      result.status = internal::OpenForRead(path, &file);
      if (result.ok()) result.status = internal::ReadJpegProperties({file.get()}, path, &props);
      break;
    case FileType::PNG:
      result.status = internal::OpenForRead(path, &file);
      if (result.ok()) result.status = internal::ReadPngProperties(file.get(), path, &props);
      break;
    case FileType::BMP:
      result.status = internal::OpenForRead(path, &file);
      if (result.ok()) result.status = internal::ReadBmpProperties(file.get(), path, &props);
      break;
    case FileType::TIFF: result.status = internal::ReadTiffProperties(path, &props); break;
    case FileType::GIF: result.status = internal::ReadGifProperties(path, &props); break;
    case FileType::Raw: result.status = internal::ReadRawProperties(path, &props); break;
    case FileType::Unknown: break;
  }
  if (!result.ok()) return result;
  if (props.type == FileType::JPEG || props.type == FileType::PNG || props.type == FileType::TIFF ||
      props.type == FileType::Raw) {
    // TIFF and raw readers have set the orientation from the file's own structure already.
    int orientation = props.orientation;
    // Orientation goes through a local copy, so for TIFF and raw the EXIF value is dropped while
    // date and resolution are still taken.
    internal::ReadExifFields(path, &orientation, &props.date_time_original, &props.dpi_x, &props.dpi_y);
    if (props.type == FileType::JPEG || props.type == FileType::PNG) props.orientation = orientation;
  }
  return result;
}

// Checks the options before touching the file, then detects, decodes, reduces and turns upright,
// in that order. Reducing first means that the turn has fewer pixels to move.
Result<PixelBuffer> ReadImageUnguarded(const std::string &path, const DecodeOptions &options) {
  Result<PixelBuffer> result;
  const int reduction = options.reduction;
  if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) {
    result.status = Fail(Code::InvalidArgument, path, "reduction must be 1, 2, 4 or 8");
    return result;
  }
  if (options.layout != PixelLayout::RGB && options.layout != PixelLayout::RGBA) {
    result.status = Fail(Code::InvalidArgument, path, "unknown pixel layout");
    return result;
  }
  // The type comes from the file, not from the caller, so a wrongly named file still reaches the
  // decoder that fits its content.
  FileType type;
  result.status = Detect(path, &type);
  if (!result.ok()) return result;
  const uint64_t max_pixels = std::min(options.max_pixels, kMaxPixels);
  int orientation = 1;
  int remaining_reduction = reduction;  // what the decoder did not do itself
  internal::FilePtr file;
  PixelBuffer &image = result.value;
  switch (type) {
    case FileType::JPEG:
      result.status = internal::OpenForRead(path, &file);
      if (result.ok())
        result.status = internal::DecodeJpeg({file.get()}, path, options.layout, reduction, max_pixels, &image,
                                             &options.rows);
      remaining_reduction = 1;
      break;
    case FileType::PNG:
      result.status = internal::OpenForRead(path, &file);
      if (result.ok())
        result.status = internal::DecodePng(file.get(), path, options.layout, reduction, max_pixels, &image);
      remaining_reduction = 1;
      break;
    case FileType::BMP:
      result.status = internal::OpenForRead(path, &file);
      // BMP takes no reduction, and neither does GIF below; both leave remaining_reduction as
      // asked, and the common step after the switch shrinks the full image.
      if (result.ok()) result.status = internal::DecodeBmp(file.get(), path, options.layout, max_pixels, &image);
      break;
    case FileType::TIFF: {
      result.status = internal::DecodeTiff(path, options.layout, reduction, max_pixels, &image);
      remaining_reduction = 1;
      ImageProperties props;
      // If the properties cannot be read, the pixels are still returned, with orientation left at
      // 1.
      if (result.ok() && options.apply_orientation && internal::ReadTiffProperties(path, &props).ok())
        orientation = props.orientation;
      break;
    }
    case FileType::GIF: result.status = internal::DecodeGif(path, options.layout, max_pixels, &image); break;
    case FileType::Raw:
      // The raw decoder reports the orientation itself, since it may depend on whether the
      // embedded preview was used.
      result.status = internal::DecodeRaw(path, options.layout, reduction, options.raw_embedded_preview, max_pixels,
                                          &image, &orientation);
      remaining_reduction = 1;
      break;
    case FileType::Unknown: break;
  }
  if (!result.ok()) {
    // A decoder may have filled part of the image before failing; the caller gets an empty buffer
    // rather than half a picture.
    result.value = PixelBuffer();
    return result;
  }
  if (remaining_reduction > 1) {
    Result<PixelBuffer> reduced = internal::Reduce(image, remaining_reduction);
    if (!reduced.ok()) return reduced;
    image = std::move(reduced.value);
  }
  if (options.apply_orientation) {
    // TIFF and raw have set `orientation` in the switch, and BMP and GIF keep 1; these two still
    // need it from EXIF.
    if (type == FileType::JPEG || type == FileType::PNG) {
      std::string unused_date;
      double unused_dpi_x = 1, unused_dpi_y = 1;
      internal::ReadExifFields(path, &orientation, &unused_date, &unused_dpi_x, &unused_dpi_y);
    }
    if (orientation != 1) {
      Result<PixelBuffer> upright = ApplyOrientation(image, orientation);
      if (!upright.ok()) return upright;
      image = std::move(upright.value);
    }
  }
  return result;
}

// A new file beside `path`, created exclusively so no other file is ever overwritten by it.
Status CreateTempBeside(const std::string &path, std::string *temp_path, int *fd) {
  // The result is an errno value, 0 for success. Being in the target's directory keeps the later
  // rename within one file system, which rename requires.
  const int err = safefile::CreateTempBeside(path, 0666, temp_path, fd);
  if (err != 0) return Fail(Code::WriteFailed, path, std::string("cannot create a file: ") + strerror(err));
  // A replaced file keeps its permissions; a new one gets the umask's.
  struct stat st;
  // The mask drops the file-type bits and keeps the permissions: a mode of 0100640 becomes 0640.
  // The result is not checked, so a refused change does not stop the write.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(*fd, st.st_mode & 07777);
  return {};
}

// Renames the temporary file onto `path`; with `no_replace` an existing file there makes it fail
// with EEXIST, atomically (the kernel checks and renames in one step).
int PutInPlace(const std::string &temp, const std::string &path, bool no_replace) {
  // rename replaces an existing target in one step, so readers see either the old file or the new
  // one.
  if (!no_replace) return rename(temp.c_str(), path.c_str());
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST among them, go back with errno intact, because the caller builds its
  // message from it.
  if (errno != EINVAL) return -1;
  // A file system without the flag: a hard link also refuses an existing name.
  if (link(temp.c_str(), path.c_str()) != 0) return -1;
  // After link both names refer to the same file, so removing the temporary name leaves the
  // finished file under `path`.
  unlink(temp.c_str());
  return 0;
}

// The writers have closed the file by now, so it is reopened by name; fsync covers the file's data
// whichever descriptor wrote it. This must come before the rename, or a crash could leave the
// final name on incomplete contents.
Status SyncFile(const std::string &file_path, const std::string &path) {
  const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Code::WriteFailed, path, std::string("cannot reopen: ") + strerror(errno));
  const int rc = fsync(fd);
  close(fd);
  if (rc != 0) return Fail(Code::WriteFailed, path, std::string("cannot sync: ") + strerror(errno));
  return {};
}

// `rows`, when given, gives a JPEG's rows instead of `image`'s (which then only has the size).
Status WriteImageUnguarded(const std::string &path, const PixelBuffer &image, FileType type,
                           const WriteOptions &options, const RowSource *rows = nullptr, uint32_t width = 0,
                           uint32_t height = 0) {
  // From here on width and height hold the size for both sources; the metadata step below needs
  // them too.
  if (!rows) width = image.width(), height = image.height();
  if (path.empty()) return Fail(Code::InvalidArgument, "(no path)", "empty path");
  // With rows, `image` is not looked at: the callback must be set, both sides nonzero and the type
  // JPEG, as no other encoder here takes rows. Without rows, the buffer must hold pixels.
  if (rows ? !*rows || width == 0 || height == 0 || type != FileType::JPEG : image.empty())
    return Fail(Code::InvalidArgument, path, "empty image");
  if (options.quality < 0 || options.quality > 100) return Fail(Code::InvalidArgument, path, "quality must be 0 to 100");
  if (type != FileType::JPEG && type != FileType::PNG && type != FileType::TIFF)
    return Fail(Code::Unsupported, path, std::string("cannot write ") + FileTypeName(type) + " files");

  std::string temp;
  int fd = -1;
  Status st = CreateTempBeside(path, &temp, &fd);
  if (!st.ok()) return st;
  if (type == FileType::TIFF) {
    // The TIFF encoder works on the file by name, so the descriptor that created it is no longer
    // needed.
    close(fd);
    st = internal::EncodeTiff(temp, path, image);
  } else {
    FILE *file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      st = Fail(Code::WriteFailed, path, strerror(errno));
    } else {
      // The row source takes precedence over `image` and supplies 3 channels per pixel.
      st = rows ? internal::EncodeJpegRows(file, path, width, height, 3, *rows, options.quality)
           : type == FileType::JPEG ? internal::EncodeJpeg(file, path, image, options.quality)
                                    : internal::EncodePng(file, path, image);
      // Buffered bytes may reach the disk only now, so a full disk can show up here although the
      // encoder succeeded. errno is saved before fclose can change it.
      const bool flushed = fflush(file) == 0 && !ferror(file);
      const int saved_errno = errno;
      // fclose runs in either case, so the stream is released. An error the encoder has already
      // reported is kept, as it says more than the write error that follows from it.
      if (fclose(file) != 0 || !flushed)
        if (st.ok()) st = Fail(Code::WriteFailed, path, std::string("write error: ") + strerror(saved_errno));
    }
  }
  // Metadata goes into the finished and closed temporary file, before the sync, so that image and
  // metadata appear under the final name together.
  if (st.ok() && options.metadata && !options.metadata->empty())
    st = internal::WriteMetadataInto(temp, path, *options.metadata, width, height);
  if (st.ok()) st = SyncFile(temp, path);
  // Until this step succeeds, whatever was at `path` is unchanged.
  if (st.ok() && PutInPlace(temp, path, options.no_replace) != 0)
    st = Fail(Code::WriteFailed, path, std::string("cannot put the file in place: ") + strerror(errno));
  if (!st.ok()) {
    // One place removes the temporary file for a failure in encoding, metadata, syncing or
    // renaming.
    unlink(temp.c_str());
    return st;
  }
  // Make the rename itself durable.
  const size_t slash = path.find_last_of('/');
  // The directory holding the target: "a.jpg" gives ".", "/a.jpg" gives "/", and "/p/a.jpg" gives
  // "/p".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already in place, so failing to open or sync the directory is not reported as a
  // failed write.
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

}  // namespace

// Looks at the name alone, ignoring case, and does not open the file. Detect relies on it, so
// adding an extension here also changes how such files are decoded.
bool IsRawExtension(const std::string &path) {
  static const char *const kRaw[] = {"3fr", "ari", "arw", "bay", "cr2", "cr3", "crw", "dcr", "dng", "erf",
                                     "fff", "iiq", "k25", "kdc", "mef", "mos", "mrw", "nef", "nrw", "orf",
                                     "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};
  const std::string ext = LowerExtension(path);
  for (const char *raw : kRaw)
    if (ext == raw) return true;
  return false;
}

// Drops the reason for a failure. Detect stores Unknown before opening the file and replaces it
// only on success, so an unreadable file and an unrecognised one look the same here.
FileType DetectFileType(const std::string &path) {
  return Guarded<FileType>(path, [&]() -> Result<FileType> {
           Result<FileType> r;
           r.status = Detect(path, &r.value);
           return r;
         }).value;
}

Result<ImageProperties> ReadProperties(const std::string &path) {
  return Guarded<ImageProperties>(path, [&] { return ReadPropertiesUnguarded(path); });
}

Result<PixelBuffer> ReadImage(const std::string &path, const DecodeOptions &options) {
  return Guarded<PixelBuffer>(path, [&] { return ReadImageUnguarded(path, options); });
}

// Shorthand for reading with default options apart from the layout.
Result<PixelBuffer> ReadImage(const std::string &path, PixelLayout layout) {
  DecodeOptions options;
  options.layout = layout;
  return ReadImage(path, options);
}

// Decodes the EXIF thumbnail in place of the full image when it is large enough and has the same
// shape. `props` must describe the file at `path`, since the shape test and the final turn use its
// size and orientation. A failure means that the caller has to read the image another way.
Result<PixelBuffer> ReadEmbeddedPreview(const std::string &path, const ImageProperties &props,
                                        uint32_t min_longer_side, PixelLayout layout) {
  return Guarded<PixelBuffer>(path, [&]() -> Result<PixelBuffer> {
    Result<PixelBuffer> result;
    if (props.type != FileType::JPEG || props.width == 0 || props.height == 0) {
      result.status = Fail(Code::NotAnImage, path, "no EXIF thumbnail");
      return result;
    }
    std::vector<uint8_t> bytes;
    if (!internal::ReadExifThumbnail(path, &bytes)) {
      result.status = Fail(Code::NotAnImage, path, "no EXIF thumbnail");
      return result;
    }
    // The source points into `bytes` without owning it, so the vector must live until the decode
    // below is done.
    const internal::Source source{nullptr, bytes.data(), bytes.size()};
    ImageProperties thumb;
    result.status = internal::ReadJpegProperties(source, path, &thumb);
    if (!result.ok()) return result;
    // Stored the way the main image is stored: the same shape within one thumbnail pixel.
    const uint64_t w = props.width, h = props.height, tw = thumb.width, th = thumb.height;
    // Comparing cross products avoids division. For a 6000 x 4000 image, a 160 x 107 thumbnail
    // gives 640000 and 642000; the difference of 2000 is within the shorter side, 4000, so it
    // passes. A 160 x 120 one gives 640000 and 720000 and is refused.
    const uint64_t cross_a = tw * h, cross_b = th * w;
    const uint64_t longer = tw > th ? tw : th;
    if (longer < min_longer_side || (cross_a > cross_b ? cross_a - cross_b : cross_b - cross_a) > (w > h ? w : h)) {
      result.status = Fail(Code::Unsupported, path, "EXIF thumbnail too small or of another shape");
      return result;
    }
    int reduction = 1;
    // Takes the strongest reduction that still meets the wanted size, rounding up. For a longer
    // side of 160 and a minimum of 80, 8 gives 20 and 4 gives 40, both too small; 2 gives 80 and
    // is used. If none fits, it stays 1.
    for (int r : {8, 4, 2}) {
      if ((longer + uint64_t(r) - 1) / uint64_t(r) >= min_longer_side) {
        reduction = r;
        break;
      }
    }
    result.status = internal::DecodeJpeg(source, path, layout, reduction, kMaxPixels, &result.value);
    if (!result.ok()) {
      result.value = PixelBuffer();
      return result;
    }
    // The main image's orientation is applied, because the thumbnail is taken to be stored the
    // same way round.
    if (props.orientation != 1) {
      Result<PixelBuffer> upright = ApplyOrientation(result.value, props.orientation);
      if (!upright.ok()) return upright;
      result.value = std::move(upright.value);
    }
    return result;
  });
}

// Names just the formats that can be written. Other extensions give Unknown, which WriteImage
// refuses as a type.
FileType WriteTypeForPath(const std::string &path) {
  const std::string ext = LowerExtension(path);
  if (ext == "jpg" || ext == "jpeg") return FileType::JPEG;
  if (ext == "png") return FileType::PNG;
  if (ext == "tif" || ext == "tiff") return FileType::TIFF;
  return FileType::Unknown;
}

// Guarded works on a Result, so the status travels with a dummy int that is dropped here.
Status WriteImage(const std::string &path, const PixelBuffer &image, FileType type, const WriteOptions &options) {
  return Guarded<int>(path, [&]() -> Result<int> { return {WriteImageUnguarded(path, image, type, options), 0}; })
      .status;
}

Status WriteJpeg(const std::string &path, const PixelBuffer &image, const WriteOptions &options) {
  return WriteImage(path, image, FileType::JPEG, options);
}

// For images too large to hold at once: the rows come from the callback while encoding. There is
// no PixelBuffer to vouch for the size, so it is checked here first, at 3 bytes per pixel.
Status WriteJpegRows(const std::string &path, uint32_t width, uint32_t height, const RowSource &row,
                     const WriteOptions &options) {
  const Status size = internal::CheckSize(width, height, 3, kMaxPixels, path);
  if (!size.ok()) return size;
  return Guarded<int>(path, [&]() -> Result<int> {
           return {WriteImageUnguarded(path, PixelBuffer(), FileType::JPEG, options, &row, width, height), 0};
         })
      .status;
}

Status WritePng(const std::string &path, const PixelBuffer &image, const WriteOptions &options) {
  return WriteImage(path, image, FileType::PNG, options);
}

Status WriteTiff(const std::string &path, const PixelBuffer &image, const WriteOptions &options) {
  return WriteImage(path, image, FileType::TIFF, options);
}

}  // namespace imageio
