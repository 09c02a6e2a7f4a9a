// One light's terms per pixel with its type read from the slot's block (LIGHT_BLOCK(6).w: 1 point,
// 2 spot, 3 directional), so that one code serves every order of types and the per-pixel model
// shaders compile once per light count. Same terms as Normal3DLight.hlsli; the includer defines
// LIGHT_BLOCK(row), LIGHT_MAPPED and LIGHT_ADD and names p, n, eye, dm, sm and power.
{
    float4 spot = LIGHT_BLOCK(6);
    float4 range = LIGHT_BLOCK(5);
    float directional = step(2.5, spot.w);
    float spotLight = step(1.5, spot.w) * (1.0 - directional);
    float3 axis = LIGHT_BLOCK(1).xyz;
    axis *= rsqrt(max(dot(axis, axis), 1e-20));
    float3 d = LIGHT_BLOCK(0).xyz - p;
    float distanceSq = dot(d, d);
    float distance = sqrt(distanceSq);
    float3 toPoint = d / max(distance, 1e-20);
    float near = step(distanceSq, range.x) / max(range.z + range.w * distance + spot.x * distanceSq, 1e-20);
    float cone = saturate((dot(-toPoint, axis) - spot.y) * spot.z);
    near *= lerp(1.0, pow(max(cone, 1e-30), range.y) * step(1e-30, cone), spotLight);
    float3 toLight = lerp(toPoint, -axis, directional);
    float factor = lerp(near, 1.0, directional);
    float cut = LIGHT_MAPPED * directional;
    float lambert = dot(n, toLight);
    float highlight = saturate(dot(n, normalize(toLight + eye)));
    float3 lightAmbient = LIGHT_BLOCK(4).rgb * factor;
    float3 lightDiffuse = LIGHT_BLOCK(2).rgb * dm * (max(lambert, 0.0) * factor);
    float3 lightSpecular = LIGHT_BLOCK(3).rgb * sm * (pow(max(highlight, 1e-30), power) * factor * step(0.0, lambert));
    LIGHT_ADD(lightAmbient, lightDiffuse, lightSpecular, cut);
}
#undef LIGHT_MAPPED
