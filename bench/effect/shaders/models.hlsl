// An instanced model pipeline: the model's vertices from the first stream, each instance's world rows
// (translation in their fourth component) and colour from the second; camera-projection by one
// matrix; texture times vertex colour times instance colour, unlit.

cbuffer Camera : register(b0)
{
    row_major float4x4 CameraProj;
};

Texture2D Colour : register(t0);
SamplerState ColourSampler : register(s0);

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float2 UV : TEXCOORD0;
    float4 Colour : COLOR0;
    float4 Row0 : TEXCOORD1;
    float4 Row1 : TEXCOORD2;
    float4 Row2 : TEXCOORD3;
    float4 InstanceColour : COLOR1;
};

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Colour : COLOR0;
    float2 UV : TEXCOORD0;
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    const float4 p = float4(i.Position, 1.0);
    const float3 world = float3(dot(i.Row0, p), dot(i.Row1, p), dot(i.Row2, p));
    PIXEL_INPUT o;
    o.Position = mul(float4(world, 1.0), CameraProj);
    o.Colour = i.Colour * i.InstanceColour;
    o.UV = i.UV;
    return o;
}

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    return Colour.Sample(ColourSampler, i.UV) * i.Colour;
}
