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

// Four or eight at a time (the block loop's two widths), the arithmetic gives each lane what
// it gives one argument: over a spread of both ranges, each argument in every lane position.
template <typename Lanes, typename Many, typename One>
void checkLanes(std::uint32_t first, std::uint32_t last, Many many, One one)
{
    constexpr int width = exact_math::detail::lanes::LanesOf<Lanes>::width;
    constexpr std::uint32_t stride = 2039;
    for (std::uint64_t bits = first; bits <= last; bits += stride)
    {
        Lanes arguments;
        for (int lane = 0; lane < width; ++lane)
            arguments[lane] = exact_math::detail::bitCast<float>(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(bits + std::uint64_t(lane) * 7, last)));

        const Lanes results = many(arguments);
        for (int lane = 0; lane < width; ++lane)
            ASSERT_EQ(bitsOf(results[lane]), bitsOf(one(arguments[lane]))) << "argument " << arguments[lane];
    }
}

template <typename Lanes> void checkBothFunctions()
{
    namespace lanes = exact_math::detail::lanes;
    checkLanes<Lanes>(
        bitsOf(1.0e-10f), bitsOf(FLT_MAX), [](Lanes x) { return lanes::log10(x); },
        [](float x) { return exact_math::detail::log10(x); });
    checkLanes<Lanes>(
        bitsOf(-0.0f), bitsOf(-5.0f), [](Lanes y) { return lanes::powerOfTen(y); },
        [](float y) { return exact_math::detail::powerOfTen(y); });
}

TEST(ExactMath, LanesGiveWhatOneArgumentGets)
{
    checkBothFunctions<exact_math::detail::lanes::Float4>();
    checkBothFunctions<exact_math::detail::lanes::Float8>();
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
