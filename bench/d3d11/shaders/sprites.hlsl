// A minimal sprite pipeline: pixel positions to clip space by two scale factors, texture times colour.

cbuffer Screen : register(b0)
{
    float2 PixelToClip;  // 2 / width, 2 / height
    float2 Unused;
};

Texture2D Sprite : register(t0);
SamplerState SpriteSampler : register(s0);

struct VERTEX_INPUT
{
    float2 Position : POSITION0;
    float2 UV : TEXCOORD0;
    float4 Colour : COLOR0;
};

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Colour : COLOR0;
    float2 UV : TEXCOORD0;
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
    o.Position = float4(i.Position.x * PixelToClip.x - 1.0, 1.0 - i.Position.y * PixelToClip.y, 0.0, 1.0);
    o.Colour = i.Colour;
    o.UV = i.UV;
    return o;
}

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    return Sprite.Sample(SpriteSampler, i.UV) * i.Colour;
}
