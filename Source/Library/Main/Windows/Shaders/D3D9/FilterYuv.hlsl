// YUV to RGB on Direct3D 9 with the 2^15 BT.601 factors of the CPU path. Y is the source's blue byte.
// With a UV Graph (UV_GRAPH 1) U and V are its blue and green bytes at the texel covering the pixel,
// reached by scaling the source coordinates with c0.xy; without one the source pixel carries U in
// green and V in red. RRA: the alpha is the red of the pixel half the source width to the right
// (c0.z in source, c0.w in UV coordinates), for pictures whose right half holds their alpha.
// PLANES: a movie's plane Graphs, which this back end keeps as A8R8G8B8 with their channels repeated
// (Y in red, U and V in red and green): with the movie decoders' studio-range rule (each term rounded
// at 2^14 scale, the sum shifted down, as their tables do) or, FULL, the 2^15 factors of the
// DirectShow renderer's layouts. RRA: the alpha is the red of the plane pixel c0.z to the right.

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

#if PLANES
// factor x (value - centre) at 2^14 scale, rounded half away from zero as the tables are.
float Term(float factor, float value, float centre)
{
    float t = factor * 16384.0 * (value - centre);
    return t < 0.0 ? -floor(-t + 0.5) : floor(t + 0.5);
}

float Studio(float sum)
{
    return clamp(Shr(sum, 14.0), 0.0, 255.0);
}

float3 PlaneRgb(float2 uv, float2 chromaUV)
{
    float y = ToBytes(tex2D(SourceSampler, uv)).r;
    float2 c = ToBytes(tex2D(SecondSampler, chromaUV)).rg;
#if FULL
    float l = 32768.0 * y, u = c.x - 128.0, v = c.y - 128.0;
    return float3(ClampYuv(l + 45940.0 * v), ClampYuv(l - 11272.0 * u - 23396.0 * v), ClampYuv(l + 58064.0 * u));
#else
    float l = Term(1.164, y, 16.0);
    return float3(Studio(l + Term(1.596, c.y, 128.0)),
                  Studio(l + Term(-0.391, c.x, 128.0) + Term(-0.813, c.y, 128.0)),
                  Studio(l + Term(2.018, c.x, 128.0)));
#endif
}

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 result = float4(PlaneRgb(i.UV0, i.UV0 * C[0].xy), 255.0);
#if RRA
    result.a = PlaneRgb(i.UV0 + float2(C[0].z, 0.0), i.UV0 * C[0].xy + float2(C[0].w, 0.0)).r;
#endif
    return FromBytes(result);
}
#else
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
#endif
