// Registers every Direct3D 9 base shader shares (the back end's use-set 0 of the constants).

float4 VSConstants0 : register(c0);  // (0, 1, 0, 0)
float4 Projection[4] : register(c2); // the projection transform, one column per register

float4 PSConstants0 : register(c0);  // (0, 0.5, 1, 2)
float4 FactorColor : register(c5);   // blue, green, red, alpha of the blend factor colour, 0-1
float4 AddedColor : register(c22);   // (0, red, green, blue) added after the blend
