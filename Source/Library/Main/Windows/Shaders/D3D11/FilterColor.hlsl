// The per-pixel colour filters, one variant per KIND (the filter kind number) and its switches:
// PMA (premultiplied alpha), GREATER and FILL (brightness clip), HLOCK (set the hue), REVERSE
// (gradient map). The source is sampled at its texel centres; each kind computes the bytes the CPU
// path computes, from the constants the back end fills.

#include "FilterCommon.hlsli"

#ifndef PMA
#define PMA 0
#endif

// Straight colour of a pixel (divided by its alpha when premultiplied), and the stored form.
int3 Straight(int4 c)
{
#if PMA
    return DivAlpha3(c.rgb, c.a);
#else
    return c.rgb;
#endif
}

int4 Stored(int3 rgb, int alpha)
{
#if PMA
    return int4(MulAlpha3(rgb & 255, alpha), alpha);
#else
    return int4(rgb, alpha);
#endif
}

// A constant colour of 0-1 floats as bytes, premultiplied by its own alpha when asked.
int4 PackedColour(float4 c)
{
    int4 b = int4(clamp(int4(c * 255.0), int4(0, 0, 0, 0), int4(255, 255, 255, 255)));
#if PMA
    b.rgb = MulAlpha3(b.rgb, b.a);
#endif
    return b;
}

// One channel through the Level ranges and the gamma table of texture 1.
int LevelChannel(int value, int low, int range, int outLow, int outRange)
{
    int d = value - low;
    int v = range > 0 ? (d < 0 ? -1 : DivU(d << 8, range)) : (d > 0 ? 255 : 0);
    int g = int(round(SecondTexture.Load(int3(clamp(v, 0, 255), 0, 0)).r * 255.0));
    return (g * outRange + (outLow << 8)) >> 8;
}

float4 PSMain(FILTER_INPUT i) : SV_Target
{
    float4 texel = SourceTexture.Sample(SourceSampler, i.UV0);
    int4 c = ToBytes(texel);
    int4 result = c;
    float4 direct = texel;

#if KIND == 0
    // Monochrome: c0 luma weights, c1 the red, green, blue offsets.
    int y = Luma(c.rgb, C[0].xyz);
    int3 offsets = int3(C[1].xyz * 255.0 * 4096.0);
    result = int4(Clamp255((y + offsets.r) >> 12), Clamp255((y + offsets.g) >> 12), Clamp255((y + offsets.b) >> 12), c.a);

#elif KIND == 3
    // Brightness clip: c0 the threshold (0-1), c1 luma weights, c2 the fill colour.
    int y = Luma(Straight(c), C[1].xyz);
    int limit = int(C[0].x * 255.0 * 4096.0);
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
    int minimum = int(round(C[0].x * 255.0));
    int range = int(round(255.0 / C[0].y));
    int scale = DivTrunc(1044480, range);
    int3 s = Straight(c);
    int4 hsl = Hsl(s);
    int3 hue = int3(128, 128, 128);
    if (hsl.x != hsl.y)
    {
        int3 d = HueDistances(s, hsl);
        if (s.r == hsl.x)
            hue = d.b > d.g ? int3(255, d.b - d.g, 0) : int3(255, 0, d.g - d.b);
        else if (s.g == hsl.x)
            hue = d.r > d.b ? int3(0, 255, d.r - d.b) : int3(d.b - d.r, 255, 0);
        else
            hue = d.g > d.r ? int3(d.g - d.r, 0, 255) : int3(0, d.r - d.g, 255);
    }
    int lightness = Clamp255(((hsl.z - minimum) * scale) >> 12);
    result = Stored(int3(FromHue(hue.r, hsl.w, lightness), FromHue(hue.g, hsl.w, lightness),
                         FromHue(hue.b, hsl.w, lightness)), c.a);

#elif KIND == 5
    // Hue, saturation and brightness: c0 = (hue in sixths of a turn, saturation, brightness).
    int h6 = int(C[0].x * 256.0);
    int sat = int(C[0].y * 256.0);
    int bright = int(C[0].z * 256.0);
    int3 s = Straight(c);
    s = bright > 0 ? s + (((255 - s) * bright) >> 8) : (s * (bright + 256)) >> 8;
    int4 hsl = Hsl(s);
#if HLOCK
    int H = h6 >= 1536 ? h6 - 1536 : h6;
#else
    int own = 0;
    if (hsl.x != hsl.y)
    {
        int3 d = HueDistances(s, hsl);
        if (s.r == hsl.x)
            own = d.b - d.g;
        else if (s.g == hsl.x)
            own = d.r - d.b + 512;
        else
            own = d.g - d.r + 1024;
        own += own < 0 ? 1536 : 0;
    }
    int H = own + h6;
    H += H < 0 ? 1536 : (H >= 1536 ? -1536 : 0);
#endif
    int S = min(256, ((sat + 256) * hsl.w) >> 8);
    int f = H & 255;
    int3 hue;
    if (H < 256)
        hue = int3(255, f, 0);
    else if (H < 512)
        hue = int3(255 - f, 255, 0);
    else if (H < 768)
        hue = int3(0, 255, f);
    else if (H < 1024)
        hue = int3(0, 255 - f, 255);
    else if (H < 1280)
        hue = int3(f, 0, 255);
    else
        hue = int3(255, 0, 255 - f);
    result = Stored(int3(FromHue(hue.r, S, hsl.z), FromHue(hue.g, S, hsl.z), FromHue(hue.b, S, hsl.z)), c.a);

#elif KIND == 6
    // Invert.
#if PMA
    result = int4(MulAlpha3(255 - DivAlpha3(c.rgb, c.a), c.a), c.a);
#else
    result = int4(255 - c.rgb, c.a);
#endif

#elif KIND == 7
    // Level: c0 = (input minimum, 1 / range, output minimum, output maximum), c1.x the input maximum
    // (all 0-1); texture 1 the 256 x 1 gamma table.
    int low = int(C[0].x * 255.0);
    int range = int(C[1].x * 255.0) - low;
    int outLow = int(C[0].z * 255.0);
    int outRange = int(C[0].w * 255.0) - outLow;
    int3 s = Straight(c);
    int3 o = int3(LevelChannel(s.r, low, range, outLow, outRange), LevelChannel(s.g, low, range, outLow, outRange),
                  LevelChannel(s.b, low, range, outLow, outRange));
    result = Stored(o, c.a);

#elif KIND == 8
    // Two colours: c0.xyz luma weights, c0.w the threshold / 255; c1 below and c2 at or above it.
    int y = Luma(Straight(c), C[0].xyz);
    int limit = int(round(C[0].w * 255.0 * 4096.0));
    result = y < limit ? PackedColour(C[1]) : PackedColour(C[2]);

#elif KIND == 9
    // Gradient map: c0.xyz luma weights; texture 1 the gradient, whose first row starts at texel
    // (c1.x, c1.y) and is c1.z pixels wide.
    int index = Luma(Straight(c), C[0].xyz) >> 12;
#if REVERSE
    index = 255 - index;
#endif
    int x = (index * int(C[1].z)) >> 8;
    int4 entry = ToBytes(SecondTexture.Load(int3(int(C[1].x) + x, int(C[1].y), 0)));
#if PMA
    entry.rgb = MulAlpha3(entry.rgb, entry.a);
#endif
    result = entry;

#elif KIND == 10
    // Replacement: c0 the colour to find, c1 the colour to put (red, green, blue, alpha / 255).
    int4 find = ToBytes(C[0]);
    int4 put = ToBytes(C[1]);
#if PMA
    bool match = c.a == find.a && all(DivAlpha3(c.rgb, c.a) == find.rgb);
    put.rgb = MulAlpha3(put.rgb, put.a);
#else
    bool match = all(c == find);
#endif
    result = match ? put : c;

#elif KIND == 11
    // Premultiplied alpha: a shift, as the CPU path does.
    result = int4((c.rgb * c.a) >> 8, c.a);

#elif KIND == 12
    // Interpolated alpha.
    int3 straight = int3(DivU(c.r * 255, max(c.a, 1)), DivU(c.g * 255, max(c.a, 1)), DivU(c.b * 255, max(c.a, 1)));
    result = c.a != 0 ? int4(min(straight, int3(255, 255, 255)), c.a) : int4(0, 0, 0, 0);

#elif KIND == 20
    // Float colour scale: texel x c0 + c1, in floats.
    direct = texel * C[0] + C[1];
#endif

#if KIND == 20
    return direct;
#else
    return FromBytes(result);
#endif
}
