// What the standard 3D shaders share: the lights, material and fog constants, the shadow-map
// constants, the variant digits decoded from VARIANT, the light evaluation and the interface
// between each vertex shader and the pixel shaders it pairs with.
//
// KIND: 0 lighting off (V4[F], P14[T * 2 + AV]); 1 lit per vertex (V160[(F + 4S) * 20 + J],
// P280[((S * 10 + K) * 7 + T) * 2 + AV]); 2 lit per pixel (V8[F + 4S], P2352[((S * 84 + L) * 7 + T) *
// 2 + AV]); 3 drawing into a shadow map (V2[0], P2[AV]). UNTEXTURED (pixel shaders of kinds 0 and 1
// without shadows): the draw has no Graph, and the white texture's texel is taken without sampling.
// NOSPECULAR (vertex shaders of kinds 0 and 1 without shadows): the specular term is off (no vertex
// has a specular colour, or specular is disabled), so it is zero and left out. PLAIN (one pixel
// shader, paired with the vertex shaders of kinds 0 and 1 without specular): an untextured,
// unshadowed, unfogged draw of the plain blend type without alpha test, alpha multiply or added
// colour, whose pixel is the lit or vertex colour alone; its vertex shaders (kinds 0 and 1 without
// specular and fog) write the position and that colour alone.
// F fog mode (0 none, 1 exponential, 2 squared exponential, 3 linear), S shadow maps in use,
// T the blend preset's pixel-shader type, AV the alpha-test compare variant, L the number of the six
// device lights' types, J of the first three lights' types, K of their classes.
// Light types: 0 none, 1 point, 2 spot, 3 directional; classes: 0 none, 1 point or spot,
// 2 directional. Light slots are filled directional first, so the types never increase along the
// slots, and a number is the rank of its non-increasing sequence in counting order.

#include "D3D11Common.hlsli"

#ifndef UNTEXTURED
#define UNTEXTURED 0
#endif
#ifndef NOSPECULAR
#define NOSPECULAR 0
#endif
#ifndef PLAIN
#define PLAIN 0
#endif

#define MOD(value, base) ((value) - (value) / (base) * (base))

// Each digit becomes a literal number, so that variants which differ only in digits that their code
// does not use preprocess to the same text (and are compiled once).
#if IS_VERTEX
#if KIND == 0
#define FOG_DIGIT (VARIANT)
#define SHADOW_DIGIT 0
#elif KIND == 1
#define LIGHTS3 MOD(VARIANT, 20)
#define FOG_DIGIT MOD(VARIANT / 20, 4)
#define SHADOW_DIGIT (VARIANT / 80)
#elif KIND == 2
#define FOG_DIGIT MOD(VARIANT, 4)
#define SHADOW_DIGIT (VARIANT / 4)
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
#if MOD(VARIANT, 2) == 1
#define AV 1
#else
#define AV 0
#endif
#if KIND == 3
#define TYPE_DIGIT 0
#define SHADOW_DIGIT 0
#elif KIND == 0
#define TYPE_DIGIT (VARIANT / 2)
#define SHADOW_DIGIT 0
#elif KIND == 1
#define TYPE_DIGIT MOD(VARIANT / 2, 7)
#define CLASSES3 MOD(VARIANT / 14, 10)
#define SHADOW_DIGIT (VARIANT / 140)
#else
#define TYPE_DIGIT MOD(VARIANT / 2, 7)
#define LIGHTS6 MOD(VARIANT / 14, 84)
#define SHADOW_DIGIT (VARIANT / 1176)
#endif
#if TYPE_DIGIT == 1
#define TYPE 1
#elif TYPE_DIGIT == 2
#define TYPE 2
#elif TYPE_DIGIT == 3
#define TYPE 3
#elif TYPE_DIGIT == 4
#define TYPE 4
#elif TYPE_DIGIT == 5
#define TYPE 5
#elif TYPE_DIGIT == 6
#define TYPE 6
#else
#define TYPE 0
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

// Classes of slots 0-2 (LC0-LC2) from a three-class number, values 0-2 (so a first value of 2
// starts after the BELOW2 sequences that start with 0 or 1).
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

// Lights 0-5 (112 bytes, seven rows each), material, scene ambient and fog.
cbuffer Base : register(b0)
{
    float4 LightRows[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 SceneAmbient;       // ambient colour times material ambient, plus emissive
    float MaterialPower;
    float3 GlobalAmbient;
    float4 FogParam;           // end / (end - start), -1 / (end - start), density, e
    float4 FogColor;
};

// View-projection of shadow slots 0-2 and the texture-coordinate matrix's first two columns.
cbuffer Shadow : register(b2)
{
    float4 ShadowMatrix[12];
    float4 TextureMatrix[2];
};

// Per shadow slot: bias, transition width, and whether lights 0, 1 and 2 are shadowed by it.
cbuffer ShadowParams : register(b2)
{
    float4 ShadowParam[6];
};

#define LIGHT_POSITION(n) LightRows[(n) * 7 + 1].xyz
#define LIGHT_RANGE_SQ(n) LightRows[(n) * 7 + 1].w
#define LIGHT_DIRECTION(n) LightRows[(n) * 7 + 2].xyz
#define LIGHT_FALLOFF(n) LightRows[(n) * 7 + 2].w
#define LIGHT_DIFFUSE(n) LightRows[(n) * 7 + 3].xyz
#define LIGHT_COS_HALF_PHI(n) LightRows[(n) * 7 + 3].w
#define LIGHT_SPECULAR(n) LightRows[(n) * 7 + 4].xyz
#define LIGHT_SPOT_FACTOR(n) LightRows[(n) * 7 + 4].w
#define LIGHT_AMBIENT(n) LightRows[(n) * 7 + 5].rgb
#define LIGHT_ATTENUATION(n) LightRows[(n) * 7 + 6].xyz

// One light's contribution at view-space position p with unit normal n (the viewer at the origin):
// ambient, diffuse and specular, each already attenuated and cut by the spot cone and the range.
struct LIGHT_TERMS
{
    float3 Ambient;
    float3 Diffuse;
    float3 Specular;
};

LIGHT_TERMS EvaluateLight(int slot, int type, float3 p, float3 n, float4 diffuseMaterial, float3 specularMaterial)
{
    LIGHT_TERMS t;
    t.Ambient = float3(0.0, 0.0, 0.0);
    t.Diffuse = float3(0.0, 0.0, 0.0);
    t.Specular = float3(0.0, 0.0, 0.0);
    if (type != 0)
    {
        float3 toLight;
        float factor = 1.0;
        if (type == 3)
        {
            toLight = -normalize(LIGHT_DIRECTION(slot));
        }
        else
        {
            float3 d = LIGHT_POSITION(slot) - p;
            float distanceSq = dot(d, d);
            float distance = sqrt(distanceSq);
            toLight = d / max(distance, 1e-20);
            float3 a = LIGHT_ATTENUATION(slot);
            factor = distanceSq <= LIGHT_RANGE_SQ(slot) ? 1.0 / max(a.x + a.y * distance + a.z * distanceSq, 1e-20) : 0.0;
            if (type == 2)
            {
                float rho = dot(-toLight, normalize(LIGHT_DIRECTION(slot)));
                float cone = saturate((rho - LIGHT_COS_HALF_PHI(slot)) * LIGHT_SPOT_FACTOR(slot));
                factor *= cone > 0.0 ? pow(cone, LIGHT_FALLOFF(slot)) : 0.0;
            }
        }
        float lambert = dot(n, toLight);
        t.Ambient = LIGHT_AMBIENT(slot) * factor;
        if (lambert > 0.0)
        {
            t.Diffuse = LIGHT_DIFFUSE(slot) * diffuseMaterial.rgb * (lambert * factor);
#if !NOSPECULAR
            float3 h = normalize(toLight - normalize(p));
            float highlight = saturate(dot(n, h));
            if (highlight > 0.0)
                t.Specular = LIGHT_SPECULAR(slot) * specularMaterial * (pow(highlight, MaterialPower) * factor);
#endif
        }
    }
    return t;
}

// Fog factor (1 = no fog) at view-space depth z.
// One exit, as CombineForBlend.
float FogFactor(float z, int mode)
{
    float f = 1.0;
    float scaled = z * FogParam.z;
    if (mode == 1)
        f = pow(FogParam.w, -scaled);
    else if (mode == 2)
        f = pow(FogParam.w, -scaled * scaled);
    else if (mode == 3)
        f = z * FogParam.y + FogParam.x;
    return saturate(f);
}

float2 TransformUV(float2 uv)
{
    float4 v = float4(uv, 1.0, 0.0);
    return float2(dot(v, TextureMatrix[0]), dot(v, TextureMatrix[1]));
}

// The vertex shader's output, which the paired pixel shaders take: lighting off gives the vertex
// colours; per vertex the lit colours (the part that shadows can cut apart per light); per pixel
// the view-space position and normal with the material colours.
struct NORMAL3D_PIXEL
{
    float4 Position : SV_Position;
    float4 Diffuse : COLOR0;      // KIND 0, 1: lit or vertex colour; KIND 2: diffuse material
#if !(PLAIN && IS_VERTEX)
    float4 Specular : COLOR1;     // KIND 0, 1: specular to add, fog factor; KIND 2: specular material
    float3 UVFog : TEXCOORD0;     // u, v, fog factor
#endif
#if KIND == 2
    float3 ViewPosition : TEXCOORD1;
    float3 ViewNormal : TEXCOORD2;
#endif
#if SHADOWED
    float4 ShadowPosition0 : TEXCOORD3;
    float4 ShadowPosition1 : TEXCOORD4;
    float4 ShadowPosition2 : TEXCOORD5;
#if KIND == 1
    float3 LightDiffuse0 : TEXCOORD6;
    float3 LightDiffuse1 : TEXCOORD7;
    float3 LightDiffuse2 : TEXCOORD8;
    float3 LightSpecular0 : TEXCOORD9;
    float3 LightSpecular1 : TEXCOORD10;
    float3 LightSpecular2 : TEXCOORD11;
#endif
#endif
};
