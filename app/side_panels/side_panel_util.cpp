/*
 * Wrappers that let the side panels set element state, send usage actions, ask questions and log
 * edit records without checking for null first, plus the base panel's constructor and show
 * bookkeeping. The setters compare with the element's current state and write only on a
 * difference. AskYesNo goes through AskCritical, which fetches its message and button captions
 * through Text.
 */
#include "side_panel_util.h"

#include <strings.h>

#include <cstring>

#include "side_panel_base.h"

namespace side_panels {

void SetVisible(PubQuindle::Element *e, bool on) {
  if (e && (e->GetVisible() != 0) != on) e->SetVisible(on ? 1 : 0);
}

void SetChecked(PubQuindle::CheckBox *box, bool on) {
  if (box && (box->IsChecked() != 0) != on) box->SetChecked(on ? 1 : 0);
}

bool IsChecked(PubQuindle::Object *sender) {
  auto *box = dynamic_cast<PubQuindle::CheckBox *>(sender);
  return box && box->IsChecked();
}

void TrackByte(CAppFramework *framework, uint32_t code, uint8_t value) {
  if (framework) framework->TrackAction(code, 1, &value);
}

std::string Text(CAppFramework *framework, const char *id) { return framework ? framework->Text(id) : std::string(); }

int AskCritical(CAppFramework *framework, const char *message_id, const std::vector<const char *> &button_ids) {
  if (!framework || !framework->GetUI()) return 0;
  shellui::AlertSpec spec;
  spec.message = Text(framework, message_id);
  for (const char *id : button_ids) spec.buttons.push_back(Text(framework, id));
  spec.style = shellui::AlertStyle::kCritical;
  spec.title = framework->GetAppTitle().value_or("");
  // Alert results count up from kAlertFirstButton, so the difference is an index into button_ids.
  // AskYesNo lists "IDS_YES" second and tests for 1; the 0 returned without a UI therefore reads
  // as no.
  return framework->GetUI()->RunAlert(spec).result - shellui::kAlertFirstButton;
}

bool AskYesNo(CAppFramework *framework, const char *message_id) {
  return AskCritical(framework, message_id, {"IDS_NO", "IDS_YES"}) == 1;
}

std::string DescribeRecords(const CleanupParams *cleanup, const EffectParams *effect) {
  if (!cleanup || !effect) return "none";
  std::string out = "cleanup " + std::to_string(cleanup->EnableCleanup) + "/" + std::to_string(effect->EnableCleanup) +
                    " makeup " + std::to_string(effect->EnableMakeup);
  if (cleanup->ManualFaceCleanup.Enable)
    out += " ManualFaceCleanup {1, " + std::to_string(cleanup->ManualFaceCleanup.nIntensity) + "}";
  const auto *bytes = reinterpret_cast<const uint8_t *>(effect);
  for (const EffectBlockInfo &block : kEffectBlocks) {
    // The first byte at a block's offset is its on switch; blocks switched off leave no trace in
    // the line.
    if (!bytes[block.offset]) continue;
    out += std::string(" ") + block.section;
    // The form is chosen by block size alone: a block as large as _TagEffectLevel prints the
    // strength stored four bytes in, any other just its section name.
    if (block.size == sizeof(_TagEffectLevel)) {  // the slider effects: switch, strength, level
      int32_t strength;
      std::memcpy(&strength, bytes + block.offset + 4, sizeof strength);
      out += " {1, " + std::to_string(strength) + "}";
    }
  }
  return out;
}

bool SameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace side_panels

CSidePanelBase::CSidePanelBase(CAppFramework *framework, PubQuindle::Element *root, CSidePanelMgr *owner)
    : framework_(framework), owner_(owner) {
  if (root) SetRootElement(root);
}

// Returns true only when the visibility really changes. A repeated call returns false and leaves
// the stored context as it was, even if a different one is passed.
bool CSidePanelBase::StoreShow(bool visible, intptr_t context) {
  if (visible == visible_) return false;
  visible_ = visible;
  context_ = context;
  side_panels::SetVisible(GetRootElement(), visible);
  return true;
}
