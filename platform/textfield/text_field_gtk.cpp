// The GTK field: an entry or a text view in an overlay above the drawing area. The overlay
// child gets a native window of its own raised above the area's GLX window, or it is hidden.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>

#include "text_field.h"

namespace lumetta::platform {

namespace {

// Set on the overlays that OverlayOf makes, so a GtkOverlay the application itself put around the
// area is not taken for one of them.
constexpr char kOverlayMark[] = "lumetta-text-overlay";

// The overlay that holds `area`, made in the area's place on first use.
GtkWidget *OverlayOf(GtkWidget *area) {
  GtkWidget *parent = gtk_widget_get_parent(area);
  if (!parent) return nullptr;
  if (GTK_IS_OVERLAY(parent) && g_object_get_data(G_OBJECT(parent), kOverlayMark)) return parent;
  GtkWidget *overlay = gtk_overlay_new();
  g_object_set_data(G_OBJECT(overlay), kOverlayMark, GINT_TO_POINTER(1));
  // In a box the overlay takes the area's place and packing.
  gboolean expand = FALSE, fill = FALSE;
  guint padding = 0;
  GtkPackType pack = GTK_PACK_START;
  int position = 0;
  bool in_box = GTK_IS_BOX(parent);
  // Packing and position belong to the area's place in the box, so they are read before it is
  // removed and given to the overlay afterwards.
  if (in_box) {
    gtk_box_query_child_packing(GTK_BOX(parent), area, &expand, &fill, &padding, &pack);
    gtk_container_child_get(GTK_CONTAINER(parent), area, "position", &position, nullptr);
  }
  // The parent may hold the last reference to the area; without this one the removal could destroy
  // it before the overlay takes it.
  g_object_ref(area);
  gtk_container_remove(GTK_CONTAINER(parent), area);
  gtk_container_add(GTK_CONTAINER(overlay), area);
  g_object_unref(area);
  gtk_container_add(GTK_CONTAINER(parent), overlay);
  if (in_box) {
    // gtk_container_add appends with default packing, so both are put back: an area that was
    // second of three returns to position 1.
    gtk_box_set_child_packing(GTK_BOX(parent), overlay, expand, fill, padding, pack);
    gtk_box_reorder_child(GTK_BOX(parent), overlay, position);
  }
  gtk_widget_show(overlay);
  return overlay;
}

}  // namespace

// A number with four decimals and a point whatever the locale.
std::string CssNumber(double v) {
  // The negated test also catches NaN, which fails the comparison, so NaN and negative values both
  // give "0.0000".
  if (!(v >= 0)) v = 0;
  // Holds ten-thousandths: 1.05 becomes 10500 and prints as "1.0500", the padding keeping the zero
  // after the point. Integers are printed because %f would use the locale's decimal sign.
  auto tenths = static_cast<unsigned long long>(std::llround(v * 10000));
  char b[48];
  std::snprintf(b, sizeof b, "%llu.%04llu", tenths / 10000, tenths % 10000);
  return b;
}

std::string CssColor(uint32_t argb) {
  char b[48];
  std::snprintf(b, sizeof b, "rgba(%u,%u,%u,", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  return b + CssNumber(((argb >> 24) & 0xFF) / 255.0) + ")";
}

namespace {

// Wraps one GTK widget, an entry or a text view as multi_line says; methods that differ between
// the two branch on that option again, so it must not change after construction.
class GtkTextField : public TextField {
 public:
  GtkTextField(GtkWidget *area, GtkWidget *overlay, const TextFieldOptions &options, TextFieldListener *listener)
      : area_(area), options_(options), listener_(listener) {
    if (options.multi_line) {
      widget_ = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(widget_), GTK_WRAP_WORD_CHAR);
      gtk_text_view_set_editable(GTK_TEXT_VIEW(widget_), !options.read_only);
      // The buffer, not the view, emits "changed", so this handler also has to be disconnected
      // from the buffer in the destructor.
      g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_)), "changed", G_CALLBACK(OnChanged), this);
    } else {
      widget_ = gtk_entry_new();
      gtk_entry_set_has_frame(GTK_ENTRY(widget_), FALSE);
      gtk_entry_set_visibility(GTK_ENTRY(widget_), !options.password);
      gtk_editable_set_editable(GTK_EDITABLE(widget_), !options.read_only);
      g_signal_connect(widget_, "changed", G_CALLBACK(OnChanged), this);
      g_signal_connect(widget_, "activate", G_CALLBACK(OnActivate), this);
      if (options.number) g_signal_connect(widget_, "insert-text", G_CALLBACK(OnInsertText), this);
    }
    // Turns the floating reference into one this object owns, so widget_ stays a valid pointer
    // even if the window is torn down before the field.
    g_object_ref_sink(widget_);
    // With start alignment on both axes, the margins set by SetFrame act as x and y from the
    // overlay's top left corner.
    gtk_widget_set_halign(widget_, GTK_ALIGN_START);
    gtk_widget_set_valign(widget_, GTK_ALIGN_START);
    g_signal_connect(widget_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(widget_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    // Connected before gtk_widget_show, because showing the widget inside a mapped overlay
    // realizes it at once.
    g_signal_connect_after(widget_, "realize", G_CALLBACK(OnRealize), this);
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget_);
    // Shown and hidden by its element alone, never by a show-all of the window.
    gtk_widget_set_no_show_all(widget_, TRUE);
    gtk_widget_show(widget_);
  }
  ~GtkTextField() override {
    // Handlers go first: removing a focused widget can emit focus-out, which would call the
    // listener through an object being destroyed.
    g_signal_handlers_disconnect_by_data(widget_, this);
    if (options_.multi_line)
      g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_)), this);
    // The parent is gone if the overlay was destroyed earlier; then only the references are left
    // to drop.
    if (GtkWidget *parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
    g_object_unref(widget_);
    g_object_unref(css_);
  }

  // Set by the owner: no change notice, only typing gives one.
  void SetText(const std::string &utf8) override {
    // GTK emits "changed" before the set call returns, so the flag covers exactly the owner's
    // edit. OnInsertText does not look at it, so text set on a number field is filtered as well.
    setting_ = true;
    if (options_.multi_line)
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_)), utf8.c_str(), -1);
    else
      gtk_entry_set_text(GTK_ENTRY(widget_), utf8.c_str());
    setting_ = false;
  }
  std::string GetText() const override {
    if (!options_.multi_line) return gtk_entry_get_text(GTK_ENTRY(widget_));
    GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    // The buffer returns a new string that the caller must free, while the entry's string above
    // belongs to the entry and is only copied.
    char *t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
    std::string out = t ? t : "";
    g_free(t);
    return out;
  }
  void SetFrame(int x, int y, int width, int height) override {
    // GTK margins cannot be negative, so a negative coordinate is pinned to the edge with the size
    // left as given.
    gtk_widget_set_margin_start(widget_, x < 0 ? 0 : x);
    gtk_widget_set_margin_top(widget_, y < 0 ? 0 : y);
    // A size request is a minimum, and -1 would mean the widget's natural size, hence the floor of
    // 1.
    gtk_widget_set_size_request(widget_, width < 1 ? 1 : width, height < 1 ? 1 : height);
  }
  void SetFont(const std::string &family, double size, bool bold, bool italic) override {
    family_ = family, size_ = size, bold_ = bold, italic_ = italic;
    UpdateCss();
  }
  void SetAlignment(TextAlign align) override {
    float x = align == TextAlign::kCenter ? 0.5f : align == TextAlign::kRight ? 1.0f : 0.0f;
    if (options_.multi_line)
      gtk_text_view_set_justification(GTK_TEXT_VIEW(widget_), align == TextAlign::kCenter ? GTK_JUSTIFY_CENTER
                                                              : align == TextAlign::kRight ? GTK_JUSTIFY_RIGHT
                                                                                             : GTK_JUSTIFY_LEFT);
    else
      gtk_entry_set_alignment(GTK_ENTRY(widget_), x);
  }
  void SetTextColor(uint32_t argb) override {
    // Kept as finished CSS text; an empty string means no colour was set, which differs from a
    // fully transparent one.
    text_color_ = CssColor(argb);
    UpdateCss();
  }
  void SetBackColor(uint32_t argb) override {
    back_color_ = CssColor(argb);
    UpdateCss();
  }
  void SetVisible(bool on) override { gtk_widget_set_visible(widget_, on); }
  void SetEnabled(bool on) override { gtk_widget_set_sensitive(widget_, on); }
  void Focus() override { gtk_widget_grab_focus(widget_); }
  void Unfocus() override {
    // Checked first so that the call does not pull the focus away from some other widget.
    if (gtk_widget_has_focus(widget_)) gtk_widget_grab_focus(area_);
  }

 private:
  // Loading replaces the provider's whole content, so each setter stores its value and the sheet
  // is rebuilt from all of them; the setters can come in any order.
  void UpdateCss() {
    std::string css = "* {";
    if (!family_.empty()) css += " font-family: \"" + Quoted(family_) + "\";";
    if (size_ > 0) css += " font-size: " + CssNumber(size_) + "px;";
    css += bold_ ? " font-weight: bold;" : " font-weight: normal;";
    css += italic_ ? " font-style: italic;" : " font-style: normal;";
    if (!text_color_.empty()) css += " color: " + text_color_ + ";";
    // The theme may paint an image over the colour, so the image is switched off with it.
    if (!back_color_.empty()) css += " background-color: " + back_color_ + "; background-image: none;";
    css += " }";
    gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  }
  // A family name inside CSS quotes.
  static std::string Quoted(const std::string &s) {
    // Drops the characters that would end or escape the quoted string: a name A"B becomes AB.
    std::string out;
    for (char c : s)
      if (c != '"' && c != '\\' && c != '\n') out += c;
    return out;
  }

  // The first argument is the entry or the text buffer, whichever emitted the signal, and is not
  // needed.
  static void OnChanged(gpointer, GtkTextField *self) {
    if (self->listener_ && !self->setting_) self->listener_->OnTextChanged();
  }
  // Return leaves the focus where it is, so leaving the field later reports the end of editing
  // once more.
  static void OnActivate(GtkWidget *, GtkTextField *self) {
    if (self->listener_) self->listener_->OnEditingEnded();
  }
  static gboolean OnFocusIn(GtkWidget *, GdkEvent *, GtkTextField *self) {
    if (self->listener_) self->listener_->OnFocusIn();
    // FALSE lets GTK's own focus handling run after this.
    return FALSE;
  }
  static gboolean OnFocusOut(GtkWidget *, GdkEvent *, GtkTextField *self) {
    if (self->listener_) self->listener_->OnEditingEnded();
    return FALSE;
  }
  // Runs before the entry inserts anything. Input that passes whole is left to GTK; otherwise the
  // insertion is stopped and the kept part inserted instead, so typing "1a2" inserts "12".
  static void OnInsertText(GtkEditable *editable, const char *text, int length, int *position, GtkTextField *self) {
    std::string typed(text, length < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(length));
    std::string current = gtk_entry_get_text(GTK_ENTRY(editable));
    // GTK counts the position in characters and the filter in bytes, so the text before the cursor
    // is measured in bytes.
    char *head = g_utf8_substring(current.c_str(), 0, *position);
    size_t byte_pos = head ? std::char_traits<char>::length(head) : 0;
    g_free(head);
    std::string keep = FilterNumberInsert(current, byte_pos, typed);
    if (keep == typed) return;
    g_signal_stop_emission_by_name(editable, "insert-text");
    if (keep.empty()) return;
    // The insertion below emits "insert-text" again; blocking keeps this handler from filtering
    // its own result. Passing position on lets GTK move it past the inserted text.
    g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), self);
    gtk_editable_insert_text(editable, keep.c_str(), static_cast<int>(keep.size()), position);
    g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), self);
  }
  static void OnRealize(GtkWidget *widget, GtkTextField *) {
    // The overlay's child window, native and above the GLX window of the drawing area.
    if (GdkWindow *w = gtk_widget_get_parent_window(widget)) {
      gdk_window_ensure_native(w);
      gdk_window_raise(w);
    }
  }

  // Borrowed, without a reference; Unfocus hands the focus to it, so it must outlive such calls.
  GtkWidget *area_;
  GtkWidget *widget_ = nullptr;
  GtkCssProvider *css_ = nullptr;
  TextFieldOptions options_;
  // Borrowed and may be null; it must stay valid until the field is destroyed.
  TextFieldListener *listener_;
  std::string family_, text_color_, back_color_;
  double size_ = 0;
  bool bold_ = false, italic_ = false, setting_ = false;
};

}  // namespace

// The overlay stays in place after its fields are gone, and later fields on the same area share
// it.
std::unique_ptr<TextField> CreateGtkTextField(GtkWidget *area, const TextFieldOptions &options,
                                              TextFieldListener *listener) {
  if (!area) return nullptr;
  GtkWidget *overlay = OverlayOf(area);
  if (!overlay) return nullptr;
  return std::make_unique<GtkTextField>(area, overlay, options, listener);
}

}  // namespace lumetta::platform
