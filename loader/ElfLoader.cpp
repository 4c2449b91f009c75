#include "ElfLoader.h"

#include "ElfFile.h"
#include "LoadProbe.h"
#include "SharedObject.h"

namespace kestova::loader {

Expected<std::unique_ptr<Library>> loadElf(PluginFile& file) {
    {
        FileBytes bytes = file.bytes();
        if (Status checked = checkLoadableElf(bytes); !checked.ok()) {
            return checked;
        }
    }
    file.close();
    // Tried first in a child process, where a crash of the system's loader ends the child.
    if (Status probed = probeLoad(file.path(), {"XPluginStart", "XPluginStop", "XPluginEnable",
                                                "XPluginDisable", "XPluginReceiveMessage"});
        !probed.ok()) {
        return probed;
    }
    return openSharedObject(file.path());
}

}  // namespace kestova::loader
