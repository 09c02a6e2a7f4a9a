// The instanced model pipeline of the Direct3D 9 hand-written loop (shader model 3): the model's
// vertices from the first stream, each instance's world rows (translation in their fourth component)
// and colour from the second; camera-projection by the rows of one matrix; vertex colour times
// instance colour, unlit (the library's white texture changes nothing).

float4 CameraProj[4] : register(c0);  // rows

struct VERTEX_INPUT
{
    float3 Position : POSITION0;
    float4 Colour : COLOR0;
    float4 Row0 : TEXCOORD1;
    float4 Row1 : TEXCOORD2;
    float4 Row2 : TEXCOORD3;
    float4 InstanceColour : COLOR1;
};

struct PIXEL_INPUT
{
    float4 Position : POSITION;
    float4 Colour : TEXCOORD0;
};

PIXEL_INPUT VSMain(VERTEX_INPUT i)
{
    const float4 p = float4(i.Position, 1.0);
    PIXEL_INPUT o;
    o.Position = dot(i.Row0, p) * CameraProj[0] + dot(i.Row1, p) * CameraProj[1] + dot(i.Row2, p) * CameraProj[2] + CameraProj[3];
    o.Colour = i.Colour * i.InstanceColour;
    return o;
}

float4 PSMain(PIXEL_INPUT i) : COLOR0
{
    return i.Colour;
}
