#pragma once

// One channel's lookahead line as the block loop works on it, through the state the framework's
// delay line keeps private (DspStateAccess.h, and with it this header, belongs to one translation
// unit: engine/BlockLoop.cpp).
#include "DspStateAccess.h"

#include <algorithm>
#include <cmath>

namespace block_loop
{
// One channel's lookahead line: the arithmetic of DelayLine::pushSample followed by popSample,
// on the line's own ring and positions.
class LookaheadRing
{
public:
    explicit LookaheadRing(dsp_state_access::LookaheadLine& line) :
        ring(dsp_state_access::ringOf(line)), write(ring.writePosition), read(ring.readPosition),
        delay(dsp_state_access::delayOf(line))
    {
    }

    ~LookaheadRing()
    {
        ring.writePosition = write;
        ring.readPosition = read;
    }

    LookaheadRing(const LookaheadRing&) = delete;
    LookaheadRing& operator=(const LookaheadRing&) = delete;

    // The most pushes that a checkpoint can undo.
    static constexpr int maxUndonePushes = 32;

    // The line as it is before up to maxUndonePushes pushes and pops: its positions and the
    // slots those pushes will write (the pops after them read slots that later pushes write,
    // where the delay is close to the ring's size).
    struct Checkpoint
    {
        int write = 0;
        int read = 0;
        int count = 0;
        float overwritten[maxUndonePushes]{};
    };

    Checkpoint checkpoint(int pushes) const noexcept
    {
        jassert(pushes <= maxUndonePushes);
        Checkpoint point{write, read, juce::jmin(pushes, ring.size), {}};
        int slot = write;
        for (int n = 0; n < point.count; ++n)
        {
            point.overwritten[n] = ring.samples[slot];
            slot = below(slot); // push n writes the slot n below
        }
        return point;
    }

    // Undoes the pushes and pops since the checkpoint.
    void restore(const Checkpoint& point) noexcept
    {
        write = point.write;
        read = point.read;
        int slot = write;
        for (int n = 0; n < point.count; ++n)
        {
            ring.samples[slot] = point.overwritten[n];
            slot = below(slot);
        }
    }

    int size() const noexcept { return ring.size; }
    int delaySamples() const noexcept { return delay.whole; }
    float delayFractionPart() const noexcept { return delay.fraction; }

    // Whether every push so far was followed by a pop, as the block loop does: the read and
    // write positions then agree, and the sample popped after a push is the one pushed
    // `delaySamples` pushes before it.
    bool inLockstep() const noexcept { return write == read; }

    // In lockstep: the `count` samples pushed last (count below the size), newest first, every
    // `stride`th float of `out`: out[k * stride] is the sample pushed k + 1 pushes ago. Push n
    // wrote to the slot n above the write position, modulo the size; the ring is read in at
    // most two runs, without a test per sample.
    void copyRecent(float* out, int stride, int count) const noexcept
    {
        jassert(count < ring.size);
        const int first = write + 1 == ring.size ? 0 : write + 1;
        const int beforeWrap = juce::jmin(count, ring.size - first);
        for (int k = 0; k < beforeWrap; ++k)
            out[k * stride] = ring.samples[first + k];
        for (int k = beforeWrap; k < count; ++k)
            out[k * stride] = ring.samples[k - beforeWrap];
    }

    // In lockstep: leaves the ring as `count` pushes and pops would, as far as it is read.
    // Lane `lane` of `last[0]` to `last[kept - 1]` (vectors, or anything indexed by lane) holds
    // the last `kept` samples pushed (kept at most count and the size), oldest first; slots of
    // earlier pushes keep what they held. Push n writes to the slot n below the write position,
    // modulo the size: the slots are written in at most two runs downwards, without a test per
    // sample.
    template <typename Step> void advance(int count, const Step* last, int lane, int kept) noexcept
    {
        int slot = firstKeptSlot(count, kept);
        for (int n = 0; n < kept;)
        {
            const int run = juce::jmin(kept - n, slot + 1);
            for (int m = 0; m < run; ++m)
                ring.samples[slot - m] = last[n + m][lane];
            n += run;
            slot -= run;
            if (slot < 0)
                slot += ring.size;
        }
        write = read = slot;
    }

    // In lockstep: the slot that the first of the last `kept` of `count` pushes writes.
    int firstKeptSlot(int count, int kept) const noexcept
    {
        jassert(kept <= juce::jmin(count, ring.size));
        // Without a division for the usual counts.
        const int skipped = count - kept;
        const int slot = write - (skipped < ring.size ? skipped : skipped % ring.size);
        return slot < 0 ? slot + ring.size : slot;
    }

    // For copying runs of the ring whole: its slots, and the position a copy leaves it at.
    // In lockstep, the slot above the write position holds the sample pushed last.
    float* slots() noexcept { return ring.samples; }
    int writePosition() const noexcept { return write; }
    void moveTo(int slot) noexcept { write = read = slot; }

    float pushAndPop(float sample) noexcept
    {
        ring.samples[write] = sample;
        write = below(write);

        // Both indices stay below twice the size: a subtraction is the line's modulo.
        int index1 = read + delay.whole;
        int index2 = index1 + 1;
        if (index2 >= ring.size)
        {
            index2 -= ring.size;
            if (index1 >= ring.size)
                index1 -= ring.size;
        }

        const float value1 = ring.samples[index1];
        const float value2 = ring.samples[index2];
        read = below(read);

        // With a whole-sample delay the fraction is 0, but the line still adds 0 * (value2 -
        // value1), which turns -0 into +0 and a non-finite neighbour into NaN; so does this.
        return value1 + delay.fraction * (value2 - value1);
    }

private:
    // The slot below `slot`, modulo the size: (slot + size - 1) % size without a division.
    int below(int slot) const noexcept { return (slot == 0 ? ring.size : slot) - 1; }

    dsp_state_access::LineRing ring;
    int write;
    int read;
    dsp_state_access::LineDelay delay; // the line's own split into whole samples and a fraction
};
} // namespace block_loop
