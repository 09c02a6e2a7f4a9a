// The blend kinds (KIND 0 and 2 to 16, PMA for the premultiplied twins): texture 1, the blend image,
// mixed over the source per channel with the bytes the CPU path computes. c0.x is the blend ratio
// (0-1); the mixing weight is the blend alpha times the ratio x 256.

#include "FilterCommon.hlsli"

#ifndef PMA
#define PMA 0
#endif

// The value a channel mixes toward (kinds 0 to 13).
int Target(int s, int b)
{
    int f = b;
#if KIND == 2
    f = DivU(b * s, 256);
#elif KIND == 3
    f = max(s - b, 0);
#elif KIND == 4
    f = min(s + b, 255);
#elif KIND == 5
    f = 255 - DivU((255 - b) * (255 - s), 256);
#elif KIND == 6
    f = s < 128 ? DivU(b * s, 128) : min(255, ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
#elif KIND == 7
    f = b == 255 ? 255 : min(255, DivU(s * 256, max(255 - b, 1)));
#elif KIND == 8
    f = max(0, 255 + DivTrunc((s - 255) * 256, b + 1));
#elif KIND == 9
    f = min(s, b);
#elif KIND == 10
    f = max(s, b);
#elif KIND == 11
    float e = b >= 128 ? 0.5 / (float(b) / 255.0) : (1.0 - float(b) / 255.0) * 2.0;
    f = clamp(int(pow(float(s) / 255.0, e) * 255.0), 0, 255);
#elif KIND == 12
    f = b < 128 ? DivU(s * b, 128) : min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
#elif KIND == 13
    f = min(255, (((128 - b) * s + b * 128) * 2) >> 8);
#endif
    return f;
}

// The standard mix of a channel toward its target, as its low byte.
int Mix(int s, int b, int m)
{
    return ((s * 65536 + (Target(s, b) - s) * m) >> 16) & 255;
}

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    int4 s = ToBytes(SourceTexture.Sample(SourceSampler, i.UV0));
    int4 b = ToBytes(SecondTexture.Sample(SecondSampler, i.UV1));
    int r = int(C[0].x * 256.0);
    int m = b.a * r;
#if PMA
    int3 sc = DivAlpha3(s.rgb, s.a);
    int3 bc = DivAlpha3(b.rgb, b.a);
#else
    int3 sc = s.rgb;
    int3 bc = b.rgb;
#endif
    int4 result = int4(0, 0, 0, 0);

#if KIND <= 13
    int3 mixed = int3(Mix(sc.r, bc.r, m), Mix(sc.g, bc.g, m), Mix(sc.b, bc.b, m));
#if PMA
    result = int4(MulAlpha3(mixed, s.a), s.a);
#else
    result = int4(mixed, s.a);
#endif

#elif KIND == 14
    // The blend pixel composited over the source by straight alpha; nothing where both are clear.
    int t = m >> 8;
    int weight = s.a * (256 - t);
    int total = weight + (t << 8);
    int alpha = total >> 8;
    int3 c = int3(DivU(sc.r * weight + bc.r * t * 256, max(total, 1)), DivU(sc.g * weight + bc.g * t * 256, max(total, 1)),
                  DivU(sc.b * weight + bc.b * t * 256, max(total, 1)));
#if PMA
    c = MulAlpha3(c, alpha);
#endif
    result = total != 0 ? int4(c, alpha) : int4(0, 0, 0, 0);

#elif KIND == 15
    int t = m >> 8;
    int alpha = ((256 - t) * s.a + (t << 8)) >> 8;
    int3 c = min(int3(DivU(sc.r * s.a + bc.r * t, max(alpha, 1)), DivU(sc.g * s.a + bc.g * t, max(alpha, 1)),
                      DivU(sc.b * s.a + bc.b * t, max(alpha, 1))), int3(255, 255, 255));
#if PMA
    c = MulAlpha3(c, alpha);
#endif
    result = alpha != 0 ? int4(c, alpha) : int4(0, 0, 0, 0);

#elif KIND == 16
    // Only the alpha is multiplied.
#if PMA
    int alpha = s.a + (((DivU(b.a * s.a, 256) - s.a) * r * 255) >> 16);
    result = int4(MulAlpha3(sc, alpha), alpha);
#else
    int alpha = (s.a * 65536 + (((b.a * s.a) >> 8) - s.a) * r * 255) >> 16;
    result = int4(s.rgb, alpha);
#endif
#endif

    return FromBytes(result);
}
