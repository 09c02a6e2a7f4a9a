// A triangle that covers the viewport; the pixel shader discards the left half and colours each band
// of ROW_HEIGHT rows from a constant array indexed by a run-time value.

cbuffer Bands : register(b0)
{
    float4 bandColour[4];
    float discardLeftOf;
};

struct VSOut
{
    float4 position : SV_Position;
};

static const float2 corners[3] = { float2(-1.0, -1.0), float2(-1.0, 3.0), float2(3.0, -1.0) };

VSOut VSMain(uint id : SV_VertexID)
{
    VSOut o;
    o.position = float4(corners[id], 0.0, 1.0);
    return o;
}

uint Band(float y)
{
    return min((uint)y / ROW_HEIGHT, 3u);
}

float4 PSMain(VSOut i) : SV_Target
{
    if (i.position.x < discardLeftOf)
        discard;
    return bandColour[Band(i.position.y)];
}
