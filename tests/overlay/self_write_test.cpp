// Code the overlay compiler built from a capture that writes into its own instructions and then runs them: the
// native function leaves right after the store and the interpreter carries on with what the guest wrote, so the
// call ends as the interpreter ends it.
#include "tests/overlay/loader_fixture.h"

#include <algorithm>

#include "cpu/interpreter.h"
#include "platform/process.h"

namespace {

using namespace ov_test;

std::string self_write_list(const std::vector<uint32_t>& v) {
    std::string o;
    for (uint32_t a : v) o += (o.empty() ? "\"0x" : ", \"0x") + hex8(a) + "\"";
    return o;
}

// One capture window of a page (and its guard word) at the address, every listed word executed, entered at the
// page's first word.
std::string self_write_capture(uint32_t at, const std::vector<uint8_t>& page, const std::vector<uint32_t>& executed) {
    return "[\n  {\n    \"schema\": \"kelvardin overlay capture v3\",\n    \"load_addr\": \"0x" + hex8(at) +
           "\",\n    \"size\": " + std::to_string(page.size()) + ",\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" +
           base64(page) + "\",\n    \"executed_pcs\": [" + self_write_list(executed) +
           "],\n    \"dispatch_entry_pcs\": [" + self_write_list({at}) +
           "],\n    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [" + self_write_list({at}) +
           "], \"kseg1\": []},\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + self_write_list({at}) +
           "]\n  }\n]\n";
}

TEST_F(Loader, CompiledCodeThatRewritesItselfLeavesForTheInterpreter) {
    // Each function loads the word at its end (addiu v0, zero, 2) and stores it over its own "addiu v0, zero, 1"
    // ahead, then runs on into it: the interpreter returns 2, the code compiled before the store 1.
    const struct {
        const char* what;
        std::vector<uint32_t> code;  // nine words of code, then data
        uint32_t leaves_at;          // where the native function hands over
    } cases[] = {
        {"a store",
         {0x3C088010u /* lui t0, 0x8010 */, 0x8D090024u /* lw t1, 0x24(t0) */, 0u, 0xAD090018u /* sw t1, 0x18(t0) */,
          0u, 0u, 0x24020001u /* addiu v0, zero, 1 */, 0x03E00008u /* jr ra */, 0u, 0x24020002u},
         0x80100010u},
        {"a store in a branch delay slot",
         {0x3C088010u, 0x8D090028u /* lw t1, 0x28(t0) */, 0u, 0x10000001u /* b 0x80100014 */,
          0xAD090018u /* sw t1, 0x18(t0) */, 0u, 0x24020001u, 0x03E00008u, 0u, 0u, 0x24020002u},
         0x80100014u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        fs::remove_all(cache);
        std::vector<uint32_t> words(1024, 0u), executed;
        std::copy(c.code.begin(), c.code.end(), words.begin());
        for (uint32_t i = 0; i < 9; ++i) executed.push_back(kBase + 4 * i);
        put_code(kBase, words);
        std::vector<uint8_t> page(memory_get_ram_ptr() + (kBase & 0x1FFFFFu),
                                  memory_get_ram_ptr() + (kBase & 0x1FFFFFu) + 4100);
        const fs::path cap = root / "overlay_captures.json";
        std::ofstream(cap, std::ios::trunc) << self_write_capture(kBase, page, executed);
        const std::string cache_text = cache.string(), cap_text = cap.string();
        const char* argv[] = {
            OV_COMPILER,     "--captures", cap_text.c_str(), "--cache",  cache_text.c_str(), "--game-id", kGame,
            "--config-hash", "0",          "--include",      OV_INCLUDE, "--tier",           "gcc",       nullptr};
        std::string out;
        ASSERT_EQ(platform_run_capture(argv, sink, &out), 0) << out;
        ASSERT_NE(out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0"), std::string::npos) << out;

        // The reference: the interpreter alone.
        CPUState ref = ctx;
        ref.gpr[2] = ref.gpr[3] = 0;
        ref.gpr[31] = 0x80001230u;
        ref.pc = kBase;
        ASSERT_EQ(psx_interp_run_for_test(&ref, 0x80001230u, 1000, nullptr), PSX_INTERP_OK);
        EXPECT_EQ(ref.gpr[2], 2u);
        put_code(kBase, words);

        start();
        ASSERT_EQ(dispatch(kBase), 1) << msg();
        EXPECT_EQ(ctx.pc, c.leaves_at);
        EXPECT_EQ(msg(), "blacklist self-mod entry 0x00100000 (write 0x00100018)");
        ASSERT_EQ(psx_interp_run_for_test(&ctx, 0x80001230u, 1000, nullptr), PSX_INTERP_OK);
        EXPECT_EQ(ctx.gpr[2], ref.gpr[2]);
        EXPECT_EQ(ctx.gpr[8], ref.gpr[8]);
        EXPECT_EQ(ctx.gpr[9], ref.gpr[9]);
        // The interrupted function does not run natively again.
        put_code(kBase, words);
        EXPECT_EQ(dispatch(kBase), 0);
    }
}

}  // namespace
