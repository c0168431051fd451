/* What the CD-ROM driver's test programs share. The driver's events as they see them: one event per event code of
   class 0xF0000003, whose handler logs each delivery in order (the tests read the log through its symbol), and
   the waits on it. The driver's handler records in the kernel's chain. */
typedef unsigned int u32;

enum { kCdLogSize = 64, kCdEventCodes = 6 };

struct CdLog {
    u32 count;
    u32 ev_code[kCdLogSize];
};

extern struct CdLog cd_log;
/* Called with each event code as it is logged (inside the interrupt), when set. */
extern void (*cd_log_hook)(u32 ev_code);

void cd_log_open(u32 events[kCdEventCodes]);
void cd_log_close(const u32 events[kCdEventCodes]);
/* Deliveries of the event code so far. */
u32 cd_log_count(u32 ev_code);
/* Waits (interrupts on) until the event code has been delivered n times in all; 0 when it did not come. */
u32 cd_log_wait(u32 ev_code, u32 n);

/* The driver's records in the priority-0 chain (0xFF: the walk did not end). */
u32 cd_driver_records(void);
