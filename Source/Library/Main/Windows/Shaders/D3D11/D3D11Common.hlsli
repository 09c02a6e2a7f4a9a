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

// The alpha test: with the compare variant the compare mode of the constants (Direct3D numbering),
// else "greater than the reference", which the default tests use.
bool AlphaPasses(float alpha, bool useCompare)
{
    bool passes = alpha > AlphaRef;
    if (useCompare)
    {
        float a = round(saturate(alpha) * 255.0);
        float r = round(AlphaRef * 255.0);
        passes = true;
        if (AlphaCompare == 1)
            passes = false;
        else if (AlphaCompare == 2)
            passes = a < r;
        else if (AlphaCompare == 3)
            passes = a == r;
        else if (AlphaCompare == 4)
            passes = a <= r;
        else if (AlphaCompare == 5)
            passes = a > r;
        else if (AlphaCompare == 6)
            passes = a != r;
        else if (AlphaCompare == 7)
            passes = a >= r;
    }
    return passes;
}

// The colour combination of a blend preset's pixel-shader type (0 plain, 1 multiply by alpha,
// 2 inverted, 3 four times, 4 premultiplied alpha, 5 premultiplied inverted, 6 premultiplied four
// times); vertexAlpha is the drawing's own alpha (the blend parameter).
// One exit: the shader compiler has dropped later returns of a chain of returning ifs.
float3 CombineForBlend(float4 colour, float vertexAlpha, int type)
{
    float3 rgb = colour.rgb;
    if (type == 1)
        rgb = lerp(float3(1.0, 1.0, 1.0), colour.rgb, colour.a);
    else if (type == 2)
        rgb = 1.0 - colour.rgb;
    else if (type == 3)
        rgb = colour.rgb * 4.0;
    else if (type == 4)
        rgb = colour.rgb * vertexAlpha;
    else if (type == 5)
        rgb = colour.a - colour.rgb * vertexAlpha;
    else if (type == 6)
        rgb = colour.rgb * vertexAlpha * 4.0;
    return rgb;
}

// The end of every standard pixel shader: blend combination, alpha multiply, added colour and the
// alpha test.
float4 FinishPixel(float4 colour, float vertexAlpha, int type, bool useCompare)
{
    colour.rgb = CombineForBlend(colour, vertexAlpha, type);
    if (MulAlphaColor != 0.0)
        colour.rgb *= colour.a;
    colour.rgb += AddedColor.rgb;
    if (!AlphaPasses(colour.a, useCompare))
        discard;
    return colour;
}
