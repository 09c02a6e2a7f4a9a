// A user pixel shader for the render-target slot test: fixed colours into two targets at once, so
// the read-back of each shows that both slots were written by one draw.

#include "PixelInput.hlsli"

struct PIXEL_OUTPUT
{
    float4 Slot0 : SV_Target0;
    float4 Slot1 : SV_Target1;
};

PIXEL_OUTPUT PSMain(PIXEL_INPUT In)
{
    PIXEL_OUTPUT Out;
    Out.Slot0 = float4(1.0, 0.0, 0.0, 1.0);
    Out.Slot1 = float4(0.0, 1.0, 0.0, 1.0);
    return Out;
}
