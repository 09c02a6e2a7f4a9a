// Live2D drawing: a drawable's triangles in model space projected by one matrix, texture colours
// premultiplied by alpha. Clipping masks are drawn first into one channel of a mask texture (the
// channel vector picks it); masked drawables then read that channel at their clip-space place.
// D3D9=1 builds the shader model 2 form; MODE picks the pixel shader (0 mask set-up, 1 plain,
// 2 masked, 3 masked inverted); SETUP_MASK=1 the vertex shader of the mask set-up.

#ifndef D3D9
#define D3D9 0
#endif
#ifndef MODE
#define MODE 1
#endif
#ifndef SETUP_MASK
#define SETUP_MASK 0
#endif

#if D3D9
float4x4 Projection : register(c0);
float4x4 ClipMatrix : register(c4);
float4 BaseColor : register(c0);
float4 ChannelFlag : register(c1);
sampler2D MainTexture : register(s0);
sampler2D MaskTexture : register(s1);
#define SAMPLE_MAIN(uv) tex2D(MainTexture, uv)
#define SAMPLE_MASK(uv) tex2D(MaskTexture, uv)
#define OUT_POSITION POSITION
#define OUT_TARGET COLOR0
#else
cbuffer Live2DConstants : register(b0) {
  float4x4 Projection;
  float4x4 ClipMatrix;
  float4 BaseColor;
  float4 ChannelFlag;
};
Texture2D MainTexture : register(t0);
Texture2D MaskTexture : register(t1);
SamplerState MainSampler : register(s0);
#define SAMPLE_MAIN(uv) MainTexture.Sample(MainSampler, uv)
#define SAMPLE_MASK(uv) MaskTexture.Sample(MainSampler, uv)
#define OUT_POSITION SV_POSITION
#define OUT_TARGET SV_TARGET
#endif

struct VS_INPUT {
  float2 Position : POSITION0;
  float2 UV : TEXCOORD0;
};

struct VS_OUTPUT {
  float4 Position : OUT_POSITION;
  float2 UV : TEXCOORD0;
  float4 ClipPosition : TEXCOORD1;
};

// What the pixel shader reads: shader model 2 cannot read the position.
struct PS_INPUT {
#if !D3D9
  float4 Position : SV_POSITION;
#endif
  float2 UV : TEXCOORD0;
  float4 ClipPosition : TEXCOORD1;
};

VS_OUTPUT VSMain(VS_INPUT input) {
  VS_OUTPUT output;
  const float4 position = float4(input.Position, 0.0, 1.0);
#if SETUP_MASK
  output.Position = mul(position, ClipMatrix);
  output.ClipPosition = output.Position;
#else
  output.Position = mul(position, Projection);
  output.ClipPosition = mul(position, ClipMatrix);
#endif
  // Texture rows run downwards, the model's v upwards.
  output.UV = float2(input.UV.x, 1.0 - input.UV.y);
  return output;
}

float4 PSMain(PS_INPUT input) : OUT_TARGET {
#if MODE == 0
  return ChannelFlag * SAMPLE_MAIN(input.UV).a;
#else
  float4 color = SAMPLE_MAIN(input.UV) * BaseColor;
  color.rgb *= color.a;
#if MODE >= 2
  const float2 at = input.ClipPosition.xy / input.ClipPosition.w;
  const float4 mask = SAMPLE_MASK(float2(at.x * 0.5 + 0.5, 0.5 - at.y * 0.5)) * ChannelFlag;
  const float coverage = mask.r + mask.g + mask.b + mask.a;
#if MODE == 3
  color *= 1.0 - coverage;
#else
  color *= coverage;
#endif
#endif
  return color;
#endif
}
