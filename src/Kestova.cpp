// Kestova: set aileron, elevator and rudder trim from a small panel.
//
// Plugins > Kestova > Control Panel opens the panel; while it is open a flight loop turns
// the three sliders (-100..100, a percentage of the aircraft's maximum trim) into trim
// values and writes them into the simulator.
//
// Plain procedural code on purpose: file-scope state, plain callbacks, no heap, no
// exceptions, no static initialisers. The host calls us one call at a time, so nothing
// here needs a lock.

#include <stdint.h>
#include <string.h>

#include "XPlaneApi.h"

// Every text we format lives in a buffer of this size on the formatting function's stack.
static const int kTextBufferSize = 256;

static const char KestovaVersionNumber[] = "v1.10";
static const char kProductName[] = "Kestova";
static const char kCreditLine[] = "by Olvenmark Projects";

// The item's name and its item reference are this very text; the menu handler
// recognises the item by comparing the bytes at the reference with it.
static const char kControlPanelItem[] = "Control Panel";

static const char kAileronCaption[] = " Aileron";
static const char kElevatorCaption[] = " Elevator";
static const char kRudderCaption[] = " Rudder";
static const char kZeroTrimLabel[] = " Zero Trim";

// Stand-ins for an aircraft that reports no maximum trim on an axis.
static const float kAileronDefaultMax = 0.25f;
static const float kElevatorDefaultMax = 0.5f;
static const float kRudderDefaultMax = 0.25f;

static const int kSliderMin = -100;
static const int kSliderMax = 100;
static const float kPercent = 100.0f;

static const float kLoopInterval = 0.01f;  // seconds between writer passes

// Where the panel opens: left, top, width, height in global coordinates.
static const int kPanelLeft = 300;
static const int kPanelTop = 550;
static const int kPanelWidth = 350;
static const int kPanelHeight = 180;

static const int kRowSpacing = 40;

// The int range bounds as floats (2^31 is exact in a float).
static const float kIntRangeEnd = 2147483648.0f;
static const int kIntMax = 2147483647;
static const int kIntMin = -kIntMax - 1;

// The trim's text: six decimals, and the integer part in limbs of nine decimal digits.
static const uint32_t kMicrosPerUnit = 1000000;
static const uint32_t kLimbBase = 1000000000;
static const int kLimbDigits = 9;

// The bits of a float's magnitude: below 2^31 its whole part fits an int; from the
// infinity's bits on it is no number.
static const uint32_t kMagnitudeMask = 0x7fffffff;
static const uint32_t kTwoTo31Bits = 0x4f000000;
static const uint32_t kInfinityBits = 0x7f800000;

// Added to a double in [0, 2^52), it leaves the nearest integer, ties to even, in the
// sum's low mantissa bits: there the double's step is exactly 1.
static const double kIntegerRounder = 4503599627370496.0;  // 2^52

// The ten powers of ten that fit 32 bits.
static const uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

// The two decimal digits of every number below 100, "00" to "99".
static const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

static XPLMMenuID gKestovaMenuID;

static XPLMDataRef gAileronTrim;
static XPLMDataRef gElevatorTrim;
static XPLMDataRef gRudderTrim;
static XPLMDataRef gAileronTrimMax;
static XPLMDataRef gElevatorTrimMax;
static XPLMDataRef gRudderTrimMax;

static XPWidgetID KestovaWidget;
static XPWidgetID KestovaWindow;
static XPWidgetID KestovaAileronText;
static XPWidgetID KestovaElevatorText;
static XPWidgetID KestovaRudderText;
static XPWidgetID KestovaAileronEdit;
static XPWidgetID KestovaElevatorEdit;
static XPWidgetID KestovaRudderEdit;
static XPWidgetID KestovaAileronResetButton;
static XPWidgetID KestovaElevatorResetButton;
static XPWidgetID KestovaRudderResetButton;
static XPWidgetID KestovaAileronScroller;
static XPWidgetID KestovaElevatorScroller;
static XPWidgetID KestovaRudderScroller;

static int KestovaMenuItem1;          // 1 once the panel has been built since the last start
static int KestovaFlightLoopEnabled;  // the writer runs while this is not 0

static void KestovaMenuHandler(void* inMenuRef, void* inItemRef);
static float KestovaLoopCB(float inElapsedSinceLastCall, float inElapsedTimeSinceLastFlightLoop,
                           int inCounter, void* inRefcon);
static int KestovaHandler(int inMessage, XPWidgetID inWidget, intptr_t inParam1, intptr_t inParam2);
static void CreateKestova(int x, int y, int w, int h);

// ---------------------------------------------------------------------------------------
// Trim axes: the conversions between trim, slider position and text.

// An aircraft that reports 0 (or -0) has no maximum on that axis; anything else, even a
// negative value or NaN, is used as read.
static float EffectiveMax(XPLMDataRef maxRef, float defaultMax) {
    float max = XPLMGetDataf(maxRef);
    if (max == 0.0f) {
        return defaultMax;
    }
    return max;
}

// trim / max * 100 in single precision, truncated toward zero. A NaN gives 0 and values
// beyond the int range saturate: converting those to int would be undefined.
static int TrimToPosition(float trim, float effectiveMax) {
    float quotient = trim / effectiveMax;
    float position = quotient * kPercent;
    if (position != position) {
        return 0;
    }
    if (position >= kIntRangeEnd) {
        return kIntMax;
    }
    if (position < -kIntRangeEnd) {
        return kIntMin;
    }
    return (int)position;
}

// position / (100 / max), both divisions in single precision.
static float PositionToTrim(int position, float effectiveMax) {
    float divisor = kPercent / effectiveMax;
    return (float)position / divisor;
}

// Writes value's two digits (value < 100) and returns where they end.
static char* WritePair(char* at, uint32_t value) {
    memcpy(at, &kDigitPairs[2 * value], 2);
    return at + 2;
}

// Writes value in decimal with at least minDigits digits (zero-padded, at most 10) and
// returns where the digits end.
static char* WriteDecimal(char* at, uint32_t value, int minDigits) {
    int length = 1;
    while (length < 10 && value >= kPowersOfTen[length]) {
        ++length;
    }
    if (length < minDigits) {
        length = minDigits;
    }
    char* end = at + length;
    char* pair = end;
    while (pair - at >= 2) {
        pair -= 2;
        WritePair(pair, value % 100);
        value /= 100;
    }
    if (pair != at) {
        *at = (char)('0' + value);
    }
    return end;
}

// Writes the six digits of micros (below 10^6), zero-padded, and returns where they end.
static char* WriteSixDigits(char* at, uint32_t micros) {
    uint32_t high = micros / 10000;
    uint32_t low = micros - high * 10000;
    uint32_t middle = low / 100;
    at = WritePair(at, high);
    at = WritePair(at, middle);
    return WritePair(at, low - middle * 100);
}

// The decimal digits of m * 2^e for e >= 0: up to 39 of them (the largest float is below
// 2^128 < 10^39), so five limbs of nine digits, least significant first, doubled e times.
static char* WriteScaledInteger(char* at, uint32_t m, int e) {
    uint32_t limbs[5];
    limbs[0] = m;  // m < 2^24 < 10^9
    int used = 1;
    for (int i = 0; i < e; ++i) {
        uint32_t carry = 0;
        for (int j = 0; j < used; ++j) {
            uint32_t doubled = limbs[j] * 2 + carry;  // below 2 * 10^9 < 2^32
            carry = doubled >= kLimbBase ? 1 : 0;
            limbs[j] = doubled - carry * kLimbBase;
        }
        if (carry != 0) {
            limbs[used] = carry;
            ++used;
        }
    }
    at = WriteDecimal(at, limbs[used - 1], 1);
    for (int j = used - 2; j >= 0; --j) {
        at = WriteDecimal(at, limbs[j], kLimbDigits);
    }
    return at;
}

// "%f" of the trim widened to double, made here so that every platform shows the same
// bytes: the exact value rounded to six decimals, ties to even, and a minus for every
// negative value, -0 and those that round to zero included. NaN and the infinities get
// fixed texts, since C libraries disagree on how to print them.
//
// Below 2^31 the whole part fits an int and the fraction is exact as a float; the fraction
// times 10^6 is exact as a double (24 significant bits times 15625 * 2^6), so one rounding
// of it, in the default rounding to nearest, gives the six decimals. (A fused multiply-add
// rounds that same exact sum once.)
// Above, a float is a whole number m * 2^e, written out in 32-bit limbs. The arithmetic
// stays within 32-bit division: on 32-bit x86 a 64-bit one would call into the compiler's
// runtime library.
static void TrimToText(char* buffer, float trim) {
    uint32_t bits;
    memcpy(&bits, &trim, sizeof bits);
    uint32_t magnitudeBits = bits & kMagnitudeMask;
    char* at = buffer;
    if ((bits >> 31) != 0) {
        *at = '-';
        ++at;
    }

    if (magnitudeBits < kTwoTo31Bits) {
        float magnitude;
        memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
        int whole = (int)magnitude;
        // Exact: whole is 0 or at least half the magnitude.
        float fraction = magnitude - (float)whole;
        double rounded = (double)fraction * kMicrosPerUnit + kIntegerRounder;
        uint64_t roundedBits;
        memcpy(&roundedBits, &rounded, sizeof roundedBits);
        uint32_t micros = (uint32_t)roundedBits;  // the sum is 2^52 + micros
        uint32_t wholePart = (uint32_t)whole;
        if (micros == kMicrosPerUnit) {
            micros = 0;
            ++wholePart;
        }
        if (wholePart < 10) {  // nearly every trim
            *at = (char)('0' + wholePart);
            ++at;
        } else {
            at = WriteDecimal(at, wholePart, 1);
        }
        *at = '.';
        at = WriteSixDigits(at + 1, micros);
        *at = '\0';
        return;
    }

    if (magnitudeBits < kInfinityBits) {
        uint32_t m = (magnitudeBits & 0x7fffff) | 0x800000;
        int e = (int)(magnitudeBits >> 23) - 150;  // at least 7 here
        at = WriteScaledInteger(at, m, e);
        strcpy(at, ".000000");
    } else if (magnitudeBits == kInfinityBits) {
        strcpy(at, "inf");
    } else {
        strcpy(buffer, "nan");  // whatever the sign: over the minus, if one was written
    }
}

// ---------------------------------------------------------------------------------------
// Entry points.

PLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription) {
    strcpy(outName, "Kestova");
    strcpy(outSignature, "olvenmark.projects.kestova");
    strcpy(outDescription, "A plug-in for adjusting trim.");

    int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Kestova", NULL, 1);
    gKestovaMenuID =
        XPLMCreateMenu("Kestova", XPLMFindPluginsMenu(), item, KestovaMenuHandler, NULL);
    XPLMAppendMenuItem(gKestovaMenuID, kControlPanelItem, (void*)kControlPanelItem, 1);

    gAileronTrim = XPLMFindDataRef("sim/flightmodel/controls/ail_trim");
    gElevatorTrim = XPLMFindDataRef("sim/flightmodel/controls/elv_trim");
    gRudderTrim = XPLMFindDataRef("sim/flightmodel/controls/rud_trim");
    gAileronTrimMax = XPLMFindDataRef("sim/aircraft/controls/acf_max_trim_ailn");
    gElevatorTrimMax = XPLMFindDataRef("sim/aircraft/controls/acf_max_trim_elev");
    gRudderTrimMax = XPLMFindDataRef("sim/aircraft/controls/acf_max_trim_rudd");

    KestovaMenuItem1 = 0;
    KestovaFlightLoopEnabled = 0;

    XPLMRegisterFlightLoopCallback(KestovaLoopCB, kLoopInterval, NULL);
    return 1;
}

PLUGIN_API void XPluginStop(void) {
    XPLMUnregisterFlightLoopCallback(KestovaLoopCB, NULL);
    // Only a panel built since the last start is ours to destroy: before that the handle
    // is null or names a panel an earlier stop already destroyed.
    if (KestovaMenuItem1 != 0) {
        XPDestroyWidget(KestovaWidget, 1);
    }
    KestovaMenuItem1 = 0;
    XPLMDestroyMenu(gKestovaMenuID);
}

PLUGIN_API int XPluginEnable(void) {
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}

// Kestova listens to no message.
PLUGIN_API void XPluginReceiveMessage(XPLMPluginID /*inFrom*/, int /*inMessage*/,
                                      void* /*inParam*/) {}

// ---------------------------------------------------------------------------------------
// The panel.

// One axis's row: caption, text field, Zero Trim button and, under them, the scroll bar
// with its slider at the axis's current trim.
static void CreateKestovaRow(int x, int y, int row, const char* caption, XPLMDataRef trimRef,
                             XPLMDataRef maxRef, float defaultMax, XPWidgetID* outText,
                             XPWidgetID* outEdit, XPWidgetID* outButton, XPWidgetID* outScroller) {
    int d = kRowSpacing * row;

    *outText = XPCreateWidget(x + 20, y - 40 - d, x + 70, y - 62 - d, 1, caption, 0, KestovaWidget,
                              kWidgetClassCaption);

    *outEdit = XPCreateWidget(x + 80, y - 40 - d, x + 150, y - 62 - d, 1, "0", 0, KestovaWidget,
                              kWidgetClassTextField);
    XPSetWidgetProperty(*outEdit, kPropertyTextFieldType, kTextEntryField);

    *outButton = XPCreateWidget(x + 240, y - 40 - d, x + 320, y - 62 - d, 1, kZeroTrimLabel, 0,
                                KestovaWidget, kWidgetClassButton);
    XPSetWidgetProperty(*outButton, kPropertyButtonType, kPushButton);

    *outScroller = XPCreateWidget(x + 20, y - 60 - d, x + 320, y - 82 - d, 1, "", 0, KestovaWidget,
                                  kWidgetClassScrollBar);

    float effectiveMax = EffectiveMax(maxRef, defaultMax);
    float trim = XPLMGetDataf(trimRef);
    XPSetWidgetProperty(*outScroller, kPropertyScrollBarType, kScrollBarTypeScrollBar);
    XPSetWidgetProperty(*outScroller, kPropertyScrollBarMin, kSliderMin);
    XPSetWidgetProperty(*outScroller, kPropertyScrollBarMax, kSliderMax);
    XPSetWidgetProperty(*outScroller, kPropertyScrollBarSliderPosition,
                        (intptr_t)TrimToPosition(trim, effectiveMax));
}

// The product name, the version and the credit line, a blank between each two, and the NUL.
static_assert(sizeof kProductName + sizeof KestovaVersionNumber + sizeof kCreditLine <=
                  kTextBufferSize,
              "the window title must fit its buffer");

// Copies text without its NUL to `at` and returns where the copy ends.
static char* AppendText(char* at, const char* text) {
    while (*text != '\0') {
        *at = *text;
        ++at;
        ++text;
    }
    return at;
}

static void CreateKestova(int x, int y, int w, int h) {
    int right = x + w;
    int bottom = y - h;
    char title[kTextBufferSize];
    char* end = AppendText(title, kProductName);
    *end = ' ';
    end = AppendText(end + 1, KestovaVersionNumber);
    *end = ' ';
    end = AppendText(end + 1, kCreditLine);
    *end = '\0';

    KestovaWidget = XPCreateWidget(x, y, right, bottom, 1, title, 1, NULL, kWidgetClassMainWindow);
    XPSetWidgetProperty(KestovaWidget, kPropertyMainWindowHasCloseBoxes, 1);

    KestovaWindow = XPCreateWidget(x + 10, y - 30, right - 10, bottom + 10, 1, "", 0, KestovaWidget,
                                   kWidgetClassSubWindow);
    XPSetWidgetProperty(KestovaWindow, kPropertySubWindowType, kSubWindowTypeSubWindow);

    CreateKestovaRow(x, y, 0, kAileronCaption, gAileronTrim, gAileronTrimMax, kAileronDefaultMax,
                     &KestovaAileronText, &KestovaAileronEdit, &KestovaAileronResetButton,
                     &KestovaAileronScroller);
    CreateKestovaRow(x, y, 1, kElevatorCaption, gElevatorTrim, gElevatorTrimMax,
                     kElevatorDefaultMax, &KestovaElevatorText, &KestovaElevatorEdit,
                     &KestovaElevatorResetButton, &KestovaElevatorScroller);
    CreateKestovaRow(x, y, 2, kRudderCaption, gRudderTrim, gRudderTrimMax, kRudderDefaultMax,
                     &KestovaRudderText, &KestovaRudderEdit, &KestovaRudderResetButton,
                     &KestovaRudderScroller);

    XPAddWidgetCallback(KestovaWidget, KestovaHandler);
}

// Sets the slider and the simulator's trim of one axis to zero.
static void ZeroTrim(XPWidgetID scroller, XPLMDataRef trimRef) {
    XPSetWidgetProperty(scroller, kPropertyScrollBarSliderPosition, 0);
    XPLMSetDataf(trimRef, 0.0f);
}

// Whichever widget a message arrives through, only the message and param1 matter.
static int KestovaHandler(int inMessage, XPWidgetID /*inWidget*/, intptr_t inParam1,
                          intptr_t /*inParam2*/) {
    if (inMessage == kMessageCloseButtonPushed) {
        if (KestovaMenuItem1 == 1) {
            XPHideWidget(KestovaWidget);
            KestovaFlightLoopEnabled = 0;
        }
        return 1;
    }
    if (inMessage == kMessagePushButtonPressed) {
        XPWidgetID pressed = (XPWidgetID)inParam1;
        if (pressed == KestovaAileronResetButton) {
            ZeroTrim(KestovaAileronScroller, gAileronTrim);
            return 1;
        }
        if (pressed == KestovaElevatorResetButton) {
            ZeroTrim(KestovaElevatorScroller, gElevatorTrim);
            return 1;
        }
        if (pressed == KestovaRudderResetButton) {
            ZeroTrim(KestovaRudderScroller, gRudderTrim);
            return 1;
        }
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The menu command.

// Shows one axis's current trim in its text field and returns the slider position for it.
static int RefreshAxisText(XPLMDataRef trimRef, XPLMDataRef maxRef, float defaultMax,
                           XPWidgetID edit, char* buffer) {
    float effectiveMax = EffectiveMax(maxRef, defaultMax);
    float trim = XPLMGetDataf(trimRef);
    TrimToText(buffer, trim);
    XPSetWidgetDescriptor(edit, buffer);
    return TrimToPosition(trim, effectiveMax);
}

// True when the NUL-terminated text at itemRef is "Control Panel". Reads no byte past the
// first one that differs, so a shorter text is never overrun.
static int IsControlPanelItem(const void* itemRef) {
    const char* text = (const char*)itemRef;
    for (size_t i = 0; i < sizeof kControlPanelItem; ++i) {
        if (text[i] != kControlPanelItem[i]) {
            return 0;
        }
    }
    return 1;
}

static void KestovaMenuHandler(void* /*inMenuRef*/, void* inItemRef) {
    // A null reference is no item of ours; reading through it would crash the simulator.
    if (inItemRef == NULL || !IsControlPanelItem(inItemRef)) {
        return;
    }

    if (KestovaMenuItem1 == 0) {
        CreateKestova(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
        KestovaMenuItem1 = 1;
    } else {
        char buffer[kTextBufferSize];
        int aileronPosition = RefreshAxisText(gAileronTrim, gAileronTrimMax, kAileronDefaultMax,
                                              KestovaAileronEdit, buffer);
        int elevatorPosition = RefreshAxisText(gElevatorTrim, gElevatorTrimMax, kElevatorDefaultMax,
                                               KestovaElevatorEdit, buffer);
        int rudderPosition = RefreshAxisText(gRudderTrim, gRudderTrimMax, kRudderDefaultMax,
                                             KestovaRudderEdit, buffer);
        XPSetWidgetProperty(KestovaAileronScroller, kPropertyScrollBarSliderPosition,
                            (intptr_t)aileronPosition);
        XPSetWidgetProperty(KestovaElevatorScroller, kPropertyScrollBarSliderPosition,
                            (intptr_t)elevatorPosition);
        XPSetWidgetProperty(KestovaRudderScroller, kPropertyScrollBarSliderPosition,
                            (intptr_t)rudderPosition);
        if (XPIsWidgetVisible(KestovaWidget) == 0) {
            XPShowWidget(KestovaWidget);
        }
    }
    KestovaFlightLoopEnabled = 1;
}

// ---------------------------------------------------------------------------------------
// The flight-loop writer.

// Carries one axis's slider into the simulator and shows the value written.
static void WriteAxis(XPLMDataRef maxRef, float defaultMax, XPWidgetID scroller,
                      XPLMDataRef trimRef, XPWidgetID edit, char* buffer) {
    float effectiveMax = EffectiveMax(maxRef, defaultMax);
    int position = (int)XPGetWidgetProperty(scroller, kPropertyScrollBarSliderPosition, NULL);
    float trim = PositionToTrim(position, effectiveMax);
    XPLMSetDataf(trimRef, trim);
    TrimToText(buffer, trim);
    XPSetWidgetDescriptor(edit, buffer);
}

// Runs every 0.01 s from start to stop; does nothing while the writer is off.
static float KestovaLoopCB(float /*inElapsedSinceLastCall*/,
                           float /*inElapsedTimeSinceLastFlightLoop*/, int /*inCounter*/,
                           void* /*inRefcon*/) {
    if (KestovaFlightLoopEnabled == 0) {
        return kLoopInterval;
    }
    char buffer[kTextBufferSize];
    WriteAxis(gAileronTrimMax, kAileronDefaultMax, KestovaAileronScroller, gAileronTrim,
              KestovaAileronEdit, buffer);
    WriteAxis(gElevatorTrimMax, kElevatorDefaultMax, KestovaElevatorScroller, gElevatorTrim,
              KestovaElevatorEdit, buffer);
    WriteAxis(gRudderTrimMax, kRudderDefaultMax, KestovaRudderScroller, gRudderTrim,
              KestovaRudderEdit, buffer);
    return kLoopInterval;
}
