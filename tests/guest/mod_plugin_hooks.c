/* Meets a mod plug-in's three kinds of hook on guest code. The program copies a little code to 0x80100000 (code
   loaded at run time, run by the interpreter in every mode) and calls it: stock_value() there returns 11 unless
   an entry hook finishes it with another value; only then does the program call the guest function at
   0x8F000000, which a plug-in serves; scaled() there passes an instruction hook that writes the registers it
   saw to 0x80101000. What each call gave, and what the hook wrote, go to mph_results. */
typedef unsigned int u32;
typedef u32 (*GuestFn)(u32);

extern const u32 mph_code[], mph_code_end[];

#define LOADED_CODE ((volatile u32*)0x80100000u)
#define STOCK_VALUE ((GuestFn)0x80100000u)
#define SCALED ((GuestFn)0x80100010u)
#define PLUGIN_FUNCTION ((GuestFn)0x8F000000u)
#define HOOK_RECORD ((volatile const u32*)0x80101000u)

enum { kStockValue = 11, kRecordWords = 4 };

/* stock value, the plug-in function's answer, scaled's result, then the instruction hook's record. */
volatile u32 mph_results[3 + kRecordWords];

int main(void) {
    const u32 words = ((u32)mph_code_end - (u32)mph_code) / 4;
    for (u32 i = 0; i < words; ++i) LOADED_CODE[i] = mph_code[i];
    const u32 stock = STOCK_VALUE(0);
    u32 answer = 0;
    if (stock != kStockValue) answer = PLUGIN_FUNCTION(stock & 0xFFu);
    const u32 scaled = SCALED(answer + 1);
    mph_results[0] = stock;
    mph_results[1] = answer;
    mph_results[2] = scaled;
    for (u32 i = 0; i < kRecordWords; ++i) mph_results[3 + i] = HOOK_RECORD[i];
    return (int)(stock ^ answer ^ scaled);
}
