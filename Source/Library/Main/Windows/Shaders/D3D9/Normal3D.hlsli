// What the standard 3D shaders share: the registers of the back end's use-set 0, the variant digits
// decoded from KIND, SG and VARIANT, the light evaluation and the interface between each vertex
// shader and the pixel shaders it pairs with.
//
// KIND 0 lighting off: vertex [F], pixel [T].
// KIND 1 lit per vertex (first three lights): vertex [SPEC + 2 (J + 20 F)], pixel [(SPEC + 2 K) 7 + T],
//        one group per SG = shadow maps in use + 2 on shader model 3 devices.
// KIND 2 lit per pixel (six lights, shader model 3): vertex [F + 4 S], pixel [(SPEC + 2 (84 S + L)) 7 + T];
//        With UNTEXTURED, pixel [G + 2 (SPEC + 2 L)]: no shadows, the white texture's texel, one
//        diffuse colour for the whole draw (folded into c74-c80), the plain stage kind (T 0), no
//        added colour and G 1 when fog is on.
// KIND 3 drawing into a shadow map: one vertex and one pixel shader.
// F fog mode (0 none, 1 exponential, 2 squared exponential, 3 linear), T the blend mode's stage kind,
// SPEC a specular colour (the vertices' where the colour source says so, else the material's; T is
// not compiled in, the stage kind's colour form comes from pixel registers c24-c25; SPEC only in the
// per-pixel pixel shaders, which leave the highlights out at 0; elsewhere a specular colour of zero
// adds nothing, so the variants that differ only there are one code), L the number of the six lights' types, J of the first three
// lights' types, K of their classes (0 none, 1 point or spot, 2 directional). Light slots are filled
// directional first, so the types never increase along the slots, and a number is the rank of its
// non-increasing sequence in counting order.

#include "D3D9Common.hlsli"

#define MOD(value, base) ((value) - (value) / (base) * (base))
// The model shaders name their own digits in VARIANT and hand these files theirs in N3D_VARIANT.
#ifndef N3D_VARIANT
#define N3D_VARIANT VARIANT
#endif

#ifndef SG
#define SG 0
#endif
#ifndef UNTEXTURED
#define UNTEXTURED 0
#endif
#if KIND == 2 || SG >= 2
#define MODEL3 1
#else
#define MODEL3 0
#endif

#if IS_VERTEX
#if KIND == 0
#define FOG_DIGIT (N3D_VARIANT)
#define SHADOW_DIGIT 0
#elif KIND == 1
#define LIGHTS3 MOD(N3D_VARIANT / 2, 20)
#define FOG_DIGIT (N3D_VARIANT / 40)
#define SHADOW_DIGIT MOD(SG, 2)
#elif KIND == 2
#define FOG_DIGIT MOD(N3D_VARIANT, 4)
#define SHADOW_DIGIT (N3D_VARIANT / 4)
#else
#define FOG_DIGIT 0
#define SHADOW_DIGIT 0
#endif
#if FOG_DIGIT == 1
#define FOG_MODE 1
#elif FOG_DIGIT == 2
#define FOG_MODE 2
#elif FOG_DIGIT == 3
#define FOG_MODE 3
#else
#define FOG_MODE 0
#endif
#else
#if KIND == 3
#define SHADOW_DIGIT 0
#elif KIND == 0
#define SHADOW_DIGIT 0
#elif KIND == 1
#define CLASSES3 (N3D_VARIANT / 14)
#define SHADOW_DIGIT MOD(SG, 2)
#elif UNTEXTURED
#define LIGHTS6 (N3D_VARIANT / 4)
#define SPEC_DIGIT MOD(N3D_VARIANT / 2, 2)
#define FOGGED MOD(N3D_VARIANT, 2)
#define SHADOW_DIGIT 0
#else
#define LIGHTS6 MOD(N3D_VARIANT / 14, 84)
#define SPEC_DIGIT MOD(N3D_VARIANT / 7, 2)
#define SHADOW_DIGIT (N3D_VARIANT / 1176)
#endif
#endif
#if SHADOW_DIGIT == 1
#define SHADOWED 1
#else
#define SHADOWED 0
#endif
// Sequences of length n that start below a (values counted from 0): C(n - 1 + a, a - 1).
#define BELOW2(n) ((n) + 1)
#define BELOW3(n) (((n) + 1) * ((n) + 2) / 2)
#define BELOW4(n) (((n) + 1) * ((n) + 2) * ((n) + 3) / 6)

// Light types of slots 0-5 (LT0-LT5) from a six-light number, or of slots 0-2 from a three-light
// number; each step takes the largest first value whose block starts at or below the rank left.
#if defined(LIGHTS6) || defined(LIGHTS3)
#ifdef LIGHTS6
#define LIGHT_COUNT 6
#define LR0 (LIGHTS6)
#else
#define LIGHT_COUNT 3
#define LR0 (LIGHTS3)
#endif
#if LR0 >= BELOW4(LIGHT_COUNT)
#error light number out of range
#elif LR0 >= BELOW3(LIGHT_COUNT)
#define LT0 3
#define LR1 (LR0 - BELOW3(LIGHT_COUNT))
#elif LR0 >= BELOW2(LIGHT_COUNT)
#define LT0 2
#define LR1 (LR0 - BELOW2(LIGHT_COUNT))
#elif LR0 >= 1
#define LT0 1
#define LR1 (LR0 - 1)
#else
#define LT0 0
#define LR1 (LR0)
#endif
#if LR1 >= BELOW3(LIGHT_COUNT - 1)
#define LT1 3
#define LR2 (LR1 - BELOW3(LIGHT_COUNT - 1))
#elif LR1 >= BELOW2(LIGHT_COUNT - 1)
#define LT1 2
#define LR2 (LR1 - BELOW2(LIGHT_COUNT - 1))
#elif LR1 >= 1
#define LT1 1
#define LR2 (LR1 - 1)
#else
#define LT1 0
#define LR2 (LR1)
#endif
#if LR2 >= BELOW3(LIGHT_COUNT - 2)
#define LT2 3
#define LR3 (LR2 - BELOW3(LIGHT_COUNT - 2))
#elif LR2 >= BELOW2(LIGHT_COUNT - 2)
#define LT2 2
#define LR3 (LR2 - BELOW2(LIGHT_COUNT - 2))
#elif LR2 >= 1
#define LT2 1
#define LR3 (LR2 - 1)
#else
#define LT2 0
#define LR3 (LR2)
#endif
#if LIGHT_COUNT == 6
#if LR3 >= BELOW3(3)
#define LT3 3
#define LR4 (LR3 - BELOW3(3))
#elif LR3 >= BELOW2(3)
#define LT3 2
#define LR4 (LR3 - BELOW2(3))
#elif LR3 >= 1
#define LT3 1
#define LR4 (LR3 - 1)
#else
#define LT3 0
#define LR4 (LR3)
#endif
#if LR4 >= BELOW3(2)
#define LT4 3
#define LR5 (LR4 - BELOW3(2))
#elif LR4 >= BELOW2(2)
#define LT4 2
#define LR5 (LR4 - BELOW2(2))
#elif LR4 >= 1
#define LT4 1
#define LR5 (LR4 - 1)
#else
#define LT4 0
#define LR5 (LR4)
#endif
#if LR5 == 3
#define LT5 3
#elif LR5 == 2
#define LT5 2
#elif LR5 == 1
#define LT5 1
#else
#define LT5 0
#endif
#else
#define LT3 0
#define LT4 0
#define LT5 0
#endif
#endif

// Classes of slots 0-2 (LC0-LC2) from a three-class number, values 0-2.
#ifdef CLASSES3
#if CLASSES3 >= BELOW2(3)
#define LC0 2
#define CR1 (CLASSES3 - BELOW2(3))
#elif CLASSES3 >= 1
#define LC0 1
#define CR1 (CLASSES3 - 1)
#else
#define LC0 0
#define CR1 (CLASSES3)
#endif
#if CR1 >= BELOW2(2)
#define LC1 2
#define CR2 (CR1 - BELOW2(2))
#elif CR1 >= 1
#define LC1 1
#define CR2 (CR1 - 1)
#else
#define LC1 0
#define CR2 (CR1)
#endif
#if CR2 == 2
#define LC2 2
#elif CR2 == 1
#define LC2 1
#else
#define LC2 0
#endif
#endif

// Use-set 0 of the back end (each stage declares only its own registers: the compiler places its
// literal constants after every declared one, which must stay inside shader model 2's 32).
#if IS_VERTEX
float4 SceneAmbientV : register(c1);   // ambient x material ambient + emissive
float4 View[4] : register(c6);         // columns
float4 FogParam : register(c10);       // end / (end - start), -1 / (end - start), density, e
float4 MaterialV[3] : register(c11);   // diffuse; specular; power, extras
float4 LightsV[28] : register(c14);    // lights 0-3, seven registers each
float4 ColourSource : register(c43);   // diffuse from the vertex, specular from the vertex
float4 ShadowMatrix[12] : register(c44);
float4 World[4] : register(c94);       // columns
#else
float4 SceneAmbientP : register(c1);
float4 MaterialP[3] : register(c2);
float4 FogColour : register(c8);
float4 ShadowParam[4] : register(c18); // per map: depth adjustment, gradation, lights 0-2 shadowed
float4 IgnoreColour : register(c23);   // texture colour to white (rgb), texture alpha to one (a)
// The stage kind's colour form: rgb' = (c24.x + c24.y a) + rgb (c24.z + c24.w a + c25.x vertex alpha).
float4 StageForm[2] : register(c24);
#if MODEL3
float4 LightsP[42] : register(c32);    // lights 0-5
#endif
#if UNTEXTURED
// The draw's one diffuse colour folded in: scene ambient plus the directional lights' ambient
// products (w: the colour's alpha), and each light's diffuse times the colour.
float4 DrawAmbient : register(c74);
float4 DrawDiffuse[6] : register(c75);
#endif
#endif

#if !IS_VERTEX
sampler2D DrawSampler : register(s0);
#if SHADOWED
sampler2D ShadowSampler0 : register(s8);
sampler2D ShadowSampler1 : register(s9);
sampler2D ShadowSampler2 : register(s10);

// 1 where the point is lit, 0 where the map's nearer depth hides it from the light. A slot without a
// map has w = -1; points outside the map's square are not shadowed. The numbers come from the base
// register c0 = (0, 0.5, 1, 2): literals would each take a constant register, and model 2 has 32.
float ShadowLit(float4 position, sampler2D map, float adjust, float gradation)
{
    float3 p = position.xyz / position.w;
    float2 uv = p.xy * float2(PSConstants0.y, -PSConstants0.y) + PSConstants0.y;
    float inside = step(PSConstants0.x, position.w) * step(PSConstants0.x, uv.x) * step(uv.x, PSConstants0.z) *
                   step(PSConstants0.x, uv.y) * step(uv.y, PSConstants0.z);
    float stored = tex2D(map, uv).r;
    float lit = saturate(PSConstants0.z - (p.z - adjust - stored) / max(gradation, 1e-6));
    return lerp(PSConstants0.z, lit, inside);
}
#endif

#endif

#if IS_VERTEX
// Fog factor (1 = no fog) at view depth z for the variant's fog mode.
float FogFactor(float z)
{
#if FOG_MODE == 1
    return saturate(pow(FogParam.w, -z * FogParam.z));
#elif FOG_MODE == 2
    return saturate(pow(FogParam.w, -(z * FogParam.z) * (z * FogParam.z)));
#elif FOG_MODE == 3
    return saturate(z * FogParam.y + FogParam.x);
#else
    return 1.0;
#endif
}
#endif

// The vertex shader's output, which the paired pixel shaders take. On shader model 2 the device
// blends the fog from the FOG output; on shader model 3 the pixel shader blends it (uv.z).
struct NORMAL3D_PIXEL
{
#if IS_VERTEX
    float4 Position : POSITION;
#endif
    float4 Diffuse : COLOR0;      // KIND 0, 1: lit or vertex colour; KIND 2: diffuse material
    float4 Specular : COLOR1;     // KIND 0, 1: specular to add; KIND 2: specular material
    float3 UVFog : TEXCOORD0;     // u, v, fog factor (KIND 3: depth)
#if KIND == 2
    float3 ViewPosition : TEXCOORD1;
    float3 ViewNormal : TEXCOORD2;
#endif
#if SHADOWED
    float4 ShadowPosition0 : TEXCOORD3;
    float4 ShadowPosition1 : TEXCOORD4;
    float4 ShadowPosition2 : TEXCOORD5;
#if KIND == 1
    // The directional lights' terms, which the maps can cut.
    float3 ShadowedDiffuse : TEXCOORD6;
    float3 ShadowedSpecular : TEXCOORD7;
#endif
#endif
#if IS_VERTEX && !MODEL3
    float Fog : FOG;
#endif
};
