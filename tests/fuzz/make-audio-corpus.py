#!/usr/bin/env python3
"""Writes the seed corpus of the audio-path fuzzer (layout: see AudioPathFuzzer.cpp)."""
import math
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio-corpus")
rates = [8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000]
prepared = [1, 7, 32, 64, 128, 256, 512, 1024]
codes = {"widest": 0, "narrower": 1, "narrowest": 2}  # clipped to the copies a machine has


def header(rate, stereo, code, size, before=None):
    flags = (1 if stereo else 0) | (codes[code] << 1) | (8 if before else 0)
    data = bytes([rates.index(rate), flags, prepared.index(size)])
    if before:
        data += b"".join(struct.pack("<H", v) for v in before)
    return data


def normalised(value, low, high):
    return round((value - low) / (high - low) * 65535)


def block(samples, channels, threshold=None, gain=None, air=None, sixteen_bit=True):
    """samples: one list of floats per channel, of equal length."""
    control = (1 if threshold is not None else 0) | (2 if gain is not None else 0) | (4 if air is not None else 0)
    control |= 8 if sixteen_bit else 0
    data = bytes([control])
    if threshold is not None:
        data += struct.pack("<H", normalised(threshold, -36, 0))
    if gain is not None:
        data += struct.pack("<H", normalised(gain, -36, 0))
    if air is not None:
        data += struct.pack("<H", normalised(air, 0, 100))
    length = len(samples[0])
    data += struct.pack("<H", length)
    for i in range(length):
        for ch in range(channels):
            value = samples[ch][i]
            if sixteen_bit:
                data += struct.pack("<h", max(-32768, min(32767, round(value * 32768))))
            else:
                data += struct.pack("<f", value)
    return data


def tone(frequency, rate, length, level, start=0):
    return [level * math.sin(2 * math.pi * frequency * (start + i) / rate) for i in range(length)]


seeds = {}

# A voice-like swell at 48 kHz, stereo, with the threshold and air moving between blocks.
data = header(48000, True, "widest", 512)
for n, (length, level) in enumerate([(512, 0.02), (300, 0.2), (1, 0.9), (511, 0.9), (64, 0.5)]):
    data += block([tone(220, 48000, length, level), tone(330, 48000, length, level * 0.7)], 2,
                  threshold=-6.0 * n, air=20.0 * n)
seeds["swell-48k-stereo"] = data

# Non-finite, huge, denormal and signed-zero samples at 44.1 kHz, mono, raw floats.
hostile = [0.5, float("nan"), 0.25, float("inf"), -float("inf"), 1e30, -1e30, 1e-40, -0.0, 0.0, 1.0, -1.0]
data = header(44100, False, "widest", 64)
data += block([tone(1000, 44100, 32, 0.8)], 1, gain=-3.0, sixteen_bit=False)
data += block([hostile], 1, sixteen_bit=False)
data += block([tone(1000, 44100, 23, 0.8)], 1, sixteen_bit=False)
seeds["hostile-44k-mono"] = data

# Tiny blocks at 8 kHz (bands left out), prepared for 7 samples, settings set before preparing.
data = header(8000, True, "narrowest", 7, before=[normalised(-24, -36, 0), normalised(-1, -36, 0), 65535])
for length in [0, 1, 7, 3, 0, 5]:
    data += block([tone(440, 8000, length, 0.9), tone(660, 8000, length, 0.3)], 2, threshold=-30.0)
seeds["tiny-blocks-8k"] = data

# Full-scale square waves at 384 kHz, where the lookahead is the line's longest, stereo.
square = [1.0 if (i // 200) % 2 == 0 else -1.0 for i in range(1024)]
data = header(384000, True, "narrower", 1024)
data += block([square, square[::-1]], 2, threshold=-36.0, gain=-36.0, air=100.0)
data += block([square[:777], square[:777]], 2, threshold=0.0)
seeds["square-384k-stereo"] = data

# Quiet material at 96 kHz, mono, in blocks of odd lengths, every control moving.
data = header(96000, False, "narrower", 256)
for n, length in enumerate([255, 129, 33, 256, 17]):
    data += block([tone(3000, 96000, length, 10 ** (-(n * 12) / 20))], 1,
                  threshold=-3.0 * n, gain=-7.0 * n, air=13.0 * n)
seeds["quiet-96k-mono"] = data

os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name + ".bin"), "wb") as f:
        f.write(data)
print("wrote %d seeds to %s" % (len(seeds), here))
