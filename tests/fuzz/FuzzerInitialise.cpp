// JUCE set up once for a fuzzer's whole run, before its first input.
#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Kept for the whole run and never destroyed: libFuzzer leaves through exit(), after JUCE's own
    // shutdown list has gone with the other statics.
    static const auto* initialiser = new juce::ScopedJuceInitialiser_GUI;
    juce::ignoreUnused(initialiser);
    return 0;
}
