// The singleton that hands out the framework object and the application folder's paths.
// Main thread only.
#pragma once

#include <string>

class CAppFramework;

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
