// What the Direct3D 9 filter shaders share: the pass's samplers (0 the source, 1 the second
// texture), the filter registers from c0, the coordinates of the pre-transformed quad, and helpers
// that give the colour filters the bytes of the CPU path in shader model 3, which has no integers:
// whole numbers are kept in floats (exact below 2^24), shifts are floors of divisions by powers of
// two and divisions are corrected to the exact floor.

sampler2D SourceSampler : register(s0);
sampler2D SecondSampler : register(s1);

float4 C[32] : register(c0);

struct FILTER_INPUT
{
    float2 UV0 : TEXCOORD0;
};

// The second texture's coordinates from the source's (c30: scale and offset). Fixed-function vertex
// processing delivers the coordinate sets of enabled texture stages only, so the quad carries one.
float2 SecondUV(float2 uv0)
{
    return uv0 * C[30].xy + C[30].zw;
}

// Red, green, blue, alpha as 0-255 whole numbers, and back.
float4 ToBytes(float4 c)
{
    return floor(saturate(c) * 255.0 + 0.5);
}

float4 FromBytes(float4 c)
{
    return c / 255.0;
}

// The whole part, toward zero, as a C conversion to int.
float Whole(float a)
{
    return a < 0.0 ? -floor(-a) : floor(a);
}

float3 Whole3(float3 a)
{
    return float3(Whole(a.x), Whole(a.y), Whole(a.z));
}

// floor(a / b) of whole numbers a >= 0, b > 0, exact.
float DivU(float a, float b)
{
    float q = floor(a / b);
    q -= q * b > a ? 1.0 : 0.0;
    q += (q + 1.0) * b <= a ? 1.0 : 0.0;
    return q;
}

// Division truncating toward zero, as C does.
float DivTrunc(float a, float b)
{
    float q = DivU(abs(a), abs(b));
    return a * b < 0.0 ? -q : q;
}

// An arithmetic right shift by n bits.
float Shr(float a, float n)
{
    return floor(a / exp2(n));
}

float3 Shr3(float3 a, float n)
{
    return floor(a / exp2(n));
}

// The low byte of a whole number.
float Low8(float a)
{
    return a - 256.0 * floor(a / 256.0);
}

// Luma x 4096 from the weights held in a constant, taken in 4096ths rounded.
float Luma(float3 rgb, float3 weights)
{
    return dot(rgb, floor(weights * 4096.0 + 0.5));
}

// The alpha tables: c x a / 255, and c x 255 / a (0 for a = 0, at most 255).
float MulAlpha(float c, float a)
{
    return DivU(c * a, 255.0);
}

float DivAlpha(float c, float a)
{
    return a != 0.0 ? min(DivU(c * 255.0, max(a, 1.0)), 255.0) : 0.0;
}

float3 MulAlpha3(float3 c, float a)
{
    return float3(MulAlpha(c.r, a), MulAlpha(c.g, a), MulAlpha(c.b, a));
}

float3 DivAlpha3(float3 c, float a)
{
    return float3(DivAlpha(c.r, a), DivAlpha(c.g, a), DivAlpha(c.b, a));
}

float Clamp255(float v)
{
    return clamp(v, 0.0, 255.0);
}

// The whole-number HSL form of BrightnessScale and Hsb: max, min, lightness, saturation (0-256).
float4 Hsl(float3 c)
{
    float hi = max(c.r, max(c.g, c.b));
    float lo = min(c.r, min(c.g, c.b));
    float l = Shr(hi + lo, 1.0);
    float divisor = l <= 128.0 ? hi + lo : 512.0 - hi - lo;
    float s = hi != lo ? DivU((hi - lo) * 256.0, max(divisor, 1.0)) : 0.0;
    return float4(hi, lo, l, s);
}

// (max - channel) x 256 / (max - min) of red, green, blue.
float3 HueDistances(float3 c, float4 hsl)
{
    float range = max(hsl.x - hsl.y, 1.0);
    return float3(DivU((hsl.x - c.r) * 256.0, range), DivU((hsl.x - c.g) * 256.0, range),
                  DivU((hsl.x - c.b) * 256.0, range));
}

// A hue channel moved toward 128 by the saturation, with the lightness applied.
float FromHue(float hue, float saturation, float lightness)
{
    float h = hue + Shr((128.0 - hue) * (256.0 - saturation), 8.0);
    float low = min(255.0, Shr(2.0 * lightness * h, 8.0));
    float high = Low8(h + Shr((255.0 - h) * (lightness - 128.0) * 2.0, 8.0));
    return lightness <= 128.0 ? low : high;
}

// The texel (x, y) of a sampler whose texture is size texels (point or bilinear sampling alike).
float4 Texel(sampler2D s, float2 xy, float2 size)
{
    return tex2D(s, (xy + 0.5) / size);
}
