// The standard drawing's pixel shaders. One source gives every variant; VARIANT is the index inside
// the group, decoded the way the shader selection composes it:
//   untextured (TEXTURED 0):   VARIANT = type * 2 + AV
//   textured (TEXTURED 1):     VARIANT = ((type * 2 + G) * 2 + I) * 2 + AV
// type: colour combination of the blend preset (0 plain, 1 multiply by alpha, 2 inverted,
//       3 four times, 4 premultiplied alpha, 5 premultiplied inverted, 6 premultiplied four times)
// G:    the channels that pixel switch B names take 1 instead of the texture's colour
// I:    the texture's alpha is not used
// AV:   the alpha test uses the compare mode of the constants (else: greater than the reference)
// BLEND_KIND (the blend-Graph type plus one; the shader compiler's preprocessor compares unsigned,
//   so no value is negative): 0 none; 1 cross-fade to the blend texture by FactorColor.a; 2 border
//   blend, alpha scaled by saturate(dot(blend.rgb, FactorColor.rgb) + FactorColor.a); 3 alpha times
//   the blend texture's alpha. With a blend texture, TEXCOORD0 is the blend texture's and TEXCOORD1
//   the drawn texture's.

#include "D3D11Common.hlsli"

// The preprocessor has no remainder operator.
#define BIT_OF(value, weight) ((value) / (weight) - ((value) / (weight) / 2) * 2)
#define AV BIT_OF(VARIANT, 1)
#if TEXTURED
#define NO_TEXTURE_ALPHA BIT_OF(VARIANT, 2)
#define COLOUR_SWITCH BIT_OF(VARIANT, 4)
#define TYPE (VARIANT / 8)
#else
#define TYPE (VARIANT / 2)
#endif

Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
Texture2D BlendTexture : register(t1);
SamplerState BlendSampler : register(s1);

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    float4 colour = i.Diffuse;
#if TEXTURED
#if BLEND_KIND > 0
    float2 drawUV = i.UV1;
    float4 blend = BlendTexture.Sample(BlendSampler, i.UV0);
#else
    float2 drawUV = i.UV0;
#endif
    float4 texel = DrawTexture.Sample(DrawSampler, drawUV);
#if COLOUR_SWITCH
    texel.rgb = lerp(texel.rgb, float3(1.0, 1.0, 1.0), PixelSwitchB);
#endif
#if NO_TEXTURE_ALPHA
    texel.a = 1.0;
#endif
    colour *= texel;
#if BLEND_KIND == 1
    colour = lerp(colour, blend * i.Diffuse, FactorColor.a);
#elif BLEND_KIND == 2
    colour.a *= saturate(dot(blend.rgb, FactorColor.rgb) + FactorColor.a);
#elif BLEND_KIND == 3
    colour.a *= blend.a;
#endif
#endif

    return FinishPixel(colour, i.Diffuse.a, TYPE, AV != 0);
}
