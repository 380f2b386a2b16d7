/*
 * Drives a built VST3 module directly through the SDK interfaces, without JUCE's hosting, to see
 * what a bare host sees. The constructor loads the shared object, creates the audio component and
 * its edit controller from the factory, initialises both with the same host context and connects
 * them to each other. The destructor undoes this in reverse and unloads the module last. In
 * between, bus queries and arrangements come before start, which sets up and activates processing.
 * process then feeds fixed-size blocks, stop deactivates, and state passes through in-memory
 * streams.
 */
#include "RawVst3.h"

#include <dlfcn.h>

#include <stdexcept>

namespace raw_vst3
{
namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// Turns a failed step into an exception carrying its description, so the caller sees which step
// failed.
void check(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

juce::File moduleIn(const juce::File& bundle)
{
    // Walks Contents recursively and returns the first .so the iterator meets. It throws only when
    // there is none.
    for (const auto& entry : juce::RangedDirectoryIterator{bundle.getChildFile("Contents"), true, "*.so"})
        return entry.getFile();
    throw std::runtime_error("no module in " + bundle.getFullPathName().toStdString());
}

// A null object and a refused query both give null. On success, the pointer holds its own
// reference, which releaseAndClear later drops.
template <typename Interface> Interface* query(FUnknown* object, const TUID iid)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

// Nulls the pointer after releasing it, so no reference is released twice.
template <typename Interface> void releaseAndClear(Interface*& object)
{
    if (object != nullptr)
        object->release();
    object = nullptr;
}

// Takes the first class whose category string matches exactly and copies its 16-byte id into
// classId. Throws when no class matches.
void findClassOfCategory(IPluginFactory& factory, const char* category, TUID classId)
{
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info{};
        if (factory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, category) == 0)
        {
            std::memcpy(classId, info.cid, sizeof(TUID));
            return;
        }
    }
    throw std::runtime_error(std::string{"no class of category "} + category);
}
} // namespace

Plugin::Plugin(const juce::File& bundle, const juce::String& hostName) : host(hostName)
{
    // RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_LOCAL keeps the
    // module's symbols out of the global namespace.
    library = dlopen(moduleIn(bundle).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    check(library != nullptr, "the module does not load");

    using EntryFunction = bool (*)(void*);
    using FactoryFunction = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(library, "GetPluginFactory"));
    check(entry != nullptr && getFactory != nullptr, "the module lacks its entry points");
    // ModuleEntry receives the library handle and must succeed before the factory is asked for
    // anything. The destructor pairs it with ModuleExit.
    check(entry(library), "ModuleEntry failed");

    // The factory reference is held for the object's whole life and released in the destructor.
    factory = getFactory();
    check(factory != nullptr, "no factory");

    TUID componentId;
    findClassOfCategory(*factory, kVstAudioEffectClass, componentId);
    check(factory->createInstance(componentId, IComponent_iid, reinterpret_cast<void**>(&componentPointer)) ==
              kResultOk,
          "the component is not created");
    check(componentPointer->initialize(host.unknown()) == kResultOk, "the component does not initialise");
    // The audio processor is a second interface on the same component, held as a reference of its
    // own.
    processorPointer = query<IAudioProcessor>(componentPointer, IAudioProcessor_iid);
    check(processorPointer != nullptr, "no audio processor");

    TUID controllerId;
    // The component names its controller class. The controller is created separately and
    // initialised with the same host context.
    check(componentPointer->getControllerClassId(controllerId) == kResultOk, "no controller class");
    check(factory->createInstance(controllerId, IEditController_iid, reinterpret_cast<void**>(&controllerPointer)) ==
              kResultOk,
          "the controller is not created");
    check(controllerPointer->initialize(host.unknown()) == kResultOk, "the controller does not initialise");
    // The controller's calls back to the host, such as parameter edits, go to host.
    controllerPointer->setComponentHandler(&host);

    componentConnection = query<IConnectionPoint>(componentPointer, IConnectionPoint_iid);
    controllerConnection = query<IConnectionPoint>(controllerPointer, IConnectionPoint_iid);
    check(componentConnection != nullptr && controllerConnection != nullptr, "no connection points");
    // Connected in both directions, so the component and the controller can message each other.
    componentConnection->connect(controllerConnection);
    controllerConnection->connect(componentConnection);
}

Plugin::~Plugin()
{
    // stop comes first, so processing is off and the component inactive before anything is
    // disconnected or terminated.
    stop();
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect(controllerConnection);
        controllerConnection->disconnect(componentConnection);
    }
    // Connections are dropped first. Each object is terminated before its last release.
    releaseAndClear(componentConnection);
    releaseAndClear(controllerConnection);
    if (controllerPointer != nullptr)
        controllerPointer->terminate();
    releaseAndClear(controllerPointer);
    releaseAndClear(processorPointer);
    if (componentPointer != nullptr)
        componentPointer->terminate();
    releaseAndClear(componentPointer);
    // Every object from the module is released before ModuleExit and dlclose, since their code
    // lives in the library being unloaded.
    releaseAndClear(factory);

    if (library != nullptr)
    {
        if (const auto exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")))
            exit();
        dlclose(library);
    }
}

// The channel count of bus 0 in the given direction. Throws if the component gives no bus info.
int Plugin::busChannels(bool input)
{
    BusInfo info{};
    check(componentPointer->getBusInfo(kAudio, input ? kInput : kOutput, 0, info) == kResultOk, "no bus info");
    return info.channelCount;
}

void Plugin::activateBuses(bool input, bool output)
{
    // Only bus 0 in each direction is switched.
    componentPointer->activateBus(kAudio, kInput, 0, input);
    componentPointer->activateBus(kAudio, kOutput, 0, output);
}

tresult Plugin::setArrangements(SpeakerArrangement input, SpeakerArrangement output)
{
    // One bus each way. The result is returned, so a test can see whether the arrangement was
    // refused.
    return processorPointer->setBusArrangements(&input, 1, &output, 1);
}

SpeakerArrangement Plugin::arrangement(bool input)
{
    // Starts at 0, so a failed query returns an empty arrangement.
    SpeakerArrangement result = 0;
    processorPointer->getBusArrangement(input ? kInput : kOutput, 0, result);
    return result;
}

void Plugin::start(double sampleRate, int maximumBlockSize)
{
    // The fields in order: realtime mode, 32-bit samples, maximum block size, sample rate.
    ProcessSetup setup{kRealtime, kSample32, maximumBlockSize, sampleRate};
    check(processorPointer->setupProcessing(setup) == kResultOk, "setupProcessing refused");
    // setupProcessing must come before setActive. setProcessing(true) follows, and its result is
    // ignored.
    check(componentPointer->setActive(true) == kResultOk, "setActive refused");
    processorPointer->setProcessing(true);
    // started lets stop run more than once, including from the destructor, without deactivating
    // twice.
    started = true;
}

void Plugin::stop()
{
    if (!started)
        return;
    processorPointer->setProcessing(false);
    componentPointer->setActive(false);
    started = false;
}

std::vector<std::vector<float>> Plugin::process(const std::vector<std::vector<float>>& input, int channelsPerBus,
                                                int blockSize)
{
    // input must hold at least one channel; its first channel sets the render length.
    const auto length = input.front().size();
    const auto channels = static_cast<size_t>(channelsPerBus);
    std::vector<std::vector<float>> output(channels, std::vector<float>(length));
    // The block buffers are sized once to blockSize and never resized, so the pointer arrays below
    // stay valid across blocks.
    std::vector<std::vector<float>> inBlock(channels, std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<std::vector<float>> outBlock = inBlock;
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (size_t ch = 0; ch < channels; ++ch)
    {
        inPointers.push_back(inBlock[ch].data());
        outPointers.push_back(outBlock[ch].data());
    }

    for (size_t start = 0; start < length; start += static_cast<size_t>(blockSize))
    {
        // The last block is shorter when the length is not a multiple of the block size. For
        // example, 1000 samples at 512 give blocks of 512 and 488, the latter passed as
        // numSamples.
        const auto n = std::min(static_cast<size_t>(blockSize), length - start);
        for (size_t ch = 0; ch < channels; ++ch)
        {
            std::fill(inBlock[ch].begin(), inBlock[ch].end(), 0.0f);
            // Input channels beyond those supplied stay silent.
            if (ch < input.size())
                std::copy_n(input[ch].begin() + static_cast<std::ptrdiff_t>(start), n, inBlock[ch].begin());
            // Whatever the host's buffer held before: the plug-in has to write every sample.
            std::fill(outBlock[ch].begin(), outBlock[ch].end(), 0.75f);
        }

        AudioBusBuffers inBus;
        inBus.numChannels = channelsPerBus;
        inBus.channelBuffers32 = inPointers.data();
        AudioBusBuffers outBus;
        outBus.numChannels = channelsPerBus;
        outBus.channelBuffers32 = outPointers.data();

        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = static_cast<int32>(n);
        // Only one input bus and one output bus are filled in, each with channelsPerBus channels.
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        // A refused process throws and stops the render.
        check(processorPointer->process(data) == kResultOk, "process failed");

        for (size_t ch = 0; ch < channels; ++ch)
            std::copy_n(outBlock[ch].begin(), n, output[ch].begin() + static_cast<std::ptrdiff_t>(start));
    }
    return output;
}

juce::MemoryBlock Plugin::getState()
{
    vst3_host::MemoryStream stream;
    check(componentPointer->getState(&stream) == kResultOk, "getState failed");
    // Returns the bytes the component wrote into the stream, as a MemoryBlock.
    return stream.contents();
}

tresult Plugin::setState(const juce::MemoryBlock& state)
{
    vst3_host::MemoryStream stream{state};
    // The component reads from a stream over the given bytes. The result is returned, so a test
    // can see whether a state was refused.
    return componentPointer->setState(&stream);
}
} // namespace raw_vst3
