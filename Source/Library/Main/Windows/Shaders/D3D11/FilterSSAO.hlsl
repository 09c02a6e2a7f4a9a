// Screen-space ambient occlusion in three passes (PASS 0, 1, 2).
//   0: occlusion from the depth buffer (texture 1, depth view): c0 = (radius in view units, depth
//      bias, strength, range falloff), c1 = (near, far, width, height), c2-c5 the projection and
//      c6-c9 its inverse (columns), c10-c73 the sample kernel; texture 2 the 4 x 4 noise (wrapped)
//      turns the kernel per pixel. Writes the unoccluded share in every channel.
//   1: a 4 x 4 blur of pass 0 that leaves out taps across a depth step larger than c0.x (view
//      units); c1 = (width, height).
//   2: the blurred share mixes the image of texture 1 toward the colour c0 with the power c1.x.

#include "FilterCommon.hlsli"

float3 ViewPosition(float2 uv, float depth)
{
    float4 ndc = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    float4 v = float4(dot(ndc, C[6]), dot(ndc, C[7]), dot(ndc, C[8]), dot(ndc, C[9]));
    return v.xyz / v.w;
}

float ViewDepthAt(float2 uv)
{
    return ViewPosition(uv, SecondTexture.SampleLevel(SecondSampler, uv, 0).r).z;
}

float4 PSMain(FILTER_INPUT i) : SV_Target
{
#if PASS == 0
    float3 position = ViewPosition(i.UV1, SecondTexture.Sample(SecondSampler, i.UV1).r);
    float3 normal = normalize(cross(ddy(position), ddx(position)));
    normal = dot(normal, position) > 0.0 ? -normal : normal;
    float2 noiseScale = C[1].zw / 4.0;
    float3 turn = ThirdTexture.Sample(ThirdSampler, i.UV0 * noiseScale).xyz * 2.0 - 1.0;
    float3 tangent = normalize(turn - normal * dot(turn, normal) + float3(1e-4, 0.0, 0.0));
    float3 bitangent = cross(normal, tangent);
    float occluded = 0.0;
    // The count comes from the constants (every kernel register's w is 1): loops of known length are
    // unrolled whole by some drivers, which then take many seconds to build the shader.
    int samples = int(C[10].w * 64.0);
    [loop] for (int k = 0; k < samples; ++k)
    {
        float3 offset = C[10 + k].x * tangent + C[10 + k].y * bitangent + C[10 + k].z * normal;
        float3 sample = position + offset * C[0].x;
        float4 clip = float4(dot(float4(sample, 1.0), C[2]), dot(float4(sample, 1.0), C[3]),
                             dot(float4(sample, 1.0), C[4]), dot(float4(sample, 1.0), C[5]));
        float2 uv = float2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
        float scene = ViewDepthAt(uv);
        float range = smoothstep(0.0, 1.0, C[0].x / max(abs(position.z - scene), 1e-4));
        occluded += (scene <= sample.z - C[0].y ? 1.0 : 0.0) * range;
    }
    float share = saturate(1.0 - occluded / 64.0 * C[0].z);
    float4 result = float4(share, share, share, 1.0);
#elif PASS == 1
    float2 texel = 1.0 / C[1].xy;
    float centre = ViewDepthAt(i.UV1);
    float sum = 0.0, count = 0.0;
    // Bounds through a constant (c0.y is 0), as in pass 0.
    int last = 2 + int(C[0].y);
    [loop] for (int y = -2; y < last; ++y)
    {
        [loop] for (int x = -2; x < last; ++x)
        {
            float2 offset = (float2(x, y) + 0.5) * texel;
            float near = abs(ViewDepthAt(i.UV1 + offset) - centre) <= C[0].x ? 1.0 : 0.0;
            sum += SourceTexture.SampleLevel(SourceSampler, i.UV0 + offset, 0).r * near;
            count += near;
        }
    }
    float share = sum / max(count, 1.0);
    float4 result = float4(share, share, share, 1.0);
#else
    float share = pow(saturate(SourceTexture.Sample(SourceSampler, i.UV0).r), max(C[1].x, 0.0));
    float4 image = SecondTexture.Sample(SecondSampler, i.UV1);
    float4 result = float4(image.rgb * (share + (1.0 - share) * C[0].rgb), image.a);
#endif
    return result;
}
