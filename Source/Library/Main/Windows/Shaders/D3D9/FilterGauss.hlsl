// Gaussian blur on Direct3D 9, one direction per pass: c0-c3 the 16 weights (TAPS of them used),
// c4-c11 the tap offsets (two per register, the first zero), c12 the texel centres at the edges of
// the source rectangle. Each tap beyond the centre lies between two texels, so the bilinear sampler
// averages the pair that its weight covers; taps are clamped into the rectangle, which repeats its
// edge pixels as the CPU path does.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 sum = tex2D(SourceSampler, i.UV0) * C[0].x;
    [unroll] for (int k = 1; k < TAPS; ++k)
    {
        float4 pair = C[4 + k / 2];
        float2 offset = (k % 2) != 0 ? pair.zw : pair.xy;
        float weight = C[k / 4][k % 4];
        float2 before = clamp(i.UV0 - offset, C[12].xy, C[12].zw);
        float2 after = clamp(i.UV0 + offset, C[12].xy, C[12].zw);
        sum += weight * (tex2D(SourceSampler, before) + tex2D(SourceSampler, after));
    }
    return sum;
}
