// Box down-scaling by 2, 4 or 8: TAPS linear samples (offsets in c0-c7, two per register) around
// the output pixel's centre, each the average of a 2 x 2 block of the source.

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < TAPS; ++k)
    {
        float4 pair = C[k / 2];
        float2 offset = (k & 1) != 0 ? pair.zw : pair.xy;
        sum += SourceTexture.Sample(SourceSampler, i.UV0 + offset);
    }
    return sum / float(TAPS);
}
