// A GTK menu bar made from a table. Before a submenu shows, every item of it is validated
// (enabled state and check mark); a key equivalent is validated too and fires only when its
// item is enabled. Actions learn whether they came from the menu or from the key. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace shellui {

struct MenuItemSpec {
  std::string id;     // the action name, or the submenu name for a top-level item
  std::string title;  // shown until SetTitle
  uint32_t key = 0;   // GDK key value of the key equivalent (lower case), 0 for none
  uint32_t modifiers = 0;  // GDK modifier mask of the key equivalent
  bool separator_before = false;
  std::vector<MenuItemSpec> submenu;
  bool checkable = false;  // drawn with a check mark the validator sets; other items have none
};

class MenuBar {
 public:
  // Whether the item is enabled; sets *checked for items with a check mark.
  using Validator = std::function<bool(const std::string &id, bool *checked)>;
  using Action = std::function<void(const std::string &id, bool from_key)>;

  MenuBar(const std::vector<MenuItemSpec> &table, Validator validator, Action action);
  ~MenuBar();
  MenuBar(const MenuBar &) = delete;
  MenuBar &operator=(const MenuBar &) = delete;

  GtkWidget *widget() const { return bar_; }
  // The title of an item (of a top-level item: its submenu's); false for an unknown id.
  bool SetTitle(const std::string &id, const std::string &title);
  std::string Title(const std::string &id) const;
  void SetVisible(const std::string &id, bool visible);
  bool IsVisible(const std::string &id) const;
  bool IsEnabled(const std::string &id) const;
  bool IsChecked(const std::string &id) const;
  // Validates the items of a top-level item's submenu, as before it shows.
  void ValidateSubmenu(const std::string &top_id);
  // A key press: when it is an enabled item's key equivalent, runs its action with from_key and
  // answers true. With `only`, items whose id it refuses are passed over.
  bool HandleKey(uint32_t keyval, uint32_t state, const std::function<bool(const std::string &id)> &only = {});
  // Runs an item as if chosen from its menu (after validation); false when disabled or unknown.
  bool Choose(const std::string &id);

 private:
  struct Item {
    GtkWidget *widget = nullptr;
    GtkWidget *submenu = nullptr;
    const MenuItemSpec *spec = nullptr;
  };
  static void OnActivate(GtkWidget *widget, void *self);
  static void OnSubmenuShow(GtkWidget *menu, void *self);
  void Validate(Item &item);
  void Build(const std::vector<MenuItemSpec> &table, GtkWidget *shell, bool top);

  std::vector<MenuItemSpec> table_;
  Validator validator_;
  Action action_;
  GtkWidget *bar_ = nullptr;
  std::map<std::string, Item> items_;
  std::map<GtkWidget *, std::string> submenus_;  // submenu → its top-level item id
  bool validating_ = false;
};

}  // namespace shellui
