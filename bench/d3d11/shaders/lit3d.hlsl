// A minimal lit pipeline for the lit-primitive benchmark: world positions to clip space through the
// camera's matrix, one directional light per vertex over the ambient colour, the colour passed on.

cbuffer Scene : register(b0)
{
    row_major float4x4 WorldToClip;
    float4 ToLight;  // world space, unit length
    float4 Diffuse;  // light diffuse times the sphere's colour
    float4 Ambient;
};

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
};

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Colour : COLOR0;
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
    o.Position = mul(float4(i.Position, 1.0), WorldToClip);
    float lambert = saturate(dot(normalize(i.Normal), ToLight.xyz));
    o.Colour = float4(saturate(Ambient.rgb + Diffuse.rgb * lambert), 1.0);
    return o;
}

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    return i.Colour;
}
