// The per-pixel colour filters on Direct3D 9, one variant per KIND (the filter kind number; 99 the
// plain copy of the pass machinery) and its switches: PMA (premultiplied alpha), GREATER and FILL
// (brightness clip), HLOCK (set the hue) or STEP (the two passes of the hue shift), REVERSE (gradient
// map). Each kind computes the bytes the CPU path computes, from the registers the back end fills;
// the hue shift keeps its hue in 256ths of a turn between its passes.

#include "FilterCommon.hlsli"

#ifndef PMA
#define PMA 0
#endif
#ifndef HLOCK
#define HLOCK 0
#endif
#ifndef STEP
#define STEP 1
#endif

// Straight colour of a pixel (divided by its alpha when premultiplied), and the stored form.
float3 Straight(float4 c)
{
#if PMA
    return DivAlpha3(c.rgb, c.a);
#else
    return c.rgb;
#endif
}

float4 Stored(float3 rgb, float alpha)
{
#if PMA
    return float4(MulAlpha3(rgb - 256.0 * floor(rgb / 256.0), alpha), alpha);
#else
    return float4(rgb, alpha);
#endif
}

// A constant colour of 0-1 floats as bytes, premultiplied by its own alpha when asked.
float4 PackedColour(float4 c)
{
    float4 b = clamp(floor(c * 255.0), 0.0, 255.0);
#if PMA
    b.rgb = MulAlpha3(b.rgb, b.a);
#endif
    return b;
}

#if KIND == 7
// One channel through the Level ranges and the gamma table of sampler 1 (c1.zw its texture size).
float LevelChannel(float value, float low, float range, float outLow, float outRange)
{
    float d = value - low;
    float v = range > 0.0 ? (d < 0.0 ? -1.0 : DivU(d * 256.0, range)) : (d > 0.0 ? 255.0 : 0.0);
    float g = floor(Texel(SecondSampler, float2(clamp(v, 0.0, 255.0), 0.0), C[1].zw).r * 255.0 + 0.5);
    return Shr(g * outRange + outLow * 256.0, 8.0);
}
#endif

float4 PSMain(FILTER_INPUT i) : COLOR0
{
    float4 texel = tex2D(SourceSampler, i.UV0);
    float4 c = ToBytes(texel);
    float4 result = c;

#if KIND == 0
    // Monochrome: c0 luma weights, c1 the red, green, blue offsets.
    float y = Luma(c.rgb, C[0].xyz);
    float3 offsets = Whole3(C[1].xyz * 255.0 * 4096.0);
    result = float4(clamp(Shr3(y + offsets, 12.0), 0.0, 255.0), c.a);

#elif KIND == 3
    // Brightness clip: c0 the threshold (0-1), c1 luma weights, c2 the fill colour.
    float y = Luma(Straight(c), C[1].xyz);
    float limit = Whole(C[0].x * 255.0 * 4096.0);
#if GREATER
    bool keep = y <= limit;
#else
    bool keep = y >= limit;
#endif
#if FILL
    result = keep ? c : PackedColour(C[2]);
#else
    // A clipped pixel leaves the destination as it was.
    if (!keep)
        discard;
#endif

#elif KIND == 4
    // Brightness scale: c0 = (minimum / 255, 255 / (maximum - minimum)).
    float minimum = floor(C[0].x * 255.0 + 0.5);
    float range = floor(255.0 / C[0].y + 0.5);
    float scale = DivTrunc(1044480.0, range);
    float3 s = Straight(c);
    float4 hsl = Hsl(s);
    float3 hue = float3(128.0, 128.0, 128.0);
    if (hsl.x != hsl.y)
    {
        float3 d = HueDistances(s, hsl);
        if (s.r == hsl.x)
            hue = d.b > d.g ? float3(255.0, d.b - d.g, 0.0) : float3(255.0, 0.0, d.g - d.b);
        else if (s.g == hsl.x)
            hue = d.r > d.b ? float3(0.0, 255.0, d.r - d.b) : float3(d.b - d.r, 255.0, 0.0);
        else
            hue = d.g > d.r ? float3(d.g - d.r, 0.0, 255.0) : float3(0.0, d.r - d.g, 255.0);
    }
    float lightness = Clamp255(Shr((hsl.z - minimum) * scale, 12.0));
    result = Stored(float3(FromHue(hue.r, hsl.w, lightness), FromHue(hue.g, hsl.w, lightness),
                           FromHue(hue.b, hsl.w, lightness)), c.a);

#elif KIND == 5
    // Hue, saturation and brightness: c0 = (hue in sixths of a turn, saturation, brightness). Setting
    // the hue (HLOCK) is one pass. Shifting it is two: STEP 0 writes the brightened pixel's hue (in
    // 256ths of a turn, rounded), saturation (at most 255), lightness and alpha as bytes, STEP 1 reads
    // them back, shifts the hue, scales the saturation and makes the colour.
    float h6 = Whole(C[0].x * 256.0);
    float sat = Whole(C[0].y * 256.0);
    float bright = Whole(C[0].z * 256.0);
#if HLOCK || STEP == 0
    float3 s = Straight(c);
    s = bright > 0.0 ? s + Shr3((255.0 - s) * bright, 8.0) : Shr3(s * (bright + 256.0), 8.0);
    float4 hsl = Hsl(s);
#endif
#if !HLOCK && STEP == 0
    float own = 0.0;
    if (hsl.x != hsl.y)
    {
        float3 d = HueDistances(s, hsl);
        if (s.r == hsl.x)
            own = d.b - d.g;
        else if (s.g == hsl.x)
            own = d.r - d.b + 512.0;
        else
            own = d.g - d.r + 1024.0;
        own += own < 0.0 ? 1536.0 : 0.0;
    }
    result = float4(Low8(DivU(own + 3.0, 6.0)), min(hsl.w, 255.0), hsl.z, c.a);
#else
#if HLOCK
    float H = h6 >= 1536.0 ? h6 - 1536.0 : h6;
    float saturation = hsl.w;
    float lightness = hsl.z;
#else
    float H = c.r * 6.0 + h6;
    H += H < 0.0 ? 1536.0 : (H >= 1536.0 ? -1536.0 : 0.0);
    float saturation = c.g;
    float lightness = c.b;
#endif
    float S = min(256.0, Shr((sat + 256.0) * saturation, 8.0));
    float f = Low8(H);
    float3 hue;
    if (H < 256.0)
        hue = float3(255.0, f, 0.0);
    else if (H < 512.0)
        hue = float3(255.0 - f, 255.0, 0.0);
    else if (H < 768.0)
        hue = float3(0.0, 255.0, f);
    else if (H < 1024.0)
        hue = float3(0.0, 255.0 - f, 255.0);
    else if (H < 1280.0)
        hue = float3(f, 0.0, 255.0);
    else
        hue = float3(255.0, 0.0, 255.0 - f);
    result = Stored(float3(FromHue(hue.r, S, lightness), FromHue(hue.g, S, lightness), FromHue(hue.b, S, lightness)),
                    c.a);
#endif

#elif KIND == 6
    // Invert.
#if PMA
    result = float4(MulAlpha3(255.0 - DivAlpha3(c.rgb, c.a), c.a), c.a);
#else
    result = float4(255.0 - c.rgb, c.a);
#endif

#elif KIND == 7
    // Level: c0 = (input minimum, 1 / range, output minimum, output maximum), c1.x the input maximum
    // (all 0-1); sampler 1 the 256 x 1 gamma table.
    float low = Whole(C[0].x * 255.0);
    float range = Whole(C[1].x * 255.0) - low;
    float outLow = Whole(C[0].z * 255.0);
    float outRange = Whole(C[0].w * 255.0) - outLow;
    float3 s = Straight(c);
    float3 o = float3(LevelChannel(s.r, low, range, outLow, outRange), LevelChannel(s.g, low, range, outLow, outRange),
                      LevelChannel(s.b, low, range, outLow, outRange));
    result = Stored(o, c.a);

#elif KIND == 8
    // Two colours: c0.xyz luma weights, c0.w the threshold / 255; c1 below and c2 at or above it.
    float y = Luma(Straight(c), C[0].xyz);
    float limit = floor(C[0].w * 255.0 * 4096.0 + 0.5);
    result = y < limit ? PackedColour(C[1]) : PackedColour(C[2]);

#elif KIND == 9
    // Gradient map: c0.xyz luma weights; sampler 1 the gradient, whose first row starts at texel
    // (c1.x, c1.y) and is c1.z pixels wide, in a texture of c2.xy texels.
    float index = Shr(Luma(Straight(c), C[0].xyz), 12.0);
#if REVERSE
    index = 255.0 - index;
#endif
    float x = Shr(index * C[1].z, 8.0);
    float4 entry = ToBytes(Texel(SecondSampler, float2(C[1].x + x, C[1].y), C[2].xy));
#if PMA
    entry.rgb = MulAlpha3(entry.rgb, entry.a);
#endif
    result = entry;

#elif KIND == 10
    // Replacement: c0 the colour to find, c1 the colour to put (red, green, blue, alpha / 255).
    float4 find = ToBytes(C[0]);
    float4 put = ToBytes(C[1]);
#if PMA
    bool match = c.a == find.a && all(DivAlpha3(c.rgb, c.a) == find.rgb);
    put.rgb = MulAlpha3(put.rgb, put.a);
#else
    bool match = all(c == find);
#endif
    result = match ? put : c;

#elif KIND == 11
    // Premultiplied alpha: a shift, as the CPU path does.
    result = float4(Shr3(c.rgb * c.a, 8.0), c.a);

#elif KIND == 12
    // Interpolated alpha.
    float a = max(c.a, 1.0);
    float3 straight = float3(DivU(c.r * 255.0, a), DivU(c.g * 255.0, a), DivU(c.b * 255.0, a));
    result = c.a != 0.0 ? float4(min(straight, 255.0), c.a) : float4(0.0, 0.0, 0.0, 0.0);

#elif KIND == 99
    // The pass machinery's copy.
    return texel;
#endif

    return FromBytes(result);
}
