// Box down-scaling on Direct3D 9 by FACTOR (2, 4 or 8): the FACTOR x FACTOR texels of the output
// pixel's block, summed and divided. The output pixel's centre lies at the block's centre. The
// texture's size comes from the coordinates' step between output pixels (FACTOR texels); c0-c15, the
// bilinear taps between texel pairs, are not needed to read the block texel by texel.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float2 size = FACTOR / float2(ddx(i.UV0).x, ddy(i.UV0).y);
    float2 first = floor(i.UV0 * size - FACTOR * 0.5 + 0.5);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int n = 0; n < FACTOR * FACTOR; ++n)
        sum += Texel(SourceSampler, first + float2(n % FACTOR, n / FACTOR), size);
    return sum / float(FACTOR * FACTOR);
}
