// What the user is told about the photo database: a damaged file that was rebuilt and set aside,
// and face edits that could not be saved because another program holds the database. Each is
// one critical alert titled with the application title; main thread only, except the damage
// listener, which hands its events to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_set.h"
#include "photo_database.h"
#include "shell_ui.h"
#include "zb_unknown.h"

class CStoreNotices : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `text` gives the text of an id (empty when none), `title` the alerts' window title.
  CStoreNotices(shellui::ShellUI *ui, std::function<std::string(const char *)> text, std::function<std::string()> title);
  ~CStoreNotices() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  // Listens to the photo database's damage (still logged) and to `set`'s unsaved edits; Detach
  // stops both. Damage found meanwhile on any thread is shown in one alert on the main thread;
  // an empty file set aside lost nothing and is not shown.
  void Attach(CMediaSetSingleGroup *set);
  void Detach();

  // Before quitting: saves the set's face edits with the longer wait. When some stay unsaved,
  // asks whether to quit without them ("IDS_NO" is the default); the answer is true to quit.
  // On "IDS_NO" the edits stay and are tried again every second.
  bool MayQuit();

  // The alerts, as shown.
  shellui::AlertSpec DamageAlert(const std::vector<store::DatabaseEvent> &events) const;
  shellui::AlertSpec NotSavedAlert(const std::vector<std::string> &paths, bool quitting) const;

 private:
  struct Pending;
  void OnSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id, uint8_t *handled);
  void ShowDamage();
  void ShowNotSaved();

  shellui::ShellUI *ui_;
  std::function<std::string(const char *)> text_;
  std::function<std::string()> title_;
  CMediaSetSingleGroup *set_ = nullptr;
  std::shared_ptr<Pending> pending_;
  bool quitting_ = false;
  std::atomic<bool> not_saved_posted_{false};
};
