// The makeup processor: the retouch engines, the makeup engine and face reshaping over the
// clean-up stage's output. Until those engines are wired in, it hands out an unchanged copy.
#pragma once

#include "edit_processor_base.h"

class CMakeupProcessor : public CEditProcessorBase {
 public:
  int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) override;
};
