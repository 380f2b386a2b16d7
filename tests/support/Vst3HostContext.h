/*
 * Implements the host's end of the VST3 interfaces. HostContext always answers queryInterface for
 * FUnknown and IComponentHandler, and for IHostApplication only when it holds a name. It reports
 * that name and accepts every edit and restart call without acting on it. MemoryStream is an
 * IBStream over a juce::MemoryBlock with a single position shared by read, write and seek. Neither
 * class counts references, so each object must outlive every pointer handed out for it.
 */
#pragma once

// A host's side of the VST3 interfaces, as little as a plug-in needs: the host-application
// interface that names the host, a component handler that accepts every call, and a stream over
// a memory block for saved states.
#include "Vst3Interfaces.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace vst3_host
{
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;

inline bool sameId(const TUID a, const TUID b)
{
    // sizeof is taken of the TUID type, so every byte of the id is compared even though the
    // parameters decay to pointers.
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// The interfaces are COM-style: objects are released through their reference counts, never
// deleted through a base pointer, so the bases have no virtual destructors.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Lives as long as the test that owns it: reference counts are not needed.
class HostContext final : public Steinberg::Vst::IHostApplication, public Steinberg::Vst::IComponentHandler
{
public:
    explicit HostContext(juce::String nameToGive = {}) : name(std::move(nameToGive)) {}
    virtual ~HostContext() = default;

    tresult PLUGIN_API getName(Steinberg::Vst::String128 out) override
    {
        const auto utf16 = name.toUTF16();
        // String128 holds 128 UTF-16 units, so at most 127 are copied before the terminator; a
        // 200-unit name arrives cut to 127.
        const auto length = std::min<size_t>(utf16.length(), 127);
        std::memcpy(out, utf16.getAddress(), length * sizeof(Steinberg::char16));
        out[length] = 0;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API createInstance(TUID, TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNotImplemented;
    }

    // Edit and restart calls are accepted and dropped, and nothing records them.
    tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override
    {
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return Steinberg::kResultOk; }

    // Without a name the host offers no host-application interface at all.
    tresult PLUGIN_API queryInterface(const TUID interfaceId, void** object) override
    {
        // FUnknown is answered through the IHostApplication base whether or not a name was given.
        if (sameId(interfaceId, Steinberg::FUnknown_iid))
            *object = static_cast<Steinberg::Vst::IHostApplication*>(this);
        else if (sameId(interfaceId, Steinberg::Vst::IHostApplication_iid) && name.isNotEmpty())
            *object = static_cast<Steinberg::Vst::IHostApplication*>(this);
        else if (sameId(interfaceId, Steinberg::Vst::IComponentHandler_iid))
            *object = static_cast<Steinberg::Vst::IComponentHandler*>(this);
        else
        {
            *object = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    // Fixed counts mean releasing never destroys the object.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Both bases derive from FUnknown, so the cast picks one path to make the conversion
    // unambiguous; it is the same pointer queryInterface gives for FUnknown.
    Steinberg::FUnknown* unknown() { return static_cast<Steinberg::Vst::IHostApplication*>(this); }

private:
    juce::String name;
};

class MemoryStream final : public Steinberg::IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(const juce::MemoryBlock& contents) : data(contents) {}
    virtual ~MemoryStream() = default;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = static_cast<int64>(data.getSize()) - position;
        // The count is clamped to [0, bytes left]. With 10 bytes and the position at 8, a request
        // for 5 reads 2 and moves the position to 10. A negative request, or a read at the end,
        // reads nothing and still returns kResultOk.
        const auto count = static_cast<int32>(std::clamp<int64>(numBytes, 0, std::max<int64>(available, 0)));
        if (count > 0)
            std::memcpy(buffer, static_cast<const char*>(data.getData()) + position, static_cast<size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = static_cast<size_t>(position) + static_cast<size_t>(numBytes);
        // Writing past the end grows the block with zero-filled bytes before copying, and the
        // position then moves past the written bytes.
        if (end > data.getSize())
            data.setSize(end, true);
        data.copyFrom(buffer, static_cast<int>(position), static_cast<size_t>(numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        // kIBSeekSet counts from 0 and kIBSeekCur from the position; any other mode counts from
        // the end.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64>(data.getSize());
        // The result is clamped to [0, size], so seek(-4) from the end of 10 bytes gives 6, and
        // seek(5) from the end gives 10.
        position = std::clamp<int64>(base + pos, 0, static_cast<int64>(data.getSize()));
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID interfaceId, void** object) override
    {
        if (sameId(interfaceId, Steinberg::FUnknown_iid) || sameId(interfaceId, Steinberg::IBStream_iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    const juce::MemoryBlock& contents() const { return data; }

private:
    juce::MemoryBlock data;
    // Stays within [0, data size]: seek and read clamp it, and write grows the block before moving
    // it.
    int64 position = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} // namespace vst3_host
