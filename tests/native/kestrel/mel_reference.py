#!/usr/bin/python3
"""Float64 reference of libkestrel's features, written from their definition.

  mel_reference.py SAMPLES.f32 OUTDIR

reads raw float32 samples (16 kHz) and writes raw float32 files into OUTDIR:
fb64.f32 (64 x 257), slaney.f32 (128 x 257), logmel.f32 (64 x T, band-major,
not normalised), nemotron.f32 (128 x F, band-major) and frames.txt ("T F").
"""
import os
import sys

import numpy as np

SR, NFFT, BINS, WIN, HOP = 16000, 512, 257, 400, 160
EXPECTED_BINS = [0, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 16, 17, 19, 20, 22, 24, 26, 28, 30, 32, 34, 36, 39,
                 41, 44, 46, 49, 52, 55, 58, 61, 64, 68, 71, 75, 79, 83, 87, 91, 96, 101, 106, 111, 116, 121, 127,
                 133, 139, 146, 152, 159, 166, 174, 182, 190, 198, 207, 216, 225, 235, 245, 256]


def filterbank64():
    mel = np.linspace(0.0, 2595.0 * np.log10(1.0 + 8000.0 / 700.0), 66)
    hz = 700.0 * (10.0 ** (mel / 2595.0) - 1.0)
    bins = np.floor(hz * 513.0 / SR).astype(int)
    assert list(bins) == EXPECTED_BINS, list(bins)
    fb = np.zeros((64, BINS))
    for b in range(64):
        left, centre, right = bins[b], bins[b + 1], bins[b + 2]
        for k in range(left, min(centre, BINS)):
            fb[b, k] = (k - left) / (centre - left)
        for k in range(centre, min(right, BINS)):
            fb[b, k] = (right - k) / (right - centre)
        if hz[b + 2] - hz[b] > 0:
            fb[b] *= 2.0 / (hz[b + 2] - hz[b])
    return fb


def slaney128():
    step = np.log(6.4) / 27.0

    def to_mel(f):
        return f / (200.0 / 3.0) if f < 1000.0 else 15.0 + np.log(f / 1000.0) / step

    def to_hz(m):
        return m * 200.0 / 3.0 if m < 15.0 else 1000.0 * np.exp((m - 15.0) * step)

    f = np.array([to_hz(i * to_mel(8000.0) / 129.0) for i in range(130)])
    freqs = np.arange(BINS) * SR / NFFT
    fb = np.zeros((128, BINS))
    for b in range(128):
        rise = (freqs - f[b]) / (f[b + 1] - f[b])
        fall = (f[b + 2] - freqs) / (f[b + 2] - f[b + 1])
        fb[b] = np.maximum(0.0, np.minimum(rise, fall)) * 2.0 / (f[b + 2] - f[b])
    return fb


def hann():
    i = np.arange(WIN)
    return 0.5 * (1.0 - np.cos(2.0 * np.pi * i / (WIN - 1)))


def preemphasis(x):
    y = x.copy()
    y[1:] = x[1:] - 0.97 * x[:-1]
    return y


def power(buffer):
    spectrum = np.fft.rfft(buffer, NFFT)
    return spectrum.real ** 2 + spectrum.imag ** 2


def logmel(x, fb):
    n = len(x)
    if n <= 240:
        return np.zeros((64, 0))
    y = preemphasis(x)
    T = int((n - WIN) / HOP) + 1  # truncated toward zero: 241 to 559 samples give one frame
    w = hann()
    out = np.zeros((64, T))
    for t in range(T):
        buffer = np.zeros(NFFT)
        seg = y[HOP * t:HOP * t + WIN]
        buffer[:len(seg)] = seg * w[:len(seg)]
        out[:, t] = np.log(fb @ power(buffer) + 2.0 ** -24)
    return out


def nemotron(x, fb):
    n = len(x)
    y = preemphasis(x)
    padded = np.zeros(n + 512)
    padded[256:256 + n] = y
    for j in range(1, 257):
        padded[256 - j] = y[j % n]
        padded[255 + n + j] = y[(n - 1) - (j % n)]
    F = n // HOP + 1
    window = np.zeros(NFFT)
    window[56:456] = hann()
    out = np.zeros((128, F))
    for t in range(F):
        out[:, t] = np.log(fb @ power(padded[HOP * t:HOP * t + NFFT] * window) + 1e-10)
    return out


def main():
    x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    fb, sl = filterbank64(), slaney128()
    lm, nm = logmel(x, fb), nemotron(x, sl)
    for name, a in (("fb64", fb), ("slaney", sl), ("logmel", lm), ("nemotron", nm)):
        a.astype(np.float32).tofile(os.path.join(out, name + ".f32"))
    with open(os.path.join(out, "frames.txt"), "w") as f:
        f.write(f"{lm.shape[1]} {nm.shape[1]}\n")


if __name__ == "__main__":
    main()
