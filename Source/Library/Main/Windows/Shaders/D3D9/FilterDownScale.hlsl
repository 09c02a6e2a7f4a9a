// Box down-scaling on Direct3D 9 by FACTOR (2, 4 or 8): the FACTOR x FACTOR texels of the output
// pixel's block, summed and divided. c8 = (texture width, height, factor); the output pixel's centre
// lies at the block's centre.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float2 first = floor(i.UV0 * C[8].xy - C[8].z * 0.5 + 0.5);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int n = 0; n < FACTOR * FACTOR; ++n)
        sum += Texel(SourceSampler, first + float2(n % FACTOR, n / FACTOR), C[8].xy);
    return sum / float(FACTOR * FACTOR);
}
