// Request parsing, the reply collection and the reply pieces every command uses.
#include <cstring>
#include <string>
#include <vector>

#include "sio/sio.h"
#include "tests/debug/cmds_support.h"
#include "tests/debug/taken_reply.h"

namespace {

TEST(DebugRequest, NameAndIdRules) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        // A bare word names the command; trailing blanks and carriage returns are not part of it.
        {"frame", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
        {"frame \r", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
        {"get_registers\r", "{\"id\":0,\"ok\":false,\"error\":\"no cpu\"}\n"},
        // The id is read with base 0, quoted or not, and defaults to 0.
        {"{\"cmd\":\"frame\",\"id\":\"0x10\"}", "{\"id\":16,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"frame\",\"id\":12}", "{\"id\":12,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"frame\",\"id\":\"12\"}", "{\"id\":12,\"ok\":true,\"frame\":0}\n"},
        {"{\"id\" : -1 , \"cmd\" : \"frame\"}", "{\"id\":-1,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"frame\",\"id\":\ttrue}", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"frame\",\"id\":\t7}", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},  // tabs are not skipped
        {"{\"cmd\":\"frame\"}", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
        // Names compare exactly and case-sensitively; an unknown one answers with the request's id.
        {"{\"cmd\":\"nosuch\",\"id\":7}", "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"Frame\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"fram\"}", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"gpu_state \",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n"},
        // An empty line gets no reply at all.
        {"", ""},
    };
    for (const Case& c : cases) {
        s_frame_count = 0;
        EXPECT_EQ(debug_run(c.line), c.reply) << c.line;
    }
}

TEST(DebugRequest, JsonGetStr) {
    struct Case {
        const char* line;
        const char* key;
        size_t size;
        const char* value;  // null: the key is absent
    };
    const Case cases[] = {
        {"{\"cmd\":\"read_ram\",\"addr\": 4096}", "addr", 64, "0x1000"},   // a bare decimal becomes hex text
        {"{\"cmd\":\"read_ram\",\"addr\":\"4096\"}", "addr", 64, "4096"},  // a quoted one stays
        {"{\"addr\":100,\"len\":4}", "addr", 64, "0x64"},
        {"{\"addr\":0x1F}", "addr", 64, "0x1F"},
        {"{\"addr\":-12}", "addr", 64, "-12"},
        {"{\"addr\":true}", "addr", 64, "true"},
        {"{\"addr\":[12]}", "addr", 64, "[12]"},       // ']' does not end a bare value
        {"{\"addr\":\"a\\\"b\"}", "addr", 64, "a\\"},  // no escape processing
        {"{\"addr\":\"open", "addr", 64, "open"},
        {"{\"addr\" :  : 5}", "addr", 64, "0x5"},
        {"{\"addr\":\t5}", "addr", 64, "\t5"},
        {"{\"cmd\":\"addr\",\"addr\":1}", "addr", 64, ""},  // the first occurrence wins, even inside a value
        {"{\"addr\":\"0123456789\"}", "addr", 5, "0123"},
        {"{\"address\":1}", "addr", 64, nullptr},
        {"{\"len\":1}", "addr", 64, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size, 'x');
        const char* got = json_get_str(c.line, c.key, out.data(), out.size());
        if (!c.value) {
            EXPECT_EQ(got, nullptr) << c.line;
            EXPECT_STREQ(out.data(), "") << c.line;
        } else {
            ASSERT_EQ(got, out.data()) << c.line;
            EXPECT_STREQ(got, c.value) << c.line;
        }
    }
}

TEST(DebugRequest, NumericAndHexFields) {
    struct Case {
        const char* line;
        long number;  // the numeric lookup with default -99
        bool hex_present;
        uint32_t hex;
    };
    const Case cases[] = {
        {"{\"v\":12}", 12, true, 0xC},       // an unquoted decimal reaches the hex read as "0xC"
        {"{\"v\":\"12\"}", 12, true, 0x12},  // a quoted decimal is hexadecimal text
        {"{\"v\":\"0x1F\"}", 0x1F, true, 0x1F},
        {"{\"v\":\"FFFE\"}", -99, true, 0xFFFE},
        {"{\"v\":-3}", -3, true, 0xFFFFFFFDu},
        {"{\"v\":true}", -99, true, 0},
        {"{}", -99, false, 0},
    };
    for (const Case& c : cases) {
        bool present = true;
        EXPECT_EQ(debug_field_long(c.line, "v", -99, &present), c.number) << c.line;
        EXPECT_EQ(present, c.number != -99) << c.line;
        uint32_t hex = 0;
        EXPECT_EQ(debug_field_hex(c.line, "v", &hex), c.hex_present) << c.line;
        EXPECT_EQ(hex, c.hex) << c.line;
    }
}

// Fragments collected by the test's own "command": 70 fragments of 1 MiB each.
void seventy_mebibytes(void) {
    static std::string fragment(1u << 20, 'a');
    for (int i = 0; i < 70; ++i) {
        fragment[0] = char('A' + i % 26);
        debug_server_send_fmt("%s", fragment.c_str());
    }
}

void small_then_large(void) {
    debug_server_send_line("first");
    static const std::string large(100000, 'z');  // above the formatting scratch area
    debug_server_send_fmt("%s%d", large.c_str(), 7);
    debug_server_send_fmt("%s", "");
}

TEST(DebugReply, SixtyFourMebibytesHoldSixtyThreeFragmentsOfOne) {
    debug_reply_run_for_test(seventy_mebibytes);
    const std::string reply = debug_taken_reply();
    const char* data = reply.data();
    constexpr size_t kFragment = (1u << 20) + 1;
    ASSERT_EQ(reply.size(), 63 * kFragment);
    for (size_t i = 0; i < 63; ++i) {
        EXPECT_EQ(data[i * kFragment], char('A' + i % 26)) << i;
        EXPECT_EQ(data[(i + 1) * kFragment - 1], '\n') << i;
    }
}

TEST(DebugReply, LargeFragmentsAreFormattedWholeAndNothingOutsideACommand) {
    debug_server_send_line("outside");  // no command is running: ignored
    debug_reply_run_for_test(small_then_large);
    debug_server_send_line("after");  // the command has ended: ignored too
    EXPECT_EQ(debug_taken_reply(), "first\n" + std::string(100000, 'z') + "7\n\n");
}

TEST(DebugReply, AppendWordArray) {
    const uint32_t words[] = {1, 0xDEADBEEF, 3};
    struct Case {
        size_t size;
        size_t start;
        const char* text;
    };
    const Case cases[] = {
        {256, 0, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\"]"},
        {256, 4, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\"]"},
        // No word once the position reaches size - 16; the bracket still closes.
        {30, 0, "[\"0x00000001\",\"0xDEADBEEF\"]"},
        {18, 0, "[\"0x00000001\"]"},
        {17, 0, "[]"},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.size + 64, '\0');
        size_t pos = c.start;
        append_word_array(buf.data(), c.size, &pos, words, 3);
        EXPECT_EQ(std::string(buf.data() + c.start), c.text) << c.size;
        EXPECT_EQ(pos, c.start + std::strlen(c.text)) << c.size;
    }
    char empty[64] = {};
    size_t pos = 0;
    append_word_array(empty, sizeof empty, &pos, nullptr, 0);
    EXPECT_STREQ(empty, "[]");
}

TEST(DebugReply, JsonEscapeString) {
    struct Case {
        const char* in;
        size_t size;
        const char* out;
    };
    const Case cases[] = {
        {"plain", 64, "plain"},
        {"a\"b\\c", 64, "a\\\"b\\\\c"},
        {"tab\there\x1f", 64, "tab\\u0009here\\u001F"},
        {"\xc3\xa9", 64, "\xc3\xa9"},  // well-formed UTF-8 is copied
        // Bytes that are no UTF-8 (a stray continuation, a cut sequence, an overlong form, a surrogate, 0xFF) are
        // escaped one by one, so the reply stays valid UTF-8.
        {"a\x80"
         "b",
         64, "a\\u0080b"},
        {"\xc3(", 64, "\\u00C3("},
        {"\xc0\xaf", 64, "\\u00C0\\u00AF"},
        {"\xed\xa0\x80", 64, "\\u00ED\\u00A0\\u0080"},
        {"\xf0\x9f\x98\x80\xff", 64, "\xf0\x9f\x98\x80\\u00FF"},
        {"a\xff", 7, "a"},
        {"ab\"", 4, "ab"},  // the escape would not fit: the text stops before it
        {"a\n", 7, "a"},
        {"a\n", 8, "a\\u000A"},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size, 'x');
        const size_t n = json_escape_string(out.data(), out.size(), c.in);
        EXPECT_STREQ(out.data(), c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out)) << c.in;
    }
}

TEST(DebugReply, FnDumpParse) {
    struct Case {
        const char* line;
        uint64_t seq_lo, seq_hi;
        uint32_t addr_lo, addr_hi;
        int count;
    };
    const Case cases[] = {
        {"{}", 0, 0, 0, 0xFFFFFFFFu, 256},
        {"{\"seq_lo\":100,\"seq_hi\":\"0x200\"}", 100, 0x200, 0, 0xFFFFFFFFu, 256},
        {"{\"addr_lo\":100,\"addr_hi\":\"100\"}", 0, 0, 100, 0x100, 256},
        {"{\"addr_lo\":\"0X80010000\",\"addr_hi\":\"80020000\"}", 0, 0, 0x80010000u, 0x80020000u, 256},
        {"{\"count\":0}", 0, 0, 0, 0xFFFFFFFFu, 1},
        {"{\"count\":5000}", 0, 0, 0, 0xFFFFFFFFu, 2048},
        {"{\"count\":\"17\"}", 0, 0, 0, 0xFFFFFFFFu, 17},
    };
    for (const Case& c : cases) {
        uint64_t seq_lo = 9, seq_hi = 9;
        uint32_t addr_lo = 9, addr_hi = 9;
        int count = 9;
        fn_dump_parse(c.line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
        EXPECT_EQ(seq_lo, c.seq_lo) << c.line;
        EXPECT_EQ(seq_hi, c.seq_hi) << c.line;
        EXPECT_EQ(addr_lo, c.addr_lo) << c.line;
        EXPECT_EQ(addr_hi, c.addr_hi) << c.line;
        EXPECT_EQ(count, c.count) << c.line;
    }
}

const SioCardTxn* s_txn = nullptr;
void emit_txn(void) {
    emit_card_txn_json(s_txn, true);
    emit_card_txn_json(nullptr, false);
}

TEST(DebugReply, CardTransactionFragments) {
    static SioCardTxn txn{};
    txn.txn = 5;
    txn.slot = 1;
    txn.command = 0x52;
    txn.frame = 0x3F;
    txn.byte_count = 3;
    txn.acked_selects = 2;
    txn.seq_open = 10;
    txn.seq_last = 12;
    txn.func_open = 0x80010000u;
    txn.func_close = 0x80020000u;
    txn.reason = 9;
    txn.state_close = 4;
    txn.sent[0] = 0x81;
    txn.sent[1] = 0x52;
    txn.sent[2] = 0x00;
    txn.received[0] = 0xFF;
    txn.received[1] = 0x08;
    txn.received[2] = 0x5A;
    s_txn = &txn;
    debug_reply_run_for_test(emit_txn);
    EXPECT_EQ(debug_taken_reply(),
              "{\"txn_seq\":5,\"slot\":1,\"cmd\":\"0x52\",\"sector\":\"0x003F\",\"bytes\":3,\"acks\":2,"
              "\"start_byte_seq\":10,\"end_byte_seq\":12,\"start_func\":\"0x80010000\",\"end_func\":\"0x80020000\","
              "\"end_reason\":\"unknown\",\"terminal_state\":4,\"live\":true,\"tx\":[\n"
              "\"0x81\"\n,\"0x52\"\n,\"0x00\"\n],\"rx\":[\n\"0xFF\"\n,\"0x08\"\n,\"0x5A\"\n]}\n");
}

}  // namespace
