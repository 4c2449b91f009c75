// The trim's text, byte for byte as glibc's "%f" prints the float widened to double, for
// the values where a formatter goes wrong, and for every trim the writer can produce.
#include <cinttypes>
#include <cstdio>

#include "KestovaFixture.h"
#include "ReferenceText.h"

namespace kestova::test {
namespace {

std::string bitsText(std::uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, bits);
    return text;
}

struct KnownText {
    std::uint32_t bits;
    const char* text;
};

// By their bits, so that each is exactly the float meant.
const KnownText kKnownTexts[] = {
    // Zeros and what rounds to them keep their sign.
    {0x00000000, "0.000000"},   // 0
    {0x80000000, "-0.000000"},  // -0
    {0x00000001, "0.000000"},   // the smallest subnormal, 2^-149
    {0x80000001, "-0.000000"},  // its negative
    {0x007fffff, "0.000000"},   // the largest subnormal
    {0x00800000, "0.000000"},   // the smallest normal, 2^-126
    {0xb089705f, "-0.000000"},  // -1e-9
    // Exact ties at the sixth decimal (odd multiples of 1/128) go to the even digit,
    // down or up.
    {0x3c000000, "0.007812"},      // 0.0078125
    {0xbc000000, "-0.007812"},     // -0.0078125
    {0x3cc00000, "0.023438"},      // 0.0234375
    {0x3d200000, "0.039062"},      // 0.0390625
    {0x3d600000, "0.054688"},      // 0.0546875
    {0x3f7e0000, "0.992188"},      // 0.9921875
    {0x3f810000, "1.007812"},      // 1.0078125
    {0x40018000, "2.023438"},      // 2.0234375
    {0xc2c80400, "-100.007812"},   // -100.0078125
    {0x47800001, "65536.007812"},  // 65536.0078125, the last bit of the mantissa
    // Around half a millionth: rounds down below it and up above it.
    {0x350637bc, "0.000000"},  // 4.99999942e-07
    {0x350637bd, "0.000000"},  // 4.99999999e-07, the float nearest 5e-7
    {0x350637be, "0.000001"},  // 5.00000056e-07
    // Around 0.9999995 and 9.9999995: rounding up carries into the integer part.
    {0x3f7ffff7, "0.999999"},   // 0.999999464
    {0x3f7ffff8, "1.000000"},   // 0.999999523
    {0x3f7ffff9, "1.000000"},   // 0.999999583
    {0xbf7ffff8, "-1.000000"},  // -0.999999523
    {0x411ffffe, "9.999998"},   // 9.99999809
    {0x411fffff, "9.999999"},   // 9.99999905
    {0x41200000, "10.000000"},  // 10
    // Powers of two, from far below a millionth to the top of the range.
    {0x1f800000, "0.000000"},  // 2^-64
    {0x29000000, "0.000000"},  // 2^-45
    {0x29800000, "0.000000"},  // 2^-44
    {0x35000000, "0.000000"},  // 2^-21
    {0x35800000, "0.000001"},  // 2^-20
    {0x3b800000, "0.003906"},  // 2^-8
    {0x3f000000, "0.500000"},  // 2^-1
    {0x3f800000, "1.000000"},  // 2^0
    {0x40000000, "2.000000"},  // 2^1
    {0x44800000, "1024.000000"},
    {0x4b000000, "8388608.000000"},     // 2^23
    {0x4f000000, "2147483648.000000"},  // 2^31
    {0x4f800000, "4294967296.000000"},  // 2^32
    {0x5f000000, "9223372036854775808.000000"},
    {0x5f800000, "18446744073709551616.000000"},
    {0x71800000, "1267650600228229401496703205376.000000"},
    {0x7f000000, "170141183460469231731687303715884105728.000000"},  // 2^127
    // 2^24 and its neighbours, where floats stop having a fraction.
    {0x4affffff, "8388607.500000"},
    {0x4b7fffff, "16777215.000000"},
    {0x4b800000, "16777216.000000"},
    {0x4b800001, "16777218.000000"},
    // Across a nine-digit boundary, and the largest floats.
    {0x4e6e6b27, "999999936.000000"},
    {0x4e6e6b28, "1000000000.000000"},
    {0x5d5e0b6b, "999999984306749440.000000"},
    {0x7149f2ca, "1000000015047466219876688855040.000000"},           // 1e30
    {0x7f7fffff, "340282346638528859811704183484516925440.000000"},   // the largest float
    {0xff7fffff, "-340282346638528859811704183484516925440.000000"},  // its negative
    // Everyday trims.
    {0x3dcccccd, "0.100000"},
    {0x3eaaaaab, "0.333333"},
    {0x3f2aaaab, "0.666667"},
    {0x3dfbe76d, "0.123000"},
    {0xbdbd70a4, "-0.092500"},
    // Not numbers and the infinities: fixed texts, whatever the sign or payload.
    {0x7fc00000, "nan"},
    {0xffc00000, "nan"},
    {0x7f800001, "nan"},
    {0x7f800000, "inf"},
    {0xff800000, "-inf"},
};

TEST_F(KestovaTest, RefreshShowsEachKnownValueAsGlibcPrintsIt) {
    openPanel();
    for (const KnownText& known : kKnownTexts) {
        for (const Axis& axis : kAxes) {
            setDataref(axis.trim, floatOf(known.bits));
        }
        openPanel();
        for (const Axis& axis : kAxes) {
            EXPECT_EQ(fieldText(axis), known.text)
                << axis.name << ", bits " << bitsText(known.bits);
        }
    }
}

// Every slider position with each maximum, the maxima an aircraft reports and a few odd
// ones (0 is the axes' defaults), against the C library's "%f" of the value written.
TEST_F(KestovaTest, WriterShowsEveryTrimItCanWriteAsTheCLibraryPrintsIt) {
    const float maxima[] = {0.2f, 0.25f,  0.5f,  1.0f,    30.0f, 0.0f,
                            0.3f, 0.123f, 7.77f, 1000.0f, 1e-3f, -0.2f};
    openPanel();
    for (float max : maxima) {
        for (const Axis& axis : kAxes) {
            setDataref(axis.max, max);
        }
        for (int position = -100; position <= 100; ++position) {
            drag(kAileron, position);
            drag(kElevator, -position);
            drag(kRudder, position);
            runFrames(1);
            for (const Axis& axis : kAxes) {
                float written = dataref(axis.trim);
                EXPECT_EQ(fieldText(axis), format::referenceText(written))
                    << axis.name << ", maximum " << max << ", bits " << bitsText(bitsOf(written));
            }
        }
    }
}

}  // namespace
}  // namespace kestova::test
