// Mask composition: texture 0 is the saved draw target, texture 1 the mask. The result is drawn with
// alpha blending, so the saved pixels come back where the mask (channel CHANNEL) is 0, or where it is
// not 0 when REVERSE is set; elsewhere what was drawn stays.

Texture2D ScreenTexture : register(t0);
SamplerState ScreenSampler : register(s0);
Texture2D MaskTexture : register(t1);
SamplerState MaskSampler : register(s1);

struct MASK_INPUT
{
    float4 Position : SV_Position;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};

float4 PSMain(MASK_INPUT i) : SV_Target
{
    float4 saved = ScreenTexture.Sample(ScreenSampler, i.UV0);
    float mask = MaskTexture.Sample(MaskSampler, i.UV1)[CHANNEL];
#if REVERSE
    float restore = mask != 0.0 ? 1.0 : 0.0;
#else
    float restore = mask == 0.0 ? 1.0 : 0.0;
#endif
    return float4(saved.rgb, restore);
}
