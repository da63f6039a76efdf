// Typed values: construction, comparison, conversion and copying.
#include "quindle/QuiValue.h"

#include <cmath>
#include <cstring>

#include "quindle/Convert.h"

namespace PubQuindle {

// Stores one tagged value in a union: scalars inline, strings, points and rectangles in owned heap
// copies, and objects as a counted reference. Construction goes through Assign, which takes a
// pointer whose meaning depends on the type, and RawData gives back a pointer in that same form
// for comparing and copying. Typed getters answer only for the exact type held; changing type goes
// through ConvertValue. Reset frees what the tag says is owned, so tag and union must change
// together.
QuiValue::QuiValue() { u_.word = 0; }

QuiValue::QuiValue(ValueType type, const void *data) {
  // Clearing the word first means that input refused by Assign, or an empty string, leaves zeros
  // rather than garbage in the union.
  u_.word = 0;
  Assign(type, data);
}

QuiValue::~QuiValue() { Reset(); }

// Overwrites the union without freeing what it held, so callers must start from a fresh or Reset
// value. The tag is written last, and the early returns leave it unchanged.
void QuiValue::Assign(ValueType type, const void *data) {
  if (!data || type < VT_Bool || type > VT_Object) return;
  switch (type) {
    case VT_Bool:
      u_.b = *static_cast<const signed char *>(data);
      break;
    case VT_Long:
      std::memcpy(&u_.l, data, 8);
      break;
    case VT_Dword:
      std::memcpy(&u_.dw, data, 4);
      break;
    case VT_Double:
      std::memcpy(&u_.d, data, 8);
      break;
    case VT_Str: {
      // For strings, data is the address of a char pointer, not the text itself. Null or empty
      // text allocates nothing: the value becomes VT_Str with a null pointer.
      const char *text = *static_cast<const char *const *>(data);
      if (text && *text) {
        size_t n = std::strlen(text);
        u_.s = new char[n + 1];
        std::memcpy(u_.s, text, n + 1);
      }
      break;
    }
    case VT_DPoint:
      u_.pt = new DPOINT(*static_cast<const DPOINT *>(data));
      break;
    case VT_DRect:
      u_.rc = new DRect(*static_cast<const DRect *>(data));
      break;
    case VT_Object: {
      // The pointer is read back as Object *, so callers must pass an Object * and not a pointer
      // to some unrelated base. A QuiValue passed here is unwrapped one level, so the stored
      // reference is to the object inside it.
      Object *object = static_cast<Object *>(const_cast<void *>(data));
      if (auto *inner = dynamic_cast<QuiValue *>(object)) {
        if (inner->type_ != VT_Object) return;  // stays empty
        object = inner->u_.obj;
      }
      u_.obj = QuiRetain(object);
      break;
    }
    default:
      return;
  }
  type_ = type;
}

void QuiValue::Reset() {
  // The tag selects the way to free, so it is cleared only afterwards. With the tag at VT_None, a
  // second Reset frees nothing.
  switch (type_) {
    case VT_Str:
      delete[] u_.s;
      break;
    case VT_DPoint:
      delete u_.pt;
      break;
    case VT_DRect:
      delete u_.rc;
      break;
    case VT_Object:
      if (u_.obj) u_.obj->Release();
      break;
    default:
      break;
  }
  u_.word = 0;
  type_ = VT_None;
}

QuiValue *QuiValue::CreateQuiValue(ValueType type, const char *text) {
  // VT_Object lies past the upper bound because text cannot describe an object. Callers must
  // expect null for that, for null text and for an empty string.
  if (!text || type < VT_Bool || type > VT_DRect) return nullptr;
  switch (type) {
    case VT_Bool: {
      signed char v = Convert::ToBoolean(text);
      return new QuiValue(type, &v);
    }
    case VT_Long: {
      int64_t v = Convert::ToLong(text);
      return new QuiValue(type, &v);
    }
    case VT_Dword: {
      uint32_t v = Convert::ToDWord(text);
      return new QuiValue(type, &v);
    }
    case VT_Double: {
      double v = Convert::ToDouble(text);
      return new QuiValue(type, &v);
    }
    case VT_Str:
      if (!*text) return nullptr;
      return new QuiValue(type, &text);
    case VT_DPoint: {
      DPOINT v = Convert::ToDPoint(text);
      return new QuiValue(type, &v);
    }
    case VT_DRect: {
      DRect v = Convert::ToDRect(text);
      return new QuiValue(type, &v);
    }
    default:
      return nullptr;
  }
}

// The caller's buffer must match the type, as it is written through a cast. A string comes out as
// a borrowed pointer into this value, valid until the value is reset or destroyed, whereas an
// object comes out with a reference the caller must release.
signed char QuiValue::GetValue(ValueType type, void *out) const {
  if (!out || type != type_ || type < VT_Bool || type > VT_Object) return 0;
  switch (type) {
    case VT_Bool:
      *static_cast<signed char *>(out) = u_.b;
      return 1;
    case VT_Long:
      *static_cast<int64_t *>(out) = u_.l;
      return 1;
    case VT_Dword:
      *static_cast<uint32_t *>(out) = u_.dw;
      return 1;
    case VT_Double:
      *static_cast<double *>(out) = u_.d;
      return 1;
    case VT_Str:
      *static_cast<const char **>(out) = u_.s;
      return 1;
    case VT_DPoint:
      if (!u_.pt) return 0;
      *static_cast<DPOINT *>(out) = *u_.pt;
      return 1;
    case VT_DRect:
      if (!u_.rc) return 0;
      *static_cast<DRect *>(out) = *u_.rc;
      return 1;
    case VT_Object:
      if (!u_.obj) return 0;
      *static_cast<Object **>(out) = QuiRetain(u_.obj);
      return 1;
    default:
      return 0;
  }
}

signed char QuiValue::GetBool(signed char *out) const { return out && type_ == VT_Bool ? (*out = u_.b, 1) : 0; }
signed char QuiValue::GetLong(int64_t *out) const { return out && type_ == VT_Long ? (*out = u_.l, 1) : 0; }
signed char QuiValue::GetDword(uint32_t *out) const { return out && type_ == VT_Dword ? (*out = u_.dw, 1) : 0; }
signed char QuiValue::GetDouble(double *out) const { return out && type_ == VT_Double ? (*out = u_.d, 1) : 0; }
signed char QuiValue::GetStr(const char **out) const { return out && type_ == VT_Str ? (*out = u_.s, 1) : 0; }

signed char QuiValue::RetainObject(Object **out) const {
  if (!out || type_ != VT_Object) return 0;
  *out = QuiRetain(u_.obj);
  return 1;
}

// The three Peek methods lend the stored pointer without copying or retaining; it must not outlive
// this value.
const DPOINT *QuiValue::PeekDPoint() const { return type_ == VT_DPoint ? u_.pt : nullptr; }
const DRect *QuiValue::PeekDRect() const { return type_ == VT_DRect ? u_.rc : nullptr; }
Object *QuiValue::PeekObject() const { return type_ == VT_Object ? u_.obj : nullptr; }

// Scalars and strings give the address of the union member, while points, rectangles and objects
// give the stored pointer itself. Assign and SameValue rely on exactly this form.
const void *QuiValue::RawData() const {
  switch (type_) {
    case VT_Bool: return &u_.b;
    case VT_Long: return &u_.l;
    case VT_Dword: return &u_.dw;
    case VT_Double: return &u_.d;
    case VT_Str: return &u_.s;
    case VT_DPoint: return u_.pt;
    case VT_DRect: return u_.rc;
    case VT_Object: return u_.obj;
    default: return nullptr;
  }
}

signed char QuiValue::SameValue(ValueType, const void *data) const {
  if (!data || type_ < VT_Bool || type_ > VT_Object) return 0;
  switch (type_) {
    case VT_Bool:
      return *static_cast<const signed char *>(data) == u_.b;
    case VT_Long:
    case VT_Double:
      // Doubles are compared by their bits, so 0.0 and -0.0 differ while a NaN equals a NaN with
      // the same bits.
      return std::memcmp(data, &u_.word, 8) == 0;
    case VT_Dword:
      return std::memcmp(data, &u_.dw, 4) == 0;
    case VT_Str: {
      const char *text = *static_cast<const char *const *>(data);
      return text && u_.s && std::strcmp(text, u_.s) == 0;
    }
    case VT_DPoint:
      return u_.pt && std::memcmp(data, u_.pt, sizeof(DPOINT)) == 0;
    case VT_DRect:
      return u_.rc && std::memcmp(data, u_.rc, sizeof(DRect)) == 0;
    case VT_Object:
      // Objects match by identity, not by content, so a value and its Copy differ when they hold
      // objects.
      return u_.obj && u_.obj == data;
    default:
      return 0;
  }
}

signed char QuiValue::Equals(const QuiValue *other) const {
  if (!other) return 0;
  return SameValue(other->type_, other->RawData());
}

// Returns a new value, or null when the pair of types has no conversion. The same type yields a
// deep copy, not another reference to this value.
QuiValue *QuiValue::ConvertValue(ValueType type) const {
  if (type == type_) return static_cast<QuiValue *>(const_cast<QuiValue *>(this)->Copy());
  switch (type) {
    case VT_Bool: {
      signed char v;
      if (type_ == VT_Dword) v = Convert::ToBoolean(static_cast<unsigned int>(u_.dw));
      else if (type_ == VT_Long) v = Convert::ToBoolean(static_cast<long>(u_.l));
      else return nullptr;
      return new QuiValue(type, &v);
    }
    case VT_Long: {
      int64_t v;
      if (type_ == VT_Double) {
        // The test is negated so that NaN, for which every comparison is false, is refused as
        // well. Accepted values are cut toward zero: -3.9 becomes -3.
        if (!(std::fabs(u_.d) < 9.2e18)) return nullptr;  // no defined integer
        v = static_cast<int64_t>(u_.d);
      } else if (type_ == VT_Dword) {
        v = u_.dw;
      } else {
        return nullptr;
      }
      return new QuiValue(type, &v);
    }
    case VT_Dword: {
      uint32_t v;
      if (type_ == VT_Double) {
        if (!(std::fabs(u_.d) < 9.2e18)) return nullptr;
        // Going through a signed 64-bit integer keeps negative numbers defined and then takes the
        // low 32 bits: -1.0 becomes 4294967295, and 4294967297.0 becomes 1.
        v = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(u_.d)));
      } else if (type_ == VT_Long) {
        v = static_cast<uint32_t>(static_cast<uint64_t>(u_.l));
      } else {
        return nullptr;
      }
      return new QuiValue(type, &v);
    }
    case VT_Double: {
      double v;
      if (type_ == VT_Dword) v = u_.dw;
      else if (type_ == VT_Long) v = static_cast<double>(u_.l);
      else return nullptr;
      return new QuiValue(type, &v);
    }
    default:
      return nullptr;
  }
}

Object *QuiValue::Copy() {
  QuiValue *copy = new QuiValue();
  copy->_Copy(this);
  return copy;
}

void QuiValue::_Copy(Object *source) {
  Object::_Copy(source);
  auto *from = dynamic_cast<QuiValue *>(source);
  // Copying onto itself must stop here, because Reset would destroy the source before it is read.
  if (!from || from == this) return;
  Reset();
  switch (from->type_) {
    case VT_Object:
      // The copy holds an independent clone (or nothing when the class declines to copy).
      type_ = VT_Object;
      // The clone's reference is stored directly; going through Assign would share the original
      // object and add a reference.
      u_.obj = from->u_.obj ? from->u_.obj->Copy() : nullptr;
      break;
    case VT_Str:
      // The tag is set by hand because Assign is skipped for a null string, and the copy should
      // still be a string.
      type_ = VT_Str;
      if (from->u_.s) Assign(VT_Str, &from->u_.s);
      break;
    case VT_DPoint:
    case VT_DRect:
      type_ = from->type_;
      if (from->RawData()) Assign(from->type_, from->RawData());
      break;
    default:
      type_ = from->type_;
      // The remaining types live entirely inside the word, so one assignment copies them.
      u_.word = from->u_.word;
      break;
  }
}

}  // namespace PubQuindle
