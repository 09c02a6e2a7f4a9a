// A minimal lit pipeline for the lit-primitive benchmark: pixel positions to clip space, one
// directional light per vertex.

cbuffer Screen : register(b0)
{
    float2 PixelToClip;  // 2 / width, 2 / height
    float2 Unused;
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
    o.Position = float4(i.Position.x * PixelToClip.x - 1.0, 1.0 - i.Position.y * PixelToClip.y, i.Position.z * 0.001, 1.0);
    float light = saturate(dot(normalize(i.Normal), normalize(float3(-1.0, 1.0, -1.0))));
    o.Colour = float4((0.2 + 0.8 * light).xxx, 1.0);
    return o;
}

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    return i.Colour;
}
