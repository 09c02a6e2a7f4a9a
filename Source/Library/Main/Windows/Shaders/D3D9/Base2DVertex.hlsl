// The base vertex shader of the 2D batch when it is drawn through a declaration: pixel positions
// with rhw go through the projection registers; colours and both texture-coordinate pairs pass on.

#include "D3D9Common.hlsli"

struct VERTEX_INPUT
{
    float4 Position : POSITION0;  // x, y in pixels, z, rhw
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

struct VERTEX_OUTPUT
{
    float4 Position : POSITION;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

VERTEX_OUTPUT VSMain(VERTEX_INPUT i)
{
    VERTEX_OUTPUT o;
    float4 p = float4(i.Position.xyz, 1.0);
    float4 clip = float4(dot(p, Projection[0]), dot(p, Projection[1]), dot(p, Projection[2]), dot(p, Projection[3]));
    // rhw keeps the interpolation perspective-correct: clip = (ndc / rhw, 1 / rhw).
    float w = i.Position.w != 0.0 ? 1.0 / i.Position.w : 1.0;
    o.Position = float4(clip.xyz * w, w);
    o.Diffuse = i.Diffuse;
    o.Specular = i.Specular;
    o.UV0 = i.UV0;
    o.UV1 = i.UV1;
    return o;
}
