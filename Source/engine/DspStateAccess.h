#pragma once

// The state that JUCE's IIR filter and delay line keep private, reached from the block loop.
//
// The block loop does exactly the arithmetic of Filter::processSample and of DelayLine's
// pushSample and popSample, but with the state in registers and with plain indices, instead of
// one library call per sample and stage (each filter call goes through memory, each delay call
// through two integer divisions). The filter and line objects stay the owners of their state:
// the loop reads it at the start of a block and writes it back at the end, so preparation,
// release, reset and the framework's own calls keep working on them as before.
//
// The framework offers no accessor for this state. The arguments of an explicit template
// instantiation are exempt from access checking, which is the one way standard C++ gives to
// name a private member from outside; if a member is renamed or changes its type in another
// JUCE version this stops compiling instead of misbehaving. Include this header in one
// translation unit only (it holds explicit instantiation definitions).
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp_state_access
{
using Filter = juce::dsp::IIR::Filter<float>;
using LookaheadLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

template <typename Tag, typename Tag::Member member> struct Exposer
{
    friend constexpr typename Tag::Member memberPointer(Tag) noexcept { return member; }
};

#define QUENLAR_EXPOSE_MEMBER(TagName, Class, Type, name)                                                              \
    struct TagName                                                                                                     \
    {                                                                                                                  \
        using Member = Type Class::*;                                                                                  \
        friend constexpr Member memberPointer(TagName) noexcept;                                                       \
    };                                                                                                                 \
    template struct Exposer<TagName, &Class::name>;

QUENLAR_EXPOSE_MEMBER(FilterState, Filter, float*, state)
QUENLAR_EXPOSE_MEMBER(FilterOrder, Filter, size_t, order)
QUENLAR_EXPOSE_MEMBER(LineBuffer, LookaheadLine, juce::AudioBuffer<float>, bufferData)
QUENLAR_EXPOSE_MEMBER(LineWritePositions, LookaheadLine, std::vector<int>, writePos)
QUENLAR_EXPOSE_MEMBER(LineReadPositions, LookaheadLine, std::vector<int>, readPos)
QUENLAR_EXPOSE_MEMBER(LineDelayWhole, LookaheadLine, int, delayInt)
QUENLAR_EXPOSE_MEMBER(LineDelayFraction, LookaheadLine, float, delayFrac)

#undef QUENLAR_EXPOSE_MEMBER

// The filter's state words (two for a second-order set), after the check that
// Filter::processSample makes first: state sized for another order than the coefficient set's
// is reset, as the framework would do on its next sample.
inline float* secondOrderState(Filter& filter)
{
    // Coefficients::getFilterOrder's arithmetic, here where the compiler sees it: the call out
    // of line, twice per filter and block, was a visible part of a short block's cost.
    const auto order = (static_cast<size_t>(filter.coefficients->coefficients.size()) - 1) / 2;
    if (filter.*memberPointer(FilterOrder{}) != order)
        filter.reset();
    return filter.*memberPointer(FilterState{});
}

// The line's ring for channel 0, its size and its write and read positions. The size is the
// ring's own: how much larger than the maximum delay the line makes it differs between JUCE
// versions (one sample more up to 7.0.9, two from 7.0.10 on).
struct LineRing
{
    float* samples;
    int size;
    int& writePosition;
    int& readPosition;
};

// The line's delay as its pops use it: whole samples, and the fraction between two.
struct LineDelay
{
    int whole;
    float fraction;
};

inline LineDelay delayOf(const LookaheadLine& line)
{
    return {line.*memberPointer(LineDelayWhole{}), line.*memberPointer(LineDelayFraction{})};
}

inline LineRing ringOf(LookaheadLine& line)
{
    auto& buffer = line.*memberPointer(LineBuffer{});
    return {buffer.getWritePointer(0), buffer.getNumSamples(), (line.*memberPointer(LineWritePositions{}))[0],
            (line.*memberPointer(LineReadPositions{}))[0]};
}
} // namespace dsp_state_access
