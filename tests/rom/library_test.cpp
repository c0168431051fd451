// The kernel library's routines: characters and strings, character-set scans and the tokenizer, number
// conversion, memory blocks, rand and the searches, the memory move, compare and sort. Each case runs through
// the generated routines, is checked (against the host C library where it gives the same answer), and is
// replayed by the interpreter in lockstep. Compare routines that the searches and the sort call are guest
// code in RAM, interpreted in both runs.
#include "tests/rom/library_fixture.h"

namespace library_test {

// ---- characters -----------------------------------------------------------------------------------------

TEST(RomLibrary, CaseConversionTestsTheWholeWord) {
    struct K {
        uint32_t ch, upper, lower;
    };
    // 0x161 and 0x141 carry the low bytes of 'a' and 'A' (0x61 and 0x41) under a higher bit. A
    // routine that looked only at the low byte would change one of them in each direction, so the
    // expected results equal the inputs. The same goes for the accented letters and for
    // 0xFFFFFFFF, which must pass through both routines as they are.
    std::vector<K> cases = {{0x161, 0x161, 0x161},
                            {sx(0xE1), sx(0xE1), sx(0xE1)},
                            {sx(0xC1), sx(0xC1), sx(0xC1)},
                            {0x141, 0x141, 0x141},
                            {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    // Over ASCII the host's C locale gives the same answers.
    for (uint32_t ch = 0; ch < 0x80; ++ch)
        cases.push_back({ch, uint32_t(std::toupper(int(ch))), uint32_t(std::tolower(int(ch)))});
    // Both routines see the same list: the 5 special words and then the 128 ASCII codes. Expected
    // values sit in the row, so a new case needs both answers even if only one routine is of
    // interest.
    for (const K& k : cases) {
        run({"toupper", 0xBFC05858u, args(k.ch), [k](const CPUState& c) { EXPECT_EQ(c.gpr[2], k.upper) << k.ch; }});
        run({"tolower", 0xBFC05878u, args(k.ch), [k](const CPUState& c) { EXPECT_EQ(c.gpr[2], k.lower) << k.ch; }});
    }
}

// Besides the result, the digit cases pin what is left in a0. 'A' to 'F' come back folded to lower
// case there, while 'G' stays 'G', so the fold applies only to letters that count as digits.
TEST(RomLibrary, DigitValueAndAbs) {
    // 9999999 is the answer for a character that is no hexadecimal digit. The rejected characters
    // sit at the edges of the accepted ranges: '/' just below '0', ':' just above '9', '@' just
    // below 'A', 'g' and 'G' just above 'f' and 'F'. 0x130 has the low byte of '0' and must still
    // be refused.
    const struct {
        uint32_t ch, value, a0_after;
    } digits[] = {{'0', 0, '0'},       {'7', 7, '7'},           {'9', 9, '9'},
                  {'a', 10, 'a'},      {'f', 15, 'f'},          {'A', 10, 'a'},
                  {'F', 15, 'f'},      {'g', 9999999, 'g'},     {'G', 9999999, 'G'},
                  {' ', 9999999, ' '}, {0x130, 9999999, 0x130}, {'/', 9999999, '/'},
                  {':', 9999999, ':'}, {'@', 9999999, '@'},     {sx(0xE1), 9999999, sx(0xE1)}};
    for (const auto& d : digits)
        run({"digit value", 0xBFC05E74u, args(d.ch), [d](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], d.value) << d.ch;
                 EXPECT_EQ(c.gpr[4], d.a0_after) << d.ch;
             }});
    for (uint32_t v : {0u, 5u, 0xFFFFFFFBu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u}) {
        // std::abs is undefined for INT32_MIN because the positive value does not fit, so the host
        // is not asked. The routine is expected to give 0x80000000 back unchanged.
        const uint32_t want = int32_t(v) == INT32_MIN ? v : uint32_t(std::abs(int32_t(v)));
        run({"abs", 0xBFC05EC4u, args(v), [v, want](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], want) << v;
                 // The shift gives all ones for a negative word and 0 otherwise, so a0 ends as the
                 // inverted input or the input itself. For 0xFFFFFFFB (-5) that is 4, and the
                 // result 5 is that value plus 1.
                 EXPECT_EQ(c.gpr[4], v ^ uint32_t(int32_t(v) >> 31)) << v;
             }});
    }
}

// ---- strings --------------------------------------------------------------------------------------------

TEST(RomLibrary, ByteAndCharacterSearches) {
    // The rows show that the routines widen bytes differently. memchr finds byte 0xC1 only when
    // asked for 0x000000C1, so it reads bytes as unsigned; strchr and strrchr find 0xE9 only when
    // asked for its sign-extended form. All compare the whole word, hence 0x141 does not match
    // 'A'. A search for 0 fails in strchr and strrchr, where the C standard returns the
    // terminator. The count matters to memchr alone.
    const struct {
        const char* name;
        uint32_t entry;
        std::string text;
        uint32_t ch, count;
        int want;  // offset of the result in the text, -1 for 0
    } cases[] = {
        {"memchr found", 0xBFC05894u, "ABC", 'A', 3, 0},
        {"memchr last", 0xBFC05894u, "ABC", 'C', 3, 2},
        {"memchr beyond count", 0xBFC05894u, "ABC", 'C', 2, -1},
        {"memchr count 0", 0xBFC05894u, "ABC", 'A', 0, -1},
        {"memchr finds a zero byte", 0xBFC05894u, "AB", 0, 3, 2},
        {"memchr value above a byte", 0xBFC05894u, "AAA", 0x141, 3, -1},
        {"memchr sign-extended value", 0xBFC05894u, "\xC1\xC1", sx(0xC1), 2, -1},
        {"memchr zero-extended byte", 0xBFC05894u, "x\xC1", 0xC1, 2, 1},
        {"strchr", 0xBFC0596Cu, "abcb", 'b', 0, 1},
        {"strchr for 0", 0xBFC0596Cu, "abc", 0, 0, -1},
        {"strchr missing", 0xBFC0596Cu, "abc", 'z', 0, -1},
        {"strchr byte 0xE9", 0xBFC0596Cu, "x\xE9", 0xE9, 0, -1},
        {"strchr sign-extended 0xE9", 0xBFC0596Cu, "x\xE9", sx(0xE9), 0, 1},
        {"strrchr", 0xBFC0599Cu, "abca", 'a', 0, 3},
        {"strrchr for 0", 0xBFC0599Cu, "abc", 0, 0, -1},
        {"strrchr missing", 0xBFC0599Cu, "abc", 'z', 0, -1},
        {"strrchr byte 0xE9", 0xBFC0599Cu, "\xE9x", 0xE9, 0, -1},
        {"strrchr sign-extended 0xE9", 0xBFC0599Cu, "\xE9x\xE9y", sx(0xE9), 0, 2},
    };
    for (const auto& k : cases) {
        // A miss is a plain 0 in v0. Testing the sign first keeps -1 from being added to the
        // buffer address, which would expect a pointer just before the text.
        const uint32_t want = k.want < 0 ? 0 : g(kA) + k.want;
        run({k.name, k.entry, then(args(g(kA), k.ch, k.count), [&k] { put(kA, k.text); }),
             [&k, want](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], want);
                 if (k.entry == 0xBFC05894u) {
                     // The end address is expected whether or not there was a match: "memchr
                     // found" matches at offset 0 of 3, and a2 is still the start plus 3.
                     EXPECT_EQ(c.gpr[6], g(kA) + k.count) << "a2 ends at the end";
                 }
                 if (k.entry == 0xBFC0599Cu) {
                     // The last match is known only once the whole string has been read. For
                     // "abca" the match is at offset 3 but a0 has moved on to offset 4.
                     EXPECT_EQ(c.gpr[4], g(kA) + k.text.size()) << "a0 on the terminator";
                 }
             }});
        // The host gives the same answer wherever the character is a plain ASCII byte.
        if (k.ch > 0 && k.ch < 0x80 && k.entry != 0xBFC05894u) {
            // Character 0 is left out because the host would return the terminator's address where
            // the table expects a miss. memchr is left out because the choice below knows only the
            // two string searches.
            const char* t = k.text.c_str();
            const char* h = k.entry == 0xBFC0596Cu ? std::strchr(t, int(k.ch)) : std::strrchr(t, int(k.ch));
            EXPECT_EQ(h ? int(h - t) : -1, k.want) << k.name;
        }
    }
}

TEST(RomLibrary, CopiesAndAppendsWriteExactlyTheirBytes) {
    // 0x5A fills the destination before each call, so a byte written too far, or a terminator that
    // should not be there, shows up as a change in the 12 bytes compared.
    const std::string guard(12, '\x5A');
    // Strings with a zero inside are built with an explicit length, since the plain constructor
    // would stop at the first zero and drop the part under test. For "strncpy pads with zeros", 2
    // characters and 3 zeros make up the count of 5, and the other 7 bytes must still be guard.
    // With count 3 and "abcdef" the fourth byte stays 0x5A: no terminator is added.
    const struct {
        const char* name;
        uint32_t entry;
        std::string dst, src;
        uint32_t count;
        std::string after;  // the destination area after the call, 12 bytes
    } cases[] = {
        {"strcpy", 0xBFC0590Cu, "", "abc", 0, std::string("abc\0", 4) + guard.substr(4)},
        {"strcpy empty", 0xBFC0590Cu, "", "", 0, std::string("\0", 1) + guard.substr(1)},
        {"strncpy pads with zeros", 0xBFC05930u, "", "ab", 5, std::string("ab\0\0\0", 5) + guard.substr(5)},
        {"strncpy leaves no terminator", 0xBFC05930u, "", "abcdef", 3, "abc" + guard.substr(3)},
        {"strncpy count 0", 0xBFC05930u, "", "abc", 0, guard},
        {"strcat", 0xBFC058C8u, "ab", "xyz", 0, std::string("abxyz\0", 6) + guard.substr(6)},
        {"strcat onto empty", 0xBFC058C8u, "", "xy", 0, std::string("xy\0", 3) + guard.substr(3)},
        {"strncat shorter count", 0xBFC059F4u, "ab", "xyz", 2, std::string("abxy\0", 5) + guard.substr(5)},
        {"strncat longer count", 0xBFC059F4u, "ab", "xyz", 9, std::string("abxyz\0", 6) + guard.substr(6)},
        {"strncat count 0", 0xBFC059F4u, "ab", "xyz", 0, std::string("ab\0", 3) + guard.substr(3)},
    };
    for (const auto& k : cases) {
        run({k.name, k.entry,
             then(args(g(kB), g(kA), k.count),
                  [&k, &guard] {
                      // The guard goes in first, then the starting text over it; the other order
                      // would wipe out the text.
                      std::memcpy(ram() + kB, guard.data(), guard.size());
                      // The two append routines need a string in the destination even when it is
                      // empty, because they look for its end before writing. The copy routines do
                      // not read the destination, so there the guard is left whole.
                      if (!k.dst.empty() || k.entry == 0xBFC058C8u || k.entry == 0xBFC059F4u) put(kB, k.dst);
                      put(kA, k.src);
                  }),
             [&k](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], g(kB));
                 EXPECT_EQ(bytes(kB, 12), k.after);
             }});
    }
    // The host's strncpy and strncat agree on the same inputs.
    char host[12];
    // The buffer is refilled before the second check so that the zeros left by strncpy cannot pass
    // for a correct result of strncat.
    std::memset(host, 0x5A, sizeof host);
    std::strncpy(host, "ab", 5);
    EXPECT_EQ(std::string(host, 12), std::string("ab\0\0\0", 5) + guard.substr(5));
    std::memset(host, 0x5A, sizeof host);
    std::strcpy(host, "ab");
    volatile size_t two = 2;  // a count the compiler cannot see, as a program's would be
    std::strncat(host, "xyz", two);
    EXPECT_EQ(std::string(host, 12), std::string("abxy\0", 5) + guard.substr(5));
}

TEST(RomLibrary, LengthsAndComparisons) {
    // 0x1111 and 0x3333 are markers that must survive the call. a2 gets one as well but is not
    // checked, so this test makes no promise about it. The "\xE9\xE9" row makes sure that bytes
    // with the top bit set count like others.
    for (const std::string& s : std::vector<std::string>{"", "a", "hello", std::string(40, 'x'), "\xE9\xE9"})
        run({"strlen", 0xBFC059CCu, then(args(g(kA), 0x1111, 0x2222, 0x3333), [s] { put(kA, s); }),
             [s](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], s.size());
                 EXPECT_EQ(c.gpr[5], 0x1111u);  // a1 and a3 stay for the substring search
                 EXPECT_EQ(c.gpr[7], 0x3333u);
             }});
    // The table holds the exact value returned, not just its sign: the difference of the first
    // unequal bytes, both taken as signed. "ab" against "abc" gives 0 - 'c', which is -99. "a"
    // against "a\xE9" gives 0 - (-23) = 23, since 0xE9 is -23 as a signed byte. In the bounded
    // form a count of 0 gives 0, and a count beyond both strings stops at the terminator.
    const struct {
        std::string a, b;
        uint32_t n;  // 0xFFFFFFFF: strcmp
        int32_t want;
    } cases[] = {
        {"abc", "abd", ~0u, -1},
        {"b", "a", ~0u, 1},
        {"abc", "abc", ~0u, 0},
        {"", "", ~0u, 0},
        {"ab", "abc", ~0u, -'c'},
        {"a", "a\xE9", ~0u, 23},            // the shorter string sorts above a continuation of 0x80..0xFF
        {"\x80", "\x7F", ~0u, -128 - 127},  // signed bytes
        {"ab", "ac", 1, 0},
        {"ab", "ac", 2, -1},
        {"abc", "abd", 0, 0},
        {"abc", "abc", 10, 0},
        {"abc", "ab", 10, 'c'},
    };
    for (const auto& k : cases) {
        // The all-ones count selects the unbounded routine, so the table cannot express a strncmp
        // call with that count.
        const bool bounded = k.n != ~0u;
        run({bounded ? "strncmp " + k.a + "/" + k.b : "strcmp " + k.a + "/" + k.b, bounded ? 0xBFC05A68u : 0xBFC05A44u,
             then(args(g(kA), g(kB), k.n),
                  [&k] {
                      put(kA, k.a);
                      put(kB, k.b);
                  }),
             [&k, bounded](const CPUState& c) {
                 EXPECT_EQ(int32_t(c.gpr[2]), k.want);
                 if (bounded) {  // a0, a1, a2 stay for the substring search
                     EXPECT_EQ(c.gpr[4], g(kA));
                     EXPECT_EQ(c.gpr[5], g(kB));
                     EXPECT_EQ(c.gpr[6], k.n);
                 }
             }});
        // For ASCII text the host agrees on the sign.
        if (std::all_of(k.a.begin(), k.a.end(), [](char ch) { return ch > 0; }) &&
            std::all_of(k.b.begin(), k.b.end(), [](char ch) { return ch > 0; })) {
            // C promises only the sign of these results, so both sides are reduced to -1, 0 or 1
            // before they are compared. Text with high bytes is kept out because the host orders
            // bytes as unsigned and the routine as signed.
            const int h = bounded ? std::strncmp(k.a.c_str(), k.b.c_str(), k.n) : std::strcmp(k.a.c_str(), k.b.c_str());
            EXPECT_EQ((h > 0) - (h < 0), (k.want > 0) - (k.want < 0)) << k.a << " " << k.b;
        }
    }
}

TEST(RomLibrary, SubstringSearch) {
    // An empty needle is found at offset 0 of "abc" but not in an empty haystack, where the
    // routine returns 0. "aab" with "ab" needs a restart: the match begun at offset 0 fails on the
    // second 'a', and the search must go on from offset 1 and not from where it failed.
    const struct {
        std::string hay, needle;
        int want;
    } cases[] = {{"hello", "lo", 3}, {"hello", "l", 2},   {"hello", "hello", 0}, {"abc", "", 0},
                 {"", "", -1},       {"abc", "abcd", -1}, {"abc", "x", -1},      {"aab", "ab", 1}};
    for (const auto& k : cases) {
        run({"strstr " + k.hay + "/" + k.needle, 0xBFC05AA4u,
             then(args(g(kA), g(kB)),
                  [&k] {
                      put(kA, k.hay);
                      put(kB, k.needle);
                  }),
             [&k](const CPUState& c) { EXPECT_EQ(c.gpr[2], k.want < 0 ? 0 : g(kA) + k.want); }});
        if (!(k.hay.empty() && k.needle.empty())) {  // the host finds an empty needle in an empty haystack
            const char* h = std::strstr(k.hay.c_str(), k.needle.c_str());
            EXPECT_EQ(h ? int(h - k.hay.c_str()) : -1, k.want);
        }
    }
}

TEST(RomLibrary, CharacterSetScans) {
    // The two run lengths are the longest anywhere in the string, not the leading run that the C
    // functions strspn and strcspn measure. In "aXbbYbbb" with the set "b", the member runs are 2
    // and 3 long, giving 3; the others are "aX" and "Y", giving 2. strspn would give 0 here. An
    // empty set has no members, so the whole of "abc" is one non-member run.
    const struct {
        std::string s, set;
        int first;          // strpbrk offset, -1 for 0
        uint32_t run, non;  // longest member run, longest non-member run
    } cases[] = {
        {"abc", "cb", 1, 2, 1},     {"abc", "xyz", -1, 0, 3}, {"abc", "", -1, 0, 3},       {"", "ab", -1, 0, 0},
        {"aXbbYbbb", "b", 2, 3, 2}, {"xxaab", "ab", 2, 3, 2}, {"ab,cd,efg", ",", 2, 1, 3}, {"aaa", "a", 0, 3, 0},
    };
    for (const auto& k : cases) {
        auto setup = then(args(g(kA), g(kB), 0x2222, 0x3333), [&k] {
            put(kA, k.s);
            put(kB, k.set);
        });
        run({"strpbrk " + k.s, 0xBFC05F08u,
             [setup](CPUState* c) {
                 setup(c);
                 // t0 is not an argument register, so its marker is set by hand after the common
                 // setup.
                 c->gpr[8] = 0x4444;
             },
             [&k](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], k.first < 0 ? 0 : g(kA) + k.first);
                 EXPECT_EQ(c.gpr[5], g(kB));  // a1, a3 and t0 stay for the tokenizer
                 EXPECT_EQ(c.gpr[7], 0x3333u);
                 EXPECT_EQ(c.gpr[8], 0x4444u);
             }});
        const char* h = std::strpbrk(k.s.c_str(), k.set.c_str());
        EXPECT_EQ(h ? int(h - k.s.c_str()) : -1, k.first);
        // The C library has no function for the longest run, so these two scans are checked
        // against the table alone.
        run({"member run " + k.s, 0xBFC05F48u, setup, [&k](const CPUState& c) { EXPECT_EQ(c.gpr[2], k.run); }});
        run({"non-member run " + k.s, 0xBFC05FA8u, setup, [&k](const CPUState& c) { EXPECT_EQ(c.gpr[2], k.non); }});
    }
}

TEST(RomLibrary, TokenizerKeepsTheDelimiterAddress) {
    // This word in RAM holds the position from which a call with a0 = 0 continues, and 0 once no
    // delimiter was found. The address kept is that of the delimiter itself, now overwritten with
    // zero, where the standard strtok would go on behind it.
    constexpr uint32_t kCont = 0x854Cu;
    // a , b: the first call ends the token at the comma and remembers the comma's address.
    run({"first token", 0xBFC06008u,
         then(args(g(kA), g(kB)),
              [] {
                  put(kA, "a,b");
                  put(kB, ",");
              }),
         [](const CPUState& c) {
             EXPECT_EQ(c.gpr[2], g(kA));
             // The comma is replaced in the caller's own buffer, so the text passed in must be
             // writable. 'b' behind it is untouched.
             EXPECT_EQ(bytes(kA, 4), std::string("a\0b\0", 4));
             EXPECT_EQ(word_at(kCont), g(kA) + 1);
         }});
    // Continuing from that zero byte gives an empty token and clears the word.
    run({"continued", 0xBFC06008u,
         then(args(0, g(kB)),
              [] {
                  // The state left by the first call is written out by hand, which keeps this case
                  // independent of the previous one. The length 3 is needed to carry the zero
                  // between the letters.
                  put(kA, std::string("a\0b", 3));
                  put(kB, ",");
                  put_word(kCont, g(kA) + 1);
              }),
         [](const CPUState& c) {
             // The scan starts on the zero at offset 1, so the string is empty: the token returned
             // is that very address, no delimiter is found, and 'b' is not reached.
             EXPECT_EQ(c.gpr[2], g(kA) + 1);
             EXPECT_EQ(word_at(kCont), 0u);
         }});
    run({"leading delimiter", 0xBFC06008u,
         then(args(g(kA), g(kB)),
              [] {
                  put(kA, ",x");
                  put(kB, ",");
              }),
         [](const CPUState& c) {
             // A delimiter at the front is not skipped. It ends an empty token at offset 0, and
             // the remembered address is the start of the buffer.
             EXPECT_EQ(c.gpr[2], g(kA));
             EXPECT_EQ(ram()[kA], 0);
             EXPECT_EQ(word_at(kCont), g(kA));
         }});
    run({"no delimiter", 0xBFC06008u,
         then(args(g(kA), g(kB)),
              [] {
                  put(kA, "xyz");
                  put(kB, ",");
                  // A nonzero word is planted so that the check for 0 proves the call cleared it.
                  put_word(kCont, 0x1234);
              }),
         [](const CPUState& c) {
             EXPECT_EQ(c.gpr[2], g(kA));
             EXPECT_EQ(bytes(kA, 4), std::string("xyz\0", 4));
             EXPECT_EQ(word_at(kCont), 0u);
         }});
}

// ---- number conversion ----------------------------------------------------------------------------------

constexpr uint32_t kErr = 0x4C74u, kErr2 = 0x4D00u;  // the error word and the one RAM 0x4B88 points at

TEST(RomLibrary, StringToNumber) {
    // This pattern is written to the end word and both error words before each call, so a word the
    // routine must leave alone can be told from one it set to 0.
    const uint32_t kUnchanged = 0x5A5A5A5Au;
    // Differences from the host are marked false. Base 0 takes a lower-case "0x" only, even after
    // further zeros ("00x1F" is 31), and base 16 takes no prefix, so "0x1F" stops after the first
    // 0. A sign is consumed even if no digit follows ("- 5" ends at 1). Overflow gives error 34
    // and stops behind the digit that overflowed: "99999999999x" ends at 10, not 11. "-2147483648"
    // fits in 32 bits but is reported too. A bad base gives error 22 and leaves the end word
    // alone.
    const struct {
        std::string text;
        uint32_t base;
        uint32_t value;
        int end;  // offset of the end pointer, -1: the word stays
        uint32_t error;
        bool host;  // the host's strtol gives the same value and end
    } cases[] = {
        {"  -42", 10, uint32_t(-42), 5, kUnchanged, true},
        {"", 10, 0, 0, kUnchanged, true},
        {"0x1F", 0, 31, 4, kUnchanged, true},
        {"0x", 0, 0, 2, kUnchanged, false},
        {"017", 0, 15, 3, kUnchanged, true},
        {"z", 36, 35, 1, kUnchanged, true},
        {"Z", 36, 35, 1, kUnchanged, true},
        {"a", 10, 0, 0, kUnchanged, true},
        {"- 5", 10, 0, 1, kUnchanged, false},
        {"+-5", 10, 0, 1, kUnchanged, false},
        {"2147483647", 10, 0x7FFFFFFFu, 10, kUnchanged, true},
        {"-2147483647", 10, uint32_t(-2147483647), 11, kUnchanged, true},
        {"2147483648", 10, 0x7FFFFFFFu, 10, 34, false},
        {"-2147483648", 10, 0x80000000u, 11, 34, false},
        {"5368709120", 10, 0x7FFFFFFFu, 10, 34, false},
        {"99999999999x", 10, 0x7FFFFFFFu, 10, 34, false},
        {"0X1F", 0, 0, 1, kUnchanged, false},
        {"00x1F", 0, 31, 5, kUnchanged, false},
        {"0x1F", 16, 0, 1, kUnchanged, false},
        {"09", 0, 0, 1, kUnchanged, true},
        {"12 34", 10, 12, 2, kUnchanged, true},
        {"\t+7f", 16, 0x7F, 4, kUnchanged, true},
        {"1010", 2, 10, 4, kUnchanged, true},
        {"777", 8, 0777, 3, kUnchanged, true},
        {"12\xB3", 10, 12, 2, kUnchanged, true},
        {"123", 1, 0, -1, 22, false},
        {"123", 37, 0, -1, 22, false},
        {"123", 0xFFFFFFFFu, 0, -1, 22, false},
    };
    for (const auto& k : cases) {
        // Each text also runs with a zero end pointer, which must give the same value and error.
        // The word at kB is watched in both runs: without an end pointer it has to keep its
        // pattern.
        for (const bool with_end : {true, false}) {
            run({"strtol \"" + k.text + "\" base " + std::to_string(k.base) + (with_end ? "" : " without end"),
                 0xBFC086E8u,
                 then(args(g(kA), with_end ? g(kB) : 0, k.base),
                      [&k] {
                          put(kA, k.text);
                          put_word(kB, kUnchanged);
                          put_word(kErr, kUnchanged);
                          put_word(kErr2, kUnchanged);
                          // An error has to reach two words, the fixed one and the one found
                          // through this pointer. Aiming it at a separate word lets the checks see
                          // both writes.
                          put_word(0x4B88, kErr2);
                      }),
                 [&k, with_end](const CPUState& c) {
                     EXPECT_EQ(c.gpr[2], k.value);
                     // Three outcomes meet here: the end address if a pointer was given and the
                     // base was valid, and the pattern if either was not. "5368709120" needs care
                     // in the overflow test behind it: in 32 bits it wraps to 1073741824, which is
                     // still larger than the 536870912 before the last digit, so "did the value
                     // shrink" would miss it.
                     EXPECT_EQ(word_at(kB), with_end && k.end >= 0 ? g(kA) + k.end : kUnchanged);
                     EXPECT_EQ(word_at(kErr), k.error);
                     EXPECT_EQ(word_at(kErr2), k.error);
                     EXPECT_EQ(c.gpr[5], with_end ? g(kB) : 0u);
                 }});
        }
        if (k.host) {
            char* end = nullptr;
            // long may be 32 or 64 bits wide depending on the host, so the value is cut to 32
            // bits. Rows that overflow are not compared, because a 64-bit long would hold them
            // without clamping.
            const long h = std::strtol(k.text.c_str(), &end, int(k.base));
            EXPECT_EQ(uint32_t(int32_t(h)), k.value) << k.text;
            EXPECT_EQ(int(end - k.text.c_str()), k.end) << k.text;
        }
    }
}

TEST(RomLibrary, DecimalConversionWithEndPosition) {
    // The routine stores the value through a1 and returns the end address. Base 10 is fixed, so
    // "0x10" gives 0 and ends at offset 1; text without digits gives 0 and ends where it began.
    const struct {
        std::string text;
        uint32_t value;
        int end;
    } cases[] = {{" 123x", 123, 4}, {"-9", uint32_t(-9), 2}, {"x", 0, 0}, {"0x10", 0, 1}};
    for (const auto& k : cases)
        run({"decimal " + k.text, 0xBFC05ED4u, then(args(g(kA), g(kB)), [&k] { put(kA, k.text); }),
             [&k](const CPUState& c) {
                 EXPECT_EQ(word_at(kB), k.value);
                 EXPECT_EQ(c.gpr[2], g(kA) + k.end);
                 // The frame is 32 bytes and the end word lies 16 bytes into it. That memory is
                 // below the stack pointer after the return but still holds the value; the mask
                 // turns the address into an offset in the 2 MB of RAM.
                 EXPECT_EQ(word_at((kSp - 32 + 16) & 0x1FFFFFu), g(kA) + k.end);  // the end word in its frame
             }});
}

// ---- memory blocks --------------------------------------------------------------------------------------

TEST(RomLibrary, GuardedBlockOperations) {
    const std::string src = "\x01\x02\x03\x04\x05\x06", guard(8, '\x5A');
    // Both areas are restored before each call, since some cases overwrite the source area as
    // well.
    auto fill = [&] {
        std::memcpy(ram() + kA, src.data(), src.size());
        std::memcpy(ram() + kB, guard.data(), guard.size());
    };
    // bcopy takes the source first, then the destination. Counts are signed: 0xFFFFFFFF is -1 and
    // writes nothing, not 4 GB. bcopy returns its source even when nothing was copied; bzero
    // returns its buffer only when it cleared something, and 0 for a zero buffer or a count of 0
    // or less.
    const struct {
        const char* name;
        uint32_t entry, a0, a1, a2, v0;
        std::string area;  // 8 bytes at kB after the call
    } cases[] = {
        {"bcopy", 0xBFC0604Cu, g(kA), g(kB), 4, g(kA), "\x01\x02\x03\x04\x5A\x5A\x5A\x5A"},
        {"bcopy zero source", 0xBFC0604Cu, 0, g(kB), 4, 0, guard},
        {"bcopy negative count", 0xBFC0604Cu, g(kA), g(kB), 0xFFFFFFFFu, g(kA), guard},
        {"bcopy count 0", 0xBFC0604Cu, g(kA), g(kB), 0, g(kA), guard},
        {"bcopy overlapping upward repeats", 0xBFC0604Cu, g(kB), g(kB) + 1, 4, g(kB),
         std::string(6, '\x5A') + "\x5A\x5A"},
        {"bzero", 0xBFC06084u, g(kB), 3, 0, g(kB), std::string(3, '\0') + guard.substr(3)},
        {"bzero count 0", 0xBFC06084u, g(kB), 0, 0, 0, guard},
        {"bzero count -5", 0xBFC06084u, g(kB), 0xFFFFFFFBu, 0, 0, guard},
        {"bzero zero buffer", 0xBFC06084u, 0, 3, 0, 0, guard},
    };
    for (const auto& k : cases)
        run({k.name, k.entry, then(args(k.a0, k.a1, k.a2), fill), [&k](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], k.v0);
                 EXPECT_EQ(bytes(kB, 8), k.area);
             }});
    // An overlapping upward forward copy repeats the first byte.
    run({"bcopy overlap", 0xBFC0604Cu, then(args(g(kA), g(kA) + 1, 4), fill),
         [](const CPUState&) { EXPECT_EQ(bytes(kA, 6), std::string("\x01\x01\x01\x01\x01\x06", 6)); }});

    // Bytes are compared as unsigned, so 0x80 ranks above 0x7F, and the result is exactly -1, 0 or
    // 1. A zero address on either side returns 0, the same answer as for equal blocks, whatever
    // the other block holds.
    const struct {
        std::string a, b;
        uint32_t a0, a1, n;
        int32_t want;
    } compares[] = {
        {"\x01\x02", "\x01\x03", g(kA), g(kB), 2, -1},
        {"\x80", "\x7F", g(kA), g(kB), 1, 1},
        {"abc", "abd", g(kA), g(kB), 2, 0},
        {"abc", "xyz", 0, g(kB), 3, 0},
        {"abc", "xyz", g(kA), 0, 3, 0},
        {"abc", "abc", g(kA), g(kB), 3, 0},
    };
    for (const auto& k : compares) {
        run({"bcmp", 0xBFC060C4u,
             then(args(k.a0, k.a1, k.n),
                  [&k] {
                      put(kA, k.a);
                      put(kB, k.b);
                  }),
             [&k](const CPUState& c) { EXPECT_EQ(int32_t(c.gpr[2]), k.want); }});
        // Rows with a zero address are skipped because the host would compare the two strings
        // themselves and find "abc" and "xyz" different.
        if (k.a0 && k.a1) {
            const int h = std::memcmp(k.a.data(), k.b.data(), k.n);
            EXPECT_EQ((h > 0) - (h < 0), k.want);
        }
    }
}

TEST(RomLibrary, MemoryMoveCompareAndFill) {
    const std::string bytes6 = "\x01\x02\x03\x04\x05\x06";
    // Offsets are chosen so that the copy direction matters. In "up by five" only offset 5 is
    // shared: it must be read (06) before 01 is written there, or offset 10 would receive 01.
    // "down by one" needs the opposite order.
    const struct {
        const char* name;
        uint32_t dst, src, n;
    } moves[] = {{"up by one", kA + 1, kA, 4}, {"down by one", kA, kA + 1, 4}, {"same", kA, kA, 4},
                 {"count 0", kA + 1, kA, 0},   {"disjoint", kB, kA, 6},        {"up by five", kA + 5, kA, 6}};
    for (const auto& k : moves) {
        // This is a model of the 0x200 bytes from kA on, with the same starting contents as the
        // RAM. Destinations and sources are offset by kA to index it, so a new case must stay
        // inside that window.
        std::vector<uint8_t> host(0x200, 0x5A);
        std::memcpy(host.data(), bytes6.data(), 6);
        std::memmove(host.data() + (k.dst - kA), host.data() + (k.src - kA), k.n);
        run({std::string("memmove ") + k.name, 0xBFC08604u,
             then(args(g(k.dst), g(k.src), k.n),
                  [&] {
                      std::memset(ram() + kA, 0x5A, 0x200);
                      std::memcpy(ram() + kA, bytes6.data(), 6);
                  }),
             [&k, host](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], g(k.dst));
                 // Comparing the whole window, not just the bytes moved, also catches a write
                 // outside the destination.
                 EXPECT_EQ(0, std::memcmp(ram() + kA, host.data(), host.size()));
             }});
    }
    // As in bcmp, bytes are unsigned and the result is exactly -1, 0 or 1; a count of 0 gives 0
    // even for different blocks.
    const struct {
        std::string a, b;
        uint32_t n;
        int32_t want;
    } compares[] = {{"\x80", "\x01", 1, 1}, {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0},
                    {"abc", "xyz", 0, 0},   {"b", "a", 1, 1},      {"\xFF\x00", "\xFF\x01", 2, -1}};
    for (const auto& k : compares) {
        run({"memcmp", 0xBFC08674u,
             then(args(g(kA), g(kB), k.n),
                  [&k] {
                      std::memcpy(ram() + kA, k.a.data(), k.a.size());
                      std::memcpy(ram() + kB, k.b.data(), k.b.size());
                  }),
             [&k](const CPUState& c) { EXPECT_EQ(int32_t(c.gpr[2]), k.want); }});
        const int h = std::memcmp(k.a.data(), k.b.data(), k.n);
        EXPECT_EQ((h > 0) - (h < 0), k.want);
    }
}

// ---- rand and searches ----------------------------------------------------------------------------------

TEST(RomLibrary, RandFollowsItsSeed) {
    constexpr uint32_t kSeed = 0x8548u;
    run({"srand", 0xBFC06110u, args(1), [](const CPUState& c) {
             EXPECT_EQ(word_at(kSeed), 1u);
             EXPECT_EQ(c.gpr[2], 0x10000u);
         }});
    uint32_t seed = 1;
    // Each step advances the seed modulo 2^32 and returns bits 16 to 30 of the new one. From seed
    // 1 the new seed is 1103527590, whose upper half is 16838. The next upper half is 38526, and
    // dropping its top bit gives 5758.
    for (const uint32_t want : {16838u, 5758u, 10113u}) {
        const uint32_t old = seed;
        seed = seed * 1103515245u + 12345u;
        // The seed is planted before each call, so a wrong step fails alone instead of spoiling
        // the ones after it.
        run({"rand", 0xBFC060E4u, [old](CPUState*) { put_word(kSeed, old); },
             [old, seed, want](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], want);
                 EXPECT_EQ(word_at(kSeed), seed);
                 EXPECT_EQ(c.gpr[4], old);
                 EXPECT_EQ(c.gpr[3], 0x10000u);
             }});
    }
    run({"rand from 0", 0xBFC060E4u, [](CPUState*) { put_word(kSeed, 0); },
         [](const CPUState& c) {
             // From seed 0 the step leaves just the added constant, 12345 or 0x3039. It has
             // nothing above bit 15, so the number returned is 0.
             EXPECT_EQ(c.gpr[2], 0u);
             EXPECT_EQ(word_at(kSeed), 0x3039u);
         }});
}

// The fifth argument (the compare routine) sits at the caller's sp + 16.
std::function<void(CPUState*)> search_args(uint32_t key, uint32_t base, uint32_t count, uint32_t size, Cmp kind,
                                           int16_t k = 0) {
    // Parameters are captured by value because the returned function runs after this call has
    // ended. The MIPS calling convention puts four arguments in registers and keeps 16 bytes of
    // stack for them, which is why the fifth starts at sp + 16.
    return [=](CPUState* c) {
        args(key, base, count, size)(c);
        put_compare(kind, k);
        put_word((kSp + 16) & 0x1FFFFFu, g(kCode));
    };
}

TEST(RomLibrary, LinearSearchNeverAdvances) {
    // The compare routine returns a fixed result, so the table fixes how many calls are made. Only
    // 0 is a match; negative results let the search go on. A count of -1 makes no calls, so it is
    // taken as signed.
    const struct {
        const char* name;
        uint32_t count;
        int16_t result;
        uint32_t v0, calls;
    } cases[] = {{"count 0", 0, 0, 0, 0},
                 {"count -1", 0xFFFFFFFFu, 0, 0, 0},
                 {"no match", 3, 1, 0, 3},
                 {"match at once", 3, 0, g(kA), 1},
                 {"negative results", 2, -1, 0, 2}};
    for (const auto& k : cases)
        run({k.name, 0xBFC0611Cu, search_args(0x1234, g(kA), k.count, 0x99, Cmp::Const, k.result),
             [&k](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], k.v0);
                 EXPECT_EQ(calls(), k.calls);
                 // Each call must see the first element again. Had the search stepped by the
                 // element size of 0x99, the second call would get the start plus 0x99.
                 for (uint32_t n = 0; n < calls(); ++n) {
                     EXPECT_EQ(call_a0(n), 0x1234u) << n;
                     EXPECT_EQ(call_a1(n), g(kA)) << n;
                 }
             }});
}

TEST(RomLibrary, BinarySearchProbesFromTheBase) {
    // The array is 10, 20, 30, 40, 50, so a probe of index 2 compares 30 with the key.
    auto words = [] {
        for (uint32_t i = 0; i < 5; ++i) put_word(kA + 4 * i, 10 * (i + 1));
    };
    // The expected probes are part of the behaviour. Key 20 goes to index 2, then 1, and is found.
    // Key 50 is larger than 30, yet the second probe is index 0 and not one in the upper half, so
    // the result is 0 although 50 is present at index 4. Key 40 among four elements misses in the
    // same way.
    const struct {
        uint32_t key, count;
        int index;  // -1: 0
        std::vector<uint32_t> probes;
    } cases[] = {
        {30, 5, 2, {2}}, {50, 5, -1, {2, 0}}, {20, 5, 1, {2, 1}}, {30, 0, -1, {}}, {40, 4, -1, {2, 0}},
    };
    for (const auto& k : cases)
        run({"bsearch key " + std::to_string(k.key), 0xBFC06180u,
             then(search_args(g(kB), g(kA), k.count, 4, Cmp::ElemMinusKey),
                  [&k, words] {
                      words();
                      put_word(kB, k.key);
                  }),
             [&k](const CPUState& c) {
                 EXPECT_EQ(c.gpr[2], k.index < 0 ? 0 : g(kA) + 4 * k.index);
                 // A wrong number of calls ends the check here, before the loop reads call records
                 // that were not made.
                 ASSERT_EQ(calls(), k.probes.size());
                 for (size_t n = 0; n < k.probes.size(); ++n) {
                     EXPECT_EQ(call_a0(n), g(kA) + 4 * k.probes[n]) << "element first";
                     EXPECT_EQ(call_a1(n), g(kB)) << "key second";
                 }
             }});
}

TEST(RomLibrary, ShellSort) {
    // Only a positive result exchanges two elements, so the rows with a constant 0 or -1 must
    // leave the order as it was. An element size of 0 returns without a single compare.
    const struct {
        const char* name;
        std::vector<int32_t> values;
        uint32_t size;  // 0: element size 0
        Cmp kind;
        int16_t result;
        int calls;  // -1: not checked
    } cases[] = {
        {"two reversed", {2, 1}, 4, Cmp::IntOrder, 0, 1},
        {"one element", {5}, 4, Cmp::IntOrder, 0, 0},
        {"element size 0", {3, 2, 1}, 0, Cmp::IntOrder, 0, 0},
        {"seven", {7, 3, 5, 1, 6, 2, 4}, 4, Cmp::IntOrder, 0, -1},
        {"sixteen with equals", {5, -3, 9, 0, 5, 2, 2, 8, -7, 1, 4, 4, 6, 3, 0, 11}, 4, Cmp::IntOrder, 0, -1},
        {"always 0", {3, 1, 2, 9, 8, 7, 6}, 4, Cmp::Const, 0, -1},
        {"always -1", {3, 1, 2, 9, 8, 7, 6}, 4, Cmp::Const, -1, -1},
    };
    for (const auto& k : cases) {
        std::vector<int32_t> want = k.values;
        // The host sort gives the expected order only where the compare routine really orders. In
        // the other rows the input itself is the expected result.
        if (k.kind == Cmp::IntOrder && k.size) std::sort(want.begin(), want.end());
        run({std::string("sort ") + k.name, 0xBFC08478u,
             [&k](CPUState* c) {
                 // The sort has four arguments, so its compare routine travels in a3 and not on
                 // the stack as in the searches.
                 args(g(kA), uint32_t(k.values.size()), k.size, g(kCode))(c);
                 put_compare(k.kind, k.result);
                 for (size_t i = 0; i < k.values.size(); ++i) put_word(kA + 4 * i, uint32_t(k.values[i]));
             },
             [&k, want](const CPUState&) {
                 for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(int32_t(word_at(kA + 4 * i)), want[i]) << i;
                 if (k.calls >= 0) {
                     EXPECT_EQ(calls(), uint32_t(k.calls));
                 }
                 // The order of the arguments gives the sign its meaning: with the lower address
                 // first, a positive result means the pair is out of order.
                 for (uint32_t n = 0; n < calls(); ++n) EXPECT_LT(call_a0(n), call_a1(n)) << "lower address first";
             }});
    }
    // Seven elements: a pass with gap 4 compares elements 4 apart first.
    run({"sort seven gaps", 0xBFC08478u,
         [](CPUState* c) {
             args(g(kA), 7, 4, g(kCode))(c);
             // A constant 0 means no exchange, so each element is compared once per pass and the
             // count of calls is fixed. The element values do not matter and are not set.
             put_compare(Cmp::Const, 0);
         },
         [](const CPUState&) {
             ASSERT_EQ(calls(), 3u + 6u);  // gap 4: offsets 4, 5, 6; gap 1: offsets 1 to 6
             // Elements are 4 bytes, so a gap of 4 puts the first pair 16 bytes apart. Calls 0 to
             // 2 belong to that pass, which makes call 3 the first with gap 1, 4 bytes apart.
             EXPECT_EQ(call_a1(0) - call_a0(0), 16u);
             EXPECT_EQ(call_a1(3) - call_a0(3), 4u);
         }});
}

}  // namespace library_test
