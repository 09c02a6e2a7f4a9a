// Pixel shaders of the standard 3D pack: KIND, SG and VARIANT as in Normal3D.hlsli. Sampler 0 is the
// drawn texture; shadow slots 0-2 are samplers 8-10 holding the light-space depth in red.

#define IS_VERTEX 0
#include "Normal3D.hlsli"

float4 Finish(float4 colour, float vertexAlpha)
{
    float offset = StageForm[0].x + StageForm[0].y * colour.a;
    float scale = StageForm[0].z + StageForm[0].w * colour.a + StageForm[1].x * vertexAlpha;
    colour.rgb = offset + colour.rgb * scale + AddedColor.yzw;
    return colour;
}

#if KIND == 2
// Every light per pixel; the maps cut the directional lights among the first three. Without a
// specular colour (digit 0) the highlights add nothing and are left out: on a software rasteriser
// they are most of the shader's work.
#if SPEC_DIGIT == 1
#define LIGHT_ADD(a, d, s, cut)                     \
    ambient += a;                                   \
    diffuse += d * lerp(1.0, shadowShare, cut);     \
    specular += s * lerp(1.0, shadowShare, cut)
#else
#define LIGHT_ADD(a, d, s, cut)                     \
    ambient += a;                                   \
    diffuse += d * lerp(1.0, shadowShare, cut)
#endif
#endif

float4 PSMain(NORMAL3D_PIXEL i) : COLOR0
{
#if !UNTEXTURED
    float4 texel = tex2D(DrawSampler, i.UVFog.xy);
    texel = lerp(texel, float4(1.0, 1.0, 1.0, 1.0), IgnoreColour);
#endif
#if KIND == 3
    // The depth seen from the light; the alpha only decides the device's alpha test.
    return float4(i.UVFog.z, i.UVFog.z, i.UVFog.z, i.Diffuse.a * texel.a);
#else
#if SHADOWED
    // Every map cuts every light in use (the back end's parameters flag each light of each slot).
    float shadowShare = ShadowLit(i.ShadowPosition0, ShadowSampler0, ShadowParam[0].x, ShadowParam[0].y) *
                        ShadowLit(i.ShadowPosition1, ShadowSampler1, ShadowParam[1].y, ShadowParam[1].z) *
                        ShadowLit(i.ShadowPosition2, ShadowSampler2, ShadowParam[2].z, ShadowParam[2].w);
#else
    float shadowShare = 1.0;
#endif
    float4 lit = i.Diffuse;
    float3 specular = i.Specular.rgb;
#if KIND == 1 && SHADOWED
    lit.rgb += i.ShadowedDiffuse * shadowShare;
    specular += i.ShadowedSpecular * shadowShare;
#elif KIND == 2
    float3 n = normalize(i.ViewNormal);
    float3 p = i.ViewPosition;
    float3 eye = -normalize(p);
#if !UNTEXTURED
    float3 dm = i.Diffuse.rgb;
#endif
    float3 sm = i.Specular.rgb;
    float power = MaterialP[2].x;
#if UNTEXTURED
    // The draw's one colour is in the products (and its alpha in DrawAmbient.w).
    float3 ambient = DrawAmbient.rgb;
#else
    float3 ambient = SceneAmbientP.rgb;
#endif
    float3 diffuse = float3(0.0, 0.0, 0.0);
    specular = float3(0.0, 0.0, 0.0);
#define LIGHT_BLOCK(row) LightsP[0 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[0]
#define LIGHT_TYPE LT0
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#define LIGHT_BLOCK(row) LightsP[7 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[1]
#define LIGHT_TYPE LT1
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#define LIGHT_BLOCK(row) LightsP[14 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[2]
#define LIGHT_TYPE LT2
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#define LIGHT_BLOCK(row) LightsP[21 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[3]
#define LIGHT_TYPE LT3
#define LIGHT_MAPPED 0.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#define LIGHT_BLOCK(row) LightsP[28 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[4]
#define LIGHT_TYPE LT4
#define LIGHT_MAPPED 0.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#define LIGHT_BLOCK(row) LightsP[35 + (row)]
#define LIGHT_PRODUCT DrawDiffuse[5]
#define LIGHT_TYPE LT5
#define LIGHT_MAPPED 0.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#undef LIGHT_PRODUCT
#if UNTEXTURED
    lit = float4(ambient + diffuse, DrawAmbient.w);
#else
    lit = float4(ambient + diffuse, i.Diffuse.a);
#endif
#endif
#if UNTEXTURED
    // The plain stage kind's form leaves the colour as it is; without fog the factor is 1. These
    // forms serve draws without an added colour: adding even zero leaves a software rasteriser unable
    // to tell that the colour lies in 0-1, and its conversion for the target then costs a fifth more.
    float4 colour = float4(saturate(lit.rgb) + saturate(specular), lit.a);
#if FOGGED
    colour.rgb = lerp(FogColour.rgb, colour.rgb, i.UVFog.z);
#endif
    return colour;
#else
    float4 colour = float4(saturate(lit.rgb) * texel.rgb + saturate(specular), lit.a * texel.a);
#if MODEL3
    colour.rgb = lerp(FogColour.rgb, colour.rgb, i.UVFog.z);
#endif
    return Finish(colour, lit.a);
#endif
#endif
}
