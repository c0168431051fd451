# Stand-in for the external BIOS module builder: compiles a tiny C library that exports the BIOS module
# interface for the given dump. What it does is steered by "behaviour.txt" in the toolchain folder:
# "normal", "old-abi" (exports ABI tag 0x00020001), "no-output" (exits 0 without a module), "fail" (exits 3).
# Each run appends its arguments to "builds.log" in the toolchain folder, one per line, between ARGS and END.
import os
import subprocess
import sys
import tempfile
import zlib

args = sys.argv[1:]
opts = {args[i]: args[i + 1] for i in range(0, len(args) - 1, 2) if args[i].startswith("--")}
toolchain = opts["--toolchain"]
with open(os.path.join(toolchain, "builds.log"), "a", encoding="utf-8") as log:
    log.write("ARGS\n" + "\n".join(args) + "\nEND\n")

behaviour_file = os.path.join(toolchain, "behaviour.txt")
behaviour = open(behaviour_file).read().strip() if os.path.exists(behaviour_file) else "normal"

print("dump: reading " + opts["--dump"], flush=True)
with open(opts["--dump"], "rb") as f:
    rom = f.read()
if behaviour == "fail":
    print("emit: cannot recompile", flush=True)
    sys.exit(3)
if behaviour == "no-output":
    print("PSX_BIOS_MODULE_PUBLISHED", flush=True)
    sys.exit(0)

print("emit: one routine", flush=True)
abi = 0x00020001 if behaviour == "old-abi" else 0x00020002
first_word = int.from_bytes(rom[0:4], "little")
source = f"""
#include <stdint.h>
typedef struct {{ uint32_t gpr[32]; uint32_t pc; }} Ctx;
typedef struct {{
    uint32_t kernel_ram_lo, kernel_ram_hi, kernel_rom_offset, shell_entry, deliver_event_return, size, crc32, word_sum;
    const char* sha256_hex; const char* id; uint32_t built_in;
}} Image;
typedef struct {{
    const Image* image; void (*dispatch)(Ctx*, uint32_t); void (*dispatch_call)(Ctx*, uint32_t, uint32_t);
    const void* bodies; uintptr_t body_count; const void* patches; uintptr_t patch_count;
}} Backend;
static const Image image = {{0, 0, 0, 0, 0, {len(rom)}u, {zlib.crc32(rom)}u, 0, 0, "{opts['--stem']}", 0}};
static uint64_t* frame_count;
static void dispatch(Ctx* c, uint32_t target) {{
    c->gpr[2] = {first_word}u;
    c->gpr[3] = frame_count ? (uint32_t)*frame_count : 0;
    c->pc = target + 4;
}}
static void dispatch_call(Ctx* c, uint32_t target, uint32_t ret) {{ dispatch(c, target); c->gpr[31] = ret; }}
static const Backend backend = {{&image, dispatch, dispatch_call, 0, 0, 0, 0}};
uint32_t psx_bios_module_abi(void) {{ return {abi}u; }}
uint32_t psx_bios_module_codegen_hash(void) {{ return 0x0BEA7895u; }}
int psx_bios_module_init(const void* overlay, const uint64_t* host) {{
    (void)overlay;
    if (host[0] != 192) return 0;
    frame_count = (uint64_t*)(uintptr_t)host[21];
    return 1;
}}
const Backend* psx_bios_module_backend(void) {{ return &backend; }}
"""
compiler = opts.get("--gcc", "cc")
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "module.c")
    with open(src, "w") as f:
        f.write(source)
    print("compile: " + compiler, flush=True)
    subprocess.check_call([compiler, "-shared", "-fPIC", "-O1", "-o", opts["--out"], src])
print("self-check: exports present", flush=True)
print("PSX_BIOS_MODULE_PUBLISHED", flush=True)
