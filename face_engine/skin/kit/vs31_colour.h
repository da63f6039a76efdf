// Colour conversions of the skin kit between BGR, its working format, and every kit layout;
// single-pixel RGB <-> YUV; the green-to-red hue ratio. Full-range BT.601 in Q15 (the weights of
// vs31_colour_weights.h). Every image conversion takes (source, source pitch, destination,
// destination pitch, width, height) with pitches in bytes; a planar side passes its planes and
// pitches lists instead. The caller has checked formats and sizes; nothing is returned.
//
// Subsampled layouts convert whole pairs (4:2:2), groups of 8 (Y8U4V4) or 2 x 2 blocks (4:2:0);
// trailing odd columns and rows are left untouched. The packed 4:2:2 -> BGR conversions run
// backwards, so an image can be expanded in place in a buffer large enough for its BGR result
// (equal pitches).
#ifndef VS31_COLOUR_H
#define VS31_COLOUR_H

#include <cstddef>
#include <cstdint>

#include "vs31_build.h"

VS31_BEGIN

// floor(2^25 / r) for r = 1 ... 255, entry 0 = 0.
extern const uint32_t (&g_pi32DivTable)[256];

// RGB word 0x00RRGGBB <-> YUV word 0x00YYUUVV.
void VS31RGB2YUV(uint32_t rgb, uint32_t *yuv);
void VS31YUV2RGB(uint32_t yuv, uint32_t *rgb);
uint8_t VS31RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t *y);
// 255 unless R > G, else (G << 8) / R of the pixel's R and G.
void VS31YUV2Hue(uint8_t y, uint8_t u, uint8_t v, uint8_t *hue);

typedef uint8_t *const *VS31Planes;     // plane pointers, Y first
typedef const uint8_t *const *VS31CPlanes;
typedef const int32_t *VS31Pitches;


void VS31BGRIMG2YUV(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31YUVIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2Y(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2RGB(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31RGBIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2RGB565(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31RGBIMG2RGB565(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31RGB565IMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2YUYV(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31YUYVIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2UYVY(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31UYVYIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2YYUV(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31YYUVIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2Y1VY0U(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31Y1VY0UIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31BGRIMG2Y8U4V4(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31Y8U4V4IMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);

void VS31BGRIMG2YUV422Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches,
                             int32_t w, int32_t h);
void VS31YUV422PlanarIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                             int32_t h);
void VS31BGRIMG2YUV420Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches,
                             int32_t w, int32_t h);
void VS31YUV420PlanarIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                             int32_t h);
void VS31BGRIMG2YUV420LP(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches, int32_t w,
                         int32_t h);
void VS31YUV420LPIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                         int32_t h);
void VS31BGRIMG2YUV420VU(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches, int32_t w,
                         int32_t h);
void VS31YUV420VUIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                         int32_t h);
#if VS31_HAS_YUV444P_CONVERSION
void VS31BGRIMG2YUV444Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches,
                             int32_t w, int32_t h);
void VS31YUV444PlanarIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                             int32_t h);
#endif
#if VS31_HAS_YUV422LP
void VS31BGRIMG2YUV422LP(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dst_pitches, int32_t w,
                         int32_t h);
void VS31YUV422LPIMG2BGR(VS31CPlanes src, VS31Pitches src_pitches, uint8_t *dst, int32_t dst_pitch, int32_t w,
                         int32_t h);
#endif

// Hue bytes, one per pixel with their own pitch. The YUV and YUYV forms divide through
// g_pi32DivTable; the Y1VY0U form uses VS31YUV2Hue.
void VS31YUVIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31YUYVIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);
void VS31Y1VY0UIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h);

VS31_END

#endif  // VS31_COLOUR_H
