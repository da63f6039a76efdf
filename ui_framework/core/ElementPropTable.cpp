// The Element property table and its registration.
#include "quindle/QuiDefaultProp.h"

namespace PubQuindle {

namespace {

// Lists the 64 built-in element properties with their ids, type tags and defaults, and registers
// them in one call. Rows hold pointers to the defaults, not values, so each constant needs static
// storage and the exact type its tag stands for. GetElementPropTable hands the same array to
// readers, and InsertEleDefProp passes it to the registration.
const double kZero = 0.0;
// One constant backs many rows. To change a single property's default, give its row a constant of
// its own, or all the others move with it.
const uint32_t kDw0 = 0, kDw1 = 1, kDw4 = 4;
const int64_t kLong0 = 0;
// VT_Bool values are one signed char wide, the type IsDoPreMerge also reads GatherPMOnce into.
const signed char kTrue = 1, kFalse = 0;
// String rows take the address of this pointer, so a reader of VT_Str has one more step to follow
// than for a number.
const char *const kEmptyText = "";
const DRect kZeroRect{0, 0, 0, 0};
const DPOINT kZeroPoint{0, 0};
// Defaults read from writable variables: their content at registration counts.
uint32_t g_TextAlignmentDefault = 0;
uint32_t g_TextWrappingDefault = 1;
uint32_t g_TextTrimmingDefault = 0;

// Ids are neither contiguous nor in order, so a row cannot be found by computing an index from its
// id. A default of 0 for the size limits does not mean a limit of zero, because layout asks
// HasOwnValue first. Alignment defaults to 1, which takes the centring branch in ArrangeCore.
const PropTableRow s_DDPMPI_Element[] = {
    {"Width", 0x20001, VT_Double, &kZero, 0},
    {"Height", 0x20002, VT_Double, &kZero, 0},
    {"Foreground", 0x20003, VT_Dword, &kDw0, 0},
    {"BkColor", 0x20004, VT_Dword, &kDw0, 0},
    {"LayoutMothed", 0x20005, VT_Dword, &kDw1, 0},
    {"HorizontalAlignment", 0x20006, VT_Dword, &kDw1, 1},
    {"VerticalAlignment", 0x20007, VT_Dword, &kDw1, 1},
    {"DockPanel.Dock", 0x20008, VT_Dword, &kDw0, 1},
    {"Canvas.Left", 0x20009, VT_Double, &kZero, 0},
    {"Canvas.Top", 0x2000A, VT_Double, &kZero, 0},
    {"Canvas.Right", 0x2000B, VT_Double, &kZero, 0},
    {"Canvas.Bottom", 0x2000C, VT_Double, &kZero, 0},
    {"Tips", 0x2002F, VT_Str, &kEmptyText, 0},
    {"Margin", 0x2000F, VT_DRect, &kZeroRect, 0},
    {"Padding", 0x20010, VT_DRect, &kZeroRect, 0},
    {"FontFamily", 0x20011, VT_Str, &kEmptyText, 0},
    {"FontFrom", 0x20034, VT_Long, &kLong0, 0},
    {"FontSize", 0x20012, VT_Long, &kLong0, 0},
    {"FontStyle", 0x20013, VT_Dword, &kDw0, 1},
    {"FontWeight", 0x20014, VT_Dword, &kDw4, 1},
    {"Visible", 0x20015, VT_Bool, &kTrue, 0},
    {"Enable", 0x20016, VT_Bool, &kTrue, 0},
    {"Style", 0x20017, VT_Object, nullptr, 0},
    {"Template", 0x20018, VT_Object, nullptr, 0},
    {"Shadow.Feather", 0x20019, VT_Double, &kZero, 0},
    {"Shadow.Opacity", 0x2001A, VT_Double, &kZero, 0},
    {"Shadow.Offset", 0x2001B, VT_DPoint, &kZeroPoint, 0},
    {"Shadow.Color", 0x2001C, VT_Dword, &kDw0, 0},
    {"Glow.Feather", 0x2001D, VT_Double, &kZero, 0},
    {"Glow.Color", 0x2001E, VT_Dword, &kDw0, 0},
    {"TextAlignment", 0x2001F, VT_Dword, &g_TextAlignmentDefault, 1},
    {"TextWrapping", 0x20020, VT_Dword, &g_TextWrappingDefault, 1},
    {"TextTrimming", 0x20021, VT_Dword, &g_TextTrimmingDefault, 1},
    {"Focusable", 0x20022, VT_Bool, &kFalse, 0},
    {"Background", 0x20023, VT_Str, &kEmptyText, 0},
    {"MaxWidth", 0x20024, VT_Double, &kZero, 0},
    {"MaxHeight", 0x20025, VT_Double, &kZero, 0},
    {"Grid.Column", 0x20026, VT_Dword, &kDw0, 0},
    {"Grid.Row", 0x20027, VT_Dword, &kDw0, 0},
    {"MinWidth", 0x20028, VT_Double, &kZero, 0},
    {"MinHeight", 0x20029, VT_Double, &kZero, 0},
    {"BackgroundInstant", 0x2002A, VT_Object, nullptr, 0},
    {"RenderTransform", 0x2002B, VT_Object, nullptr, 0},
    {"RenderTransformForSub", 0x2002C, VT_Object, nullptr, 0},
    {"RenderTransformOrigin", 0x2002D, VT_DPoint, &kZeroPoint, 0},
    {"RenderTransformOriginForSub", 0x2002E, VT_DPoint, &kZeroPoint, 0},
    {"Tips", 0x2002F, VT_Str, &kEmptyText, 0},
    {"PosInteger", 0x20030, VT_Bool, &kTrue, 0},
    {"GatherPMOnce", 0x20031, VT_Bool, &kFalse, 0},
    {"TextUnderline", 0x20032, VT_Bool, &kFalse, 0},
    {"DefaultStatus", 0x20033, VT_Bool, &kFalse, 0},
    {"IsVisible", 0x21015, VT_Bool, &kTrue, 0},
    {"IsEnable", 0x21016, VT_Bool, &kTrue, 0},
    {"IsPosInteger", 0x21030, VT_Bool, &kTrue, 0},
    {"IsMouseDirectlyOver", 0x22001, VT_Bool, &kFalse, 0},
    {"IsMouseOver", 0x22002, VT_Bool, &kFalse, 0},
    {"IsPressed", 0x22003, VT_Bool, &kFalse, 0},
    {"IsFocused", 0x22004, VT_Bool, &kFalse, 0},
    {"IsFocusWithin", 0x22005, VT_Bool, &kFalse, 0},
    {"ActualX", 0x22065, VT_Double, &kZero, 0},
    {"ActualY", 0x22066, VT_Double, &kZero, 0},
    {"ActualWidth", 0x22067, VT_Double, &kZero, 0},
    {"ActualHeight", 0x22068, VT_Double, &kZero, 0},
    {"BackObject", 0x22069, VT_Object, nullptr, 0},
};
// Stops the build when a row is added or removed without updating the literal 64, which both
// functions below repeat.
static_assert(sizeof(s_DDPMPI_Element) / sizeof(s_DDPMPI_Element[0]) == 64);

}  // namespace

// The array is static and stays with this module; callers must not free it. count may be null.
const PropTableRow *GetElementPropTable(int *count) {
  if (count) *count = 64;
  return s_DDPMPI_Element;
}

void InsertEleDefProp() { InsertDefPropTable(s_DDPMPI_Element, 64); }

}  // namespace PubQuindle
