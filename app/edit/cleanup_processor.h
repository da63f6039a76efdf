// The clean-up processor: the program's one user of the face engine library. It opens the library
// by absolute path from the application folder, binds its functions by name, owns one engine
// with its memory, and uses it for skin softening of all faces and for the photo's skin mask.
#pragma once

#include <cstdint>
#include <string>

#include "calyface.h"
#include "edit_processor_base.h"
#include "mmem.h"

class CFaceInfoSet;

class CCleanupProcessor : public CEditProcessorBase {
 public:
  // Engine memory: the pool buffer and the work area the engine is created with.
  static constexpr size_t kPoolBytes = 52428800;
  static constexpr size_t kWorkAreaBytes = 1268480;

  CCleanupProcessor() = default;
  // Releases the engine when Uninit was not called; closes the library.
  ~CCleanupProcessor() override;

  // Opens the library, binds its functions and creates the engine; false, with no engine, when
  // the library or a name is missing or memory runs out.
  bool Init() override;
  // Releases the engine, destroys the pool and frees both buffers.
  void Uninit() override;
  // Skin softening of every face of the photo on a copy of `source`, and the photo's skin mask
  // taken from or pushed into the engine. 0 and the copy in *out, or 0x80000008.
  int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) override;
  // The engine's skin mask of all faces stored in the photo. 0 or 0x80000008.
  int32_t ComputeSkinMask(CMediaInfo *photo, CYUVImageData *yuv, CEditOperation *op);

  // The engine's roll angle of a detector orientation code: 0, 90, 180, 270 or -1.
  static int32_t OrientationToAngle(int32_t code);

  // The library's path: the application folder's frameworks folder and the library's file name.
  static std::string LibraryPath();
  bool HasEngine() const { return m_hEngine != nullptr; }
  // Stores the engine's mask in the photo, each value below 255 raised by one (0 stays free for
  // "no mask"). False when the mask is empty or memory runs out.
  static bool StoreMask(CMediaInfo *photo, const QCF_SkinMask &mask);

 private:
  struct Functions {
    QCF_Result (*GetSkinMask)(QCF_Handle, int32_t, QCF_SkinMask *);
    QCF_Result (*SetSkinMask)(QCF_Handle, int32_t, const QCF_SkinMask *);
    QCF_Result (*Create)(MMemMgrHandle, const QCF_CreateConfig *, QCF_Handle *);
    QCF_Result (*Release)(QCF_Handle);
    QCF_Result (*ResetFaceInImage)(QCF_Handle, const EngineImage *, const QCF_FaceInfo *, const QCF_FeaturePoints *,
                                   QCF_Param *, QCF_FeatureSet *, uint32_t);
    QCF_Result (*UpdateFaceInfo)(QCF_Handle, const EngineImage *, const QCF_FaceInfo *, const QCF_FeatureSet *,
                                 const QCF_Param *, QCF_Param *, QCF_FeatureSet *);
    QCF_Result (*Process)(QCF_Handle, const EngineImage *, const QCF_Param *, const QCF_FeatureSet *, EngineImage *,
                          QCF_ProgressCallback, void *);
    QCF_Result (*GetCallStatus)(QCF_Handle, QCF_CallStatus *);
    MMemMgrHandle (*PoolCreate)(void *, size_t);
    void (*PoolDestroy)(MMemMgrHandle);
  };

  // The faces of `faces` (at most eight; all, selected or not) as the engine takes them.
  bool BuildFaceInfo(CFaceInfoSet *faces, QCF_FaceInfo *info, QCF_FeaturePoints *points);
  // Resets the faces over `image` and hands the engine the softening switch and level of `op`'s
  // clean-up record. False on an engine failure.
  bool SetUpFaces(CMediaInfo *photo, const EngineImage *image, CEditOperation *op, QCF_Param *param,
                  QCF_FeatureSet *features);
  static void SetSoftening(const CEditOperation *op, QCF_Param *param);
  // Writes the engine's failing or missing steps of its last call to standard error.
  void LogCallStatus(const char *call) const;

  void *m_hLibrary = nullptr;
  Functions m_fn{};
  QCF_Handle m_hEngine = nullptr;
  MMemMgrHandle m_hPool = nullptr;
  void *m_pPoolBuffer = nullptr;
  void *m_pWorkArea = nullptr;
  QCF_CreateConfig m_createConfig{};
  QCF_Point m_points[QCF_MAX_FACES][QCF_MAX_POINTS] = {};
};
