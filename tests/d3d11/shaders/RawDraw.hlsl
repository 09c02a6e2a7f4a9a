// A caller's own draw on the context the library hands out: positions in clip space and one colour
// per vertex, as they come.

struct RAW_VERTEX
{
    float4 Position : POSITION0;
    float4 Colour : COLOR0;
};

struct RAW_PIXEL
{
    float4 Position : SV_Position;
    float4 Colour : COLOR0;
};

RAW_PIXEL VSMain(RAW_VERTEX In)
{
    RAW_PIXEL Out;
    Out.Position = In.Position;
    Out.Colour = In.Colour;
    return Out;
}

float4 PSMain(RAW_PIXEL In) : SV_Target0
{
    return In.Colour;
}
