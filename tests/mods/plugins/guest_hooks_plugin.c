/* A mod plug-in built the way a package's author builds one: plain C against the plug-in header alone, linked
 * with nothing of the program, every psx_mod_ call resolved from the process that loads it. Its constructor
 * registers under "test.guest-hooks" (the id its package declares):
 *
 * - activation: reads its option "answer" and lists one native-wide NCLIP site;
 * - an entry hook at 0x80100000 that finishes the function with 0x600D in v0;
 * - the guest function at 0x8F000000, answering the option's value plus a0;
 * - an instruction hook on "addiu v0, t0, 5" at 0x80100018 that writes a0, t0, sp and ra to 0x80101000.
 *
 * The addresses are those of the code the guest program mod_plugin_hooks loads at run time. A few exported
 * functions let the test see what the plug-in did and watch each hook run.
 */
#include <stdlib.h>

#include "psx_mod_plugin.h"

#define GUEST_HOOKS_EXPORT __attribute__((visibility("default")))

#define PLUGIN_ID "test.guest-hooks"
#define HOOKED_FUNCTION 0x80100000u
#define FINISHED_VALUE 0x600Du
#define GUEST_FUNCTION 0x8F000000u
#define WATCHED_INSTRUCTION 0x80100018u
#define WATCHED_WORD 0x25020005u /* addiu v0, t0, 5 */
#define RECORD_AT 0x80101000u
#define NCLIP_SITE 0x80100100u
#define NCLIP_WORD 0x04410003u /* bgez v0, +3 */

enum { kA0 = 4, kV0 = 2, kT0 = 8, kSp = 29, kRa = 31 };

/* Called at every hook with the hook's name, the context it was given and the guest address. */
typedef void (*GuestHooksObserver)(const char* hook, CPUState* cpu, uint32_t address);

static int s_registered;
static int s_activations;
static int s_option_read;
static uint32_t s_answer;
static GuestHooksObserver s_observer;

static void observe(const char* hook, CPUState* cpu, uint32_t address) {
    if (s_observer) s_observer(hook, cpu, address);
}

static void on_activation(void) {
    char text[16];
    ++s_activations;
    s_option_read = psx_mod_current_option_value("answer", text, sizeof text);
    s_answer = s_option_read ? (uint32_t)strtoul(text, NULL, 10) : 0;
    {
        const uint32_t sites[1] = {NCLIP_SITE};
        const uint32_t words[1] = {NCLIP_WORD};
        psx_mod_set_native_wide_nclip_sites(sites, words, 1);
    }
}

static void finish_with_own_value(CPUState* cpu, uint32_t address) {
    observe("entry", cpu, address);
    cpu->gpr[kV0] = FINISHED_VALUE;
    psx_mod_finish_function(cpu);
}

static void answer_from_option(CPUState* cpu, uint32_t address) {
    observe("guest function", cpu, address);
    cpu->gpr[kV0] = s_answer + cpu->gpr[kA0];
}

static void record_registers(CPUState* cpu, uint32_t address) {
    observe("instruction", cpu, address);
    psx_mod_write_word(RECORD_AT, cpu->gpr[kA0]);
    psx_mod_write_word(RECORD_AT + 4, cpu->gpr[kT0]);
    psx_mod_write_word(RECORD_AT + 8, cpu->gpr[kSp]);
    psx_mod_write_word(RECORD_AT + 12, cpu->gpr[kRa]);
}

__attribute__((constructor)) static void register_guest_hooks(void) {
    s_registered = psx_mod_register_activation_plugin(PLUGIN_ID, on_activation) &&
                   psx_mod_register_function_entry_plugin(PLUGIN_ID, HOOKED_FUNCTION, finish_with_own_value) &&
                   psx_mod_register_guest_function_plugin(PLUGIN_ID, GUEST_FUNCTION, answer_from_option) &&
                   psx_mod_register_instruction_plugin(PLUGIN_ID, WATCHED_INSTRUCTION, WATCHED_WORD, record_registers);
}

/* 1 when the constructor's registrations were all taken. */
GUEST_HOOKS_EXPORT int guest_hooks_registered(void) { return s_registered; }
/* How often activation ran; whether it read the option, and the value it read. */
GUEST_HOOKS_EXPORT int guest_hooks_activations(void) { return s_activations; }
GUEST_HOOKS_EXPORT int guest_hooks_option_read(void) { return s_option_read; }
GUEST_HOOKS_EXPORT uint32_t guest_hooks_answer(void) { return s_answer; }
GUEST_HOOKS_EXPORT void guest_hooks_observe(GuestHooksObserver observer) { s_observer = observer; }
