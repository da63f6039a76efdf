// The defaults registry: first registration wins, the Element defaults, look-ups by name, and
// a dump of every registered identifier compared with the committed golden file.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "quindle/QuiDefaultProp.h"

using namespace PubQuindle;

namespace {

// Tests the process-wide registry that maps property identifiers to metadata, each of which may
// hold a default value. The Registry fixture empties it around every test, and tests of the
// built-in defaults first fill it with InsertAllDefProp. GetDefValue hands out a counted
// reference, so each value a test receives is released again. For the golden comparison,
// DumpRegistry writes one line per entry with the help of TypeName and Describe, so a changed
// type, value or identifier shows up as a differing line.
const char *TypeName(ValueType t) {
  static const char *kNames[] = {"VT_None", "VT_Bool",   "VT_Long",  "VT_Dword", "VT_Double",
                                 "VT_Str",  "VT_DPoint", "VT_DRect", "VT_Object"};
  return t >= 0 && t <= 8 ? kNames[t] : "?";
}

// Works as a switch on the type: each getter has to fail for a value of another type, so the first
// one that succeeds chooses the format. The Peek calls give borrowed pointers that need no
// release.
std::string Describe(const QuiValue *v) {
  char buf[160];
  signed char b;
  int64_t l;
  uint32_t dw;
  double d;
  const char *s;
  if (!v) return "none";
  if (v->GetBool(&b)) return b ? "true" : "false";
  if (v->GetLong(&l)) {
    std::snprintf(buf, sizeof buf, "%" PRId64, l);
  } else if (v->GetDword(&dw)) {
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, dw);
  } else if (v->GetDouble(&d)) {
    // 17 significant digits are enough to tell any two doubles apart, so even a change in the last
    // bit alters the dump.
    std::snprintf(buf, sizeof buf, "%.17g", d);
  } else if (v->GetStr(&s)) {
    // Null and empty text both print as "", so the dump cannot tell them apart. Longer text is cut
    // to fit the 160-byte buffer.
    std::snprintf(buf, sizeof buf, "\"%s\"", s ? s : "");
  } else if (const DPOINT *p = v->PeekDPoint()) {
    std::snprintf(buf, sizeof buf, "(%.17g, %.17g)", p->x, p->y);
  } else if (const DRect *r = v->PeekDRect()) {
    std::snprintf(buf, sizeof buf, "(%.17g, %.17g, %.17g, %.17g)", r->left, r->top, r->right, r->bottom);
  } else {
    return "?";
  }
  return buf;
}

std::string DumpRegistry() {
  std::ostringstream out;
  // Lines follow the order of Entries(), so the golden file depends on that order as well.
  // Metadata without a default prints as VT_None none.
  for (const auto &[id, metadata] : QuiDefaultProp::GetQuiDefaultProp()->Entries()) {
    const QuiValue *v = metadata->PeekDefaultValue();
    char head[32];
    std::snprintf(head, sizeof head, "0x%08" PRIX32 " ", id);
    out << head << TypeName(v ? v->GetType() : VT_None) << ' ' << Describe(v) << '\n';
  }
  return out.str();
}

// Because the first registration wins, a row left behind by another test would block a later
// insert under the same identifier; hence the clearing on both sides.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { QuiDefaultProp::GetQuiDefaultProp()->Clear(); }
  void TearDown() override { QuiDefaultProp::GetQuiDefaultProp()->Clear(); }
};

TEST_F(Registry, FirstRegistrationWins) {
  // VT_Long goes with int64_t, as the GetLong call below shows. The value is passed by raw
  // pointer, so the compiler would not catch a narrower variable.
  int64_t one = 1, two = 2;
  QuiDefaultProp::InsertDefProp(0x990001, VT_Long, &one);
  QuiDefaultProp::InsertDefProp(0x990001, VT_Long, &two);
  QuiValue *v = QuiDefaultProp::GetDefValue(0x990001);
  // ASSERT rather than EXPECT, since the lines below dereference the pointer.
  ASSERT_NE(v, nullptr);
  int64_t got = 0;
  EXPECT_TRUE(v->GetLong(&got));
  EXPECT_EQ(got, 1);
  // The registry holds the metadata's only reference, the metadata the value's only one.
  PropertyMetadata *m = QuiDefaultProp::GetQuiDefaultProp()->FindDefProperty(0x990001);
  EXPECT_EQ(m->GetRefCount(), 1);
  EXPECT_EQ(v->GetRefCount(), 2);  // ours plus the metadata's
  v->Release();
  // A null raw pointer registers nothing.
  QuiDefaultProp::InsertDefProp(0x990002, VT_Object, nullptr);
  EXPECT_EQ(QuiDefaultProp::GetQuiDefaultProp()->FindDefProperty(0x990002), nullptr);
  EXPECT_EQ(QuiDefaultProp::GetDefValue(0x990002), nullptr);
  EXPECT_EQ(QuiDefaultProp::GetDefValue(0x12345), nullptr);
}

TEST_F(Registry, MetadataWithoutDefault) {
  PropertyMetadata *m = new PropertyMetadata();
  QuiDefaultProp::GetQuiDefaultProp()->InsertDefProperty(0x990003, m);
  QuiDefaultProp::GetQuiDefaultProp()->InsertDefProperty(0x990004, nullptr);
  // One reference is the test's and one the registry's.
  EXPECT_EQ(m->GetRefCount(), 2);
  EXPECT_EQ(QuiDefaultProp::GetDefValue(0x990003), nullptr);
  EXPECT_EQ(QuiDefaultProp::GetQuiDefaultProp()->FindDefProperty(0x990004), nullptr);
  double d = 3;
  QuiValue *v = new QuiValue(VT_Double, &d);
  m->SetDefaultValue(v);
  // Setting the value already held must leave the metadata with exactly one reference to it. The
  // count stays 2: this test's and the metadata's.
  m->SetDefaultValue(v);
  EXPECT_EQ(v->GetRefCount(), 2);
  QuiValue *got = QuiDefaultProp::GetDefValue(0x990003);
  // The registry holds m itself, so a default set after registration is found, and the look-up
  // returns the same object rather than a copy.
  EXPECT_EQ(got, v);
  got->Release();
  v->Release();
  m->Release();
}

TEST_F(Registry, ElementDefaults) {
  InsertAllDefProp();
  const struct {
    uint32_t id;
    ValueType type;
    double number;
  } cases[] = {{0x20006, VT_Dword, 1}, {0x20014, VT_Dword, 4}, {0x20015, VT_Bool, 1}, {0x20005, VT_Dword, 1},
               {0x20020, VT_Dword, 1}, {0x21030, VT_Bool, 1},  {0x22001, VT_Bool, 0}, {0x22067, VT_Double, 0},
               {0xD2001, VT_Bool, 1},  {0xE0001, VT_Bool, 1},  {0x210001, VT_Bool, 0}, {0x740001, VT_Bool, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    QuiValue *v = QuiDefaultProp::GetDefValue(c.id);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), c.type);
    signed char b;
    uint32_t dw;
    double d;
    // Tries the getters in turn and widens the result to double. The fallback -1 equals no
    // expected number, so a value of some other type fails the check.
    double got = v->GetBool(&b) ? b : v->GetDword(&dw) ? dw : v->GetDouble(&d) ? d : -1;
    EXPECT_EQ(got, c.number);
    v->Release();
  }
  QuiValue *margin = QuiDefaultProp::GetDefValue(0x2000F);
  ASSERT_NE(margin, nullptr);
  DRect zero{0, 0, 0, 0};
  EXPECT_TRUE(margin->SameValue(VT_DRect, &zero));
  margin->Release();
  // Text defaults are empty texts; object properties and spline key splines have none.
  QuiValue *tips = QuiDefaultProp::GetDefValue(0x2002F);
  ASSERT_NE(tips, nullptr);
  // Preset to non-null, so the null checked below must have been written by GetStr.
  const char *text = "x";
  EXPECT_TRUE(tips->GetStr(&text));
  EXPECT_EQ(text, nullptr);
  tips->Release();
  for (uint32_t id : {0x20017u, 0x20018u, 0x2002Au, 0x22069u, 0x2000Du, 0x2000Eu})
    EXPECT_EQ(QuiDefaultProp::GetDefValue(id), nullptr) << id;
  // Element's table: 64 rows, 63 identifiers (Tips twice), 57 with a default (6 objects).
  size_t element_ids = 0;
  // The upper 16 bits select the class: 0x20006 and 0x22067 both shift to 2, while 0x210001 shifts
  // to 0x21 and is not counted.
  for (const auto &entry : QuiDefaultProp::GetQuiDefaultProp()->Entries())
    if ((entry.first >> 16) == 2) ++element_ids;
  EXPECT_EQ(element_ids, 57u);
}

// Every key frame's Value row holds its type's zero; KeyTime and the spline frames' KeySpline are
// objects without default.
TEST_F(Registry, KeyFrameValueRowsHoldTheirTypesZero) {
  InsertAllDefProp();
  // The rows below point at these variables through const void *, so each must have the exact type
  // its ValueType implies, such as signed char for VT_Bool and int64_t for VT_Long.
  const signed char no = 0;
  const int64_t zero_long = 0;
  const uint32_t zero_dword = 0;
  const double zero = 0;
  const DRect zero_rect{0, 0, 0, 0};
  const DPOINT zero_point{0, 0};
  const struct {
    uint32_t id;
    ValueType type;
    const void *value;
  } cases[] = {{0x360001, VT_Double, &zero},      {0x3A0001, VT_Dword, &zero_dword},
               {0x3E0001, VT_Long, &zero_long},   {0x420001, VT_DRect, &zero_rect},
               {0x460001, VT_DPoint, &zero_point}, {0x540001, VT_Bool, &no}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    QuiValue *v = QuiDefaultProp::GetDefValue(c.id);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), c.type);
    EXPECT_TRUE(v->SameValue(c.type, c.value));
    v->Release();
  }
  // The default of this row is a null text rather than a number, so it is checked apart from the
  // table.
  QuiValue *path = QuiDefaultProp::GetDefValue(0x570001);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetType(), VT_Str);
  const char *text = "x";
  EXPECT_TRUE(path->GetStr(&text));
  EXPECT_EQ(text, nullptr);
  path->Release();
  for (uint32_t id : {0x360002u, 0x3A0002u, 0x3E0002u, 0x420002u, 0x460002u, 0x540002u, 0x570002u, 0x380001u,
                      0x3D0001u, 0x410001u, 0x450001u, 0x490001u})
    EXPECT_EQ(QuiDefaultProp::GetDefValue(id), nullptr) << std::hex << id;
}

TEST_F(Registry, RowLookUpIsExactAndCaseSensitive) {
  int count = 0;
  const PropTableRow *rows = GetElementPropTable(&count);
  // Stops the test on a wrong count, because rows[12] and the loop below index the table directly.
  ASSERT_EQ(count, 64);
  const PropTableRow *width = FindPropTableRow(rows, count, "Width");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->id, 0x20001u);
  EXPECT_EQ(FindPropTableRow(rows, count, "width"), nullptr);
  EXPECT_EQ(FindPropTableRow(rows, count, "Widt"), nullptr);
  // The key in the table is spelled LayoutMothed, and names are compared character by character,
  // so only that spelling finds the row.
  EXPECT_EQ(FindPropTableRow(rows, count, "LayoutMethod"), nullptr);
  EXPECT_EQ(FindPropTableRow(rows, count, "LayoutMothed")->id, 0x20005u);
  EXPECT_EQ(FindPropTableRow(rows, count, nullptr), nullptr);
  const PropTableRow *tips = FindPropTableRow(rows, count, "Tips");
  EXPECT_EQ(tips, &rows[12]);  // the first of the two rows
  // The parse-flag rows.
  int flagged = 0;
  for (int i = 0; i < count; ++i) flagged += rows[i].parse_flag == 1;
  EXPECT_EQ(flagged, 8);
}

TEST_F(Registry, DumpMatchesGolden) {
  InsertAllDefProp();
  std::string dump = DumpRegistry();
  std::string path = std::string(QUINDLE_CORE_TESTDATA) + "/default_props.golden";
  // With this variable set, the run rewrites the golden file and then compares the dump with what
  // it has just written. Only a run without it checks against the committed file.
  if (std::getenv("QUINDLE_WRITE_GOLDEN")) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path) << dump;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str());
  // Registering twice changes nothing.
  InsertAllDefProp();
  EXPECT_EQ(DumpRegistry(), dump);
}

}  // namespace
