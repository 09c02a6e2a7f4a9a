// Material shader generator: the fixed fragments of both targets (Direct3D 9 shader model 3, Direct3D 11
// shader model 4), the function libraries, and the assembly of one material's two texts. The register
// numbers written here are the ones the material loaders size their constant buffers from.
// Calls: MaterialFile only.

#include "PyMaterialShaderGenerator.h"

#include <algorithm>
#include <cstdio>

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------

// Registers per gradient uniform: the counts, eight colour keys and four pairs of alpha keys.
constexpr int32_t MATERIAL_GRADIENT_REGISTERS = 13;
// First custom-data interpolator of the vertex output (after PosP at TEXCOORD6).
constexpr int32_t MATERIAL_CUSTOM_OUTPUT_BASE = 7;

// ---- Fragments --------------------------------------------------------------------------------------

static const char *const VS_OUTPUT = R"(struct VS_Output
{
	float4 Position : SV_POSITION;
	C_LINEAR C_CENTROID float4 VColor : COLOR;
	C_LINEAR C_CENTROID float2 UV1 : TEXCOORD0;
	C_LINEAR C_CENTROID float2 UV2 : TEXCOORD1;
	float3 WorldP : TEXCOORD2;
	float3 WorldN : TEXCOORD3;
	float3 WorldT : TEXCOORD4;
	float3 WorldB : TEXCOORD5;
	float4 PosP : TEXCOORD6;
)";

// These lines are plain HLSL comments until Generate replaces them with custom-data outputs. For a
// material without custom data they stay as they are and do no harm.
static const char *const VS_OUTPUT_TAGS = "\t//$C_OUT1$\n\t//$C_OUT2$\n";

// The semantics pair with the loaders' standard vertex elements: NORMAL0 to NORMAL2 are the three
// byte-packed values at offsets 12, 16 and 20. The two tags become TEXCOORD inputs when the
// material has custom data.
static const char *const STANDARD_HEADER = R"(struct VS_Input
{
	float3 Pos : POSITION0;
	float4 Color : NORMAL0;
	float4 Normal : NORMAL1;
	float4 Tangent : NORMAL2;
	float2 UV1 : TEXCOORD0;
	float2 UV2 : TEXCOORD1;
	//$C_IN1$
	//$C_IN2$
};
)";

// This matches the 24-byte vertex: no normal, no tangent and a single texture coordinate.
static const char *const SIMPLE_HEADER = R"(struct VS_Input
{
	float3 Pos : POSITION0;
	float4 Color : NORMAL0;
	float2 UV : TEXCOORD0;
};
)";

// The struct is left open, because the instance index that follows the colour differs between the
// targets; the constructor appends it and the closing brace.
static const char *const MODEL_HEADER = R"(struct VS_Input
{
	float3 Pos : POSITION0;
	float3 Normal : NORMAL0;
	float3 Binormal : NORMAL1;
	float3 Tangent : NORMAL2;
	float2 UV : TEXCOORD0;
	float4 Color : NORMAL3;
)";

// The block fills c0 to c10, which is 11 registers or the loaders' 176 bytes. It stays open so
// that Generate can add uniforms and gradients before writing the closing brace.
static const char *const STANDARD_CONSTANTS = R"(cbuffer VSConstantBuffer : register(b0) {
float4x4 mCamera : register(c0);
float4x4 mProj : register(c4);
float4 mUVInversed : register(c8);
float4 predefined_uniform : register(c9);
float4 cameraPosition : register(c10);
)";

// The constant holds an offset and a factor for each function: offset 1 and factor -1 turn v =
// 0.25 into 0.75. CalcDepthFade returns a plain 1.0, as the vertex stage does no depth fetch, yet
// the same material code has to compile in both stages.
static const char *const VERTEX_UTILITIES = R"(float2 GetUV(float2 uv)
{
	uv.y = mUVInversed.x + mUVInversed.y * uv.y;
	return uv;
}
float2 GetUVBack(float2 uv)
{
	uv.y = mUVInversed.z + mUVInversed.w * uv.y;
	return uv;
}
float CalcDepthFade(float2 screenUV, float meshZ, float softParticleParam) { return 1.0; }
)";

static const char *const MAIN_OPEN = R"(VS_Output main(const VS_Input Input)
{
	VS_Output Output = (VS_Output)0;
)";

// This tail reads worldNormal, so it has to follow the standard or simple part that declares it.
// screenUV and meshZ are zero here and exist so that material code naming them compiles; the pixel
// main computes real values under the same names.
static const char *const MAIN_TAIL = R"(	float3 pixelNormalDir = worldNormal;
	float4 vcolor = Input.Color;
	float2 screenUV = float2(0.0, 0.0);
	float meshZ = 0.0;
)";

static const char *const STANDARD_MAIN = R"(	float3 worldPos = Input.Pos;
	float3 worldNormal = (Input.Normal.xyz - float3(0.5, 0.5, 0.5)) * 2.0;
	float3 worldTangent = (Input.Tangent.xyz - float3(0.5, 0.5, 0.5)) * 2.0;
	float3 worldBinormal = cross(worldNormal, worldTangent);
	float3 objectScale = float3(1.0, 1.0, 1.0);
	float2 uv1 = Input.UV1;
	float2 uv2 = Input.UV2;
	Output.WorldN = worldNormal;
	Output.WorldB = worldBinormal;
	Output.WorldT = worldTangent;
)";

// The simple vertex has no tangent frame, so zero vectors stand in for it, and uv1 and uv2 share
// the one coordinate. The local names equal those of the standard main, which lets the same
// material code and the same end fragment follow.
static const char *const SIMPLE_MAIN = R"(	float3 worldPos = Input.Pos;
	float3 worldNormal = float3(0.0, 0.0, 0.0);
	float3 worldBinormal = float3(0.0, 0.0, 0.0);
	float3 worldTangent = float3(0.0, 0.0, 0.0);
	float3 objectScale = float3(1.0, 1.0, 1.0);
	float2 uv1 = Input.UV;
	float2 uv2 = Input.UV;
	Output.WorldN = worldNormal;
	Output.WorldB = worldBinormal;
	Output.WorldT = worldTangent;
)";

// Input.Index selects the instance's matrix, UV rectangle and colour. The rectangle holds the
// offset in xy and the size in zw: with (0.5, 0, 0.5, 1) a u of 0 to 1 lands in 0.5 to 1, while
// uv2 stays unscaled. objectScale is the length of each transformed unit axis, taken from the
// matrix before the directions lose their scale through normalize.
static const char *const MODEL_MAIN = R"(VS_Output main(const VS_Input Input)
{
	VS_Output Output = (VS_Output)0;
	float4x4 matModel = mModel[Input.Index];
	float4 uv = fUV[Input.Index];
	float4 modelColor = fModelColor[Input.Index] * Input.Color;
	float3 worldPos = mul(matModel, float4(Input.Pos, 1.0)).xyz;
	float3x3 matRotModel = (float3x3)matModel;
	float3 worldNormal = normalize(mul(matRotModel, Input.Normal));
	float3 worldBinormal = normalize(mul(matRotModel, Input.Binormal));
	float3 worldTangent = normalize(mul(matRotModel, Input.Tangent));
	float3 objectScale = float3(length(mul(matRotModel, float3(1.0, 0.0, 0.0))), length(mul(matRotModel, float3(0.0, 1.0, 0.0))), length(mul(matRotModel, float3(0.0, 0.0, 1.0))));
	float2 uv1 = Input.UV * uv.zw + uv.xy;
	float2 uv2 = Input.UV;
	float3 pixelNormalDir = worldNormal;
	float4 vcolor = modelColor;
	float2 screenUV = float2(0.0, 0.0);
	float meshZ = 0.0;
)";

// worldPositionOffset is not declared by these fragments; the material code in front has to define
// it. PosP repeats the clip-space position as an ordinary interpolator, because the pixel stage
// derives screenUV and meshZ from it.
static const char *const STANDARD_END = R"(	worldPos = worldPos + worldPositionOffset;
	float4 cameraPos = mul(mCamera, float4(worldPos, 1.0));
	cameraPos = cameraPos / cameraPos.w;
	Output.Position = mul(mProj, cameraPos);
	Output.WorldP = worldPos;
	Output.VColor = Input.Color;
	Output.UV1 = uv1;
	Output.UV2 = uv2;
	Output.PosP = Output.Position;
	return Output;
}
)";

// The model block holds one combined camera and projection matrix, so a single multiply does the
// work. Unlike the standard path, the normal, binormal and tangent are written after the material
// code and carry its changes.
static const char *const MODEL_END = R"(	worldPos = worldPos + worldPositionOffset;
	Output.Position = mul(mCameraProj, float4(worldPos, 1.0));
	Output.WorldP = worldPos;
	Output.WorldN = worldNormal;
	Output.WorldB = worldBinormal;
	Output.WorldT = worldTangent;
	Output.VColor = modelColor;
	Output.UV1 = uv1;
	Output.UV2 = uv2;
	Output.PosP = Output.Position;
	return Output;
}
)";

// The text begins inside PS_Input, whose opening the constructor writes per target, and ends
// inside the constant buffer, which Generate fills and closes. The interpolators have to keep the
// semantics and types of the vertex output.
static const char *const PIXEL_INPUT = R"(	C_LINEAR C_CENTROID float4 VColor : COLOR;
	C_LINEAR C_CENTROID float2 UV1 : TEXCOORD0;
	C_LINEAR C_CENTROID float2 UV2 : TEXCOORD1;
	float3 WorldP : TEXCOORD2;
	float3 WorldN : TEXCOORD3;
	float3 WorldT : TEXCOORD4;
	float3 WorldB : TEXCOORD5;
	float4 PosP : TEXCOORD6;
	//$C_PIN1$
	//$C_PIN2$
};
cbuffer PSConstantBuffer : register(b0) {
)";

// The same two functions as in the vertex stage, reading the pixel block's own constant at c0. The
// text stops inside CalcDepthFade because the depth fetch that comes next is written differently
// for each target.
static const char *const PIXEL_UV = R"(float2 GetUV(float2 uv)
{
	uv.y = mUVInversedBack.x + mUVInversedBack.y * uv.y;
	return uv;
}
float2 GetUVBack(float2 uv)
{
	uv.y = mUVInversedBack.z + mUVInversedBack.w * uv.y;
	return uv;
}
float CalcDepthFade(float2 screenUV, float meshZ, float softParticleParam)
{
)";

// Both depths go through the same conversion, and the sign step makes the background depth
// positive. The fade is their difference over the distance: a background at 10, a surface at 9 and
// a distance of 4 give 0.25. In the diffuse term the 3.14 of lightScale cancels the division by
// 3.14. The last line turns clip coordinates into texture coordinates with y downwards, so (-1, 1)
// becomes (0, 0).
static const char *const PIXEL_DEPTH_FADE = R"(	float distance = softParticleParam * predefined_uniform.y;
	float2 rescale = reconstructionParam1.xy;
	float4 params = reconstructionParam2;
	float2 zs = float2(backgroundZ * rescale.x + rescale.y, meshZ);
	float2 depth = (zs * params.w - params.y) / (params.x - zs * params.z);
	depth = depth * sign(depth.x);
	return clamp((depth.x - depth.y) / distance, 0.0, 1.0);
}
#ifdef _MATERIAL_LIT_
#define lightScale 3.14
float calcD_GGX(float roughness, float dotNH)
{
	float alpha = roughness * roughness;
	float alphaSqr = alpha * alpha;
	float denom = dotNH * dotNH * (alphaSqr - 1.0) + 1.0;
	return (alpha / denom) * (alpha / denom) / 3.14159;
}
float calcF(float F0, float dotLH)
{
	return F0 + (1.0 - F0) * pow(1.0 - dotLH, 5.0);
}
float calcG_Schlick(float roughness, float dotNV, float dotNL)
{
	float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
	float gV = dotNV * (1.0 - k) + k;
	float gL = dotNL * (1.0 - k) + k;
	return 1.0 / (gV * gL);
}
float calcLightingGGX(float3 N, float3 V, float3 L, float roughness, float F0)
{
	float3 H = normalize(V + L);
	float dotNL = saturate(dot(N, L));
	float dotLH = saturate(dot(L, H));
	float dotNH = saturate(dot(N, H)) - 0.001;
	float dotNV = saturate(dot(N, V)) + 0.001;
	float D = calcD_GGX(roughness, dotNH);
	float F = calcF(F0, dotLH);
	float G = calcG_Schlick(roughness, dotNV, dotNL);
	return dotNL * D * F * G / 4.0;
}
float3 calcDirectionalLightDiffuseColor(float3 diffuseColor, float3 normal, float3 lightDir, float ao)
{
	float NoL = dot(normal, lightDir);
	float3 color = lightColor.xyz * lightScale * max(NoL, 0.0) * ao / 3.14;
	return color * diffuseColor;
}
#endif
float4 main(const PS_Input Input) : SV_Target
{
	float2 uv1 = Input.UV1;
	float2 uv2 = Input.UV2;
	float3 worldPos = Input.WorldP;
	float3 worldNormal = Input.WorldN;
	float3 worldBinormal = Input.WorldB;
	float3 worldTangent = Input.WorldT;
	float3 objectScale = float3(1.0, 1.0, 1.0);
	float3 pixelNormalDir = worldNormal;
	float4 vcolor = Input.VColor;
	float2 screenUV = Input.PosP.xy / Input.PosP.w;
	float meshZ = Input.PosP.z / Input.PosP.w;
	screenUV.xy = float2(screenUV.x + 1.0, 1.0 - screenUV.y) * 0.5;
)";

// opacityMask and opacity come from the material code. A value of exactly zero is dropped as well.
static const char *const DISCARD = R"(	if (opacityMask <= 0.0) discard;
	if (opacity <= 0.0) discard;
)";

// metallic blends between the specular and diffuse results: 0 gives pure diffuse, 1 pure specular.
// Ambient light is added whatever metallic is, and emissive comes last, outside the light terms.
// The material code has to define baseColor, roughness, metallic, ambientOcclusion, emissive and
// opacity.
static const char *const LIT_END = R"(	float3 viewDir = normalize(cameraPosition.xyz - worldPos);
	float3 diffuse = calcDirectionalLightDiffuseColor(baseColor, pixelNormalDir, lightDirection.xyz, ambientOcclusion);
	float3 specular = lightColor.xyz * lightScale * calcLightingGGX(pixelNormalDir, viewDir, lightDirection.xyz, roughness, 0.9);
	float4 Output = float4(metallic * specular + (1.0 - metallic) * diffuse + baseColor * lightAmbientColor.xyz * ambientOcclusion, opacity);
	Output.xyz = Output.xyz + emissive.xyz;
)";

static const char *const UNLIT_END = "\tfloat4 Output = float4(emissive, opacity);\n";

// ConvertToScreen belongs to the colour-space library, so that library has to stand before main in
// the text. The brace closes main.
static const char *const SCREEN_RETURN = "\treturn ConvertToScreen(Output);\n}\n";

// The normal is turned into camera space and its xy shifts the screen coordinate by refraction -
// 1. At refraction 1 nothing moves; at 1.2 a dir.x of 0.5 shifts u by 0.1. y is negated because
// texture coordinates run downwards. cameraMat is declared just for the refraction pass.
static const char *const REFRACTION_START = R"(	float airRefraction = 1.0;
	float3 dir = mul((float3x3)cameraMat, pixelNormalDir);
	dir.y = -dir.y;
	float2 distortUV = dir.xy * (refraction - airRefraction);
	distortUV = distortUV + screenUV;
	distortUV = GetUVBack(distortUV);
)";

// Sampling walks over the eight keys and ignores the counts. A step whose end lies before t has
// fully applied, and one that starts after t adds nothing, so positions have to rise through all
// eight keys and unused keys have to lie beyond 1. With keys at 0 and 1, t = 0.25 mixes in a
// quarter of the second. GradientParameter takes its 13 values in the order in which Generate
// numbers the registers.
static const char *const GRADIENT_LIBRARY = R"(float LinearStep(float s, float e, float v)
{
	return clamp((v - s) / (e - s), 0.0, 1.0);
}
struct Gradient
{
	int colorCount;
	int alphaCount;
	int reserved1;
	int reserved2;
#ifdef PYL__OPENGL2__
	float4 c1;
	float4 c2;
	float4 c3;
	float4 c4;
	float4 c5;
	float4 c6;
	float4 c7;
	float4 c8;
	float2 a1;
	float2 a2;
	float2 a3;
	float2 a4;
	float2 a5;
	float2 a6;
	float2 a7;
	float2 a8;
#else
	float4 colors[8];
	float2 alphas[8];
#endif
};
float4 SampleGradient(Gradient gradient, float t)
{
	float t_clamp = clamp(t, 0.0, 1.0);
	float3 color = gradient.colors[0].xyz;
	for (int i = 1; i < 8; i++)
	{
		color = LERP(color, gradient.colors[i].xyz, LinearStep(gradient.colors[i - 1].w, gradient.colors[i].w, t_clamp));
	}
	float alpha = gradient.alphas[0].x;
	for (int j = 1; j < 8; j++)
	{
		alpha = LERP(alpha, gradient.alphas[j].x, LinearStep(gradient.alphas[j - 1].y, gradient.alphas[j].y, t_clamp));
	}
	return float4(color, alpha);
}
Gradient GradientParameter(float4 param_v, float4 param_c1, float4 param_c2, float4 param_c3, float4 param_c4, float4 param_c5, float4 param_c6, float4 param_c7, float4 param_c8, float4 param_a1, float4 param_a2, float4 param_a3, float4 param_a4)
{
	Gradient g;
	g.colorCount = int(param_v.x);
	g.alphaCount = int(param_v.y);
	g.reserved1 = int(param_v.z);
	g.reserved2 = int(param_v.w);
	g.colors[0] = param_c1;
	g.colors[1] = param_c2;
	g.colors[2] = param_c3;
	g.colors[3] = param_c4;
	g.colors[4] = param_c5;
	g.colors[5] = param_c6;
	g.colors[6] = param_c7;
	g.colors[7] = param_c8;
	g.alphas[0] = param_a1.xy;
	g.alphas[1] = param_a1.zw;
	g.alphas[2] = param_a2.xy;
	g.alphas[3] = param_a2.zw;
	g.alphas[4] = param_a3.xy;
	g.alphas[5] = param_a3.zw;
	g.alphas[6] = param_a4.xy;
	g.alphas[7] = param_a4.zw;
	return g;
}
)";

// Each block blends the random values of a cell's four corners with a smoothed weight. Three
// layers are summed with cell sizes 1, 2 and 4 and weights 0.125, 0.25 and 0.5, so the coarsest
// counts most and the sum stays within 0.875.
static const char *const NOISE_LIBRARY = R"(float Rand2(float2 n)
{
	return FRAC(sin(dot(n, float2(12.9898, 78.233))) * 43758.5453123);
}
float SimpleNoise_Block(float2 p)
{
	float2 i = floor(p);
	float2 f = FRAC(p);
	f = f * f * (3.0 - 2.0 * f);
	float x0 = LERP(Rand2(i + float2(0.0, 0.0)), Rand2(i + float2(1.0, 0.0)), f.x);
	float x1 = LERP(Rand2(i + float2(0.0, 1.0)), Rand2(i + float2(1.0, 1.0)), f.x);
	return LERP(x0, x1, f.y);
}
float SimpleNoise(float2 uv, float scale)
{
	float ret = 0.0;
	for (int i = 0; i < 3; i++)
	{
		float duration = pow(2.0, float(i));
		float intensity = pow(0.5, float(3 - i));
		ret = ret + SimpleNoise_Block(uv * scale / duration) * intensity;
	}
	return ret;
}
)";

// The functions read the light constants of the pixel block, so they have to be written after that
// block is closed.
static const char *const LIGHT_LIBRARY_PIXEL = R"(float3 GetLightDirection() { return lightDirection.xyz; }
float3 GetLightColor() { return lightColor.xyz; }
float3 GetLightAmbientColor() { return lightAmbientColor.xyz; }
)";

// The vertex block has no light constants; returning zeros keeps material code that calls these
// functions compiling in the vertex stage.
static const char *const LIGHT_LIBRARY_VERTEX = R"(float3 GetLightDirection() { return float3(0, 0, 0); }
float3 GetLightColor() { return float3(0, 0, 0); }
float3 GetLightAmbientColor() { return float3(0, 0, 0); }
)";

// Both conversions in three and four components (alpha kept). The library's own callers pass the
// colour part, which only the three-component form takes, so their calls need no choice of overload.
static const char *const COLOR_SPACE_LIBRARY = R"(#define FLT_EPSILON 1.192092896e-07
float3 PositivePow(float3 base, float3 power)
{
	return pow(max(abs(base), float3(FLT_EPSILON, FLT_EPSILON, FLT_EPSILON)), power);
}
half3 SRGBToLinear(half3 c)
{
	return min(c, c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878));
}
half4 SRGBToLinear(half4 c)
{
	return half4(SRGBToLinear(c.rgb), c.a);
}
half3 LinearToSRGB(half3 c)
{
	return max(1.055 * PositivePow(c, 0.416666667) - 0.055, 0.0);
}
half4 LinearToSRGB(half4 c)
{
	return half4(LinearToSRGB(c.rgb), c.a);
}
float4 ConvertFromSRGBTexture(float4 c)
{
	if (predefined_uniform.z == 0.0) return c;
	return float4(LinearToSRGB(c.rgb), c.a);
}
float4 ConvertToScreen(float4 c)
{
	if (predefined_uniform.z == 0.0) return c;
	return float4(SRGBToLinear(c.rgb), c.a);
}
)";

// ---- Internal functions -----------------------------------------------------------------------------

static bool Generator_Requires(const MaterialFile &material, int32_t library) {
  return std::find(material.requiredLibraries.begin(), material.requiredLibraries.end(), library) !=
         material.requiredLibraries.end();
}

static std::string Generator_Float(float value) {
  char text[64];
  // %f gives six decimals, so 1 becomes 1.000000 and reads as a float literal in the shader. The
  // largest float needs 39 digits before the point, which still fits the 64 characters.
  std::snprintf(text, sizeof(text), "%f", double(value));
  return text;
}

// ---- MaterialShaderGenerator ------------------------------------------------------------------------

MaterialShaderGenerator::MaterialShaderGenerator(int32_t target) : target_(target) {
  // The target is the one thing that changes these fragments, so they are joined once per
  // generator; choices that depend on the material wait until Generate.
  const bool dx11 = target == MATERIAL_TARGET_DX11;
  // The libraries are written with MOD, FRAC and LERP and the structs with Direct3D 11 semantics.
  // For Direct3D 9 the interpolation modifiers become empty and the SV_ names turn into the older
  // POSITION and COLOR, so one source text serves both targets.
  fragments_[FRAGMENT_DEFINES] = std::string("#define MOD fmod\n#define FRAC frac\n#define LERP lerp\n") +
                                 (dx11 ? "#define C_LINEAR linear\n#define C_CENTROID centroid\n"
                                       : "#define C_LINEAR\n#define C_CENTROID\n#define POSITION0 POSITION\n"
                                         "#define SV_POSITION POSITION\n#define SV_Target COLOR\n");
  fragments_[FRAGMENT_VERTEX_UTILITIES] = VERTEX_UTILITIES;
  fragments_[FRAGMENT_STANDARD_VERTEX_HEADER] =
      std::string(STANDARD_HEADER) + VS_OUTPUT + VS_OUTPUT_TAGS + "};\n" + STANDARD_CONSTANTS;
  fragments_[FRAGMENT_SIMPLE_VERTEX_HEADER] = std::string(SIMPLE_HEADER) + VS_OUTPUT + "};\n" + STANDARD_CONSTANTS;
  // No constants are joined here, unlike in the two headers above: the array sizes depend on the
  // instance count, which WriteHeader receives later.
  fragments_[FRAGMENT_MODEL_VERTEX_HEADER] =
      std::string(MODEL_HEADER) + (dx11 ? "\tuint Index : SV_InstanceID;\n" : "\tfloat Index : BLENDINDICES0;\n") +
      "};\n" + VS_OUTPUT + VS_OUTPUT_TAGS + "};\n";
  fragments_[FRAGMENT_STANDARD_VERTEX_MAIN] = std::string(MAIN_OPEN) + STANDARD_MAIN + MAIN_TAIL;
  fragments_[FRAGMENT_SIMPLE_VERTEX_MAIN] = std::string(MAIN_OPEN) + SIMPLE_MAIN + MAIN_TAIL;
  fragments_[FRAGMENT_MODEL_VERTEX_MAIN] = MODEL_MAIN;
  fragments_[FRAGMENT_STANDARD_VERTEX_END] = STANDARD_END;
  fragments_[FRAGMENT_MODEL_VERTEX_END] = MODEL_END;
  // The pixel stage declares the position input for Direct3D 11 alone; both targets get screen
  // coordinates from PosP instead.
  fragments_[FRAGMENT_PIXEL_HEADER] =
      std::string("struct PS_Input\n{\n") + (dx11 ? "\tfloat4 Position : SV_POSITION;\n" : "") + PIXEL_INPUT;
  fragments_[FRAGMENT_PIXEL_MAIN] =
      std::string(PIXEL_UV) +
      (dx11 ? "\tfloat backgroundZ = pyl_depth_texture.Sample(pyl_depth_sampler, GetUVBack(screenUV)).x;\n"
            : "\tfloat backgroundZ = tex2D(pyl_depth_sampler, GetUVBack(screenUV)).x;\n") +
      PIXEL_DEPTH_FADE;
  // The discards stand between the computed Output and the return, which also closes the function.
  fragments_[FRAGMENT_LIT_END] = std::string(LIT_END) + DISCARD + SCREEN_RETURN;
  fragments_[FRAGMENT_UNLIT_END] = std::string(UNLIT_END) + DISCARD + SCREEN_RETURN;
  // This ending returns the shifted background as it is: no lighting and no ConvertToScreen.
  fragments_[FRAGMENT_REFRACTION_END] =
      std::string(REFRACTION_START) +
      (dx11 ? "\tfloat4 bg = pyl_background_texture.Sample(pyl_background_sampler, distortUV);\n"
            : "\tfloat4 bg = tex2D(pyl_background_sampler, distortUV);\n") +
      "\tfloat4 Output = bg;\n" + DISCARD + "\treturn Output;\n}\n";
}

std::string MaterialShaderGenerator::GetTypeName(int32_t n) {
  switch (n) {
    case 1: return "float";
    case 2: return "float2";
    case 3: return "float3";
    case 4: return "float4";
    case 16: return "float4x4";
    // Other counts give an empty name, so callers test for a count of at least 1 before they write
    // a declaration.
    default: return "";
  }
}

std::string MaterialShaderGenerator::GetSwizzle(int32_t n) {
  switch (n) {
    case 1: return ".x";
    case 2: return ".xy";
    case 3: return ".xyz";
    case 4: return ".xyzw";
    default: return "";
  }
}

std::string MaterialShaderGenerator::ReplaceAll(std::string text, const std::string &from, const std::string &to) {
  // An empty search text would match at every position, and with an empty replacement the loop
  // would not advance.
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not expanded again: replacing a with aa in aba gives aabaa.
    at += to.size();
  }
  return text;
}

void MaterialShaderGenerator::WriteUniform(std::ostringstream &out, int32_t components, const std::string &name, int32_t reg) {
  // The number is the first register used. A matrix fills four, and the caller has to advance its
  // counter by that many.
  out << GetTypeName(components) << " " << name << " : register(c" << reg << ");\n";
}

void MaterialShaderGenerator::WriteTexture(std::ostringstream &out, const std::string &name, int32_t reg) const {
  // Texture and sampler share one number. On Direct3D 9 the material code samples through the
  // sampler2D name; on Direct3D 11 it uses both objects.
  out << "Texture2D " << name << "_texture : register(t" << reg << ");\n";
  out << (target_ == MATERIAL_TARGET_DX11 ? "SamplerState " : "sampler2D ") << name << "_sampler : register(s" << reg << ");\n";
}

int32_t MaterialShaderGenerator::WriteHeader(std::ostringstream &out, const MaterialFile &material, Stage stage,
                                             bool standardGeometry, int32_t instanceCount) const {
  // The defines have to come first, because the libraries below use LERP and FRAC. The return
  // value of this method is the next free constant register, from which Generate goes on
  // numbering.
  out << fragments_[FRAGMENT_DEFINES];
  if (Generator_Requires(material, MATERIAL_LIBRARY_GRADIENT)) out << GRADIENT_LIBRARY;
  if (Generator_Requires(material, MATERIAL_LIBRARY_NOISE)) out << NOISE_LIBRARY;
  // These functions return the Gradient struct, so they come after the library that declares it.
  for (const MaterialFile::GradientEntry &g : material.fixedGradients) out << MakeFixedGradientFunction(g.name, g.gradient);
  if (stage == STAGE_PIXEL) {
    out << fragments_[FRAGMENT_PIXEL_HEADER];
    // c0 and c1 are already spoken for: Generate writes those two pixel constants with fixed
    // numbers and counts on from 2.
    return 2;
  }
  if (!standardGeometry) {
    // Each matrix takes four registers and each UV or colour entry one. For n = 10 the matrices
    // fill c4 to c43, the UVs c44 to c53, the colours c54 to c63 and the three single constants
    // c64 to c66, so the next free one is 67.
    const int32_t n = instanceCount;
    out << fragments_[FRAGMENT_MODEL_VERTEX_HEADER];
    out << "cbuffer VSConstantBuffer : register(b0) {\n";
    out << "float4x4 mCameraProj : register(c0);\n";
    out << "float4x4 mModel[" << n << "] : register(c4);\n";
    out << "float4 fUV[" << n << "] : register(c" << 4 + 4 * n << ");\n";
    out << "float4 fModelColor[" << n << "] : register(c" << 4 + 5 * n << ");\n";
    WriteUniform(out, 4, "mUVInversed", 4 + 6 * n);
    WriteUniform(out, 4, "predefined_uniform", 5 + 6 * n);
    WriteUniform(out, 4, "cameraPosition", 6 + 6 * n);
    out << "// custom1\n// custom2\n";
    return 6 * n + 7;
  }
  out << fragments_[material.UsesSimpleVertex() ? FRAGMENT_SIMPLE_VERTEX_HEADER : FRAGMENT_STANDARD_VERTEX_HEADER];
  // The standard and simple headers share one constant block that ends at c10.
  return 11;
}

void MaterialShaderGenerator::WriteMain(std::ostringstream &out, const MaterialFile &material, Stage stage,
                                        bool standardGeometry, int32_t type, const std::string &code) const {
  const int32_t c1 = material.GetCustomData1Count(), c2 = material.GetCustomData2Count();
  if (stage == STAGE_PIXEL) {
    out << fragments_[FRAGMENT_PIXEL_MAIN];
    // The local gets the declared width, such as float3 for a count of 3, and the name customData1
    // under which the vertex main offers it too.
    if (c1 >= 1) out << GetTypeName(c1) << " customData1 = Input.CustomData1;\n";
    if (c2 >= 1) out << GetTypeName(c2) << " customData2 = Input.CustomData2;\n";
  } else {
    const Fragment start = !standardGeometry          ? FRAGMENT_MODEL_VERTEX_MAIN
                           : material.UsesSimpleVertex() ? FRAGMENT_SIMPLE_VERTEX_MAIN
                                                         : FRAGMENT_STANDARD_VERTEX_MAIN;
    out << fragments_[start];
    const int32_t counts[2] = {c1, c2};
    for (int k = 0; k < 2; ++k) {
      if (counts[k] < 1) continue;
      const std::string name = "customData" + std::to_string(k + 1);
      // A standard vertex carries its custom data as an input, while a model reads it from a
      // constant array by instance. The array entries are float4, so a smaller type keeps just the
      // leading components.
      out << GetTypeName(counts[k]) << " " << name << " = "
          << (standardGeometry ? "Input.CustomData" + std::to_string(k + 1) : name + "_[Input.Index]") << ";\n";
      // Handing the value on here is what lets the pixel main read the same custom data.
      out << "Output.CustomData" << k + 1 << " = " << name << GetSwizzle(counts[k]) << ";\n";
    }
  }
  // The code sits between the start that declares its input names and the end that reads its
  // results, so it has to leave behind the variables which the chosen end uses.
  out << code;
  if (stage == STAGE_VERTEX) {
    out << fragments_[standardGeometry ? FRAGMENT_STANDARD_VERTEX_END : FRAGMENT_MODEL_VERTEX_END];
  } else if (type == MATERIAL_SHADER_REFRACTION || type == MATERIAL_SHADER_REFRACTION_MODEL) {
    // The shader type is tested before the lighting mode, so a refraction shader ends the same way
    // for lit and unlit materials.
    out << fragments_[FRAGMENT_REFRACTION_END];
  } else if (material.GetLightingMode() == MATERIAL_LIGHTING_LIT) {
    out << fragments_[FRAGMENT_LIT_END];
  } else if (material.GetLightingMode() == MATERIAL_LIGHTING_UNLIT) {
    out << fragments_[FRAGMENT_UNLIT_END];
  }
}

void MaterialShaderGenerator::Generate(MaterialShaderTexts &texts, const MaterialFile &material, int32_t type,
                                       int32_t maximumUniforms, int32_t maximumTextures, int32_t pixelTextureBase,
                                       int32_t instanceCount) const {
  const bool standardGeometry = type == MATERIAL_SHADER_STANDARD || type == MATERIAL_SHADER_REFRACTION;
  const bool refractionPass =
      material.HasRefraction() && (type == MATERIAL_SHADER_REFRACTION || type == MATERIAL_SHADER_REFRACTION_MODEL);
  const int32_t textureCount = material.GetTextureCount();
  // The outer maximum turns a negative limit into zero declarations. Textures beyond the limit get
  // no register but are still replaced in the material code below.
  const int32_t declaredTextures = std::max(0, std::min(textureCount, maximumTextures));
  const int32_t uniformCount = material.GetUniformCount();
  const int32_t declaredUniforms = std::max(0, std::min(uniformCount, maximumUniforms));

  // Both texts are built from the same material and counts. p is the next free constant register
  // and has to advance by exactly what is written, as the loaders compute their buffer sizes from
  // the same layout.
  for (const Stage stage : {STAGE_VERTEX, STAGE_PIXEL}) {
    std::ostringstream out;
    int32_t p = WriteHeader(out, material, stage, standardGeometry, instanceCount);
    if (stage == STAGE_PIXEL) {
      WriteUniform(out, 4, "mUVInversedBack", 0);
      WriteUniform(out, 4, "predefined_uniform", 1);
      // These six take c2 to c7, which completes the 128 fixed bytes of a pixel block.
      for (const char *name : {"cameraPosition", "reconstructionParam1", "reconstructionParam2", "lightDirection",
                               "lightColor", "lightAmbientColor"})
        WriteUniform(out, 4, name, p++);
      // A preprocessor line may stand inside the constant buffer. It has to come before the pixel
      // main, whose lighting functions are compiled only under this define.
      if (material.GetLightingMode() == MATERIAL_LIGHTING_LIT) out << "#define _MATERIAL_LIT_ 1\n";
      if (refractionPass) {
        // The matrix fills c8 to c11, so uniforms start at c12 and the fixed part grows to 192
        // bytes.
        WriteUniform(out, 16, "cameraMat", p);
        p += 4;
      }
    }
    if (stage == STAGE_VERTEX && !standardGeometry) {
      if (material.GetCustomData1Count() >= 1) {
        // With ten instances the first array takes c67 to c76 and the second c77 to c86. If just
        // custom data 2 exists, its array moves up to c67.
        out << "float4 customData1_[" << instanceCount << "] : register(c" << p << ");\n";
        p += instanceCount;
      }
      if (material.GetCustomData2Count() >= 1) {
        out << "float4 customData2_[" << instanceCount << "] : register(c" << p << ");\n";
        p += instanceCount;
      }
    }
    // Uniforms come first and gradients follow, in the same order in both stages. Each gradient
    // takes 13 registers in a row, named with the suffixes _0 to _12.
    for (int32_t i = 0; i < declaredUniforms; ++i) WriteUniform(out, 4, material.GetUniformName(i), p++);
    for (const MaterialFile::GradientEntry &g : material.gradients)
      for (int32_t i = 0; i < MATERIAL_GRADIENT_REGISTERS; ++i) WriteUniform(out, 4, g.name + "_" + std::to_string(i), p++);
    out << "};\n";
    // Uniforms beyond the limit become zero constants, so the material code that names them still
    // compiles without using a register.
    for (int32_t i = declaredUniforms; i < uniformCount; ++i)
      out << "const float4 " << material.GetUniformName(i) << " = float4(0,0,0,0);\n";

    const int32_t base = stage == STAGE_PIXEL ? pixelTextureBase : 0;
    for (int32_t j = 0; j < declaredTextures; ++j) WriteTexture(out, material.GetTextureName(j), base + j);
    // Background and depth come right after the declared textures: with three textures and base 0
    // they take slots 3 and 4. A back end has to bind them by the same rule.
    WriteTexture(out, "pyl_background", base + declaredTextures);
    WriteTexture(out, "pyl_depth", base + declaredTextures + 1);

    if (Generator_Requires(material, MATERIAL_LIBRARY_LIGHT))
      out << (stage == STAGE_PIXEL ? LIGHT_LIBRARY_PIXEL : LIGHT_LIBRARY_VERTEX);

    static const char *const PLACEHOLDERS[][2] = {
        {"$F1$", "float"}, {"$F2$", "float2"}, {"$F3$", "float3"}, {"$F4$", "float4"},
        {"$TIME$", "predefined_uniform.x"}, {"$EFFECTSCALE$", "predefined_uniform.y"},
        {"$LOCALTIME$", "predefined_uniform.w"}, {"$UV$", "uv"}, {"$MOD", "fmod"},
    };
    std::string code = material.GetMaterialCode();
    // The replacement is plain text and happens before the textures are handled, so $TIME$ inside
    // a texture coordinate is resolved as well.
    for (const auto &p2 : PLACEHOLDERS) code = ReplaceAll(code, p2[0], p2[1]);
    const bool dx11 = target_ == MATERIAL_TARGET_DX11;
    // Placeholders are matched by the texture's slot, registers by its index. The loop covers the
    // undeclared textures too, so their placeholders do not stay in the code; those yield
    // float4(uv,0.0,1.0), the coordinate as a colour.
    for (int32_t j = 0; j < textureCount; ++j) {
      const std::string slot = std::to_string(material.GetTextureSlot(j));
      std::string prefix = "float4(", suffix = ",0.0,1.0)";
      if (j < declaredTextures) {
        const std::string t = material.GetTextureName(j);
        if (dx11) {
          // Prefix and suffix enclose the coordinate written between the two placeholders: a pixel
          // sample of texture T becomes T_texture.Sample(T_sampler,GetUV(uv)). The vertex stage
          // names mip level 0 itself, because it has no screen derivatives to choose a level from.
          prefix = stage == STAGE_PIXEL ? t + "_texture.Sample(" + t + "_sampler,GetUV("
                                        : t + "_texture.SampleLevel(" + t + "_sampler,GetUV(";
          suffix = stage == STAGE_PIXEL ? "))" : "),0)";
        } else {
          prefix = stage == STAGE_PIXEL ? "tex2D(" + t + "_sampler,GetUV(" : "tex2Dlod(" + t + "_sampler,float4(GetUV(";
          suffix = stage == STAGE_PIXEL ? "))" : "),0,1))";
        }
        if (material.GetTextureColorSpace(j) == 0) {
          // Colour space 0 wraps the sample in a conversion, and the suffix gains the matching
          // bracket. Other values are used as sampled.
          prefix = "ConvertFromSRGBTexture(" + prefix;
          suffix += ")";
        }
      }
      code = ReplaceAll(code, "$TEX_P" + slot + "$", prefix);
      code = ReplaceAll(code, "$TEX_S" + slot + "$", suffix);
    }

    // The library reads predefined_uniform, so it follows the constant block; main and the texture
    // conversions call it, so it precedes them.
    out << COLOR_SPACE_LIBRARY;
    if (stage == STAGE_VERTEX) out << fragments_[FRAGMENT_VERTEX_UTILITIES];
    WriteMain(out, material, stage, standardGeometry, type, code);
    (stage == STAGE_VERTEX ? texts.vertexShader : texts.pixelShader) = out.str();
  }

  const int32_t c1 = material.GetCustomData1Count(), c2 = material.GetCustomData2Count();
  // e is the next free TEXCOORD of the vertex input, and outputs lie five higher. With both custom
  // data present the inputs are 2 and 3 and the outputs 7 and 8; custom data 2 alone takes 2 and
  // 7. This agrees with the usage indices of the loaders' vertex input.
  int32_t e = 2;
  if (c1 >= 1) {
    const std::string t = GetTypeName(c1);
    // Model vertices have no such input, since their custom data comes from the constant arrays;
    // the output tags are filled for both geometries.
    if (standardGeometry) texts.vertexShader = ReplaceAll(texts.vertexShader, "//$C_IN1$", t + " CustomData1 : TEXCOORD2;");
    texts.vertexShader = ReplaceAll(texts.vertexShader, "//$C_OUT1$", t + " CustomData1 : TEXCOORD7;");
    texts.pixelShader = ReplaceAll(texts.pixelShader, "//$C_PIN1$", t + " CustomData1 : TEXCOORD7;");
    e = 3;
  }
  if (c2 >= 1) {
    const std::string t = GetTypeName(c2);
    const std::string in = t + " CustomData2 : TEXCOORD" + std::to_string(e) + ";";
    const std::string outLine = t + " CustomData2 : TEXCOORD" + std::to_string(e + 5) + ";";
    if (standardGeometry) texts.vertexShader = ReplaceAll(texts.vertexShader, "//$C_IN2$", in);
    texts.vertexShader = ReplaceAll(texts.vertexShader, "//$C_OUT2$", outLine);
    // The pixel input receives the very line written to the vertex output, so type and semantic
    // cannot differ between the stages.
    texts.pixelShader = ReplaceAll(texts.pixelShader, "//$C_PIN2$", outLine);
  }
}

// ---- Fixed gradients --------------------------------------------------------------------------------

std::string MakeFixedGradientFunction(const std::string &name, const Gradient &gradient) {
  // Keys past the stored count repeat the last one, moved right so the steps between them stay empty.
  // A list without keys repeats the white, opaque key at 0 the same way: eight keys at one position
  // would make every step a division by zero, which shader model 3 refuses once folded to constants.
  auto color = [&](int k) {
    Gradient::ColorKey key{0, 1, 1, 1, 1};
    const int last = std::min(gradient.colorCount, PY_GRADIENT_KEYS) - 1;
    if (last >= 0) key = gradient.colorKeys[std::min(k, last)];
    // With two keys at 0 and 1, key 2 lands at 1 + 2 = 3 and key 7 at 8. The sampler clamps t to
    // 1, so these keys have no influence. An empty list has last = -1, which puts the default keys
    // at 0 to 7.
    if (k > last) key.position += float(k);
    return key;
  };
  auto alpha = [&](int k) {
    Gradient::AlphaKey key{0, 1};
    const int last = std::min(gradient.alphaCount, PY_GRADIENT_KEYS) - 1;
    if (last >= 0) key = gradient.alphaKeys[std::min(k, last)];
    // Alpha keys are padded by their own count, independently of the colour keys.
    if (k > last) key.position += float(k);
    return key;
  };
  std::ostringstream out;
  out << "Gradient " << name << "() {\n";
  out << "Gradient g;\n";
  out << "g.colorCount = " << gradient.colorCount << ";\n";
  out << "g.alphaCount = " << gradient.alphaCount << ";\n";
  out << "g.reserved1 = 0;\n";
  out << "g.reserved2 = 0;\n";
  // The same values are written twice, as the named members c1 and a1 onwards and as array
  // elements; the define picks the form that matches the Gradient struct.
  for (int form = 0; form < 2; ++form) {
    out << (form == 0 ? "#ifdef PYL__OPENGL2__\n" : "#else\n");
    for (int k = 0; k < PY_GRADIENT_KEYS; ++k) {
      const Gradient::ColorKey key = color(k);
      // Intensity scales the colour but not the position, so red 0.5 at intensity 2 is stored as
      // 1. The position goes into w, where SampleGradient looks for it.
      const float values[4] = {key.r * key.intensity, key.g * key.intensity, key.b * key.intensity, key.position};
      const std::string member = form == 0 ? "g.c" + std::to_string(k + 1) : "g.colors[" + std::to_string(k) + "]";
      for (int c = 0; c < 4; ++c) out << member << "." << "xyzw"[c] << " = " << Generator_Float(values[c]) << ";\n";
    }
    for (int k = 0; k < PY_GRADIENT_KEYS; ++k) {
      const Gradient::AlphaKey key = alpha(k);
      const std::string member = form == 0 ? "g.a" + std::to_string(k + 1) : "g.alphas[" + std::to_string(k) + "]";
      // x holds the alpha and y the position, the same pair layout that GradientParameter unpacks
      // from the registers.
      out << member << ".x = " << Generator_Float(key.alpha) << ";\n";
      out << member << ".y = " << Generator_Float(key.position) << ";\n";
    }
  }
  out << "#endif\n";
  out << "return g; }\n";
  return out.str();
}

}  // namespace Pyrelith
