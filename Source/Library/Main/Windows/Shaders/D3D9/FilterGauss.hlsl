// Gaussian blur on Direct3D 9, one direction per pass: c0 the source's texture size, c1-c4 the 16
// weights (TAPS of them used), c5-c20 the tap offsets (one per register, the first zero), c21 the
// texel centres at the edges of the source rectangle. Each tap beyond the centre lies between two
// texels, so the bilinear sampler averages the pair that its weight covers; taps are clamped into
// the rectangle, which repeats its edge pixels as the CPU path does.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 sum = tex2D(SourceSampler, i.UV0) * C[1].x;
    [unroll] for (int k = 1; k < TAPS; ++k)
    {
        float2 offset = C[5 + k].xy;
        float weight = C[1 + k / 4][k % 4];
        float2 before = clamp(i.UV0 - offset, C[21].xy, C[21].zw);
        float2 after = clamp(i.UV0 + offset, C[21].xy, C[21].zw);
        sum += weight * (tex2D(SourceSampler, before) + tex2D(SourceSampler, after));
    }
    return sum;
}
