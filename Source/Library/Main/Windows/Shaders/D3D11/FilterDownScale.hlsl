// Box down-scaling by FACTOR (2, 4 or 8): the FACTOR x FACTOR texels of the output pixel's block,
// summed and divided in floats. The output pixel's centre lies at the block's centre; the block is
// read texel by texel (c0-c7, the bilinear taps between texel pairs, are not needed for that).

#include "FilterCommon.hlsli"

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    uint width, height;
    SourceTexture.GetDimensions(width, height);
    int2 first = int2(floor(i.UV0 * float2(width, height) - float(FACTOR) * 0.5 + 0.5));
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [loop] for (int y = 0; y < FACTOR; ++y)
    {
        [loop] for (int x = 0; x < FACTOR; ++x)
            sum += SourceTexture.Load(int3(first + int2(x, y), 0));
    }
    return sum / float(FACTOR * FACTOR);
}
