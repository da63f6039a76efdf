// The region extractor's entry points while the extractor is not part of the library: the
// skin engine's video mode and region masks report QXR_ERR_NOT_AVAILABLE.
#include "qvs_region.h"

extern "C" {

int32_t QXR_Create(MMemMgrHandle, QXR_Handle *out) {
  if (out) *out = nullptr;
  return QXR_ERR_NOT_AVAILABLE;
}

void QXR_Release(QXR_Handle) {}

int32_t QXR_Image_Torvil(QXR_Handle, const QXRImage *, const QXRFaceInfo *, QXRMask *) {
  return QXR_ERR_NOT_AVAILABLE;
}

int32_t QXR_Video_Torvil(QXR_Handle, const QXRImage *, const QXRFaceInfo *, QXRMask *) {
  return QXR_ERR_NOT_AVAILABLE;
}

const QCF_Version *QXR_GetVersion(void) {
  static const QCF_Version kVersion = {1, 0, 0, 29, "Ovantis_Torvil_1.0.0.29", "3/29/2013",
                                       "Face region extractor (not built in)"};
  return &kVersion;
}

}  // extern "C"
