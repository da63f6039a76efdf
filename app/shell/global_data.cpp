/*
 * Replaces or zeroes the shown size and the centre point together, in one heap object made on
 * first use.
 */
#include "global_data.h"

GlobalData *GlobalData::shareInstance() {
  static GlobalData *instance = new GlobalData;
  return instance;
}

void GlobalData::clearShowImageInfo() {
  showImageSize_ = {};
  centerImagePoint_ = {};
}

void GlobalData::updateShowImageSize(lumetta::platform::IVSize size, lumetta::platform::IVPoint centre) {
  showImageSize_ = size;
  centerImagePoint_ = centre;
}
