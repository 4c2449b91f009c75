#include "ScrollBarParts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestova::host {

namespace {

constexpr std::int64_t kThumbWidth = 20;

std::int64_t clampToInt(std::intptr_t value) {
    return std::clamp<std::int64_t>(value, INT_MIN, INT_MAX);
}

// The slider's place along the track, in whole units, from the minimum's end. In 32-bit
// values and unsigned 64-bit products, which no bar's edges or range can overflow.
std::int64_t thumbOffset(const Widget& bar, std::int64_t travel) {
    std::int64_t low = clampToInt(bar.property(kPropertyScrollBarMin));
    std::int64_t high = clampToInt(bar.property(kPropertyScrollBarMax));
    std::int64_t position = clampToInt(bar.property(kPropertyScrollBarSliderPosition));
    std::int64_t along = 0;
    std::int64_t range = 0;
    if (low <= high) {
        along = std::clamp(position, low, high) - low;
        range = high - low;
    } else {
        along = low - std::clamp(position, high, low);
        range = low - high;
    }
    if (range == 0) {
        return 0;
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(along) *
                                     static_cast<std::uint64_t>(travel) /
                                     static_cast<std::uint64_t>(range));
}

}  // namespace

BarPart ScrollBarParts::partAt(std::int64_t x) const {
    if (x < trackLeft()) {
        return BarPart::LeftArrow;
    }
    if (x > trackRight()) {
        return BarPart::RightArrow;
    }
    if (x < thumbLeft) {
        return BarPart::LeftPage;
    }
    if (x > thumbRight()) {
        return BarPart::RightPage;
    }
    return BarPart::Thumb;
}

ScrollBarParts partsOf(const Widget& bar) {
    ScrollBarParts parts;
    parts.left = std::min(bar.left, bar.right);
    parts.right = std::max(bar.left, bar.right);
    parts.bottom = std::min(bar.top, bar.bottom);
    parts.top = std::max(bar.top, bar.bottom);
    std::int64_t width = parts.right - parts.left;
    std::int64_t height = parts.top - parts.bottom;
    bool slider = bar.property(kPropertyScrollBarType) == kScrollBarTypeSlider;
    parts.arrow = slider ? 0 : std::min(height, width / 4);
    parts.thumb = std::min(kThumbWidth, width - 2 * parts.arrow);
    parts.travel = width - 2 * parts.arrow - parts.thumb;
    parts.thumbLeft = parts.trackLeft() + thumbOffset(bar, parts.travel);
    return parts;
}

std::intptr_t positionAtOffset(const Widget& bar, const ScrollBarParts& parts,
                               std::int64_t offset) {
    std::intptr_t low = bar.property(kPropertyScrollBarMin);
    std::intptr_t high = bar.property(kPropertyScrollBarMax);
    if (parts.travel <= 0) {
        return bar.property(kPropertyScrollBarSliderPosition);
    }
    // In doubles: the range may be anything the plug-in set.
    double fraction =
        std::clamp(static_cast<double>(offset) / static_cast<double>(parts.travel), 0.0, 1.0);
    double value = std::round(static_cast<double>(low) +
                              fraction * (static_cast<double>(high) - static_cast<double>(low)));
    if (value <= static_cast<double>(std::min(low, high))) {
        return std::min(low, high);
    }
    if (value >= static_cast<double>(std::max(low, high))) {
        return std::max(low, high);
    }
    return static_cast<std::intptr_t>(value);
}

std::int64_t offsetFor(const Widget& bar, const ScrollBarParts& parts, std::intptr_t position) {
    double low = static_cast<double>(bar.property(kPropertyScrollBarMin));
    double high = static_cast<double>(bar.property(kPropertyScrollBarMax));
    double range = high - low;
    double fraction =
        range == 0.0 ? 0.0 : std::clamp((static_cast<double>(position) - low) / range, 0.0, 1.0);
    return std::llround(fraction * static_cast<double>(parts.travel));
}

std::intptr_t steppedPosition(const Widget& bar, std::uintptr_t units, bool towardMaximum) {
    using Unsigned = std::uintptr_t;
    std::intptr_t minimum = bar.property(kPropertyScrollBarMin);
    std::intptr_t maximum = bar.property(kPropertyScrollBarMax);
    std::intptr_t low = std::min(minimum, maximum);
    std::intptr_t high = std::max(minimum, maximum);
    std::intptr_t position = bar.property(kPropertyScrollBarSliderPosition);
    // Distances in unsigned arithmetic, which cannot overflow between two positions.
    if (towardMaximum == (minimum <= maximum)) {
        if (position >= high || Unsigned(high) - Unsigned(position) <= units) {
            return high;
        }
        return std::max(static_cast<std::intptr_t>(Unsigned(position) + units), low);
    }
    if (position <= low || Unsigned(position) - Unsigned(low) <= units) {
        return low;
    }
    return std::min(static_cast<std::intptr_t>(Unsigned(position) - units), high);
}

std::uintptr_t pageAmount(const Widget& bar) {
    if (bar.hasProperty(kPropertyScrollBarPageAmount)) {
        std::intptr_t set = bar.property(kPropertyScrollBarPageAmount);
        return set > 0 ? static_cast<std::uintptr_t>(set) : 0;
    }
    std::intptr_t minimum = bar.property(kPropertyScrollBarMin);
    std::intptr_t maximum = bar.property(kPropertyScrollBarMax);
    std::uintptr_t range = static_cast<std::uintptr_t>(std::max(minimum, maximum)) -
                           static_cast<std::uintptr_t>(std::min(minimum, maximum));
    return std::max<std::uintptr_t>(1, range / 10);
}

}  // namespace kestova::host
