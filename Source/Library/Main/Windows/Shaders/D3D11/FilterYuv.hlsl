// YUV to RGB with the 2^15 BT.601 factors of the CPU path. Y is the source's blue byte. With a UV
// Graph (UV_GRAPH 1) U and V are its blue and green bytes at the texel covering the pixel, reached
// by scaling the source coordinates with c0.xy; without one the source pixel carries U in green and
// V in red. RRA: the alpha is the red of the pixel half the source width to the right (c0.z in
// source, c0.w in UV coordinates), for pictures whose right half holds their alpha.
// PLANES: a movie's plane Graphs (Y in the source's first channel, U and V in the UV Graph's first
// two): with the movie decoders' studio-range rule (each term rounded at 2^14 scale, the sum shifted
// down, as their tables do) or, FULL, the 2^15 factors of the DirectShow renderer's layouts. RRA: the
// alpha is the red of the plane pixel c0.z to the right (c0.w in UV coordinates).

#include "FilterCommon.hlsli"

int ClampYuv(int x)
{
    return x < 0 ? 0 : (x > 8355840 ? 255 : x >> 15);
}

int3 YuvAt(float2 uv)
{
    int4 source = ToBytes(SourceTexture.Sample(SourceSampler, uv));
#if UV_GRAPH
    int4 chroma = ToBytes(SecondTexture.Sample(SecondSampler, uv * C[0].xy));
    return int3(source.b, chroma.b, chroma.g);
#else
    return int3(source.b, source.g, source.r);
#endif
}

int Red(int3 yuv)
{
    return ClampYuv(32768 * yuv.x + 45940 * (yuv.z - 128));
}

#if PLANES
int Term(float factor, int value, int centre)
{
    return int(round(factor * 16384.0 * float(value - centre)));
}

int Studio(int sum)
{
    return clamp(sum >> 14, 0, 255);
}

// The colour of the plane pixel at uv (Y Graph coordinates) and its chroma at chromaUV.
int3 PlaneRgb(float2 uv, float2 chromaUV)
{
    int y = ToBytes(SourceTexture.Sample(SourceSampler, uv)).r;
    int2 c = ToBytes(SecondTexture.Sample(SecondSampler, chromaUV)).rg;
#if FULL
    int l = 32768 * y, u = c.x - 128, v = c.y - 128;
    return int3(ClampYuv(l + 45940 * v), ClampYuv(l - 11272 * u - 23396 * v), ClampYuv(l + 58064 * u));
#else
    int l = Term(1.164, y, 16);
    return int3(Studio(l + Term(1.596, c.y, 128)), Studio(l + Term(-0.391, c.x, 128) + Term(-0.813, c.y, 128)),
                Studio(l + Term(2.018, c.x, 128)));
#endif
}

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    int4 result = int4(PlaneRgb(i.UV0, i.UV0 * C[0].xy), 255);
#if RRA
    result.a = PlaneRgb(i.UV0 + float2(C[0].z, 0.0), i.UV0 * C[0].xy + float2(C[0].w, 0.0)).r;
#endif
    return FromBytes(result);
}
#else
float4 PSMain(FILTER_INPUT i) : SV_Target
{
    int3 yuv = YuvAt(i.UV0);
    int y = 32768 * yuv.x, u = yuv.y - 128, v = yuv.z - 128;
    int4 result = int4(Red(yuv), ClampYuv(y - 11272 * u - 23396 * v), ClampYuv(y + 58064 * u), 255);
#if RRA
#if UV_GRAPH
    int4 alphaSource = ToBytes(SourceTexture.Sample(SourceSampler, i.UV0 + float2(C[0].z, 0.0)));
    int4 alphaChroma = ToBytes(SecondTexture.Sample(SecondSampler, i.UV0 * C[0].xy + float2(C[0].w, 0.0)));
    result.a = Red(int3(alphaSource.b, alphaChroma.b, alphaChroma.g));
#else
    result.a = Red(YuvAt(i.UV0 + float2(C[0].z, 0.0)));
#endif
#endif
    return FromBytes(result);
}
#endif
