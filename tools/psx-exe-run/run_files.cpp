// psx-exe-run's usage text and its checks of the files a user names before the machine touches them.
#include "run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "disc/disc_image.h"

// Holds the usage text and says, in words ready for a message, why a file the user named cannot
// serve as a disc image. disc_image_problem comes first: it checks the named path with stat,
// resolves it to the data file behind it and checks that file too when it is a different one.
// disc_image_unmountable_reason is for later, when an image passed that check and still could not
// be mounted. This code keeps nothing between calls, so each function resolves the path for
// itself. Limits and defaults quoted in the text are plain characters, so a limit changed in the
// code has to be changed here by hand.
const char kUsage[] =
    "usage: psx-exe-run [--bios] [--frames N] [--display-png FILE] [--vram-png FILE] [--game FILE]\n"
    "                   [--aspect W:H] [--local-viewport SLOT] [--wide-png FILE] [--disc IMAGE]\n"
    "                   [--overlay-captures FILE [--overlay-capture-persist DIR]] [--overlay-cache DIR]\n"
    "                   [--overlay-hand-over FRAME] [--pad SCRIPT] [--memcard-dir DIR] [--audio-raw FILE]\n"
    "                   [--interpret-bios] [--interpret-game] [--fast-boot] [--state-dir DIR [--save-slot "
    "FRAME:SLOT] [--load-slot SLOT]]\n"
    "                   [--renderer software|opengl [--scale N] [--render-thread N [--present-thread SLOTS]]]\n"
    "                   [--vram-raw FILE] [--debug-port N] PROGRAM.EXE\n"
    "       psx-exe-run --bios --disc IMAGE [--frames N] [--pad SCRIPT] [--memcard-dir DIR] [--display-png FILE]\n"
    "                   [--vram-png FILE] [--audio-raw FILE] [--interpret-bios] [--interpret-game]\n"
    "\n"
    "Loads a PS-X EXE's text at its load address, sets pc, gp and sp from its header (sp = the header's stack\n"
    "base plus offset, or 0x801FFF00 when both are 0) and runs it through the interpreter, with DMA, root\n"
    "counters, GPU and the other guest devices, for N vertical blanks.\n"
    "\n"
    "Without --bios no BIOS is present: the ROM at 0xBFC00000 reads as zeros (a temporary 512 KiB zero\n"
    "image) and holds no code, and RAM holds nothing but the program. A jump into the ROM, or an exception (its vector "
    "is\n"
    "0xBFC00180 while SR.BEV is set, as it is at the start), ends the run with an error naming the address.\n"
    "\n"
    "  --bios              boot our ROM image (bios/zidizedo.bin beside this tool or up to two folders above\n"
    "                      it) from reset: kernel start-up runs natively and, where it would load the boot\n"
    "                      executable, loads PROGRAM.EXE instead (text at its load address, the header's\n"
    "                      execution record) and runs it with the kernel present, entered as the kernel\n"
    "                      enters a program (in a critical section; the header's stack, else the kernel's)\n"
    "  --interpret-bios    with --bios: the boot ROM's and the kernel's code runs in the interpreter instead of\n"
    "                      its generated routines, each interrupt taken at the instruction where the generated\n"
    "                      code takes it, so that both runs of a program show the same frames\n"
    "  --interpret-game    the game's code runs in the interpreter even where the build made native code of it\n"
    "                      (the demo's); the line at the end (native dispatches, RAM and VRAM digests, cycles)\n"
    "                      then shows the two runs alike\n"
    "  --disc IMAGE        the disc image (.cue, .bin, .img, .iso or .chd) in the CD-ROM drive; with --bios and\n"
    "                      no program: boot from reset, start-up reads its SYSTEM.CNF and loads and runs its\n"
    "                      boot executable as the boot ROM does. Given again, the images after the\n"
    "                      first join it in the drive's disc roster (disc 1 is the first), for disc swaps\n"
    "  --fast-boot         with --bios and a disc: the boot shell's intro is skipped, as the runtime's fast_boot\n"
    "                      skips it\n"
    "  --state-dir DIR     with --bios: savestate slots in DIR (under the BIOS's own subfolder), set up when the\n"
    "                      game starts (the kernel's jump to the boot executable); the self-check runs when\n"
    "                      PSX_RB_SELFCHECK is set, its lines on stderr\n"
    "  --save-slot FRAME:SLOT  the state saved to SLOT (0 to 11) at VBlank FRAME\n"
    "  --load-slot SLOT    the state of SLOT (0 to 11) loaded as soon as the game starts\n"
    "                      (slots are counted from 0 as in the savestate lines, the slot files' names and\n"
    "                      PSX_LOAD_SLOT; the runtime's savestate menu shows slot 0 as SLOT 01)\n"
    "  --frames N          vertical blanks to run, 1 to 1000000 (default 60); the guest frame counter\n"
    "                      advances at each of them, as it does when frames are presented\n"
    "  --pad SCRIPT        a digital pad in port 1 whose buttons follow SCRIPT: FRAME:BUTTONS entries separated\n"
    "                      by commas, frames rising; from VBlank FRAME on (0 is the start) the pad holds BUTTONS,\n"
    "                      names joined by '+' (up down left right cross circle square triangle start select\n"
    "                      l1 r1 l2 r2 l3 r3), nothing or none for all released, until the next entry. The\n"
    "                      buttons change before the guest takes that VBlank's interrupt: the kernel's pad driver\n"
    "                      reads them in VBlank FRAME itself. Without --pad no controller is connected\n"
    "  --debug-port N      start the debug server on 127.0.0.1 port N (0: a free port, named by its LISTENING\n"
    "                      line); its pad injection reaches a pad in port 1 (connected when --pad is not given),\n"
    "                      and a client's quit ends the run as its last frame would\n"
    "  --memcard-dir DIR   memory cards in both ports, the files DIR/card1.mcd and DIR/card2.mcd (the folder\n"
    "                      is made, a missing file is made as a formatted card; a file of another size, one\n"
    "                      that is not a regular file or cannot be read leaves its port empty, the reason on\n"
    "                      stderr); what the guest wrote is saved to them when the run ends. A relative DIR is\n"
    "                      taken from the working folder (the program takes its own from its folder). Without\n"
    "                      it both ports are empty\n"
    "  --audio-raw FILE    write the sound unit's output as it is made, taken at every vertical blank: stereo\n"
    "                      frames of two signed 16-bit little-endian samples (left first), 44,100 a second\n"
    "  --game FILE         load FILE as game.toml and hand its values over as the program's start-up does\n"
    "                      (a file that cannot be loaded ends the run with status 1)\n"
    "  --aspect W:H        display aspect from the first frame, by the presentation's rule: 4:3 leaves\n"
    "                      widescreen off, a wider aspect is native-wide when game.toml's native_wide is on\n"
    "                      (only with --game), else the projection squeeze\n"
    "  --local-viewport SLOT  the split-screen local viewport on for player SLOT (0 left, 1 right), as a\n"
    "                      netplay match switches it on\n"
    "  --wide-png FILE     afterwards, write the native-wide picture of the displayed frame buffer (the\n"
    "                      displayed area itself when the frame is presented at native 4:3) as an RGB PNG\n"
    "  --display-png FILE  afterwards, write the displayed area as the GPU's display registers describe it\n"
    "                      (15-bit or 24-bit; black when the display is off) as an RGB PNG\n"
    "  --vram-png FILE     afterwards, write the whole 1024x512 VRAM as 15-bit colours as an RGB PNG\n"
    "                      (each 5-bit channel c as (c << 3) | (c >> 2); the mask bit is not shown)\n"
    "  --vram-raw FILE     afterwards, write the whole VRAM as it is: 1024x512 halfwords, little-endian, rows top\n"
    "                      first, mask bits kept (1 MiB)\n"
    "  --renderer NAME     the renderer back end: software (default) or opengl, drawn on a hidden window's\n"
    "                      context (SDL's video driver as the environment chooses it); every VBlank presents\n"
    "                      the displayed area (a blank window while the display is off) as the present driver\n"
    "                      does. An OpenGL context that cannot start ends the run with status 1\n"
    "  --scale N           the OpenGL surfaces' scale, 1 to 8 (default 1); --display-png then writes the\n"
    "                      displayed area at N times its size as the surfaces hold it\n"
    "  --render-thread N   OpenGL draws on a render thread with up to N frames in flight (1 to 8); each VBlank\n"
    "                      ends the render thread's frame. A render thread that cannot start ends the run\n"
    "                      with status 1\n"
    "  --present-thread SLOTS  swaps go to a present thread with SLOTS slots (2 to 4)\n"
    "  Precise geometry follows PSX_GEOMETRY_CORRECTION and the other switches the program's start-up reads.\n"
    "  --overlay-captures FILE\n"
    "                      capture code the program loads from the disc (CD-ROM DMA transfers once the program\n"
    "                      has reached its entry, which counts as the game's start) into FILE, its history\n"
    "                      folder FILE.d and the addendum beside it; the last snapshot is written when the run ends\n"
    "  --overlay-capture-persist DIR\n"
    "                      also keep a copy of every new capture in DIR, which the addendum names\n"
    "  --overlay-cache DIR run code the program loads natively where the overlay cache DIR holds compiled code\n"
    "                      for it (needs --game: the cache folder is that of its game id and code-generation\n"
    "                      hash); PSX_OVERLAY_NATIVE_OFF=1 loads the objects but interprets everything, and\n"
    "                      PSX_OVERLAY_DIFF=1 compares each compiled function with the interpreter (its first\n"
    "                      32 calls; the counts end the run)\n"
    "  With --game FILE whose [runtime] overlay_cache is true, the overlay start-up runs as the program's does\n"
    "  (the toolchain is the overlay_toolchain folder beside this tool or up to two folders above it; the cache\n"
    "  is --overlay-cache DIR when given; the capture file is chosen by PSX_OVERLAY_CAPTURES and the others, so\n"
    "  --overlay-captures is refused), and every VBlank runs the autocapture and the compile driver's poll as\n"
    "  the frame does: code the program loads is captured, compiled in the background and run natively in the\n"
    "  same run. The run ends with the loader's counters, the compile driver's status and the host time of its\n"
    "  frames (the longest, the longest that began with an object's commit) on stderr\n"
    "  --overlay-hand-over FRAME\n"
    "                      make the live compile repeatable: the autocapture's clock follows the guest (1000/60\n"
    "                      ms a VBlank), and at VBlank FRAME the run waits until a started snapshot is written,\n"
    "                      handed to the compiler and its run has ended with every object committed, so that\n"
    "                      runs of a test see the compiled code from then on however long the compiler takes\n"
    "\n"
    "Guest TTY: every byte the program stores to 0x1F802002 (the data register of the expansion-2 serial port)\n"
    "is written to stdout (and goes to the guest TTY capture, which echoes each line to stderr as \"tty: \"); the\n"
    "program's byte loads of the port's status register at 0x1F802000 read 0x08 (ready to send). The boot ROM's\n"
    "code reaches the port through the bus instead, where nothing is fitted and every byte reads 0xFF; what it\n"
    "prints reaches the log through the BIOS console.\n"
    "\n"
    "Exit status: 0 when the frames ran and the files were written, or when the program ended before them as\n"
    "test programs end, with `break 0` in its own code (the files are written as that moment left them); 1 on a\n"
    "fatal guest error (its message on stderr), when the program stopped before its frames, when the guest\n"
    "stopped for good (the boot ROM's stop line on stderr; a program returning to the kernel is not such a\n"
    "stop), or when a file could not be written; 2 on a usage error, a program that cannot be loaded or a disc\n"
    "image that cannot be opened.\n";

namespace {

// Why a file the user named cannot be read as an image: empty when it is a regular file with bytes in it.
std::string file_problem(const std::filesystem::path& path) {
    // The braces zero the whole structure, because stat fills it only when it succeeds. The tests
    // below read it only after that success.
    struct stat st {};
    // stat follows symbolic links, so a link to an image is judged by its target and a dangling
    // link is reported like a missing file. errno has to be read right here, before another
    // library call can overwrite it. A name that does not exist gives ENOENT, and strerror turns
    // that into the message the user sees.
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    // A folder would also fail the regular-file test below, so it is tested first to give the more
    // exact message. With the two lines swapped, this one could not be reached.
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    // FIFOs, sockets and devices end here. The type comes from stat and not from an attempt to
    // read, because opening a FIFO for reading can block until something opens it for writing, and
    // the tool would then hang without a message.
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // The size means something only for a regular file, hence its place after the type tests. One
    // byte is enough to pass: the contents are not looked at, and whether they form a disc image
    // is left to the code that mounts it.
    if (st.st_size == 0) return "the file is empty";
    // Passing says nothing about read permission. stat needs search permission on the folders of
    // the path but none on the file itself, so an image the user may not read gets this far and
    // fails only when it is opened.
    return "";
}

}  // namespace

// Checks in the order in which a user would repair things: the named file itself, then the sheet's
// link to its track, then the track file. The first problem found is returned alone and the later
// checks are skipped, so a missing sheet is not also reported as a sheet without tracks.
std::string disc_image_problem(const std::string& path) {
    std::string problem = file_problem(path);
    // Stops before the path is resolved, so that a missing or empty file is reported in the
    // system's or file_problem's own words and not as a trouble with the tracks of a sheet.
    if (!problem.empty()) return problem;
    // The result is read in two ways below. For a .cue path, is_cue and fell_back both being false
    // means that neither the sheet nor a substitute was found, and the resolver's message is
    // passed on, with a fixed sentence in its place when that message is empty. In the other cases
    // data_path names the file to check next. A sheet with fell_back set is therefore not refused
    // here, but its substitute still has to pass file_problem.
    const KelvardinV4::DiscPathResolution r = KelvardinV4::resolve_disc_path(path);
    // A sheet whose tracks cannot be found (and no image of the same name beside it) says which file is missing.
    if (KelvardinV4::path_has_extension_ci(path, ".cue") && !r.is_cue && !r.fell_back)
        return r.message.empty() ? "the cue sheet cannot be mounted" : r.message;
    // A plain image that resolves to itself was checked above and is not checked twice. The
    // comparison goes by the spelling of the paths and not by the files they lead to, so
    // ./game.bin and game.bin count as different, which costs one more stat and changes no result.
    // An empty data_path is left out because stat would report it as a missing file with no name.
    if (!r.data_path.empty() && r.data_path != std::filesystem::path(path)) {
        // For game.cue resolved to game.bin, the first check looked at the sheet and this one
        // looks at game.bin. The variable can be used again because it is known to be empty at
        // this point.
        problem = file_problem(r.data_path);
        // The track file is named because the user typed the name of the sheet. With an empty
        // game.bin behind game.cue the result reads: its track file 'game.bin': the file is empty.
        // Without the prefix the message would seem to be about the sheet, which does have bytes
        // in it.
        if (!problem.empty()) return "its track file '" + r.data_path.string() + "': " + problem;
    }
    // Reached when the named file, and data_path if it differs, are regular files with bytes in
    // them. Callers must take the empty string as leave to try the mount and not as a promise that
    // it will succeed.
    return "";
}

// Meant for an image that has already failed to mount, since it returns a reason even for a good
// one. It does not try the mount again and looks only at what resolving the path reports.
std::string disc_image_unmountable_reason(const std::string& path) {
    // The path is resolved a second time because disc_image_problem returns only text and drops
    // its resolution. If the files changed in between, the answer describes them as they are now.
    const KelvardinV4::DiscPathResolution r = KelvardinV4::resolve_disc_path(path);
    // The resolver's own message is preferred because it can be about this particular path, while
    // the sentence below fits any image.
    if (!r.message.empty()) return r.message;
    // This fallback keeps the result from being empty, so a caller can print it after a failed
    // mount without testing it first.
    return "the drive cannot read it as a disc image";
}
