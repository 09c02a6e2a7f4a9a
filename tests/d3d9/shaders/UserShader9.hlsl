// User shaders for the Direct3D 9 shader-handle tests. PSMain reads the vertex colour of a
// pre-transformed vertex and writes a colour no built-in shader makes (channels moved and scaled), so
// the read-back proves it ran. PSScaled carries two constants in its table. VSMain is vertex code
// that must be refused as a pixel shader.

float4 PSMain(float4 Diffuse : COLOR0) : COLOR0
{
    return float4(Diffuse.b, 1.0 - Diffuse.r, Diffuse.g * 0.5, 1.0);
}

float4 Scale;
float4 Bias;

float4 PSScaled(float4 Diffuse : COLOR0) : COLOR0
{
    return Diffuse * Scale + Bias;
}

float4 VSMain(float4 Position : POSITION0) : POSITION
{
    return Position;
}
