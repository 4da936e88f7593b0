// What plugin-host's exit status means, and what it promises whatever the module does: stated
// here once. --help prints this text; the README and the watcher (load/watch.h) point at it.
#pragma once

namespace plugin_host {

// These values are what scripts test for, and they are written out again as digits in
// kExitStatusHelp below and in the option descriptions of command_line.cpp ("exit with 3" for
// --strict, "exit 1" for --reference). Nothing ties the copies together: a changed constant still
// compiles and leaves the help wrong. They stay under 128, so that none can be read as 128 + N.
constexpr int kExitOk = 0;
// The line between this and kExitUsage is whether the command line was at fault. A --call whose
// values do not fit its declaration gives 2, and nothing has run; a call that fitted but could not
// be made gives 1. A reference page left unwritten because its name is not a plain file name
// counts here too.
constexpr int kExitFailed = 1;   // the module could not be loaded, a call could not be made, or
                                 // the output could not be written
constexpr int kExitUsage = 2;
// The findings that count are listed in the description of --strict: a diagnostic line, a
// malformed declaration, a record that looks wrong, a call that fails or leaks, a reference note
// missing or matching nothing. A type the host cannot resolve is a note and does not lead here.
constexpr int kExitProblems = 3; // --strict: the module showed a problem
// Who received the signal decides between this and 128 + N. A module that dies of SIGSEGV (11)
// gives 4, not 139, while a SIGINT (2) that reaches plugin-host from outside gives 130. A module
// that calls exit(0) gives 4 as well, since 0 is kept for a run that got to its end, and so does
// one that sends plugin-host a signal itself.
constexpr int kExitCrashed = 4;  // the module crashed, or ended or stopped the process
// 128 + N: plugin-host received signal N (SIGINT, SIGTERM or SIGHUP; on Windows 130 for
// Ctrl-C, 129 for the console's closing).

constexpr const char kExitStatusHelp[] =
    R"help(Exit status: 0 success, only at the end of a run that did all it was asked; 1
the module could not be loaded, a call could not be made or the output could
not be written; 2 wrong usage (also values that do not fit a call); 3 a problem
found with --strict; 4 the module crashed or ended the process (a signal, a
Windows exception, or an exit of its own, told with its status, or of the
system's loader on its behalf), stopped it, or sent plugin-host a signal;
128+N plugin-host received signal N (SIGINT, SIGTERM or SIGHUP; on Windows 130
for Ctrl-C, 129 for the console's closing).

Whatever the module does by accident and whichever of these signals arrives,
one line on standard error tells a 1, 2, 4 or 128+N (a crash with its stage:
the load, start-up, which call; a --call whose bare name names more than one
member lists them below it, one per line), and nothing is left behind: the
session runs in a process of its own that ends with plugin-host; every process
the module starts ends with it (on Linux a PID namespace of the session's own,
else its process group, with plugin-host as the subreaper of those that leave
it; on Windows its job); each one the module leaves running is ended, counted
once and told in one line, and plugin-host goes on only once each has ended;
and the module's temporary copy is removed.
An interruption is passed on to the session; a session that has not ended 2
seconds later is killed. The report, the JSON and plugin-host's lines are
written by plugin-host's own process: what the module prints is told on standard
error as "the module wrote: ...", never mixed into them, and what it does to its
descriptors or handles (closes, replaces them, sets their flags) stays in its
process. A module that closes or replaces standard output or error has them put
back after its code, told in one line. SIGPIPE in the session is a crash of the
module; only a closed pipe of plugin-host's own output (head) ends it quietly,
as it ends any tool.

What remains: a signal in the first moments, before main runs, ends plugin-host
by the signal itself, with 128+N and no line (Linux, measured at a load of 47 to
52 on 15 cores: up to 12 ms after exec natively, up to 70 ms under qemu-aarch64;
more on a busier machine). On Linux the PID namespace is had as root, or else in
a user namespace of plugin-host's own; where neither is allowed (a chroot or
container that forbids user namespaces, qemu unless root), a SIGKILL of
plugin-host ends its session, but what the module started keeps running, as it
does under Wine; and under qemu, where nothing can be a subreaper either, a
process that leaves the module's process group after its parent ended is not
found, nor ended: the line that counts the processes the module left says so.
Under Wine, a Ctrl-C that comes while Wine is still starting the program (up to
some 180 ms in) is lost, the run going on to its end, or ends it with status 0
and no word; run through launchers/wine.sh, as the tests run it, that gives 130
and wine.sh's line instead. A SIGTERM or SIGHUP under Wine ends plugin-host at
once, by the signal, without a word; the copy it leaves is removed by the next
run, as is one that SIGKILL leaves. Under Wine the x86-64 plugin-host.exe
started with the 32-bit loader (wine, not wine64) runs under Wine's start.exe,
which ignores a SIGINT sent to its own process (the run then ended some 13 s
later with status 0 and no line, 2 of 2); sent to the process group, as a
terminal's Ctrl-C is, or to plugin-host.exe run with wine64, it ends plugin-host
with 130 and its line. A program of the system underneath that the module starts
under Wine (a Linux program) is outside the job: not counted, nor ended. Without
a PID namespace, a module that stops plugin-host itself (SIGSTOP to its parent)
stops it until it is continued. The module runs in plugin-host's session: a
module that means to deceive (writes the watcher's shared record or the
capture's end mark, prints from a thread while the report is written) can make
plugin-host say what it likes.)help";

} // namespace plugin_host
