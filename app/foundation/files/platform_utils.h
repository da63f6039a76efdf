// Free functions over the platform's files, folders, images, plug-ins, network and locale:
// whole-file reading and writing, the support folder, resource paths, decoding an image file
// into plain rows, plug-in loading with look-up by name, network reachability, the preferred
// language, UUID text and UTF-16 helpers. None throws; failures are null, false or 1001 results
// or untouched outputs. Any thread.
//
// The key-value file "MainIni.plist" and property-list values live with the settings store
// (plist_file.h: GetPlistValue, SetPlistValue, GetMainIniValue, SetMainIniValue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "draw.h"
#include "imageio.h"

// The whole file in a new block (released with free) and its size; null when the file cannot
// be opened or read, is not a regular file, or is empty (then *out_size is 0).
uint8_t *ReadWholeFile(const char *path, size_t *out_size);

// Replaces the file with the bytes: written to a temporary file beside it and renamed over it,
// so a failure leaves the old file whole. False when nothing could be written.
bool WriteWholeFile(const char *path, const void *buffer, size_t size);

// Writes `height` rows of ((width × 24 + 31) / 32) × 4 bytes from `buffer` (24-bit rows at their
// pitch) to `path`, replacing it as WriteWholeFile does. 0, or 1001 when it cannot be written.
int WriteRawRows(const uint8_t *buffer, uint32_t width, uint32_t height, const char *path);

// The user's support folder, created with its missing parents; empty when there is none.
std::string GetAppSupportFolder();

// The path of `file_name` in the resource sub-folder `sub_folder` ("" for the top). Names match
// the resources ignoring case; a path that does not exist is built as given. Empty without an
// application folder, or when either part is absolute or climbs out with "..".
std::string GetResourceFilePath(const char *sub_folder, const char *file_name);

// Decodes the first image of a file, upright, into a new zeroed block (released with free):
// colour images as blue-green-red rows (*out_bits 24), 8-bit images (grey or palette) as grey
// rows (*out_bits 8); rows top first at their 4-byte pitch. Other depths, unreadable files and
// null outputs: nothing is written.
void LoadImageFileToBuffer(const char *path, uint8_t **out_pixels, int *out_width, int *out_height, int *out_bits);

// The first image of the file, upright, as a platform image (24 bits, 32 bits premultiplied
// with alpha, or grey for 8-bit images), and its properties when `out_properties` is given;
// null (properties untouched) when it cannot be decoded.
files::ImageRef CreateImageFromURL(const char *path, imageio::ImageProperties *out_properties = nullptr);
// The same for the resource "<name>.<ext>" at the top of the resources.
files::ImageRef CreateImageFromResource(const char *name_with_extension);

// A new image of the same size (sides exchanged for 90 and −90) with the old one drawn turned
// counter-clockwise by `degrees` about the centre; 0 gives the same image back.
files::ImageRef RotateImage(const files::ImageRef &image, int degrees);

// Packed YUYV of the image (drawn into RGBA rows first) in a new block of 2 × width × height
// bytes, and when `out_i420` is given its I420 planes in a new block of
// (((width × 24 + 31) / 32) × 4 × height) / 2 bytes; both released with free. Width and height
// are rounded down to even by the conversions. Nothing is written on failure.
void NSImageToYUV(const files::ImageRef &image, uint8_t **out_yuyv, uint8_t **out_i420);

// Writes the image as a JPEG file at the highest quality (replacing the file atomically).
bool SaveImageAsJPEG(const files::ImageRef &image, const char *path);

// A plug-in loaded from the application folder: "Contents/<relative path>", by absolute path only.
struct LumettaBundle;
// Null when there is no application folder, the path is absolute or climbs out with "..", the
// file is missing, or it cannot be loaded.
LumettaBundle *LoadBundle(const char *relative_path);
// The address of the exported function `name`, or null.
void *GetBundleFunction(LumettaBundle *bundle, const char *name);
// Unloads the plug-in; null does nothing. 1, as releasing any platform object.
int ReleaseBundle(LumettaBundle *bundle);

// Reachability decision over the flags of netreach.h: reachable and either no connection is
// needed or it is made on traffic or on demand without the user.
bool IsReachableByFlags(uint32_t flags);
// The Internet can be reached now (the zero address, as the network monitor sees it).
bool IsNetworkReachable();

// The first of the user's preferred languages as a tag such as "en-US" (from LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG); "en" for the C locale.
std::string GetPreferredLanguage();

// Writes the 36 characters of a new random UUID's upper-case text (no terminator).
void CreateUUIDChars(char16_t *out);

// Code units before the terminating 0; 0 for null.
size_t WStrLen(const char16_t *text);
// Copies up to and including the terminating 0; returns destination. Null arguments copy nothing.
char16_t *WStrCopy(char16_t *destination, const char16_t *source);
