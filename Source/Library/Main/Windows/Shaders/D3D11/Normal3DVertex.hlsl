// Vertex shaders of the standard 3D pack for the lit vertex (VERTEX3D): KIND and VARIANT as in
// Normal3D.hlsli. The material colours come from the vertex when shader switches A and B are on.
// Lit and unlit colours carry the fog factor twice: the untextured pixel shaders read it from the
// specular colour and leave the texture coordinates out.

#define IS_VERTEX 1
#include "Normal3D.hlsli"

struct VERTEX3D_INPUT
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

NORMAL3D_PIXEL VSMain(VERTEX3D_INPUT i)
{
    NORMAL3D_PIXEL o;
    float4 world = float4(ApplyColumns3(float4(i.Position, 1.0), World), 1.0);
    float3 view = ApplyColumns3(world, View);
    o.Position = ApplyColumns4(float4(view, 1.0), Projection);
#if !PLAIN
    o.UVFog = float3(TransformUV(i.UV0), FogFactor(view.z, FOG_MODE));
#endif

    float4 diffuseMaterial = ShaderSwitchA != 0.0 ? i.Diffuse : MaterialDiffuse;
    float3 specularMaterial = (ShaderSwitchB != 0.0 ? i.Specular.rgb : MaterialSpecular.rgb) * SpecularOn;

#if KIND == 0
    o.Diffuse = i.Diffuse;
#if PLAIN
#elif NOSPECULAR
    o.Specular = float4(0.0, 0.0, 0.0, o.UVFog.z);
#else
    o.Specular = float4(i.Specular.rgb * SpecularOn, o.UVFog.z);
#endif
#elif KIND == 1
    float3 n = normalize(ApplyColumns3(float4(ApplyColumns3(float4(i.Normal, 0.0), World), 0.0), View));
    float3 ambient = SceneAmbient.rgb;
    float3 diffuse = float3(0.0, 0.0, 0.0);
    float3 specular = float3(0.0, 0.0, 0.0);
    LIGHT_TERMS t0 = EvaluateLight(0, LT0, view, n, diffuseMaterial, specularMaterial);
    LIGHT_TERMS t1 = EvaluateLight(1, LT1, view, n, diffuseMaterial, specularMaterial);
    LIGHT_TERMS t2 = EvaluateLight(2, LT2, view, n, diffuseMaterial, specularMaterial);
    ambient += t0.Ambient + t1.Ambient + t2.Ambient;
#if SHADOWED
    // Directional lights can be cut by the shadow maps: their terms go to the pixel shader apart.
    o.LightDiffuse0 = LT0 == 3 ? t0.Diffuse : float3(0.0, 0.0, 0.0);
    o.LightDiffuse1 = LT1 == 3 ? t1.Diffuse : float3(0.0, 0.0, 0.0);
    o.LightDiffuse2 = LT2 == 3 ? t2.Diffuse : float3(0.0, 0.0, 0.0);
    o.LightSpecular0 = LT0 == 3 ? t0.Specular : float3(0.0, 0.0, 0.0);
    o.LightSpecular1 = LT1 == 3 ? t1.Specular : float3(0.0, 0.0, 0.0);
    o.LightSpecular2 = LT2 == 3 ? t2.Specular : float3(0.0, 0.0, 0.0);
    diffuse += LT0 == 3 ? float3(0.0, 0.0, 0.0) : t0.Diffuse;
    diffuse += LT1 == 3 ? float3(0.0, 0.0, 0.0) : t1.Diffuse;
    diffuse += LT2 == 3 ? float3(0.0, 0.0, 0.0) : t2.Diffuse;
    specular += LT0 == 3 ? float3(0.0, 0.0, 0.0) : t0.Specular;
    specular += LT1 == 3 ? float3(0.0, 0.0, 0.0) : t1.Specular;
    specular += LT2 == 3 ? float3(0.0, 0.0, 0.0) : t2.Specular;
#else
    diffuse += t0.Diffuse + t1.Diffuse + t2.Diffuse;
    specular += t0.Specular + t1.Specular + t2.Specular;
#endif
    o.Diffuse = float4(ambient + diffuse, diffuseMaterial.a);
#if PLAIN
#elif NOSPECULAR
    o.Specular = float4(0.0, 0.0, 0.0, o.UVFog.z);
#else
    o.Specular = float4(specular, o.UVFog.z);
#endif
#elif KIND == 2
    o.ViewPosition = view;
    o.ViewNormal = ApplyColumns3(float4(ApplyColumns3(float4(i.Normal, 0.0), World), 0.0), View);
    o.Diffuse = diffuseMaterial;
    o.Specular = float4(specularMaterial, 0.0);
#else
    o.Diffuse = i.Diffuse;
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif

#if SHADOWED
    o.ShadowPosition0 = float4(dot(world, ShadowMatrix[0]), dot(world, ShadowMatrix[1]), dot(world, ShadowMatrix[2]),
                               dot(world, ShadowMatrix[3]));
    o.ShadowPosition1 = float4(dot(world, ShadowMatrix[4]), dot(world, ShadowMatrix[5]), dot(world, ShadowMatrix[6]),
                               dot(world, ShadowMatrix[7]));
    o.ShadowPosition2 = float4(dot(world, ShadowMatrix[8]), dot(world, ShadowMatrix[9]), dot(world, ShadowMatrix[10]),
                               dot(world, ShadowMatrix[11]));
#endif
    return o;
}
