// The formula is written out in vibrant.pfx.
uniform float u_sharpen;
uniform float u_saturation;
void main() {
    ivec2 size = ivec2(u_size);
    ivec2 at = ivec2(gl_FragCoord.xy) - u_org;
    vec3 c = texelFetch(u_tex, at, 0).rgb;
    vec3 sum = vec3(0.0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += texelFetch(u_tex, clamp(at + ivec2(dx, dy), ivec2(0), size - 1), 0).rgb;
    vec3 sharp = c + u_sharpen * (c - sum / 9.0);
    float y = dot(sharp, vec3(0.299, 0.587, 0.114));
    o = vec4(clamp(vec3(y) + u_saturation * (sharp - vec3(y)), 0.0, 1.0), 1.0);
}
