// The lookahead of the audio path, read from the samples the rounds have written instead of
// through each channel's line, and the lines brought up to date at the end of the block; lines
// that are not in lockstep take every sample through their own rings (LookaheadRing.h).
//
// Part of the block loop's vector code (see Kernel.h): no include guard, no includes. The
// members of PackedGroup defined here are declared in PackedGroup.h.

// With the lines in lockstep (always, as the block loop and the plain code only ever push
// and then pop), the sample a line gives back after a push is v1 + f * (v2 - v1), v1 the
// sample pushed `delay` pushes before and v2 the one before that (or, for the longest delay
// the ring allows, the one just pushed). Both channels read them from one window of recent
// samples, and the lines are brought up to date once, at the end of the block. Lines that
// are not in lockstep take every sample through their own steps.
template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::startLookahead() noexcept
{
    const auto& first = *rings[0];
    fastLookahead = first.size() <= historyLength;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& ring = *rings[ch];
        fastLookahead =
            fastLookahead && ring.inLockstep() && ring.size() == first.size() &&
            ring.delaySamples() == first.delaySamples() &&
            bitCast<std::uint32_t>(ring.delayFractionPart()) == bitCast<std::uint32_t>(first.delayFractionPart());
    }
    if (!fastLookahead)
        return;

    delay1 = first.delaySamples();
    delay2 = first.delaySamples() + 1 == first.size() ? 0 : delay1 + 1;
    fraction = splat<V>(first.delayFractionPart());

    // The samples pushed 1 to `ages` pushes ago, the newest last in the track, each step's
    // channels side by side and repeated across the vector as the targets are: only the air
    // lanes are read, and the other lanes of the steps the rounds write hold the detector's
    // samples all the same.
    const int ages = juce::jmin(delay1 + 2, first.size()) - 1;
    if constexpr (pairedSamples)
        if (ringsAlike())
            return copyHistoryInEights(ages);

    float recent[historyLength * channelCount];
    for (int ch = 0; ch < numChannels; ++ch)
        rings[ch]->copyRecent(recent + ch, numChannels, ages);
    for (int k = 0; k < ages; ++k)
        track[historyLength - 1 - k] = repeated(recent + k * numChannels);
}

// The track holds the steps each round writes, one round's after the one before's. Of a
// round's steps only those of its compressing stretch stay there (the detector's are worked
// into targets at once), so the audio-path samples before a step are the track's before it:
// the history a line reads. When the track has no room for another round, the part of it
// that is still read moves to its start, once every few rounds.
template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::makeRoomForRound() noexcept
{
    if (writeAt + stretchLength <= trackLength)
        return;
    const int keep = juce::jmin(delay1 + 2, historyLength);
    std::memmove(track + historyLength - keep, track + writeAt - keep, static_cast<size_t>(keep) * sizeof(V));
    writeAt = historyLength;
}

template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::finishLookahead() noexcept
{
    if (!fastLookahead)
        return;
    // The last round read the block's last samples, after their history. A line only ever
    // reads the sample pushed `delay` pushes before and the one before that, so those are
    // all the ring needs (the line is emptied whenever its delay changes).
    const V* const recent = track + writeAt;
    const int kept = juce::jmin(length, delay1 + 2, rings[0]->size());
    if constexpr (pairedSamples)
        if (ringsAlike())
            return writeHistoryInEights(recent - kept, kept);

    for (int ch = 0; ch < numChannels; ++ch)
        rings[ch]->advance(length, recent - kept, airLane(ch), kept);
}

// Stereo in vectors of eight, with both lines at one position (as they are unless one channel
// alone was cleared): the history goes in and out eight steps at a time, both channels at
// once, by lane moves in registers instead of a float at a time. A run of the ring shorter than eight is taken a
// step at a time; a longer one ends with eight steps that overlap those before.
template <int numChannels, typename V> inline bool PackedGroup<numChannels, V>::ringsAlike() const noexcept
{
    return rings[0]->writePosition() == rings[1]->writePosition();
}

template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::copyHistoryInEights(int ages) noexcept
{
    const float* const left = rings[0]->slots();
    const float* const right = rings[1]->slots();
    const int size = rings[0]->size();
    const int first = rings[0]->writePosition() + 1 == size ? 0 : rings[0]->writePosition() + 1;

    // The sample pushed k + 1 pushes ago is in slot first + k, modulo the size: at most two runs.
    V* const newest = track + historyLength - 1;
    const int beforeWrap = juce::jmin(ages, size - first);
    copyHistoryRun(left + first, right + first, beforeWrap, newest);
    copyHistoryRun(left, right, ages - beforeWrap, newest - beforeWrap);
}

// `count` pushes' samples, newest first, into the steps from `newest` down.
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::copyHistoryRun(const float* left, const float* right, int count,
                                                        V* newest) noexcept
{
    if (count < 8)
    {
        for (int k = 0; k < count; ++k)
            newest[-k] = repeatedPair(left[k], right[k]);
        return;
    }

    using Pairs = std::int64_t __attribute__((vector_size(32)));
    for (int k = 0;; k += 8)
    {
        k = juce::jmin(k, count - 8);
        V l, r;
        std::memcpy(&l, left + k, sizeof l);
        std::memcpy(&r, right + k, sizeof r);
        // Pairs of samples, within each half of the vectors: 0, 1, 4, 5 and 2, 3, 6, 7.
        const auto even = sameBits<Pairs>(__builtin_shufflevector(l, r, 0, 8, 1, 9, 4, 12, 5, 13));
        const auto odd = sameBits<Pairs>(__builtin_shufflevector(l, r, 2, 10, 3, 11, 6, 14, 7, 15));
        V* const steps = newest - k;
        steps[0] = sameBits<V>(__builtin_shufflevector(even, even, 0, 0, 0, 0));
        steps[-1] = sameBits<V>(__builtin_shufflevector(even, even, 1, 1, 1, 1));
        steps[-2] = sameBits<V>(__builtin_shufflevector(odd, odd, 0, 0, 0, 0));
        steps[-3] = sameBits<V>(__builtin_shufflevector(odd, odd, 1, 1, 1, 1));
        steps[-4] = sameBits<V>(__builtin_shufflevector(even, even, 2, 2, 2, 2));
        steps[-5] = sameBits<V>(__builtin_shufflevector(even, even, 3, 3, 3, 3));
        steps[-6] = sameBits<V>(__builtin_shufflevector(odd, odd, 2, 2, 2, 2));
        steps[-7] = sameBits<V>(__builtin_shufflevector(odd, odd, 3, 3, 3, 3));
        if (k + 8 == count)
            return;
    }
}

// Two channels' samples side by side, repeated across a vector as `repeated` makes them, from
// registers.
template <int numChannels, typename V>
inline V PackedGroup<numChannels, V>::repeatedPair(float left, float right) noexcept
{
    static_assert(width == 8);
    using Pairs2 = std::int64_t __attribute__((vector_size(16)));
    const auto pair = sameBits<Pairs2>(Float4{left, right, left, right});
    return sameBits<V>(__builtin_shufflevector(pair, pair, 0, 0, 0, 0));
}

// The last `kept` steps' samples of both channels (`last`, oldest first) into the rings, as
// LookaheadRing::advance writes one channel's.
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::writeHistoryInEights(const V* last, int kept) noexcept
{
    float* const left = rings[0]->slots();
    float* const right = rings[1]->slots();
    const int size = rings[0]->size();
    int slot = rings[0]->firstKeptSlot(length, kept);
    for (int n = 0; n < kept;)
    {
        const int run = juce::jmin(kept - n, slot + 1);
        writeHistoryRun(last + n, run, left + slot, right + slot);
        n += run;
        slot -= run;
        if (slot < 0)
            slot += size;
    }
    rings[0]->moveTo(slot);
    rings[1]->moveTo(slot);
}

// `count` steps' samples, oldest first, into the slots from `left` and `right` down.
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::writeHistoryRun(const V* steps, int count, float* left, float* right) noexcept
{
    if (count < 8)
    {
        for (int m = 0; m < count; ++m)
        {
            left[-m] = steps[m][airLane(0)];
            right[-m] = steps[m][airLane(1)];
        }
        return;
    }

    using Pairs = std::int64_t __attribute__((vector_size(32)));
    static_assert(airLane(0) == 6 && airLane(1) == 7, "each step's pair is its last 64-bit lane");
    for (int m = 0;; m += 8)
    {
        m = juce::jmin(m, count - 8);
        const V* const s = steps + m;
        // The pairs of steps 0 to 3 and 4 to 7 side by side, then parted by channel, newest first.
        const auto pairs01 = __builtin_shufflevector(sameBits<Pairs>(s[0]), sameBits<Pairs>(s[1]), 1, 5, 3, 7);
        const auto pairs23 = __builtin_shufflevector(sameBits<Pairs>(s[2]), sameBits<Pairs>(s[3]), 1, 5, 3, 7);
        const auto pairs45 = __builtin_shufflevector(sameBits<Pairs>(s[4]), sameBits<Pairs>(s[5]), 1, 5, 3, 7);
        const auto pairs67 = __builtin_shufflevector(sameBits<Pairs>(s[6]), sameBits<Pairs>(s[7]), 1, 5, 3, 7);
        const V early = sameBits<V>(__builtin_shufflevector(pairs01, pairs23, 2, 3, 6, 7));
        const V late = sameBits<V>(__builtin_shufflevector(pairs45, pairs67, 2, 3, 6, 7));
        const V l = __builtin_shufflevector(early, late, 14, 12, 10, 8, 6, 4, 2, 0);
        const V r = __builtin_shufflevector(early, late, 15, 13, 11, 9, 7, 5, 3, 1);
        std::memcpy(left - m - 7, &l, sizeof l);
        std::memcpy(right - m - 7, &r, sizeof r);
        if (m + 8 == count)
            return;
    }
}
