// What objects see of the markup parser while they read their attributes: the attribute table
// of the current node and the static-resource look-up of the document being read.
//
// Public header. The markup reader implements it; tests implement it over a plain table.
#ifndef QUINDLE_QUIPARSER_H
#define QUINDLE_QUIPARSER_H

#include "quindle/NameScope.h"
#include "quindle/QuiValue.h"

namespace PubQuindle {

class QUINDLE_API QuiParser {
 public:
  virtual ~QuiParser();
  // The current node's attribute `name` (entities replaced), or null when absent.
  virtual const char *GetAttribute(const char *name) = 0;
  // A static resource of the document being read, with a reference, or null.
  virtual QuiValue *RetainStaticResourceValue(const Key *key);
};

}  // namespace PubQuindle

#endif
