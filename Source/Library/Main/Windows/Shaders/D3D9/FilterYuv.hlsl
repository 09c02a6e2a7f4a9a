// YUV to RGB on Direct3D 9 with the 2^15 BT.601 factors of the CPU path. Y is the source's blue byte.
// With a UV Graph (UV_GRAPH 1) U and V are its blue and green bytes at the texel covering the pixel,
// reached by scaling the source coordinates with c0.xy; without one the source pixel carries U in
// green and V in red. RRA: the alpha is the red of the pixel half the source width to the right
// (c0.z in source, c0.w in UV coordinates), for pictures whose right half holds their alpha.

#include "FilterCommon.hlsli"

float ClampYuv(float x)
{
    return x < 0.0 ? 0.0 : (x > 8355840.0 ? 255.0 : Shr(x, 15.0));
}

float3 YuvAt(float2 uv)
{
    float4 source = ToBytes(tex2D(SourceSampler, uv));
#if UV_GRAPH
    float4 chroma = ToBytes(tex2D(SecondSampler, uv * C[0].xy));
    return float3(source.b, chroma.b, chroma.g);
#else
    return float3(source.b, source.g, source.r);
#endif
}

float Red(float3 yuv)
{
    return ClampYuv(32768.0 * yuv.x + 45940.0 * (yuv.z - 128.0));
}

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float3 yuv = YuvAt(i.UV0);
    float y = 32768.0 * yuv.x, u = yuv.y - 128.0, v = yuv.z - 128.0;
    float4 result = float4(Red(yuv), ClampYuv(y - 11272.0 * u - 23396.0 * v), ClampYuv(y + 58064.0 * u), 255.0);
#if RRA
#if UV_GRAPH
    float4 alphaSource = ToBytes(tex2D(SourceSampler, i.UV0 + float2(C[0].z, 0.0)));
    float4 alphaChroma = ToBytes(tex2D(SecondSampler, i.UV0 * C[0].xy + float2(C[0].w, 0.0)));
    result.a = Red(float3(alphaSource.b, alphaChroma.b, alphaChroma.g));
#else
    result.a = Red(YuvAt(i.UV0 + float2(C[0].z, 0.0)));
#endif
#endif
    return FromBytes(result);
}
