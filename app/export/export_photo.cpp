// One photo of an export run: one output file for every style applied to it.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export_processor.h"
#include "image_file.h"
#include "image_transform.h"
#include "large_alloc.h"
#include "imageio.h"
#include "media_file_set.h"

struct CExportProcessor::PhotoRun {
  CMediaInfo *photo = nullptr;
  std::string path;
  bool large = false;
  CZBAutoPtr<CYUVImageData> yuv;  // the normal path's shared working image
  CResultFileSetMgr *results = nullptr;
  tagEXPORT_NOTIFY_INFO info;     // zeroed once per photo
};

bool CExportProcessor::ObtainWorkingImage(CMediaInfo *photo, CYUVImageData **yuv) {
  CZBAutoPtr<CImageData> image;
  if (photo->GetImageStatus() == kImageStateLoaded) photo->GetImage(&image);
  if (!image) {
    const std::optional<std::string> path = photo->GetPath();
    if (IsCancelled() || !path || LoadImageFile(path->c_str(), &image, 24) != 0) return false;
  }
  if (!image || !image->GetData() || IsCancelled()) return false;
  CZBAutoPtr<CYUVImageData> made = new CYUVImageData;
  if (!made->CreateFromImage(image)) return false;
  made->AddRef();
  *yuv = made.get();
  return true;
}

int32_t CExportProcessor::ExportPhoto(CMediaInfo *input, bool large, CYUVImageData *ready) {
  CCompareFileSetMgr *sets = m_pWindow ? m_pWindow->GetCompareSets() : nullptr;
  if (!m_pApp || !sets || !sets->m_pResultSet || !sets->m_pExportSet) return int32_t(0x80000008);
  PhotoRun run;
  run.photo = input;
  run.large = large;
  run.results = sets->m_pResultSet.get();
  if (!input) return 0;
  const std::optional<std::string> path = input->GetPath();
  struct stat st;
  if (!path || stat(path->c_str(), &st) != 0) {
    // Passed over like a photo whose detection never ended: said, and its files handled.
    std::vector<std::string> ids;
    input->GetStyleIdList(&ids);
    ++m_nSkippedPhotos;
    m_nHandledFiles += int32_t(ids.size());
    run.info.szText2 = path.value_or("");
    run.info.dwValue = uint32_t(m_nHandledFiles);
    PostNotice(kExportFailed, run.info);
    return 0;
  }
  run.path = *path;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!input->GetFaceInfoSet(&faces) || !faces) return 0;
  if (!large && ready) {
    if (IsCancelled()) return 0;
    run.yuv = ready;
  } else if (!large && !ObtainWorkingImage(input, &run.yuv)) {
    return 0;
  }
  std::vector<std::string> ids;
  input->GetStyleIdList(&ids);
  for (const std::string &id : ids)
    if (!ExportStyle(&run, id)) break;
  return 0;
}

bool CExportProcessor::ExportStyle(PhotoRun *run, const std::string &style_id) {
  if (IsCancelled()) return false;

  CZBAutoPtr<CStyleResource> style;
  std::string tag;
  if (strcasecmp(style_id.c_str(), kDIYStyleId) == 0) {
    run->photo->GetStyleResource(&style);
    tag = m_nNameRule == 0 ? "DIYTemp" : "2001";
  } else if (m_pApp->GetStyleByName(style_id, &style) && style) {
    tag = m_nNameRule == 0 ? style_id : style->GetFileTitle();
  }
  if (!style) {
    // A style gone from the presets fails alone; the photo's other styles still export.
    ++m_nHandledFiles;
    ++m_nFailedFiles;
    return true;
  }

  std::string out;
  if (!ExportMakeFileName(m_strFolder, run->path, tag, m_strExtension, &out)) {
    run->info.szText2 = run->path;
    // The large path ends the run, but not by cancelling, so the notice is still delivered.
    if (run->large) m_bAbort = true;
    PostNotice(kExportFailed, run->info);
    return false;
  }
  run->info.szText2 = out;
  run->info.dwValue = uint32_t(m_nHandledFiles);
  SetCurrentFile(out, m_nHandledFiles);
  PostNotice(kExportProgress, run->info);

  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&style->m_cleanup);
  op->SetEffectParams(&style->m_effect);
  SpotParams spots;
  if (run->photo->GetSpotParams(&spots)) op->SetSpotParams(&spots);

  CZBAutoPtr<CYUVImageData> yuv = run->yuv;
  if (run->large && !ObtainWorkingImage(run->photo, &yuv)) return false;
  CZBAutoPtr<CImageData> result;
  const HRESULT hr = m_pApp->RunProcessors(run->photo, yuv, op, &result);
  yuv = nullptr;
  // The large path keeps no spare whole-image buffers resident while the file is written.
  if (run->large) bigmem::ReleaseKept();
  if (IsCancelled()) return false;
  if (hr < 0 || !result) {
    ++m_nHandledFiles;
    ++m_nFailedFiles;
    return true;
  }

  // Created without replacing: a file that appeared since the name was made gets the next name.
  ZBImageSize written{};
  bool ok = false;
  for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
    // The source file's properties go into the written file.
    imageio::Result<imageio::Metadata> properties = imageio::ReadMetadata(run->path);
    std::unique_ptr<imageio::Metadata> meta;
    if (properties.ok()) meta = std::make_unique<imageio::Metadata>(std::move(properties.value));
    ok = FitImageSize(result, ZBImageSize{uint32_t(m_nMaxWidth), uint32_t(m_nMaxHeight)}, m_nQuality, out.c_str(),
                      &written, std::move(meta), true);
    struct stat st;
    if (ok || stat(out.c_str(), &st) != 0 || !ExportMakeFileName(m_strFolder, run->path, tag, m_strExtension, &out))
      break;
  }
  result = nullptr;
  if (!ok) {
    ++m_nHandledFiles;
    ++m_nFailedFiles;
    return true;
  }

  // A re-run keeps one file per photo and look: what an earlier run finished is not written twice.
  const std::string earlier = ExportEarlierCopy(m_strFolder, run->path, tag, m_strExtension, out, m_written);
  if (!earlier.empty() && unlink(out.c_str()) == 0) out = earlier;
  m_written.insert(out);

  uint64_t size = 0, time = 0;
  struct stat st;
  if (stat(out.c_str(), &st) == 0) {
    ReadFileAttributes(out.c_str(), &size, &time);
    m_nBytesWritten += uint64_t(st.st_size);
    ++m_nWrittenFiles;
    ExportSizeRecord record;
    record.width = written.width;
    record.height = written.height;
    run->results->AddResult(run->photo, run->path.c_str(), style_id.c_str(), out.c_str(), uint64_t(st.st_size), time,
                            record);
  }
  run->info.szText2 = out;
  run->info.szText1 = run->path;
  run->info.dwValue = uint32_t(m_nHandledFiles);
  PostNotice(kExportFileDone, run->info);
  ++m_nHandledFiles;
  return true;
}
