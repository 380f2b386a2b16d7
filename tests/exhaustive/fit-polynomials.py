#!/usr/bin/env python3
"""Derives the constants of Source/engine/LevelConversionLanes.h: the two polynomials (Chebyshev
interpolation in 50-digit arithmetic, near-minimax), the table of 2^(j/32) and the scale factors,
each rounded to the nearest double, and prints them with the relative error each polynomial
reaches with its double coefficients. Needs mpmath."""
import mpmath as mp

mp.mp.dps = 50


def fit(function, interval, terms):
    coefficients = mp.chebyfit(function, interval, terms)
    return [float(c) for c in reversed(coefficients)]  # constant term first


def evaluate(coefficients, x):
    result = mp.mpf(0)
    for c in reversed(coefficients):
        result = result * x + mp.mpf(c)
    return result


def worst(relative_error, interval, points=4000):
    low, high = interval
    return max(relative_error(low + (high - low) * mp.mpf(i) / points) for i in range(points + 1))


def show(name, values):
    print("%s: %s" % (name, ", ".join(v.hex() for v in values)))


# 20 log10((1 + s) / (1 - s)) = s * P(s^2), |s| <= (sqrt 2 - 1) / (sqrt 2 + 1).
s_max = (mp.sqrt(2) - 1) / (mp.sqrt(2) + 1)


def log_series(z):
    if z == 0:
        return 40 / mp.log(10)
    s = mp.sqrt(z)
    return 40 / mp.log(10) * mp.atanh(s) / s


log_coefficients = fit(log_series, [0, s_max**2], 5)
show("logSeries", log_coefficients)
error = worst(lambda s: abs(s * evaluate(log_coefficients, s * s) / (20 * mp.log10((1 + s) / (1 - s))) - 1)
              if s != 0 else mp.mpf(0), [-s_max, s_max])
print("  relative error 2^%.1f" % float(mp.log(error, 2)))

# 2^(x/32) = 1 + x * Q(x), |x| <= 1/2.
step_coefficients = fit(lambda x: mp.log(2) / 32 if x == 0 else (mp.power(2, x / 32) - 1) / x, [-0.5, 0.5], 4)
show("stepSeries", step_coefficients)
error = worst(lambda x: abs((1 + x * evaluate(step_coefficients, x)) / mp.power(2, x / 32) - 1),
              [mp.mpf(-0.5), mp.mpf(0.5)])
print("  relative error 2^%.1f" % float(mp.log(error, 2)))

show("stepPowers", [float(mp.power(2, mp.mpf(j) / 32)) for j in range(32)])
show("decibelsPerOctave", [float(20 * mp.log10(2))])
show("stepsPerDecibel", [float(32 * mp.log(10, 2) / 20)])
