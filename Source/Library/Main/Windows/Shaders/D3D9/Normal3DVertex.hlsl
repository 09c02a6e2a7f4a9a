// Vertex shaders of the standard 3D pack for the lit vertex (position, normal, two colours, two
// coordinate pairs): KIND, SG and VARIANT as in Normal3D.hlsli. The material colours come from the
// vertex where the colour sources say so.

#define IS_VERTEX 1
#include "Normal3D.hlsli"

struct LIT_VERTEX
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

// A row vector times a matrix held as four column registers (a macro: function arguments would
// copy the registers into temporaries).
#define COLUMNS4(v, m) float4(dot(v, m[0]), dot(v, m[1]), dot(v, m[2]), dot(v, m[3]))
#define SHADOW_COLUMNS(v, first)                                                           \
    float4(dot(v, ShadowMatrix[first]), dot(v, ShadowMatrix[first + 1]), dot(v, ShadowMatrix[first + 2]), \
           dot(v, ShadowMatrix[first + 3]))

#define LIGHT_ADD(a, d, s, cut)   \
    ambient += a;                 \
    diffuse += d * (1.0 - cut);   \
    specular += s * (1.0 - cut);  \
    cutDiffuse += d * cut;        \
    cutSpecular += s * cut

#if KIND == 2 && !SHADOWED
// The back end's products for the per-pixel forms without shadows, as columns: world x view, world x
// view x projection and, for normals, the upper 3 x 3 of world times view's (one transform a vertex
// instead of three).
float4 WorldView[4] : register(c98);
float4 WorldViewProjection[4] : register(c102);
float4 NormalView[3] : register(c106);
#endif

NORMAL3D_PIXEL VSMain(LIT_VERTEX i)
{
    NORMAL3D_PIXEL o;
#if KIND == 2 && !SHADOWED
    float4 view = COLUMNS4(float4(i.Position, 1.0), WorldView);
    o.Position = COLUMNS4(float4(i.Position, 1.0), WorldViewProjection);
#else
    float4 world = COLUMNS4(float4(i.Position, 1.0), World);
    float4 view = COLUMNS4(world, View);
    o.Position = COLUMNS4(view, Projection);
#endif
    float fog = FogFactor(view.z);
#if KIND == 3
    o.UVFog = float3(i.UV0, o.Position.z / o.Position.w);
#else
    o.UVFog = float3(i.UV0, fog);
#endif
#if !MODEL3
    o.Fog = fog;
#endif

    float4 diffuseMaterial = lerp(MaterialV[0], i.Diffuse, ColourSource.x);
    float3 specularMaterial = lerp(MaterialV[1].rgb, i.Specular.rgb, ColourSource.y);

#if KIND == 1
    float3 p = view.xyz;
    float4 worldNormal = float4(dot(i.Normal, World[0].xyz), dot(i.Normal, World[1].xyz), dot(i.Normal, World[2].xyz), 0.0);
    float3 n = normalize(float3(dot(worldNormal, View[0]), dot(worldNormal, View[1]), dot(worldNormal, View[2])));
    float3 eye = -normalize(p);
    float3 dm = diffuseMaterial.rgb;
    float3 sm = specularMaterial;
    float power = MaterialV[2].x;
    float3 ambient = SceneAmbientV.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    float3 specular = float3(0.0, 0.0, 0.0);
    // Directional lights go to the pixel shader apart when maps can cut them.
    float3 cutDiffuse = float3(0.0, 0.0, 0.0);
    float3 cutSpecular = float3(0.0, 0.0, 0.0);
#define LIGHT_BLOCK(row) LightsV[0 + (row)]
#define LIGHT_TYPE LT0
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#define LIGHT_BLOCK(row) LightsV[7 + (row)]
#define LIGHT_TYPE LT1
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#define LIGHT_BLOCK(row) LightsV[14 + (row)]
#define LIGHT_TYPE LT2
#define LIGHT_MAPPED 1.0
#include "Normal3DLight.hlsli"
#undef LIGHT_BLOCK
#if SHADOWED
    o.ShadowedDiffuse = cutDiffuse;
    o.ShadowedSpecular = cutSpecular;
#else
    diffuse += cutDiffuse;
    specular += cutSpecular;
#endif
    o.Diffuse = float4(saturate(ambient + diffuse), diffuseMaterial.a);
    o.Specular = float4(saturate(specular), 0.0);
#elif KIND == 2
    o.ViewPosition = view.xyz;
#if SHADOWED
    float4 worldNormal = float4(dot(i.Normal, World[0].xyz), dot(i.Normal, World[1].xyz), dot(i.Normal, World[2].xyz), 0.0);
    o.ViewNormal = float3(dot(worldNormal, View[0]), dot(worldNormal, View[1]), dot(worldNormal, View[2]));
#else
    o.ViewNormal = float3(dot(i.Normal, NormalView[0].xyz), dot(i.Normal, NormalView[1].xyz), dot(i.Normal, NormalView[2].xyz));
#endif
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(specularMaterial, 0.0);
#else
    o.Diffuse = i.Diffuse;
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif

#if SHADOWED
    o.ShadowPosition0 = SHADOW_COLUMNS(world, 0);
    o.ShadowPosition1 = SHADOW_COLUMNS(world, 4);
    o.ShadowPosition2 = SHADOW_COLUMNS(world, 8);
#endif
    return o;
}
