// A Linux plug-in loaded by the system's dlopen as the simulator loads it: RTLD_NOW, and
// RTLD_LOCAL, so that the plug-in's own symbols stay its own and its SDK symbols resolve
// from the program, which exports them.
#pragma once

#include <memory>
#include <string>

#include "Library.h"
#include "Status.h"

namespace kestova::loader {

// The file loaded, or why dlopen refused it, in plain words.
Expected<std::unique_ptr<Library>> openSharedObject(const std::string& path);

// dlopen's handle of the file, opened as the simulator opens it; null when the loader
// refused it, with the loader's own text in `refusal`. The trial load (LoadProbe.h) opens
// it the same way.
void* openAsTheSimulator(const std::string& path, std::string& refusal);

// The system loader's message made plain: without the path it repeats, and with the
// usual causes said in words ("needs XPLMFoo, which this host does not provide").
std::string plainLoaderReason(const std::string& path, const std::string& loaderText);

}  // namespace kestova::loader
