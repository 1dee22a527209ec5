#pragma once
// Keeping the password out of reach of other programs and off the disk.
//
// The password typed at start-up lives in this process's memory for the
// whole run. A crash must not write that memory into a core file, and other
// processes of the same user must not read it by attaching a debugger, as
// password managers arrange for themselves.

namespace Platform {

// Turns core dumps (and crash dumps) of this process off, and other
// processes' tracing of it. Called first thing at program start. True when
// everything the system offers for it took effect.
bool ProtectProcessMemory();

} // namespace Platform
