// The RGBA channel mix: every output channel (red, green, blue, alpha) is one channel of the source
// (selector 0-3: red, green, blue, alpha) or of the blend image (4-7); other selectors give 0. The
// blend ratio and the premultiplied flag play no part, as on the CPU path.
//   MIX 0: the general shader, selectors in c0 (each + 0.5).
//   MIX 1: precompiled, all four from the source: VARIANT = (((r x 4 + g) x 4 + b) x 4 + a) x 2 + pma.
//   MIX 2: GREY (0-2) of the source as red, green and blue, BLEND_ALPHA (0-3) of the blend as alpha.
//   MIX 3: the source's colour, BLEND_ALPHA (0-3) of the blend as alpha.

#include "FilterCommon.hlsli"

float Pick(float4 source, float4 blend, int selector)
{
    float value = 0.0;
    if (selector >= 0 && selector < 4)
        value = source[selector];
    else if (selector >= 4 && selector < 8)
        value = blend[selector - 4];
    return value;
}

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    float4 source = SourceTexture.Sample(SourceSampler, i.UV0);
#if MIX == 1
    int v = VARIANT;
    float4 result = float4(source[(v >> 7) & 3], source[(v >> 5) & 3], source[(v >> 3) & 3], source[(v >> 1) & 3]);
#else
    float4 blend = SecondTexture.Sample(SecondSampler, i.UV1);
#if MIX == 0
    int4 selectors = int4(C[0]);
    float4 result = float4(Pick(source, blend, selectors.x), Pick(source, blend, selectors.y),
                           Pick(source, blend, selectors.z), Pick(source, blend, selectors.w));
#elif MIX == 2
    float4 result = float4(source[GREY], source[GREY], source[GREY], blend[BLEND_ALPHA]);
#else
    float4 result = float4(source.rgb, blend[BLEND_ALPHA]);
#endif
#endif
    return result;
}
