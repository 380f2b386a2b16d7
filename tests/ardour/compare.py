#!/usr/bin/env python3
"""Compares what Ardour rendered through Quenlar with what quenlar-render made of the same input.

    compare.py RENDERS_DIR INPUT.wav FORMAT REFERENCE.wav

RENDERS_DIR is what mono-track-session.lua wrote; INPUT.wav the mono input it played;
FORMAT the plug-in format (vst3, lv2) whose tracks are judged; REFERENCE.wav that input
rendered by quenlar-render through the same format with the same settings (latency
compensated, so lag 0 is expected of Ardour too).

Exit status: 0 every track of the format matches the reference; 1 a track does not
(silent, shifted or different); 2 the render itself cannot be trusted (the track without
plug-in did not come through, or the format has no tracks), so it is worth running the
session again.
"""

import array
import math
import operator
import struct
import sys

MAX_LAG = 256              # samples searched either way for the alignment
GAIN_TOLERANCE_DB = 0.01   # panner and fader are exact gains
# Float all the way from the file to the export: what is left is rounding in the plug-in
# and the panner, far below anything audible.
MAX_ABS_DIFFERENCE = 1e-5


def read_wav(path):
    """Channels of a 16-bit PCM or 32-bit float WAV file, as lists of floats."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    code, channels, rate, _, _, bits = fmt
    if code == 0xFFFE:  # extensible: the real code opens the sub-format GUID
        code = struct.unpack("<H", data[data.index(b"fmt ") + 8 + 24:][:2])[0]
    if (code, bits) == (3, 32):
        values, scale = array.array("f"), 1.0
    elif (code, bits) == (1, 16):
        values, scale = array.array("h"), 1.0 / 32768.0
    else:
        raise ValueError(f"{path}: format {code}, {bits} bits is not read here")
    values.frombytes(samples[:len(samples) - len(samples) % values.itemsize])
    if rate != 48000:
        raise ValueError(f"{path}: {rate} Hz, not 48000")
    return [[v * scale for v in values[c::channels]] for c in range(channels)]


def db(value):
    return 20.0 * math.log10(value) if value > 0 else float("-inf")


def peak(x):
    return max(map(abs, x), default=0.0)


def rms(x):
    return math.sqrt(sum(map(operator.mul, x, x)) / len(x)) if x else 0.0


def shifted(x, lag):
    """x delayed by lag samples (advanced when negative), same length, zero-filled."""
    if lag >= 0:
        return [0.0] * lag + x[:len(x) - lag]
    return x[-lag:] + [0.0] * -lag


def best_lag(reference, signal):
    """Lag of signal against reference, found on the loudest stretch of the reference."""
    window = 4096
    loudest = max(range(len(reference)), key=lambda i: abs(reference[i]))
    start = min(max(loudest - window // 2, MAX_LAG), len(reference) - window - MAX_LAG)
    ref = reference[start:start + window]

    def correlation(lag):
        return sum(map(operator.mul, ref, signal[start + lag:start + lag + window]))
    return max(range(-MAX_LAG, MAX_LAG + 1), key=correlation)


def measure(reference, signal):
    lag = best_lag(reference, signal)
    aligned = shifted(signal, -lag)
    gain = sum(map(operator.mul, reference, aligned)) / sum(map(operator.mul, reference, reference))
    difference = [s - gain * r for s, r in zip(aligned, reference)]
    return lag, gain, peak(difference), rms(difference)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    renders_dir, input_path, plugin_format, reference_path = sys.argv[1:]
    source = read_wav(input_path)[0]
    reference = read_wav(reference_path)[0]
    export = read_wav(f"{renders_dir}/export.wav")
    with open(f"{renders_dir}/renders.txt") as f:
        listed = [line.split() for line in f]
    tracks = [(name, int(first), int(count)) for name, fmt, first, count in listed if fmt in (plugin_format, "none")]

    # The track without plug-in calibrates the rest: its bounce must be the input itself,
    # its export the input through the mono panner's centre gain (Ardour's is -3 dB).
    pan_gain = None
    for name, first, _ in tracks:
        if name == "dry":
            bounce = read_wav(f"{renders_dir}/bounce-dry-0.wav")[0]
            lag, gain, worst, _ = measure(source, bounce)
            if peak(bounce) == 0 or lag != 0 or abs(db(gain)) > GAIN_TOLERANCE_DB or worst > 1e-7:
                print(f"untrusted render: the dry bounce is not the input (lag {lag}, gain {db(gain):+.3f} dB)")
                return 2
            pan_gain = measure(source, export[first - 1])[1]
            if abs(db(pan_gain) + 3.0) > 0.05:
                print(f"untrusted render: the dry export is at {db(pan_gain):+.2f} dB, not the panner's -3 dB")
                return 2
    if pan_gain is None:
        print("untrusted render: no dry track")
        return 2
    if len(tracks) < 2:
        print(f"untrusted render: no {plugin_format} track")
        return 2

    header = f"{'track':<16} {'render':<9} {'peak dBFS':>9} {'lag':>4} {'gain dB':>8} {'max |diff|':>11} {'rms diff dBFS':>13}  verdict"
    print(header)
    print("-" * len(header))
    failed = []
    for name, first, count in tracks:
        if name == "dry":
            continue
        # a one-channel plug-in output goes through the mono panner, two through the balance
        expected_export = pan_gain if count == 1 else 1.0
        renders = [(f"export {first + c}", export[first - 1 + c], expected_export) for c in range(2)]
        renders += [(f"bounce {c}", read_wav(f"{renders_dir}/bounce-{name}-{c}.wav")[0], 1.0) for c in range(count)]
        for label, signal, expected_gain in renders:
            if peak(signal) == 0:
                print(f"{name:<16} {label:<9} {'-inf':>9} {'':>4} {'':>8} {'':>11} {'':>13}  FAIL: digital silence")
                failed.append(name)
                continue
            lag, gain, worst, spread = measure(reference, signal)
            problems = []
            if lag != 0:
                problems.append(f"shifted by {lag}")
            if abs(db(gain) - db(expected_gain)) > GAIN_TOLERANCE_DB:
                problems.append(f"gain {db(gain) - db(expected_gain):+.3f} dB off")
            if worst > MAX_ABS_DIFFERENCE:
                problems.append("differs")
            print(f"{name:<16} {label:<9} {db(peak(signal)):9.2f} {lag:4d} {db(gain):8.3f} {worst:11.3g} "
                  f"{db(spread):13.1f}  {'FAIL: ' + ', '.join(problems) if problems else 'ok'}")
            if problems:
                failed.append(name)
    print(f"(export gains are after the track's panner: {db(pan_gain):+.3f} dB measured on the dry track)")
    if failed:
        print("FAILED: " + ", ".join(sorted(set(failed))))
        return 1
    print("all tracks match the reference")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, IndexError, ZeroDivisionError) as error:
        # a render missing or malformed says nothing about the plug-in
        print(f"untrusted render: {error}")
        sys.exit(2)
