// The effect renderer's built-in programs, one source for the six kinds: LIGHTING (normal-mapped
// light), DISTORTION (background offset by the texture's red and green) and ADVANCED (alpha, UV
// distortion, blend textures, flipbook blending, alpha threshold with edge colour). The pixel programs
// fade soft particles against the scene depth. MODEL gives the model renderer's vertex programs: one
// mesh per instance of an instanced draw, placed, tinted and UV-mapped from per-model arrays. SM3=1
// gives the shader-model-3 form for Direct3D 9: constants in fixed registers (the blocks' offsets),
// combined samplers, every vertex input a texture coordinate numbered by its place, and no depth fade
// (that back end has no depth texture).

#ifndef SM3
#define SM3 0
#endif

#define LIT (LIGHTING != 0)
#define DIST (DISTORTION != 0)
#define ADV (ADVANCED != 0)
// PLAIN=1: the unlit pixel program for batches that neither convert colour spaces nor fade against the
// depth; with both off the full program computes the same, but a software rasteriser pays for every
// branch it carries on every pixel.
#ifndef PLAIN
#define PLAIN 0
#endif
// The vertex carries a normal and a tangent (lit and distortion layouts).
#define HAS_FRAME (LIT || DIST)

#if SM3 && MODEL
// Ten models a draw, the blocks' offsets in registers. The per-model arrays are read by the model's
// index in the draw; the pack writer turns those reads into reads through the address register.
row_major float4x4 mCameraProj : register(c0);
row_major float4x4 mModel_Inst[10] : register(c4);
float4 fUV[10] : register(c44);
#if ADV
float4 fAlphaUV[10] : register(c54);
float4 fUVDistortionUV[10] : register(c64);
float4 fBlendUV[10] : register(c74);
float4 fBlendAlphaUV[10] : register(c84);
float4 fBlendUVDistortionUV[10] : register(c94);
float4 flipbookParameter1 : register(c104);
float4 flipbookParameter2 : register(c105);
float4 fFlipbookIndexAndNextRate[10] : register(c106);
float4 fModelAlphaThreshold[10] : register(c116);
float4 fModelColor[10] : register(c126);
float4 mUVInversed : register(c139);
#else
float4 fModelColor[10] : register(c54);
float4 mUVInversed : register(c67);
#endif
struct VS_Input {
  float3 Pos : TEXCOORD0;
  float3 Normal : TEXCOORD1;
  float3 Binormal : TEXCOORD2;
  float3 Tangent : TEXCOORD3;
  float2 UV : TEXCOORD4;
  float4 Color : TEXCOORD5;
  float Index : TEXCOORD6;
};
#elif SM3
row_major float4x4 mCamera : register(c0);
row_major float4x4 mCameraProj : register(c4);
float4 mUVInversed : register(c8);
float4 flipbookParameter1 : register(c9);
float4 flipbookParameter2 : register(c10);
#endif
#if SM3
#if DIST
float4 g_scale : register(c0);
float4 mUVInversedBack : register(c1);
float4 fFlipbookParameter : register(c2);
float4 fUVDistortionParameter : register(c3);
float4 fBlendTextureParameter : register(c4);
#else
float4 fLightDirection : register(c0);
float4 fLightColor : register(c1);
float4 fLightAmbient : register(c2);
float4 fFlipbookParameter : register(c3);
float4 fUVDistortionParameter : register(c4);
float4 fBlendTextureParameter : register(c5);
float4 fCameraFrontDirection : register(c6);
float4 fFalloffParameter : register(c7);
float4 fFalloffBeginColor : register(c8);
float4 fFalloffEndColor : register(c9);
float4 fEmissiveScaling : register(c10);
float4 fEdgeColor : register(c11);
float4 fEdgeParameter : register(c12);
float4 mUVInversedBack : register(c16);
float4 miscFlags : register(c17);
#endif
sampler2D colorSamp : register(s0);
#if LIT
sampler2D normalSamp : register(s1);
#elif DIST
sampler2D backSamp : register(s1);
#endif
#if ADV && (LIT || DIST)
sampler2D alphaSamp : register(s2);
sampler2D uvDistortionSamp : register(s3);
sampler2D blendSamp : register(s4);
sampler2D blendAlphaSamp : register(s5);
sampler2D blendUVDistortionSamp : register(s6);
#elif ADV
sampler2D alphaSamp : register(s1);
sampler2D uvDistortionSamp : register(s2);
sampler2D blendSamp : register(s3);
sampler2D blendAlphaSamp : register(s4);
sampler2D blendUVDistortionSamp : register(s5);
#endif
#define SAMPLE(name, uv) tex2D(name##Samp, uv)
#if !MODEL
struct VS_Input {
  float3 Pos : TEXCOORD0;
  float4 Color : TEXCOORD1;
#if HAS_FRAME
  float4 Normal : TEXCOORD2;
  float4 Tangent : TEXCOORD3;
  float2 UV : TEXCOORD4;
  float2 UV2 : TEXCOORD5;
#if ADV
  float4 AlphaDistUV : TEXCOORD6;
  float2 BlendUV : TEXCOORD7;
  float4 BlendAlphaDistUV : TEXCOORD8;
  float FlipbookIndex : TEXCOORD9;
  float AlphaThreshold : TEXCOORD10;
#endif
#else
  float2 UV : TEXCOORD2;
#if ADV
  float4 AlphaDistUV : TEXCOORD3;
  float2 BlendUV : TEXCOORD4;
  float4 BlendAlphaDistUV : TEXCOORD5;
  float FlipbookIndex : TEXCOORD6;
  float AlphaThreshold : TEXCOORD7;
#endif
#endif
};
#endif

#else
#if MODEL
// Models per draw: the per-model arrays hold one entry each.
#ifndef MODEL_COUNT
#define MODEL_COUNT 40
#endif
// The build reads the per-model arrays from the buffer at the instance's index: the compiler's own
// code copies every array into temporaries on every vertex.
static const int UQ_ARRAYS_IN_PLACE = 1;
cbuffer VS_ConstantBuffer : register(b0) {
  row_major float4x4 mCameraProj;
  row_major float4x4 mModel_Inst[MODEL_COUNT];
  float4 fUV[MODEL_COUNT];
#if ADV
  float4 fAlphaUV[MODEL_COUNT];
  float4 fUVDistortionUV[MODEL_COUNT];
  float4 fBlendUV[MODEL_COUNT];
  float4 fBlendAlphaUV[MODEL_COUNT];
  float4 fBlendUVDistortionUV[MODEL_COUNT];
  float4 flipbookParameter1;
  float4 flipbookParameter2;
  float4 fFlipbookIndexAndNextRate[MODEL_COUNT];
  float4 fModelAlphaThreshold[MODEL_COUNT];
#endif
  float4 fModelColor[MODEL_COUNT];
  float4 fModelLight[3];  // direction, colour, ambient: the pixel programs light from their own block
  float4 mUVInversed;
};
#else
cbuffer VS_ConstantBuffer : register(b0) {
  row_major float4x4 mCamera;
  row_major float4x4 mCameraProj;
  float4 mUVInversed;
  float4 flipbookParameter1;
  float4 flipbookParameter2;
};
#endif

#if DIST
cbuffer PS_ConstanBuffer : register(b0) {
  float4 g_scale;
  float4 mUVInversedBack;
  float4 fFlipbookParameter;
  float4 fUVDistortionParameter;
  float4 fBlendTextureParameter;
  float4 softParticleParam;
  float4 reconstructionParam1;
  float4 reconstructionParam2;
};
#else
cbuffer PS_ConstanBuffer : register(b0) {
  float4 fLightDirection;
  float4 fLightColor;
  float4 fLightAmbient;
  float4 fFlipbookParameter;
  float4 fUVDistortionParameter;
  float4 fBlendTextureParameter;
  float4 fCameraFrontDirection;
  float4 fFalloffParameter;
  float4 fFalloffBeginColor;
  float4 fFalloffEndColor;
  float4 fEmissiveScaling;
  float4 fEdgeColor;
  float4 fEdgeParameter;
  float4 softParticleParam;
  float4 reconstructionParam1;
  float4 reconstructionParam2;
  float4 mUVInversedBack;
  float4 miscFlags;
};
#endif

// Texture slots follow the node parameter collector's order; the depth texture comes last.
Texture2D colorTex : register(t0);
SamplerState colorSamp : register(s0);
#if LIT
Texture2D normalTex : register(t1);
SamplerState normalSamp : register(s1);
#define FIRST_ADV_SLOT 2
#elif DIST
Texture2D backTex : register(t1);
SamplerState backSamp : register(s1);
#define FIRST_ADV_SLOT 2
#else
#define FIRST_ADV_SLOT 1
#endif
#if ADV
#if FIRST_ADV_SLOT == 2
Texture2D alphaTex : register(t2);
SamplerState alphaSamp : register(s2);
Texture2D uvDistortionTex : register(t3);
SamplerState uvDistortionSamp : register(s3);
Texture2D blendTex : register(t4);
SamplerState blendSamp : register(s4);
Texture2D blendAlphaTex : register(t5);
SamplerState blendAlphaSamp : register(s5);
Texture2D blendUVDistortionTex : register(t6);
SamplerState blendUVDistortionSamp : register(s6);
Texture2D depthTex : register(t7);
SamplerState depthSamp : register(s7);
#else
Texture2D alphaTex : register(t1);
SamplerState alphaSamp : register(s1);
Texture2D uvDistortionTex : register(t2);
SamplerState uvDistortionSamp : register(s2);
Texture2D blendTex : register(t3);
SamplerState blendSamp : register(s3);
Texture2D blendAlphaTex : register(t4);
SamplerState blendAlphaSamp : register(s4);
Texture2D blendUVDistortionTex : register(t5);
SamplerState blendUVDistortionSamp : register(s5);
Texture2D depthTex : register(t6);
SamplerState depthSamp : register(s6);
#endif
#else
#if FIRST_ADV_SLOT == 2
Texture2D depthTex : register(t2);
SamplerState depthSamp : register(s2);
#else
Texture2D depthTex : register(t1);
SamplerState depthSamp : register(s1);
#endif
#endif

#if MODEL
struct VS_Input {
  float3 Pos : POSITION0;
  float3 Normal : NORMAL0;
  float3 Binormal : NORMAL1;
  float3 Tangent : NORMAL2;
  float2 UV : TEXCOORD0;
  float4 Color : NORMAL3;
  uint Index : SV_InstanceID;
};
#else
struct VS_Input {
  float3 Pos : POSITION0;
  float4 Color : NORMAL0;
#if HAS_FRAME
  float4 Normal : NORMAL1;
  float4 Tangent : NORMAL2;
  float2 UV : TEXCOORD0;
  float2 UV2 : TEXCOORD1;
#if ADV
  float4 AlphaDistUV : TEXCOORD2;
  float2 BlendUV : TEXCOORD3;
  float4 BlendAlphaDistUV : TEXCOORD4;
  float FlipbookIndex : TEXCOORD5;
  float AlphaThreshold : TEXCOORD6;
#endif
#else
  float2 UV : TEXCOORD0;
#if ADV
  float4 AlphaDistUV : TEXCOORD1;
  float2 BlendUV : TEXCOORD2;
  float4 BlendAlphaDistUV : TEXCOORD3;
  float FlipbookIndex : TEXCOORD4;
  float AlphaThreshold : TEXCOORD5;
#endif
#endif
};
#endif

#define SAMPLE(name, uv) name##Tex.Sample(name##Samp, uv)
#endif

struct VS_Output {
  float4 PosVS : SV_POSITION;
  float4 Color : COLOR0;
  float2 UV : TEXCOORD0;
  float4 PosP : TEXCOORD1;
#if LIT
  float3 WorldN : TEXCOORD2;
  float3 WorldB : TEXCOORD3;
  float3 WorldT : TEXCOORD4;
#elif DIST
  float4 PosU : TEXCOORD2;
  float4 PosR : TEXCOORD3;
#endif
#if ADV
  float4 AlphaDistUV : TEXCOORD5;
  float4 BlendUVs : TEXCOORD6;       // blend UV, blend-alpha UV
  float4 BlendDistNextUV : TEXCOORD7; // blend UV-distortion UV, next flipbook UV
  // Four components: shader model 3 code would put two in the UV's register, and Wine's Direct3D 9
  // passes only the first of two values that share a register to the pixel program.
  float4 RateThreshold : TEXCOORD8;
#if !LIT && !DIST
  float3 FalloffN : TEXCOORD9;  // the world normal of the falloff (models only; zero for quads)
#endif
#endif
};

float FlipV(float v) { return mUVInversed.x + mUVInversed.y * v; }

#if ADV
// Shader model 3 has no trunc.
float Truncate(float x) { return x < 0.0 ? -floor(-x) : floor(x); }

float2 FlipbookCell(float index) {
  float divideX = flipbookParameter1.z;
  float i = Truncate(index);
  float ix = i - divideX * Truncate(i / divideX);
  float iy = Truncate(i / divideX);
  return float2(ix * flipbookParameter2.x + flipbookParameter2.z, iy * flipbookParameter2.y + flipbookParameter2.w);
}

float FlipbookFrame(float i, float n, float loopType) {
  if (loopType == 1.0) return i - n * floor(i / n);
  if (loopType == 2.0) {
    float c = floor(i / n);
    float m = i - n * c;
    return (c - 2.0 * floor(c / 2.0)) != 0.0 ? n - 1.0 - m : m;
  }
  return i;
}

// The next flipbook cell's UV (flipped) for the cell blend, and the blend rate.
float2 FlipbookNextUV(float index, float2 uv, out float rate) {
  float2 nextUV = float2(0.0, 0.0);
  rate = 0.0;
  if (flipbookParameter1.x > 0.0) {
    float f = index;
    rate = frac(f);
    float cur = floor(f);
    float next = cur + 1.0;
    float n = flipbookParameter1.z * flipbookParameter1.w;
    if (flipbookParameter1.y == 0.0) {
      if (next >= n) {
        cur = n - 1.0;
        next = n - 1.0;
      }
    } else {
      cur = FlipbookFrame(cur, n, flipbookParameter1.y);
      next = FlipbookFrame(next, n, flipbookParameter1.y);
    }
    float2 local = uv - FlipbookCell(cur);
    nextUV = local + FlipbookCell(next);
    nextUV.y = FlipV(nextUV.y);
  }
  return nextUV;
}
#endif

#if !MODEL
VS_Output VSMain(VS_Input input) {
  VS_Output output;
  float4 pos = float4(input.Pos, 1.0);
  output.PosVS = mul(pos, mCameraProj);
  output.PosP = output.PosVS;
  output.Color = input.Color;
  output.UV = float2(input.UV.x, FlipV(input.UV.y));
#if HAS_FRAME
  float3 n = (input.Normal.xyz - 0.5) * 2.0;
  float3 t = (input.Tangent.xyz - 0.5) * 2.0;
  float3 b = cross(n, t);
#if LIT
  output.WorldN = n;
  output.WorldB = b;
  output.WorldT = t;
#else
  output.PosU = mul(float4(input.Pos + t, 1.0), mCameraProj);
  output.PosR = mul(float4(input.Pos + b, 1.0), mCameraProj);
#endif
#endif
#if ADV
  output.AlphaDistUV = float4(input.AlphaDistUV.x, FlipV(input.AlphaDistUV.y), input.AlphaDistUV.z, FlipV(input.AlphaDistUV.w));
  output.BlendUVs = float4(input.BlendUV.x, FlipV(input.BlendUV.y), input.BlendAlphaDistUV.x, FlipV(input.BlendAlphaDistUV.y));
  float rate = 0.0;
  float2 nextUV = FlipbookNextUV(input.FlipbookIndex, input.UV, rate);
  output.BlendDistNextUV = float4(input.BlendAlphaDistUV.z, FlipV(input.BlendAlphaDistUV.w), nextUV.x, nextUV.y);
  output.RateThreshold = float4(rate, input.AlphaThreshold, 0.0, 0.0);
#if !LIT && !DIST
  output.FalloffN = float3(0.0, 0.0, 0.0);
#endif
#endif
  return output;
}

#else
float2 RectUV(float2 uv, float4 r) { return float2(uv.x * r.z + r.x, uv.y * r.w + r.y); }
float4 FlippedRectUVs(float2 uv, float4 a, float4 b) {
  float2 p = RectUV(uv, a), q = RectUV(uv, b);
  return float4(p.x, FlipV(p.y), q.x, FlipV(q.y));
}

// The model's index in the draw (written out at every read, which is what the pack writer addresses).
#define MODEL_INDEX input.Index

VS_Output VSMain(VS_Input input) {
  VS_Output output;
  float4x4 M = mModel_Inst[MODEL_INDEX];
  float4 world = mul(float4(input.Pos, 1.0), M);
  output.PosVS = mul(world, mCameraProj);
  output.PosP = output.PosVS;
  output.Color = input.Color * fModelColor[MODEL_INDEX];
  float2 uv = RectUV(input.UV, fUV[MODEL_INDEX]);
  output.UV = float2(uv.x, FlipV(uv.y));
#if LIT
  output.WorldN = normalize(mul(float4(input.Normal, 0.0), M)).xyz;
  output.WorldB = normalize(mul(float4(input.Binormal, 0.0), M)).xyz;
  output.WorldT = normalize(mul(float4(input.Tangent, 0.0), M)).xyz;
#elif DIST
  output.PosU = mul(world + normalize(mul(float4(input.Tangent, 0.0), M)), mCameraProj);
  output.PosR = mul(world + normalize(mul(float4(input.Binormal, 0.0), M)), mCameraProj);
#endif
#if ADV
  output.AlphaDistUV = FlippedRectUVs(input.UV, fAlphaUV[MODEL_INDEX], fUVDistortionUV[MODEL_INDEX]);
  output.BlendUVs = FlippedRectUVs(input.UV, fBlendUV[MODEL_INDEX], fBlendAlphaUV[MODEL_INDEX]);
  float rate = 0.0;
  float2 nextUV = FlipbookNextUV(fFlipbookIndexAndNextRate[MODEL_INDEX].x, uv, rate);
  float2 blendDist = RectUV(input.UV, fBlendUVDistortionUV[MODEL_INDEX]);
  output.BlendDistNextUV = float4(blendDist.x, FlipV(blendDist.y), nextUV.x, nextUV.y);
  output.RateThreshold = float4(rate, fModelAlphaThreshold[MODEL_INDEX].x, 0.0, 0.0);
#if !LIT && !DIST
  output.FalloffN = normalize(mul(float4(input.Normal, 0.0), M)).xyz;
#endif
#endif
  return output;
}
#endif

// ---- Pixel programs -------------------------------------------------------------------------------------

float3 LinearToSRGB(float3 c) {
  return max(1.055 * pow(max(abs(c), 1.1920929e-07), 0.416666657) - 0.055, 0.0);
}

float3 SRGBToLinear(float3 c) {
  return min(c, c * (c * (c * 0.305306017 + 0.682171106) + 0.0125228781));
}

float SoftParticleFade(float4 posP, bool flipBack) {
#if SM3
  return 1.0;
#else
  if (softParticleParam.w == 0.0) return 1.0;
  float3 q = posP.xyz / posP.w;
  float2 depthUV = float2((q.x + 1.0) * 0.5, 1.0 - (q.y + 1.0) * 0.5);
  if (flipBack) depthUV.y = mUVInversedBack.x + mUVInversedBack.y * depthUV.y;
  float z0 = SAMPLE(depth, depthUV).x * reconstructionParam1.x + reconstructionParam1.y;
  float z1 = q.z;
  float d0 = (z0 * reconstructionParam2.w - reconstructionParam2.y) / (reconstructionParam2.x - z0 * reconstructionParam2.z);
  float d1 = (z1 * reconstructionParam2.w - reconstructionParam2.y) / (reconstructionParam2.x - z1 * reconstructionParam2.z);
  float s = d0 > 0.0 ? 1.0 : (d0 < 0.0 ? -1.0 : 0.0);
  float scene = d0 * s;
  float particle = d1 * s;
  return saturate(min((particle - softParticleParam.z) / softParticleParam.y, (scene - particle) / softParticleParam.x));
#endif
}

#if DIST
float2 BackgroundUV(VS_Output input, float2 d) {
  float2 p = input.PosP.xy / input.PosP.w;
  float2 pt = input.PosU.xy / input.PosU.w;
  float2 pb = input.PosR.xy / input.PosR.w;
  float2 s = p + (pt - p) * d.x + (pb - p) * d.y;
  float v = 1.0 - (s.y + 1.0) * 0.5;
  return float2((s.x + 1.0) * 0.5, mUVInversedBack.x + mUVInversedBack.y * v);
}
#endif

#if ADV
float2 DistortionOffset(float2 e) {
  e = e * 2.0 - 1.0;
  return float2(e.x, fUVDistortionParameter.z - fUVDistortionParameter.w * e.y);
}
#endif

float4 PSMain(VS_Output input) : SV_TARGET {
#if DIST && !ADV
  float4 c = SAMPLE(color, input.UV);
  float a = c.a * input.Color.a * SoftParticleFade(input.PosP, false);
  if (a == 0.0) discard;
  float2 d = (c.rg * 2.0 - 1.0) * input.Color.rg * g_scale.x;
  return float4(SAMPLE(back, BackgroundUV(input, d)).rgb, a);
#elif DIST && ADV
  float2 offset = DistortionOffset(SAMPLE(uvDistortion, input.AlphaDistUV.zw).rg) * fUVDistortionParameter.x;
  float4 c = SAMPLE(color, input.UV + offset);
  float2 d = c.rg;
  float a = c.a * input.Color.a;
  if (fFlipbookParameter.x > 0.0 && fFlipbookParameter.y == 1.0) {
    float4 c2 = SAMPLE(color, input.BlendDistNextUV.zw + offset);
    d = lerp(d, c2.rg * input.Color.rg, input.RateThreshold.x);
    a = lerp(a, c2.a * input.Color.a, input.RateThreshold.x);
  }
  float4 m = SAMPLE(alpha, input.AlphaDistUV.xy + offset);
  a = a * m.a * m.r;
  if (a <= max(input.RateThreshold.y, 0.0)) discard;
  float2 blendOffset = DistortionOffset(SAMPLE(blendUVDistortion, input.BlendDistNextUV.xy).rg) * fUVDistortionParameter.y;
  float4 bc = SAMPLE(blend, input.BlendUVs.xy + blendOffset);
  float4 ba = SAMPLE(blendAlpha, input.BlendUVs.zw + blendOffset);
  float w = ba.a * ba.r * bc.a;
  float mode = fBlendTextureParameter.x;
  if (mode == 0.0) d = lerp(d, bc.rg, w);
  else if (mode == 1.0) d = d + bc.rg * w;
  else if (mode == 2.0) d = d - bc.rg * w;
  else if (mode == 3.0) d = d * bc.rg * w;
  d = (d * 2.0 - 1.0) * input.Color.rg * g_scale.x;
  float3 back = SAMPLE(back, BackgroundUV(input, d)).rgb;
  return float4(back, a * SoftParticleFade(input.PosP, false));
#elif !ADV && PLAIN
  float4 c = SAMPLE(color, input.UV) * input.Color;
  if (c.a == 0.0) discard;
  return float4(c.rgb * fEmissiveScaling.x, c.a);
#elif !ADV
  bool convert = miscFlags.x != 0.0;
  float4 c = SAMPLE(color, input.UV);
  if (convert) c.rgb = LinearToSRGB(c.rgb);
  c = c * input.Color;
  c.a = c.a * SoftParticleFade(input.PosP, true);
  if (c.a == 0.0) discard;
  float3 rgb = c.rgb;
#if LIT
  float3 v = (SAMPLE(normal, input.UV).rgb - 0.5) * 2.0;
  float3 N = normalize(v.x * input.WorldT + v.y * input.WorldB + v.z * input.WorldN);
  float3 light = max(dot(fLightDirection.xyz, N), 0.0) * fLightColor.rgb + fLightAmbient.rgb;
  rgb = light * rgb;
#endif
  rgb = rgb * fEmissiveScaling.x;
  if (convert) rgb = SRGBToLinear(rgb);
  return float4(rgb, c.a);
#else
  bool convert = miscFlags.x != 0.0;
  float2 e = SAMPLE(uvDistortion, input.AlphaDistUV.zw).rg;
  if (convert) e = LinearToSRGB(float3(e, 0.0)).xy;
  float2 offset = DistortionOffset(e) * fUVDistortionParameter.x;
  float4 c = SAMPLE(color, input.UV + offset);
  if (convert) c.rgb = LinearToSRGB(c.rgb);
  c = c * input.Color;
#if LIT
  float3 v = (SAMPLE(normal, input.UV + offset).rgb - 0.5) * 2.0;
  float3 N = normalize(v.x * input.WorldT + v.y * input.WorldB + v.z * input.WorldN);
#endif
  if (fFlipbookParameter.x > 0.0 && fFlipbookParameter.y == 1.0) {
    float4 c2 = SAMPLE(color, input.BlendDistNextUV.zw + offset);
    if (convert) c2.rgb = LinearToSRGB(c2.rgb);
    c = lerp(c, c2 * input.Color, input.RateThreshold.x);
  }
  float4 m = SAMPLE(alpha, input.AlphaDistUV.xy + offset);
  float mr = m.r;
  if (convert) mr = LinearToSRGB(float3(mr, 0.0, 0.0)).x;
  c.a = c.a * m.a * mr;
  float2 e2 = SAMPLE(blendUVDistortion, input.BlendDistNextUV.xy).rg;
  if (convert) e2 = LinearToSRGB(float3(e2, 0.0)).xy;
  float2 blendOffset = DistortionOffset(e2) * fUVDistortionParameter.y;
  float4 bc = SAMPLE(blend, input.BlendUVs.xy + blendOffset);
  if (convert) bc.rgb = LinearToSRGB(bc.rgb);
  float4 ba = SAMPLE(blendAlpha, input.BlendUVs.zw + blendOffset);
  float bar = ba.r;
  if (convert) bar = LinearToSRGB(float3(bar, 0.0, 0.0)).x;
  float w = ba.a * bar * bc.a;
  float mode = fBlendTextureParameter.x;
  if (mode == 0.0) c.rgb = lerp(c.rgb, bc.rgb, w);
  else if (mode == 1.0) c.rgb = c.rgb + bc.rgb * w;
  else if (mode == 2.0) c.rgb = c.rgb - bc.rgb * w;
  else if (mode == 3.0) c.rgb = c.rgb * bc.rgb * w;
#if LIT
  float3 light = max(dot(fLightDirection.xyz, N), 0.0) * fLightColor.rgb + fLightAmbient.rgb;
  c.rgb = c.rgb * light;
  float3 falloffN = N;
#else
  float3 falloffN = input.FalloffN;
#endif
  // Falloff: a colour between the end and begin colours by how squarely the surface faces the camera.
  if (fFalloffParameter.x == 1.0) {
    float k = saturate(dot(normalize(-fCameraFrontDirection.xyz), normalize(falloffN)));
    float4 fc = fFalloffEndColor + pow(k, fFalloffParameter.z) * (fFalloffBeginColor - fFalloffEndColor);
    if (fFalloffParameter.y == 0.0) c.rgb = c.rgb + fc.rgb;
    else if (fFalloffParameter.y == 1.0) c.rgb = c.rgb - fc.rgb;
    else if (fFalloffParameter.y == 2.0) c.rgb = c.rgb * fc.rgb;
    c.a = c.a * fc.a;
  }
  c.a = c.a * SoftParticleFade(input.PosP, true);
  float threshold = input.RateThreshold.y;
  if (c.a <= max(threshold, 0.0)) discard;
  float g = ceil(c.a - threshold - fEdgeParameter.x);
  float3 edge = fEdgeColor.rgb * fEdgeParameter.y;
  float3 rgb = edge + g * (c.rgb * fEmissiveScaling.x - edge);
  if (convert) rgb = SRGBToLinear(rgb);
  return float4(rgb, c.a);
#endif
}
