// The Direct3D 9 lit-primitive benchmark's per-pixel peer: positions already in world space to clip
// space, one directional light with an ambient term evaluated per pixel on the interpolated normal.

float4 WorldToClip[4] : register(c0);  // columns
float4 ToLight : register(c4);         // pixel stage: unit vector towards the light
float4 LightDiffuse : register(c5);    // light diffuse x diffuse colour
float4 Ambient : register(c6);         // every ambient and emissive term

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
};

struct PIXEL_INPUT
{
    float4 Position : POSITION;
    float3 Normal : TEXCOORD0;
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    PIXEL_INPUT o;
    float4 p = float4(i.Position, 1.0);
    o.Position = float4(dot(p, WorldToClip[0]), dot(p, WorldToClip[1]), dot(p, WorldToClip[2]), dot(p, WorldToClip[3]));
    o.Normal = i.Normal;
    return o;
}

float4 PSMain(PIXEL_INPUT i) : COLOR0
{
    float lambert = max(dot(normalize(i.Normal), ToLight.xyz), 0.0);
    return float4(saturate(Ambient.rgb + LightDiffuse.rgb * lambert), 1.0);
}
