// The RGBA channel mix on Direct3D 9: every output channel (red, green, blue, alpha) is one channel
// of the source (selector 0-3: red, green, blue, alpha) or of the blend image (4-7); other selectors
// give 0. The blend ratio and the premultiplied flag play no part, as on the CPU path.
//   MIX 0: the general shader, selectors in c1 (each + 0.5).
//   MIX 1: precompiled, all four from the source: VARIANT = (((r x 4 + g) x 4 + b) x 4 + a) x 2 + pma.
//   MIX 2: GREY (0-2) of the source as red, green and blue, BLEND_ALPHA (0-3) of the blend as alpha.
//   MIX 3: the source's colour, BLEND_ALPHA (0-3) of the blend as alpha.

#include "FilterCommon.hlsli"

// Channel k (0-3) of v.
float Channel(float4 v, float k)
{
    return dot(v, float4(k == 0.0, k == 1.0, k == 2.0, k == 3.0));
}

float Pick(float4 source, float4 blend, float selector)
{
    return selector < 4.0 ? Channel(source, selector) : (selector < 8.0 ? Channel(blend, selector - 4.0) : 0.0);
}

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 source = tex2D(SourceSampler, i.UV0);
#if MIX == 1
    float v = VARIANT;
    float4 result = float4(Channel(source, fmod(floor(v / 128.0), 4.0)), Channel(source, fmod(floor(v / 32.0), 4.0)),
                           Channel(source, fmod(floor(v / 8.0), 4.0)), Channel(source, fmod(floor(v / 2.0), 4.0)));
#else
    float4 blend = tex2D(SecondSampler, SecondUV(i.UV0));
#if MIX == 0
    float4 selectors = floor(C[1]);
    float4 result = float4(Pick(source, blend, selectors.x), Pick(source, blend, selectors.y),
                           Pick(source, blend, selectors.z), Pick(source, blend, selectors.w));
#elif MIX == 2
    float4 result = float4(Channel(source, GREY).xxx, Channel(blend, BLEND_ALPHA));
#else
    float4 result = float4(source.rgb, Channel(blend, BLEND_ALPHA));
#endif
#endif
    return result;
}
