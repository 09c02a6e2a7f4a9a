// A minimal skinned pipeline for the model benchmark's hand-written loop: four bone matrices a vertex
// from a typed buffer (three float4 rows each), pixel positions to clip space, one directional light.

cbuffer Screen : register(b0)
{
    float2 PixelToClip;  // 2 / width, 2 / height
    float2 Offset;       // the instance's place in pixels
};

Buffer<float4> BoneRows : register(t0);

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
    uint4 Bones : BLENDINDICES0;
    float4 Weights : BLENDWEIGHT0;
};

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Colour : COLOR0;
};

float3 Skin(float4 v, uint4 bones, float4 weights)
{
    float3 r = float3(0.0, 0.0, 0.0);
    r += float3(dot(v, BoneRows.Load(bones.x * 3)), dot(v, BoneRows.Load(bones.x * 3 + 1)), dot(v, BoneRows.Load(bones.x * 3 + 2))) * weights.x;
    r += float3(dot(v, BoneRows.Load(bones.y * 3)), dot(v, BoneRows.Load(bones.y * 3 + 1)), dot(v, BoneRows.Load(bones.y * 3 + 2))) * weights.y;
    r += float3(dot(v, BoneRows.Load(bones.z * 3)), dot(v, BoneRows.Load(bones.z * 3 + 1)), dot(v, BoneRows.Load(bones.z * 3 + 2))) * weights.z;
    r += float3(dot(v, BoneRows.Load(bones.w * 3)), dot(v, BoneRows.Load(bones.w * 3 + 1)), dot(v, BoneRows.Load(bones.w * 3 + 2))) * weights.w;
    return r;
}

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
    // The model's +y goes up the screen, as the ground's +z does under the library's camera.
    float3 p = Skin(float4(i.Position, 1.0), i.Bones, i.Weights) * float3(1.0, -1.0, 1.0) + float3(Offset, 0.0);
    float3 n = Skin(float4(i.Normal, 0.0), i.Bones, i.Weights);
    o.Position = float4(p.x * PixelToClip.x - 1.0, 1.0 - p.y * PixelToClip.y, 0.5 + p.z * 0.001, 1.0);
    float light = saturate(dot(normalize(n), normalize(float3(-1.0, 1.0, -1.0))));
    o.Colour = float4((0.2 + 0.8 * light).xxx, 1.0);
    return o;
}

float4 PSMain(PIXEL_INPUT i) : SV_Target
{
    return i.Colour;
}
