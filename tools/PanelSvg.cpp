#include "PanelSvg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "ScrollBarParts.h"
#include "Widgets.h"

namespace kestova::tool {

namespace {

using host::Widget;

constexpr int kMargin = 10;
constexpr int kFontSize = 11;
constexpr int kBaselineTenths = 40;  // from a line's middle down to the text's baseline
constexpr int kTitleBarHeight = 18;
constexpr int kCloseBoxSize = 12;

// Tenths of a unit as SVG number text: 5 -> "0.5", -125 -> "-12.5".
std::string tenths(std::int64_t value) {
    std::string sign = value < 0 ? "-" : "";
    std::int64_t magnitude = value < 0 ? -value : value;
    std::string text = sign + std::to_string(magnitude / 10);
    if (magnitude % 10 != 0) {
        text += "." + std::to_string(magnitude % 10);
    }
    return text;
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// Text for XML: markup escaped, valid UTF-8 kept, other bytes and control characters
// replaced, since a descriptor is whatever bytes the plug-in passed.
std::string xmlText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    out += byte < 0x20 || byte == 0x7f ? '?' : static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        std::size_t length = byte >= 0xf0 && byte <= 0xf4   ? 4
                             : byte >= 0xe0                 ? 3
                             : byte >= 0xc2 && byte <= 0xdf ? 2
                                                            : 0;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = isContinuation(static_cast<unsigned char>(text[i + k]));
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xef\xbf\xbd";  // U+FFFD
            ++i;
        }
    }
    return out;
}

// A widget's edges in picture coordinates, whatever order the plug-in gave them in.
struct Box {
    std::int64_t x, y, width, height;
};

Box boxOf(const Widget& widget) {
    std::int64_t left = std::min(widget.left, widget.right);
    std::int64_t right = std::max(widget.left, widget.right);
    std::int64_t top = std::max(widget.top, widget.bottom);
    std::int64_t bottom = std::min(widget.top, widget.bottom);
    return Box{left, -top, right - left, top - bottom};
}

std::string rect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                 const std::string& attributes) {
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
           "\" height=\"" + number(height) + "\" " + attributes + "/>";
}

// A one-line text; x in units, the line's middle in tenths.
std::string text(std::int64_t x, std::int64_t middleTenths, const std::string& anchor,
                 const std::string& attributes, const std::string& content) {
    return "<text x=\"" + number(x) + "\" y=\"" + tenths(middleTenths + kBaselineTenths) +
           "\" text-anchor=\"" + anchor + "\" " + attributes + " xml:space=\"preserve\">" +
           xmlText(content) + "</text>";
}

std::int64_t middleTenths(const Box& box) {
    return box.y * 10 + box.height * 5;
}

class Drawing {
  public:
    void add(const std::string& line) { body_ += "    " + line + "\n"; }

    void mainWindow(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" fill=\"#5e6a72\" stroke=\"#1f2428\" stroke-width=\"1\""));
        std::int64_t bar = std::min<std::int64_t>(kTitleBarHeight, box.height);
        add(rect(box.x, box.y, box.width, bar, "class=\"title-bar\" fill=\"#414b52\""));
        add(text(box.x + box.width / 2, box.y * 10 + bar * 5, "middle",
                 "class=\"title\" fill=\"#f2f2f2\" font-weight=\"bold\"", widget.descriptor));
        if (widget.property(kPropertyMainWindowHasCloseBoxes) == 1) {
            std::int64_t x = box.x + box.width - kCloseBoxSize - 4;
            std::int64_t y = box.y + (bar - kCloseBoxSize) / 2;
            add("<g class=\"close-box\">" +
                rect(x, y, kCloseBoxSize, kCloseBoxSize,
                     "fill=\"#8a959c\" stroke=\"#1f2428\" stroke-width=\"1\"") +
                cross(x, y) + "</g>");
        }
    }

    void subWindow(const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" fill=\"#7d8990\" stroke=\"#3b4349\" stroke-width=\"1\""));
    }

    void caption(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height, "class=\"bounds\" fill=\"none\""));
        add(text(box.x, middleTenths(box), "start", "class=\"label\" fill=\"#f2f2f2\"",
                 widget.descriptor));
    }

    void textField(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" fill=\"#f6f4e8\" stroke=\"#1f2428\" stroke-width=\"1\""));
        add(text(box.x + 4, middleTenths(box), "start", "class=\"label\" fill=\"#111111\"",
                 widget.descriptor));
    }

    void button(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" rx=\"4\" fill=\"#cdd3d7\" stroke=\"#1f2428\" "
                 "stroke-width=\"1\""));
        add(text(box.x + box.width / 2, middleTenths(box), "middle",
                 "class=\"label\" fill=\"#111111\"", widget.descriptor));
    }

    // Arrow boxes at both ends (a slider has none) and the thumb between them at the
    // slider's position, kept on the bar when the position lies beyond the bar's ends: where
    // the host's pilot and the class find them.
    void scrollBar(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" fill=\"#3a4349\" stroke=\"#1f2428\" stroke-width=\"1\""));
        host::ScrollBarParts parts = host::partsOf(widget);
        std::int64_t arrow = parts.arrow;
        if (arrow > 0) {
            for (std::int64_t x : {box.x, box.x + box.width - arrow}) {
                add(rect(x, box.y, arrow, box.height,
                         "class=\"arrow\" fill=\"#8a959c\" stroke=\"#1f2428\" "
                         "stroke-width=\"1\""));
                add(triangle(x, box.y, arrow, box.height, x == box.x));
            }
        }
        add(rect(parts.thumbLeft, box.y + 1, parts.thumb, box.height - 2,
                 "class=\"slider\" data-position=\"" +
                     number(widget.property(kPropertyScrollBarSliderPosition)) +
                     "\" fill=\"#dfe4e8\" stroke=\"#1f2428\" stroke-width=\"1\""));
    }

    void other(const Widget& widget, const Box& box) {
        add(rect(box.x, box.y, box.width, box.height,
                 "class=\"bounds\" fill=\"none\" stroke=\"#c0392b\" stroke-dasharray=\"3 2\""));
        add(text(box.x + 2, middleTenths(box), "start", "class=\"label\" fill=\"#c0392b\"",
                 widget.descriptor));
    }

    const std::string& body() const { return body_; }

    // A widget its class did not draw: its edges only, dashed where a callback of its own
    // drew it (what, the host cannot see), nothing at all where nothing did.
    void undrawn(const Box& box, host::Painted painted) {
        add(rect(box.x, box.y, box.width, box.height,
                 painted == host::Painted::ByCallback
                     ? "class=\"bounds\" fill=\"none\" stroke=\"#8a959c\" "
                       "stroke-dasharray=\"3 2\""
                     : "class=\"bounds\" fill=\"none\""));
    }

  private:
    // An arrow head in the middle of an arrow box, pointing left or right.
    static std::string triangle(std::int64_t x, std::int64_t y, std::int64_t width,
                                std::int64_t height, bool left) {
        std::int64_t tip = left ? x * 10 + width * 3 : x * 10 + width * 7;
        std::int64_t back = left ? x * 10 + width * 6 : x * 10 + width * 4;
        auto point = [](std::int64_t px, std::int64_t py) { return tenths(px) + "," + tenths(py); };
        return "<polygon points=\"" + point(tip, y * 10 + height * 5) + " " +
               point(back, y * 10 + height * 3) + " " + point(back, y * 10 + height * 7) +
               "\" fill=\"#1f2428\"/>";
    }

    static std::string cross(std::int64_t x, std::int64_t y) {
        auto line = [](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
            return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
                   "\" y2=\"" + number(y2) + "\" stroke=\"#1f2428\" stroke-width=\"1.5\"/>";
        };
        std::int64_t far = kCloseBoxSize - 3;
        return line(x + 3, y + 3, x + far, y + far) + line(x + far, y + 3, x + 3, y + far);
    }

    std::string body_;
};

// Who drew a widget its class did not: data-painted="callback" or "none".
std::string paintedBy(host::Painted painted) {
    switch (painted) {
        case host::Painted::ByClass:
            return "";
        case host::Painted::ByCallback:
            return " data-painted=\"callback\"";
        case host::Painted::No:
            break;
    }
    return " data-painted=\"none\"";
}

void drawWidget(Drawing& drawing, const Widget& widget, const Box& box) {
    if (widget.painted != host::Painted::ByClass) {
        drawing.undrawn(box, widget.painted);
        return;
    }
    switch (widget.widgetClass) {
        case kWidgetClassMainWindow:
            drawing.mainWindow(widget, box);
            break;
        case kWidgetClassSubWindow:
            drawing.subWindow(box);
            break;
        case kWidgetClassCaption:
            drawing.caption(widget, box);
            break;
        case kWidgetClassTextField:
            drawing.textField(widget, box);
            break;
        case kWidgetClassButton:
            drawing.button(widget, box);
            break;
        case kWidgetClassScrollBar:
            drawing.scrollBar(widget, box);
            break;
        default:
            drawing.other(widget, box);
    }
}

}  // namespace

std::string drawPanel(const host::Widgets& widgets) {
    Drawing drawing;
    bool any = false;
    std::int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const Widget& widget : widgets.live()) {
        if (widget.destroyed) {
            continue;
        }
        Box box = boxOf(widget);
        if (!any) {
            minX = box.x, minY = box.y, maxX = box.x + box.width, maxY = box.y + box.height;
            any = true;
        }
        minX = std::min(minX, box.x);
        minY = std::min(minY, box.y);
        maxX = std::max(maxX, box.x + box.width);
        maxY = std::max(maxY, box.y + box.height);

        bool shown = widgets.isShown(widget);
        drawing.add("<g data-widget=\"" + host::Widgets::label(widget) + "\" data-class=\"" +
                    host::className(widget.widgetClass) + "\" data-left=\"" + number(widget.left) +
                    "\" data-top=\"" + number(widget.top) + "\" data-right=\"" +
                    number(widget.right) + "\" data-bottom=\"" + number(widget.bottom) +
                    "\" data-shown=\"" + (shown ? "true" : "false") + "\"" +
                    paintedBy(widget.painted) + (shown ? "" : " opacity=\"0.35\"") + ">");
        drawWidget(drawing, widget, box);
        drawing.add("</g>");
    }
    if (!any) {
        drawing.add(text(kMargin, 100, "start", "class=\"note\" fill=\"#333333\"", "no panel"));
        maxX = 100;
        maxY = 20;
    }
    std::int64_t x = minX - kMargin, y = minY - kMargin;
    std::int64_t width = maxX - minX + 2 * kMargin, height = maxY - minY + 2 * kMargin;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg +=
        "<!-- The panel drawn by kestova-host from the widgets the plug-in created. x is the "
        "host's\n     global x, y its global y negated: the host's y grows upward. -->\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width * kPictureScale) +
           "\" height=\"" + number(height * kPictureScale) + "\" viewBox=\"" + number(x) + " " +
           number(y) + " " + number(width) + " " + number(height) +
           "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"" + number(kFontSize) +
           "\">\n";
    svg += "  " + rect(x, y, width, height, "class=\"backdrop\" fill=\"#cfd6db\"") + "\n";
    svg += "  <g class=\"widgets\">\n";
    svg += drawing.body();
    svg += "  </g>\n</svg>\n";
    return svg;
}

}  // namespace kestova::tool
