// What the base 2D vertex shader hands to a pixel shader.

struct PIXEL_INPUT
{
    float4 Position : SV_Position;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 UV0 : TEXCOORD0;
    float2 UV1 : TEXCOORD1;
};
