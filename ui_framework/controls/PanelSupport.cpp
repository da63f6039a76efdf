// Helpers shared by the panels.
#include "PanelSupport.h"

#include "quindle/Panel.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiValue.h"
#include "quindle/Window.h"

namespace PubQuindle {

// Turns attribute text into property values and gives panels the child sizes, redraw requests and
// change codes they lay out with. Text is offered to a markup extension first and parsed as a
// plain value only if none took it. The layout method reads as 0 for a null element and for an
// unset or unreadable property.
uint32_t LayoutMethodOf(Element *e) {
  uint32_t v = 0;
  if (!e || !e->PropertyHasValue(kPropLayoutMothed) || !e->GetValue(kPropLayoutMothed, VT_Dword, &v)) return 0;
  return v;
}

namespace panels {

const char *Attribute(QuiParser *parser, const char *name) {
  const char *t = parser ? parser->GetAttribute(name) : nullptr;
  return t && *t ? t : nullptr;
}

bool ApplyExtension(DependencyObject *object, QuiParser *parser, uint32_t id, const char *text) {
  MarkupExtension *e = CreateMarkupExtension(text);
  if (!e) return false;
  // An extension that the object declines also gives false, and ReadNamed then parses the text as
  // a plain value.
  bool handled = object->OnParseMarkupExtension(parser, id, e) != 0;
  e->Release();
  return handled;
}

void ReadNamed(DependencyObject *object, QuiParser *parser, const char *name, uint32_t id,
               signed char (*parse)(const char *, uint32_t *)) {
  const char *t = Attribute(parser, name);
  if (!t || ApplyExtension(object, parser, id, t)) return;
  uint32_t v = 0;
  if (parse(t, &v)) object->SetValue(id, VT_Dword, &v);
}

uint32_t TableId(const PropTableRow *rows, int count, const char *name) {
  const PropTableRow *row = name ? FindPropTableRow(rows, count, name) : nullptr;
  return row ? row->id : 0;
}

signed char ParseTableValue(const PropTableRow *rows, int count, const char *name, const char *text, QuiValue **out) {
  // An unknown name or a null argument leaves *out as it was, while a failed conversion sets it to
  // null.
  const PropTableRow *row = name && text && out ? FindPropTableRow(rows, count, name) : nullptr;
  if (!row) return 0;
  *out = QuiValue::CreateQuiValue(row->type, text);
  return *out != nullptr;
}

// Does nothing for an element without a window or when there is no current layout.
void Redraw(Element *e) {
  if (Window *w = e->GetWindow())
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(w);
}

double SizeOr(Element *child, bool width, double automatic) {
  uint32_t id = width ? kPropWidth : kPropHeight;
  if (!child->PropertyHasValue(id)) return automatic;
  DRect m = MarginOf(child);
  // A width of 50 with side margins of 5 each gives 60.
  return width ? child->GetWidth() + m.left + m.right : child->GetHeight() + m.top + m.bottom;
}

DRect MarginOf(Element *e) {
  DRect m{0, 0, 0, 0};
  e->GetMargin(&m);
  return m;
}

uint32_t RunReport(uint32_t method, uint32_t flags) {
  if (method == kLayoutOverlay) return 0;
  bool vertical = method == kLayoutVertical;
  uint32_t along = vertical ? kLInfoSubHeight : kLInfoSubWidth, across = vertical ? kLInfoSubWidth : kLInfoSubHeight;
  // A change along the run wins when both flags are set. For a vertical run, a width change alone
  // gives 2.
  if (flags & along) return 1;
  return (flags & across) ? 2 : 0;
}

}  // namespace panels
}  // namespace PubQuindle
