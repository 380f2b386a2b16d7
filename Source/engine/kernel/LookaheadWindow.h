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
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const int kept = juce::jmin(length, delay1 + 2, rings[ch]->size());
        rings[ch]->advance(length, recent - kept, airLane(ch), kept);
    }
}
