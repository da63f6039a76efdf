// The markup parser over libxml2: safe reading, the structure walk and the static look-up.
#include "quindle/QuiParser.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "quindle/Animation.h"
#include "quindle/Element.h"
#include "quindle/ElementFactory.h"
#include "quindle/Resources.h"
#include "quindle/Convert.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"
#include "quindle/QuiTransform.h"

namespace PubQuindle {

namespace {

const char *Name(const xmlNode *node) { return reinterpret_cast<const char *>(node->name); }

// Refusals, set per parse on the parser context's own handlers (never the process-wide entity
// loader, which workers parsing XML at the same time would see): external entities and DTD
// subsets, parameter entities and unparsed (NDATA) entities. The first refusal is the error.
void Refuse(void *user, const std::string &what) {
  // InitUI creates the context and points its _private at the parser's error_; without that
  // pointer there is nowhere to report, so the call does nothing.
  auto *ctxt = static_cast<xmlParserCtxtPtr>(user);
  if (!ctxt || !ctxt->_private) return;
  // Recording a message does not stop the parse. InitUI looks at the string afterwards and drops
  // the document if it is not empty, so the handlers below may simply return.
  std::string &error = *static_cast<std::string *>(ctxt->_private);
  if (error.empty()) error = what;
}

// Gives a null libxml2 string a printable form, since building a std::string from a null pointer
// is undefined.
std::string Text(const xmlChar *text) { return text ? reinterpret_cast<const char *>(text) : "(none)"; }

// Returning null tells libxml2 that there is no input to read, so the resource is not opened; the
// recorded message then makes InitUI fail.
xmlParserInputPtr RefuseResolve(void *user, const xmlChar *, const xmlChar *system_id) {
  Refuse(user, "external resource refused: " + Text(system_id));
  return nullptr;
}

// Either identifier means that the DOCTYPE names an outside subset. With both null there is only
// an internal one, whose entity declarations go through CheckedEntityDecl.
void RefuseExternalSubset(void *user, const xmlChar *, const xmlChar *external_id, const xmlChar *system_id) {
  if (external_id || system_id) Refuse(user, "external DTD subset refused: " + Text(system_id));
}

// Filters declarations while the DTD is being read. An external general parsed entity may still be
// declared here; it is a reference to it, met later by EntityBudget, that refuses the document.
void CheckedEntityDecl(void *user, const xmlChar *name, int type, const xmlChar *public_id, const xmlChar *system_id,
                       xmlChar *content) {
  // Returning before the default handler keeps the refused entity out of the document as well as
  // recording the error.
  if (type == XML_INTERNAL_PARAMETER_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY)
    return Refuse(user, "parameter entity refused: " + Text(name));
  if (type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) return Refuse(user, "unparsed entity refused: " + Text(name));
  // libxml2's own handler stores the entity in the document, where EntitySize and AppendText later
  // find it through xmlGetDocEntity. Without this call those look-ups would find no declared
  // entity.
  xmlSAX2EntityDecl(user, name, type, public_id, system_id, content);
}

// libxml2 reports NDATA declarations through a callback of their own, so the type test in
// CheckedEntityDecl is not enough to catch them.
void RefuseUnparsedEntity(void *user, const xmlChar *name, const xmlChar *, const xmlChar *, const xmlChar *) {
  Refuse(user, "unparsed entity refused: " + Text(name));
}

// XInclude is never processed; an include element is refused rather than left inert.
bool HasXInclude(const xmlNode *node) {
  // Walks the siblings in a loop and recurses only into children, so the call depth follows the
  // nesting of elements and not their number.
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // Matches on the namespace URI, not on the prefix, because a document may bind any prefix to
    // it. Elements without a namespace pass.
    if (node->ns && node->ns->href && std::string(reinterpret_cast<const char *>(node->ns->href)).find("XInclude") !=
                                           std::string::npos)
      return true;
    if (HasXInclude(node->children)) return true;
  }
  return false;
}

// Structured error handler. It skips warnings and keeps the first error, because later ones are
// often consequences of it. InitUI refuses the document on any recorded error, even one after
// which libxml2 still delivered a tree.
void CollectError(void *user, xmlErrorPtr e) {
  auto *ctxt = static_cast<xmlParserCtxtPtr>(user);
  if (!ctxt || !ctxt->_private || !e || e->level < XML_ERR_ERROR) return;
  std::string &error = *static_cast<std::string *>(ctxt->_private);
  if (!error.empty()) return;
  std::string message = e->message ? e->message : "malformed XML";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  error = "line " + std::to_string(e->line) + ": " + message;
}

// Sizes of entity expansions, each entity computed once; loops, external entities, deep
// nesting and a total beyond the budget are refused.
class EntityBudget {
 public:
  // Keeps a reference to the caller's error string, so the budget must not outlive it; CheckLimits
  // uses it as a local object.
  EntityBudget(xmlDocPtr doc, std::string &error) : doc_(doc), error_(error) {}

  // Charges the entity references found directly in this list. Child elements are not entered
  // here: CheckLimits visits them itself, and entering them twice would charge their references
  // twice.
  bool CountList(const xmlNode *node, int nesting) {
    for (; node; node = node->next)
      if (!CountNode(node, nesting)) return false;
    return true;
  }
  size_t total() const { return total_; }

 private:
  bool CountNode(const xmlNode *node, int nesting) {
    if (node->type == XML_ENTITY_REF_NODE) {
      size_t size = 0;
      if (!EntitySize(Name(node), nesting, size)) return false;
      return Add(size);
    }
    // Plain text costs nothing, since its length is already bounded by the file size limit; only
    // references can make the result larger than the file.
    return true;
  }
  // The total grows with each use, not with each entity: an entity of 10 bytes referenced 3 times
  // adds 30. A total exactly at the limit still passes.
  bool Add(size_t size) {
    total_ += size;
    if (total_ <= QuiParser::kMaxEntityBytes) return true;
    error_ = "entity expansion beyond " + std::to_string(QuiParser::kMaxEntityBytes) + " bytes";
    return false;
  }
  // Computes the expanded size of one entity, with the entities inside it included. If a is 10
  // bytes and b consists of two references to a, b measures 20, and two uses of b in the document
  // add 40 to the total.
  bool EntitySize(const char *name, int nesting, size_t &size) {
    xmlEntityPtr ent = xmlGetDocEntity(doc_, reinterpret_cast<const xmlChar *>(name));
    if (!ent) return size = 0, true;  // an undeclared entity expands to nothing
    if (ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY || ent->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
      error_ = std::string("external entity refused: ") + name;
      return false;
    }
    // Reusing the known size keeps the work small when entities refer to one another many times
    // over; without it the walk itself would grow like the expansion it is meant to limit.
    if (auto it = sizes_.find(ent); it != sizes_.end()) return size = it->second, true;
    // busy_ holds the entities on the current path, so a failed insert means that this one is
    // being measured further up: a refers to b and b back to a. Without the test the recursion
    // would not end.
    if (nesting >= QuiParser::kMaxEntityNesting || !busy_.insert(ent).second) {
      error_ = std::string("entity nesting or loop at ") + name;
      return false;
    }
    size = 0;
    bool ok = true;
    // Parsed children are preferred, as they show nested references as nodes that can be followed;
    // the raw content is measured only when there are none.
    if (ent->children) ok = SizeOfList(ent->children, nesting + 1, size);
    else if (ent->content) size = std::strlen(reinterpret_cast<const char *>(ent->content));
    // Taken off the path whether or not the walk succeeded. Left in, a second and perfectly legal
    // use of the same entity beside the first would look like a loop.
    busy_.erase(ent);
    if (!ok) return false;
    if (size > QuiParser::kMaxEntityBytes) {
      error_ = std::string("entity too large: ") + name;
      return false;
    }
    sizes_[ent] = size;
    return true;
  }
  // Adds up text, CDATA and nested references. Elements inside an entity are walked at the same
  // nesting value, because nesting counts entities within entities and not element depth.
  bool SizeOfList(const xmlNode *node, int nesting, size_t &size) {
    for (; node; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) size += std::strlen(reinterpret_cast<const char *>(node->content));
      } else if (node->type == XML_ENTITY_REF_NODE) {
        size_t inner = 0;
        if (!EntitySize(Name(node), nesting, inner)) return false;
        size += inner;
      } else if (node->type == XML_ELEMENT_NODE) {
        if (!SizeOfList(node->children, nesting, size)) return false;
      }
      // Tested after each node instead of at the end, so entities that multiply one another are
      // refused as soon as one list passes the limit and the sum cannot wrap around.
      if (size > QuiParser::kMaxEntityBytes) {
        error_ = "entity expansion beyond " + std::to_string(QuiParser::kMaxEntityBytes) + " bytes";
        return false;
      }
    }
    return true;
  }

  xmlDocPtr doc_;
  std::string &error_;
  // Finished sizes only; an entity whose measurement failed is not entered.
  std::map<xmlEntityPtr, size_t> sizes_;
  // Entities whose measurement has begun but not ended, that is, the path from the outermost
  // reference to the current one.
  std::set<xmlEntityPtr> busy_;
  // Bytes for the whole document, attributes and content together, since CheckLimits uses one
  // budget for all its elements.
  size_t total_ = 0;
};

// Appends the text of a node list with entity references replaced (bounded by the budget the
// document passed when it was read).
void AppendText(xmlDocPtr doc, const xmlNode *node, std::string &out, int nesting, bool elements) {
  // With elements false, text inside child elements is left out, so a caller gets the node's own
  // text. Inside an entity the flag turns true, and the text of elements in the replacement is
  // taken too.
  for (; node; node = node->next) {
    // A second guard while the text is being built. It is tested before a node is appended, so the
    // result can pass the limit by the size of the last piece.
    if (out.size() > QuiParser::kMaxEntityBytes) return;
    if (node->type == XML_TEXT_NODE) {
      if (node->content) out += reinterpret_cast<const char *>(node->content);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      // Bounds the recursion even if the entities refer to one another; the reference is skipped
      // and the text after it is still read.
      if (nesting >= QuiParser::kMaxEntityNesting) continue;
      xmlEntityPtr ent = xmlGetDocEntity(doc, node->name);
      if (!ent || ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY || ent->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)
        continue;
      if (ent->children) AppendText(doc, ent->children, out, nesting + 1, true);
      else if (ent->content) out += reinterpret_cast<const char *>(ent->content);
    } else if (elements && node->type == XML_ELEMENT_NODE) {
      AppendText(doc, node->children, out, nesting, true);
    }
  }
}

// True when name is exactly tag followed by suffix. "Grid.Resources" with tag "Grid" and suffix
// ".Resources" has 14 = 4 + 10 characters and matches; inside a "Button" the same name does not.
// Comparing the length first rules out longer names that merely begin alike.
bool IsPropertyOf(const std::string &name, const std::string &tag, const char *suffix) {
  return name.size() == tag.size() + std::strlen(suffix) && name.compare(0, tag.size(), tag) == 0 &&
         name.compare(tag.size(), std::string::npos, suffix) == 0;
}

}  // namespace

QuiParser::QuiParser() = default;

QuiParser::~QuiParser() { Reset(); }

// Freeing the document invalidates its nodes, so the current node and its cached attributes must
// go with it. Calling this with no document loaded is harmless, and the failure paths rely on
// that.
void QuiParser::Reset() {
  if (doc_) xmlFreeDoc(doc_);
  doc_ = nullptr;
  SetCurrent(nullptr);
}

// The one place where the current node changes. The attribute cache belongs to that node, so
// moving to another empties it, and pointers handed out by GetAttribute end there. Assigning
// current_ directly would let one element read another's attributes.
void QuiParser::SetCurrent(_xmlNode *node) {
  if (node != current_) attributes_.clear();
  current_ = node;
}

// Loads and checks a file, leaving the current node at the root. On 0 no document is held and
// error_ says why. The previous document is dropped first, so a failed load does not leave the old
// one in place.
signed char QuiParser::InitUI(const char *path, const char *) {
  Reset();
  error_.clear();
  if (!path) {
    error_ = "no path";
    return 0;
  }
  struct stat st;
  // Directories, pipes and devices are refused here; the size used below has a meaning only for a
  // regular file.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = std::string("cannot read ") + path;
    return 0;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    error_ = std::string(path) + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return 0;
  }
  std::string bytes;
  if (FILE *f = std::fopen(path, "rb")) {
    bytes.resize(static_cast<size_t>(st.st_size));
    // The file may have become shorter since stat, so the buffer is cut to what was really read;
    // otherwise zero bytes would follow the markup.
    size_t n = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    bytes.resize(n);
    std::fclose(f);
  } else {
    error_ = std::string("cannot read ") + path;
    return 0;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error_ = "out of memory";
    return 0;
  }
  // Gives the static handlers a way to this parser's error string. All handlers must be set before
  // the read below, since they run during it.
  ctxt->_private = &error_;
  ctxt->sax->serror = CollectError;
  ctxt->sax->error = nullptr;
  ctxt->sax->warning = nullptr;
  ctxt->sax->resolveEntity = RefuseResolve;
  ctxt->sax->externalSubset = RefuseExternalSubset;
  ctxt->sax->entityDecl = CheckedEntityDecl;
  ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntity;
  // No entity substitution (references stay nodes and are replaced, bounded, when read), no
  // DTD loading, no network.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), path, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOWARNING);
  xmlFreeParserCtxt(ctxt);
  // Run only on a document without errors so far, which also keeps the first message from being
  // overwritten.
  if (doc && error_.empty() && HasXInclude(doc->children)) error_ = "XInclude refused";
  // A tree alone is not success: a refusal leaves the tree standing and only fills error_. The
  // document must then be freed here, because doc_ does not own it yet.
  if (!doc || !error_.empty()) {
    if (doc) xmlFreeDoc(doc);
    if (error_.empty()) error_ = "not well-formed XML";
    error_ = std::string(path) + ": " + error_;
    return 0;
  }
  // From here on the document belongs to the parser, so the failures below release it through
  // Reset.
  doc_ = doc;
  if (!CheckLimits()) {
    error_ = std::string(path) + ": " + error_;
    Reset();
    return 0;
  }
  // A document always passes CheckLimits before its root is handed out, because the recursive
  // parse methods depend on the depth limit.
  xmlNode *root = xmlDocGetRootElement(doc_);
  if (!root) {
    error_ = std::string(path) + ": no root element";
    Reset();
    return 0;
  }
  SetCurrent(root);
  path_ = path;
  // The folder keeps its trailing slash: in "ui/main.xml" the slash is at 2 and the first 3
  // characters give "ui/". A bare file name gives an empty folder, for which GetXMLFolder returns
  // 0.
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) folder_.clear();
  else if (slash > 0) folder_ = path_.substr(0, slash + 1);
  return 1;
}

// Visits the elements with a stack of its own instead of recursion, so the depth is measured
// without using up the call stack. The root has depth 1, and an element at exactly kMaxDepth still
// passes.
bool QuiParser::CheckLimits() {
  EntityBudget budget(doc_, error_);
  std::vector<std::pair<xmlNode *, int>> stack;
  for (xmlNode *n = doc_->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) stack.emplace_back(n, 1);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxDepth) {
      error_ = "elements nested deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    // Attribute values hold entity references too and expand when GetAttribute reads them, so they
    // are charged to the same budget as the content.
    for (xmlAttr *a = node->properties; a; a = a->next)
      if (!budget.CountList(a->children, 0)) return false;
    if (!budget.CountList(node->children, 0)) return false;
    for (xmlNode *c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) stack.emplace_back(c, depth + 1);
  }
  return true;
}

// Returns null when the attribute is absent, which differs from an empty value. The pointer leads
// into the cache and is good until SetCurrent moves to another node, so copy the text before
// parsing children.
const char *QuiParser::GetAttribute(const char *name) {
  if (!current_ || !name || current_->type != XML_ELEMENT_NODE) return nullptr;
  if (auto it = attributes_.find(name); it != attributes_.end()) return it->second.c_str();
  for (xmlAttr *a = current_->properties; a; a = a->next) {
    // Attributes with a namespace prefix are passed over, so a prefixed one cannot stand in for a
    // plain one of the same local name.
    if (a->ns || std::strcmp(reinterpret_cast<const char *>(a->name), name) != 0) continue;
    std::string value;
    AppendText(doc_, a->children, value, 0, false);
    return attributes_.emplace(name, std::move(value)).first->second.c_str();
  }
  return nullptr;
}

// Leaves out untouched when the attribute is missing, so a caller can put a default there
// beforehand. Unlike GetAttribute, the result is a copy that survives a move to another node.
signed char QuiParser::GetNodeAttr(std::string &out, const char *name) {
  const char *v = GetAttribute(name);
  if (!v) return 0;
  out = v;
  return 1;
}

// Reads the element's own text, not that of its child elements. An element without children
// succeeds with an empty string; one that has children but neither text nor entity references
// among them returns 0.
signed char QuiParser::GetNodeText(std::string &out) {
  out.clear();
  if (!current_) return 0;
  bool any = false;
  for (xmlNode *c = current_->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE || c->type == XML_ENTITY_REF_NODE) any = true;
  if (current_->children && !any) return 0;
  AppendText(doc_, current_->children, out, 0, false);
  return 1;
}

// A null node means the current one. Names of 256 bytes or more are refused with out unchanged,
// and the walks below then skip such an element.
signed char QuiParser::GetNodeName(std::string &out, _xmlNode *node) const {
  if (!node) node = current_;
  if (!node || !node->name) return 0;
  size_t n = std::strlen(Name(node));
  if (n >= 256) return 0;
  out.assign(Name(node), n);
  return 1;
}

// Cuts the folder to fit and always ends it with a zero: "/a/" in a buffer of 3 becomes "/a". A
// return of 1 therefore does not prove that the whole folder was copied.
signed char QuiParser::GetXMLFolder(char *buffer, size_t size) const {
  if (!buffer || size < 2 || folder_.empty()) return 0;
  size_t n = std::min(size - 1, folder_.size());
  std::memcpy(buffer, folder_.data(), n);
  buffer[n] = 0;
  return 1;
}

// Looks from the nearest to the farthest place: first the object itself, then the dictionaries
// still being parsed, then the application's.
QuiValue *QuiParser::TryGetStaticResourceValue(DependencyObject *object, const Key *key) {
  if (!key) return nullptr;
  if (object)
    if (QuiValue *v = object->TryGetStaticResourceValue(key)) return v;
  return RetainStaticResourceValue(key);
}

QuiValue *QuiParser::RetainStaticResourceValue(const Key *key) {
  if (!key) return nullptr;
  // Runs backwards because ParseResources pushes inner dictionaries last, so the innermost
  // definition of a key hides the outer ones. The decrement inside the test lets the unsigned
  // index stop at 0.
  for (size_t i = resource_stack_.size(); i-- > 0;)
    if (QuiValue *v = resource_stack_[i]->RetainResValue(key)) return v;
  Resources *app = GetApplicationResources();
  return app ? app->RetainResValue(key) : nullptr;
}

// Builds the tree for one file and hands the caller the reference from CreateElement. If loading
// fails, out is not written; if the root name is unknown, it is set to null.
signed char QuiParser::ParseUI(const char *path, Element **out, const char *, Resources *extra) {
  if (!out) return 0;
  if (!InitUI(path)) return 0;
  std::string name;
  if (!GetNodeName(name)) {
    Reset();
    return 0;
  }
  Element *root = CreateElement(name.c_str());
  *out = root;
  if (!root) {
    error_ = path_ + ": root \"" + name + "\" is no element name";
    Reset();
    return 0;
  }
  Resources *dict = root->RetainResource();
  // Merged before ParseElement, so the extra dictionary is already in place while the markup is
  // read.
  if (extra && dict) dict->InsertMergedResource(0, extra);
  if (dict) dict->Release();
  auto *scope = new NameScope();
  // The new scope is current only during the parse. The previous one must be put back afterwards,
  // since another parse may be under way around this one.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  root->RetainSetNameScope(scope);
  ParseElement(root);
  NameScope::SetCurrentNameScope(previous);
  scope->Release();
  // Frees the document, so nothing kept by the finished tree may point at its nodes.
  Reset();
  return 1;
}

// Reads the dictionary of any root, whatever its name: a root "Page" needs a child
// "Page.Resources". If several are present the last one with content wins, and an empty one does
// not displace an earlier one. The caller receives one reference.
signed char QuiParser::ParseRes(const char *path, Resources **out, const char *) {
  if (!InitUI(path)) return 0;
  std::string root_name;
  xmlNode *root = current_;
  if (!GetNodeName(root_name) || root_name.empty() || !root->children) {
    Reset();
    return 0;
  }
  const std::string wanted = root_name + ".Resources";
  Resources *last = nullptr;
  for (xmlNode *c = root->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || name != wanted) continue;
    SetCurrent(c);
    if (Resources *dict = ParseResources(nullptr)) {
      QuiReleaseClear(last);
      last = dict;
    }
  }
  Reset();
  if (!last) return 0;
  if (out) *out = last;
  else last->Release();
  return 1;
}

// ParseAppRes works on the loaded document, so its result is kept until Reset has freed it.
signed char QuiParser::LoadAppRes(const char *path) {
  if (!InitUI(path)) return 0;
  signed char ok = ParseAppRes();
  Reset();
  return ok;
}

// Accepts only a root named "Application" and decides on the first "Application.Resources" child.
// If that one is empty the result is 0 and the present application dictionary stays.
signed char QuiParser::ParseAppRes() {
  std::string name;
  xmlNode *root = current_;
  if (!root || !GetNodeName(name) || name != "Application" || !root->children) return 0;
  for (xmlNode *c = root->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || name != "Application.Resources") continue;
    SetCurrent(c);
    Resources *dict = ParseResources(nullptr);
    if (!dict) return 0;
    SetApplicationResources(dict);
    dict->Release();
    return 1;
  }
  return 0;
}

// Returns a new reference that the caller must release, or null if the name is no element, in
// which case nothing is parsed.
Element *QuiParser::CreateAndParseElement(const std::string &name) {
  Element *e = CreateElement(name.c_str());
  if (e) ParseElement(e);
  return e;
}

// Reads the element's attributes first and then its children in document order, so a resources
// property placed first is filled before later siblings are read. It recurses with each child
// element; CheckLimits has bounded that depth.
signed char QuiParser::ParseElement(Element *element) {
  if (!element || !current_) return 0;
  xmlNode *node = current_;
  std::string tag;
  GetNodeName(tag);
  // The status is on only while the element reads its own attributes. Child elements set it for
  // themselves from flags_ when their turn comes.
  element->SetParseControlTemplateStatus((flags_ & kFlagControlTemplate) != 0);
  element->Parse(this);
  element->SetParseControlTemplateStatus(0);
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    if (Element *child = CreateElement(name.c_str())) {
      // Inserted before it is parsed, so the child already has its place under the parent while
      // its own attributes and children are read.
      element->InsertChild(-1, child);
      ParseElement(child);
      child->Release();
    } else {
      ParseProperty(element, tag, name);
    }
  }
  // Parse methods leave the current node as they found it. Callers depend on this, since they may
  // go on reading attributes of their own node.
  SetCurrent(node);
  return 1;
}

// Handles children whose names are no elements. Most must carry the tag of the element they stand
// in; the grid and scroll panel names are matched whole, and their methods check the element's
// class instead. Unknown names are passed over without an error.
void QuiParser::ParseProperty(Element *element, const std::string &tag, const std::string &name) {
  if (IsPropertyOf(name, tag, ".Resources")) {
    // Passing the element's present dictionary makes the new entries join it instead of replacing
    // it. Two references are held here, one from RetainResource and one from ParseResources, and
    // both are released.
    Resources *dict = element->RetainResource();
    if (Resources *filled = ParseResources(dict)) {
      element->SetResource(filled);
      filled->Release();
    }
    if (dict) dict->Release();
  } else if (IsPropertyOf(name, tag, ".Template")) {
    ParseTemplateProperty(element);
  } else if (IsPropertyOf(name, tag, ".Background")) {
    ParseBackground(element);
  } else if (IsPropertyOf(name, tag, ".RenderTransform")) {
    ParseRenderTransform(element);
  } else if (IsPropertyOf(name, tag, ".Triggers")) {
    ParseElementTriggers(element);
  } else if (name == "Grid.ColumnDefinitions") {
    ParseGridCols(element);
  } else if (name == "Grid.RowDefinitions") {
    ParseGridRows(element);
  } else if (IsPropertyOf(name, tag, ".DynamicStyles")) {
    ParseDynamicStyles(element);
  } else if (name == "ScrollPanel.Content") {
    ParseScrollPanelContent(element);
  }
}

// Takes the first child that is an element name and ignores the rest, so the loop ends after it.
signed char QuiParser::ParseBackground(Element *element) {
  if (!element || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || !IsElementName(name.c_str())) continue;
    SetCurrent(c);
    Element *background = CreateAndParseElement(name);
    element->RetainSetBackgroundInstant(background);
    if (background) background->Release();
    break;
  }
  SetCurrent(node);
  return 1;
}

signed char QuiParser::ParseRenderTransform(Element *element) {
  if (!element || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    QuiTransform *t = CreateTransform(Name(c));
    if (!t) continue;
    SetCurrent(c);
    t->Parse(this);
    // A group collects its members from its child elements. A group inside a group is skipped, so
    // the members are one level deep.
    if (auto *group = dynamic_cast<QuiTransformGroup *>(t)) {
      for (xmlNode *m = c->children; m; m = m->next) {
        if (m->type != XML_ELEMENT_NODE || !std::strcmp(Name(m), "TransformGroup")) continue;
        QuiTransform *member = CreateTransform(Name(m));
        if (!member) continue;
        SetCurrent(m);
        member->Parse(this);
        group->RetainAddTransform(member);
        member->Release();
      }
    }
    element->RetainSetRenderTransform(t);  // with several, the last wins
    t->Release();
  }
  SetCurrent(node);
  return 1;
}

void QuiParser::ParseTemplateProperty(Element *element) {
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    // This name is compared without regard to case, unlike the exact comparisons used for most
    // other names here.
    if (c->type != XML_ELEMENT_NODE || stricmp(Name(c), "ControlTemplate") != 0) continue;
    SetCurrent(c);
    auto *templ = new ControlTemplate();
    templ->Parse(this);
    // The old flags are restored instead of the bit being cleared, because this template may
    // itself stand inside another one whose remaining elements still need the bit.
    uint32_t saved = flags_;
    flags_ |= kFlagControlTemplate;
    ParseControlTemplate(templ);
    flags_ = saved;
    element->SetLocalTemplate(templ);
    templ->Release();
  }
  SetCurrent(node);
}

signed char QuiParser::ParseElementTriggers(Element *element) {
  if (!element) return 0;
  // Mask 4 admits event triggers only; the other kinds are accepted in styles and control
  // templates, which pass 15.
  Triggers *triggers = ParseTriggers(element, 4);
  if (!triggers) return 0;
  element->SetEventTriggersRetain(triggers);
  triggers->Release();
  return 1;
}

signed char QuiParser::ParseStyle(Style *style) {
  if (!style || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    if (name == "Setter") {
      auto *setter = new Setter();
      setter->Parse(this);
      style->PushSetter(setter);
      setter->Release();
    } else if (name == "Style.Triggers") {
      // The result is null when no trigger was accepted, and that null is passed on to the style;
      // only the release needs the test.
      Triggers *triggers = ParseTriggers(nullptr, 15);
      style->SetTriggers(triggers);
      if (triggers) triggers->Release();
    } else if (name == "Style.BasedOn") {
      ParseStyleBasedOn(style);
    }
  }
  SetCurrent(node);
  return 1;
}

// Accepts two spellings of a base key: a "BasedOn" element with a "Value" attribute, or a
// "BasedOn.Value" element with the key as its text. Keys are pushed in document order and empty
// ones are dropped.
signed char QuiParser::ParseStyleBasedOn(Style *style) {
  if (!style || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name, text;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    if (name == "BasedOn") GetNodeAttr(text, "Value");
    else if (name == "BasedOn.Value") GetNodeText(text);
    if (!text.empty()) style->PushBasedOnKey(text.c_str());
  }
  SetCurrent(node);
  return 1;
}

// Does not set kFlagControlTemplate itself; both callers set it around the call so that the
// elements created below are marked as template parts.
signed char QuiParser::ParseControlTemplate(ControlTemplate *templ) {
  if (!templ || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    if (name == "ControlTemplate.Triggers") {
      Triggers *triggers = ParseTriggers(nullptr, 15);
      templ->SetTriggers(triggers);
      if (triggers) triggers->Release();
    } else if (Element *tree = CreateAndParseElement(name)) {
      templ->SetTemplate(tree);  // the last one wins
      tree->Release();
    }
  }
  SetCurrent(node);
  return 1;
}

signed char QuiParser::ParseDataTemplate(DataTemplate *templ) {
  if (!templ || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || !IsElementName(name.c_str())) continue;
    SetCurrent(c);
    Element *tree = CreateAndParseElement(name);
    templ->SetTemplate(tree);
    if (tree) tree->Release();
    break;  // only the first
  }
  SetCurrent(node);
  return 1;
}

// The mask selects the accepted kinds: 1 for "Trigger", 2 for "MultiTrigger", 4 for
// "EventTrigger". The caller owns the returned collection and gets null instead of an empty one.
Triggers *QuiParser::ParseTriggers(Element *, uint32_t mask) {
  if (!current_) return nullptr;
  xmlNode *node = current_;
  auto *triggers = new Triggers();
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    TriggerBase *trigger = nullptr;
    if (name == "Trigger" && (mask & 1)) trigger = new Trigger();
    else if (name == "MultiTrigger" && (mask & 2)) trigger = new MultiTrigger();
    else if (name == "EventTrigger" && (mask & 4)) trigger = new EventTrigger();
    if (!trigger) continue;  // "DataTrigger" and the rest
    SetCurrent(c);
    trigger->Parse(this);
    ParseTrigger(trigger);
    triggers->RetainPush(trigger);
    trigger->Release();
  }
  SetCurrent(node);
  if (triggers->Count()) return triggers;
  triggers->Release();
  return nullptr;
}

// Property triggers are filled during the walk over the children. For an event trigger the walk
// only notes whether an actions element exists, and its actions are read afterwards from one
// source.
signed char QuiParser::ParseTrigger(TriggerBase *trigger) {
  if (!trigger || !current_) return 0;
  xmlNode *node = current_;
  std::string tag;
  GetNodeName(tag);
  auto *event = dynamic_cast<EventTrigger *>(trigger);
  auto *property = dynamic_cast<PropertyTriggerBase *>(trigger);
  bool has_actions_element = false;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    if (property && name == "Setter") {
      auto *setter = new Setter();
      setter->Parse(this);
      property->PushSetter(setter);
      setter->Release();
    } else if (property && IsPropertyOf(name, tag, ".EnterActions")) {
      ParseActions(property, 1);
    } else if (property && IsPropertyOf(name, tag, ".ExitActions")) {
      ParseActions(property, 0);
    } else if (auto *multi = dynamic_cast<MultiTrigger *>(trigger); multi && name == "MultiTrigger.Conditions") {
      if (Conditions *conditions = ParseConditions()) {
        multi->SetConditions(conditions);
        conditions->Release();
      }
    } else if (event && name == "EventTrigger.Actions") {
      has_actions_element = true;
    }
  }
  if (event) {
    // The property element's actions, else the trigger's own action children.
    xmlNode *source = node;
    for (xmlNode *c = node->children; c && has_actions_element; c = c->next) {
      std::string name;
      if (c->type == XML_ELEMENT_NODE && GetNodeName(name, c) && name == "EventTrigger.Actions") {
        source = c;
        break;
      }
    }
    // ParseActions reads the children of the current node, so the chosen source must be made
    // current first. Once an actions element exists, actions placed directly under the trigger are
    // not read.
    SetCurrent(source);
    ParseActions(event);
  }
  SetCurrent(node);
  return 1;
}

// Returns null when no condition was found, so ParseTrigger then leaves the trigger's conditions
// alone; otherwise the caller owns one reference.
Conditions *QuiParser::ParseConditions() {
  if (!current_) return nullptr;
  xmlNode *node = current_;
  auto *conditions = new Conditions();
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || name != "Condition") continue;
    SetCurrent(c);
    auto *condition = new Condition();
    condition->Parse(this);
    conditions->Push(condition);
    condition->Release();
  }
  SetCurrent(node);
  if (conditions->Count()) return conditions;
  conditions->Release();
  return nullptr;
}

// Shared walk for both kinds of trigger; push decides which list takes the action. It has to
// retain the action, because this method releases its own reference straight after.
template <class Push>
void QuiParser::ParseActionChildren(Push push) {
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    TriggerAction *action = nullptr;
    if (name == "BeginStoryboard") action = new BeginStoryboard();
    else if (name == "StopStoryboard") action = new StopStoryboard();
    if (!action) continue;
    SetCurrent(c);
    action->Parse(this);
    // Only this action carries a storyboard. If none is found inside, the action is pushed all the
    // same, without one.
    if (auto *begin = dynamic_cast<BeginStoryboard *>(action)) {
      if (Storyboard *storyboard = ParseStoryboard()) {
        begin->RetainSetStoryboard(storyboard);
        storyboard->Release();
      }
    }
    push(action);
    action->Release();
  }
  SetCurrent(node);
}

signed char QuiParser::ParseActions(PropertyTriggerBase *trigger, signed char enter) {
  if (!trigger || !current_) return 0;
  ParseActionChildren([&](TriggerAction *a) {
    if (enter) trigger->RetainPushEnterAction(a);
    else trigger->RetainPushExitAction(a);
  });
  return 1;
}

signed char QuiParser::ParseActions(EventTrigger *trigger) {
  if (!trigger || !current_) return 0;
  ParseActionChildren([&](TriggerAction *a) { trigger->RetainPushAction(a); });
  return 1;
}

// Takes the first "Storyboard" child; the loop condition stops the walk once it has been created.
// The caller owns the result, which is null if there was none.
Storyboard *QuiParser::ParseStoryboard() {
  if (!current_) return nullptr;
  xmlNode *node = current_;
  Storyboard *storyboard = nullptr;
  for (xmlNode *c = node->children; c && !storyboard; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || std::strcmp(Name(c), "Storyboard") != 0) continue;
    SetCurrent(c);
    storyboard = new Storyboard();
    storyboard->Parse(this);
    ParseAnimation(storyboard);
  }
  SetCurrent(node);
  return storyboard;
}

// Fills a group with the timelines among the current node's children. Nested groups are filled by
// recursion, while for other timelines each child element, such as a key frame, goes to ParseChild
// with that child as the current node.
signed char QuiParser::ParseAnimation(TimelineGroup *group) {
  if (!group || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    Timeline *timeline = CreateTimeline(Name(c));
    if (!timeline) continue;
    SetCurrent(c);
    timeline->Parse(this);
    if (auto *inner = dynamic_cast<TimelineGroup *>(timeline)) ParseAnimation(inner);
    else
      for (xmlNode *k = c->children; k; k = k->next)
        if (k->type == XML_ELEMENT_NODE) SetCurrent(k), timeline->ParseChild(this, Name(k));
    group->RetainPushTimeline(timeline);
    timeline->Release();
  }
  SetCurrent(node);
  return 1;
}

signed char QuiParser::ParseDynamicStyles(Element *element) {
  if (!element || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name, text;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || name != "Style") continue;
    SetCurrent(c);
    // Style names are cut to 31 bytes before they are stored, so two names that differ only after
    // that point become the same.
    if (GetNodeText(text) && !text.empty()) element->PushDynamicStyle(text.substr(0, 31).c_str());
  }
  SetCurrent(node);
  return 1;
}

// Common to columns and rows: the definition type and the member function to push with come from
// the caller. An element that is no Grid yields 0 and its definitions are ignored.
template <class Definition>
signed char QuiParser::ParseGridLines(Element *element, const char *tag, void (Grid::*push)(Definition *)) {
  auto *grid = dynamic_cast<Grid *>(element);
  if (!grid || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c) || name != tag) continue;
    auto *definition = new Definition();
    SetCurrent(c);
    definition->Parse(this);
    (grid->*push)(definition);
    definition->Release();
  }
  SetCurrent(node);
  return 1;
}

signed char QuiParser::ParseGridCols(Element *element) {
  return ParseGridLines<ColumnDefinition>(element, "ColumnDefinition", &Grid::PushBackCol);
}

signed char QuiParser::ParseGridRows(Element *element) {
  return ParseGridLines<RowDefinition>(element, "RowDefinition", &Grid::PushBackRow);
}

signed char QuiParser::ParseScrollPanelContent(Element *element) {
  auto *panel = dynamic_cast<ScrollPanel *>(element);
  if (!panel || !current_) return 0;
  xmlNode *node = current_;
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    Element *content = CreateElement(name.c_str());
    if (!content) continue;
    SetCurrent(c);
    // Each content element gets its own name scope, made current while it is parsed and then
    // replaced by the former one, just as ParseUI does for a root.
    auto *scope = new NameScope();
    NameScope *previous = NameScope::SetCurrentNameScope(scope);
    content->RetainSetNameScope(scope);
    ParseElement(content);
    NameScope::SetCurrentNameScope(previous);
    scope->Release();
    panel->PushRetainContentElement(content);
    content->Release();
  }
  SetCurrent(node);
  return 1;
}

// Fills the given dictionary, or a new one if null is passed. Either way the caller gets a
// reference of its own to release, and null when the node has no children.
Resources *QuiParser::ParseResources(Resources *existing) {
  if (!current_ || !current_->children) return nullptr;
  xmlNode *node = current_;
  Resources *dict = existing ? QuiRetain(existing) : new Resources();
  // Pushed before the items are read, so an item can look up the ones defined above it in the same
  // dictionary. The pop must match, or later look-ups would reach a dictionary that may be gone.
  resource_stack_.push_back(dict);
  for (xmlNode *c = node->children; c; c = c->next) {
    std::string name;
    if (c->type != XML_ELEMENT_NODE || !GetNodeName(name, c)) continue;
    SetCurrent(c);
    AddResourceItem(dict, name);
  }
  resource_stack_.pop_back();
  SetCurrent(node);
  return dict;
}

// Turns one child into a dictionary entry, trying plain resource items first, then the named
// templates and styles, then elements. An entry without a key is built where necessary but not
// added.
void QuiParser::AddResourceItem(Resources *dict, const std::string &name) {
  ResourceItem *item = nullptr;
  if (ResourceItem::CreateResourceItem(name.c_str(), &item)) {
    item->Parse(this);
    QuiValue *value = item->GetValue();
    if (value && item->GetKey()) dict->Add(item->GetKey(), value);
    if (value) value->Release();
    item->Release();
    return;
  }
  if (name == "Style") {
    auto *style = new Style();
    style->Parse(this);
    ParseStyle(style);
    style->FinishParseSelf(this);
    // The key is asked for only after FinishParseSelf, when the style's attributes, setters and
    // base keys have all been read.
    if (const Key *key = style->GetKey()) dict->Add(key, style);
    style->Release();
    return;
  }
  if (name == "DataTemplate") {
    auto *templ = new DataTemplate();
    templ->Parse(this);
    ParseDataTemplate(templ);
    if (templ->GetKey()) dict->Add(templ->GetKey(), templ);
    templ->Release();
    return;
  }
  if (name == "ControlTemplate") {
    auto *templ = new ControlTemplate();
    templ->Parse(this);
    uint32_t saved = flags_;
    flags_ |= kFlagControlTemplate;
    ParseControlTemplate(templ);
    flags_ = saved;
    if (templ->GetKey()) dict->Add(templ->GetKey(), templ);
    templ->Release();
    return;
  }
  if (name == "Storyboard") {
    auto *templ = new StoryboardTemplate();
    // The template and the storyboard both read their attributes from the same node, so the
    // current node must not move between the two calls. The key comes from the template.
    templ->Parse(this);
    auto *storyboard = new Storyboard();
    storyboard->Parse(this);
    ParseAnimation(storyboard);
    templ->RetainSetSourceStoryboard(storyboard);
    storyboard->Release();
    if (const Key *key = templ->GetKey()) dict->Add(key, templ);
    templ->Release();
    return;
  }
  if (IsElementName(name.c_str())) {
    const char *key = GetAttribute("Key");
    // Without a key the element could not be found again, so it is skipped before anything is
    // created.
    if (!key || !*key) return;
    Key k(key);
    Element *e = CreateAndParseElement(name);
    if (e) {
      dict->Add(&k, e);
      e->Release();
    }
  }
}

}  // namespace PubQuindle
