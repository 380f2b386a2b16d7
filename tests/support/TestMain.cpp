// One JUCE initialisation for the whole test program: message manager, desktop and fonts are
// set up once and shared by every test.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
