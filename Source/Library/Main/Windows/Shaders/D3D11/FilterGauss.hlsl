// Gaussian blur, one direction per pass: c0-c3 the 16 weights (TAPS of them used), c4-c11 the tap
// offsets (two per register, the first zero), c12 the texel centres at the edges of the source
// rectangle. Each tap beyond the centre lies between two texels, so the linear sampler averages
// the pair that its weight covers; taps are clamped into the rectangle, which repeats its edge
// pixels as the CPU path does.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    float4 sum = SourceTexture.Sample(SourceSampler, i.UV0) * C[0].x;
    [unroll] for (int k = 1; k < TAPS; ++k)
    {
        float4 pair = C[4 + k / 2];
        float2 offset = (k & 1) != 0 ? pair.zw : pair.xy;
        float weight = C[k / 4][k % 4];
        float4 before = SourceTexture.Sample(SourceSampler, clamp(i.UV0 - offset, C[12].xy, C[12].zw));
        float4 after = SourceTexture.Sample(SourceSampler, clamp(i.UV0 + offset, C[12].xy, C[12].zw));
        sum += weight * (before + after);
    }
    return sum;
}
