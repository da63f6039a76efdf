// Reading the update answer with libxml2 through a parser context of its own.
#include "tv_update_answer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <cstdlib>

#include "tv_text.h"

namespace {

// Ignores case, unlike XML itself, so "UINFOS" matches "uinfos". The type is tested first because
// text nodes carry a name too.
bool Named(const xmlNode *node, const char *name) {
  return node->type == XML_ELEMENT_NODE &&
         strcasecmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// The first element of that name at or below node, depth first in document order.
const xmlNode *FindBelow(const xmlNode *node, const char *name) {
  // The search starts with the children and never tests node itself, which is why TVCUParseAnswer
  // checks the root separately.
  for (const xmlNode *child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (Named(child, name)) return child;
    if (const xmlNode *found = FindBelow(child, name)) return found;
  }
  return nullptr;
}

// Text that cannot be converted becomes empty rather than missing.
std::wstring Wide(const std::string &utf8) {
  wchar_t *wide = UTF8ToUTF32(utf8.c_str());
  std::wstring text = wide ? wide : L"";
  std::free(wide);
  return text;
}

// The element's own text pieces joined; none when it holds no text piece.
std::optional<std::wstring> TextOf(const xmlNode *element) {
  // Null is accepted, so a FindBelow result can be passed in directly.
  if (!element) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const xmlNode *child = element->children; child; child = child->next) {
    // Nested elements are left out: "<wt>1<b>2</b>3</wt>" gives "13".
    if (child->type != XML_TEXT_NODE) continue;  // CDATA arrives as text
    any = true;
    if (child->content) joined += reinterpret_cast<const char *>(child->content);
  }
  if (!any) return std::nullopt;
  return Wide(joined);
}

// The first attribute of that name counts. One that is present but empty gives an empty text,
// whereas TextOf gives none for an empty element.
std::optional<std::wstring> AttributeOf(const xmlNode *element, const char *name) {
  for (const xmlAttr *a = element->properties; a; a = a->next) {
    if (strcasecmp(reinterpret_cast<const char *>(a->name), name) != 0) continue;
    xmlChar *value = xmlNodeListGetString(element->doc, a->children, 1);
    std::wstring text = value ? Wide(reinterpret_cast<const char *>(value)) : L"";
    xmlFree(value);
    return text;
  }
  return std::nullopt;
}

TVCUOffer ReadOffer(const xmlNode *offer) {
  TVCUOffer out;
  // "dtl" is only a condition; the url is searched in the whole offer, so "<dtl/><url>u</url>"
  // gives "u".
  if (FindBelow(offer, "dtl")) out.content_url = TextOf(FindBelow(offer, "url"));
  out.importance = TextOf(FindBelow(offer, "wt"));
  out.texts[0] = TextOf(FindBelow(offer, "ver"));
  out.texts[1] = TextOf(FindBelow(offer, "rcd"));
  if (const xmlNode *package = FindBelow(offer, "upa")) {
    const char *names[4] = {"url", "size", "isize", "cfg"};
    // Once there is a package, a missing attribute reads as empty; without a package texts 2 to 5
    // stay unset.
    for (int i = 0; i < 4; ++i) out.texts[2 + i] = AttributeOf(package, names[i]).value_or(L"");
  }
  if (const xmlNode *price = FindBelow(offer, "pce")) {
    std::optional<std::wstring> unit = AttributeOf(price, "unit");
    std::optional<std::wstring> text = TextOf(price);
    // Amount and unit are set together or not at all.
    if (unit && text) {
      out.texts[6] = text;
      out.texts[7] = unit;
    }
  }
  out.time = TextOf(FindBelow(offer, "time"));
  return out;
}

// A document type declaration stops the parse before anything in it is read.
void RefuseDocumentType(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  auto *parser = static_cast<xmlParserCtxtPtr>(context);
  // Any non-null value would do; TVCUParseAnswer tests it after the parse.
  parser->_private = parser;  // marks the refusal
  xmlStopParser(parser);
}

}  // namespace

std::vector<TVCUOffer> TVCUParseAnswer(const char *data, size_t size) {
  std::vector<TVCUOffer> offers;
  // The limit of 4194304 bytes also keeps the cast of size to int below lossless.
  if (!data || size == 0 || size > kTVCUMaxAnswerBytes) return offers;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return offers;
  // Has to be in place before reading starts. It replaces libxml2's own handler, so no DTD is
  // built.
  parser->sax->internalSubset = &RefuseDocumentType;
  // TextOf relies on NOCDATA, which turns CDATA into text nodes. XML_PARSE_HUGE stays off so that
  // libxml2 limits the nesting depth, and with it the recursion in FindBelow.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr doc = xmlCtxtReadMemory(parser, data, static_cast<int>(size), nullptr, nullptr, options);
  const bool refused = parser->_private != nullptr || !parser->wellFormed;
  if (doc && !refused) {
    const xmlNode *root = xmlDocGetRootElement(doc);
    const xmlNode *container = nullptr;
    if (root) container = Named(root, "uinfos") ? root : FindBelow(root, "uinfos");
    if (container) {
      // Only direct children are offers; a "uinfo" deeper down is passed over.
      for (const xmlNode *child = container->children; child; child = child->next) {
        if (Named(child, "uinfo")) offers.push_back(ReadOffer(child));
      }
    }
  }
  // Freeing the context does not free the document. The offers hold copies and outlive both.
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(parser);
  return offers;
}
