// Helpers shared by the panels: attribute reading and the layout requests they make.
#ifndef QUINDLE_CONTROLS_PANEL_SUPPORT_H
#define QUINDLE_CONTROLS_PANEL_SUPPORT_H

#include "quindle/Element.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {
namespace panels {

// The attribute's text, or null when it is missing or empty.
const char *Attribute(QuiParser *parser, const char *name);
// Applies the text as a markup extension of `id`; true when it was one.
bool ApplyExtension(DependencyObject *object, QuiParser *parser, uint32_t id, const char *text);
// Reads a named enumeration attribute (markup extension first); an unknown text leaves it unset.
void ReadNamed(DependencyObject *object, QuiParser *parser, const char *name, uint32_t id,
               signed char (*parse)(const char *, uint32_t *));
// The id of `name` in a class table, or 0.
uint32_t TableId(const PropTableRow *rows, int count, const char *name);
// Converts the text of a table row's property by its value type; false for other names.
signed char ParseTableValue(const PropTableRow *rows, int count, const char *name, const char *text, QuiValue **out);
// Queues a redraw of the element's window.
void Redraw(Element *e);
// The explicit size plus margins along one axis, or `automatic` when the size is unset.
double SizeOr(Element *child, bool width, double automatic);
// Margins of an element.
DRect MarginOf(Element *e);
// What a child's size report means to a panel that lays out along `method`: 1 when the
// size along the run changed, 2 when only the size across it changed, 0 for overlay.
uint32_t RunReport(uint32_t method, uint32_t flags);

}  // namespace panels
}  // namespace PubQuindle

#endif
