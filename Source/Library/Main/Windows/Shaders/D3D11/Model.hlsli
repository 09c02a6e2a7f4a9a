// What the model shaders share: the group and variant digits of the model pack, turned into literal
// numbers (so that variants which differ only in digits their code does not use compile once), the
// standard 3D shaders' lights, fog and shadow code (through Normal3D.hlsli with the matching KIND and
// VARIANT), and the one vertex-to-pixel record that every model vertex and pixel shader shares.
//
// GROUP and VARIANT (the index within the group) come from D3D11Model.packs. Digits:
// F fog mode, T tangents (normal map), S skin class (0 rigid, 1 four bones, 2 eight bones),
// H shadow maps in use, A alpha-test compare variant, M second-texture mode (0 none, 1-4 its blend
// type + 1), DG/SG toon gradation blend flags, SP sphere-map mode (0 none, 1 add, 2 multiply),
// K special material type (3-8), N lights (1-6, pixel-lit), L20/L10 the light numbers of the first
// three light slots by type and by class.

#define MDIV(value, base) ((value) / (base))
#define MMOD(value, base) ((value) - (value) / (base) * (base))

// Vertex groups.
#define G_VS_PIXEL 1
#define G_VS_SHADOW 2
#define G_VS_OUTLINE 3
#define G_VS_UNLIT 4
#define G_VS_VERTEX 5
// Pixel groups.
#define G_PS_SHADOW 10
#define G_PS_PL_TOON1 11
#define G_PS_PL_TOON2 12
#define G_PS_PL 13
#define G_PS_SPECIAL 14
#define G_PS_SHADOW_TOON2 15
#define G_PS_UNLIT_TOON2 16
#define G_PS_TOON1_UNLIT_SHADOW 17
#define G_PS_UNLIT 18
#define G_PS_VL_TOON1 19
#define G_PS_VL_TOON2 20
#define G_PS_VL 21

#ifdef VARIANT_BASE
#define MV (VARIANT + VARIANT_BASE)
#else
#define MV VARIANT
#endif

// Raw digits per group (expressions, resolved to literals below).
#if GROUP == G_VS_PIXEL
#define R_F MMOD(MV, 4)
#define R_T MMOD(MDIV(MV, 4), 2)
#define R_S MMOD(MDIV(MV, 8), 3)
#define R_H MDIV(MV, 24)
#elif GROUP == G_VS_SHADOW
#define R_T MMOD(MV, 2)
#define R_S MDIV(MV, 2)
#elif GROUP == G_VS_OUTLINE || GROUP == G_VS_UNLIT
#define R_F MMOD(MV, 4)
#define R_T MMOD(MDIV(MV, 4), 2)
#define R_S MDIV(MV, 8)
#elif GROUP == G_VS_VERTEX
#define R_L MMOD(MV, 20)
#define R_F MMOD(MDIV(MV, 20), 4)
#define R_T MMOD(MDIV(MV, 80), 2)
#define R_S MMOD(MDIV(MV, 160), 3)
#define R_H MDIV(MV, 480)
#elif GROUP == G_PS_SHADOW || GROUP == G_PS_UNLIT_TOON2
#define R_A MMOD(MV, 2)
#elif GROUP == G_PS_PL_TOON1
#define R_A MMOD(MV, 2)
#define R_N (MMOD(MDIV(MV, 2), 6) + 1)
#define R_T MMOD(MDIV(MV, 12), 2)
#define R_SG MMOD(MDIV(MV, 24), 2)
#define R_DG MMOD(MDIV(MV, 48), 2)
#define R_H MDIV(MV, 96)
#elif GROUP == G_PS_PL_TOON2
#define R_A MMOD(MV, 2)
#define R_N (MMOD(MDIV(MV, 2), 6) + 1)
#define R_SP MMOD(MDIV(MV, 12), 3)
#define R_H MDIV(MV, 36)
#elif GROUP == G_PS_PL
#define R_A MMOD(MV, 2)
#define R_N (MMOD(MDIV(MV, 2), 6) + 1)
#define R_T MMOD(MDIV(MV, 12), 2)
#define R_M MMOD(MDIV(MV, 24), 5)
#define R_H MDIV(MV, 120)
#elif GROUP == G_PS_SPECIAL
#define R_A MMOD(MV, 2)
#define R_K MDIV(MV, 2)
#elif GROUP == G_PS_SHADOW_TOON2
#define R_A MMOD(MV, 2)
#define R_SP MMOD(MDIV(MV, 4), 3)
#elif GROUP == G_PS_TOON1_UNLIT_SHADOW
#define R_A MMOD(MV, 2)
#define R_DG MMOD(MDIV(MV, 2), 2)
#define R_SHADOWDRAW MDIV(MV, 4)
#elif GROUP == G_PS_UNLIT
#define R_A MMOD(MV, 2)
#define R_M MDIV(MV, 2)
#elif GROUP == G_PS_VL_TOON1
#define R_A MMOD(MV, 2)
#define R_L MMOD(MDIV(MV, 2), 10)
#define R_T MMOD(MDIV(MV, 20), 2)
#define R_SG MMOD(MDIV(MV, 40), 2)
#define R_DG MMOD(MDIV(MV, 80), 2)
#define R_H MDIV(MV, 160)
#elif GROUP == G_PS_VL_TOON2
#define R_A MMOD(MV, 2)
#define R_L MMOD(MDIV(MV, 2), 10)
#define R_SP MMOD(MDIV(MV, 20), 3)
#define R_H MDIV(MV, 60)
#elif GROUP == G_PS_VL
#define R_A MMOD(MV, 2)
#define R_L MMOD(MDIV(MV, 2), 10)
#define R_T MMOD(MDIV(MV, 20), 2)
#define R_M MMOD(MDIV(MV, 40), 5)
#define R_H MDIV(MV, 200)
#else
#error unknown model shader group
#endif
#ifndef R_F
#define R_F 0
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
#ifndef R_A
#define R_A 0
#endif
#ifndef R_M
#define R_M 0
#endif
#ifndef R_DG
#define R_DG 0
#endif
#ifndef R_SG
#define R_SG 0
#endif
#ifndef R_SP
#define R_SP 0
#endif
#ifndef R_K
#define R_K 0
#endif
#ifndef R_N
#define R_N 0
#endif
#ifndef R_L
#define R_L 0
#endif
#ifndef R_SHADOWDRAW
#define R_SHADOWDRAW 0
#endif

// Literal digits.
#if R_T == 1
#define MT 1
#else
#define MT 0
#endif
#if R_S == 2
#define MS 2
#elif R_S == 1
#define MS 1
#else
#define MS 0
#endif
#if R_A == 1
#define MA 1
#else
#define MA 0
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
#if R_DG == 1
#define MDG 1
#else
#define MDG 0
#endif
#if R_SG == 1
#define MSG 1
#else
#define MSG 0
#endif
#if R_SP == 2
#define MSP 2
#elif R_SP == 1
#define MSP 1
#else
#define MSP 0
#endif
#if R_K == 8
#define MK 8
#elif R_K == 7
#define MK 7
#elif R_K == 6
#define MK 6
#elif R_K == 5
#define MK 5
#elif R_K == 4
#define MK 4
#else
#define MK 3
#endif
#if R_N >= 6
#define MN 6
#elif R_N == 5
#define MN 5
#elif R_N == 4
#define MN 4
#elif R_N == 3
#define MN 3
#elif R_N == 2
#define MN 2
#else
#define MN 1
#endif

#if R_F == 3
#define MF 3
#elif R_F == 2
#define MF 2
#elif R_F == 1
#define MF 1
#else
#define MF 0
#endif
#if R_SHADOWDRAW == 1
#define MSHD 1
#else
#define MSHD 0
#endif
#if R_H == 1
#define MH 1
#else
#define MH 0
#endif
#if R_L == 19
#define ML 19
#elif R_L == 18
#define ML 18
#elif R_L == 17
#define ML 17
#elif R_L == 16
#define ML 16
#elif R_L == 15
#define ML 15
#elif R_L == 14
#define ML 14
#elif R_L == 13
#define ML 13
#elif R_L == 12
#define ML 12
#elif R_L == 11
#define ML 11
#elif R_L == 10
#define ML 10
#elif R_L == 9
#define ML 9
#elif R_L == 8
#define ML 8
#elif R_L == 7
#define ML 7
#elif R_L == 6
#define ML 6
#elif R_L == 5
#define ML 5
#elif R_L == 4
#define ML 4
#elif R_L == 3
#define ML 3
#elif R_L == 2
#define ML 2
#elif R_L == 1
#define ML 1
#else
#define ML 0
#endif

// The standard 3D code's KIND and VARIANT for this group: lights, fog and shadows decode there.
#undef VARIANT
#if GROUP == G_VS_PIXEL
#define KIND 2
#define VARIANT (MF + 4 * MH)
#elif GROUP == G_VS_VERTEX
#define KIND 1
#define VARIANT (ML + 20 * (MF + 4 * MH))
#elif GROUP == G_VS_SHADOW || GROUP == G_PS_SHADOW || GROUP == G_PS_SHADOW_TOON2 || (GROUP == G_PS_TOON1_UNLIT_SHADOW && MSHD == 1)
#define KIND 3
#define VARIANT MA
#define MODEL_SHADOW_DRAW 1
#elif GROUP == G_VS_OUTLINE || GROUP == G_VS_UNLIT
#define KIND 0
#define VARIANT MF
#elif GROUP == G_PS_PL_TOON1 || GROUP == G_PS_PL_TOON2 || GROUP == G_PS_PL
#define KIND 2
#define VARIANT (MA + 1176 * MH)
#elif GROUP == G_PS_VL_TOON1 || GROUP == G_PS_VL_TOON2 || GROUP == G_PS_VL
#define KIND 1
#define VARIANT (MA + 14 * (ML + 10 * MH))
#else
#define KIND 0
#define VARIANT MA
#endif
#ifndef MODEL_SHADOW_DRAW
#define MODEL_SHADOW_DRAW 0
#endif
#if GROUP == G_PS_PL_TOON1 || GROUP == G_PS_VL_TOON1 || GROUP == G_PS_TOON1_UNLIT_SHADOW
#define TOON 1
#elif GROUP == G_PS_PL_TOON2 || GROUP == G_PS_VL_TOON2 || GROUP == G_PS_UNLIT_TOON2 || GROUP == G_PS_SHADOW_TOON2
#define TOON 2
#else
#define TOON 0
#endif
#if GROUP == G_PS_SPECIAL
#define SPECIAL 1
#else
#define SPECIAL 0
#endif

// Every model vertex shader writes this record and every model pixel shader reads it, so any pair
// links. View-space position and normal serve the per-pixel lights, the sphere map and the outline;
// the light terms of the first three lights let the shadow maps cut directional lights per pixel.
struct MODEL_PIXEL
{
    float4 Position : SV_Position;
    float4 Diffuse : COLOR0;        // lit colour (vertex-lit, unlit) or diffuse material (pixel-lit)
    float4 Specular : COLOR1;       // specular to add, or specular material (pixel-lit)
    float4 UV : TEXCOORD0;          // UV set 0, UV set 1
    float4 ViewPositionFog : TEXCOORD1;
    float3 ViewNormal : TEXCOORD2;
    float3 ViewTangent : TEXCOORD3;
    float3 ViewBinormal : TEXCOORD4;
    float4 ShadowPosition0 : TEXCOORD5;
    float4 ShadowPosition1 : TEXCOORD6;
    float4 ShadowPosition2 : TEXCOORD7;
    float3 LightDiffuse0 : TEXCOORD8;
    float3 LightDiffuse1 : TEXCOORD9;
    float3 LightDiffuse2 : TEXCOORD10;
};
