// The face engine handle: create, release, version records and result texts.
#include <cstring>

#include "belvane.h"
#include "qcf_internal.h"
#include "visora.h"

namespace {

// Owns the life of an engine handle and the lookups that need little or none of its state.
// QCF_Create takes the record from the caller's pool, zeroes it, fills in the configuration and
// allocates the two per-face arrays. QCF_Release gives these back and also tears down the
// sub-engines, mask and models that the handle has gathered since. The zeroing is what lets
// release work on a partly built handle, so a caller must release any non-null handle it received,
// even one that came with an error.
const QCF_Version kIntegrateVersion = {1, 1, 0, 1, "Ovantis CalyFace 1.0.0", "2026-12-16",
                                       "Copyright Ovantis. All rights reserved."};

struct ResultEntry {
  QCF_Result code;
  const char *text;
};

const ResultEntry kResultTexts[] = {
    {QCF_OK, "success"},
    {QCF_ERR_PARAM, "bad argument"},
    {QCF_ERR_NULL_ENGINE, "null engine"},
    {QCF_ERR_FORMAT, "unsupported image format"},
    {QCF_ERR_MISMATCH, "source and destination differ"},
    {QCF_ERR_NO_MEMORY, "memory pool exhausted"},
    {QCF_ERR_UPDATE_REFUSED, "face information update refused"},
    {QCF_ERR_NO_SKIN_MASK, "no skin mask"},
    {QCF_ERR_NO_POINTS, "feature points missing"},
    {QCF_ERR_UPDATE_FACE, "face information update refused"},
    {QCF_ERR_TEMPLATE, "bad style-template record"},
    {QCF_ERR_ALL_FACES, "single face addressed in all-faces mode"},
};

}  // namespace

extern "C" {

const char *QCF_ResultText(QCF_Result code) {
  for (const auto &e : kResultTexts)
    if (e.code == code) return e.text;
  return "unknown result";
}

const QCF_Version *QCF_GetIntegrateVersion(void) { return &kIntegrateVersion; }

const QCF_Version *QCF_GetConfigVersion(QCF_Handle handle) {
  // Shared by all handles and overwritten on each call, as the interface says.
  static QCF_Version config_version;
  if (!handle) return nullptr;
  config_version = kIntegrateVersion;
  // Points into the handle instead of copying the text, so the record's version must not be read
  // once the handle is released.
  config_version.version = handle->style_text;
  return &config_version;
}

QCF_Result QCF_Create(MMemMgrHandle pool, const QCF_CreateConfig *config, QCF_Handle *out) {
  JPrintf("\n=============QCF_Create============\n");
  if (!out) return QCF_ERR_PARAM;
  *out = nullptr;
  auto *h = static_cast<QCF_Engine *>(qcfJMemAlloc(pool, sizeof(QCF_Engine)));
  if (!h) return QCF_ERR_NO_MEMORY;
  qcfJMemSet(h, 0, sizeof *h);
  h->pool = pool;  // set first so a partly built handle can be released
  if (config) h->config = *config;
  // A caller without a block gets the one shipped beside the library.
  if (!h->config.model_data) {
    // qcfDefaultModels writes both on success and on failure, so the log line below may read them
    // either way.
    const void *data;
    int32_t size;
    if (qcfDefaultModels(&data, &size))
      h->config.model_data = const_cast<void *>(data), h->config.model_data_size = size;
    JPrintf(data ? "Default model data: %d bytes\n" : "Default model data: none found\n", size);
  }

  h->features = static_cast<QCF_FaceFeatures *>(qcfJMemAlloc(pool, sizeof(QCF_FaceFeatures) * QCF_MAX_FACES));
  if (h->features) {
    qcfJMemSet(h->features, 0, sizeof(QCF_FaceFeatures) * QCF_MAX_FACES);
    h->iris = static_cast<QCF_Iris *>(qcfJMemAlloc(pool, sizeof(QCF_Iris) * QCF_MAX_FACES));
  }
  // One test covers both failures: if the features array failed, the iris array was never tried
  // and is still null from the zeroing. The handle goes out despite the error so that the caller
  // can release it.
  if (!h->iris) {
    *out = h;
    return QCF_ERR_NO_MEMORY;
  }
  qcfJMemSet(h->iris, 0, sizeof(QCF_Iris) * QCF_MAX_FACES);

  JPrintf("CalyFace: %s (%s)\n", kIntegrateVersion.version, kIntegrateVersion.build_date);
  *out = h;
  return QCF_OK;
}

QCF_Result QCF_Release(QCF_Handle h) {
  JPrintf("\n=============QCF_Release============\n");
  if (!h) return QCF_OK;
  // Kept in a local because the handle itself is the last thing freed through this pool.
  MMemMgrHandle pool = h->pool;
  if (h->features) {
    for (int i = 0; i < QCF_MAX_FACES; ++i) {
      // One point buffer per face, pointed at by its first group.
      qcfJMemFree(pool, h->features[i].groups[0].points);
      qcfJMemSet(&h->features[i], 0, sizeof h->features[i]);
    }
  }
  qcfJMemFree(pool, h->features);
  qcfJMemFree(pool, h->iris);
  h->features = nullptr;
  h->iris = nullptr;
  for (auto &engine : h->skin) {
    QVS_UnInit(engine);
    engine = nullptr;
  }
  for (auto &engine : h->makeup) {
    QBV_UnInitialEngine(engine);
    engine = nullptr;
  }
  qcfFreeMergedMask(h);
  qcfReleaseModels(h);
  qcfJMemFree(pool, h);
  return QCF_OK;
}

}  // extern "C"
