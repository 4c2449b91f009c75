// A rehearsal of loading a Linux plug-in, in a child process, before the host loads it:
// whatever the file holds, a crash or an abort of the system's loader ends the child, not
// the host, and the host refuses the file with what happened.
//
// The checks before it (ElfFile.h) say in words what is wrong with a damaged file and keep
// every write of the loader inside the library; this is the guarantee behind them, for
// whatever they do not read: the loader's many other paths (symbol versions, TLS, the
// libraries a file needs) and the code a library runs while it loads (initialisers,
// indirect-function resolvers) or unloads (finalisers). The child is a fork of the host,
// so it has the host's memory as it is, and the same dlopen there does exactly what it
// would do in the host; glibc makes that safe in a child of any process (posix/fork.c
// 81-86 of glibc 2.36 resets the loader's locks, and malloc's, in the child).
//
// The child loads the file as the host does (RTLD_NOW | RTLD_LOCAL), looks up the entry
// points, unloads it and says how far it got through a pipe; its stdout goes nowhere and
// its stderr is kept for the reason, so nothing it prints reaches the host's output. A
// library that loads keeps its side effects to the child; its initialisers run there and
// again in the host. A file that loaded is not tried again while it stays the same file,
// unchanged (device, inode, size, times): the suites and the fuzzers load one plug-in over
// and over.
#pragma once

#include <string>
#include <vector>

#include "Status.h"

namespace kestova::loader {

// How long the system's loader may take over a file in the child before it is stopped.
constexpr int kLoadProbeSeconds = 20;

// Done when the file loads, its entry points can be looked up and it unloads, all in a
// child process; else why not, as the loader said ("cannot be loaded: ...") or as the
// child ended ("cannot be loaded: a trial load in a child process crashed while loading it
// (Segmentation fault)").
Status probeLoad(const std::string& path, const std::vector<const char*>& entryPoints);

}  // namespace kestova::loader
