// Every float the engine's level conversions can meet, checked three ways:
//   - against the correctly rounded result (double-precision log10 and exp10 of the C library,
//     and quadruple precision where those land too near the middle between two floats to tell
//     which way the exact value rounds): the largest error in units in the last place, and how
//     many results are not the correctly rounded one;
//   - the lane forms, four and eight wide, built for the baseline instruction set and, where the
//     processor has them, for AVX2 and AVX-512VL as the block loop is: the one-float form's bits
//     for every argument;
//   - the order: no result is below the result for a smaller argument.
// Levels: every float from 1e-10 (the detectors' floor offset) to the largest, every 4093rd
// below and the edge cases; decibels: every float in (-100, 100] (every gain and reduction of
// the compressor and the limiter, the make-up gain up to +36 dB, the output gain, the air
// shelf's boost) and in [760, 780] (where gains overflow), every 4093rd elsewhere.
//
//   quenlar_exhaustive_conversions [--stride N]    (every Nth float only, for slow builds)
#include "LevelConversions.h"
#include "TargetRegions.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<quadmath.h>)
#include <quadmath.h>
#else
// clang does not see GCC's own header; the library is the same.
extern "C" __float128 log10q(__float128) noexcept;
extern "C" __float128 powq(__float128, __float128) noexcept;
#endif

// The lane forms, once per instruction set, as the block loop builds them.
namespace baseline_lanes
{
#include "LanesBatch.h"
} // namespace baseline_lanes

#if defined(__x86_64__)
QUENLAR_BEGIN_TARGET("avx2")
namespace avx2_lanes
{
#include "LanesBatch.h"
} // namespace avx2_lanes
QUENLAR_END_TARGET

QUENLAR_BEGIN_TARGET(QUENLAR_AVX512_TARGET)
namespace avx512_lanes
{
#include "LanesBatch.h"
} // namespace avx512_lanes
QUENLAR_END_TARGET
#endif

namespace
{
using LanesFunction = void (*)(const float*, float*, float*, int) noexcept;

struct InstructionSet
{
    const char* name;
    LanesFunction levels;
    LanesFunction gains;
};

std::vector<InstructionSet> instructionSetsHere()
{
    std::vector<InstructionSet> sets{
        {"baseline", baseline_lanes::convertInBothWidths<true>, baseline_lanes::convertInBothWidths<false>}};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        sets.push_back({"AVX2", avx2_lanes::convertInBothWidths<true>, avx2_lanes::convertInBothWidths<false>});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw"))
        sets.push_back(
            {"AVX-512VL", avx512_lanes::convertInBothWidths<true>, avx512_lanes::convertInBothWidths<false>});
#endif
    return sets;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float floatOf(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Floats in the order of their values as unsigned keys (-0 just before +0; no NaNs).
std::uint32_t keyOf(float x)
{
    const auto bits = bitsOf(x);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float floatOfKey(std::uint32_t key)
{
    return floatOf((key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key);
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float floorDb = -100.0f;

//==============================================================================
// The correctly rounded result, and the exact one to measure errors against.
struct Exact
{
    float rounded;
    double value;
    bool hard; // decided in quadruple precision
};

// The unit in the last place of floats in the binade of `value` (a double of a float's range),
// or its inverse: powers of two, built from the exponent.
double ulpOf(double value, int sign = 1)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto exponent = std::max(static_cast<int>((bits >> 52) & 0x7ff) - 1023, -126);
    const auto ulpBits = static_cast<std::uint64_t>(sign * (exponent - 23) + 1023) << 52;
    double ulp;
    std::memcpy(&ulp, &ulpBits, sizeof ulp);
    return ulp;
}

double inverseUlpOf(double value)
{
    return ulpOf(value, -1);
}

// The double-precision results below are within 2^-50 of the exact value, relatively; where
// one lies within 2^-44 of the middle between two floats, quadruple precision decides.
Exact roundedOrDecided(double approximation, __float128 (*precisely)(float), float argument)
{
    const double magnitude = std::abs(approximation);
    if (magnitude == 0.0 || magnitude >= 0x1p128)
        return {static_cast<float>(approximation), approximation, false};

    // The place in the binade in units in the last place: the middles are at whole numbers and
    // a half.
    const double place = magnitude * inverseUlpOf(magnitude); // exact
    const double fraction = place - static_cast<double>(static_cast<std::int64_t>(place));
    if (std::abs(fraction - 0.5) > place * 0x1p-44)
        return {static_cast<float>(approximation), approximation, false};

    const __float128 exact = precisely(argument);
    return {static_cast<float>(exact), static_cast<double>(exact), true};
}

__float128 preciseLevelDb(float level)
{
    return 20 * log10q(static_cast<__float128>(level));
}

__float128 preciseGain(float decibels)
{
    return powq(10, static_cast<__float128>(decibels) / 20);
}

// `value` with its significand cut to its first `bits` bits.
double leading(double value, int bits)
{
    std::uint64_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    pattern &= ~((std::uint64_t{1} << (53 - bits)) - 1);
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// 20 / ln 10, and ln 10 / 20 in two parts: the first with 26 bits, so that its product with a
// float is exact.
const double decibelsPerNeper = static_cast<double>(20.0L / std::log(10.0L));
const double nepersPerDecibelHigh = leading(static_cast<double>(std::log(10.0L) / 20.0L), 26);
const double nepersPerDecibelLow = static_cast<double>(std::log(10.0L) / 20.0L - nepersPerDecibelHigh);

Exact exactLevelDb(float level)
{
    if (!(level > 0.0f))
        return {floorDb, floorDb, false};
    if (std::isinf(level))
        return {inf, inf, false};
    // The C library's log is within about half a unit of a double; scaling adds two roundings.
    const auto exact = roundedOrDecided(std::log(static_cast<double>(level)) * decibelsPerNeper, preciseLevelDb, level);
    if (exact.value <= floorDb)
        return {floorDb, floorDb, exact.hard};
    return {std::max(exact.rounded, floorDb), exact.value, exact.hard};
}

Exact exactGain(float decibels)
{
    if (!(decibels > floorDb))
        return {0.0f, 0.0, false};
    if (decibels > 1000.0f)
        return {inf, inf, false};
    // Most floats of the range are this close to 0 dB: the gain is within 2^-26 of 1, nowhere
    // near the middle to a neighbour of 1, and 1 + d ln(10) / 20 is exact to 2^-52.
    if (std::abs(decibels) < 0x1p-24f)
        return {1.0f, 1.0 + static_cast<double>(decibels) * nepersPerDecibelHigh, false};
    // e^(the high part, exact) from the library's exp, times e^(the low part, below 2^-19) to
    // second order.
    const double high = static_cast<double>(decibels) * nepersPerDecibelHigh;
    const double low = static_cast<double>(decibels) * nepersPerDecibelLow;
    return roundedOrDecided(std::exp(high) * (1.0 + low * (1.0 + low / 2.0)), preciseGain, decibels);
}

// |result - exact| in units in the last place of the exact value's binade.
double errorInUlps(float result, double exact)
{
    if (static_cast<double>(result) == exact)
        return 0.0;
    if (std::isinf(result)) // the right result only where the exact value rounds to infinity
        return std::abs(exact) >= 0x1.ffffffp127 && (result > 0.0f) == (exact > 0.0) ? 0.0 : inf;
    return std::abs(static_cast<double>(result) - exact) * inverseUlpOf(std::abs(exact));
}

//==============================================================================
struct Conversion
{
    const char* name;
    float (*scalar)(float);
    Exact (*exact)(float);
    LanesFunction InstructionSet::*lanes;
};

const Conversion levelToDecibels{"levelToDecibels", level_conversions::levelToDecibels, exactLevelDb,
                                 &InstructionSet::levels};
const Conversion decibelsToGain{"decibelsToGain", level_conversions::decibelsToGain, exactGain, &InstructionSet::gains};

// The arguments from `first` to `last` (floats, both included) in steps of `stride`.
struct Span
{
    float first;
    float last;
    std::uint32_t stride;
};

struct Findings
{
    std::uint64_t arguments = 0;
    double maxError = 0.0;
    float worstArgument = 0.0f;
    std::uint64_t notCorrectlyRounded = 0;
    std::uint64_t decidedInQuad = 0;
    std::uint64_t laneMismatches = 0;
    std::uint64_t orderBreaks = 0;
    std::string firstProblem;

    void note(const std::string& problem)
    {
        if (firstProblem.empty())
            firstProblem = problem;
    }

    void add(const Findings& other)
    {
        arguments += other.arguments;
        if (other.maxError > maxError)
        {
            maxError = other.maxError;
            worstArgument = other.worstArgument;
        }
        notCorrectlyRounded += other.notCorrectlyRounded;
        decidedInQuad += other.decidedInQuad;
        laneMismatches += other.laneMismatches;
        orderBreaks += other.orderBreaks;
        note(other.firstProblem);
    }
};

std::string describe(const char* what, float argument, float result, float expected)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s at %a (%.9g): %a instead of %a", what, static_cast<double>(argument),
                  static_cast<double>(argument), static_cast<double>(result), static_cast<double>(expected));
    return text;
}

constexpr int chunkLength = 1 << 16;

// One chunk of a span: the arguments from key `firstKey` on, `count` of them, a multiple of
// eight (the last chunk repeats its last argument).
void checkChunk(const Conversion& conversion, const std::vector<InstructionSet>& sets, const Span& span,
                std::uint32_t firstKey, int count, Findings& findings)
{
    thread_local std::vector<float> arguments(static_cast<size_t>(chunkLength)), results(arguments.size()),
        byFour(arguments.size()), byEight(arguments.size());
    const std::uint32_t lastKey = keyOf(span.last);
    int n = 0;
    for (; n < count; ++n)
        arguments[size_t(n)] = floatOfKey(std::min(lastKey, firstKey + static_cast<std::uint32_t>(n) * span.stride));
    const int padded = (count + 7) / 8 * 8;
    for (; n < padded; ++n)
        arguments[size_t(n)] = arguments[size_t(count - 1)];

    for (int i = 0; i < padded; ++i)
        results[size_t(i)] = conversion.scalar(arguments[size_t(i)]);

    for (const auto& set : sets)
    {
        (set.*conversion.lanes)(arguments.data(), byFour.data(), byEight.data(), padded);
        const auto bytes = static_cast<size_t>(padded) * sizeof(float);
        if (std::memcmp(byFour.data(), results.data(), bytes) == 0 &&
            std::memcmp(byEight.data(), results.data(), bytes) == 0)
            continue;
        for (int i = 0; i < padded; ++i)
            for (const auto& [lanes, width] : {std::pair{&byFour, "4"}, std::pair{&byEight, "8"}})
                if (bitsOf((*lanes)[size_t(i)]) != bitsOf(results[size_t(i)]))
                {
                    if (findings.laneMismatches++ == 0)
                        findings.note(describe((std::string(set.name) + " lanes of " + width).c_str(),
                                               arguments[size_t(i)], (*lanes)[size_t(i)], results[size_t(i)]));
                }
    }

    // The argument before the chunk's first, for the order across chunks.
    float previous =
        firstKey >= keyOf(span.first) + span.stride ? conversion.scalar(floatOfKey(firstKey - span.stride)) : -inf;
    for (int i = 0; i < count; ++i)
    {
        const float argument = arguments[size_t(i)];
        const float result = results[size_t(i)];
        const auto exact = conversion.exact(argument);
        const double error = errorInUlps(result, exact.value);
        if (error > findings.maxError)
        {
            findings.maxError = error;
            findings.worstArgument = argument;
        }
        if (bitsOf(result) != bitsOf(exact.rounded))
            ++findings.notCorrectlyRounded;
        if (exact.hard)
            ++findings.decidedInQuad;
        if (result < previous)
        {
            if (findings.orderBreaks++ == 0)
                findings.note(describe("lower than for the argument before", argument, result, previous));
        }
        previous = result;
    }
    findings.arguments += static_cast<std::uint64_t>(count);
}

Findings checkSpans(const Conversion& conversion, const std::vector<InstructionSet>& sets,
                    const std::vector<Span>& spans)
{
    struct Chunk
    {
        const Span* span;
        std::uint32_t firstKey;
        int count;
    };
    std::vector<Chunk> chunks;
    for (const auto& span : spans)
    {
        const std::uint64_t total = (std::uint64_t{keyOf(span.last)} - keyOf(span.first)) / span.stride + 1;
        for (std::uint64_t start = 0; start < total; start += chunkLength)
            chunks.push_back({&span, static_cast<std::uint32_t>(keyOf(span.first) + start * span.stride),
                              static_cast<int>(std::min<std::uint64_t>(chunkLength, total - start))});
    }

    std::atomic<size_t> next{0};
    std::mutex mutex;
    Findings all;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back(
            [&]
            {
                Findings mine;
                for (size_t c = next++; c < chunks.size(); c = next++)
                    checkChunk(conversion, sets, *chunks[c].span, chunks[c].firstKey, chunks[c].count, mine);
                const std::lock_guard<std::mutex> lock(mutex);
                all.add(mine);
            });
    for (auto& thread : threads)
        thread.join();

    // The order from one span to the next.
    for (size_t s = 1; s < spans.size(); ++s)
        if (conversion.scalar(spans[s].first) < conversion.scalar(spans[s - 1].last))
        {
            ++all.orderBreaks;
            all.note(describe("lower than at the end of the span before", spans[s].first,
                              conversion.scalar(spans[s].first), conversion.scalar(spans[s - 1].last)));
        }
    return all;
}

//==============================================================================
// Arguments outside every span, or at their ends, with the result they must give exactly.
struct EdgeCase
{
    float argument;
    float result;
};

float nanWithBits(std::uint32_t bits)
{
    return floatOf(bits);
}

const EdgeCase levelEdges[]{
    {0.0f, floorDb},
    {-0.0f, floorDb},
    {-1.0f, floorDb},
    {-FLT_MAX, floorDb},
    {-inf, floorDb},
    {nanWithBits(0x7fc00000u), floorDb},
    {nanWithBits(0xffc00000u), floorDb},
    {nanWithBits(0x7f800001u), floorDb},
    {nanWithBits(0x7fffffffu), floorDb},
    {std::numeric_limits<float>::denorm_min(), floorDb},
    {floatOf(0x007fffffu), floorDb},
    {FLT_MIN, floorDb},
    {1.0e-10f, floorDb},
    {1.0e-5f, floorDb},
    {1.0f, 0.0f},
    {10.0f, 20.0f},
    {1.0e10f, 200.0f},
    {inf, inf},
};

const EdgeCase gainEdges[]{
    {floorDb, 0.0f},
    {std::nextafter(floorDb, -inf), 0.0f},
    {-1.0e30f, 0.0f},
    {-FLT_MAX, 0.0f},
    {-inf, 0.0f},
    {nanWithBits(0x7fc00000u), 0.0f},
    {nanWithBits(0xffc00000u), 0.0f},
    {nanWithBits(0x7f800001u), 0.0f},
    {nanWithBits(0xff800001u), 0.0f},
    {0.0f, 1.0f},
    {-0.0f, 1.0f},
    {std::numeric_limits<float>::denorm_min(), 1.0f},
    {-20.0f, 0.1f},
    {20.0f, 10.0f},
    {200.0f, 1.0e10f},
    {1000.0f, inf},
    {FLT_MAX, inf},
    {inf, inf},
};

template <size_t count>
int checkEdges(const Conversion& conversion, const std::vector<InstructionSet>& sets, const EdgeCase (&edges)[count])
{
    int failures = 0;
    std::vector<float> arguments((count + 7) / 8 * 8, 1.0f), byFour(arguments.size()), byEight(arguments.size());
    for (size_t i = 0; i < count; ++i)
        arguments[i] = edges[i].argument;

    auto fail = [&](const std::string& problem)
    {
        std::printf("  FAIL %s\n", problem.c_str());
        ++failures;
    };

    for (size_t i = 0; i < count; ++i)
    {
        const float result = conversion.scalar(edges[i].argument);
        if (bitsOf(result) != bitsOf(edges[i].result))
            fail(describe("edge case", edges[i].argument, result, edges[i].result));
    }
    for (const auto& set : sets)
    {
        (set.*conversion.lanes)(arguments.data(), byFour.data(), byEight.data(), static_cast<int>(arguments.size()));
        for (size_t i = 0; i < count; ++i)
            for (const auto* lanes : {&byFour, &byEight})
                if (bitsOf((*lanes)[i]) != bitsOf(edges[i].result))
                    fail(describe((std::string(set.name) + " lanes, edge case").c_str(), edges[i].argument, (*lanes)[i],
                                  edges[i].result));
    }
    return failures;
}

// Within this of the correctly rounded result, in units in the last place.
constexpr double errorBound = 0.501;

bool report(const Conversion& conversion, const Findings& findings, double seconds)
{
    std::printf("%s: %" PRIu64 " arguments in %.1f s\n", conversion.name, findings.arguments, seconds);
    std::printf("  max error %.6f ulp (at %a), %" PRIu64 " not correctly rounded, %" PRIu64
                " decided in quadruple precision\n",
                findings.maxError, static_cast<double>(findings.worstArgument), findings.notCorrectlyRounded,
                findings.decidedInQuad);
    std::printf("  lane forms differing from the one-float form: %" PRIu64 "; order broken: %" PRIu64 " times\n",
                findings.laneMismatches, findings.orderBreaks);
    if (!findings.firstProblem.empty())
        std::printf("  first: %s\n", findings.firstProblem.c_str());

    const bool passed = findings.maxError <= errorBound && findings.laneMismatches == 0 && findings.orderBreaks == 0;
    if (findings.maxError > errorBound)
        std::printf("  FAIL error above the bound of %.3f ulp\n", errorBound);
    return passed;
}

std::vector<Span> levelSpans(std::uint32_t stride)
{
    const std::uint32_t sparse = 4093 * stride;
    return {{-inf, -0.0f, sparse},
            {0.0f, std::nextafter(1.0e-10f, 0.0f), sparse},
            {1.0e-10f, FLT_MAX, stride},
            {inf, inf, 1}};
}

std::vector<Span> gainSpans(std::uint32_t stride)
{
    const std::uint32_t sparse = 4093 * stride;
    return {{-inf, floorDb, sparse},
            {std::nextafter(floorDb, 0.0f), 100.0f, stride},
            {std::nextafter(100.0f, inf), std::nextafter(760.0f, 0.0f), sparse},
            {760.0f, 780.0f, stride},
            {std::nextafter(780.0f, inf), inf, sparse}};
}
} // namespace

int main(int argc, char** argv)
{
    std::uint32_t stride = 1;
    if (argc == 3 && std::strcmp(argv[1], "--stride") == 0)
        stride = static_cast<std::uint32_t>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
    else if (argc != 1)
    {
        std::fprintf(stderr, "usage: %s [--stride N]\n", argv[0]);
        return 2;
    }

    const auto sets = instructionSetsHere();
    std::printf("lane forms built for:");
    for (const auto& set : sets)
        std::printf(" %s", set.name);
    std::printf("; %u threads%s\n", std::max(1u, std::thread::hardware_concurrency()),
                stride > 1 ? (", every " + std::to_string(stride) + "th float").c_str() : "");

    bool passed = true;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [conversion, spans] :
         {std::pair{&levelToDecibels, levelSpans(stride)}, std::pair{&decibelsToGain, gainSpans(stride)}})
    {
        const auto begun = std::chrono::steady_clock::now();
        const auto findings = checkSpans(*conversion, sets, spans);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
        passed = report(*conversion, findings, took.count()) && passed;
    }
    passed = checkEdges(levelToDecibels, sets, levelEdges) == 0 && passed;
    passed = checkEdges(decibelsToGain, sets, gainEdges) == 0 && passed;

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s in %.1f s\n", passed ? "passed" : "FAILED", took.count());
    return passed ? 0 : 1;
}
