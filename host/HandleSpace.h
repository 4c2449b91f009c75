// Handles for what the host gives the plug-in and may take back (widgets, menus), which a
// plug-in can go on passing after they are gone. Each handle is an address inside a range
// reserved from the system and never made accessible, so that no object of the process
// ever lies there: a handle is never mistaken for a pointer or a number the plug-in passes
// for something else, and none is given out twice in a flight. Whether a value is a handle
// given out, and which one, follows from the value alone, so the host keeps no record of
// what is gone and a long flight needs no more memory than what is alive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestova::host {

class HandleSpace {
  public:
    HandleSpace();
    ~HandleSpace();
    HandleSpace(const HandleSpace&) = delete;
    HandleSpace& operator=(const HandleSpace&) = delete;

    // The next handle, or null when every one the space holds has been given out in this
    // flight.
    void* next();
    // Which handle the value is: 1 for the first given out in this flight, 2 for the
    // next...; 0 for a value that is none of them.
    std::size_t number(const void* value) const;
    std::size_t given() const { return given_; }
    std::size_t capacity() const { return capacity_; }
    // A new flight: handles are given out from the first again.
    void restart() { given_ = 0; }

  private:
    std::uintptr_t base_ = 0;
    std::size_t capacity_ = 0;
    std::size_t given_ = 0;
};

}  // namespace kestova::host
