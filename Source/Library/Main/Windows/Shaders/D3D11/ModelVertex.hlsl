// Vertex shaders of the model pack: GROUP and VARIANT as in Model.hlsli. Rigid vertices take the
// frame's local-to-world matrix (the World rows of the transform buffer); skinned vertices blend up to
// four or eight bone matrices of the bone rows, whose index bytes already count float4 rows.

#define IS_VERTEX 1
#include "Model.hlsli"
#include "Normal3D.hlsli"

// The bone buffer's 54 matrices (three rows each) as a typed buffer view: the compiler turns a
// computed constant-buffer index into a choice over every row.
Buffer<float4> BoneRows : register(t0);

struct MODEL_VERTEX_INPUT
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float4 UV0 : TEXCOORD0;
    float4 UV1 : TEXCOORD1;
#if MT
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
#endif
#if MS >= 1
    uint4 BlendIndices0 : BLENDINDICES0;
    float4 BlendWeights0 : BLENDWEIGHT0;
#endif
#if MS == 2
    uint4 BlendIndices1 : BLENDINDICES1;
    float4 BlendWeights1 : BLENDWEIGHT1;
#endif
};

// The sum of the weighted bone matrices (or the world rows of a rigid vertex).
struct ROWS3
{
    float4 R0, R1, R2;
};

#if MS >= 1
void AddBone(inout ROWS3 m, uint row, float weight)
{
    m.R0 += BoneRows.Load(row) * weight;
    m.R1 += BoneRows.Load(row + 1) * weight;
    m.R2 += BoneRows.Load(row + 2) * weight;
}
#endif

ROWS3 LocalToWorld(MODEL_VERTEX_INPUT i)
{
    ROWS3 m;
#if MS == 0
    m.R0 = World[0];
    m.R1 = World[1];
    m.R2 = World[2];
#else
    m.R0 = float4(0.0, 0.0, 0.0, 0.0);
    m.R1 = float4(0.0, 0.0, 0.0, 0.0);
    m.R2 = float4(0.0, 0.0, 0.0, 0.0);
    AddBone(m, i.BlendIndices0.x, i.BlendWeights0.x);
    AddBone(m, i.BlendIndices0.y, i.BlendWeights0.y);
    AddBone(m, i.BlendIndices0.z, i.BlendWeights0.z);
    AddBone(m, i.BlendIndices0.w, i.BlendWeights0.w);
#if MS == 2
    AddBone(m, i.BlendIndices1.x, i.BlendWeights1.x);
    AddBone(m, i.BlendIndices1.y, i.BlendWeights1.y);
    AddBone(m, i.BlendIndices1.z, i.BlendWeights1.z);
    AddBone(m, i.BlendIndices1.w, i.BlendWeights1.w);
#endif
#endif
    return m;
}

float3 ApplyRows(float4 v, ROWS3 m)
{
    return float3(dot(v, m.R0), dot(v, m.R1), dot(v, m.R2));
}

float3 ViewDirection(float3 worldDirection)
{
    return ApplyColumns3(float4(worldDirection, 0.0), View);
}

MODEL_PIXEL VSMain(MODEL_VERTEX_INPUT i)
{
    MODEL_PIXEL o;
    ROWS3 m = LocalToWorld(i);
    float3 worldNormal = normalize(ApplyRows(float4(i.Normal, 0.0), m));
    float3 worldPosition = ApplyRows(float4(i.Position, 1.0), m);
#if GROUP == G_VS_OUTLINE
    // The shell: pushed out along the normal by the outline width (in world units).
    worldPosition += worldNormal * ModelFactor.x;
#endif
    float4 world = float4(worldPosition, 1.0);
    float3 view = ApplyColumns3(world, View);
    o.Position = ApplyColumns4(float4(view, 1.0), Projection);
    o.UV = float4(TransformUV(i.UV0.xy), i.UV1.xy);
    o.ViewPositionFog = float4(view, FogFactor(view.z, FOG_MODE));
    o.ViewNormal = normalize(ViewDirection(worldNormal));
#if MT
    o.ViewTangent = normalize(ViewDirection(ApplyRows(float4(i.Tangent, 0.0), m)));
    o.ViewBinormal = normalize(ViewDirection(ApplyRows(float4(i.Binormal, 0.0), m)));
#else
    o.ViewTangent = float3(0.0, 0.0, 0.0);
    o.ViewBinormal = float3(0.0, 0.0, 0.0);
#endif
    o.LightDiffuse0 = float3(0.0, 0.0, 0.0);
    o.LightDiffuse1 = float3(0.0, 0.0, 0.0);
    o.LightDiffuse2 = float3(0.0, 0.0, 0.0);

    float4 diffuseMaterial = ShaderSwitchA != 0.0 ? i.Diffuse : MaterialDiffuse;
    float3 specularMaterial = (ShaderSwitchB != 0.0 ? i.Specular.rgb : MaterialSpecular.rgb) * SpecularOn;
#if GROUP == G_VS_VERTEX
    float3 n = o.ViewNormal;
    LIGHT_TERMS t0 = EvaluateLight(0, LT0, view, n, diffuseMaterial, specularMaterial);
    LIGHT_TERMS t1 = EvaluateLight(1, LT1, view, n, diffuseMaterial, specularMaterial);
    LIGHT_TERMS t2 = EvaluateLight(2, LT2, view, n, diffuseMaterial, specularMaterial);
    float3 diffuse = float3(0.0, 0.0, 0.0);
#if SHADOWED
    // Directional lights can be cut by the shadow maps: their diffuse terms go to the pixel shader apart.
    o.LightDiffuse0 = LT0 == 3 ? t0.Diffuse : float3(0.0, 0.0, 0.0);
    o.LightDiffuse1 = LT1 == 3 ? t1.Diffuse : float3(0.0, 0.0, 0.0);
    o.LightDiffuse2 = LT2 == 3 ? t2.Diffuse : float3(0.0, 0.0, 0.0);
    diffuse += LT0 == 3 ? float3(0.0, 0.0, 0.0) : t0.Diffuse;
    diffuse += LT1 == 3 ? float3(0.0, 0.0, 0.0) : t1.Diffuse;
    diffuse += LT2 == 3 ? float3(0.0, 0.0, 0.0) : t2.Diffuse;
#else
    diffuse += t0.Diffuse + t1.Diffuse + t2.Diffuse;
#endif
    o.Diffuse = float4(SceneAmbient.rgb + t0.Ambient + t1.Ambient + t2.Ambient + diffuse, diffuseMaterial.a);
    o.Specular = float4(t0.Specular + t1.Specular + t2.Specular, 0.0);
#elif GROUP == G_VS_PIXEL
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(specularMaterial, 0.0);
#else
    // Unlit, outline and shadow-map drawing: the material's (or vertex's) diffuse colour.
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif

#if SHADOWED
    o.ShadowPosition0 = float4(dot(world, ShadowMatrix[0]), dot(world, ShadowMatrix[1]), dot(world, ShadowMatrix[2]),
                               dot(world, ShadowMatrix[3]));
    o.ShadowPosition1 = float4(dot(world, ShadowMatrix[4]), dot(world, ShadowMatrix[5]), dot(world, ShadowMatrix[6]),
                               dot(world, ShadowMatrix[7]));
    o.ShadowPosition2 = float4(dot(world, ShadowMatrix[8]), dot(world, ShadowMatrix[9]), dot(world, ShadowMatrix[10]),
                               dot(world, ShadowMatrix[11]));
#else
    o.ShadowPosition0 = float4(0.0, 0.0, 0.0, -1.0);
    o.ShadowPosition1 = float4(0.0, 0.0, 0.0, -1.0);
    o.ShadowPosition2 = float4(0.0, 0.0, 0.0, -1.0);
#endif
    return o;
}
