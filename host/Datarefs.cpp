#include "Datarefs.h"

#include "Axes.h"
#include "Recorder.h"

namespace kestova::host {

Datarefs::Datarefs(Recorder& recorder) : recorder_(recorder) {}

void Datarefs::defineAircraft() {
    for (int i = 0; i < kAxisDatarefs; ++i) {
        set(axisDataref(i), 0.0f);
    }
}

void Datarefs::set(const std::string& path, float value) {
    auto it = byPath_.find(path);
    if (it == byPath_.end()) {
        Dataref& dataref = datarefs_.emplace_back(Dataref{path, value, true, true, 0});
        byPath_.emplace(path, &dataref);
        byHandle_.emplace(&dataref, &dataref);
        return;
    }
    it->second->value = value;
    it->second->defined = true;
}

void Datarefs::undefine(const std::string& path) {
    auto it = byPath_.find(path);
    if (it != byPath_.end()) {
        it->second->defined = false;
    }
}

void Datarefs::setWritable(const std::string& path, bool writable) {
    auto it = byPath_.find(path);
    if (it != byPath_.end()) {
        it->second->writable = writable;
    }
}

float Datarefs::value(const std::string& path) const {
    auto it = byPath_.find(path);
    return it == byPath_.end() ? 0.0f : it->second->value;
}

void* Datarefs::find(const char* path) {
    if (path == nullptr) {
        recorder_.error("XPLMFindDataRef: null path");
        return nullptr;
    }
    auto it = byPath_.find(path);
    if (it == byPath_.end() || !it->second->defined) {
        return nullptr;
    }
    return it->second;
}

float Datarefs::read(void* handle) {
    if (handle == nullptr) {
        return 0.0f;
    }
    Dataref* dataref = lookupMutable(handle);
    if (dataref == nullptr) {
        recorder_.error("XPLMGetDataf: unknown dataref handle");
        return 0.0f;
    }
    return dataref->value;
}

void Datarefs::write(void* handle, float value) {
    if (handle == nullptr) {
        return;
    }
    Dataref* dataref = lookupMutable(handle);
    if (dataref == nullptr) {
        recorder_.error("XPLMSetDataf: unknown dataref handle");
        return;
    }
    if (!dataref->writable) {
        recorder_.recordWrite(dataref->path, value, false);
        return;
    }
    dataref->value = value;
    ++dataref->writeCount;
    recorder_.recordWrite(dataref->path, value);
}

const Dataref* Datarefs::lookup(const void* handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

Dataref* Datarefs::lookupMutable(const void* handle) {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

std::string Datarefs::label(const void* handle) const {
    if (handle == nullptr) {
        return "null";
    }
    const Dataref* dataref = lookup(handle);
    return dataref == nullptr ? "unknown" : dataref->path;
}

void Datarefs::clear() {
    byHandle_.clear();
    byPath_.clear();
    datarefs_.clear();
}

}  // namespace kestova::host
