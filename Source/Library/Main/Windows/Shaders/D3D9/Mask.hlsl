// Mask drawing: the drawn picture (stage 0) keeps its colour and takes its alpha from the mask
// (stage 1), from one channel of a mask Graph (CHANNEL 0 alpha, 1 red, 2 green, 3 blue; 4 the mask
// screen's own value), reversed with REVERSE.

sampler2D Picture : register(s0);
sampler2D MaskTexture : register(s1);

float4 PSMain(float4 diffuse : COLOR0, float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) : COLOR0
{
    float4 colour = tex2D(Picture, uv0) * diffuse;
    float4 mask = tex2D(MaskTexture, uv1);
#if CHANNEL == 0
    float m = mask.a;
#elif CHANNEL == 1
    float m = mask.r;
#elif CHANNEL == 2
    float m = mask.g;
#elif CHANNEL == 3
    float m = mask.b;
#else
    float m = mask.r;
#endif
#if REVERSE
    m = 1.0 - m;
#endif
    colour.a *= m;
    return colour;
}
