// One light's terms at view position p with unit normal n and unit vector eye towards the viewer,
// included once per light slot (compiled only for the type it has, which keeps the register count
// inside shader model 3's). The includer defines LIGHT_TYPE (1 point, 2 spot, 3 directional),
// LIGHT_BLOCK(row) (a register of the slot's block: view position; view direction; diffuse;
// specular; ambient product; (range^2, falloff, attenuation 0, attenuation 1); (attenuation 2,
// cos(phi / 2), spot scale, 0)), LIGHT_MAPPED (1.0 when shadow maps may cut a directional light of
// the slot) and LIGHT_ADD(ambient, diffuse, specular, cut), and names dm, sm and power; the untextured
// forms name LIGHT_PRODUCT (the light's diffuse times the draw's colour) in place of dm.
#if LIGHT_TYPE != 0
{
#if LIGHT_TYPE == 3
#if IS_VERTEX
    float3 toLight = -normalize(LIGHT_BLOCK(1).xyz);
#else
    float3 toLight = -LIGHT_BLOCK(1).xyz;  // the back end sends the direction as a unit vector
#endif
    float factor = 1.0;
    float cut = LIGHT_MAPPED;
#else
    float3 d = LIGHT_BLOCK(0).xyz - p;
    float distanceSq = dot(d, d);
    float distance = sqrt(distanceSq);
    float3 toLight = d / max(distance, 1e-20);
    float4 range = LIGHT_BLOCK(5);
    float4 spot = LIGHT_BLOCK(6);
    float factor = step(distanceSq, range.x) / max(range.z + range.w * distance + spot.x * distanceSq, 1e-20);
#if LIGHT_TYPE == 2
    float cone = saturate((dot(-toLight, normalize(LIGHT_BLOCK(1).xyz)) - spot.y) * spot.z);
    factor *= pow(max(cone, 1e-30), range.y) * step(1e-30, cone);
#endif
    float cut = 0.0;
#endif
    float lambert = dot(n, toLight);
    float highlight = saturate(dot(n, normalize(toLight + eye)));
#if UNTEXTURED && LIGHT_TYPE == 3
    float3 lightAmbient = float3(0.0, 0.0, 0.0);  // summed into DrawAmbient
#else
    float3 lightAmbient = LIGHT_BLOCK(4).rgb * factor;
#endif
#if UNTEXTURED
    float3 lightDiffuse = LIGHT_PRODUCT.rgb * (max(lambert, 0.0) * factor);
#else
    float3 lightDiffuse = LIGHT_BLOCK(2).rgb * dm * (max(lambert, 0.0) * factor);
#endif
    float3 lightSpecular = LIGHT_BLOCK(3).rgb * sm * (pow(max(highlight, 1e-30), power) * factor * step(0.0, lambert));
    LIGHT_ADD(lightAmbient, lightDiffuse, lightSpecular, cut);
}
#endif
#undef LIGHT_TYPE
#undef LIGHT_MAPPED
