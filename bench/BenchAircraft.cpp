#include "BenchAircraft.h"

#include "Host.h"
#include "Panel.h"

namespace kestova::bench {

std::string shownTrimTexts() {
    std::string texts;
    for (const BenchAxis& bench : kBenchAxes) {
        auto row = host::findRow(host::host().widgets(), bench.axis.name);
        if (!texts.empty()) {
            texts += ' ';
        }
        texts += row && row->field != nullptr ? row->field->descriptor : "(no field)";
    }
    return texts;
}

}  // namespace kestova::bench
