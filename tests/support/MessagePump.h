#pragma once

// Lets queued message-thread work run (async updates, timers, window events) inside a test.
#include <juce_events/juce_events.h>

namespace testing_support
{
inline void pumpMessages(int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Pumps until the condition holds or the time is up; returns the condition's last value.
template <typename Condition> bool pumpUntil(Condition condition, int timeoutMilliseconds = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages(2);
    }
    return true;
}
} // namespace testing_support
