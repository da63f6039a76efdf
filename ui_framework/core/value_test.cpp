// Typed values: construction, SameValue, ConvertValue, copying, and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quindle/QuiValue.h"

using namespace PubQuindle;

namespace {

// Exercises QuiValue from outside: a value is built from a type tag and a pointer to raw data,
// then read back through typed getters, compared, converted, copied or parsed from text. The
// conversion and text tables share ReadNumber, which turns a result into a double so one expected
// column serves several types. Small Object subclasses serve as payloads, so that copying and
// reference counts can be observed. Tests that allocate values or objects own one reference and
// release it themselves.
class Tracked : public Object {
 public:
  explicit Tracked(int tag) : tag(tag) {}
  Object *Copy() override {
    auto *copy = new Tracked(tag);
    copy->_Copy(this);
    return copy;
  }
  int tag;
};

TEST(QuiValueConstruct, NullDataOrBadTypeGivesEmpty) {
  // The range runs up to 9, which the second half of the test shows is no valid type even when
  // data is supplied.
  for (int t = 0; t <= 9; ++t) {
    QuiValue v(static_cast<ValueType>(t), nullptr);
    EXPECT_EQ(v.GetType(), VT_None) << t;
  }
  int64_t x = 5;
  QuiValue bad(static_cast<ValueType>(9), &x);
  EXPECT_EQ(bad.GetType(), VT_None);
  // VT_None stays empty although the data pointer is good, so the type alone can decide the
  // outcome.
  QuiValue none(VT_None, &x);
  EXPECT_EQ(none.GetType(), VT_None);
}

TEST(QuiValueConstruct, EachTypeRoundTrips) {
  signed char b = 1;
  int64_t l = -1234567890123LL;
  uint32_t dw = 0xFF336699u;
  double d = -2.5;
  const char *s = "hello";
  DPOINT pt{1.5, -2};
  DRect rc{1, 2, 3, 4};
  QuiValue vb(VT_Bool, &b), vl(VT_Long, &l), vdw(VT_Dword, &dw), vd(VT_Double, &d), vs(VT_Str, &s),
      vpt(VT_DPoint, &pt), vrc(VT_DRect, &rc);
  signed char ob = 0;
  int64_t ol = 0;
  uint32_t odw = 0;
  double od = 0;
  const char *os = nullptr;
  DPOINT opt{};
  DRect orc{};
  EXPECT_TRUE(vb.GetBool(&ob));
  EXPECT_EQ(ob, 1);
  EXPECT_TRUE(vl.GetLong(&ol));
  EXPECT_EQ(ol, l);
  EXPECT_TRUE(vdw.GetDword(&odw));
  EXPECT_EQ(odw, dw);
  EXPECT_TRUE(vd.GetDouble(&od));
  EXPECT_EQ(od, d);
  EXPECT_TRUE(vs.GetStr(&os));
  EXPECT_STREQ(os, "hello");
  EXPECT_NE(os, s);  // a heap copy
  EXPECT_TRUE(vpt.GetValue(VT_DPoint, &opt));
  EXPECT_EQ(opt.x, 1.5);
  EXPECT_EQ(opt.y, -2);
  EXPECT_TRUE(vrc.GetValue(VT_DRect, &orc));
  EXPECT_EQ(orc.right, 3);
  // Typed getters refuse other types and null pointers.
  EXPECT_FALSE(vl.GetDouble(&od));
  EXPECT_FALSE(vd.GetLong(&ol));
  EXPECT_FALSE(vd.GetDouble(nullptr));
  // GetValue does not convert: a long asked for as a double fails, and ConvertValue is the way to
  // change type.
  EXPECT_FALSE(vl.GetValue(VT_Double, &od));
  EXPECT_FALSE(vl.GetValue(VT_Long, nullptr));
}

TEST(QuiValueConstruct, EmptyTextHasNoStorage) {
  const char *empty = "";
  const char *null_text = nullptr;
  QuiValue a(VT_Str, &empty), b(VT_Str, &null_text);
  // Starts non-null so that the null seen afterwards proves GetStr wrote to it, rather than
  // leaving it alone.
  const char *out = "x";
  EXPECT_EQ(a.GetType(), VT_Str);
  EXPECT_TRUE(a.GetStr(&out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(b.GetType(), VT_Str);
  EXPECT_FALSE(a.Equals(&b));  // two null texts are never the same
  EXPECT_FALSE(a.Equals(&a));
  // The factory differs from the constructor here: empty text yields no value at all, not a VT_Str
  // value with null text.
  EXPECT_EQ(QuiValue::CreateQuiValue(VT_Str, ""), nullptr);
}

TEST(QuiValueConstruct, ObjectValuesNeverNest) {
  Tracked *style = new Tracked(7);
  // The test holds the first reference and the value takes a second, hence the count of 2.
  QuiValue *holding = new QuiValue(VT_Object, style);
  EXPECT_EQ(style->GetRefCount(), 2);
  QuiValue outer(VT_Object, holding);
  EXPECT_EQ(outer.PeekObject(), style);  // the style itself, not the inner value
  EXPECT_EQ(style->GetRefCount(), 3);
  double d = 1;
  // Wrapping a value that holds no object gives an empty value, and the number is not kept as an
  // object.
  QuiValue *number = new QuiValue(VT_Double, &d);
  QuiValue from_number(VT_Object, number);
  EXPECT_EQ(from_number.GetType(), VT_None);
  Object *out = nullptr;
  // GetValue for an object hands the caller a reference of its own, raising the count from 3 to 4,
  // so it has to be paired with a Release.
  EXPECT_TRUE(outer.GetValue(VT_Object, &out));
  EXPECT_EQ(out, style);
  EXPECT_EQ(style->GetRefCount(), 4);
  out->Release();
  EXPECT_TRUE(outer.RetainObject(&out));
  out->Release();
  number->Release();
  // The count is back at 3 by now. Freeing the inner value takes it to 2 and the outer Reset to 1,
  // which leaves just the reference from new.
  holding->Release();
  outer.Reset();
  EXPECT_EQ(style->GetRefCount(), 1);
  EXPECT_EQ(outer.GetType(), VT_None);
  style->Release();
}

TEST(QuiValueSame, BitForBitTable) {
  // Negating a NaN flips its sign bit, giving two NaNs with different bits. Ordinary == would call
  // the zeros equal and a NaN unequal to itself; the bitwise comparison answers the other way in
  // both cases.
  double pz = 0.0, nz = -0.0, nan = std::numeric_limits<double>::quiet_NaN(), other_nan = -nan;
  QuiValue zero(VT_Double, &pz);
  EXPECT_TRUE(zero.SameValue(VT_Double, &pz));
  EXPECT_FALSE(zero.SameValue(VT_Double, &nz));
  QuiValue vnan(VT_Double, &nan);
  EXPECT_TRUE(vnan.SameValue(VT_Double, &nan));
  EXPECT_FALSE(vnan.SameValue(VT_Double, &other_nan));
  // The type argument is not compared: only this value's own type counts.
  int64_t l = 0;
  QuiValue vl(VT_Long, &l);
  // A long 0 and a double 0.0 are both eight zero bytes, so they match even though the caller
  // names the wrong type.
  EXPECT_TRUE(vl.SameValue(VT_Double, &pz));
  EXPECT_FALSE(vl.SameValue(VT_Long, nullptr));
  uint32_t dw = 0x80000000u, dw2 = 0x80000001u;
  QuiValue vdw(VT_Dword, &dw);
  EXPECT_TRUE(vdw.SameValue(VT_Dword, &dw));
  EXPECT_FALSE(vdw.SameValue(VT_Dword, &dw2));
  signed char t = 1, f = 0;
  QuiValue vb(VT_Bool, &t);
  EXPECT_TRUE(vb.SameValue(VT_Bool, &t));
  EXPECT_FALSE(vb.SameValue(VT_Bool, &f));
  const char *abc = "abc", *abd = "abd", *null_text = nullptr;
  QuiValue vs(VT_Str, &abc);
  EXPECT_TRUE(vs.SameValue(VT_Str, &abc));
  EXPECT_FALSE(vs.SameValue(VT_Str, &abd));
  EXPECT_FALSE(vs.SameValue(VT_Str, &null_text));
  // Only the last field differs, 4 against 4.0000001, so a comparison that stopped before the
  // bottom edge would fail here.
  DRect r1{1, 2, 3, 4}, r2{1, 2, 3, -0.0 + 4.0000001};
  QuiValue vr(VT_DRect, &r1);
  EXPECT_TRUE(vr.SameValue(VT_DRect, &r1));
  EXPECT_FALSE(vr.SameValue(VT_DRect, &r2));
  DPOINT p1{0.0, 1}, p2{-0.0, 1};
  QuiValue vp(VT_DPoint, &p1);
  EXPECT_FALSE(vp.SameValue(VT_DPoint, &p2));
  Object *a = new Object(), *b = new Object();
  QuiValue vo(VT_Object, a);
  EXPECT_TRUE(vo.SameValue(VT_Object, a));
  EXPECT_FALSE(vo.SameValue(VT_Object, b));
  QuiValue empty;
  // An empty value equals nothing, even when asked about VT_None with a valid pointer.
  EXPECT_FALSE(empty.SameValue(VT_None, &l));
  EXPECT_FALSE(vs.Equals(nullptr));
  vo.Reset();
  a->Release();
  b->Release();
}

// Independent transcription of the conversion rules: what each (from, to) pair must give.
struct ConvertCase {
  const char *name;
  ValueType from;
  double number;  // the source value (used as the raw number of its type)
  ValueType to;
  bool gives_value;
  double expected;  // the result read as a number
};

// Traced rows: -1.5 truncates to -1, whose low 32 bits are 4294967295; 4294967301 is 2^32 + 5 and
// keeps 5; a long -2 becomes 4294967294. Bool is a target for the integer types but not for
// double, and never a source. Rows with gives_value false ignore the expected column.
const ConvertCase kConvertCases[] = {
    {"long to bool nonzero", VT_Long, -3, VT_Bool, true, 1},
    {"long to bool zero", VT_Long, 0, VT_Bool, true, 0},
    {"dword to bool", VT_Dword, 7, VT_Bool, true, 1},
    {"double to bool", VT_Double, 1, VT_Bool, false, 0},
    {"double to long truncates toward zero", VT_Double, -2.7, VT_Long, true, -2},
    {"double to long positive", VT_Double, 2.7, VT_Long, true, 2},
    {"dword to long unsigned", VT_Dword, 4294967295.0, VT_Long, true, 4294967295.0},
    {"double to dword low bits of -1", VT_Double, -1.5, VT_Dword, true, 4294967295.0},
    {"double to dword 2^32+5", VT_Double, 4294967301.0, VT_Dword, true, 5},
    {"long to dword low bits", VT_Long, -2, VT_Dword, true, 4294967294.0},
    {"dword to double", VT_Dword, 4000000000.0, VT_Double, true, 4000000000.0},
    {"long to double", VT_Long, -9, VT_Double, true, -9},
    {"bool to long", VT_Bool, 1, VT_Long, false, 0},
    {"bool to double", VT_Bool, 1, VT_Double, false, 0},
    {"long to text", VT_Long, 1, VT_Str, false, 0},
    {"long to point", VT_Long, 1, VT_DPoint, false, 0},
    {"double to object", VT_Double, 1, VT_Object, false, 0},
    {"double to double copies", VT_Double, -0.0, VT_Double, true, -0.0},
};

// Passes the address of a local, so the value must copy the data during construction. The caller
// owns the result. A Dword number has to lie between 0 and 4294967295, because converting a double
// outside that range to uint32_t is undefined.
QuiValue *MakeNumber(ValueType type, double number) {
  switch (type) {
    case VT_Bool: {
      signed char b = number != 0;
      return new QuiValue(type, &b);
    }
    case VT_Long: {
      int64_t l = static_cast<int64_t>(number);
      return new QuiValue(type, &l);
    }
    case VT_Dword: {
      uint32_t dw = static_cast<uint32_t>(number);
      return new QuiValue(type, &dw);
    }
    // Types without a case are built as doubles, so a table row with another source type would not
    // test what it names.
    default:
      return new QuiValue(VT_Double, &number);
  }
}

// Relies on the typed getters refusing other types: the one that succeeds identifies the value.
// Types that are not numeric give NaN, which compares unequal to any expected number and so fails
// the check.
double ReadNumber(const QuiValue *v) {
  signed char b;
  int64_t l;
  uint32_t dw;
  double d;
  if (v->GetBool(&b)) return b;
  if (v->GetLong(&l)) return static_cast<double>(l);
  if (v->GetDword(&dw)) return dw;
  if (v->GetDouble(&d)) return d;
  return std::nan("");
}

TEST(QuiValueConvert, Table) {
  for (const ConvertCase &c : kConvertCases) {
    SCOPED_TRACE(c.name);
    QuiValue *source = MakeNumber(c.from, c.number);
    QuiValue *result = source->ConvertValue(c.to);
    if (!c.gives_value) {
      EXPECT_EQ(result, nullptr);
    } else {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetType(), c.to);
      EXPECT_EQ(ReadNumber(result), c.expected);
      // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately; the last table
      // row depends on this.
      EXPECT_EQ(std::signbit(ReadNumber(result)), std::signbit(c.expected));
      result->Release();
    }
    source->Release();
  }
}

TEST(QuiValueConvert, OutOfRangeDoubleGivesNoInteger) {
  // None of these fits an int64_t. That differs from 2^32 + 5 in the table, which is too big for a
  // Dword but still converts by keeping its low bits.
  for (double d : {1e30, -1e30, std::numeric_limits<double>::infinity(), std::nan("")}) {
    QuiValue v(VT_Double, &d);
    EXPECT_EQ(v.ConvertValue(VT_Long), nullptr) << d;
    EXPECT_EQ(v.ConvertValue(VT_Dword), nullptr) << d;
  }
}

TEST(QuiValueCopy, NeverSharesStorage) {
  const char *text = "abc";
  QuiValue vs(VT_Str, &text);
  auto *cs = static_cast<QuiValue *>(vs.Copy());
  const char *a = nullptr, *b = nullptr;
  vs.GetStr(&a);
  cs->GetStr(&b);
  EXPECT_STREQ(b, "abc");
  EXPECT_NE(a, b);
  cs->Release();

  DRect rc{1, 2, 3, 4};
  QuiValue vr(VT_DRect, &rc);
  auto *cr = static_cast<QuiValue *>(vr.Copy());
  EXPECT_NE(cr->PeekDRect(), vr.PeekDRect());
  EXPECT_TRUE(cr->SameValue(VT_DRect, &rc));
  cr->Release();

  Tracked *element = new Tracked(42);
  QuiValue vo(VT_Object, element);
  auto *co = static_cast<QuiValue *>(vo.Copy());
  // The cast succeeds only if copying went through Tracked::Copy, since a plain Object would give
  // null.
  auto *clone = dynamic_cast<Tracked *>(co->PeekObject());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, element);  // a clone of the element, not the element
  EXPECT_EQ(clone->tag, 42);
  // One reference belongs to the test and one to vo; the copied value added none to the original.
  EXPECT_EQ(element->GetRefCount(), 2);
  co->Release();
  vo.Reset();
  element->Release();

  const char *empty = "";
  QuiValue ve(VT_Str, &empty);
  auto *ce = static_cast<QuiValue *>(ve.Copy());
  EXPECT_EQ(ce->GetType(), VT_Str);
  ce->Release();
}

struct TextCase {
  ValueType type;
  const char *text;
  double expected;  // read back as a number
};

TEST(QuiValueCreate, FromTextTable) {
  // The same text can mean different numbers: "#FFFFFFFF" is 4294967295 as a Dword but -1 as a
  // Long, because the 32-bit pattern is sign-extended. Double parsing stops at the first unusable
  // character, so "1.25e2x" gives 125, and any nonzero number such as "2" makes a Bool 1.
  const TextCase cases[] = {
      {VT_Long, "#FF", 255},        {VT_Dword, "#FF", 255},       {VT_Dword, "#FFFFFFFF", 4294967295.0},
      {VT_Bool, "TRUE", 1},         {VT_Bool, "2", 1},            {VT_Bool, "0", 0},
      {VT_Bool, "", 0},             {VT_Double, "", 0},           {VT_Double, "1.25e2x", 125},
      {VT_Long, "#FFFFFFFF", -1},   {VT_Long, "-7", -7},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.text);
    QuiValue *v = QuiValue::CreateQuiValue(c.type, c.text);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), c.type);
    EXPECT_EQ(ReadNumber(v), c.expected);
    v->Release();
  }
  EXPECT_EQ(QuiValue::CreateQuiValue(VT_Long, nullptr), nullptr);
  EXPECT_EQ(QuiValue::CreateQuiValue(VT_Object, "x"), nullptr);
  EXPECT_EQ(QuiValue::CreateQuiValue(VT_None, "1"), nullptr);
  QuiValue *p = QuiValue::CreateQuiValue(VT_DPoint, "3,4");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PeekDPoint()->x, 3);
  EXPECT_EQ(p->PeekDPoint()->y, 4);
  p->Release();
  // Missing trailing numbers become 0, so "1,2" fills left and top and leaves the other two edges
  // at zero.
  QuiValue *r = QuiValue::CreateQuiValue(VT_DRect, "1,2");
  ASSERT_NE(r, nullptr);
  DRect expected{1, 2, 0, 0};
  EXPECT_TRUE(r->SameValue(VT_DRect, &expected));
  r->Release();
  QuiValue *s = QuiValue::CreateQuiValue(VT_Str, "text");
  const char *out = nullptr;
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->GetStr(&out));
  EXPECT_STREQ(out, "text");
  s->Release();
}

}  // namespace

namespace {

// Its Copy returns null, which forces the path where a value has an object type but nothing to
// hold.
class Uncopyable : public Object {
 public:
  Object *Copy() override { return nullptr; }
};

TEST(QuiValueCopy, ObjectThatDeclinesToCopyLeavesNoStorage) {
  auto *object = new Uncopyable();
  QuiValue v(VT_Object, object);
  auto *copy = static_cast<QuiValue *>(v.Copy());
  EXPECT_EQ(copy->GetType(), VT_Object);
  // A marker address that is compared and never dereferenced; if it survives, GetValue did not
  // write to the output.
  Object *out = reinterpret_cast<Object *>(0x1);
  EXPECT_EQ(copy->GetValue(VT_Object, &out), 0);
  EXPECT_EQ(out, reinterpret_cast<Object *>(0x1));
  // RetainObject reports success yet writes null, so a caller has to test the pointer as well as
  // the return value.
  EXPECT_EQ(copy->RetainObject(&out), 1);
  EXPECT_EQ(out, nullptr);
  copy->Release();
  v.Reset();
  object->Release();
}

TEST(QuiValueGet, AnswersExactlyOne) {
  double d = 2.5;
  int64_t l = 3;
  uint32_t dw = 4;
  signed char b = 1;
  QuiValue vd(VT_Double, &d), vl(VT_Long, &l), vdw(VT_Dword, &dw), vb(VT_Bool, &b);
  double od;
  int64_t ol;
  uint32_t odw;
  signed char ob;
  // Compares with 1 instead of testing for truth, so another nonzero answer would fail.
  EXPECT_EQ(vd.GetValue(VT_Double, &od), 1);
  EXPECT_EQ(vl.GetValue(VT_Long, &ol), 1);
  EXPECT_EQ(vdw.GetValue(VT_Dword, &odw), 1);
  EXPECT_EQ(vb.GetValue(VT_Bool, &ob), 1);
  EXPECT_EQ(odw, 4u);
  EXPECT_EQ(ob, 1);
}

}  // namespace
