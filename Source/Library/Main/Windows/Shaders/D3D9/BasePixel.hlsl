// The base pixel shaders that stand in for the fixed-function texture stages (shader model 2, so
// that they run behind pre-transformed vertices without a vertex shader).
//   TEXTURED 0: the untextured family, TYPE and ACH.
//   TEXTURED 1: the blend family, BLEND (0 no blend texture, 1 cross-fade by the factor alpha,
//               2 border blend, 3 the blend texture's alpha as a mask), TYPE, IGCOLOR (the texture
//               gives its alpha only), IGTALPHA (the texture's alpha is not used) and ACH.
// TYPE: colour combination of the blend mode (0 plain, 1 towards white by alpha, 2 inverted,
//       3 four times, 4 times the vertex alpha, 5 inverted times the vertex alpha, 6 four times and
//       times the vertex alpha). ACH: the colour is multiplied by the alpha (premultiplied output).
// The alpha test is the device's render state, which applies behind a pixel shader as well.

#include "D3D9Common.hlsli"

#if TEXTURED
sampler2D Sampler0 : register(s0);
#if BLEND
sampler2D Sampler1 : register(s1);
#endif
#endif

struct PIXEL_INPUT
{
    float4 Diffuse : COLOR0;
#if TEXTURED
    float2 UV0 : TEXCOORD0;
#if BLEND
    float2 UV1 : TEXCOORD1;
#endif
#endif
};

float4 PSMain(PIXEL_INPUT i) : COLOR0
{
    float4 colour = i.Diffuse;
#if TEXTURED
#if BLEND == 3
    // The drawn texture on stage 0, the mask on stage 1, as the fixed-function set places them.
    float4 texel = tex2D(Sampler0, i.UV0);
    float4 blend = tex2D(Sampler1, i.UV1);
#elif BLEND
    float4 blend = tex2D(Sampler0, i.UV0);
    float4 texel = tex2D(Sampler1, i.UV1);
#else
    float4 texel = tex2D(Sampler0, i.UV0);
#endif
#if IGCOLOR
    texel.rgb = float3(1.0, 1.0, 1.0);
#endif
#if IGTALPHA
    texel.a = 1.0;
#endif
    colour *= texel;
#if BLEND == 1
    colour = lerp(colour, blend * i.Diffuse, FactorColor.a);
#elif BLEND == 2
    colour.a *= saturate(blend.r + FactorColor.a);
#elif BLEND == 3
    colour.a *= blend.a;
#endif
#endif

#if TYPE == 1
    colour.rgb = lerp(float3(1.0, 1.0, 1.0), colour.rgb, colour.a);
#elif TYPE == 2
    colour.rgb = 1.0 - colour.rgb;
#elif TYPE == 3
    colour.rgb *= 4.0;
#elif TYPE == 4
    colour.rgb *= i.Diffuse.a;
#elif TYPE == 5
    colour.rgb = colour.a - colour.rgb * i.Diffuse.a;
#elif TYPE == 6
    colour.rgb *= i.Diffuse.a * 4.0;
#endif
#if ACH
    colour.rgb *= colour.a;
#endif
    colour.rgb += AddedColor.yzw;
    return colour;
}
