/*
 * Draws a one-image summary of a render: level over time, gain reduction over time, the static
 * curve and a table of figures. drawPlot fills the background, writes the title lines, then hands
 * each panel drawer a fixed pixel rectangle and the same PlotInfo, reading its measurements and
 * settings. Per-window measurement vectors are reduced to one value per pixel column by columnsOf,
 * then drawn as filled areas or polylines through each panel's own dB-to-pixel mapping. Each panel
 * wraps its traces in saveState, reduceClipRegion and restoreState, so traces stay inside the
 * panel while the labels drawn afterwards can sit outside it. staticCurveDb, the other public
 * function, builds the curve from the gain_curves reduction and ceiling.
 */
#include "Plot.h"

#include "engine/Curves.h"

#include <cmath>
#include <functional>

namespace quenlar::render
{
namespace
{
// Bottom of the level scale and the low end of both transfer-curve axes. Level values below it are
// clamped to it, and it is the empty value for level columns, so silent stretches sit on the
// panel's bottom edge.
constexpr double levelFloorDb = -60.0;

const juce::Colour background{0xff101318};
const juce::Colour panel{0xff171b22};
const juce::Colour grid{0x16ffffff};
const juce::Colour text{0xffd8dde6};
const juce::Colour dimText{0xff8b95a5};
const juce::Colour inputColour{0xff8a93a3};
const juce::Colour outputColour{0xff3fc1c9};
const juce::Colour reductionColour{0xffff7a45};
const juce::Colour thresholdColour{0xfff5c542};

// JUCE 8 builds fonts from FontOptions, while earlier majors take the height directly; the version
// test lets the file build against either.
juce::Font font(float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    juce::Font f{juce::FontOptions{height}};
#else
    juce::Font f{height};
#endif
    return bold ? f.boldened() : f;
}

// The text is drawn without ellipsis, so it is not shortened to "..." when it is wider than its
// rectangle.
void label(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height, juce::Colour colour,
           juce::Justification justification = juce::Justification::centredLeft, bool bold = false)
{
    g.setColour(colour);
    g.setFont(font(height, bold));
    g.drawText(s, area, justification, false);
}

// Values at or below -99.95, which would round to -100.0, print as "-inf". Values that would round
// to zero print as "0" rather than "-0.0"; with one decimal the cut-off is 0.05, so -0.04 gives
// "0". Any other minus is swapped for the Unicode minus sign.
juce::String decibels(double value, int decimals = 1)
{
    if (value <= -99.95)
        return "-inf";
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals))
        return "0";
    return juce::String(value, decimals).replace("-", juce::String::charToString(0x2212));
}

// A step that gives about `maxTicks` grid lines over `span`.
double niceStep(double span, int maxTicks)
{
    // Takes the first entry whose tick count span/step is at most maxTicks. For a 45 s span and 10
    // ticks, 2 gives 22.5 and 5 gives 9, so the step is 5. Spans beyond the last entry fall
    // through to 7200 s.
    static constexpr double steps[]{0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,   10,
                                    15,   30,   60,   120, 300, 600, 1200, 1800, 3600};
    for (const double step : steps)
        if (span / step <= maxTicks)
            return step;
    return 7200.0;
}

// Uses minutes:seconds, rounded to whole seconds, when the step is at least a minute or the time
// is at least 600 s, so 754.6 prints as "12:35". Otherwise the step sets the decimals: a step of
// 0.2 gives "3.4 s".
juce::String timeText(double seconds, double step)
{
    if (step >= 60.0 || seconds >= 600.0)
    {
        const auto whole = static_cast<int>(std::lround(seconds));
        return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
    }
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return juce::String(seconds, decimals) + " s";
}

// The largest value of the windows that fall into each of `columns` columns.
std::vector<float> columnsOf(const std::vector<float>& windows, int columns, float empty)
{
    // An empty input gives every column the `empty` value.
    std::vector<float> result(static_cast<size_t>(columns), empty);
    if (windows.empty())
        return result;

    // Each column covers perColumn windows, and floor/ceil let neighbouring columns share boundary
    // windows. With 2500 windows over 1000 columns, perColumn is 2.5 and column 1 reads windows 2
    // to 4.
    const double perColumn = static_cast<double>(windows.size()) / columns;
    for (int c = 0; c < columns; ++c)
    {
        auto first = static_cast<size_t>(std::floor(c * perColumn));
        auto last = static_cast<size_t>(std::ceil((c + 1) * perColumn));
        // The clamps make every column read at least one real window even when windows are fewer
        // than columns. With 3 windows and 1000 columns, column 500 gets first 1 and last 2, so it
        // reads window 1.
        first = juce::jmin(first, windows.size() - 1);
        last = juce::jlimit(first + 1, windows.size(), last);
        // Starting from `empty` means a column never drops below it.
        float value = empty;
        for (size_t w = first; w < last; ++w)
            value = juce::jmax(value, windows[w]);
        result[static_cast<size_t>(c)] = value;
    }
    return result;
}

// Filled areas between the values (mapped by `toY`) and the baseline `baseY`; columns below
// `missing` are gaps.
juce::Path areaPath(const std::vector<float>& values, juce::Rectangle<float> area, float baseY,
                    const std::function<float(float)>& toY, float missing = -1.0e9f)
{
    // Walks one index past the end so that an area still open at the last column gets closed.
    // Column c is drawn at pixel c of the area, so `values` needs one entry per pixel of width.
    // Each present column adds a flat top one pixel wide, and every sub-path starts and ends on
    // baseY, so the fill lies between the baseline and the values.
    juce::Path path;
    bool open = false;
    for (size_t c = 0; c <= values.size(); ++c)
    {
        const float x = area.getX() + static_cast<float>(c);
        const bool present = c < values.size() && values[c] >= missing;
        if (present)
        {
            if (!open)
                path.startNewSubPath(x, baseY);
            open = true;
            const float y = toY(values[c]);
            path.lineTo(x, y);
            path.lineTo(x + 1.0f, y);
        }
        else if (open)
        {
            path.lineTo(x, baseY);
            path.closeSubPath();
            open = false;
        }
    }
    return path;
}

// Points sit at column centres. A value below `missing` ends the current sub-path, so gaps are
// left open rather than bridged.
juce::Path linePath(const std::vector<float>& values, juce::Rectangle<float> area,
                    const std::function<float(float)>& toY, float missing = -1.0e9f)
{
    juce::Path path;
    bool open = false;
    for (size_t c = 0; c < values.size(); ++c)
    {
        const float x = area.getX() + static_cast<float>(c) + 0.5f;
        if (values[c] < missing)
        {
            open = false;
            continue;
        }
        if (!open)
            path.startNewSubPath(x, toY(values[c]));
        else
            path.lineTo(x, toY(values[c]));
        open = true;
    }
    return path;
}

void dashedLine(juce::Graphics& g, juce::Line<float> line, float thickness)
{
    // A dash of 6 pixels, then a gap of 5, repeated.
    const float dashes[]{6.0f, 5.0f};
    g.drawDashedLine(line, dashes, 2, thickness);
}

void legendEntry(juce::Graphics& g, float x, float y, juce::Colour colour, const juce::String& s, bool filled)
{
    // A filled swatch stands for a filled area and a thin bar for a stroked line.
    if (filled)
    {
        g.setColour(colour.withAlpha(0.55f));
        g.fillRect(x, y + 4.0f, 18.0f, 10.0f);
    }
    else
    {
        g.setColour(colour);
        g.fillRect(x, y + 8.0f, 18.0f, 2.5f);
    }
    label(g, s, {x + 24.0f, y, 220.0f, 18.0f}, 14.0f, text);
}

void drawTimeAxis(juce::Graphics& g, juce::Rectangle<float> area, double duration, float labelsY)
{
    // A zero or negative duration draws no time axis, which also keeps t / duration from dividing
    // by zero.
    if (duration <= 0.0)
        return;
    const double step = niceStep(duration, 10);
    // Ticks fall on multiples of step from 0. The 1e-9 allowance keeps a final tick that lands
    // exactly on the duration even after the repeated additions drift.
    for (double t = 0.0; t <= duration + 1.0e-9; t += step)
    {
        const float x = area.getX() + static_cast<float>(t / duration) * area.getWidth();
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(x), area.getY(), area.getBottom());
        label(g, timeText(t, step), {x - 40.0f, labelsY, 80.0f, 18.0f}, 13.0f, dimText, juce::Justification::centred);
    }
}

void drawLevelPanel(juce::Graphics& g, juce::Rectangle<float> area, const PlotInfo& info)
{
    const auto& m = info.measurements;
    g.setColour(panel);
    g.fillRect(area);

    // Maps 0 dB to the top and the floor to the bottom, linearly: -30 dB lands halfway down.
    // Inputs outside -60..0 are clamped to the edges.
    const auto toY = [area](float db)
    {
        const double clamped = juce::jlimit(levelFloorDb, 0.0, static_cast<double>(db));
        return area.getY() + static_cast<float>(clamped / levelFloorDb) * area.getHeight();
    };

    for (double db = 0.0; db >= levelFloorDb; db -= 10.0)
    {
        const float y = toY(static_cast<float>(db));
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(y), area.getX(), area.getRight());
        label(g, decibels(db, 0), {area.getX() - 58.0f, y - 9.0f, 50.0f, 18.0f}, 13.0f, dimText,
              juce::Justification::centredRight);
    }
    drawTimeAxis(g, area, m.audioSeconds, area.getBottom() + 4.0f);

    // One column per pixel of panel width.
    const int columns = static_cast<int>(area.getWidth());
    const auto floor = static_cast<float>(levelFloorDb);

    // Peak areas are painted first and RMS lines over them so the lines stay visible. The
    // threshold is drawn last, inside the same clip.
    g.saveState();
    g.reduceClipRegion(area.toNearestInt());
    g.setColour(inputColour.withAlpha(0.45f));
    g.fillPath(areaPath(columnsOf(m.inputPeakWindows, columns, floor), area, area.getBottom(), toY));
    g.setColour(outputColour.withAlpha(0.40f));
    g.fillPath(areaPath(columnsOf(m.outputPeakWindows, columns, floor), area, area.getBottom(), toY));
    g.setColour(inputColour.brighter(0.4f));
    g.strokePath(linePath(columnsOf(m.inputRmsWindows, columns, floor), area, toY), juce::PathStrokeType(1.2f));
    g.setColour(outputColour.brighter(0.2f));
    g.strokePath(linePath(columnsOf(m.outputRmsWindows, columns, floor), area, toY), juce::PathStrokeType(1.8f));

    const float thresholdY = toY(info.settings.threshold);
    g.setColour(thresholdColour.withAlpha(0.9f));
    dashedLine(g, {area.getX(), thresholdY, area.getRight(), thresholdY}, 1.4f);
    g.restoreState();

    // The label sits right-aligned 21 px above the threshold line on a translucent backing, so it
    // stays readable over the traces. It is drawn after restoreState, so the panel clip does not
    // cut it.
    const juce::Rectangle<float> thresholdLabel{area.getRight() - 262.0f, thresholdY - 21.0f, 256.0f, 18.0f};
    g.setColour(panel.withAlpha(0.85f));
    g.fillRoundedRectangle(thresholdLabel.expanded(4.0f, 1.0f), 3.0f);
    label(g, "threshold " + decibels(info.settings.threshold, 2) + " dB (at the detector)", thresholdLabel, 13.0f,
          thresholdColour, juce::Justification::centredRight);

    label(g, "Level (dBFS)", {area.getX(), area.getY() - 28.0f, 300.0f, 22.0f}, 16.0f, text,
          juce::Justification::centredLeft, true);
    // Legend entries sit at fixed offsets from the right edge, spanning 540 px of the panel's
    // width.
    const float legendY = area.getY() - 26.0f;
    legendEntry(g, area.getRight() - 540.0f, legendY, inputColour, "input peak", true);
    legendEntry(g, area.getRight() - 420.0f, legendY, inputColour.brighter(0.4f), "input RMS", false);
    legendEntry(g, area.getRight() - 300.0f, legendY, outputColour, "output peak", true);
    legendEntry(g, area.getRight() - 170.0f, legendY, outputColour, "output RMS", false);
}

void drawReductionPanel(juce::Graphics& g, juce::Rectangle<float> area, const PlotInfo& info)
{
    const auto& m = info.measurements;
    g.setColour(panel);
    g.fillRect(area);

    // The scale is the largest reduction rounded up to a multiple of 3 dB, at least 3. For 7.2 dB,
    // ceil(2.4) = 3 gives a 9 dB span with a 3 dB step. For 14 dB the span is 15 and the step is
    // 6, so grid lines fall at 0, 6 and 12 only.
    const double span = juce::jmax(3.0, std::ceil(m.maxGainReductionDb / 3.0) * 3.0);
    const double step = span <= 12.0 ? 3.0 : (span <= 24.0 ? 6.0 : 12.0);
    // Reduction grows downward from the top edge. The axis labels are negated because the panel
    // shows a loss.
    const auto toY = [area, span](float reduction)
    {
        const double clamped = juce::jlimit(0.0, span, static_cast<double>(reduction));
        return area.getY() + static_cast<float>(clamped / span) * area.getHeight();
    };

    for (double db = 0.0; db <= span + 1.0e-9; db += step)
    {
        const float y = toY(static_cast<float>(db));
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(y), area.getX(), area.getRight());
        label(g, decibels(-db, 0), {area.getX() - 58.0f, y - 9.0f, 50.0f, 18.0f}, 13.0f, dimText,
              juce::Justification::centredRight);
    }
    drawTimeAxis(g, area, m.audioSeconds, area.getBottom() + 6.0f);

    const int columns = static_cast<int>(area.getWidth());
    // Columns with no measured window keep `unmeasured`. With `missing` set to 0, any column below
    // 0 becomes a gap in both the fill, which hangs from the top edge, and the line.
    const auto values = columnsOf(m.gainReductionWindows, columns, unmeasured);
    g.saveState();
    g.reduceClipRegion(area.toNearestInt());
    g.setColour(reductionColour.withAlpha(0.45f));
    g.fillPath(areaPath(values, area, area.getY(), toY, 0.0f));
    g.setColour(reductionColour);
    g.strokePath(linePath(values, area, toY, 0.0f), juce::PathStrokeType(1.5f));
    g.restoreState();

    label(g, "Gain reduction (dB)", {area.getX(), area.getY() - 28.0f, 300.0f, 22.0f}, 16.0f, text,
          juce::Justification::centredLeft, true);

    // The peak is marked only above 0.05 dB, the least that prints as a nonzero one-decimal
    // figure, and only for a positive duration, which the x division needs.
    if (m.maxGainReductionDb > 0.05 && m.audioSeconds > 0.0)
    {
        const float x = area.getX() + static_cast<float>(m.maxGainReductionSeconds / m.audioSeconds) * area.getWidth();
        const float y = toY(static_cast<float>(m.maxGainReductionDb));
        g.setColour(text);
        g.fillEllipse(x - 3.5f, y - 3.5f, 7.0f, 7.0f);
        // When the point lies right of centre, its label goes to its left, so it stays within the
        // panel's width. The y clamp keeps the label from dropping below the panel.
        const bool leftOfPoint = x > area.getCentreX();
        label(g, "largest " + decibels(-m.maxGainReductionDb) + " dB at " + timeText(m.maxGainReductionSeconds, 0.1),
              {leftOfPoint ? x - 268.0f : x + 10.0f, juce::jmin(y - 9.0f, area.getBottom() - 20.0f), 258.0f, 18.0f},
              13.0f, text, leftOfPoint ? juce::Justification::centredRight : juce::Justification::centredLeft);
    }
    label(g, "measured from 10 ms levels: output vs input, make-up and Gain taken out; gaps: too quiet to measure",
          {area.getRight() - 760.0f, area.getY() - 26.0f, 752.0f, 18.0f}, 13.0f, dimText,
          juce::Justification::centredRight);
}

void drawTransferPanel(juce::Graphics& g, juce::Rectangle<float> area, const PlotInfo& info)
{
    g.setColour(panel);
    g.fillRect(area);

    const double low = levelFloorDb;
    // Both axes map -60..0 dB linearly across the square panel, so equal input and output lie on
    // its diagonal. y is flipped so that louder is higher.
    const auto toX = [area, low](double db)
    {
        return area.getX() + static_cast<float>((db - low) / -low) * area.getWidth();
    };
    const auto toY = [area, low](double db)
    {
        return area.getBottom() - static_cast<float>((db - low) / -low) * area.getHeight();
    };

    for (double db = low; db <= 0.0; db += 10.0)
    {
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(toX(db)), area.getY(), area.getBottom());
        g.drawHorizontalLine(juce::roundToInt(toY(db)), area.getX(), area.getRight());
        label(g, decibels(db, 0), {toX(db) - 25.0f, area.getBottom() + 4.0f, 50.0f, 18.0f}, 13.0f, dimText,
              juce::Justification::centred);
        label(g, decibels(db, 0), {area.getX() - 58.0f, toY(db) - 9.0f, 50.0f, 18.0f}, 13.0f, dimText,
              juce::Justification::centredRight);
    }

    const double threshold = info.settings.threshold;
    g.saveState();
    g.reduceClipRegion(area.toNearestInt());

    // The knee, above the threshold.
    g.setColour(thresholdColour.withAlpha(0.10f));
    // Shades from the threshold up to threshold plus the knee width.
    g.fillRect(juce::Rectangle<float>::leftTopRightBottom(toX(threshold), area.getY(),
                                                          toX(threshold + gain_curves::kneeWidthDb), area.getBottom()));
    g.setColour(thresholdColour.withAlpha(0.9f));
    dashedLine(g, {toX(threshold), area.getY(), toX(threshold), area.getBottom()}, 1.4f);

    g.setColour(dimText.withAlpha(0.7f));
    // A dashed unity-gain reference, labelled "1:1" at -8 dB below.
    dashedLine(g, {toX(low), toY(low), toX(0.0), toY(0.0)}, 1.0f);

    juce::Path curve;
    // Samples 601 points at 0.1 dB steps (60 dB / 600). The clip trims any part of the curve
    // outside -60..0 dB.
    for (int i = 0; i <= 600; ++i)
    {
        const double in = low + (-low) * i / 600.0;
        const double out = staticCurveDb(in, threshold, info.settings.gain);
        if (i == 0)
            curve.startNewSubPath(toX(in), toY(out));
        else
            curve.lineTo(toX(in), toY(out));
    }
    g.setColour(outputColour);
    g.strokePath(curve, juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.restoreState();

    label(g, "Static curve", {area.getX(), area.getY() - 28.0f, 300.0f, 22.0f}, 16.0f, text,
          juce::Justification::centredLeft, true);
    label(g, "level at the detector (dBFS)", {area.getX(), area.getBottom() + 24.0f, area.getWidth(), 18.0f}, 13.0f,
          dimText, juce::Justification::centred);
    label(g, "1:1", {toX(-8.0) - 30.0f, toY(-8.0) - 4.0f, 28.0f, 16.0f}, 12.0f, dimText,
          juce::Justification::centredRight);
    label(g, "threshold", {toX(threshold) + 4.0f, area.getBottom() - 22.0f, 90.0f, 16.0f}, 12.0f, thresholdColour);

    g.saveState();
    // Rotates by a quarter turn about a point 62 px left of the panel. The label rectangle is
    // centred on that point, so the text reads bottom to top, centred beside the y axis.
    g.addTransform(
        juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, area.getX() - 62.0f, area.getCentreY()));
    label(g, "output level (dBFS)", {area.getX() - 62.0f - 150.0f, area.getCentreY() - 9.0f, 300.0f, 18.0f}, 13.0f,
          dimText, juce::Justification::centred);
    g.restoreState();
}

void drawNumbers(juce::Graphics& g, juce::Rectangle<float> area, const PlotInfo& info)
{
    const auto& m = info.measurements;
    // The time of the largest reduction is shown only above 0.05 dB, the same test that places the
    // marker in the reduction panel.
    const juce::String rows[][2]{
        {"Input", "peak " + decibels(m.inputPeakDb) + " dBFS,  RMS " + decibels(m.inputRmsDb) + " dBFS"},
        {"Output", "peak " + decibels(m.outputPeakDb) + " dBFS,  RMS " + decibels(m.outputRmsDb) + " dBFS"},
        {"Largest reduction",
         decibels(m.maxGainReductionDb) + " dB" +
             (m.maxGainReductionDb > 0.05 ? " at " + timeText(m.maxGainReductionSeconds, 0.1) : juce::String{})},
        {"Latency", juce::String(m.latencySamples) + " samples, compensated"},
        {"Clipped",
         m.clippedSamples > 0 ? juce::String(m.clippedSamples) + " samples beyond full scale" : juce::String{"none"}},
    };

    // Rows sit at a 28 px pitch under a fixed 150 px label column; five rows use 140 px.
    float y = area.getY();
    for (const auto& row : rows)
    {
        label(g, row[0], {area.getX(), y, 150.0f, 22.0f}, 15.0f, dimText);
        label(g, row[1], {area.getX() + 150.0f, y, area.getWidth() - 150.0f, 22.0f}, 15.0f, text);
        y += 28.0f;
    }
}
} // namespace

double staticCurveDb(double detectorLevelDb, double thresholdDb, double gainDb)
{
    // Reduction applies only above the threshold. The result is measured from the threshold: with
    // threshold -20 dB, gain 0 and a detector level of -30 dB, the overshoot is -10, there is no
    // reduction, and the output is -10. The ceiling applies before gain, so gain shifts the capped
    // curve.
    const double overshoot = detectorLevelDb - thresholdDb;
    const double reduction = overshoot > 0.0 ? gain_curves::compressorReductionDb(overshoot) : 0.0;
    const double compressed = detectorLevelDb - reduction - thresholdDb;
    return juce::jmin(compressed, static_cast<double>(gain_curves::limiterCeilingDb)) + gainDb;
}

juce::Image drawPlot(const PlotInfo& info)
{
    // The image starts transparent (the final true) and is then filled with the background colour.
    juce::Image image(juce::Image::ARGB, plotWidth, plotHeight, true);
    juce::Graphics g(image);
    g.fillAll(background);

    label(g, "Quenlar", {40.0f, 22.0f, 140.0f, 34.0f}, 28.0f, outputColour, juce::Justification::centredLeft, true);
    label(g, info.title, {180.0f, 22.0f, 1380.0f, 34.0f}, 26.0f, text, juce::Justification::centredLeft, true);
    label(g, info.subtitle, {40.0f, 60.0f, 1520.0f, 22.0f}, 16.0f, dimText);

    // Panel rectangles are fixed pixel coordinates. The 100 px left margin holds the axis labels
    // drawn 58 px left of each panel, and titles sit 28 px above.
    drawLevelPanel(g, {100.0f, 140.0f, 1000.0f, 400.0f}, info);
    drawReductionPanel(g, {100.0f, 620.0f, 1000.0f, 200.0f}, info);
    drawTransferPanel(g, {1240.0f, 140.0f, 320.0f, 320.0f}, info);
    drawNumbers(g, {1170.0f, 560.0f, 400.0f, 260.0f}, info);

    return image;
}
} // namespace quenlar::render
