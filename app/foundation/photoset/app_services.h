// What the photo sets and their loaders read of the application framework object: the settings
// store, the file-extension service, the sample-photo set and resource folders. The application
// framework implements it and installs it for its lifetime; until then (and after) there is
// none, and the loaders' workers end without work, as they do without the framework object.
#pragma once

#include <string>

#include "file_ext_service.h"
#include "media_set.h"
#include "profile_helper.h"
#include "zb_unknown.h"

class IAppFrameworkServices {
 public:
  virtual ~IAppFrameworkServices() = default;
  // S_OK after handing out the settings store with a reference added; E_FAIL for a null out
  // pointer or no store.
  virtual HRESULT GetProfileHelper(CZBProfileHelper **out) = 0;
  // The file-extension service, or null.
  virtual CZBAutoPtr<CFileExtService> GetFileExtService() = 0;
  // The sample-photo set (CModelFileSetMgr; not referenced), or null.
  virtual CMediaSetSingleGroup *GetModelFileSetMgr() = 0;
  // The path of the resource folder of that name, or "" when there is none.
  virtual std::string GetFolderPathByFolderName(const char *name) = 0;
};

// The installed framework, or null. Any thread.
IAppFrameworkServices *GetAppFramework();
// Installs (null removes) the framework. The caller keeps it alive while installed and removes
// it only after stopping the workers that read it.
void SetAppFramework(IAppFrameworkServices *framework);
