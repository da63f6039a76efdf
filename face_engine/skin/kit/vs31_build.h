// Which build of the skin kit a translation unit belongs to.
//
// The library and the program compile the same kit sources. The program's builds differ in
// a few places, chosen by VS31_APP_BUILD:
//   0 (default)  the library's kit;
//   1            the program's first build (behaves as the library's);
//   2            the program's second build, used by its own skin-colour engine: no two-plane
//                4:2:2 layout, no YUV422LP or YUV444Planar conversions, a byte fill, a 16.16
//                nearest grey resize, a clipped-window block smoothing, and two 16-bit search
//                helpers.
// The program sets the value on its own object library, e.g.
//   target_sources(app_kit2 PRIVATE ${VS31_KIT_SOURCES})   # from the global property
//   target_compile_definitions(app_kit2 PRIVATE VS31_APP_BUILD=2)
// Every build puts its symbols into its own inline namespace, so several builds can be linked
// into one program without clashing while callers keep writing the plain names.
#ifndef VS31_BUILD_H
#define VS31_BUILD_H

#ifndef VS31_APP_BUILD
#define VS31_APP_BUILD 0
#endif

#if VS31_APP_BUILD == 0
#define VS31_BEGIN inline namespace vs31_lib {
#elif VS31_APP_BUILD == 1
#define VS31_BEGIN inline namespace vs31_app1 {
#elif VS31_APP_BUILD == 2
#define VS31_BEGIN inline namespace vs31_app2 {
#else
#error "VS31_APP_BUILD must be 0, 1 or 2"
#endif
#define VS31_END }

// The second build leaves out the two-plane 4:2:2 layout and the YUV422LP / YUV444Planar
// conversions.
#define VS31_HAS_YUV422LP (VS31_APP_BUILD != 2)
#define VS31_HAS_YUV444P_CONVERSION (VS31_APP_BUILD != 2)

#endif  // VS31_BUILD_H
