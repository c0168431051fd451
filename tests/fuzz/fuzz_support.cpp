#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "diag/diag.h"
#include "timing/timing.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "savestate/savestate.h"
#include "sio/sio.h"
#include "shell/runtime_hooks.h"
#include "tests/support/guest_boot.h"

namespace fs = std::filesystem;

namespace {

// The targets run the machine as the program does, with every room's hooks in place.
[[maybe_unused]] const bool s_hooks_installed = (runtime_install_hooks(), true);

std::vector<ZpFuzzTarget>& registry() {
    static std::vector<ZpFuzzTarget> targets;
    return targets;
}

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(zp_fuzz_dir(), ec);
}

}  // namespace

namespace {

// While zp_fuzz_run_guest runs guest code, where a fatal halt of that code returns to.
std::jmp_buf* s_guest_stop = nullptr;

// A guest-triggered end of the process is a finding: abort, so the fuzzing engine (or the regression suite)
// reports the input instead of seeing a quiet exit. Only guest code run on purpose may stop.
[[noreturn]] void abort_on_fatal_halt(const char* message) {
    if (s_guest_stop != nullptr) {
        std::jmp_buf* back = s_guest_stop;
        s_guest_stop = nullptr;
        std::longjmp(*back, 1);
    }
    std::fprintf(stderr, "fatal halt reached: %s\n", message ? message : "(no message)");
    std::fflush(stderr);
    std::abort();
}

const bool s_fatal_hooked = (psx_fatal_halt_set_hook(abort_on_fatal_halt), true);

}  // namespace

ZpFuzzRegistration::ZpFuzzRegistration(const char* name, ZpFuzzEntry entry) { registry().push_back({name, entry}); }

const std::vector<ZpFuzzTarget>& zp_fuzz_targets() { return registry(); }

#ifdef ZP_FUZZ_ENGINE
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ZpFuzzEntry entry = [] {
        for (const ZpFuzzTarget& t : registry())
            if (std::strcmp(t.name, ZP_FUZZ_TARGET_NAME) == 0) return t.entry;
        std::fprintf(stderr, "no fuzz target named %s in this executable\n", ZP_FUZZ_TARGET_NAME);
        std::abort();
    }();
    entry(data, size);
    return 0;
}
#endif

const std::string& zp_fuzz_dir() {
    // Never destroyed: the exit handler that removes the folder runs after static destructors would have.
    static const std::string& dir = *new std::string([] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "zp-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) {
            std::perror("zp-fuzz: mkdtemp");
            std::abort();
        }
        fs::create_directories(fs::path(templ) / "licenses");
        std::FILE* f = std::fopen((fs::path(templ) / "licenses" / "kelvardin-LICENSE").c_str(), "wb");
        if (f) std::fclose(f);
        std::atexit(remove_scratch);
        return templ;
    }());
    return dir;
}

std::string zp_fuzz_write(const std::string& name, std::string_view bytes) {
    const fs::path full = fs::path(zp_fuzz_dir()) / name;
    // A name may hold folders (a pack's replacements/ beside its config).
    std::error_code made;
    fs::create_directories(full.parent_path(), made);
    const std::string path = full.string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += size_t(n);
    }
    ::close(fd);
    return path;
}

std::pair<std::string_view, std::string_view> zp_fuzz_split(const uint8_t* data, size_t size,
                                                            std::string_view separator) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t at = all.find(separator);
    if (at == std::string_view::npos) return {all, std::string_view()};
    return {all.substr(0, at), all.substr(at + separator.size())};
}

CPUState* zp_fuzz_reset_machine() {
    static CPUState ctx{};
    static bool booted = false;
    // The MDEC's reset checks its kernels, which takes milliseconds: it runs once, and each input starts
    // from the section saved right after it.
    static std::vector<uint8_t> mdec_power_on;
    if (!booted) {
        // The BIOS image lives in the scratch folder, which goes with the process.
        zp_test_boot_machine(&ctx, zp_fuzz_write("zero_bios.bin", std::string(kPsxBiosSize, '\0')));
        gr_install_backend_for_test(nullptr, 0);
        sw_renderer_set_scale(1);
        gpu_init();
        mdec_init();
        mdec_power_on.resize(mdec_snapshot_bytes());
        mdec_snapshot_write(mdec_power_on.data());
        booted = true;
    }
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    dma_init();
    if (!mdec_snapshot_read(mdec_power_on.data(), uint32_t(mdec_power_on.size()))) std::abort();
    timers_init();
    spu_init();
    gpu_reset_state(1);
    mmio_write32(0x1F801074u, 0);  // I_MASK
    mmio_write32(0x1F801070u, 0);  // I_STAT acknowledged
    cdrom_init(nullptr);
    sio_init();
    psx_context_init(&ctx);
    return &ctx;
}

std::vector<uint8_t> zp_fuzz_machine_bytes(CPUState* ctx) {
    // The in-memory form the self-check's snapshots take.
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(ctx, 0, 0, &data, &len)) {
        std::fprintf(stderr, "the machine does not save\n");
        std::abort();
    }
    std::vector<uint8_t> out(data, data + len);
    std::free(data);
    return out;
}

namespace {

// Kept apart from zp_fuzz_run_guest's frame: a longjmp back into it must find nothing with a destructor.
void interpret(CPUState* ctx, uint32_t instructions) {
    for (uint32_t i = 0; i < instructions && ctx->pc != 0; ++i) psx_interp_step(ctx);
}

}  // namespace

bool zp_fuzz_run_guest(CPUState* ctx, uint32_t instructions) {
    static std::jmp_buf stop;
    if (setjmp(stop) != 0) return false;
    s_guest_stop = &stop;
    interpret(ctx, instructions);
    s_guest_stop = nullptr;
    // A frame of guest time, serviced in slices as the execution core does between safe points.
    const uint32_t frame = g_psx_vblank_cycles;
    for (uint32_t done = 0; done < frame; done += 0x2000u) {
        psx_cycle_count += 0x2000u;
        psx_devices_service_to_now();
    }
    return true;
}
