#include "Host.h"

namespace kestova::host {

Host::Host()
    : datarefs_(recorder_), menus_(recorder_), flightLoops_(recorder_), widgets_(recorder_) {
    reset();
}

void Host::reset(int otherPlugins) {
    recorder_.reset();
    datarefs_.clear();
    datarefs_.defineAircraft();
    menus_.clear(otherPlugins);
    flightLoops_.clear();
    widgets_.clear();
}

Host& host() {
    static Host instance;
    return instance;
}

}  // namespace kestova::host
