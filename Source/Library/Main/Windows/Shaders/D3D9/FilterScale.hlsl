// Bicubic (Catmull-Rom, 4 x 4 taps) and Lanczos-3 (6 x 6 taps) scaling on Direct3D 9 of the source
// rectangle into the output rectangle. c0 = (texture width, height); c1 the rectangle's first and
// last texels, which bound the taps. The output pixel's position in the source less half a texel
// has the tap grid's centre texel as its whole part.

#include "FilterCommon.hlsli"

#if LANCZOS
#define RADIUS 3

// The Lanczos-3 weights of the six taps k = -2..3 at distance k - t (0 <= t < 1) from one sine of
// t: sin(pi (k - t)) = -cos(pi k) sin(pi t), and sin(pi (k - t) / 3) from sin and cos of pi t / 3 (a
// sine per tap would overrun the shader model's instruction slots).
void Weights(float t, out float3 a, out float3 b)
{
    float s = sin(3.14159265 * t), s3 = sin(3.14159265 * t / 3.0), c3 = cos(3.14159265 * t / 3.0);
    float3 xa = float3(-2.0, -1.0, 0.0) - t, xb = float3(1.0, 2.0, 3.0) - t;
    float3 na = 3.0 * (float3(-1.0, 1.0, -1.0) * s) * (float3(-0.8660254, -0.8660254, 0.0) * c3 - float3(-0.5, 0.5, 1.0) * s3);
    float3 nb = 3.0 * (float3(1.0, -1.0, 1.0) * s) * (float3(0.8660254, 0.8660254, 0.0) * c3 - float3(0.5, -0.5, -1.0) * s3);
    a = abs(xa) < 1e-5 ? 1.0 : na / max(9.8696044 * xa * xa, 1e-12);
    b = abs(xb) < 1e-5 ? 1.0 : (abs(xb) < 3.0 ? nb / max(9.8696044 * xb * xb, 1e-12) : 0.0);
}
#else
#define RADIUS 2

float Weight(float x)
{
    float d = abs(x);
    float near = (1.5 * d - 2.5) * d * d + 1.0;
    float far = ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0;
    return d < 1.0 ? near : (d < 2.0 ? far : 0.0);
}

// The four weights of the taps k = -1..2 at distance k - t.
void Weights(float t, out float3 a, out float3 b)
{
    a = float3(Weight(-1.0 - t), Weight(-t), Weight(1.0 - t));
    b = float3(Weight(2.0 - t), 0.0, 0.0);
}
#endif

// The taps written out: a loop with a weight picked per tap runs past the shader model's 512
// instruction slots for Lanczos-3's 36 taps.
#define TAP(cx, cy, wx, wy) sum += (wx) * (wy) * Texel(SourceSampler, clamp(base + float2(cx, cy), C[1].xy, C[1].zw), C[0].xy);
#if LANCZOS
#define ROW(cy, wy) TAP(-2, cy, ax.x, wy) TAP(-1, cy, ax.y, wy) TAP(0, cy, ax.z, wy) TAP(1, cy, bx.x, wy) TAP(2, cy, bx.y, wy) TAP(3, cy, bx.z, wy)
#define ROWS ROW(-2, ay.x) ROW(-1, ay.y) ROW(0, ay.z) ROW(1, by.x) ROW(2, by.y) ROW(3, by.z)
#else
#define ROW(cy, wy) TAP(-1, cy, ax.x, wy) TAP(0, cy, ax.y, wy) TAP(1, cy, ax.z, wy) TAP(2, cy, bx.x, wy)
#define ROWS ROW(-1, ay.x) ROW(0, ay.y) ROW(1, ay.z) ROW(2, by.x)
#endif

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float2 q = i.UV0 * C[0].xy - 0.5;
    float2 base = floor(q);
    float2 t = q - base;
    float3 ax, bx, ay, by;
    Weights(t.x, ax, bx);
    Weights(t.y, ay, by);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    ROWS
    float3 one = float3(1.0, 1.0, 1.0);
    return sum / ((dot(ax, one) + dot(bx, one)) * (dot(ay, one) + dot(by, one)));
}
