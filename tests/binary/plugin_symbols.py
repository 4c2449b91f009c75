"""The names a built Kestova plug-in exports and imports, whatever the platform."""

# What the simulator looks up in the plug-in, and nothing more.
ENTRY_POINTS = frozenset({
    "XPluginStart",
    "XPluginStop",
    "XPluginEnable",
    "XPluginDisable",
    "XPluginReceiveMessage",
})

# The simulator's SDK operations the plug-in calls: nine of XPLM, nine of XPWidgets.
SDK_OPERATIONS = frozenset({
    "XPLMFindPluginsMenu",
    "XPLMAppendMenuItem",
    "XPLMCreateMenu",
    "XPLMDestroyMenu",
    "XPLMFindDataRef",
    "XPLMGetDataf",
    "XPLMSetDataf",
    "XPLMRegisterFlightLoopCallback",
    "XPLMUnregisterFlightLoopCallback",
    "XPCreateWidget",
    "XPDestroyWidget",
    "XPShowWidget",
    "XPHideWidget",
    "XPIsWidgetVisible",
    "XPSetWidgetDescriptor",
    "XPSetWidgetProperty",
    "XPGetWidgetProperty",
    "XPAddWidgetCallback",
})

# C library functions the plug-in may take from the system: those its byte copies and
# compares may come down to (with glibc's checked forms), and the stack protector's guard
# and handler that the compilers add to functions with buffers on the stack. No
# formatting: the plug-in makes its texts itself, the same on every platform.
C_LIBRARY = frozenset({
    "strcpy",
    "__strcpy_chk",
    "memcpy",
    "__memcpy_chk",
    "strcmp",
    "memcmp",
    "strlen",
    "__stack_chk_fail",
    "__stack_chk_guard",
})


def check_names(what, exported, imported, problems, extra_imports=frozenset()):
    """Adds to problems every way the exported and imported names differ from the
    plug-in's: exactly the five entry points out; all eighteen SDK operations in, and
    beyond them only C library functions (and extra_imports)."""
    if exported != ENTRY_POINTS:
        problems.append(f"{what}: exports {sorted(exported)}, expected exactly "
                        f"{sorted(ENTRY_POINTS)}")
    missing = SDK_OPERATIONS - imported
    if missing:
        problems.append(f"{what}: does not import the SDK operations {sorted(missing)}")
    unexpected = imported - SDK_OPERATIONS - C_LIBRARY - extra_imports
    if unexpected:
        problems.append(f"{what}: imports {sorted(unexpected)}, which are neither SDK "
                        f"operations nor the C library functions it uses")
