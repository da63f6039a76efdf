// Small helpers of the side panels: element look-up, usage actions, texts and the critical
// alerts they ask with. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_framework.h"
#include "cleanup_params.h"
#include "effect_params.h"
#include "quindle/Button.h"
#include "quindle/Element.h"

namespace side_panels {

// The element `name` under `root` with a reference added, as T; null when missing or of
// another kind.
template <class T = PubQuindle::Element>
T *FindAs(PubQuindle::Element *root, const char *name) {
  PubQuindle::Element *found = nullptr;
  if (!root || !name || !root->FindElement(name, &found) || !found) return nullptr;
  if (T *typed = dynamic_cast<T *>(found)) return typed;
  found->Release();
  return nullptr;
}

template <class T>
void ReleaseElement(T *&e) {
  if (e) e->Release();
  e = nullptr;
}

// A tree loaded here: out of its parent, torn down (its own cycles broken) and our reference given back.
template <class T>
void DestroyTree(T *&e, PubQuindle::Element *parent) {
  if (!e) return;
  if (parent) parent->RemoveChild(e);
  e->Destroy();
  e = nullptr;
}

void SetVisible(PubQuindle::Element *e, bool on);
void SetChecked(PubQuindle::CheckBox *box, bool on);
bool IsChecked(PubQuindle::Object *sender);

// One usage action whose data is one byte holding `value`.
void TrackByte(CAppFramework *framework, uint32_t code, uint8_t value);
std::string Text(CAppFramework *framework, const char *id);

// A critical alert titled with the application title; the buttons are text ids. The index of
// the button chosen (0 the first, the default); 0 without a window service.
int AskCritical(CAppFramework *framework, const char *message_id, const std::vector<const char *> &button_ids);
// The destructive question: "IDS_NO" (default) and "IDS_YES"; true for yes.
bool AskYesNo(CAppFramework *framework, const char *message_id);

// The records as one line for the log: master switches, soft skin and every effect switched on,
// slider effects with their strength, e.g. "cleanup 1/1 makeup 0 SlenderFace {1, 70}".
std::string DescribeRecords(const CleanupParams *cleanup, const EffectParams *effect);

// Case-insensitive comparison of ASCII names.
bool SameName(const std::string &a, const std::string &b);

}  // namespace side_panels
