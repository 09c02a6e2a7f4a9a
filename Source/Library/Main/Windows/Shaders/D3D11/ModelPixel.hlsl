// Pixel shaders of the model pack: GROUP and VARIANT as in Model.hlsli. Textures: 0 diffuse,
// 1 normal map, 2 specular map, 3 and 4 toon diffuse and specular gradations, 5 sphere map,
// 7 second diffuse texture, 8-10 shadow maps (declared with the standard 3D pixel code).

#include "Model.hlsli"
#include "Normal3DPixel.hlsl"

Texture2D NormalTexture : register(t1);
SamplerState NormalSampler : register(s1);
Texture2D SpecularTexture : register(t2);
SamplerState SpecularSampler : register(s2);
Texture2D ToonDiffuseTexture : register(t3);
SamplerState ToonDiffuseSampler : register(s3);
Texture2D ToonSpecularTexture : register(t4);
SamplerState ToonSpecularSampler : register(s4);
Texture2D SphereTexture : register(t5);
SamplerState SphereSampler : register(s5);
Texture2D SecondTexture : register(t7);
SamplerState SecondSampler : register(s7);

#if KIND == 2
// Per pixel: light slot k (below the variant's light count) with its type read from the constants;
// directional lights among the first three take their shadow share.
#if SHADOWED
#define MODEL_SHARE(slot, type) ((slot) < 3 && (type) == 3 ? LightShadow(slot, lit0, lit1, lit2) : 1.0)
#else
#define MODEL_SHARE(slot, type) 1.0
#endif
#define MODEL_LIGHT(slot)                                                                      \
    if (MN > (slot))                                                                           \
    {                                                                                          \
        int type = asint(LightRows[(slot) * 7].x);                                             \
        LIGHT_TERMS t = EvaluateLight(slot, type, p, n, i.Diffuse, i.Specular.rgb);            \
        float share = MODEL_SHARE(slot, type);                                                 \
        ambient += t.Ambient;                                                                  \
        diffuse += t.Diffuse * share;                                                          \
        specular += t.Specular * share;                                                        \
    }
#endif

// The second diffuse texture over the first by its blend type (1 alpha blend, 2 add, 3 multiply,
// 4 multiply twice).
float4 BlendSecond(float4 texel, float2 uv)
{
    float4 result = texel;
#if MM != 0
    float4 second = SecondTexture.Sample(SecondSampler, uv);
#if MM == 1
    result.rgb = lerp(texel.rgb, second.rgb, second.a);
#elif MM == 2
    result.rgb = texel.rgb + second.rgb * second.a;
#elif MM == 3
    result.rgb = texel.rgb * second.rgb;
#else
    result.rgb = saturate(texel.rgb * second.rgb * 2.0);
#endif
#endif
    return result;
}

float4 ModelPS(MODEL_PIXEL i) : SV_Target
{
    float2 uv = i.UV.xy;
    float4 texel = DrawTexture.Sample(DrawSampler, uv);
#if MODEL_SHADOW_DRAW
    // The light-space depth; the alpha only decides the alpha test.
    if (!AlphaPasses(i.Diffuse.a * texel.a, MA != 0))
        discard;
    return float4(i.Position.z, i.Position.z, i.Position.z, 1.0);
#else
    texel = BlendSecond(texel, i.UV.zw);
#if SHADOWED
    float lit0 = ShadowLit(i.ShadowPosition0, ShadowTexture0, ShadowSampler0, 0);
    float lit1 = ShadowLit(i.ShadowPosition1, ShadowTexture1, ShadowSampler1, 1);
    float lit2 = ShadowLit(i.ShadowPosition2, ShadowTexture2, ShadowSampler2, 2);
#endif
    float4 lit = i.Diffuse;
    float3 specular = i.Specular.rgb;
    float3 n = normalize(i.ViewNormal);
#if KIND == 1 && SHADOWED
    if (LC0 == 2)
        lit.rgb += i.LightDiffuse0 * LightShadow(0, lit0, lit1, lit2);
    if (LC1 == 2)
        lit.rgb += i.LightDiffuse1 * LightShadow(1, lit0, lit1, lit2);
    if (LC2 == 2)
        lit.rgb += i.LightDiffuse2 * LightShadow(2, lit0, lit1, lit2);
#elif KIND == 2
#if MT
    // The normal map's tangent-space normal turned into view space.
    float3 mapped = NormalTexture.Sample(NormalSampler, uv).rgb * 2.0 - 1.0;
    n = normalize(mapped.x * i.ViewTangent + mapped.y * i.ViewBinormal + mapped.z * n);
#endif
    float3 p = i.ViewPositionFog.xyz;
    float3 ambient = SceneAmbient.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    specular = float3(0.0, 0.0, 0.0);
    MODEL_LIGHT(0);
    MODEL_LIGHT(1);
    MODEL_LIGHT(2);
    MODEL_LIGHT(3);
    MODEL_LIGHT(4);
    MODEL_LIGHT(5);
    lit = float4(ambient + diffuse, i.Diffuse.a);
#endif
    specular *= SpecularTexture.Sample(SpecularSampler, uv).rgb;

#if TOON == 1
    // The diffuse gradation by the lit brightness: multiplied in (DG) or in place of the lighting.
    float brightness = saturate(max(lit.r, max(lit.g, lit.b)));
    float3 ramp = ToonDiffuseTexture.Sample(ToonDiffuseSampler, float2(brightness, 0.5)).rgb;
    lit.rgb = MDG ? lit.rgb * ramp : ramp * i.Diffuse.rgb;
    float highlight = saturate(max(specular.r, max(specular.g, specular.b)));
    float3 specularRamp = ToonSpecularTexture.Sample(ToonSpecularSampler, float2(highlight, 0.5)).rgb;
    specular = MSG ? specular + specularRamp * highlight : specular * specularRamp;
#elif TOON == 2
    // The gradation by the light's angle, then the sphere map by the view-space normal.
    float lambert = saturate(dot(lit.rgb, float3(0.299, 0.587, 0.114)));
    lit.rgb *= ToonDiffuseTexture.Sample(ToonDiffuseSampler, float2(0.5, 1.0 - lambert)).rgb;
#if MSP != 0
    float4 sphere = SphereTexture.Sample(SphereSampler, float2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5));
#if MSP == 1
    texel.rgb += sphere.rgb;
#else
    texel.rgb *= sphere.rgb;
#endif
#endif
#endif

#if SPECIAL
    // Material types with shaders of their own: the texture by the material colour, no lighting.
    lit = i.Diffuse;
    specular = float3(0.0, 0.0, 0.0);
#endif
    float4 colour = float4(saturate(lit.rgb) * texel.rgb + specular, lit.a * texel.a);
    colour.rgb = lerp(FogColor.rgb, colour.rgb, i.ViewPositionFog.w);
    return FinishPixel(colour, lit.a, 0, MA != 0);
#endif
}
