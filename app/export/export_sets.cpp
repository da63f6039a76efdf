/*
 * Tracks an export as two parallel sets: the source photos, and for a photo a group of results
 * that start not valid and turn valid once a written file is recorded. Fill hands the photos to
 * both sets and BuildFromPhotos makes the groups; later AddResult looks up the group, then the
 * result by style id, and stores the file's data in it. Locks nest from group to result, and no
 * result method here calls back into its group. Init has to run before Fill or the position
 * setters, which do nothing while either set is missing.
 */
#include "export_sets.h"

#include <strings.h>

bool CResultMediaInfo::IsValid() {
  CZBAutoLock hold(m_Lock);
  return m_bValid;
}

void CResultMediaInfo::SetValid(bool valid) {
  CZBAutoLock hold(m_Lock);
  m_bValid = valid;
}

void CResultMediaInfo::SetResult(const std::string &path, uint64_t file_size, uint64_t modify_time,
                                 const ExportSizeRecord &size) {
  // One lock spans all five writes, so no getter sees the valid flag with the old path. Each
  // getter locks on its own, though, so two getters in a row can straddle a new SetResult.
  CZBAutoLock hold(m_Lock);
  m_strResultPath = path;
  m_nResultSize = file_size;
  m_nResultTime = modify_time;
  m_size = size;
  m_bValid = true;
}

// Size, time and size record keep their last values, so they mean something only while IsValid is
// true.
void CResultMediaInfo::Reset() {
  CZBAutoLock hold(m_Lock);
  m_bValid = false;
  m_strResultPath.clear();
}

std::string CResultMediaInfo::GetResultPath() {
  CZBAutoLock hold(m_Lock);
  return m_strResultPath;
}

std::optional<std::string> CResultMediaInfo::GetThumbSourcePath() {
  CZBAutoLock hold(m_Lock);
  // Both tests are needed because SetValid(true) raises the flag without supplying a path.
  if (!m_bValid || m_strResultPath.empty()) return std::nullopt;
  return m_strResultPath;
}

ExportSizeRecord CResultMediaInfo::GetSizeRecord() {
  CZBAutoLock hold(m_Lock);
  return m_size;
}

uint64_t CResultMediaInfo::GetResultFileSize() {
  CZBAutoLock hold(m_Lock);
  return m_nResultSize;
}

uint64_t CResultMediaInfo::GetResultTime() {
  CZBAutoLock hold(m_Lock);
  return m_nResultTime;
}

// True says the list was not empty, not that something was added: a list holding only nulls adds
// nothing and still returns true.
bool CResultSingleGroup::AddMediaInfoList(const std::vector<CMediaInfo *> &photos) {
  if (photos.empty()) return false;
  CZBAutoLock lock(m_Lock);
  for (CMediaInfo *photo : photos)
    if (photo) m_Photos.emplace_back(photo);
  return true;
}

bool CResultSingleGroup::FindByStyleId(const std::string &style_id, CResultMediaInfo **out) {
  if (!out) return false;
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &item : m_Photos) {
    // The cast relies on the group holding CResultMediaInfo objects only, which is what
    // BuildFromPhotos puts in.
    auto *result = static_cast<CResultMediaInfo *>(item.get());
    if (strcasecmp(result->GetStyleId().c_str(), style_id.c_str()) == 0) {
      // The reference is taken while the list is still locked, so the result stays alive for the
      // caller even if the group drops it afterwards. The caller has to release it.
      result->AddRef();
      *out = result;
      return true;
    }
  }
  return false;
}

int32_t CResultSingleGroup::CountValid() {
  CZBAutoLock lock(m_Lock);
  int32_t count = 0;
  for (CZBAutoPtr<CMediaInfo> &item : m_Photos)
    if (static_cast<CResultMediaInfo *>(item.get())->IsValid()) ++count;
  return count;
}

void CResultSingleGroup::ResetResults() {
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &item : m_Photos) static_cast<CResultMediaInfo *>(item.get())->Reset();
}

CMediaInfo *CResultSingleGroup::GetSourcePhoto() {
  CZBAutoLock lock(m_Lock);
  // The first result speaks for the group, since BuildFromPhotos gives the same photo to each
  // result it makes in one pass.
  return m_Photos.empty() ? nullptr : static_cast<CResultMediaInfo *>(m_Photos.front().get())->GetSource();
}

HRESULT CResultFileSetMgr::Init() {
  if (!m_pThumbLoader) {
    m_pThumbLoader = new CThumbLoader(this, GetObserver());
    m_pThumbLoader->Init();
  }
  return 1;
}

HRESULT CResultFileSetMgr::Uninit() {
  // The loader was built with this set and its observer, so it is stopped before the listeners are
  // cleared and the base class is torn down.
  if (m_pThumbLoader) {
    m_pThumbLoader->Uninit();  // waits for a run in progress
    m_pThumbLoader = nullptr;
  }
  ClearListeners();
  return CMediaSetMultiGroup::Uninit();
}

void CResultFileSetMgr::BuildFromPhotos(const std::vector<CMediaInfo *> &photos) {
  for (CMediaInfo *photo : photos) {
    if (!photo) break;
    std::vector<std::string> ids;
    photo->GetStyleIdList(&ids);
    // Owns the new results while the plain pointers in `results` travel to AddGroup; without it
    // nothing would hold them until the group takes its own references.
    std::vector<CZBAutoPtr<CMediaInfo>> held;
    std::vector<CMediaInfo *> results;
    for (const std::string &id : ids) {
      held.emplace_back(new CResultMediaInfo(photo, id));
      results.push_back(held.back().get());
    }
    const std::optional<std::string> path = photo->GetPath();
    // A photo without a path or without styles gets no group, because AddGroup refuses a null name
    // and an empty list.
    AddGroup(path ? path->c_str() : nullptr, results);
  }
}

int32_t CResultFileSetMgr::AddGroup(const char *name, const std::vector<CMediaInfo *> &results) {
  if (!name || results.empty()) return 0;
  return AddMediaInfoList(name, results) ? 1 : 0;
}

bool CResultFileSetMgr::FindGroupBySource(CMediaInfo *source, CResultSingleGroup **out) {
  if (!source || !out) return false;
  for (int32_t i = 0, n = GetGroupCount(); i < n; ++i) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    if (!GetGroupAt(i, &group)) break;
    auto *results = static_cast<CResultSingleGroup *>(group.get());
    // Compares object addresses, not paths, so another photo object with the same path does not
    // match.
    if (results->GetSourcePhoto() == source) {
      results->AddRef();
      *out = results;
      return true;
    }
  }
  return false;
}

bool CResultFileSetMgr::AddResult(CMediaInfo *source, const char *source_path, const char *style_id,
                                  const char *output_path, uint64_t file_size, uint64_t modify_time,
                                  const ExportSizeRecord &size) {
  if (!style_id || !output_path) return false;
  CZBAutoPtr<CResultSingleGroup> group;
  // A given source decides alone: if it has no group the call fails, even when `source_path` names
  // an existing one.
  if (source) {
    if (!FindGroupBySource(source, &group)) return false;
  } else {
    CZBAutoPtr<CMediaSetSingleGroup> named;
    if (!source_path || !FindGroupByName(source_path, &named)) return false;
    group = static_cast<CResultSingleGroup *>(named.get());
  }
  CZBAutoPtr<CResultMediaInfo> result;
  if (!group->FindByStyleId(style_id, &result)) return false;
  result->SetResult(output_path, file_size, modify_time, size);
  return true;
}

void CResultFileSetMgr::ResetResults() {
  for (int32_t i = 0, n = GetGroupCount(); i < n; ++i) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    if (!GetGroupAt(i, &group)) break;
    static_cast<CResultSingleGroup *>(group.get())->ResetResults();
  }
}

int32_t CResultFileSetMgr::CountValidInCurrentGroup() {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  // A negative return or a null group means there is no current group, which counts as 0.
  if (GetCurrentGroup(&group) < 0 || !group) return 0;
  return static_cast<CResultSingleGroup *>(group.get())->CountValid();
}

HRESULT CExportFileSetMgr::Uninit() {
  ClearListeners();
  Clear();
  return 0;
}

void CExportFileSetMgr::Clear() {
  // List and both indexes change under one lock, so no index is left pointing into the emptied
  // list.
  CZBAutoLock lock(m_Lock);
  m_Photos.clear();
  m_nCurrent = -1;
  m_nPrevious = -1;
}

// Uninit nulls both pointers, so a later Init starts with fresh sets; a set that already exists is
// kept and only initialised again.
int32_t CCompareFileSetMgr::Init() {
  if (!m_pExportSet) m_pExportSet = new CExportFileSetMgr;
  m_pExportSet->Init();
  if (!m_pResultSet) m_pResultSet = new CResultFileSetMgr;
  m_pResultSet->Init();
  return 1;
}

void CCompareFileSetMgr::Uninit() {
  if (m_pExportSet) m_pExportSet->Uninit();
  m_pExportSet = nullptr;
  if (m_pResultSet) m_pResultSet->Uninit();
  m_pResultSet = nullptr;
}

void CCompareFileSetMgr::SetCurrent(int32_t index, uint32_t value, bool force) {
  if (!m_pExportSet || !m_pResultSet) return;
  m_pExportSet->SetCurrentIndex(index, value, force);
  m_pResultSet->SetCurrentGroup(index, value, force);
}

void CCompareFileSetMgr::SetCurrentItem(int32_t group, int32_t item, uint32_t value, bool force) {
  // Requiring both sets keeps one from moving alone. With group 2 and item 1, the source set goes
  // to photo 2 and the result set to item 1 of group 2.
  if (!m_pExportSet || !m_pResultSet) return;
  m_pExportSet->SetCurrentIndex(group, value, force);
  m_pResultSet->SetCurrentIndex(group, item, value, force);
}

void CCompareFileSetMgr::Fill(const std::vector<CMediaInfo *> &photos) {
  if (!m_pExportSet || !m_pResultSet) return;
  m_pExportSet->AddMediaInfoList(photos);
  m_pResultSet->BuildFromPhotos(photos);
}
