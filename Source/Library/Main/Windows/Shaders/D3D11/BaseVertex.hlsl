// Vertex shaders of the seven batch vertex types (VTYPE 0-6). The 2D types carry pixel positions
// with rhw; the 3D types go through world, view and projection. Lighting is the standard 3D pack's.

#include "D3D11Common.hlsli"

struct VERTEX_INPUT
{
#if VTYPE <= 2
    float4 Position : POSITION0;     // x, y in pixels, z, rhw
#else
    float3 Position : POSITION0;
#endif
#if VTYPE == 6
    float4 Position1 : POSITION1;
#endif
#if VTYPE >= 5
    float3 Normal : NORMAL0;
#endif
#if VTYPE == 6
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
#endif
    float4 Diffuse : COLOR0;
#if VTYPE == 2 || VTYPE >= 5
    float4 Specular : COLOR1;
#endif
#if VTYPE == 1 || VTYPE == 2 || VTYPE >= 4
    float2 UV0 : TEXCOORD0;
#endif
#if VTYPE == 2 || VTYPE >= 5
    float2 UV1 : TEXCOORD1;
#endif
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
#if VTYPE <= 2
    // Pre-transformed: clip = (ndc / rhw, 1 / rhw) keeps the interpolation perspective-correct.
    float4 ndc = ApplyColumns4(float4(i.Position.xyz, 1.0), DrawArea);
    float w = i.Position.w != 0.0 ? 1.0 / i.Position.w : 1.0;
    o.Position = float4(ndc.xyz * w, w);
#else
    float3 worldPosition = ApplyColumns3(float4(i.Position, 1.0), World);
    float3 viewPosition = ApplyColumns3(float4(worldPosition, 1.0), View);
    o.Position = ApplyColumns4(float4(viewPosition, 1.0), Projection);
#endif
    o.Diffuse = i.Diffuse;
#if VTYPE == 2 || VTYPE >= 5
    o.Specular = i.Specular;
#else
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif
#if VTYPE == 1 || VTYPE == 2 || VTYPE >= 4
    o.UV0 = i.UV0;
#else
    o.UV0 = float2(0.0, 0.0);
#endif
#if VTYPE == 2 || VTYPE >= 5
    o.UV1 = i.UV1;
#else
    o.UV1 = float2(0.0, 0.0);
#endif
    return o;
}
