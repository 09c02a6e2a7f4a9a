// The blend kinds on Direct3D 9 (KIND 0 and 2 to 16, PMA for the premultiplied twins): sampler 1, the
// blend image, mixed over the source per channel with the bytes the CPU path computes. c0.x is the
// blend ratio (0-1); the mixing weight is the blend alpha times the ratio x 256.

#include "FilterCommon.hlsli"

#ifndef PMA
#define PMA 0
#endif

// The value a channel mixes toward (kinds 0 to 13).
float Target(float s, float b)
{
    float f = b;
#if KIND == 2
    f = DivU(b * s, 256.0);
#elif KIND == 3
    f = max(s - b, 0.0);
#elif KIND == 4
    f = min(s + b, 255.0);
#elif KIND == 5
    f = 255.0 - DivU((255.0 - b) * (255.0 - s), 256.0);
#elif KIND == 6
    f = s < 128.0 ? DivU(b * s, 128.0) : min(255.0, Shr(((256.0 - s) * b + s * 256.0) * 2.0, 8.0) - 255.0);
#elif KIND == 7
    f = b == 255.0 ? 255.0 : min(255.0, DivU(s * 256.0, max(255.0 - b, 1.0)));
#elif KIND == 8
    f = max(0.0, 255.0 + DivTrunc((s - 255.0) * 256.0, b + 1.0));
#elif KIND == 9
    f = min(s, b);
#elif KIND == 10
    f = max(s, b);
#elif KIND == 11
    float e = b >= 128.0 ? 0.5 / (b / 255.0) : (1.0 - b / 255.0) * 2.0;
    f = clamp(Whole(pow(s / 255.0, e) * 255.0), 0.0, 255.0);
#elif KIND == 12
    f = b < 128.0 ? DivU(s * b, 128.0) : min(255.0, Shr(((256.0 - b) * s + b * 256.0) * 2.0, 8.0) - 255.0);
#elif KIND == 13
    f = min(255.0, Shr(((128.0 - b) * s + b * 128.0) * 2.0, 8.0));
#endif
    return f;
}

// The standard mix of a channel toward its target, as its low byte.
float Mix(float s, float b, float m)
{
    return Low8(Shr(s * 65536.0 + (Target(s, b) - s) * m, 16.0));
}

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 s = ToBytes(tex2D(SourceSampler, i.UV0));
    float4 b = ToBytes(tex2D(SecondSampler, SecondUV(i.UV0)));
    float r = Whole(C[0].x * 256.0);
    float m = b.a * r;
#if PMA
    float3 sc = DivAlpha3(s.rgb, s.a);
    float3 bc = DivAlpha3(b.rgb, b.a);
#else
    float3 sc = s.rgb;
    float3 bc = b.rgb;
#endif
    float4 result = float4(0.0, 0.0, 0.0, 0.0);

#if KIND <= 13
    float3 mixed = float3(Mix(sc.r, bc.r, m), Mix(sc.g, bc.g, m), Mix(sc.b, bc.b, m));
#if PMA
    result = float4(MulAlpha3(mixed, s.a), s.a);
#else
    result = float4(mixed, s.a);
#endif

#elif KIND == 14
    // The blend pixel composited over the source by straight alpha; nothing where both are clear.
    float t = Shr(m, 8.0);
    float weight = s.a * (256.0 - t);
    float total = weight + t * 256.0;
    float alpha = Shr(total, 8.0);
    float d = max(total, 1.0);
    float3 c = float3(DivU(sc.r * weight + bc.r * t * 256.0, d), DivU(sc.g * weight + bc.g * t * 256.0, d),
                      DivU(sc.b * weight + bc.b * t * 256.0, d));
#if PMA
    c = MulAlpha3(c, alpha);
#endif
    result = total != 0.0 ? float4(c, alpha) : float4(0.0, 0.0, 0.0, 0.0);

#elif KIND == 15
    float t = Shr(m, 8.0);
    float alpha = Shr((256.0 - t) * s.a + t * 256.0, 8.0);
    float d = max(alpha, 1.0);
    float3 c = min(float3(DivU(sc.r * s.a + bc.r * t, d), DivU(sc.g * s.a + bc.g * t, d), DivU(sc.b * s.a + bc.b * t, d)),
                   255.0);
#if PMA
    c = MulAlpha3(c, alpha);
#endif
    result = alpha != 0.0 ? float4(c, alpha) : float4(0.0, 0.0, 0.0, 0.0);

#elif KIND == 16
    // Only the alpha is multiplied.
#if PMA
    float alpha = s.a + Shr((DivU(b.a * s.a, 256.0) - s.a) * r * 255.0, 16.0);
    result = float4(MulAlpha3(sc, alpha), alpha);
#else
    float alpha = Shr(s.a * 65536.0 + (Shr(b.a * s.a, 8.0) - s.a) * r * 255.0, 16.0);
    result = float4(s.rgb, alpha);
#endif
#endif

    return FromBytes(result);
}
