// The export photo grid of the settings page: one group per source photo of the export set,
// one item per result (a style applied to it) on the shell's multi-template-grid adapter. An
// item looks disabled until its file is written and, once written, opens the compare page.
// Main thread only.
#pragma once

#include <string>

#include "export_sets.h"
#include "mtg_adapters.h"

class CExportDlg;
class CExportGridSink;
class CPBImageData;

inline constexpr const char *kExportDIYStyleId = "D0B801FD-00F7-4624-9FA2";

// Which picture an item shows: the written file's thumbnail, the source photo's, the
// placeholder; kKeep when the thumbnail is final already.
enum class ExportThumbChoice { kKeep, kResult, kSource, kPlaceholder };
ExportThumbChoice ChooseExportThumb(CResultMediaInfo *result, bool final_thumb);
// The item's caption: the style id, or the custom style's name for the temporary custom style.
std::string ExportItemTitle(const std::string &style_id, const std::string &diy_name);
// The photo's file name without folder and extension.
std::string ExportPhotoTitle(const std::string &path);

class CExportMTGDataItem : public CMTGItemBase {
 public:
  CExportMTGDataItem(CExportDlg *dlg, CResultMediaInfo *result);
  ~CExportMTGDataItem() override;
  void CustomizeUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                   PubQuindle::Element *element) override;
  void DidCreateUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                   PubQuindle::Element *element) override;
  void WillDestroyUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                     PubQuindle::Element *element) override;
  void OnClicked(PubQuindle::MultiTemplateGridIndex index) override { OpenCompare(index); }
  void OnDblClicked(PubQuindle::MultiTemplateGridIndex index) override { OpenCompare(index); }
  // Release: unbound, thumbnail dropped, logic and result forgotten.
  void ReleaseItem();
  // Shows the thumbnail, the caption and the disabled look of the result.
  void Refresh();
  CResultMediaInfo *GetResult() const { return m_pResult; }
  // What the picture last showed (tests).
  ExportThumbChoice LastThumb() const { return m_lastThumb; }
  bool IsFinalThumb() const { return m_bFinalThumb; }
  CPBImageData *GetThumb() const { return m_pThumb.get(); }

 private:
  void OpenCompare(PubQuindle::MultiTemplateGridIndex index);
  void UpdateThumb();
  void Unbind();
  void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  CExportDlg *m_pDlg;
  CResultMediaInfo *m_pResult;  // the result set holds it
  PubQuindle::Element *m_parts[4] = {};  // "Txt_TitleName", "Img_Pic", "Pan_Disable", "Item_Roll"
  CZBAutoPtr<CPBImageData> m_pThumb;
  ExportThumbChoice m_lastThumb = ExportThumbChoice::kKeep;
  bool m_bFinalThumb = false;
  bool m_bHooked = false;
};

class CExportMTGDataArray : public CMTGItemArrayBase {
 public:
  CExportMTGDataArray(CExportDlg *dlg, CMediaInfo *source) : m_pDlg(dlg), m_pSource(source) {}
  ~CExportMTGDataArray() override;
  void RemoveAllItems() override;
  void DidCreateTitle(PubQuindle::MultiTemplateGridData *, long group, PubQuindle::Element *element) override;
  void WillDestroyTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *) override { UnbindTitle(); }
  void CustomizeTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *element) override;
  void RefreshTitle();
  void RefreshItems();
  CMediaInfo *GetSource() const { return m_pSource; }
  CExportMTGDataItem *PeekExportItem(long i) const { return static_cast<CExportMTGDataItem *>(PeekItem(i)); }
  // The failure panel's visibility and its text, as last set (tests).
  bool FailShown() const { return m_bFailShown; }

 private:
  void UnbindTitle();

  CExportDlg *m_pDlg;
  CMediaInfo *m_pSource;  // the export set holds it
  PubQuindle::Element *m_parts[3] = {};  // "Txt_TitleName", "Chk_Expand", "Pan_Fail"
  long m_nGroup = -1;
  bool m_bShowExpand = true;
  bool m_bFailShown = false;
};

// The groups of the result set paired with the photos of the export set; null without both.
CMTGArrayArray *BuildExportGroups(CExportDlg *dlg);

class CExportMultiGridMgr : public CMyMultiTemplateGridNew {
 public:
  CExportMultiGridMgr(PubQuindle::MultiTemplateGrid *grid, CExportDlg *dlg);
  ~CExportMultiGridMgr() override;
  bool Init() override;
  void Uninit() override;
  void OnVisibleItemsChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void RefreshResult(const std::string &output_path);
  void RefreshVisible();
  void ReloadVisibleThumbnails();
  void RemoveResult(const std::string &source_path, const std::string &output_path);
  // The face detector's end of detection for a photo path.
  void OnDetectionFinished(const std::string &path);

 private:
  void VisibleRange(PubQuindle::MultiTemplateGridIndex *first, PubQuindle::MultiTemplateGridIndex *last);
  CExportMTGDataArray *ExportGroup(long g) const { return static_cast<CExportMTGDataArray *>(GetGroup(g)); }
  CExportDlg *m_pDlg;
  CZBAutoPtr<CExportGridSink> m_pSink;  // the listener records' object
};
