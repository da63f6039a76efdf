// Typed values: the framework's reference-counted variant of eight value types.
//
// Public header. A value's type and storage are fixed at construction (only Reset empties it);
// values handed out are never changed in place. The raw-data form of each type is the address
// of a variable of that type (signed char, int64_t, uint32_t, double, const char*, DPOINT,
// DRect); for VT_Object it is the Object pointer itself.
#ifndef QUINDLE_QUIVALUE_H
#define QUINDLE_QUIVALUE_H

#include "quindle/Object.h"

namespace PubQuindle {

enum ValueType : int32_t {
  VT_None = 0,
  VT_Bool = 1,
  VT_Long = 2,
  VT_Dword = 3,
  VT_Double = 4,
  VT_Str = 5,
  VT_DPoint = 6,
  VT_DRect = 7,
  VT_Object = 8,
};

class QUINDLE_API QuiValue : public Object {
 public:
  // An empty value (VT_None).
  QuiValue();
  // A value of `type` made from `data`; a null pointer or a type outside 1..8 gives an empty
  // value. A VT_Str from a null or empty text has no storage. A VT_Object made from a
  // QuiValue holds that value's object (values never nest), or nothing when it holds another
  // type.
  QuiValue(ValueType type, const void *data);
  ~QuiValue() override;

  // Parses markup text into a new value (count 1); null for a null text, a type outside 1..7,
  // or an empty VT_Str text.
  static QuiValue *CreateQuiValue(ValueType type, const char *text);

  ValueType GetType() const { return type_; }
  // Frees the storage and makes the value empty.
  void Reset();

  // Copies the value into the caller's variable of `type` (VT_Object: an Object* with a
  // reference added). 0 for a null `out`, another type, a type outside 1..8, or a point,
  // rectangle or object value without storage.
  signed char GetValue(ValueType type, void *out) const;
  signed char GetBool(signed char *out) const;
  signed char GetLong(int64_t *out) const;
  signed char GetDword(uint32_t *out) const;
  signed char GetDouble(double *out) const;
  // Borrowed text; null for an empty text.
  signed char GetStr(const char **out) const;
  // The held object with a reference added (null when none, still 1).
  signed char RetainObject(Object **out) const;
  // Borrowed pointers to the stored point, rectangle or object; null when absent or of
  // another type.
  const DPOINT *PeekDPoint() const;
  const DRect *PeekDRect() const;
  Object *PeekObject() const;

  // Compares with raw data by this value's own type (`type` is not looked at): numbers bit for
  // bit, texts by bytes (two null texts differ), points and rectangles byte for byte, objects
  // by identity.
  signed char SameValue(ValueType type, const void *data) const;
  // 0 for null, else SameValue on the other value's storage.
  signed char Equals(const QuiValue *other) const;
  // A new value of `type` or null (the conversions of the typed-value rules).
  QuiValue *ConvertValue(ValueType type) const;
  // The address of this value's own raw data in the construction form (for VT_Object the
  // object itself); null when empty.
  const void *RawData() const;

  Object *Copy() override;
  void _Copy(Object *source) override;

 private:
  void Assign(ValueType type, const void *data);

  ValueType type_ = VT_None;
  union {
    signed char b;
    int64_t l;
    uint32_t dw;
    double d;
    char *s;
    DPOINT *pt;
    DRect *rc;
    Object *obj;
    uint64_t word;
  } u_;
};

}  // namespace PubQuindle

#endif
