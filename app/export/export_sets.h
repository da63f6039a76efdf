// The export window's two photo sets: the source set (the photos to export, set 2) and the result
// set (set 3: one group per source photo, one result per style applied to it), held together by
// CCompareFileSetMgr so that photo i and group i belong together. Used on the main thread by the
// window and on the export worker by the processor; every list goes through its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media_info.h"
#include "media_set.h"
#include "thumb_loader.h"
#include "zb_unknown.h"

inline constexpr uint32_t kExportSourceSetId = 2;
inline constexpr uint32_t kExportResultSetId = 3;

// The five-word size record of a result: {flag 0, 0, 0, output width, output height}.
struct ExportSizeRecord {
  uint8_t flag = 0;
  uint32_t word1 = 0, word2 = 0;
  uint32_t width = 0, height = 0;
};

// One output file of one source photo and one of its styles.
class CResultMediaInfo : public CMediaInfo {
 public:
  // `source` is held without a reference (the source set holds it).
  CResultMediaInfo(CMediaInfo *source, const std::string &style_id)
      : CMediaInfo(kOwnerExportResult), m_pSource(source), m_strStyleId(style_id) {}

  CMediaInfo *GetSource() const { return m_pSource; }
  const std::string &GetStyleId() const { return m_strStyleId; }
  bool IsValid();
  void SetValid(bool valid);
  // The written file: path, size, time (microseconds since 1601) and image size; then valid.
  void SetResult(const std::string &path, uint64_t file_size, uint64_t modify_time, const ExportSizeRecord &size);
  // Not valid, empty path.
  void Reset();
  std::string GetResultPath();
  // The written file; none until it is written.
  std::optional<std::string> GetThumbSourcePath() override;
  ExportSizeRecord GetSizeRecord();
  uint64_t GetResultFileSize();
  uint64_t GetResultTime();

 private:
  CMediaInfo *const m_pSource;
  const std::string m_strStyleId;
  CZBLock m_Lock;  // guards the fields below
  bool m_bValid = false;
  std::string m_strResultPath;
  uint64_t m_nResultSize = 0;
  uint64_t m_nResultTime = 0;
  ExportSizeRecord m_size;
};

class CResultFileSetMgr;

// The results of one source photo; the group's name is the photo's path.
class CResultSingleGroup : public CMediaSetSingleGroup {
 public:
  CResultSingleGroup(uint32_t set_id, CResultFileSetMgr *owner) : CMediaSetSingleGroup(set_id), m_pOwner(owner) {}
  // Appends every result (results have no path, so none is refused as a duplicate).
  bool AddMediaInfoList(const std::vector<CMediaInfo *> &photos) override;
  // The first result whose style id equals `style_id` ignoring case, with a reference added.
  bool FindByStyleId(const std::string &style_id, CResultMediaInfo **out);
  int32_t CountValid();
  void ResetResults();
  // The source photo of the group's results (no reference), or null for an empty group.
  CMediaInfo *GetSourcePhoto();

 private:
  CResultFileSetMgr *const m_pOwner;  // no reference
};

class CResultFileSetMgr : public CMediaSetMultiGroup {
 public:
  CResultFileSetMgr() : CMediaSetMultiGroup(kExportResultSetId) {}

  // Makes the thumbnail loader of the written files (once). 1.
  HRESULT Init() override;
  HRESULT Uninit() override;
  // Loads the thumbnails of the written results; its results reach the set's listeners as
  // notification 6 with the written file's path.
  CThumbLoader *GetThumbLoader() { return m_pThumbLoader.get(); }
  // One group per photo (in order, stopping at the first null), one not-valid result per style id.
  void BuildFromPhotos(const std::vector<CMediaInfo *> &photos);
  // 0 for no name or no results; else the results go to the group of that name (made when
  // missing) and 1.
  int32_t AddGroup(const char *name, const std::vector<CMediaInfo *> &results);
  // Records a written file. The group is the one of `source` (the photo object) when given,
  // else the one named exactly `source_path`; the result is found by style id ignoring case.
  // False when either is missing.
  bool AddResult(CMediaInfo *source, const char *source_path, const char *style_id, const char *output_path,
                 uint64_t file_size, uint64_t modify_time, const ExportSizeRecord &size);
  void ResetResults();
  int32_t CountValidInCurrentGroup();
  // The group of a source photo object, with a reference added.
  bool FindGroupBySource(CMediaInfo *source, CResultSingleGroup **out);

 protected:
  CMediaSetSingleGroup *NewGroup() override { return new CResultSingleGroup(GetSetId(), this); }

 private:
  CZBAutoPtr<CThumbLoader> m_pThumbLoader;
};

class CExportFileSetMgr : public CMediaSetSingleGroup {
 public:
  CExportFileSetMgr() : CMediaSetSingleGroup(kExportSourceSetId) {}
  HRESULT Init() override { return 1; }
  HRESULT Uninit() override;
  // Drops every photo; the current and previous index become -1.
  void Clear();
};

class CCompareFileSetMgr : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Creates the sets that are missing and initialises them; 1.
  int32_t Init();
  void Uninit();
  // Both sets to position `index` (source photo and result group), when both exist.
  void SetCurrent(int32_t index, uint32_t value, bool force);
  void SetCurrentItem(int32_t group, int32_t item, uint32_t value, bool force);
  // The photos go to the source set, then to the result set's groups.
  void Fill(const std::vector<CMediaInfo *> &photos);

  CZBAutoPtr<CExportFileSetMgr> m_pExportSet;
  CZBAutoPtr<CResultFileSetMgr> m_pResultSet;
};
