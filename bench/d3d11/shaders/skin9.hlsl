// The Direct3D 9 form of the model benchmark's hand-written skinning pipeline: four bone matrices a
// vertex from the float constants (bone b's three rows at c94 + 3 b, read through the address
// register as the library's model shaders read theirs: the shader names bone slot k's row r as the
// marker register c56 + 3 k + r, see tools/shaderc/Sm3Bones.h), pixel positions to clip space, one
// directional light.

float4 Screen : register(c0);  // 2 / width, 2 / height, the instance's place in pixels
float4 SkinRows[24] : register(c56);
float4 SkinZero : register(c80);  // made zero by the pack writer; keeps the index input declared

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float4 BlendIndices0 : BLENDINDICES0;
    float4 BlendWeights0 : BLENDWEIGHT0;
    float3 Normal : NORMAL0;
};

struct PIXEL_INPUT
{
    float4 Position : POSITION;
    float4 Colour : COLOR0;
};

#define SKIN_ADD(k, weight) \
    r0 += SkinRows[3 * (k)] * (weight); \
    r1 += SkinRows[3 * (k) + 1] * (weight); \
    r2 += SkinRows[3 * (k) + 2] * (weight)

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
    float4 w = i.BlendWeights0 + i.BlendIndices0 * SkinZero;
    float4 r0 = SkinRows[0] * w.x, r1 = SkinRows[1] * w.x, r2 = SkinRows[2] * w.x;
    SKIN_ADD(1, w.y);
    SKIN_ADD(2, w.z);
    SKIN_ADD(3, w.w);
    float4 v = float4(i.Position, 1.0), m = float4(i.Normal, 0.0);
    // The model's +y goes up the screen, as the ground's +z does under the library's camera.
    float3 p = float3(dot(v, r0), -dot(v, r1), dot(v, r2)) + float3(Screen.zw, 0.0);
    float3 n = float3(dot(m, r0), dot(m, r1), dot(m, r2));
    o.Position = float4(p.x * Screen.x - 1.0, 1.0 - p.y * Screen.y, 0.5 + p.z * 0.001, 1.0);
    float light = saturate(dot(normalize(n), normalize(float3(-1.0, 1.0, -1.0))));
    o.Colour = float4((0.2 + 0.8 * light).xxx, 1.0);
    return o;
}

float4 PSMain(PIXEL_INPUT i) : COLOR0
{
    return i.Colour;
}
