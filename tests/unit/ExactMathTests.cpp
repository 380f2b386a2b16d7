// log10f and powf(10, y) as the block loop inlines them, held to the C library.
#include "ExactMath.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
std::uint32_t bitsOf(float value)
{
    return exact_math::detail::bitCast<std::uint32_t>(value);
}

bool libraryIsReproduced()
{
    return exact_math::reproducesLibrary();
}

// The quick check made once per process must not miss what a check twenty times denser finds:
// some 860,000 levels and 700,000 exponents spread over both ranges.
TEST(ExactMath, QuickCheckAgreesWithADenseOne)
{
    EXPECT_EQ(libraryIsReproduced(), exact_math::compareWithLibrary(1571));
}

// Four at a time, the arithmetic gives each lane what it gives one argument: over a spread of
// both ranges, each argument in every lane position.
TEST(ExactMath, LanesGiveWhatOneArgumentGets)
{
    namespace lanes = exact_math::detail::lanes;
    constexpr std::uint32_t stride = 2039;

    const auto checkLanes = [](std::uint32_t first, std::uint32_t last, auto four, auto one)
    {
        for (std::uint64_t bits = first; bits <= last; bits += stride)
        {
            lanes::Float4 arguments;
            for (int lane = 0; lane < 4; ++lane)
                arguments[lane] = exact_math::detail::bitCast<float>(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(bits + std::uint64_t(lane) * 7, last)));

            const lanes::Float4 results = four(arguments);
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ(bitsOf(results[lane]), bitsOf(one(arguments[lane]))) << "argument " << arguments[lane];
        }
    };

    checkLanes(
        bitsOf(1.0e-10f), bitsOf(FLT_MAX), [](lanes::Float4 x) { return lanes::log10(x); },
        [](float x) { return exact_math::detail::log10(x); });
    checkLanes(
        bitsOf(-0.0f), bitsOf(-5.0f), [](lanes::Float4 y) { return lanes::powerOfTen(y); },
        [](float y) { return exact_math::detail::powerOfTen(y); });
}

// On the C library these reproductions are made for, the processor uses them; elsewhere it
// calls the library (and every other test still holds it to the plain per-sample form).
TEST(ExactMath, ProcessorInlinesTheMathWhereTheLibraryAgrees)
{
    QuenlarAudioProcessor processor;
    EXPECT_EQ(processor.usesReproducedMath(), libraryIsReproduced());
    if (!libraryIsReproduced())
        GTEST_SKIP() << "this C library's log10f or powf differs from the reproductions; the engine calls it";
}
} // namespace
