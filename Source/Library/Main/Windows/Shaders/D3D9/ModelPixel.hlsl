// Pixel shaders of the model pack: GROUP and VARIANT as in Model.hlsli. Samplers: 0 diffuse, 1 normal
// map, 2 specular map, 3 and 4 toon diffuse and specular gradations, 5 sphere map, 7 second diffuse
// layer, 8-10 shadow maps. The same terms as the other back end's model shaders, so that a model
// looks the same on both.

#define IS_VERTEX 0
#include "Model.hlsli"

sampler2D NormalSampler : register(s1);
sampler2D SpecularSampler : register(s2);
sampler2D ToonDiffuseSampler : register(s3);
sampler2D ToonSpecularSampler : register(s4);
sampler2D SphereSampler : register(s5);
sampler2D SecondSampler : register(s7);

#if KIND == 2
#define LIGHT_ADD(a, d, s, cut)                     \
    ambient += a;                                   \
    diffuse += d * lerp(1.0, shadowShare, cut);     \
    specular += s * lerp(1.0, shadowShare, cut)
#endif

float4 PSMain(MODEL_PIXEL i) : COLOR0
{
    float2 uv = i.UV.xy;
    float4 texel = tex2D(DrawSampler, uv);
#if KIND == 3
    // The depth seen from the light; the alpha only decides the device's alpha test.
    return float4(i.ViewFog.w, i.ViewFog.w, i.ViewFog.w, i.Diffuse.a * texel.a);
#else
#if MM != 0
    // The second diffuse layer over the first by its blend type.
    float4 second = tex2D(SecondSampler, i.UV.zw);
#if MM == 1
    texel.rgb = lerp(texel.rgb, second.rgb, second.a);
#elif MM == 2
    texel.rgb = texel.rgb + second.rgb * second.a;
#elif MM == 3
    texel.rgb = texel.rgb * second.rgb;
#else
    texel.rgb = saturate(texel.rgb * second.rgb * 2.0);
#endif
#endif
#if SHADOWED
    float shadowShare = ShadowLit(i.ShadowPosition0, ShadowSampler0, ShadowParam[0].x, ShadowParam[0].y) *
                        ShadowLit(i.ShadowPosition1, ShadowSampler1, ShadowParam[1].y, ShadowParam[1].z) *
                        ShadowLit(i.ShadowPosition2, ShadowSampler2, ShadowParam[2].z, ShadowParam[2].w);
#else
    float shadowShare = 1.0;
#endif
    float4 lit = i.Diffuse;
    float3 specular = i.Specular.rgb;
    float3 n = normalize(i.ViewNormal.xyz);
#if KIND == 1 && SHADOWED
    lit.rgb += i.Extra0.rgb * shadowShare;
    specular += i.Extra1.rgb * shadowShare;
#elif KIND == 2
#if MT
    // The normal map's tangent-space normal turned into view space.
    float3 mapped = tex2D(NormalSampler, uv).rgb * 2.0 - 1.0;
    n = normalize(mapped.x * i.Extra0.xyz + mapped.y * i.Extra1.xyz + mapped.z * n);
#endif
    float3 p = i.ViewFog.xyz;
    float3 eye = -normalize(p);
    float3 dm = i.Diffuse.rgb;
    float3 sm = i.Specular.rgb;
    float power = MaterialP[2].x;
    float3 ambient = SceneAmbientP.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    specular = float3(0.0, 0.0, 0.0);
#if LIGHTS_USED >= 1
#define LIGHT_BLOCK(row) LightsP[0 + (row)]
#define LIGHT_MAPPED 1.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
#if LIGHTS_USED >= 2
#define LIGHT_BLOCK(row) LightsP[7 + (row)]
#define LIGHT_MAPPED 1.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
#if LIGHTS_USED >= 3
#define LIGHT_BLOCK(row) LightsP[14 + (row)]
#define LIGHT_MAPPED 1.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
#if LIGHTS_USED >= 4
#define LIGHT_BLOCK(row) LightsP[21 + (row)]
#define LIGHT_MAPPED 0.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
#if LIGHTS_USED >= 5
#define LIGHT_BLOCK(row) LightsP[28 + (row)]
#define LIGHT_MAPPED 0.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
#if LIGHTS_USED >= 6
#define LIGHT_BLOCK(row) LightsP[35 + (row)]
#define LIGHT_MAPPED 0.0
#include "ModelLight.hlsli"
#undef LIGHT_BLOCK
#endif
    lit = float4(ambient + diffuse, i.Diffuse.a);
#endif
#if MSM
    specular *= tex2D(SpecularSampler, uv).rgb;
#endif

#if TOON == 1
    // The diffuse gradation by the lit brightness: multiplied in (DG) or in place of the lighting.
    float brightness = saturate(max(lit.r, max(lit.g, lit.b)));
    float3 ramp = tex2D(ToonDiffuseSampler, float2(brightness, 0.5)).rgb;
#if MDG
    lit.rgb = lit.rgb * ramp;
#else
    lit.rgb = ramp * i.Diffuse.rgb;
#endif
    float highlight = saturate(max(specular.r, max(specular.g, specular.b)));
    float3 specularRamp = tex2D(ToonSpecularSampler, float2(highlight, 0.5)).rgb;
#if MSG
    specular = specular + specularRamp * highlight;
#else
    specular = specular * specularRamp;
#endif
#elif TOON == 2
    // The gradation by the light's strength, then the sphere map by the view-space normal.
    float lambert = saturate(dot(lit.rgb, float3(0.299, 0.587, 0.114)));
    lit.rgb *= tex2D(ToonDiffuseSampler, float2(0.5, 1.0 - lambert)).rgb;
#if MSP != 0
    float4 sphere = tex2D(SphereSampler, float2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5));
#if MSP == 2
    texel.rgb += sphere.rgb;
#else
    texel.rgb *= sphere.rgb;
#endif
#endif
#endif

    float4 colour = float4(saturate(lit.rgb) * texel.rgb + saturate(specular), lit.a * texel.a);
#if PROFILE3
    colour.rgb = lerp(FogColour.rgb, colour.rgb, i.ViewFog.w);
#endif
    // Premultiplied output (c22.x), then the added colour.
    colour.rgb = lerp(colour.rgb, colour.rgb * colour.a, AddedColor.x) + AddedColor.yzw;
    return colour;
#endif
}
