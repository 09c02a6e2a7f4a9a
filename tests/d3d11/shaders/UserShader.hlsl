// A user pixel shader for the shader-handle tests: it reads the base 2D vertex shader's output and
// writes a colour no built-in shader makes (channels moved and scaled), so the read-back proves it ran.

#include "PixelInput.hlsli"

float4 PSMain(PIXEL_INPUT In) : SV_Target0
{
    return float4(In.Diffuse.b, 1.0 - In.Diffuse.r, In.Diffuse.g * 0.5, 1.0);
}

float4 VSMain(float4 Position : POSITION0) : SV_Position
{
    return Position;
}
