// Pixel shaders of the standard 3D pack: KIND and VARIANT as in Normal3D.hlsli. Texture 0 is the
// drawn texture; shadow slots 0-2 are textures 8-10 holding the light-space depth in red.

#define IS_VERTEX 0
#include "Normal3D.hlsli"

Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
Texture2D ShadowTexture0 : register(t8);
SamplerState ShadowSampler0 : register(s8);
Texture2D ShadowTexture1 : register(t9);
SamplerState ShadowSampler1 : register(s9);
Texture2D ShadowTexture2 : register(t10);
SamplerState ShadowSampler2 : register(s10);

// 1 where the point is lit, 0 where the map's nearer depth hides it from the light. A slot without a
// map has w = -1; points outside the map's square are not shadowed.
float ShadowLit(float4 position, Texture2D map, SamplerState s, int slot)
{
    float lit = 1.0;
    if (position.w > 0.0)
    {
        float3 p = position.xyz / position.w;
        float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
        if (uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0)
        {
            float stored = map.Sample(s, uv).r;
            float4 param = ShadowParam[slot * 2];
            lit = saturate(1.0 - (p.z - param.x - stored) / max(param.y, 1e-6));
        }
    }
    return lit;
}

#if SHADOWED
// The light's share left by the three maps: each map cuts the lights that its flags name.
float LightShadow(int light, float lit0, float lit1, float lit2)
{
    float flag0 = light == 2 ? ShadowParam[1].x : (light == 1 ? ShadowParam[0].w : ShadowParam[0].z);
    float flag1 = light == 2 ? ShadowParam[3].x : (light == 1 ? ShadowParam[2].w : ShadowParam[2].z);
    float flag2 = light == 2 ? ShadowParam[5].x : (light == 1 ? ShadowParam[4].w : ShadowParam[4].z);
    return lerp(1.0, lit0, flag0) * lerp(1.0, lit1, flag1) * lerp(1.0, lit2, flag2);
}
#endif

#if KIND == 2
// One device light per pixel; directional lights among the first three take their shadow share.
#if SHADOWED
#define LIGHT_SHARE(slot, type) ((slot) < 3 && (type) == 3 ? LightShadow(slot, lit0, lit1, lit2) : 1.0)
#else
#define LIGHT_SHARE(slot, type) 1.0
#endif
#define ADD_LIGHT(slot, type)                                                                  \
    if ((type) != 0)                                                                           \
    {                                                                                          \
        LIGHT_TERMS t = EvaluateLight(slot, type, p, n, i.Diffuse, i.Specular.rgb);            \
        float share = LIGHT_SHARE(slot, type);                                                 \
        ambient += t.Ambient;                                                                  \
        diffuse += t.Diffuse * share;                                                          \
        specular += t.Specular * share;                                                        \
    }
#endif

#ifndef PLAIN
#define PLAIN 0
#endif

#if PLAIN
// What the full form comes to when the texel is white, specular and fog are off, and the blend type,
// alpha test, alpha multiply and added colour leave the colour as it is: the other inputs are not
// read, so they are not interpolated.
struct PLAIN_PIXEL
{
    float4 Position : SV_Position;
    float4 Diffuse : COLOR0;
};

float4 PSMain(PLAIN_PIXEL i) : SV_Target
{
    return float4(saturate(i.Diffuse.rgb), i.Diffuse.a);
}
#else
float4 PSMain(NORMAL3D_PIXEL i) : SV_Target
{
#if UNTEXTURED
    // The white texture's texel, and the fog factor beside the specular colour: one input fewer.
    float4 texel = float4(1.0, 1.0, 1.0, 1.0);
    float fog = i.Specular.w;
#else
    float4 texel = DrawTexture.Sample(DrawSampler, i.UVFog.xy);
    if (PixelSwitchC != 0.0)
        texel.a = 1.0;
    float fog = i.UVFog.z;
#endif
#if KIND == 3
    // The light-space depth; the alpha only decides the alpha test.
    float alpha = i.Diffuse.a * texel.a;
    if (!AlphaPasses(alpha, AV != 0))
        discard;
    return float4(i.Position.z, i.Position.z, i.Position.z, 1.0);
#else
#if SHADOWED
    float lit0 = ShadowLit(i.ShadowPosition0, ShadowTexture0, ShadowSampler0, 0);
    float lit1 = ShadowLit(i.ShadowPosition1, ShadowTexture1, ShadowSampler1, 1);
    float lit2 = ShadowLit(i.ShadowPosition2, ShadowTexture2, ShadowSampler2, 2);
#endif
    float4 lit = i.Diffuse;
    float3 specular = i.Specular.rgb;
#if KIND == 1 && SHADOWED
    if (LC0 == 2)
    {
        float share = LightShadow(0, lit0, lit1, lit2);
        lit.rgb += i.LightDiffuse0 * share;
        specular += i.LightSpecular0 * share;
    }
    if (LC1 == 2)
    {
        float share = LightShadow(1, lit0, lit1, lit2);
        lit.rgb += i.LightDiffuse1 * share;
        specular += i.LightSpecular1 * share;
    }
    if (LC2 == 2)
    {
        float share = LightShadow(2, lit0, lit1, lit2);
        lit.rgb += i.LightDiffuse2 * share;
        specular += i.LightSpecular2 * share;
    }
#elif KIND == 2
    float3 n = normalize(i.ViewNormal);
    float3 p = i.ViewPosition;
    float3 ambient = SceneAmbient.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    specular = float3(0.0, 0.0, 0.0);
    ADD_LIGHT(0, LT0);
    ADD_LIGHT(1, LT1);
    ADD_LIGHT(2, LT2);
    ADD_LIGHT(3, LT3);
    ADD_LIGHT(4, LT4);
    ADD_LIGHT(5, LT5);
    lit = float4(ambient + diffuse, i.Diffuse.a);
#endif
    float4 colour = float4(saturate(lit.rgb) * texel.rgb + specular, lit.a * texel.a);
    colour.rgb = lerp(FogColor.rgb, colour.rgb, fog);
    return FinishPixel(colour, lit.a, TYPE, AV != 0);
#endif
}
#endif
