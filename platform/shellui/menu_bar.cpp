/*
 * Builds a GTK menu bar from a table of item specs and hands the id of a chosen item to one action
 * callback. Build records each item under its id and each submenu widget under the id of the item
 * that opens it; the other methods work through these two maps. A choice comes in by a click, by
 * HandleKey or by Choose. The validator is asked when a submenu is shown, and again before a key
 * or Choose acts, so enabled states and check marks are only as fresh as the last such moment.
 * Items keep pointers into the table, so its specs must stay in place.
 */
#include "menu_bar.h"

#include <gtk/gtk.h>

namespace shellui {

MenuBar::MenuBar(const std::vector<MenuItemSpec> &table, Validator validator, Action action)
    : table_(table), validator_(std::move(validator)), action_(std::move(action)) {
  bar_ = gtk_menu_bar_new();
  // Turns the floating reference into one this object owns, so the bar outlives removal from a
  // container; the destructor gives it back.
  g_object_ref_sink(bar_);
  Build(table_, bar_, true);
}

MenuBar::~MenuBar() {
  // Destroying detaches the bar from its parent and disposes the items, whose handlers carry a
  // pointer to this object; dropping the reference alone would not do that while a parent holds
  // one.
  gtk_widget_destroy(bar_);
  g_object_unref(bar_);
}

// Calls itself for each submenu, with `top` true only for the bar. Ids must be unique across all
// levels, since a repeated one replaces the earlier entry in items_.
void MenuBar::Build(const std::vector<MenuItemSpec> &table, GtkWidget *shell, bool top) {
  for (const MenuItemSpec &spec : table) {
    if (spec.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
    Item item;
    item.spec = &spec;
    item.widget = !top && spec.checkable ? gtk_check_menu_item_new_with_label(spec.title.c_str())
                                         : gtk_menu_item_new_with_label(spec.title.c_str());
    if (spec.key) {
      GtkWidget *label = gtk_bin_get_child(GTK_BIN(item.widget));
      // This only displays the shortcut; HandleKey is what reacts to it.
      if (GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), spec.key, GdkModifierType(spec.modifiers));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item.widget);
    if (!spec.submenu.empty()) {
      item.submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), item.submenu);
      submenus_[item.submenu] = spec.id;
      g_signal_connect(item.submenu, "show", G_CALLBACK(OnSubmenuShow), this);
      Build(spec.submenu, item.submenu, false);
    } else {
      // Only items without a submenu report a choice.
      g_signal_connect(item.widget, "activate", G_CALLBACK(OnActivate), this);
    }
    gtk_widget_show(item.widget);
    items_[spec.id] = item;
  }
  // Also shows the separators, which were appended without being shown.
  gtk_widget_show_all(shell);
}

void MenuBar::OnActivate(GtkWidget *widget, void *self) {
  auto *bar = static_cast<MenuBar *>(self);
  // Without this test, refreshing a check mark in Validate would run the item's action.
  if (bar->validating_) return;
  for (auto &[id, item] : bar->items_)
    if (item.widget == widget) {
      std::string chosen = id;  // the action may change the table's items
      bar->action_(chosen, false);
      return;
    }
}

void MenuBar::OnSubmenuShow(GtkWidget *menu, void *self) {
  auto *bar = static_cast<MenuBar *>(self);
  auto it = bar->submenus_.find(menu);
  if (it != bar->submenus_.end()) bar->ValidateSubmenu(it->second);
}

// Without a validator the item is enabled and its mark cleared; the mark is also cleared when the
// validator leaves `checked` alone.
void MenuBar::Validate(Item &item) {
  bool checked = false;
  bool enabled = validator_ ? validator_(item.spec->id, &checked) : true;
  gtk_widget_set_sensitive(item.widget, enabled);
  if (GTK_IS_CHECK_MENU_ITEM(item.widget)) {
    validating_ = true;  // setting the mark emits "activate"
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    validating_ = false;
  }
}

// Covers direct children only; a deeper submenu is validated when it is shown itself.
void MenuBar::ValidateSubmenu(const std::string &top_id) {
  auto top = items_.find(top_id);
  if (top == items_.end()) return;
  for (const MenuItemSpec &spec : top->second.spec->submenu) Validate(items_[spec.id]);
}

// The first item whose key matches decides: if it is hidden or disabled the search ends with
// false, whereas one refused by `only` is passed over.
bool MenuBar::HandleKey(uint32_t keyval, uint32_t state, const std::function<bool(const std::string &id)> &only) {
  uint32_t mask = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
  // Ctrl+Shift+S arrives as "S" and is compared as "s" with Shift still in `state`, so the table
  // needs lower-case keys. The mask ignores Caps Lock and other modifiers.
  uint32_t key = gdk_keyval_to_lower(keyval);
  for (auto &[id, item] : items_) {
    if (!item.spec->key || !item.spec->submenu.empty()) continue;
    if (only && !only(id)) continue;
    if (item.spec->key != key || (state & mask) != (item.spec->modifiers & mask)) continue;
    if (!gtk_widget_get_visible(item.widget)) return false;
    Validate(item);
    if (!gtk_widget_get_sensitive(item.widget)) return false;
    std::string chosen = id;
    // True tells the action that a key was used; clicks and Choose pass false.
    action_(chosen, true);
    return true;
  }
  return false;
}

bool MenuBar::Choose(const std::string &id) {
  auto it = items_.find(id);
  if (it == items_.end() || !it->second.spec->submenu.empty()) return false;
  Validate(it->second);
  if (!gtk_widget_get_sensitive(it->second.widget)) return false;
  action_(id, false);
  return true;
}

// Changes the widget only and leaves the spec as it was, which is why Title reads the label.
bool MenuBar::SetTitle(const std::string &id, const std::string &title) {
  auto it = items_.find(id);
  if (it == items_.end()) return false;
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), title.c_str());
  if (it->second.spec->key) {
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(it->second.widget));
    if (GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), it->second.spec->key,
                                GdkModifierType(it->second.spec->modifiers));
  }
  return true;
}

std::string MenuBar::Title(const std::string &id) const {
  auto it = items_.find(id);
  if (it == items_.end()) return {};
  const char *label = gtk_menu_item_get_label(GTK_MENU_ITEM(it->second.widget));
  return label ? label : "";
}

void MenuBar::SetVisible(const std::string &id, bool visible) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  // A hidden item stays hidden when its window is shown whole.
  gtk_widget_set_no_show_all(it->second.widget, !visible);
  gtk_widget_set_visible(it->second.widget, visible);
}

bool MenuBar::IsVisible(const std::string &id) const {
  auto it = items_.find(id);
  return it != items_.end() && gtk_widget_get_visible(it->second.widget);
}

// Reports the state from the last validation without asking the validator again.
bool MenuBar::IsEnabled(const std::string &id) const {
  auto it = items_.find(id);
  return it != items_.end() && gtk_widget_get_sensitive(it->second.widget);
}

// False for items directly on the bar, which Build never makes checkable.
bool MenuBar::IsChecked(const std::string &id) const {
  auto it = items_.find(id);
  return it != items_.end() && GTK_IS_CHECK_MENU_ITEM(it->second.widget) &&
         gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second.widget));
}

}  // namespace shellui
