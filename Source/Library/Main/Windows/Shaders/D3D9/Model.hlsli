// What the model shaders share: the group and variant digits of the model pack turned into literal
// numbers (variants that differ only in digits their code does not read compile once), the standard
// 3D code's registers, lights and fog through Normal3D.hlsli (with the matching KIND, N3D_VARIANT, SG),
// and the one vertex-to-pixel record of every model shader pair.
//
// Digits: F fog mode, J the first three lights' types (number), T tangents (normal map), S skin
// (0 rigid, 1 four bones, 2 eight bones), H shadow maps in use, M second diffuse layer (0 none, else
// its blend type + 1), N normal map, SM specular map, DG/SG toon gradation blend flags, SP sphere map
// (0 none, 1 multiply, 2 add), TT toon type (0 type 1, 1 type 2), K the six lights' types (number).
// The specular digit and the light classes are not compiled in: a zero specular colour adds nothing
// and the vertex shader's terms carry the classes. PROFILE3 marks the shader-model-3 halves.
//
// Vertex groups: 1 unlit [F + 4 S]; 2 lit per vertex [spec + 2 (J + 20 (F + 4 (T + 2 (S + 3 H))))];
// 3 drawing into a shadow map [S]; 4 outline [F + 4 S]; 5 lit per pixel [F + 4 (T + 2 (S + 3 H))].
// Pixel groups: 10 special material types; 11 unlit [M]; 12 lit [spec + 2 (q + 10 (N + 2 (SM + 2 (M
// + 5 H))))]; 13 unlit toon [DG + 2 TT]; 14 lit toon [spec + 2 (q + 10 (N + 2 (SM + 2 (SG + 2 (DG + 2
// (SP + 3 (TT + 2 H)))))))]; 15 drawing into a shadow map; 16 per pixel [spec + 2 (K + 84 (N + 2 (SM
// + 2 (M + 5 H))))]; 17 per-pixel toon [spec + 2 (K + 84 (N + 2 (SM + 2 (SG + 2 (DG + 2 (SP + 3 (TT +
// 2 H)))))))].

#define MDIV(value, base) ((value) / (base))
#define MMOD(value, base) ((value) - (value) / (base) * (base))

#ifndef PROFILE3
#define PROFILE3 0
#endif

#if GROUP == 1 || GROUP == 4
#define R_F MMOD(VARIANT, 4)
#define R_S MDIV(VARIANT, 4)
#elif GROUP == 2
#define R_J MMOD(MDIV(VARIANT, 2), 20)
#define R_F MMOD(MDIV(VARIANT, 40), 4)
#define R_S MMOD(MDIV(VARIANT, 320), 3)
#define R_H MDIV(VARIANT, 960)
#elif GROUP == 3
#define R_S VARIANT
#elif GROUP == 5
#define R_F MMOD(VARIANT, 4)
#define R_T MMOD(MDIV(VARIANT, 4), 2)
#define R_S MMOD(MDIV(VARIANT, 8), 3)
#define R_H MDIV(VARIANT, 24)
#elif GROUP == 11
#define R_M VARIANT
#elif GROUP == 12
#define R_SM MMOD(MDIV(VARIANT, 40), 2)
#define R_M MMOD(MDIV(VARIANT, 80), 5)
#define R_H MDIV(VARIANT, 400)
#elif GROUP == 13
#define R_DG MMOD(VARIANT, 2)
#define R_TT MDIV(VARIANT, 2)
#elif GROUP == 14
#define R_SM MMOD(MDIV(VARIANT, 40), 2)
#define R_SG MMOD(MDIV(VARIANT, 80), 2)
#define R_DG MMOD(MDIV(VARIANT, 160), 2)
#define R_SP MMOD(MDIV(VARIANT, 320), 3)
#define R_TT MMOD(MDIV(VARIANT, 960), 2)
#define R_H MDIV(VARIANT, 1920)
#elif GROUP == 16
#define R_K MMOD(MDIV(VARIANT, 2), 84)
#define R_N MMOD(MDIV(VARIANT, 168), 2)
#define R_SM MMOD(MDIV(VARIANT, 336), 2)
#define R_M MMOD(MDIV(VARIANT, 672), 5)
#define R_H MDIV(VARIANT, 3360)
#elif GROUP == 17
#define R_K MMOD(MDIV(VARIANT, 2), 84)
#define R_N MMOD(MDIV(VARIANT, 168), 2)
#define R_SM MMOD(MDIV(VARIANT, 336), 2)
#define R_SG MMOD(MDIV(VARIANT, 672), 2)
#define R_DG MMOD(MDIV(VARIANT, 1344), 2)
#define R_SP MMOD(MDIV(VARIANT, 2688), 3)
#define R_TT MMOD(MDIV(VARIANT, 8064), 2)
#define R_H MDIV(VARIANT, 16128)
#elif GROUP != 10 && GROUP != 15
#error unknown model shader group
#endif
#ifndef R_F
#define R_F 0
#endif
#ifndef R_J
#define R_J 0
#endif
#ifndef R_T
#define R_T 0
#endif
#ifndef R_S
#define R_S 0
#endif
#ifndef R_H
#define R_H 0
#endif
#ifndef R_M
#define R_M 0
#endif
#ifndef R_N
#define R_N 0
#endif
#ifndef R_SM
#define R_SM 0
#endif
#ifndef R_SG
#define R_SG 0
#endif
#ifndef R_DG
#define R_DG 0
#endif
#ifndef R_SP
#define R_SP 0
#endif
#ifndef R_TT
#define R_TT 0
#endif
#ifndef R_K
#define R_K 0
#endif

// Literal digits.
#if R_S == 2
#define MS 2
#elif R_S == 1
#define MS 1
#else
#define MS 0
#endif
#if R_M == 4
#define MM 4
#elif R_M == 3
#define MM 3
#elif R_M == 2
#define MM 2
#elif R_M == 1
#define MM 1
#else
#define MM 0
#endif
#if R_SP == 2
#define MSP 2
#elif R_SP == 1
#define MSP 1
#else
#define MSP 0
#endif
#if (GROUP == 5 && R_T == 1) || ((GROUP == 16 || GROUP == 17) && R_N == 1)
#define MT 1
#else
#define MT 0
#endif
#if R_SM == 1
#define MSM 1
#else
#define MSM 0
#endif
#if R_SG == 1
#define MSG 1
#else
#define MSG 0
#endif
#if R_DG == 1
#define MDG 1
#else
#define MDG 0
#endif
#if R_H == 1
#define MH 1
#else
#define MH 0
#endif
#if GROUP == 13 || GROUP == 14 || GROUP == 17
#if R_TT == 1
#define TOON 2
#else
#define TOON 1
#endif
#else
#define TOON 0
#endif

// The standard 3D code's KIND, N3D_VARIANT and SG for this group.
#if GROUP == 2
#define KIND 1
#define N3D_VARIANT (2 * R_J + 40 * R_F)
#define SG (MH + 2 * PROFILE3)
#elif GROUP == 5
#define KIND 2
#define N3D_VARIANT (R_F + 4 * MH)
#elif GROUP == 12 || GROUP == 14
#define KIND 1
#define N3D_VARIANT 0
#define SG (MH + 2 * PROFILE3)
#elif GROUP == 16 || GROUP == 17
#define KIND 2
#define N3D_VARIANT (14 * R_K + 1176 * MH)
#elif GROUP == 3 || GROUP == 15
#define KIND 3
#define N3D_VARIANT 0
#else
#define KIND 0
#define N3D_VARIANT R_F
#endif
#include "Normal3D.hlsli"

// Light slots in use per pixel (slots are filled from 0 without gaps).
#if KIND == 2 && !IS_VERTEX
#if LT5 != 0
#define LIGHTS_USED 6
#elif LT4 != 0
#define LIGHTS_USED 5
#elif LT3 != 0
#define LIGHTS_USED 4
#elif LT2 != 0
#define LIGHTS_USED 3
#elif LT1 != 0
#define LIGHTS_USED 2
#elif LT0 != 0
#define LIGHTS_USED 1
#else
#define LIGHTS_USED 0
#endif
#endif

// Every model vertex shader writes this record and every model pixel shader reads it, so any pair
// links. Per vertex, TEXCOORD3-4 carry the directional lights' terms that shadow maps can cut; per
// pixel, the tangent frame. On shader model 2 the device blends the fog from FOG; on model 3 the
// pixel shader does (ViewFog.w). Drawing into a shadow map puts the depth in ViewFog.w. Every value
// has four components: Wine passes only the first of two values packed into one register.
struct MODEL_PIXEL
{
#if IS_VERTEX
    float4 Position : POSITION;
#endif
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float4 UV : TEXCOORD0;        // UV set 0 (transformed), UV set 1
    float4 ViewFog : TEXCOORD1;   // view position, fog factor or depth
    float4 ViewNormal : TEXCOORD2;
    float4 Extra0 : TEXCOORD3;    // view tangent, or the cut lights' diffuse
    float4 Extra1 : TEXCOORD4;    // view binormal, or the cut lights' specular
    float4 ShadowPosition0 : TEXCOORD5;
    float4 ShadowPosition1 : TEXCOORD6;
    float4 ShadowPosition2 : TEXCOORD7;
#if IS_VERTEX && !PROFILE3
    float Fog : FOG;
#endif
};
