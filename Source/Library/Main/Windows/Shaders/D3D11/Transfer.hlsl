// Rectangle transfer: positions already in clip space, one or eight texture coordinates, and the
// plain copy of texture 0. The mask shaders and the filters draw through the same vertex shaders.

Texture2D SourceTexture : register(t0);
SamplerState SourceSampler : register(s0);

struct TRANSFER_INPUT
{
    float2 Position : POSITION0;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

struct TRANSFER_OUTPUT
{
    float4 Position : SV_Position;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

TRANSFER_OUTPUT VSMain(TRANSFER_INPUT i)
{
    TRANSFER_OUTPUT o;
    o.Position = float4(i.Position, 0.0, 1.0);
    o.UV0 = i.UV0;
    o.UV1 = i.UV1;
    return o;
}

struct TRANSFER8_INPUT
{
    float2 Position : POSITION0;
    float2 UV[8] : TEXCOORD0;
};

struct TRANSFER8_OUTPUT
{
    float4 Position : SV_Position;
    float2 UV[8] : TEXCOORD0;
};

TRANSFER8_OUTPUT VSMain8(TRANSFER8_INPUT i)
{
    TRANSFER8_OUTPUT o;
    o.Position = float4(i.Position, 0.0, 1.0);
    o.UV = i.UV;
    return o;
}

struct COPY_INPUT
{
    float4 Position : SV_Position;
    float2 UV0 : TEXCOORD0;
};

float4 PSMain(COPY_INPUT i) : SV_Target
{
    return SourceTexture.Sample(SourceSampler, i.UV0);
}
