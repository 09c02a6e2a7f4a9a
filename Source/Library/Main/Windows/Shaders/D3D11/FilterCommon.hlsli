// What the filter shaders share: the pass's textures (0 the source, 1 the second texture, 2 the
// third), the filter constant buffer, the transfer vertex shader's output, and the integer helpers
// that let the colour filters compute the same bytes as the CPU path: channels as 0-255 ints, the
// 12-bit luma, the alpha tables, and divisions done on unsigned values (exact) with the C rounding.

Texture2D SourceTexture : register(t0);
Texture2D SecondTexture : register(t1);
Texture2D ThirdTexture : register(t2);
SamplerState SourceSampler : register(s0);
SamplerState SecondSampler : register(s1);
SamplerState ThirdSampler : register(s2);

cbuffer FilterConstants : register(b3)
{
    float4 C[80];
};

struct FILTER_INPUT
{
    float4 Position : SV_Position;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

// Red, green, blue, alpha as 0-255 ints, and back.
int4 ToBytes(float4 c)
{
    return int4(round(saturate(c) * 255.0));
}

float4 FromBytes(int4 c)
{
    return float4(c) / 255.0;
}

// Division of non-negative ints, truncating.
int DivU(int a, int b)
{
    return int(uint(a) / uint(b));
}

// Division truncating toward zero, as C does.
int DivTrunc(int a, int b)
{
    int q = DivU(abs(a), abs(b));
    int negative = (a < 0) != (b < 0) ? 1 : 0;
    return negative != 0 ? -q : q;
}

// Luma x 4096 from the weights held in a constant, taken in 4096ths rounded.
int Luma(int3 rgb, float3 weights)
{
    int3 w = int3(round(weights * 4096.0));
    return rgb.r * w.x + rgb.g * w.y + rgb.b * w.z;
}

// The alpha tables: c x a / 255, and c x 255 / a (0 for a = 0, at most 255).
int MulAlpha(int c, int a)
{
    return DivU(c * a, 255);
}

int DivAlpha(int c, int a)
{
    int q = a != 0 ? DivU(c * 255, max(a, 1)) : 0;
    return min(q, 255);
}

int3 MulAlpha3(int3 c, int a)
{
    return int3(MulAlpha(c.r, a), MulAlpha(c.g, a), MulAlpha(c.b, a));
}

int3 DivAlpha3(int3 c, int a)
{
    return int3(DivAlpha(c.r, a), DivAlpha(c.g, a), DivAlpha(c.b, a));
}

int Clamp255(int v)
{
    return clamp(v, 0, 255);
}

// The integer HSL form of BrightnessScale and Hsb: max, min, lightness, saturation (0-256).
int4 Hsl(int3 c)
{
    int hi = max(c.r, max(c.g, c.b));
    int lo = min(c.r, min(c.g, c.b));
    int l = (hi + lo) >> 1;
    int divisor = l <= 128 ? hi + lo : 512 - hi - lo;
    int s = hi != lo ? DivU((hi - lo) << 8, max(divisor, 1)) : 0;
    return int4(hi, lo, l, s);
}

// (max - channel) x 256 / (max - min) of red, green, blue.
int3 HueDistances(int3 c, int4 hsl)
{
    int range = max(hsl.x - hsl.y, 1);
    return int3(DivU((hsl.x - c.r) << 8, range), DivU((hsl.x - c.g) << 8, range), DivU((hsl.x - c.b) << 8, range));
}

// A hue channel moved toward 128 by the saturation, with the lightness applied.
int FromHue(int hue, int saturation, int lightness)
{
    int h = hue + (((128 - hue) * (256 - saturation)) >> 8);
    int low = min(255, (2 * lightness * h) >> 8);
    int high = (h + (((255 - h) * (lightness - 128) * 2) >> 8)) & 255;
    return lightness <= 128 ? low : high;
}
