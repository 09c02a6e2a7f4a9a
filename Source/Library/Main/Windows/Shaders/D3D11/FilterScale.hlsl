// Bicubic (Catmull-Rom, 4 x 4 taps) and Lanczos-3 (6 x 6 taps) scaling of the source rectangle into
// the output rectangle. c0 = (texture width, height, column step, 0); c1 the rectangle's first and
// last texels, which bound the taps. Coordinate set 5 (bicubic) or 2 (Lanczos) is the output pixel's
// position in the source less half a texel, whose whole part is the tap grid's centre texel.

#include "FilterCommon.hlsli"

struct SCALE_INPUT
{
    float4 Position : SV_Position;
    float2 UV[8] : TEXCOORD0;
};

#if LANCZOS
static const int RADIUS = 3;

float Weight(float x)
{
    float d = abs(x);
    float px = 3.14159265 * d;
    float w = (sin(px) * sin(px / 3.0)) * 3.0 / max(px * px, 1e-12);
    return d < 1e-5 ? 1.0 : (d < 3.0 ? w : 0.0);
}
#else
static const int RADIUS = 2;

float Weight(float x)
{
    float d = abs(x);
    float near = (1.5 * d - 2.5) * d * d + 1.0;
    float far = ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0;
    return d < 1.0 ? near : (d < 2.0 ? far : 0.0);
}
#endif

float4 PSMain(SCALE_INPUT i) : SV_Target
{
#if LANCZOS
    float2 q = i.UV[2] * C[0].xy;
#else
    float2 q = i.UV[5] * C[0].xy;
#endif
    float2 base = floor(q);
    float2 t = q - base;
    int2 first = int2(C[1].xy), last = int2(C[1].zw);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    float total = 0.0;
    [loop] for (int y = 1 - RADIUS; y <= RADIUS; ++y)
    {
        float wy = Weight(float(y) - t.y);
        [loop] for (int x = 1 - RADIUS; x <= RADIUS; ++x)
        {
            float w = wy * Weight(float(x) - t.x);
            int2 at = clamp(int2(base) + int2(x, y), first, last);
            sum += w * SourceTexture.Load(int3(at, 0));
            total += w;
        }
    }
    return sum / total;
}
