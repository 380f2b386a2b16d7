/*
 * Builds test signals as plain float vectors: tones, constants, impulses, seeded noise and gated
 * tone bursts. Measures them by peak, RMS, decibels, first crossing of a threshold, finiteness,
 * subnormals and the largest step between neighbouring samples.
 */
#pragma once

// Test signals and the measurements taken on them.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace signals
{
using Signal = std::vector<float>;

inline Signal sine(double frequency, double sampleRate, int length, float amplitude, double phase = 0.0)
{
    Signal s(static_cast<size_t>(length));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * static_cast<float>(std::sin(
                               juce::MathConstants<double>::twoPi * frequency * double(i) / sampleRate + phase));
    return s;
}

inline Signal constant(int length, float value)
{
    return Signal(static_cast<size_t>(length), value);
}

inline Signal impulse(int length, int position, float amplitude)
{
    Signal s(static_cast<size_t>(length), 0.0f);
    // `position` must lie in [0, length), and it is not checked.
    s[static_cast<size_t>(position)] = amplitude;
    return s;
}

inline Signal noise(int length, float amplitude, juce::int64 seed = 1234)
{
    // A fixed seed gives the same sequence on every run; nextFloat lies in [0, 1), so samples lie
    // in [-amplitude, amplitude).
    juce::Random random{seed};
    Signal s(static_cast<size_t>(length));
    for (auto& x : s)
        x = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return s;
}

// Sine bursts: `on` samples of tone, `off` samples of silence, repeated.
inline Signal bursts(double frequency, double sampleRate, int length, float amplitude, int on, int off)
{
    auto s = sine(frequency, sampleRate, length, amplitude);
    for (size_t i = 0; i < s.size(); ++i)
        if (static_cast<int>(i) % (on + off) >= on)
            s[i] = 0.0f;
    return s;
}

inline Signal concat(Signal a, const Signal& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Signal slice(const Signal& s, size_t from, size_t to)
{
    // Requires from <= to <= s.size(), with no clamping, unlike peak and rms.
    return {s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to)};
}

inline float peak(const Signal& s, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    // The range [from, to) is cut at the signal's end, and an empty range gives 0.
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max(p, std::abs(s[i]));
    return p;
}

inline float rms(const Signal& s, size_t from = 0, size_t to = SIZE_MAX)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i, ++n)
        sum += double(s[i]) * double(s[i]);
    // Squares are summed in double, and an empty range returns 0 instead of dividing by zero.
    return n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / double(n)));
}

inline float toDb(float gain)
{
    // A gain of 0 gives -inf and a negative gain gives NaN, as std::log10 does.
    return 20.0f * std::log10(gain);
}

// Index of the first sample whose magnitude exceeds `threshold`, or -1.
inline int firstAbove(const Signal& s, float threshold)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

inline bool allFinite(const Signal& s)
{
    return std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x); });
}

inline bool anyDenormal(const Signal& s)
{
    return std::any_of(s.begin(), s.end(), [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
}

inline float largestJump(const Signal& s)
{
    float jump = 0.0f;
    for (size_t i = 1; i < s.size(); ++i)
        jump = std::max(jump, std::abs(s[i] - s[i - 1]));
    return jump;
}
} // namespace signals
