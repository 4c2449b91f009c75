// The simulator's datarefs: named float values a plug-in finds by path, reads and writes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kestova::host {

struct Dataref {
    std::string path;
    float value = 0.0f;
    bool defined = true;
    bool writable = true;
    std::uint64_t writeCount = 0;  // XPLMSetDataf calls that changed it, recorded or not
};

class Recorder;

class Datarefs {
  public:
    explicit Datarefs(Recorder& recorder);

    // The six trim datarefs of an aircraft, all at 0.
    void defineAircraft();
    // Creates the dataref or sets the value of an existing one.
    void set(const std::string& path, float value);
    // Makes later look-ups of the path fail, as for a path this simulator does not know.
    void undefine(const std::string& path);
    // Whether a plug-in may write it. Every one is writable until a test says otherwise:
    // the simulator's own list marks all six trim datarefs writable.
    void setWritable(const std::string& path, bool writable);
    float value(const std::string& path) const;

    // The SDK side. A null handle reads 0 and ignores writes; so does a read-only dataref,
    // whose ignored write is recorded. A handle the host never gave out is a host error.
    void* find(const char* path);
    float read(void* handle);
    void write(void* handle, float value);

    // A handle's dataref, or null for a handle the host never gave out.
    const Dataref* lookup(const void* handle) const;
    std::string label(const void* handle) const;

    void clear();

  private:
    Dataref* lookupMutable(const void* handle);

    Recorder& recorder_;
    std::deque<Dataref> datarefs_;  // a deque keeps handles (addresses) stable
    std::map<std::string, Dataref*> byPath_;
    std::map<const void*, Dataref*> byHandle_;
};

}  // namespace kestova::host
