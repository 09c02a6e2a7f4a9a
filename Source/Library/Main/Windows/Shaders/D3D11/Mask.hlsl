// Mask composition: texture 0 is the screen copy that drawing went to, texture 1 the mask. The result
// is drawn with alpha blending onto the real target, so the copy's pixels replace the target's where
// the mask (channel CHANNEL) allows drawing (not 0, or 0 when REVERSE is set); elsewhere the target
// keeps what it had.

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
    float4 drawn = ScreenTexture.Sample(ScreenSampler, i.UV0);
    float mask = MaskTexture.Sample(MaskSampler, i.UV1)[CHANNEL];
#if REVERSE
    float allowed = mask == 0.0 ? 1.0 : 0.0;
#else
    float allowed = mask != 0.0 ? 1.0 : 0.0;
#endif
    return float4(drawn.rgb, allowed);
}
