// Each window pixel of the effect rectangle takes its own source pixel.
void main() {
    o = vec4(texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0);
}
