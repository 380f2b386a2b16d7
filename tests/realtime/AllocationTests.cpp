// The audio thread must not allocate or free: the global allocation functions are replaced by
// ones that count, per thread, while a thread has counting switched on.
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Counting is per thread: the tests turn it on only around the work they measure, and allocations
// made meanwhile on any other thread leave these counters alone.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long deallocations = 0;

// The count comes before malloc, so a request that ends in bad_alloc is counted as well. A
// zero-byte request asks malloc for one byte, because malloc may return null for zero and that
// null would be thrown as bad_alloc here.
void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc{};
}

// Deleting a null pointer frees nothing and so is not counted.
void release(void* p) noexcept
{
    if (p != nullptr && counting)
        ++deallocations;
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The sized forms are replaced as well, so a delete that the compiler routes to them is counted
// like the unsized ones.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

namespace
{
using namespace signals;
using testing_support::nameOf;
using testing_support::ProcessorRig;
using testing_support::VectorCode;
using testing_support::vectorCodesHere;

struct HeapTraffic
{
    long allocations;
    long deallocations;
};

// Both counters are reset before counting starts, so each call reports only what its own work did,
// and counting is off again before the result is built.
template <typename Work> HeapTraffic countOnThisThread(Work&& work)
{
    allocations = deallocations = 0;
    counting = true;
    work();
    counting = false;
    return {allocations, deallocations};
}

struct Block
{
    explicit Block(int channels, int length) : buffer(channels, length)
    {
        // Each channel gets noise with its own seed (ch + 1) at 0.8, so the channels differ and
        // every block is loud against the -24 dB threshold that the tests set.
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, noise(length, 0.8f, ch + 1).data(), length);
    }
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

TEST(AudioThread, SteadyProcessingNeitherAllocatesNorFrees)
{
    // Every vector code this machine offers, each run in mono and in stereo.
    std::vector<std::pair<int, VectorCode>> cases;
    for (const auto code : vectorCodesHere())
        for (const int channels : {1, 2})
            cases.emplace_back(channels, code);

    for (const auto& [channels, code] : cases)
    {
        ProcessorRig rig{48000.0, channels};
        rig.processor.limitVectorCode(code);
        rig.set(thresholdID, -24.0f);
        rig.set(airID, 40.0f);
        Block block{channels, 512};
        rig.processor.processBlock(block.buffer, block.midi); // the first block may rebuild the air set

        // Across the 200 blocks, threshold cycles through 7 values and gain through 5, so
        // parameter changes arrive in most blocks. Air stays put, so no rebuild of the air set is
        // due inside the count.
        const auto traffic = countOnThisThread(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    rig.set(thresholdID, -24.0f + float(i % 7));
                    rig.set(gainID, -float(i % 5));
                    rig.processor.processBlock(block.buffer, block.midi);
                }
            });

        // One loop checks every case, so the message names the case that failed.
        EXPECT_EQ(traffic.allocations, 0) << channels << " channels, " << nameOf(code);
        EXPECT_EQ(traffic.deallocations, 0) << channels << " channels, " << nameOf(code);
    }
}

TEST(AudioThread, FirstBlockAfterPreparationDoesNotAllocate)
{
    ProcessorRig rig{44100.0, 2};
    Block block{2, 256};

    // There is no warm-up block here: the very first block after the rig prepares is the one
    // measured.
    const auto traffic = countOnThisThread([&] { rig.processor.processBlock(block.buffer, block.midi); });

    EXPECT_EQ(traffic.allocations, 0);
    EXPECT_EQ(traffic.deallocations, 0);
}

TEST(AudioThread, AirMovesCostAtMostOneRebuildPerBlock)
{
    // What one rebuild of the air set costs, measured on the framework's own call.
    const auto oneRebuild = countOnThisThread(
        []
        {
            // The cost of one rebuild is a coefficient set made and then dropped, so both its
            // allocations and its release are counted.
            auto set = juce::dsp::IIR::Coefficients<float>::makeHighShelf(48000.0, 8000.0f, 0.707f, 1.2f);
            set = nullptr;
        });
    // If this made no allocation, the bounds below would be zero and would prove nothing.
    ASSERT_GT(oneRebuild.allocations, 0);

    ProcessorRig rig{48000.0, 2};
    Block block{2, 512};
    // A first block runs outside the count, so any rebuild that preparation leaves for it is not
    // charged to the loop.
    rig.processor.processBlock(block.buffer, block.midi);

    const int blocks = 100;
    const auto traffic = countOnThisThread(
        [&]
        {
            for (int i = 0; i < blocks; ++i)
            {
                // Air swings between 10 and 90 on every block, so every block asks for a new set.
                // At most one rebuild per block bounds the traffic at 100 times one rebuild's
                // count.
                rig.set(airID, float(i % 2 == 0 ? 10 : 90));
                rig.processor.processBlock(block.buffer, block.midi);
            }
        });

    EXPECT_LE(traffic.allocations, blocks * oneRebuild.allocations);
    EXPECT_LE(traffic.deallocations, blocks * oneRebuild.deallocations);
    // Air moves must rebuild at least once, or the loop never exercised a rebuild at all.
    EXPECT_GT(traffic.allocations, 0);
}

TEST(AudioThread, RecoveryFromNaNDoesNotAllocate)
{
    ProcessorRig rig{48000.0, 1};
    Block block{1, 512};
    rig.processor.processBlock(block.buffer, block.midi);
    // A NaN goes at sample 100 of the only channel after a warm-up block. The first counted block
    // meets it and the second follows it.
    block.buffer.setSample(0, 100, std::numeric_limits<float>::quiet_NaN());

    const auto traffic = countOnThisThread(
        [&]
        {
            rig.processor.processBlock(block.buffer, block.midi);
            rig.processor.processBlock(block.buffer, block.midi);
        });

    EXPECT_EQ(traffic.allocations, 0);
    EXPECT_EQ(traffic.deallocations, 0);
}
} // namespace
