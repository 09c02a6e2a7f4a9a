// Vertex shaders of the model pack: GROUP and VARIANT as in Model.hlsli. Rigid vertices take the
// world matrix of c94-c96 (three rows of the 4x3 matrix); skinned vertices blend four or eight bone
// matrices from c94 on (bone i at c94 + 3 i) by their index bytes. The compiler has no relative
// addressing for model 2/3 code, so the bone rows are read through marker registers (SkinRows,
// bone slot k row r at c56 + 3 k + r) that the pack writer turns into c94[a0] reads.

#define IS_VERTEX 1
#include "Model.hlsli"

float4 OutlineWidth : register(c42);
float4 UVTransform[2] : register(c88);
#if MS >= 1
float4 SkinRows[24] : register(c56);
float4 SkinZero : register(c80);  // made zero by the pack writer; keeps the index input declared
#endif

struct MODEL_VERTEX
{
    float3 Position : POSITION0;
#if MS >= 1
    float4 BlendIndices0 : BLENDINDICES0;
    float4 BlendWeights0 : BLENDWEIGHT0;
#endif
#if MS == 2
    float4 BlendIndices1 : BLENDINDICES1;
    float4 BlendWeights1 : BLENDWEIGHT1;
#endif
#if MT
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
#endif
    float3 Normal : NORMAL0;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float4 UV0 : TEXCOORD0;
    float4 UV1 : TEXCOORD1;
};

#define COLUMNS4(v, m) float4(dot(v, m[0]), dot(v, m[1]), dot(v, m[2]), dot(v, m[3]))
#define SHADOW_COLUMNS(v, first)                                                                        \
    float4(dot(v, ShadowMatrix[first]), dot(v, ShadowMatrix[first + 1]), dot(v, ShadowMatrix[first + 2]), \
           dot(v, ShadowMatrix[first + 3]))
// One bone slot's rows weighted into the sums (the first four slots before the second four: the
// address register holds one set of indices at a time).
#define SKIN_ADD(k, weight) \
    r0 += SkinRows[3 * (k)] * (weight); \
    r1 += SkinRows[3 * (k) + 1] * (weight); \
    r2 += SkinRows[3 * (k) + 2] * (weight)

#if KIND == 1
#define LIGHT_ADD(a, d, s, cut)   \
    ambient += a;                 \
    diffuse += d * (1.0 - cut);   \
    specular += s * (1.0 - cut);  \
    cutDiffuse += d * cut;        \
    cutSpecular += s * cut
#endif

MODEL_PIXEL VSMain(MODEL_VERTEX i)
{
    MODEL_PIXEL o;
#if MS == 0
    float4 r0 = World[0], r1 = World[1], r2 = World[2];
#else
    float4 w0 = i.BlendWeights0 + i.BlendIndices0 * SkinZero;
    float4 r0 = SkinRows[0] * w0.x, r1 = SkinRows[1] * w0.x, r2 = SkinRows[2] * w0.x;
    SKIN_ADD(1, w0.y);
    SKIN_ADD(2, w0.z);
    SKIN_ADD(3, w0.w);
#if MS == 2
    float4 w1 = i.BlendWeights1 + i.BlendIndices1 * SkinZero;
    SKIN_ADD(4, w1.x);
    SKIN_ADD(5, w1.y);
    SKIN_ADD(6, w1.z);
    SKIN_ADD(7, w1.w);
#endif
#endif
    float4 local = float4(i.Position, 1.0);
    float4 localNormal = float4(i.Normal, 0.0);
    float3 worldNormal = normalize(float3(dot(localNormal, r0), dot(localNormal, r1), dot(localNormal, r2)));
    float4 world = float4(dot(local, r0), dot(local, r1), dot(local, r2), 1.0);
#if GROUP == 4
    // The outline shell: pushed out along the normal by the outline width (world units).
    world.xyz += worldNormal * OutlineWidth.x;
#endif
    float4 view = COLUMNS4(world, View);
    o.Position = COLUMNS4(view, Projection);
    float fog = FogFactor(view.z);
    float4 uv = float4(i.UV0.xy, 1.0, 0.0);
    o.UV = float4(dot(uv, UVTransform[0]), dot(uv, UVTransform[1]), i.UV1.xy);
#if KIND == 3
    o.ViewFog = float4(view.xyz, o.Position.z / o.Position.w);
#else
    o.ViewFog = float4(view.xyz, fog);
#endif
#if !PROFILE3
    o.Fog = fog;
#endif
    float4 worldNormal4 = float4(worldNormal, 0.0);
    float3 n = normalize(float3(dot(worldNormal4, View[0]), dot(worldNormal4, View[1]), dot(worldNormal4, View[2])));
    o.ViewNormal = float4(n, 0.0);
    o.Extra0 = float4(0.0, 0.0, 0.0, 0.0);
    o.Extra1 = float4(0.0, 0.0, 0.0, 0.0);

    float4 diffuseMaterial = lerp(MaterialV[0], i.Diffuse, ColourSource.x);
    float3 specularMaterial = lerp(MaterialV[1].rgb, i.Specular.rgb, ColourSource.y);
#if KIND == 1
    float3 p = view.xyz;
    float3 eye = -normalize(p);
    float3 dm = diffuseMaterial.rgb;
    float3 sm = specularMaterial;
    float power = MaterialV[2].x;
    float3 ambient = SceneAmbientV.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    float3 specular = float3(0.0, 0.0, 0.0);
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
    o.Extra0 = float4(cutDiffuse, 0.0);
    o.Extra1 = float4(cutSpecular, 0.0);
#else
    diffuse += cutDiffuse;
    specular += cutSpecular;
#endif
    o.Diffuse = float4(saturate(ambient + diffuse), diffuseMaterial.a);
    o.Specular = float4(saturate(specular), 0.0);
#elif KIND == 2
#if MT
    float4 tangent = float4(dot(float4(i.Tangent, 0.0), r0), dot(float4(i.Tangent, 0.0), r1), dot(float4(i.Tangent, 0.0), r2), 0.0);
    float4 binormal = float4(dot(float4(i.Binormal, 0.0), r0), dot(float4(i.Binormal, 0.0), r1), dot(float4(i.Binormal, 0.0), r2), 0.0);
    o.Extra0 = float4(dot(tangent, View[0]), dot(tangent, View[1]), dot(tangent, View[2]), 0.0);
    o.Extra1 = float4(dot(binormal, View[0]), dot(binormal, View[1]), dot(binormal, View[2]), 0.0);
#endif
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(specularMaterial, 0.0);
#elif GROUP == 4
    // The outline's colour is the device material's diffuse, whatever the vertices hold.
    o.Diffuse = MaterialV[0];
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#else
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif

#if SHADOWED
    o.ShadowPosition0 = SHADOW_COLUMNS(world, 0);
    o.ShadowPosition1 = SHADOW_COLUMNS(world, 4);
    o.ShadowPosition2 = SHADOW_COLUMNS(world, 8);
#else
    o.ShadowPosition0 = float4(0.0, 0.0, 0.0, -1.0);
    o.ShadowPosition1 = float4(0.0, 0.0, 0.0, -1.0);
    o.ShadowPosition2 = float4(0.0, 0.0, 0.0, -1.0);
#endif
    return o;
}
