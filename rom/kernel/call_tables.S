/* The kernel-call tables inside the kernel image: the A0 image at RAM 0x464C (copied to 0x200 at boot),
   the C0 table at 0x494C, the B0 table at 0x49CC and the fourth table at 0x4B7C. No slot is 0 or odd: slots
   without a routine reach the unimplemented-call forwarder at 0x2AFC, "return 0" slots the constant-0
   routine, and slots the system uses without a routine of its own go to small routines in free ROM
   (own.S). A0:00-09 and A0:3B-3E already hold what the adjustment copies from B0. ROM routines are
   entered through KSEG1, kernel routines through their RAM address. */
#include "../rom.inc"

        DATA    0000464C
        .word   0xBFC046C0                 /* A0:00 open(name,mode) */
        .word   0xBFC04790                 /* A0:01 lseek(fd,off,whence) */
        .word   0xBFC04840                 /* A0:02 read(fd,dst,len) */
        .word   0xBFC04974                 /* A0:03 write(fd,src,len) */
        .word   0xBFC04AA8                 /* A0:04 close(fd) */
        .word   0xBFC04C0C                 /* A0:05 ioctl(fd,cmd,arg) */
        .word   0xBFC04538                 /* A0:06 exit(code) */
        .word   0xBFC0459C                 /* A0:07 isatty(fd) */
        .word   0xBFC04CBC                 /* A0:08 getc(fd) */
        .word   0xBFC04CF0                 /* A0:09 putc(c,fd) */
        .word   0xBFC05E74                 /* A0:0A todigit(c) */
        .word   0x00002AFC                 /* A0:0B atof(s) (no routine of its own: forwarder) */
        .word   0xBFC086E8                 /* A0:0C strtoul(s,end,base) */
        .word   0xBFC086E8                 /* A0:0D strtol(s,end,base) */
        .word   0xBFC05EC4                 /* A0:0E abs(v) */
        .word   0xBFC05EC4                 /* A0:0F labs(v) */
        .word   0xBFC05C00                 /* A0:10 atoi(s) */
        .word   0xBFC05C0C                 /* A0:11 atol(s) */
        .word   0xBFC05ED4                 /* A0:12 atob(s,dst) */
        .word   0xBFC066B0                 /* A0:13 setjmp(buf) */
        .word   0xBFC066EC                 /* A0:14 longjmp(buf,v) */
        .word   0xBFC058C8                 /* A0:15 strcat */
        .word   0xBFC059F4                 /* A0:16 strncat */
        .word   0xBFC05A44                 /* A0:17 strcmp */
        .word   0xBFC05A68                 /* A0:18 strncmp */
        .word   0xBFC0590C                 /* A0:19 strcpy */
        .word   0xBFC05930                 /* A0:1A strncpy */
        .word   0xBFC059CC                 /* A0:1B strlen */
        .word   0xBFC0596C                 /* A0:1C index */
        .word   0xBFC0599C                 /* A0:1D rindex */
        .word   0xBFC0596C                 /* A0:1E strchr */
        .word   0xBFC0599C                 /* A0:1F strrchr */
        .word   0xBFC05F08                 /* A0:20 strpbrk */
        .word   0xBFC05F48                 /* A0:21 strspn */
        .word   0xBFC05FA8                 /* A0:22 strcspn */
        .word   0xBFC06008                 /* A0:23 strtok */
        .word   0xBFC05AA4                 /* A0:24 strstr */
        .word   0xBFC05858                 /* A0:25 toupper */
        .word   0xBFC05878                 /* A0:26 tolower */
        .word   0xBFC0604C                 /* A0:27 bcopy(src,dst,n) */
        .word   0xBFC06084                 /* A0:28 bzero(dst,n) */
        .word   0xBFC060C4                 /* A0:29 bcmp */
        .word   0xBFC085D8                 /* A0:2A memcpy */
        .word   0xBFC086C4                 /* A0:2B memset */
        .word   0xBFC08604                 /* A0:2C memmove */
        .word   0xBFC08674                 /* A0:2D memcmp */
        .word   0xBFC05894                 /* A0:2E memchr */
        .word   0xBFC060E4                 /* A0:2F rand() */
        .word   0xBFC06110                 /* A0:30 srand(seed) */
        .word   0xBFC08478                 /* A0:31 qsort(base,n,w,cmp) */
        .word   0x00002AFC                 /* A0:32 strtod (no routine of its own: forwarder) */
        .word   0x00002580                 /* A0:33 malloc(n) */
        .word   0x00002588                 /* A0:34 free(p) */
        .word   0xBFC0611C                 /* A0:35 lsearch */
        .word   0xBFC06180                 /* A0:36 bsearch */
        .word   0x0000275C                 /* A0:37 calloc(a,b) */
        .word   0x00002590                 /* A0:38 realloc(p,n) */
        .word   0x00002598                 /* A0:39 InitHeap(addr,n) */
        .word   0xBFC00084                 /* A0:3A _exit(code) */
        .word   0xBFC04DA0                 /* A0:3B getchar() */
        .word   0xBFC04D1C                 /* A0:3C putchar(c) */
        .word   0xBFC04DCC                 /* A0:3D gets(buf) */
        .word   0xBFC04F1C                 /* A0:3E puts(s) */
        .word   0xBFC04F64                 /* A0:3F printf(fmt,...) */
        .word   own_unresolved_exception   /* A0:40 SystemErrorUnresolvedException() */
        .word   0xBFC0637C                 /* A0:41 LoadTest(name,hdr) */
        .word   0xBFC063E4                 /* A0:42 Load(name,hdr) */
        .word   0xBFC06634                 /* A0:43 Exec(hdr,a,b) */
        .word   0xBFC057F0                 /* A0:44 FlushCache() */
        .word   0xBFC05B24                 /* A0:45 init_a0_b0_c0_vectors */
        .word   0xBFC051F8                 /* A0:46 GPU_dw(x,y,w,h,src) */
        .word   0xBFC053C4                 /* A0:47 gpu_send_dma(x,y,w,h,src) */
        .word   0xBFC05190                 /* A0:48 SendGP1Command(w) */
        .word   0xBFC05474                 /* A0:49 GPU_cw(w) */
        .word   0xBFC054A0                 /* A0:4A GPU_cwp(src,n) */
        .word   0xBFC054F4                 /* A0:4B send_gpu_linked_list(p) */
        .word   0xBFC051A0                 /* A0:4C gpu_abort_dma() */
        .word   0xBFC052E4                 /* A0:4D GetGPUStatus() */
        .word   0xBFC052F4                 /* A0:4E gpu_sync() */
        .word   0x00002AFC                 /* A0:4F SystemError */
        .word   0x00002AFC                 /* A0:50 SystemError */
        .word   0xBFC0648C                 /* A0:51 LoadExec(name,sp,off) */
        .word   0x00002AFC                 /* A0:52 GetSysSp */
        .word   0x00002AFC                 /* A0:53 SystemError */
        .word   0xBFC02FB8                 /* A0:54 _96_init() */
        .word   0xBFC00C48                 /* A0:55 _bu_init() */
        .word   0xBFC02DEC                 /* A0:56 _96_remove() */
        .word   0xBFC05B9C                 /* A0:57 return 0 */
        .word   0xBFC05B9C                 /* A0:58 return 0 */
        .word   0xBFC05B9C                 /* A0:59 return 0 */
        .word   0xBFC05B9C                 /* A0:5A return 0 */
        .word   0xBFC07968                 /* A0:5B dev_tty_init */
        .word   0xBFC079C8                 /* A0:5C dev_tty_open */
        .word   0xBFC07A74                 /* A0:5D dev_tty_in_out */
        .word   0xBFC07CA4                 /* A0:5E dev_tty_ioctl */
        .word   0xBFC035B4                 /* A0:5F dev_cd_open */
        .word   0xBFC036E0                 /* A0:60 dev_cd_read */
        .word   own_device_close           /* A0:61 dev_cd_close */
        .word   0xBFC038FC                 /* A0:62 dev_cd_firstfile */
        .word   0xBFC037F0                 /* A0:63 dev_cd_nextfile */
        .word   0xBFC03A30                 /* A0:64 dev_cd_chdir */
        .word   0xBFC01BC4                 /* A0:65 dev_card_open */
        .word   0xBFC02640                 /* A0:66 dev_card_read */
        .word   0xBFC029A4                 /* A0:67 dev_card_write */
        .word   own_device_close           /* A0:68 dev_card_close */
        .word   0xBFC02258                 /* A0:69 dev_card_firstfile */
        .word   0xBFC02144                 /* A0:6A dev_card_nextfile */
        .word   0xBFC01EEC                 /* A0:6B dev_card_erase */
        .word   0x00002AFC                 /* A0:6C dev_card_undelete (no routine of its own: forwarder) */
        .word   0xBFC019B4                 /* A0:6D dev_card_format */
        .word   0xBFC023C8                 /* A0:6E dev_card_rename */
        .word   0xBFC05B94                 /* A0:6F card_clear_error(fcb) */
        .word   0xBFC00C48                 /* A0:70 _bu_init() */
        .word   0xBFC02FB8                 /* A0:71 _96_init() */
        .word   0xBFC02DEC                 /* A0:72 _96_remove() */
        .word   0xBFC05B9C                 /* A0:73 return 0 */
        .word   0xBFC05B9C                 /* A0:74 return 0 */
        .word   0xBFC05B9C                 /* A0:75 return 0 */
        .word   0xBFC05B9C                 /* A0:76 return 0 */
        .word   0xBFC05B9C                 /* A0:77 return 0 */
        .word   0x000012BC                 /* A0:78 CdAsyncSeekL(msf) */
        .word   0xBFC05B9C                 /* A0:79 return 0 */
        .word   0xBFC05B9C                 /* A0:7A return 0 */
        .word   0xBFC05B9C                 /* A0:7B return 0 */
        .word   0x00001398                 /* A0:7C CdAsyncGetStatus(dst) */
        .word   0xBFC05B9C                 /* A0:7D return 0 */
        .word   0x000013F4                 /* A0:7E CdAsyncReadSector(n,dst,mode) */
        .word   0xBFC05B9C                 /* A0:7F return 0 */
        .word   0xBFC05B9C                 /* A0:80 return 0 */
        .word   0x000014C8                 /* A0:81 CdAsyncSetMode(mode) */
        .word   0xBFC05B9C                 /* A0:82 return 0 */
        .word   0xBFC05B9C                 /* A0:83 return 0 */
        .word   0xBFC05B9C                 /* A0:84 return 0 */
        .word   0xBFC05B9C                 /* A0:85 return 0 */
        .word   0xBFC05B9C                 /* A0:86 return 0 */
        .word   0xBFC05B9C                 /* A0:87 return 0 */
        .word   0xBFC05B9C                 /* A0:88 return 0 */
        .word   0xBFC05B9C                 /* A0:89 return 0 */
        .word   0xBFC05B9C                 /* A0:8A return 0 */
        .word   0xBFC05B9C                 /* A0:8B return 0 */
        .word   0xBFC05B9C                 /* A0:8C return 0 */
        .word   0xBFC05B9C                 /* A0:8D return 0 */
        .word   0xBFC05B9C                 /* A0:8E return 0 */
        .word   0xBFC05B9C                 /* A0:8F return 0 */
        .word   0x00000A8C                 /* A0:90 CdromIoIrqFunc1 */
        .word   0x00000978                 /* A0:91 CdromDmaIrqFunc1 */
        .word   0x00000A14                 /* A0:92 CdromIoIrqFunc2 */
        .word   0x00000A50                 /* A0:93 CdromDmaIrqFunc2 */
        .word   0xBFC03CEC                 /* A0:94 CdromGetInt5errCode(d1,d2) */
        .word   0x00001594                 /* A0:95 CdInitSubFunc() */
        .word   0xBFC030BC                 /* A0:96 AddCDROMDevice() */
        .word   0xBFC02DD8                 /* A0:97 AddMemCardDevice() */
        .word   0xBFC07D94                 /* A0:98 AddDuartTtyDevice() */
        .word   0xBFC07DA8                 /* A0:99 add_nullcon_driver() */
        .word   0x00002AFC                 /* A0:9A SystemError */
        .word   0x00002AFC                 /* A0:9B SystemError */
        .word   0xBFC073E0                 /* A0:9C SetConf(ev,th,sp) */
        .word   0xBFC073F8                 /* A0:9D GetConf(&ev,&th,&sp) */
        .word   0xBFC03D0C                 /* A0:9E SetCdromIrqAutoAbort(t,f) */
        .word   0xBFC062A8                 /* A0:9F SetMem(mb) */
        .word   0x00002AFC                 /* A0:A0 _boot() (no routine of its own: forwarder) */
        .word   own_system_error           /* A0:A1 SystemError(type,code) */
        .word   0xBFC03D28                 /* A0:A2 EnqueueCdIntr() */
        .word   0xBFC03DA0                 /* A0:A3 DequeueCdIntr() */
        .word   0x00002AFC                 /* A0:A4 CdGetLbn(name) (no routine of its own: forwarder) */
        .word   0xBFC03A78                 /* A0:A5 CdReadSector(n,lba,buf) */
        .word   0xBFC03000                 /* A0:A6 CdGetStatus() */
        .word   0xBFC00EE0                 /* A0:A7 bufs_cb_0 */
        .word   0xBFC01570                 /* A0:A8 bufs_cb_1 */
        .word   0xBFC015E0                 /* A0:A9 bufs_cb_2 */
        .word   0xBFC01650                 /* A0:AA bufs_cb_3 */
        .word   0xBFC00CFC                 /* A0:AB _card_info(port) */
        .word   0xBFC016C0                 /* A0:AC _card_load(port) */
        .word   0xBFC017C0                 /* A0:AD _card_auto(flag) */
        .word   0x00002AFC                 /* A0:AE bufs_cb_4 (no routine of its own: forwarder) */
        .word   0x00002AFC                 /* A0:AF card_write_test(port) (no routine of its own: forwarder) */
        .word   0xBFC05B9C                 /* A0:B0 return 0 */
        .word   0xBFC05B9C                 /* A0:B1 return 0 */
        .word   0xBFC04330                 /* A0:B2 ioabort_raw(v) */
        .word   0xBFC05B9C                 /* A0:B3 return 0 */
        .word   0xBFC06220                 /* A0:B4 GetSystemInfo(i) */
        .word   0x00002AFC                 /* A0:B5 spare */
        .word   0x00002AFC                 /* A0:B6 spare */
        .word   0x00002AFC                 /* A0:B7 spare */
        .word   0x00002AFC                 /* A0:B8 spare */
        .word   0x00002AFC                 /* A0:B9 spare */
        .word   0x00002AFC                 /* A0:BA spare */
        .word   0x00002AFC                 /* A0:BB spare */
        .word   0x00002AFC                 /* A0:BC spare */
        .word   0x00002AFC                 /* A0:BD spare */
        .word   0x00002AFC                 /* A0:BE spare */
        .word   0x00002AFC                 /* A0:BF spare */

        DATA    0000494C
        .word   0x00001CE0                 /* C0:00 EnqueueTimerAndVblankIrqs(pri) */
        .word   0x0000207C                 /* C0:01 EnqueueSyscallHandler(pri) */
        .word   0x00001EB8                 /* C0:02 SysEnqIntRP(pri,rec) */
        .word   0x00001EDC                 /* C0:03 SysDeqIntRP(pri,rec) */
        .word   0xBFC05600                 /* C0:04 get_free_EvCB_slot() */
        .word   0xBFC06834                 /* C0:05 get_free_TCB_slot() */
        .word   0x000027AC                 /* C0:06 ExceptionHandler */
        .word   0xBFC05B64                 /* C0:07 InstallExceptionHandlers() */
        .word   0x000025E0                 /* C0:08 SysInitMemory(addr,n) */
        .word   0x00002AFC                 /* C0:09 SysInitKernelVariables() (no routine of its own: forwarder) */
        .word   0x00001D84                 /* C0:0A ChangeClearRCnt(t,f) */
        .word   0x00002AFC                 /* C0:0B SystemError */
        .word   0x00001CA0                 /* C0:0C InitDefInt(pri) */
        .word   0x00001CC8                 /* C0:0D SetIrqAutoAck(irq,f) */
        .word   0xBFC05B9C                 /* C0:0E return 0 */
        .word   0xBFC05B9C                 /* C0:0F return 0 */
        .word   0xBFC05B9C                 /* C0:10 return 0 */
        .word   0xBFC05B9C                 /* C0:11 return 0 */
        .word   0xBFC04080                 /* C0:12 InstallDevices(tty) */
        .word   0xBFC04B2C                 /* C0:13 FlushStdInOutPut() */
        .word   0xBFC05B9C                 /* C0:14 return 0 */
        .word   own_tty_input_store        /* C0:15 _cdevinput(circ,c) */
        .word   0xBFC044D0                 /* C0:16 _cdevscan() */
        .word   own_tty_input_take         /* C0:17 _circgetc(circ) */
        .word   0x00002AFC                 /* C0:18 _circputc(c,circ) (no routine of its own: forwarder) */
        .word   0xBFC04348                 /* C0:19 _ioabort(t1,t2) */
        .word   0xBFC0415C                 /* C0:1A set_card_find_mode(m) */
        .word   0xBFC04B84                 /* C0:1B KernelRedirect(tty) */
        .word   0xBFC05C14                 /* C0:1C AdjustA0Table() */
        .word   0xBFC0414C                 /* C0:1D get_card_find_mode() */
        .word   0x00002AFC                 /* C0:1E spare */
        .word   0x00002AFC                 /* C0:1F spare */

        DATA    000049CC
        .word   0x000025C8                 /* B0:00 alloc_kernel_memory(n) */
        .word   0x000025D0                 /* B0:01 free_kernel_memory(p) */
        .word   0x00001DC4                 /* B0:02 init_timer(t,target,mode) */
        .word   0x00001DA0                 /* B0:03 get_timer(t) */
        .word   0x00001E24                 /* B0:04 enable_timer_irq(t) */
        .word   0x00001E58                 /* B0:05 disable_timer_irq(t) */
        .word   0x00001E8C                 /* B0:06 restart_timer(t) */
        .word   0x00002610                 /* B0:07 DeliverEvent(class,code) */
        .word   0xBFC05648                 /* B0:08 OpenEvent(class,code,mode,fn) */
        .word   0xBFC05724                 /* B0:09 CloseEvent(ev) */
        .word   0xBFC0578C                 /* B0:0A WaitEvent(ev) */
        .word   0xBFC0574C                 /* B0:0B TestEvent(ev) */
        .word   0xBFC056B4                 /* B0:0C EnableEvent(ev) */
        .word   0xBFC056EC                 /* B0:0D DisableEvent(ev) */
        .word   0xBFC0688C                 /* B0:0E OpenTh(pc,sp,gp) */
        .word   0xBFC068F8                 /* B0:0F CloseTh(h) */
        .word   0xBFC06924                 /* B0:10 ChangeTh(h) */
        .word   0x00002AFC                 /* B0:11 N/A */
        .word   0x000040C4                 /* B0:12 InitPAD2(b1,n1,b2,n2) */
        .word   0x000041B8                 /* B0:13 StartPAD2() */
        .word   0x00004234                 /* B0:14 StopPAD2() */
        .word   0x000044C8                 /* B0:15 PAD_init2(type,dst,-,-) */
        .word   0x000045A4                 /* B0:16 PAD_dr() */
        .word   0x000029CC                 /* B0:17 ReturnFromException() */
        .word   0xBFC05B74                 /* B0:18 ResetEntryInt() */
        .word   0xBFC05B88                 /* B0:19 HookEntryInt(buf) */
        .word   0x00002AFC                 /* B0:1A SystemError */
        .word   0x00002AFC                 /* B0:1B SystemError */
        .word   0x00002AFC                 /* B0:1C SystemError */
        .word   0x00002AFC                 /* B0:1D SystemError */
        .word   0x00002AFC                 /* B0:1E SystemError */
        .word   0x00002AFC                 /* B0:1F SystemError */
        .word   0x000026E4                 /* B0:20 UnDeliverEvent(class,code) */
        .word   0x00002AFC                 /* B0:21 SystemError */
        .word   0x00002AFC                 /* B0:22 SystemError */
        .word   0x00002AFC                 /* B0:23 SystemError */
        .word   0x00002AFC                 /* B0:24 N/A */
        .word   0x00002AFC                 /* B0:25 N/A */
        .word   0x00002AFC                 /* B0:26 N/A */
        .word   0x00002AFC                 /* B0:27 N/A */
        .word   0x00002AFC                 /* B0:28 N/A */
        .word   0x00002AFC                 /* B0:29 N/A */
        .word   0x00002AFC                 /* B0:2A SystemError */
        .word   0x00002AFC                 /* B0:2B SystemError */
        .word   0x00002AFC                 /* B0:2C N/A */
        .word   0x00002AFC                 /* B0:2D N/A */
        .word   0x00002AFC                 /* B0:2E N/A */
        .word   0x00002AFC                 /* B0:2F N/A */
        .word   0x00002AFC                 /* B0:30 N/A */
        .word   0x00002AFC                 /* B0:31 N/A */
        .word   0xBFC046C0                 /* B0:32 open(name,mode) */
        .word   0xBFC04790                 /* B0:33 lseek */
        .word   0xBFC04840                 /* B0:34 read */
        .word   0xBFC04974                 /* B0:35 write */
        .word   0xBFC04AA8                 /* B0:36 close */
        .word   0xBFC04C0C                 /* B0:37 ioctl */
        .word   0xBFC04538                 /* B0:38 exit(code) */
        .word   0xBFC0459C                 /* B0:39 isatty(fd) */
        .word   0xBFC04CBC                 /* B0:3A getc(fd) */
        .word   0xBFC04CF0                 /* B0:3B putc(c,fd) */
        .word   0xBFC04DA0                 /* B0:3C getchar() */
        .word   0xBFC04D1C                 /* B0:3D putchar(c) */
        .word   0xBFC04DCC                 /* B0:3E gets(buf) */
        .word   0xBFC04F1C                 /* B0:3F puts(s) */
        .word   0x00002AFC                 /* B0:40 cd(path) (no routine of its own: forwarder) */
        .word   0xBFC03FD4                 /* B0:41 format(dev) */
        .word   0xBFC03F00                 /* B0:42 firstfile2(name,dir) */
        .word   0xBFC03FB0                 /* B0:43 nextfile(dir) */
        .word   0xBFC04FA4                 /* B0:44 rename(old,new) */
        .word   0xBFC050DC                 /* B0:45 erase(name) */
        .word   0x00002AFC                 /* B0:46 undelete(name) (no routine of its own: forwarder) */
        .word   0xBFC045E0                 /* B0:47 AddDrv(dcb) */
        .word   0xBFC04270                 /* B0:48 DelDrv(name) */
        .word   0xBFC04168                 /* B0:49 PrintInstalledDevices() */
        .word   0x00004278                 /* B0:4A InitCARD2(pad_enable) */
        .word   0x0000435C                 /* B0:4B StartCARD2() */
        .word   0x000043DC                 /* B0:4C StopCARD2() */
        .word   0xBFC078B0                 /* B0:4D _card_info_subfunc(port) */
        .word   0xBFC07808                 /* B0:4E _card_write(port,sec,src) */
        .word   0xBFC07760                 /* B0:4F _card_read(port,sec,dst) */
        .word   0xBFC07750                 /* B0:50 _new_card() */
        .word   0xBFC03E70                 /* B0:51 Krom2RawAdd(sjis) */
        .word   0x00002AFC                 /* B0:52 SystemError */
        .word   0xBFC03DE0                 /* B0:53 Krom2Offset(sjis) */
        .word   0x00002AFC                 /* B0:54 _get_errno() (no routine of its own: forwarder) */
        .word   0x00002AFC                 /* B0:55 _get_error(fd) (no routine of its own: forwarder) */
        .word   0xBFC05BD8                 /* B0:56 GetC0Table() */
        .word   0xBFC05BB0                 /* B0:57 GetB0Table() */
        .word   0xBFC07944                 /* B0:58 _card_chan() */
        .word   0x00002AFC                 /* B0:59 testdevice(name) (no routine of its own: forwarder) */
        .word   0x00002AFC                 /* B0:5A SystemError */
        .word   0x000040A0                 /* B0:5B ChangeClearPAD(f) */
        .word   0x0000350C                 /* B0:5C _card_status(slot) */
        .word   0x00003524                 /* B0:5D _card_wait(slot) */
        .word   0x00002AFC                 /* B0:5E spare */
        .word   0x00002AFC                 /* B0:5F spare */

/* 0x4B4C-0x4B7B: the default exception-exit buffer (B0:60-6B read it). An exception that no handler ends
   leaves through it to the return from exception, which resumes the current thread from its control block
   (the line that nobody acknowledged stays pending); sp and fp are the exception stack, the rest 0. */
        DATA    00004B4C
        .word   0x000029CC, 0x80008540, 0x80008540
        .space  36

/* The fourth table: two spare slots. */
        DATA    00004B7C
        .word   0x00002AFC, 0x00002AFC

/* 0x4B88: the error-word pointer of the number conversion; the word lies in the cleared kernel data. */
        DATA    00004B88
        .word   0x00004C74
