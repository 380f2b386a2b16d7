#pragma once

// The picture of a render: input and output level over time, the gain reduction, and the
// static transfer curve for the chosen settings.
#include "Renderer.h"

#include <juce_graphics/juce_graphics.h>

namespace quenlar::render
{
struct PlotInfo
{
    juce::String title;    // usually the input's file name
    juce::String subtitle; // format and settings
    AppliedSettings settings;
    Measurements measurements;
};

constexpr int plotWidth = 1600;
constexpr int plotHeight = 900;

juce::Image drawPlot(const PlotInfo& info);

// The level out of the compressor, make-up, limiter and output gain for a steady level at the
// detector (dBFS), as the product's static curve: a 3 dB soft knee whose ratio rises from 1:1 to
// 20:1, then a reduction equal to the overshoot; make-up gain of minus the threshold; the
// limiter's ceiling of -0.1 dBFS; then the output gain.
double staticCurveDb(double detectorLevelDb, double thresholdDb, double gainDb);
} // namespace quenlar::render
