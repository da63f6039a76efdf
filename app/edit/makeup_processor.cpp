// The makeup processor's stand-in pass.
#include "makeup_processor.h"

#include <new>

#include "image_data.h"

int32_t CMakeupProcessor::ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                       CYUVImageData **out) {
  if (!photo || !source || !op || !out) return E_FAIL;
  auto *copy = new (std::nothrow) CYUVImageData;
  if (!copy) return E_FAIL;
  copy->AddRef();
  if (!copy->CopyFrom(&source->GetYUVImage())) {
    copy->Release();
    return E_FAIL;
  }
  *out = copy;
  return S_OK;
}
