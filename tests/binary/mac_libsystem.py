"""Which Mac OS X release's libSystem first defines each name a 32-bit Kestova bundle may
take from it: every name src/mac/libSystem.tbd lists, the only ones kestova-ld-i386 binds
to libSystem (anything else is looked up in the simulator). Read from Apple's open source
of the C library and of dyld that libSystem is built from (apple-oss-distributions/Libc
and apple-oss-distributions/dyld), by tag, file and lines. The Libc-391 tags are Mac OS X
10.4's (Libc-391.1.21, 391.4.x and 391.5.x those that build for Intel), Libc-498 is
10.5's; dyld-97.1 is 10.5.8's, dyld-132.13 10.6.8's.
"""

import re

# Mach-O name: ((major, minor) of the first release, where its source shows it).
SINCE = {
    "_strcpy": ((10, 4), "Libc-391.1.21 i386/string/strcpy.s 40-43 (.globl _strcpy), built "
                         "by i386/string/Makefile.inc 8-13"),
    "___stack_chk_guard": ((10, 5), "Libc-498 sys/OpenBSD/stack_protector.c.patch 14, built by "
                                    "sys/Makefile.inc 49-51; every Libc-391 tag defines __guard "
                                    "instead (sys/OpenBSD/stack_protector.c 36)"),
    "___stack_chk_fail": ((10, 5), "Libc-498 sys/OpenBSD/stack_protector.c.patch 16 and 49; "
                                   "every Libc-391 tag has __stack_smash_handler instead "
                                   "(sys/OpenBSD/stack_protector.c 38)"),
    "dyld_stub_binder": ((10, 6), "dyld-132.13 src/dyld_stub_binder.s 48-50; no file of "
                                  "dyld-97.1 names it"),
}


def defined_on(name, release):
    """Whether the libSystem of that release, (major, minor), defines the name."""
    return name in SINCE and SINCE[name][0] <= release


def stub_names(path):
    """The names a libSystem text stub (.tbd) lists, as src/mac/libSystem.tbd lists them."""
    with open(path) as f:
        text = f.read()
    names = set()
    for group in re.findall(r"symbols:\s*\[([^\]]*)\]", text):
        names.update(name.strip() for name in group.split(",") if name.strip())
    return names
