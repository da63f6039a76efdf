// Build options of the makeup engine. One source serves two builds:
//
//   QBV_BUILD_LUMETTA=0 (default)  the library's engine inside libovantis_calyface.
//   QBV_BUILD_LUMETTA=1            the program's older build, compiled into lumetta itself: a
//                                  smaller handle (no fourteen lip points, lip mode, contour
//                                  points, cheek curve, fixed-point lip curves, lip point copy or
//                                  standard eye model; one blush and one shadow intensity; no
//                                  sparkle or lip-gloss model), no catch light, no thin-plate
//                                  warp, no hue functions, no table logarithm, a rounding
//                                  division in qbvSmoothBlock, its own version record, and
//                                  older colour blending, curves and lipstick (see the macros
//                                  below).
//
// The program's target compiles face_engine/makeup and face_engine/common sources with
// -DQBV_BUILD_LUMETTA=1 -DQBV_API= (nothing exported). Code tests the feature macros below, never
// the build switch itself, so each difference is visible where it applies.
#ifndef OVANTIS_QBV_CONFIG_H
#define OVANTIS_QBV_CONFIG_H

#ifndef QBV_BUILD_LUMETTA
#define QBV_BUILD_LUMETTA 0
#endif

#if QBV_BUILD_LUMETTA
#define QBV_HAS_LIP_CONTOUR 0      // fourteen lip points, lip mode, contour and cheek curve
#define QBV_HAS_LAYER_LEVELS 0     // per-layer shadow and blush intensities, sparkle intensity
#define QBV_HAS_EYE_MODEL 0        // the standard eye model (kind 14)
#define QBV_HAS_SPARKLE 0          // sparkle model (kind 9)
#define QBV_HAS_LIP_GLOSS_MODEL 0  // lip gloss model (kind 15)
#define QBV_HAS_CATCH_LIGHT 0      // catch light and its shape model (kind 12)
#define QBV_HAS_TPS 0              // thin-plate-spline deformation
#define QBV_HAS_HUE 0              // hue of a pixel and hue images
#define QBV_HAS_LLOG 0             // qbvLLOG
#define QBV_SMOOTH_ROUNDED_DIVISION 1
#define QBV_HAS_DODGE 0                      // dodge mode (80) of colour blending
#define QBV_PAIR_MODES_ON_ALL_FAST_LAYOUTS 0  // screen, shade, add as pair loops beyond YUYV
#define QBV_OLD_PAIR_SCREEN_SHADE 1          // YUYV screen and shade rewrite every pair
#define QBV_HAS_SPLINE_CURVES 0              // cubic curves (else parabolas through 3 points)
#define QBV_OLD_LIPSTICK 1  // lip line, one gloss-smoothing-colour routine, level curve, built-in lip picture
#define QBV_HAS_BUILTIN_STROKES 1  // built-in liner and lash pictures when no model is set
#define QBV_LASH_SPLAT 1           // lashes placed by forward splatting instead of reduce-first
#define QBV_OLD_EYEBROW 1  // built-in brow, shade-mode colour, no brow-mask getter
#define QBV_OLD_EYESHADOW 1  // two-point shadow, one intensity, built-in glitter, no sparkle
#define QBV_OLD_IRIS 1       // iris detection without fallback circles; built-in iris and lens textures
#else
#define QBV_HAS_LIP_CONTOUR 1
#define QBV_HAS_LAYER_LEVELS 1
#define QBV_HAS_EYE_MODEL 1
#define QBV_HAS_SPARKLE 1
#define QBV_HAS_LIP_GLOSS_MODEL 1
#define QBV_HAS_CATCH_LIGHT 1
#define QBV_HAS_TPS 1
#define QBV_HAS_HUE 1
#define QBV_HAS_LLOG 1
#define QBV_SMOOTH_ROUNDED_DIVISION 0
#define QBV_HAS_DODGE 1
#define QBV_PAIR_MODES_ON_ALL_FAST_LAYOUTS 1
#define QBV_OLD_PAIR_SCREEN_SHADE 0
#define QBV_HAS_SPLINE_CURVES 1
#define QBV_OLD_LIPSTICK 0
#define QBV_HAS_BUILTIN_STROKES 0
#define QBV_LASH_SPLAT 0
#define QBV_OLD_EYEBROW 0
#define QBV_OLD_EYESHADOW 0
#define QBV_OLD_IRIS 0
#endif

#endif  // OVANTIS_QBV_CONFIG_H
