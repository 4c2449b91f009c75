// Where a scroll bar's parts lie along it: an arrow box at each end (none on a slider), the
// track between them, and the thumb on the track at the slider's position, the minimum at
// the left. The class's clicks, the pilot's aim and the picture all take them from here, so
// a click lands on the part the picture shows there. The SDK gives no sizes (see
// host/simulator-model.md): an arrow is as wide as the bar is high, at most a quarter of its
// width, and the thumb 20 units.
#pragma once

#include <cstdint>

#include "Widgets.h"

namespace kestova::host {

struct ScrollBarParts {
    std::int64_t left = 0, right = 0;  // the bar's edges, whatever order it was given them in
    std::int64_t bottom = 0, top = 0;
    std::int64_t arrow = 0;      // each arrow box's width
    std::int64_t thumb = 0;      // the thumb's width
    std::int64_t travel = 0;     // how far the thumb's left edge goes along the track
    std::int64_t thumbLeft = 0;  // the thumb's left edge at the slider's position

    std::int64_t trackLeft() const { return left + arrow; }
    std::int64_t trackRight() const { return right - arrow; }
    std::int64_t thumbRight() const { return thumbLeft + thumb; }
    // Which part the point at x (on the bar) is on: the arrows end where the track begins.
    BarPart partAt(std::int64_t x) const;
};

ScrollBarParts partsOf(const Widget& bar);

// The position whose thumb has its left edge `offset` along the track, to the nearest whole
// value and within the bar's minimum and maximum; the slider's own when the thumb fills
// the track and cannot move.
std::intptr_t positionAtOffset(const Widget& bar, const ScrollBarParts& parts, std::int64_t offset);

// Where along the track (0 to travel) the thumb's left edge goes for a position, to the
// nearest unit: where the pilot aims it. A position beyond the bar's ends aims at an end.
std::int64_t offsetFor(const Widget& bar, const ScrollBarParts& parts, std::intptr_t position);

// The position `units` from the slider's toward the maximum (or the minimum), never past
// either: a slider set beyond them comes back onto the bar.
std::intptr_t steppedPosition(const Widget& bar, std::uintptr_t units, bool towardMaximum);

// What a click in the page area moves: property 1503 when the plug-in set it (none at all
// for 0 or less), else a tenth of the bar's range, at least one unit.
std::uintptr_t pageAmount(const Widget& bar);

}  // namespace kestova::host
