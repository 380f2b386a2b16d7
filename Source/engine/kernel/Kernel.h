// The vector code of the block loop, written once for any vector width. BlockLoop.cpp includes
// it once for each instruction set it is built for, each time in a namespace of its own, so
// that every function of a copy is built for that copy's set. Neither this file nor its parts
// have include guards, on purpose, and none includes a header of the library or the framework:
// BlockLoop.cpp includes those first.

// Operations on lanes.
#include "VectorLanes.h"

// The filters, a lane each.
#include "FilterLanes.h"

// Levels to target gains: the logarithms and powers of ten.
#include "TargetMath.h"

// The pipeline over a block's stretches, and the parts of it defined apart.
#include "PackedGroup.h"

#include "StepLoop.h"

#include "LookaheadWindow.h"

#include "StretchTargets.h"

template <int numChannels, typename V>
GroupEnd runGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    PackedGroup<numChannels, V> processor(group, settings);
    return processor.run(numSamples);
}
