// The singleton that hands out the framework object and the application folder's paths.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CAppFramework;
namespace PubQuindle {
struct tagBITMAPINFOHEADER;
}

// Fills a 40-byte bitmap header for a width × height bitmap of 8, 24 or 32 bits: image size
// ((bits × width + 31) / 32) × 4 × height, one plane, no compression. 0, or 0x80000008 for a zero
// side, another bit count or a null header.
int32_t InitBitmapInfoHeader(int32_t width, int32_t height, uint16_t bit_count,
                             PubQuindle::tagBITMAPINFOHEADER *header);

class CommonController {
 public:
  static CommonController &sharedInstance();
  // The framework object the delegate made, or null before launch and after terminate.
  CAppFramework *GetAppFramework() const { return framework_; }
  void SetAppFramework(CAppFramework *framework) { framework_ = framework; }
  // The resource folder of that name in the application folder ("UI", "SampleFolder"),
  // matched without regard to case; "" when there is none.
  static std::string GetFolderPathByFolderName(const char *name);
  // The application folder's resource folder; "" without an application folder.
  static std::string GetResourcePath();
  // The version of this build ("0.1.0").
  static std::string GetVersion();

 private:
  CAppFramework *framework_ = nullptr;
};
