// What the built-in shaders share: the engine constant buffers they read and the one vertex-to-pixel
// record, so that any base vertex shader links with any base pixel shader.
// Matrices arrive as columns of the library's row-vector matrices: x' = dot(v, column 0) and so on.

cbuffer Transform : register(b1)
{
    float4 DrawArea[4];    // pixels of the draw target to clip space
    float4 Projection[4];  // view space to clip space (projection, viewport and draw area)
    float4 View[3];
    float4 World[3];
    float4 ModelFactor;
    float ShaderSwitchA;
    float ShaderSwitchB;
    float SpecularOn;
};

cbuffer Pixel : register(b1)
{
    float4 FactorColor;
    float MulAlphaColor;
    float AlphaRef;        // 0-1
    float2 PixelPad0;
    int AlphaCompare;      // comparison-function numbering: 1 never ... 5 greater ... 8 always
    int PixelSwitchD;
    int2 PixelPad1;
    float3 PixelSwitchB;   // 1 per channel: that channel of the texture is replaced by 1
    float PixelSwitchC;
    float4 AddedColor;
};

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

float4 ApplyColumns4(float4 v, float4 c[4])
{
    return float4(dot(v, c[0]), dot(v, c[1]), dot(v, c[2]), dot(v, c[3]));
}

float3 ApplyColumns3(float4 v, float4 c[3])
{
    return float3(dot(v, c[0]), dot(v, c[1]), dot(v, c[2]));
}
