"""A second, separately designed generator of synthetic training sound.

The network has learnt the first generator's way of drawing each sound too well.
This module draws the same kinds of sound -- alarms, sirens and the everyday
sounds that must not be reported -- from another designer's idea of how the
devices sound, so that the network meets more than one idea of each sound.  It
writes the same layout as the first generator (two folders of 16 kHz mono WAV
windows with a manifest each), so the training pipeline reads either.

    python3 synth2.py --out DIR --seed S --train-per-class N --eval-per-class M --jobs J

Every file has its own random stream, keyed by (part, kind, index) under the
seed, so a seed always writes the same files whatever the job count, and an
interrupted run picks up where it stopped.
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool
from multiprocessing.pool import ThreadPool

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES, PULSED, write_wav  # noqa: E402

KINDS = list(POSITIVES) + list(NEGATIVES)
PARTS = ('train', 'eval')
SPEECH_CLIPS = 120          # espeak utterances per part; enough that windows rarely repeat a sentence
NYQ_GUARD = 0.45 * SR       # partials fade out before this, so tones do not fold back


# ---------------------------------------------------------------- basics

def t_axis(n):
    return np.arange(n) / SR


def db(x):
    return 10.0 ** (np.asarray(x) / 20.0)


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)) + 1e-20))


def unit(x):
    """Scale to peak 1 (a silent array stays silent)."""
    p = np.max(np.abs(x)) if len(x) else 0.0
    return x / p if p > 0 else x


def log_uniform(rng, lo, hi):
    return float(np.exp(rng.uniform(np.log(lo), np.log(hi))))


def pick(rng, **weights):
    names = list(weights)
    p = np.array([weights[k] for k in names], float)
    return names[rng.choice(len(names), p=p / p.sum())]


def add_at(out, start, clip):
    """Add clip into out from sample start, cropping whatever falls outside."""
    start = int(start)
    a, b = max(start, 0), min(start + len(clip), len(out))
    if b > a:
        out[a:b] += clip[a - start:b - start]


def runs(mask):
    """Start and end samples of the True stretches of a boolean array."""
    d = np.diff(np.concatenate([[0], np.asarray(mask, np.int8), [0]]))
    return np.flatnonzero(d == 1), np.flatnonzero(d == -1)


def sounding(x, floor_db=-24.0):
    """Where a dry sound is audible: its 10 ms envelope within floor_db of its loudest part."""
    env = np.sqrt(np.convolve(x * x, np.ones(160) / 160, 'same'))
    top = np.percentile(env, 99.5) if len(env) else 0.0
    return env > top * db(floor_db) if top > 0 else np.zeros(len(x), bool)


def wander(rng, n, rate_hz, lo=-1.0, hi=1.0):
    """A slow random curve between lo and hi, changing about rate_hz times a second."""
    k = int(n / SR * rate_hz) + 3
    pts = rng.uniform(lo, hi, k)
    return np.interp(np.linspace(0, k - 1, n), np.arange(k), pts)


# ---------------------------------------------------------------- oscillators

def phase_of(freq, n):
    f = np.broadcast_to(np.asarray(freq, float), (n,))
    return 2 * np.pi * np.cumsum(f) / SR


def wave_amps(shape, count, duty=0.5):
    k = np.arange(1, count + 1)
    if shape == 'square':
        return np.where(k % 2 == 1, 1.0 / k, 0.0)
    if shape == 'saw':
        return 1.0 / k
    if shape == 'tri':
        return np.where(k % 2 == 1, 1.0 / k ** 2, 0.0)
    if shape == 'pulse':
        return np.abs(np.sin(np.pi * k * duty)) / k
    return (k == 1).astype(float)


def additive(freq, n, amps, ratios=None, alias=False):
    """Overtones on one shared phase.  They fade out near Nyquist unless alias is
    asked for: a cheap camera without an anti-alias filter folds them back, and that
    folded-back image is part of what such a recording sounds like."""
    f = np.broadcast_to(np.asarray(freq, float), (n,))
    ph = phase_of(f, n)
    out = np.zeros(n)
    for i, a in enumerate(amps):
        if a == 0:
            continue
        r = (i + 1) if ratios is None else ratios[i]
        if alias:
            out += a * np.sin(r * ph)
            continue
        room = np.clip((NYQ_GUARD - r * f) / (0.03 * SR), 0.0, 1.0)
        if room.any():
            out += a * room * np.sin(r * ph + i)
    return out


def tone(freq, n, shape='sine', cap=30, duty=0.5, alias=False):
    fmin = max(20.0, float(np.min(freq)))
    count = 1 if shape == 'sine' else max(1, min(cap, int(NYQ_GUARD / fmin)))
    return additive(freq, n, wave_amps(shape, count, duty), alias=alias)


def noise(rng, n, slope=0.0):
    """Noise whose power falls as f**-slope (0 white, 1 pink, 2 brown), rms 1."""
    x = rng.standard_normal(n)
    if slope:
        bins = np.fft.rfft(x)
        f = np.fft.rfftfreq(n, 1.0 / SR)
        f[0] = f[1]
        x = np.fft.irfft(bins * (f / 1000.0) ** (-slope / 2.0), n)
    return x / rms(x)


# ---------------------------------------------------------------- filters

def _butter(x, order, freq, btype):
    freq = np.clip(freq, 20.0, 0.47 * SR)
    return signal.sosfilt(signal.butter(order, freq, btype, fs=SR, output='sos'), x)


def lowpass(x, f, order=2):
    return _butter(x, order, f, 'lowpass')


def highpass(x, f, order=2):
    return _butter(x, order, f, 'highpass')


def bandpass(x, lo, hi, order=2):
    lo = min(lo, hi * 0.8)
    return _butter(x, order, [lo, hi], 'bandpass')


def resonate(x, f, q):
    b, a = signal.iirpeak(min(f, 0.47 * SR), q, fs=SR)
    return signal.lfilter(b, a, x)


def peaking(x, f, gain_db, q):
    """One bell of a parametric equaliser (the usual cookbook biquad)."""
    amp = 10 ** (gain_db / 40.0)
    w = 2 * np.pi * min(f, 0.45 * SR) / SR
    al = np.sin(w) / (2 * q)
    b = [1 + al * amp, -2 * np.cos(w), 1 - al * amp]
    a = [1 + al / amp, -2 * np.cos(w), 1 - al / amp]
    return signal.lfilter(b, a, x)


def saturate(x, drive):
    """Soft clipping worked at four times the rate.  The overdrive happens in an
    analogue driver, ahead of the camera's anti-alias filter, so the harmonics it
    makes above 8 kHz must vanish rather than fold back as mirrored sweeps."""
    up = signal.resample_poly(x, 4, 1)
    return signal.resample_poly(np.tanh(drive * up), 1, 4)[:len(x)]


def smooth(x, seconds):
    """One-pole smoothing, for glides between stepped pitches and for envelopes."""
    a = 1.0 - np.exp(-1.0 / max(1.0, seconds * SR))
    return signal.lfilter([a], [1, a - 1], x, zi=[x[0] * (1 - a)])[0]


# ---------------------------------------------------------------- rhythm and envelopes

class Gate:
    """A train of flat-topped pulses with attack ramps and exponential ring-out.

    Built with searchsorted rather than a loop, so a window of fast beeping costs
    the same as one long tone.  index and since tell each sample which pulse it
    belongs to and how long ago that pulse began: makers use them to give every
    pulse its own pitch or sweep."""

    def __init__(self, n, starts, ends, attack=0.004, release=0.01):
        starts = np.asarray(starts, np.int64)
        ends = np.asarray(ends, np.int64)
        i = np.arange(n)
        if len(starts) == 0:
            self.env, self.mask = np.zeros(n), np.zeros(n, bool)
            self.index, self.since = np.full(n, -1), np.full(n, 1e9)
            return
        idx = np.searchsorted(starts, i, 'right') - 1
        valid = idx >= 0
        j = np.maximum(idx, 0)
        self.since = np.where(valid, i - starts[j], 10 ** 9) / SR
        end = ends[j]
        on = valid & (i < end)
        env = np.where(on, np.minimum(1.0, self.since / max(attack, 1e-4)), 0.0)
        if release > 0:
            tail = np.exp(-np.maximum(i - end, 0) / (release * SR))
            env = np.where(valid & ~on, tail, env)
        self.env, self.mask, self.index = env, on, np.where(valid, idx, -1)


def rhythm(rng, n, cycle, jitter=0.01, anchor=None):
    """Pulse starts and ends (samples) of a repeating cycle of (on, off) seconds.

    By default one cycle is anchored where its sounding part lies wholly inside
    the stretch, and the cycle repeats both ways from there; a long pause (a CO
    alarm's five seconds) therefore still leaves one full group in view."""
    if len(cycle) == 1 and cycle[0][1] == 0:        # a steady tone: one pulse, no seams
        return np.array([0]), np.array([n])
    period = sum(on + off for on, off in cycle)
    group = period - cycle[-1][1]
    dur = n / SR
    if anchor is None:
        anchor = rng.uniform(0.0, max(dur - group, 1e-3))
    t = anchor - np.ceil(anchor / period) * period
    starts, ends = [], []
    while t < dur:
        for on, off in cycle:
            s = 1 + rng.uniform(-jitter, jitter)
            if t + on * s > 0 and t < dur:
                starts.append(t)
                ends.append(t + on * s)
            t += (on + off) * s
    return (np.array(starts) * SR).astype(np.int64), (np.array(ends) * SR).astype(np.int64)


def spread(rng, n, every, make_one):
    """Sparse events (a doorbell, a knock) roughly every `every` seconds: one or two
    in a training window, more in a long clip, each placed inside its own share of
    the stretch so that the first one is always heard whole."""
    out, mask = np.zeros(n), np.zeros(n, bool)
    count = max(1, int(round(n / SR / rng.uniform(0.7 * every, 1.3 * every))))
    share = n // count
    for i in range(count):
        clip = make_one(rng)
        room = share - len(clip)
        start = i * share + (rng.integers(0, room) if room > 0 else 0)
        add_at(out, start, clip)
        m = np.zeros(n, bool)
        a = max(start, 0)
        m[a:start + len(clip)] = sounding(clip)[a - start:n - start]
        mask |= m
    return out, mask


# ---------------------------------------------------------------- struck bodies

def modes(rng, family, f0):
    """Frequencies, amplitudes and decay times of a struck body's partials."""
    jit = lambda r: np.asarray(r) * rng.uniform(0.97, 1.03, len(r))
    if family == 'gong':        # fire-alarm gong: a shallow bowl, strongly inharmonic
        ratios, amps, dec = jit([1, 2.08, 2.92, 3.86, 5.32, 6.81]), [1, .8, .6, .45, .3, .2], [.9, .6, .45, .3, .2, .12]
    elif family == 'cup':       # small clock or phone bell
        ratios, amps, dec = jit([1, 2.4, 3.9, 5.5]), [1, .6, .35, .2], [.5, .3, .18, .1]
    elif family == 'bar':       # tubular or flat chime bar
        ratios, amps, dec = jit([1, 2.756, 5.404, 8.933]), [1, .45, .2, .08], [1.2, .5, .2, .08]
    elif family == 'tine':      # music-box comb
        ratios, amps, dec = jit([1, 5.9, 13.1]), [1, .3, .1], [.6, .12, .04]
    else:                       # 'wood': marimba-like bar
        ratios, amps, dec = jit([1, 3.93, 9.2]), [1, .35, .12], [.35, .09, .03]
    return f0 * ratios, np.asarray(amps) * rng.uniform(0.6, 1.0, len(amps)), np.asarray(dec)


def ring(freqs, amps, decays, length, scale=1.0):
    """Impulse response of the partials (each a decaying sine)."""
    t = t_axis(int(length * SR))
    out = np.zeros(len(t))
    for f, a, d in zip(freqs, amps, decays):
        if f < NYQ_GUARD:
            out += a * np.exp(-t / (d * scale)) * np.sin(2 * np.pi * f * t)
    k = min(len(t), int(0.05 * SR))       # a long ring cut short must not end in a click
    out[len(t) - k:] *= np.cos(np.linspace(0, np.pi / 2, k))
    return out


def strike(n, times, gains, ir):
    """Excite a struck body at the given times (seconds, may be before 0 so that
    earlier strokes still ring into the stretch)."""
    L = len(ir)
    imp = np.zeros(n + L)
    idx = np.round(np.asarray(times) * SR).astype(np.int64) + L
    ok = (idx >= 0) & (idx < n + L)
    np.add.at(imp, idx[ok], np.asarray(gains)[ok])
    return signal.fftconvolve(imp, ir)[L:L + n]


def hammer_times(rng, starts, ends, rate):
    """Strokes of a vibrating clapper, `rate` per second while each pulse is on."""
    times = []
    for s, e in zip(starts, ends):
        k = max(1, int((e - s) / SR * rate))
        times.append(s / SR + (np.arange(k) + rng.uniform(-0.12, 0.12, k)) / rate)
    return np.concatenate(times) if times else np.zeros(0)


def bells(rng, n, starts, ends, rate, pitches, family='cup', decay=1.0):
    """One or more bells under a clapper that alternates between them."""
    times = hammer_times(rng, starts, ends, rate)
    out = np.zeros(n)
    for b, f0 in enumerate(pitches):
        mine = times[b::len(pitches)]
        f, a, d = modes(rng, family, f0)
        ir = ring(f, a, d, min(2.0, 4 * d.max() * decay), decay)
        out += strike(n, mine, rng.uniform(0.7, 1.0, len(mine)), ir)
    return out


# ---------------------------------------------------------------- sweeps, rotors and moving sources

def sweep(n, lo, hi, period, rise=0.5, curve=1.0, phase=0.0, log=True):
    """A repeating up-and-down glide between lo and hi: wail, yelp or phaser
    depending on the period; rise and curve set its shape."""
    u = (t_axis(n) / period + phase) % 1.0
    y = np.where(u < rise, u / rise, (1 - u) / (1 - rise)) ** curve
    return lo * (hi / lo) ** y if log else lo + (hi - lo) * y


def two_tone(rng, n, f1, f2, each, glide=0.01):
    step = np.floor(t_axis(n) / each + rng.uniform(0, 2)) % 2
    return smooth(np.where(step > 0, f2, f1), glide)


def siren_voice(rng, f, n):
    """An electronic siren's driver and horn: a square-ish wave, band-limited by the
    horn and pushed a little into saturation."""
    x = tone(f, n, pick(rng, square=4, saw=2, tri=1, sine=1), cap=18)
    x = bandpass(x, rng.uniform(250, 450), rng.uniform(3500, 7000))
    if rng.random() < 0.5:
        x = x + rng.uniform(0.3, 1.0) * resonate(x, rng.uniform(1200, 3000), rng.uniform(2, 6))
    return saturate(x / (2 * rms(x)), rng.uniform(0.6, 2.5))


def siren_track(rng, n, mode):
    if mode == 'wail':
        return sweep(n, rng.uniform(400, 750), rng.uniform(1150, 1800), rng.uniform(3, 8),
                     rng.uniform(0.35, 0.65), rng.uniform(0.6, 1.4), rng.uniform())
    if mode == 'fastwail':
        return sweep(n, rng.uniform(500, 800), rng.uniform(1100, 1700), rng.uniform(1, 3),
                     rng.uniform(0.4, 0.7), rng.uniform(0.7, 1.3), rng.uniform())
    if mode == 'yelp':
        return sweep(n, rng.uniform(500, 800), rng.uniform(1200, 1750), rng.uniform(0.15, 0.45),
                     rng.uniform(0.4, 0.8), rng.uniform(0.7, 1.2), rng.uniform())
    if mode == 'phaser':
        return sweep(n, rng.uniform(600, 950), rng.uniform(1300, 1850), rng.uniform(0.06, 0.12),
                     rng.uniform(0.3, 0.7), 1.0, rng.uniform())
    f1 = rng.uniform(350, 800)       # 'hilo'
    return two_tone(rng, n, f1, f1 * rng.uniform(1.12, 1.5), rng.uniform(0.3, 0.8), rng.uniform(0.003, 0.03))


def spin(rng, n, plan, v0, up, down):
    """Speed (0..1) of a rotor following a plan of (seconds, target) steps, rising
    with time constant `up` and coasting down more slowly with `down`."""
    v = np.empty(n)
    pos, cur = 0, v0
    for secs, target in plan:
        m = min(n - pos, int(secs * SR)) if secs else n - pos
        if m <= 0:
            break
        tau = up if target > cur else down
        seg = target + (cur - target) * np.exp(-t_axis(m) / tau)
        v[pos:pos + m] = seg
        pos, cur = pos + m, seg[-1]
    v[pos:] = cur
    return v


def rotor(rng, n, speed, top_hz, ports_ratio=None):
    """A mechanical siren: a slotted rotor chopping air.  The chopped flow is a
    pulse wave with many harmonics, the turbulence a noise gated at the port rate;
    loudness grows with speed."""
    f = np.maximum(top_hz * speed, 15.0)
    ph = phase_of(f, n)
    count = int(NYQ_GUARD / max(top_hz * 0.4, 60))
    x = additive(f, n, wave_amps('pulse', min(count, 24), rng.uniform(0.25, 0.5)))
    gust = bandpass(noise(rng, n), 300, 5000) * (0.6 + 0.4 * np.cos(ph))
    x = x + rng.uniform(0.03, 0.15) * gust
    if ports_ratio:
        x = x + 0.8 * additive(f * ports_ratio, n, wave_amps('pulse', min(count, 16), 0.4))
    return x * speed ** 2


def heard_from_road(rng, n, render, moving_p=0.55):
    """A source on a passing vehicle: Doppler from the changing delay, 1/r level
    and more high-frequency loss when far.  The range of distances in view is held
    to 4:1 (12 dB) so the sound never drowns in its own window."""
    if rng.random() >= moving_p:
        return render(n)
    dur = n / SR
    d0 = rng.uniform(6, 60)
    t0 = rng.uniform(-0.3 * dur, 1.3 * dur)
    reach = max(abs(t0), abs(dur - t0), 0.1)
    v = min(rng.uniform(5, 30), 3.87 * d0 / reach)
    # The moving delay is read at four times the rate: straight off the 16 kHz
    # samples, linear interpolation leaves drifting images of the top partials.
    t4 = np.arange(4 * n) / (4.0 * SR)
    r4 = np.hypot(d0, v * (t4 - t0))
    r = r4[::4]
    pad = int(r.max() / 343.0 * SR) + 4
    src, mask = render(n + pad)
    fine = signal.resample_poly(src, 4, 1)
    y = signal.resample_poly(np.interp((t4 - r4 / 343.0) * 4 * SR + 4 * pad, np.arange(len(fine)), fine), 1, 4)[:n]
    at = (t_axis(n) - r / 343.0) * SR + pad
    mask = np.interp(at, np.arange(n + pad), mask.astype(float)) > 0.5
    far = np.clip((r - r.min()) / (3 * r.min()), 0, 1)
    y = (1 - far) * y + far * lowpass(y, rng.uniform(1500, 3500))
    return y * r.min() / r, mask


# ---------------------------------------------------------------- smoke, CO and fire alarms

def piezo(rng, n, f0, g, alt=None):
    """A piezo disc: its fundamental plus weaker overtones, a short pitch settle at
    each beep's onset, and a slow wobble from the drive circuit.  With alt, every
    other beep sounds at f0*alt (two-tone alarms)."""
    t = t_axis(n)
    wob = 1 + rng.uniform(5e-4, 6e-3) * np.sin(2 * np.pi * rng.uniform(2, 25) * t + rng.uniform(0, 6))
    wob += 0.003 * wander(rng, n, 0.5)
    settle = 1 + rng.uniform(-0.03, 0.03) * np.exp(-np.minimum(g.since, 1.0) / rng.uniform(0.003, 0.02))
    f = f0 * wob * settle
    if alt:
        f = np.where(g.index % 2 == 1, f * alt, f)
    amps = [1, rng.uniform(0.05, 0.35), rng.uniform(0.05, 0.3), rng.uniform(0, 0.12)]
    return additive(f, n, amps, alias=rng.random() < 0.25) * g.env


def beep_cycle(rng, style):
    j = rng.uniform(0.85, 1.15)
    if style == 't3':
        on, off = 0.5 * j * rng.uniform(0.9, 1.1), 0.5 * j
        return [(on, off), (on, off), (on, 1.5 * j * rng.uniform(0.9, 1.25))]
    if style == 't4':
        b = 0.1 * j
        return [(b, b)] * 3 + [(b, rng.uniform(4.5, 5.6))]
    if style == 'fast':
        return [(rng.uniform(0.04, 0.25), rng.uniform(0.06, 0.3))]
    if style == 'slow':
        return [(rng.uniform(0.2, 0.8), rng.uniform(0.4, 1.2))]
    return [(100.0, 0.0)]         # continuous


def make_smoke_detector(rng, n, ctx):
    style = pick(rng, t3=4, t4=3, continuous=1, fast=2, slow=1, low=1)
    cycle = beep_cycle(rng, 't3' if style == 'low' else style)
    starts, ends = rhythm(rng, n, cycle)
    g = Gate(n, starts, ends, rng.uniform(0.001, 0.006), rng.uniform(0.003, 0.01))
    if style == 'low':      # sleeping-room sounder: a 520 Hz square wave in the T3 rhythm
        return tone(520 * rng.uniform(0.97, 1.03), n, 'square') * g.env, g.mask
    alt = rng.uniform(1.08, 1.3) if rng.random() < 0.2 else 1.0
    x = piezo(rng, n, rng.uniform(2700, 4300 / alt), g, alt if alt > 1 else None)
    if rng.random() < 0.15:     # a second alarm in another room, not in step
        s2, e2 = rhythm(rng, n, cycle)
        g2 = Gate(n, s2, e2, 0.003, 0.006)
        x = x + rng.uniform(0.2, 0.6) * piezo(rng, n, rng.uniform(2700, 4300), g2)
        return x, g.mask | g2.mask
    return x, g.mask


def make_fire_alarm(rng, n, ctx):
    style = pick(rng, piezo=3, bell=3, whoop=2, horn=2, hilo=1, march=1)
    if style == 'piezo':
        return _fire_piezo(rng, n)
    if style == 'bell':
        coded = rng.random() < 0.3       # T3-coded: the clapper rests on the gong between rings
        s, e = rhythm(rng, n, beep_cycle(rng, 't3' if coded else 'continuous'), jitter=0.0)
        x = bells(rng, n, s, e, rng.uniform(12, 26), [rng.uniform(450, 1100)], 'gong',
                  rng.uniform(0.08, 0.15) if coded else rng.uniform(0.4, 1.0))
        return x, Gate(n, s, e).mask
    if style == 'whoop':
        sweep_s = rng.choice([rng.uniform(0.4, 1.2), rng.uniform(3.0, 4.2)])
        s, e = rhythm(rng, n, [(sweep_s, rng.uniform(0.0, 0.3))])
        g = Gate(n, s, e, 0.01, 0.01)
        lo, hi = rng.uniform(400, 800), rng.uniform(1000, 1500)
        f = lo * (hi / lo) ** np.clip(g.since / sweep_s, 0, 1)
        return siren_voice(rng, f, n) * g.env, g.mask
    if style == 'horn':
        cycle = beep_cycle(rng, pick(rng, t3=3, continuous=1, fast=1))
        s, e = rhythm(rng, n, cycle)
        g = Gate(n, s, e, 0.01, 0.02)
        buzz = tone(rng.uniform(180, 500), n, 'pulse', duty=rng.uniform(0.1, 0.4))
        x = 0.5 * highpass(buzz, 700) + rng.uniform(3, 6) * resonate(buzz, rng.uniform(2200, 3500), rng.uniform(3, 8))
        return saturate(x / rms(x), 2.0) * g.env, g.mask
    if style == 'hilo':
        f1 = rng.uniform(700, 1000)
        return siren_voice(rng, two_tone(rng, n, f1, f1 * rng.uniform(1.1, 1.3), rng.uniform(0.25, 0.5)), n), \
            np.ones(n, bool)
    s, e = rhythm(rng, n, [(rng.uniform(0.2, 0.3), rng.uniform(0.2, 0.3))])    # march time
    g = Gate(n, s, e, 0.003, 0.01)
    return tone(rng.uniform(800, 1200), n, pick(rng, square=2, sine=1)) * g.env, g.mask


def _fire_piezo(rng, n):
    """A fire panel's sounders: louder piezo in T3 or steady, and the building's
    units often drift out of step with one another."""
    cycle = beep_cycle(rng, pick(rng, t3=3, continuous=1, fast=1))
    x, mask = np.zeros(n), np.zeros(n, bool)
    for unit_no in range(rng.integers(1, 4)):
        s, e = rhythm(rng, n, cycle)
        g = Gate(n, s, e, 0.003, 0.008)
        x += db(-rng.uniform(0, 12) * (unit_no > 0)) * piezo(rng, n, rng.uniform(2800, 4000), g)
        mask |= g.mask
    return x, mask


# ---------------------------------------------------------------- sirens

def make_siren(rng, n, ctx):
    mode = pick(rng, wail=4, fastwail=1, yelp=2, hilo=1, phaser=1)

    def render(m):
        x = siren_voice(rng, siren_track(rng, m, mode), m)
        if rng.random() < 0.15:     # a second vehicle, not in step
            x = x + rng.uniform(0.3, 0.8) * siren_voice(rng, siren_track(rng, m, mode), m)
        return x, np.ones(m, bool)
    return heard_from_road(rng, n, render)


def make_police_siren(rng, n, ctx):
    modes_in_view = [pick(rng, wail=3, yelp=3, phaser=2, hilo=1) for _ in range(rng.integers(1, 4))]
    rumbler = rng.random() < 0.2

    def render(m):
        bounds = (np.cumsum(rng.uniform(1.0, 4.0, len(modes_in_view) - 1)) - rng.uniform(0, 2)) * SR
        seg = np.searchsorted(bounds, np.arange(m), 'right')
        f = np.zeros(m)
        for i, mode in enumerate(modes_in_view):
            f = np.where(seg == i, siren_track(rng, m, mode), f)
        x = siren_voice(rng, f, m)
        if rumbler:             # the low-frequency companion that shakes cars out of the way
            x = x + rng.uniform(0.5, 1.2) * lowpass(tone(f / 4, m, 'square'), 600)
        return x, np.ones(m, bool)
    return heard_from_road(rng, n, render)


def make_ambulance(rng, n, ctx):
    style = pick(rng, hilo=5, french=1, wail=1, yelp=1)

    def render(m):
        if style in ('hilo', 'french'):
            f1 = rng.uniform(430, 445) if style == 'french' else rng.uniform(400, 750)
            ratio = rng.uniform(1.1, 1.14) if style == 'french' else rng.uniform(1.18, 1.45)
            each = rng.uniform(0.35, 0.8)
            f = two_tone(rng, m, f1, f1 * ratio, each, rng.uniform(0.003, 0.02))
            x = siren_voice(rng, f, m)
            if rng.random() < 0.3:      # a short break between tones on some units
                gap = rng.uniform(0.03, 0.08)
                s = np.arange(-each, m / SR + each, each) + rng.uniform(0, each)
                g = Gate(m, (s * SR).astype(np.int64), ((s + each - gap) * SR).astype(np.int64), 0.005, 0.005)
                return x * g.env, g.mask
            return x, np.ones(m, bool)
        return siren_voice(rng, siren_track(rng, m, style), m), np.ones(m, bool)
    return heard_from_road(rng, n, render)


def air_horn(rng, n, starts, ends):
    """Truck air horns: two or three trumpets in a chord, pitch sagging up to speed
    as the pressure builds at each blast."""
    g = Gate(n, starts, ends, rng.uniform(0.03, 0.08), rng.uniform(0.05, 0.15))
    chord = [[1, 1.26], [1, 1.19, 1.5], [1, 1.335], [1, 1.25, 1.5]][rng.integers(4)]
    base = rng.uniform(200, 420)
    sag = 1 - rng.uniform(0.02, 0.08) * np.exp(-np.minimum(g.since, 1) / 0.06)
    x = np.zeros(n)
    for r in chord:             # each trumpet overdrives on its own: no cross-products
        h = tone(base * r * sag * rng.uniform(0.99, 1.01), n, 'saw', cap=24)
        h = h + resonate(h, rng.uniform(500, 1800), rng.uniform(1.5, 4))
        x += saturate(h / rms(h), rng.uniform(0.8, 2.0))
    return x * g.env, g.mask


def make_fire_engine(rng, n, ctx):
    style = pick(rng, mechanical=3, electronic=2, horn=2, hilo=1)
    horns = style == 'horn' or rng.random() < 0.35

    def render(m):
        if style == 'mechanical':       # coaster siren: winds up, growls, coasts down
            plan = [(rng.uniform(1, 4), 1.0), (rng.uniform(0.5, 3), 0.3)] * 4
            v = spin(rng, m, plan, rng.uniform(0.2, 1.0), rng.uniform(0.6, 1.5), rng.uniform(1.5, 4))
            x = rotor(rng, m, v, rng.uniform(900, 1500))
            mask = v > 0.35
        elif style == 'horn':
            x, mask = np.zeros(m), np.zeros(m, bool)
        else:
            mode = pick(rng, wail=2, yelp=2, phaser=1) if style == 'electronic' else 'hilo'
            x, mask = siren_voice(rng, siren_track(rng, m, mode), m), np.ones(m, bool)
        if horns:
            blast = [(rng.uniform(0.4, 2.0), rng.uniform(0.2, 0.8))]
            s, e = rhythm(rng, m, blast, jitter=0.3)
            h, hm = air_horn(rng, m, s, e)
            x = x / (rms(x) + 1e-9) * rng.uniform(0.3, 1.0) * (style != 'horn') + h / rms(h)
            mask = mask | hm
        return x, mask
    return heard_from_road(rng, n, render)


def make_civil_defense(rng, n, ctx):
    style = pick(rng, alert=3, attack=2, dual=2, electronic=2)
    dur = n / SR
    if style == 'electronic':
        f0 = rng.uniform(380, 700)
        f = f0 * (1 + rng.uniform(0, 0.12) * np.sin(2 * np.pi * t_axis(n) / rng.uniform(3, 10)))
        x = siren_voice(rng, f, n)
        mask = np.ones(n, bool)
    else:
        if style == 'attack':       # rising and falling wail, never quite stopping
            plan = [(rng.uniform(2, 6), 1.0), (rng.uniform(2, 6), 0.45)] * 4
        else:                       # steady alert, perhaps winding up or down in view
            plan = [(rng.uniform(0.5, 1.0) * dur, 1.0), (0, 1.0 if rng.random() < 0.7 else 0.0)]
        v = spin(rng, n, plan, rng.uniform(0.3, 1.0), rng.uniform(1.5, 5), rng.uniform(4, 12))
        x = rotor(rng, n, v, rng.uniform(380, 650), rng.choice([1.2, 1.25, 1.33]) if style == 'dual' else None)
        x = x + 0.2 * lowpass(noise(rng, n, 1), 300) * v      # motor and wind rumble
        mask = v > 0.35
    # the horn head turns, sweeping its beam past the listener
    turn = rng.uniform(6, 25)
    depth = rng.uniform(3, 12)
    x = x * db(-depth * (0.5 - 0.5 * np.cos(2 * np.pi * (t_axis(n) / turn + rng.uniform()))))
    if rng.random() < 0.7:          # kilometres away: little but the low end survives
        x = lowpass(x, rng.uniform(1200, 4000))
    return x, mask


# ---------------------------------------------------------------- alarm clocks and buzzers

def make_alarm_clock(rng, n, ctx):
    style = pick(rng, escalating=3, beeps=2, bells=2, melody=2, chirps=1)
    dur = n / SR
    if style == 'bells':            # twin bells under a fast hammer
        f1 = rng.uniform(1500, 3500)
        if rng.random() < 0.6:
            s, e = np.array([0]), np.array([n])
        else:
            s, e = rhythm(rng, n, [(rng.uniform(0.5, 2.0), rng.uniform(0.5, 1.0))], jitter=0.1)
        x = bells(rng, n, s, e, rng.uniform(14, 30), [f1, f1 * rng.uniform(1.05, 1.25)], 'cup',
                  rng.uniform(0.1, 0.3))
        return x, Gate(n, s, e).mask
    f0 = rng.uniform(1800, 4200)
    shape = pick(rng, square=3, sine=2, tri=1)
    if style == 'escalating':       # 1 beep, then 2, then 4, pauses shrinking
        on, gap = rng.uniform(0.05, 0.12), rng.uniform(0.05, 0.1)
        starts, ends, t = [], [], -rng.uniform(0, 12)
        k, pause, stage = 1, rng.uniform(0.6, 1.0), 0
        while t < dur:
            for _ in range(k):
                starts.append(t)
                ends.append(t + on)
                t += on + gap
            t += pause
            stage += 1
            if stage % 3 == 0:
                k, pause = min(k * 2, 8), max(pause * 0.7, 0.15)
        s, e = np.array(starts) * SR, np.array(ends) * SR
        g = Gate(n, s.astype(np.int64), e.astype(np.int64), 0.002, 0.004)
        return tone(f0, n, shape) * g.env, g.mask
    if style == 'melody':           # a little tune on the clock's beeper, staccato
        scale = np.array([0, 2, 4, 5, 7, 9, 11, 12])
        notes = scale[rng.integers(0, 8, rng.integers(4, 9))]
        step = rng.uniform(0.1, 0.3)
        cycle = [(step * rng.uniform(0.6, 0.85), step * 0.3)] * (len(notes) - 1) + [(step * 0.7, rng.uniform(0.3, 1.2))]
        s, e = rhythm(rng, n, cycle, jitter=0.0)
        g = Gate(n, s, e, 0.003, 0.005)
        base = rng.uniform(700, 1600)
        f = base * 2 ** (notes[np.maximum(g.index, 0) % len(notes)] / 12)
        return tone(f, n, shape) * g.env, g.mask
    if style == 'chirps':           # rising chirps in little groups
        s, e = rhythm(rng, n, [(rng.uniform(0.08, 0.2), rng.uniform(0.08, 0.3))] * 3 +
                      [(0.15, rng.uniform(0.3, 0.8))])
        g = Gate(n, s, e, 0.003, 0.005)
        f = f0 * 0.6 * (1 + 0.8 * np.minimum(g.since / 0.15, 1))
        return tone(f, n, 'sine') * g.env, g.mask
    cycle = [(rng.uniform(0.06, 0.15), rng.uniform(0.06, 0.12))] * rng.integers(1, 5)
    cycle[-1] = (cycle[-1][0], rng.uniform(0.3, 0.9))
    s, e = rhythm(rng, n, cycle)
    g = Gate(n, s, e, 0.002, 0.004)
    x = tone(f0, n, shape) * g.env
    ramp = db(-rng.uniform(0, 12) * (1 - t_axis(n) / (n / SR)))   # rising volume
    return x * ramp, g.mask


def make_buzzer(rng, n, ctx):
    style = pick(rng, door=3, gameshow=2, electronic=2, bzzt=1)
    if style == 'door':             # an electromagnet on mains: 100/120 Hz and a rattle
        f = rng.choice([100.0, 120.0, 50.0, 60.0]) * rng.uniform(0.98, 1.02)
        cycle = [(rng.uniform(0.3, 1.8), rng.uniform(0.25, 1.0))]
        hold = rng.random() < 0.25
        x = tone(f, n, 'pulse', duty=rng.uniform(0.05, 0.3), cap=40)
        x = x / rms(x) + rng.uniform(0.05, 0.3) * highpass(noise(rng, n), 1500) * (tone(f, n) > 0.7)
    elif style == 'gameshow':
        f = rng.uniform(90, 260)
        cycle = [(rng.uniform(0.5, 1.5), rng.uniform(0.25, 0.8))]
        hold = False
        x = tone(f, n, 'saw') + tone(f * rng.uniform(1.01, 1.06), n, 'saw')
        x = saturate(x / np.max(np.abs(x)), rng.uniform(2, 6))
    elif style == 'electronic':
        f = rng.uniform(250, 1000)
        cycle = [(rng.uniform(0.2, 0.6), rng.uniform(0.15, 0.5))]
        hold = rng.random() < 0.2
        x = tone(f, n, 'square') * (tone(rng.uniform(30, 80), n, 'square') > 0)
    else:
        f = rng.uniform(120, 400)
        cycle = [(rng.uniform(0.08, 0.3), rng.uniform(0.1, 0.35))]
        hold = False
        x = saturate(tone(f, n, 'saw'), 3.0)
    s, e = (np.array([0]), np.array([n])) if hold else rhythm(rng, n, cycle, jitter=0.1)
    g = Gate(n, s, e, 0.004, 0.01)
    return x * g.env, g.mask


# ---------------------------------------------------------------- speech

VOWELS = [(730, 1090), (270, 2290), (300, 870), (530, 1840), (640, 1190), (440, 1020), (660, 1720)]


def babble_utterance(rng, seconds):
    """A speech-like stand-in (voiced syllables through two formants, with noisy
    consonants) for machines without espeak-ng."""
    parts = []
    f0 = rng.uniform(90, 240)
    for _ in range(int(seconds / 0.2)):
        L = int(rng.uniform(0.12, 0.3) * SR)
        src = tone(f0 * (1 + 0.1 * wander(rng, L, 5)), L, 'saw', cap=25)
        f1, f2 = VOWELS[rng.integers(len(VOWELS))]
        v = resonate(src, f1, 4) + 0.6 * resonate(src, f2, 6)
        v *= np.hanning(L)
        c = bandpass(noise(rng, L // 3), 2000, 7000) * np.hanning(L // 3) * 0.3
        parts += [c, v]
    return unit(np.concatenate(parts))


SYLLABLES_A = 'ka to ri mu se la no pi be da fo gu hi ze wa yo'.split()
SYLLABLES_B = 'ta ko ru mi sa le na po bi de fa go hu zi we ya'.split()
WORDS_A = ('time after morning light window table water kitchen garden coffee letter '
           'market station evening winter paper yellow happy little people').split()
WORDS_B = ('river number mountain music dinner forest doctor orange silver summer '
           'picture village rabbit corner yesterday garden basket candle pocket').split()


def espeak_voices():
    """(languages, variants) espeak-ng offers, or empty lists without espeak-ng."""
    if not shutil.which('espeak-ng'):
        return [], []
    try:
        langs = subprocess.run(['espeak-ng', '--voices'], capture_output=True, text=True, timeout=30).stdout
        vars_ = subprocess.run(['espeak-ng', '--voices=variant'], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return [], []
    lang = sorted({ln.split()[1] for ln in langs.splitlines()[1:] if len(ln.split()) > 3})
    var = sorted({ln.split()[4].split('/')[-1] for ln in vars_.splitlines()[1:] if len(ln.split()) > 4})
    return lang, var


def read_wav(path):
    with wave.open(path, 'rb') as w:
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(float) / 32768.0
        if w.getnchannels() > 1:
            x = x.reshape(-1, w.getnchannels()).mean(axis=1)
    if rate != SR:
        g = np.gcd(rate, SR)
        x = signal.resample_poly(x, SR // g, rate // g)
    return x


def speak(rng, voice, words, syllables, tmpdir, idx):
    """One utterance from espeak-ng (argument list, no shell), 16 kHz."""
    n_words = rng.integers(4, 16)
    text = []
    for _ in range(n_words):
        if voice.startswith('en') and rng.random() < 0.6:
            text.append(words[rng.integers(len(words))])
        else:
            text.append(''.join(syllables[rng.integers(len(syllables))] for _ in range(rng.integers(1, 4))))
        if rng.random() < 0.12:
            text[-1] += rng.choice([',', '.', '?', '!'])
    path = os.path.join(tmpdir, f'u{idx}.wav')
    cmd = ['espeak-ng', '-v', voice, '-s', str(rng.integers(110, 230)), '-p', str(rng.integers(15, 85)),
           '-g', str(rng.integers(0, 8)), '-w', path, ' '.join(text)]
    try:
        subprocess.run(cmd, check=True, capture_output=True, timeout=60)
        x = read_wav(path)
    except (OSError, subprocess.SubprocessError, wave.Error, EOFError):
        x = np.zeros(0)
    return x


def make_speech_corpus(folder, seed, part, count=SPEECH_CLIPS, jobs=4):
    """Write `count` utterances under folder, once; train and eval draw on disjoint
    voices and word lists so the held-out clips never hear a training sentence."""
    os.makedirs(folder, exist_ok=True)
    p = PARTS.index(part)
    todo = [i for i in range(count) if not os.path.exists(os.path.join(folder, f'utt_{i:03d}.wav'))]
    if not todo:
        return
    langs, variants = espeak_voices()
    langs, variants = langs[p::2], [''] + variants[p::2]
    words, syll = (WORDS_A, SYLLABLES_A) if p == 0 else (WORDS_B, SYLLABLES_B)

    def one(i):
        rng = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(p, 1, i)))
        x = np.zeros(0)
        if langs:
            voice = langs[rng.integers(len(langs))]
            var = variants[rng.integers(len(variants))]
            with tempfile.TemporaryDirectory() as tmp:
                x = speak(rng, voice + ('+' + var if var else ''), words, syll, tmp, i)
        if len(x) < SR // 2:
            x = babble_utterance(rng, rng.uniform(1.5, 4.0))
        path = os.path.join(folder, f'utt_{i:03d}.wav')
        write_wav(path + '.part', np.round(unit(x) * 0.9 * 32767).astype(np.int16))
        os.replace(path + '.part', path)

    with ThreadPool(max(1, jobs)) as pool:
        pool.map(one, todo)


_CORPORA = {}


def load_corpus(folder):
    """The utterances of a corpus folder, read once per worker process."""
    if folder not in _CORPORA:
        names = sorted(f for f in os.listdir(folder) if f.startswith('utt_') and f.endswith('.wav')) \
            if folder and os.path.isdir(folder) else []
        _CORPORA[folder] = [read_wav(os.path.join(folder, f)) for f in names]
    return _CORPORA[folder]


class Context:
    """What a maker may need beyond its random stream: the part's speech."""

    def __init__(self, speech_dir=None, speech=None):
        self._dir, self._speech = speech_dir, speech

    @property
    def speech(self):
        if self._speech is None:
            self._speech = load_corpus(self._dir)
        if not self._speech:        # no corpus at hand: fall back on synthetic babble
            rng = np.random.default_rng(0)
            self._speech = [babble_utterance(rng, 3.0) for _ in range(8)]
        return self._speech


def make_speech(rng, n, ctx):
    clips = ctx.speech
    out, mask = np.zeros(n), np.zeros(n, bool)
    pos = -int(rng.uniform(0, 1.5) * SR)
    while pos < n:
        u = clips[rng.integers(len(clips))]
        rate = rng.uniform(0.92, 1.08)      # a different talker's register
        u = np.interp(np.arange(0, len(u) - 1, rate), np.arange(len(u)), u) * db(rng.uniform(-6, 0))
        add_at(out, pos, u)
        mask[max(pos, 0):max(pos + len(u), 0)] = True
        pos += len(u) + int(rng.uniform(0.1, 0.8) * SR)
    return out, mask


def make_tv_babble(rng, n, ctx):
    """A television in the next room: several talkers, perhaps a music bed or a
    laughing audience, all through a small band-limited, compressed speaker."""
    x = np.zeros(n)
    for i in range(rng.integers(2, 6)):
        x += make_speech(rng, n, ctx)[0] * db(-rng.uniform(0, 10) * (i > 0))
    if rng.random() < 0.4:
        bed = make_music(rng, n, ctx)[0]
        x += bed / rms(bed) * rms(x) * db(-rng.uniform(8, 20))
    if rng.random() < 0.25:
        crowd = bandpass(noise(rng, n), 400, 4000) * np.clip(wander(rng, n, 1.5, -1.5, 1), 0, None)
        x += crowd * rms(x) * db(-rng.uniform(3, 12))
    x = bandpass(x, rng.uniform(150, 350), rng.uniform(3500, 6500))
    return saturate(x / (np.max(np.abs(x)) + 1e-9), 2.0), np.ones(n, bool)


# ---------------------------------------------------------------- music

SCALES = [[0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 10], [0, 2, 3, 5, 7, 9, 10], [0, 2, 4, 7, 9], [0, 3, 5, 6, 7, 10]]


def midi_hz(m):
    return 440.0 * 2 ** ((np.asarray(m, float) - 69) / 12)


def pluck(f, dur, rng, bright=0.5):
    """A plucked string by delay-line feedback (lfilter does the loop in C)."""
    L = int((dur + 0.3) * SR)
    d = max(2, int(round(SR / f)))
    burst = np.zeros(L)
    burst[:d] = lowpass(rng.uniform(-1, 1, d), 1000 + bright * 6000) if d > 20 else rng.uniform(-1, 1, d)
    fb = 0.996 - 0.01 * (1 - bright)
    a = np.zeros(d + 2)
    a[0], a[d], a[d + 1] = 1.0, -fb / 2, -fb / 2
    y = signal.lfilter([1.0], a, burst)
    y[int(dur * SR):] *= np.exp(-t_axis(L - int(dur * SR)) / 0.05)
    return y


def instrument(rng, timbre, f, dur):
    """One note of a timbre, as an array a little longer than the note."""
    L = int((dur + 0.3) * SR)
    t = t_axis(L)
    held = np.where(t < dur, 1.0, np.exp(-(t - dur) / 0.08))
    if timbre == 'piano':
        k = np.arange(1, 9)
        x = additive(f, L, 1 / k ** 1.3, ratios=k * np.sqrt(1 + 3e-4 * k ** 2))
        return x * np.exp(-t / rng.uniform(0.4, 1.2)) * held * np.minimum(1, t / 0.003)
    if timbre in ('marimba', 'bell', 'tine'):
        fr, a, d = modes(rng, {'marimba': 'wood', 'bell': 'bar', 'tine': 'tine'}[timbre], f)
        return ring(fr, a, d, dur + 0.3) * held
    if timbre == 'pluck':
        return pluck(f, dur, rng, rng.uniform(0.2, 0.9))
    if timbre == 'organ':
        x = additive(f, L, [1, 0.7, 0.4, 0.3, 0, 0.2, 0, 0.15])
        return x * held * np.minimum(1, t / 0.01)
    if timbre == 'pad':
        x = sum(tone(f * c, L, 'saw', cap=20) for c in (0.995, 1.0, 1.006))
        return lowpass(x, min(4 * f, 5000)) * held * np.minimum(1, t / 0.25)
    if timbre == 'voice':           # a sung vowel over the band
        x = tone(f * (1 + 0.01 * np.sin(2 * np.pi * 5.5 * t)), L, 'saw', cap=25)
        f1, f2 = VOWELS[rng.integers(len(VOWELS))]
        return (resonate(x, f1, 5) + 0.7 * resonate(x, f2, 8)) * held * np.minimum(1, t / 0.05)
    shape = {'lead': 'square', 'flute': 'sine', 'brass': 'saw', 'bass': 'tri'}.get(timbre, 'saw')
    x = tone(f * (1 + 0.006 * np.sin(2 * np.pi * 5 * t)), L, shape, cap=20)
    if timbre == 'flute':
        x = x + 0.1 * bandpass(noise(rng, L), f, min(3 * f, 7000))
    return x * held * np.minimum(1, t / 0.02)


def drum(rng, name):
    if name == 'kick':
        L = int(0.4 * SR)
        t = t_axis(L)
        f = 45 + 110 * np.exp(-t / 0.03)
        return np.sin(phase_of(f, L)) * np.exp(-t / rng.uniform(0.1, 0.3))
    if name == 'snare':
        L = int(0.25 * SR)
        t = t_axis(L)
        return (bandpass(noise(rng, L), 1000, 6500) + 0.8 * np.sin(2 * np.pi * 190 * t)) * np.exp(-t / 0.06)
    L = int((0.25 if name == 'open' else 0.06) * SR)
    return highpass(noise(rng, L), 6000) * np.exp(-t_axis(L) / (0.08 if name == 'open' else 0.015))


def make_music(rng, n, ctx, band=False):
    """A few bars of made-up music: chords, bass, melody and perhaps drums, with
    timbres and tempo drawn afresh.  band=True plays it as a rock band."""
    bpm = rng.uniform(70, 170)
    beat = 60 / bpm
    bar = 4 * beat
    root = rng.integers(45, 57)
    scale = SCALES[rng.integers(len(SCALES))]
    prog = [0] + list(rng.integers(0, len(scale), 3))
    if band:
        chord_t, bass_t, lead_t = 'guitar', 'pluck', pick(rng, voice=2, lead=1, guitar=1)
    else:
        chord_t = pick(rng, piano=3, organ=1, pad=2, pluck=2, marimba=1, brass=1)
        bass_t = pick(rng, bass=2, pluck=1, piano=1)
        lead_t = pick(rng, lead=1, flute=1, marimba=1, bell=1, piano=1, tine=1, brass=1)
    drums = band or rng.random() < 0.6
    kit = {k: drum(rng, k) for k in ('kick', 'snare', 'hat', 'open')}
    groove = rng.integers(3)
    deg = lambda d: scale[d % len(scale)] + 12 * (d // len(scale))
    layers = [np.zeros(n + SR) for _ in range(4)]
    t, b = -rng.uniform(0, bar), 0
    melody = rng.integers(0, 7)
    while t < n / SR:
        d = prog[b % 4]
        notes = root + 12 + np.array([deg(d), deg(d + 2), deg(d + 4)])
        hits = [0] if rng.random() < 0.5 and chord_t != 'guitar' else range(0, 8, 2 if rng.random() < 0.5 else 1)
        for h in hits:
            length = bar if len(hits) == 1 else beat * (1 if len(hits) == 4 else 0.5)
            if chord_t == 'guitar':     # power chord, overdriven
                c = sum(pluck(midi_hz(m), length, rng, 0.8) for m in (notes[0] - 12, notes[0] - 5, notes[0]))
                c = saturate(c, rng.uniform(3, 8))
            else:
                c = sum(instrument(rng, chord_t, midi_hz(m), length) for m in notes)
            add_at(layers[0], (t + h * beat / 2) * SR, c)
        for q in range(4):
            m = root + deg(d) - (12 if q % 2 else 0) * (rng.random() < 0.3)
            add_at(layers[1], (t + q * beat) * SR, instrument(rng, bass_t, midi_hz(m), beat * 0.9))
        for s in range(8):
            if rng.random() < 0.6:
                melody = int(np.clip(melody + rng.integers(-2, 3), -3, 12))
                add_at(layers[2], (t + s * beat / 2) * SR,
                       instrument(rng, lead_t, midi_hz(root + 24 + deg(melody)), beat / 2 * rng.uniform(0.5, 1.8)))
        if drums:
            for s in range(16):
                at = (t + s * beat / 4) * SR
                if s % 8 == 0 or (groove == 1 and s % 4 == 0) or (groove == 2 and s == 10):
                    add_at(layers[3], at, kit['kick'])
                if s % 8 == 4:
                    add_at(layers[3], at, kit['snare'])
                if s % 2 == 0 or (band and groove == 1):
                    add_at(layers[3], at, kit['open' if s == 14 and groove == 2 else 'hat'] * 0.4)
        t += bar
        b += 1
    x = sum(unit(layer[:n]) * db(-rng.uniform(0, 9)) for layer in layers if np.any(layer))
    return x, np.ones(n, bool)


def make_band_music(rng, n, ctx):
    return make_music(rng, n, ctx, band=True)


# ---------------------------------------------------------------- ambient scenes

def make_traffic(rng, n, ctx):
    """A road: distant rumble and tyre hiss, with cars, trucks or a motorbike passing."""
    x = lowpass(noise(rng, n, 2), rng.uniform(150, 500)) + 0.3 * bandpass(noise(rng, n, 1), 300, 3000)
    x *= db(6 * wander(rng, n, 0.3))
    for _ in range(rng.integers(1, 5)):
        engine = rng.uniform(25, 90) * (2.5 if rng.random() < 0.15 else 1)

        def car(m):
            rpm = engine * (1 + 0.2 * wander(rng, m, 0.5))
            e = tone(rpm, m, 'saw', cap=20)
            return lowpass(e, 1500) + rng.uniform(0.5, 2) * bandpass(noise(rng, m), 400, 4000), np.ones(m, bool)
        x = x + heard_from_road(rng, n, car, moving_p=1.0)[0] * rng.uniform(0.5, 3)
    if rng.random() < 0.12:         # someone honks
        s = int(rng.uniform(0, n / SR - 0.6) * SR)
        h = air_horn(rng, n, [s], [s + int(rng.uniform(0.15, 0.5) * SR)])[0]
        x = x + h * rms(x) * 2
    return x, np.ones(n, bool)


def make_rain(rng, n, ctx):
    drops = int(n / SR * log_uniform(rng, 200, 5000))
    imp = np.zeros(n)
    np.add.at(imp, rng.integers(0, n, drops), rng.pareto(2.5, drops) * rng.choice([-1, 1], drops))
    tap = noise(rng, 160) * np.exp(-t_axis(160) / rng.uniform(0.001, 0.004))
    x = bandpass(signal.fftconvolve(imp, tap)[:n], rng.uniform(300, 1500), rng.uniform(4000, 7500))
    x = x / rms(x) + rng.uniform(0.2, 1.0) * highpass(noise(rng, n, 1), 500)
    if rng.random() < 0.4:          # a gutter dripping onto something hollow
        ir = ring(*modes(rng, 'wood', rng.uniform(600, 2500)), 0.3)
        times = np.cumsum(rng.uniform(0.2, 1.0, 40)) - rng.uniform(0, 1)
        x = x + strike(n, times, rng.uniform(0.5, 2, 40), ir)
    return x, np.ones(n, bool)


def make_wind(rng, n, ctx):
    gust = db(rng.uniform(6, 18) * wander(rng, n, rng.uniform(0.2, 1.0)))
    x = lowpass(noise(rng, n, 1), rng.uniform(200, 1200)) * gust
    x += rng.uniform(0.0, 0.6) * highpass(noise(rng, n), 2500) * gust ** 1.5        # leaves
    if rng.random() < 0.5:          # buffeting on the camera's own grille
        x += rng.uniform(1, 4) * lowpass(noise(rng, n, 2), 150) * gust ** 2
    if rng.random() < 0.2:          # a gap whistles, its pitch riding the gust
        f = rng.uniform(300, 900) * gust ** 0.2
        x += 0.3 * np.sin(phase_of(f, n)) * gust * (0.5 + 0.5 * wander(rng, n, 2, 0, 1))
    return x, np.ones(n, bool)


def make_household(rng, n, ctx):
    """Kitchen and household noise: fridge or fan, running water, clinks of dishes, steps."""
    x = np.zeros(n)
    if rng.random() < 0.6:
        mains = rng.choice([50, 60])
        x += 0.3 * additive(mains, n, [0.2, 1, 0.3, 0.5, 0.1]) + lowpass(noise(rng, n, 1), rng.uniform(400, 2500))
    if rng.random() < 0.4:
        x += bandpass(noise(rng, n), 500, 5000) * db(4 * wander(rng, n, 3)) * (wander(rng, n, 0.3) > -0.3)
    if rng.random() < 0.6:
        k = rng.integers(2, 12)
        clinks = np.zeros(n)
        for tm in rng.uniform(0, n / SR, k):
            f, a, d = modes(rng, 'cup', rng.uniform(1500, 5000))
            add_at(clinks, tm * SR, ring(f, a, d * 0.15, 0.3))
        x += clinks * 0.5
    if rng.random() < 0.3:
        thump = lowpass(noise(rng, 800), 300) * np.exp(-t_axis(800) / 0.02)     # footsteps
        times = np.arange(rng.uniform(0, 0.6), n / SR, rng.uniform(0.45, 0.7))
        x += strike(n, times, rng.uniform(0.5, 1, len(times)), thump)
    if not np.any(x):
        x = lowpass(noise(rng, n, 1), 2000)
    return x, np.ones(n, bool)


def make_room_tone(rng, n, ctx):
    return lowpass(noise(rng, n, rng.uniform(0.5, 1.5)), rng.uniform(1500, 7000)), np.ones(n, bool)


# ---------------------------------------------------------------- plain signals

def make_sine(rng, n, ctx):
    f = log_uniform(rng, 60, 7000)
    x = np.sin(phase_of(f * (1 + 0.002 * wander(rng, n, 0.2)), n))
    if rng.random() < 0.4:          # switched on or off in view
        a = int(rng.uniform(0, 0.5) * n)
        b = int(rng.uniform(a + 1.2 * SR, n + 1)) if a + 1.2 * SR < n else n
        g = Gate(n, [a], [b], 0.01, 0.01)
        return x * g.env, g.mask
    return x, np.ones(n, bool)


def make_beep(rng, n, ctx):
    L = int(rng.uniform(0.05, 1.0) * SR)
    start = rng.integers(0, n - L)
    g = Gate(n, [start], [start + L], rng.uniform(0.001, 0.02), rng.uniform(0.003, 0.05))
    return tone(log_uniform(rng, 300, 5000), n, pick(rng, sine=3, square=1, tri=1), cap=8) * g.env, g.mask


def make_silence(rng, n, ctx):
    return np.zeros(n), np.zeros(n, bool)


def colored_noise(slope):
    def make(rng, n, ctx):
        x = noise(rng, n, slope + rng.uniform(-0.2, 0.2))
        return x * db(rng.uniform(0, 4) * wander(rng, n, 0.3)), np.ones(n, bool)
    return make


# ---------------------------------------------------------------- phones, bells and chimes

CADENCES = [[(2.0, 4.0)], [(0.4, 0.2), (0.4, 2.0)], [(1.0, 4.0)], [(1.5, 3.5)], [(1.0, 2.0)],
            [(0.8, 0.4), (0.8, 4.0)], [(0.25, 0.25), (0.25, 0.25), (1.0, 2.5)]]


def make_phone_ring(rng, n, ctx):
    """Electronic phone ringers: a trill, a warble or a buzzing bell imitation in
    one of the world's cadences."""
    s, e = rhythm(rng, n, CADENCES[rng.integers(len(CADENCES))], jitter=0.02)
    g = Gate(n, s, e, 0.005, 0.02)
    style = pick(rng, trill=3, warble=2, bell=2)
    f1 = rng.uniform(600, 1500)
    if style == 'trill':
        rate = rng.uniform(12, 25)
        f = np.where(np.floor(t_axis(n) * rate * 2) % 2, f1 * rng.uniform(1.15, 1.5), f1)
        x = tone(f, n, pick(rng, square=1, sine=1))
    elif style == 'warble':
        x = tone(f1 * (1 + 0.15 * np.sin(2 * np.pi * rng.uniform(8, 20) * t_axis(n))), n, 'tri')
    else:
        return bells(rng, n, s, e, rng.uniform(18, 26), [f1, f1 * rng.uniform(1.05, 1.3)], 'cup', 0.5), g.mask
    return x * g.env, g.mask


def make_old_phone(rng, n, ctx):
    """A desk phone's electromechanical ringer: two gongs and a clapper at the ring
    current's 20-25 Hz."""
    s, e = rhythm(rng, n, CADENCES[rng.integers(4)], jitter=0.02)
    f1 = rng.uniform(800, 1800)
    x = bells(rng, n, s, e, rng.choice([20.0, 25.0, 16.7]) * 2, [f1, f1 * rng.uniform(1.0, 1.3)], 'cup',
              rng.uniform(0.5, 1.5))
    return x + 0.05 * highpass(x, 3000) ** 2, Gate(n, s, e).mask


def melody_notes(rng, length):
    scale = SCALES[rng.integers(len(SCALES))]
    steps = np.cumsum(rng.integers(-3, 4, length))
    return np.array([scale[s % len(scale)] + 12 * (s // len(scale)) for s in steps])


def make_ringtone(rng, n, ctx):
    """A melodic ringtone: a looped phrase on mallets, bells or plucks, with a chord
    under it on some phones."""
    timbre = pick(rng, marimba=3, bell=2, tine=1, pluck=2, piano=1)
    notes = melody_notes(rng, rng.integers(6, 14))
    step = rng.uniform(0.12, 0.3)
    base = 60 + rng.integers(0, 14)
    x = np.zeros(n)
    t = -rng.uniform(0, len(notes) * step)
    while t < n / SR:
        for i, m in enumerate(notes):
            add_at(x, (t + i * step) * SR, instrument(rng, timbre, midi_hz(base + m), step * rng.choice([1, 1, 2])))
        t += len(notes) * step + rng.choice([0, step * 2])
    return x, np.ones(n, bool)


def make_electronic_ringtone(rng, n, ctx):
    """An early mobile: a monophonic square-wave tune, or a warbled digital ring in bursts."""
    if rng.random() < 0.4:
        s, e = rhythm(rng, n, [(rng.uniform(0.8, 2.0), rng.uniform(0.5, 2.0))])
        g = Gate(n, s, e, 0.005, 0.01)
        f = rng.uniform(900, 2000) * np.where(np.floor(t_axis(n) * rng.uniform(6, 16)) % 2, 1.0, rng.uniform(1.1, 1.35))
        return tone(f, n, 'square', cap=10) * g.env, g.mask
    notes = melody_notes(rng, rng.integers(6, 16))
    step = rng.uniform(0.08, 0.2)
    cycle = [(step * 0.85, step * 0.15)] * (len(notes) - 1) + [(step, rng.uniform(0.2, 1.0))]
    s, e = rhythm(rng, n, cycle, jitter=0.0)
    g = Gate(n, s, e, 0.002, 0.005)
    f = midi_hz(72 + rng.integers(0, 12) + notes[np.maximum(g.index, 0) % len(notes)])
    return tone(f, n, pick(rng, square=2, pulse=1), cap=12, duty=0.25) * g.env, g.mask


def make_doorbell(rng, n, ctx):
    def one(rng):
        style = pick(rng, dingdong=4, westminster=1, electronic=2, ring=1)
        if style == 'ring':         # a short press on an electric bell
            L = int(rng.uniform(0.3, 0.9) * SR)
            return bells(rng, L + SR // 2, [0], [L], rng.uniform(15, 25), [rng.uniform(1200, 2500)], 'cup', 0.4)
        top = rng.uniform(600, 900)
        seq = {'dingdong': [0, -4] if rng.random() < 0.7 else [0, -4, 0, -4],
               'westminster': [0, -2, -4, -9], 'electronic': [0, -3, -7][:rng.integers(2, 4)]}[style]
        gap = rng.uniform(0.35, 0.8)
        clip = np.zeros(int((len(seq) * gap + 2.0) * SR))
        for i, semis in enumerate(seq):
            f = top * 2 ** (semis / 12)
            if style == 'electronic':
                L = int(1.2 * SR)       # a cheap wireless chime: a decaying square wave
                note = tone(f, L, 'square', cap=6) * np.exp(-t_axis(L) / rng.uniform(0.2, 0.5))
            else:
                note = ring(*modes(rng, 'bar', f), 1.8)
            add_at(clip, i * gap * SR, note)
        return clip
    return spread(rng, n, 5.0, one)


def beep_group(rng):
    """One burst of appliance beeping: a single beep, a short group, key blips or a
    closing jingle, on a sine, a soft square or a piezo."""
    f = rng.uniform(1000, 4000)
    style = pick(rng, single=3, group=3, keys=2, jingle=1)
    if style == 'single':
        cycle = [(rng.uniform(0.08, 0.9), 0.3)]
    elif style == 'group':
        k = rng.integers(2, 6)
        on = rng.uniform(0.05, 0.5)
        off = min(rng.uniform(0.05, 0.5), (2.5 - k * on) / k) if k * on < 2.3 else 0.05
        cycle = [(on, max(off, 0.05))] * k
    elif style == 'keys':
        cycle = [(rng.uniform(0.03, 0.06), rng.uniform(0.15, 0.5)) for _ in range(rng.integers(1, 5))]
    else:
        cycle = [(rng.uniform(0.1, 0.2), 0.05) for _ in range(rng.integers(3, 7))]
    L = int((sum(a + b for a, b in cycle) + 0.1) * SR)
    s, e = rhythm(rng, L, cycle, jitter=0.0, anchor=0.0)
    g = Gate(L, s[:len(cycle)], e[:len(cycle)], 0.002, 0.006)     # once, not the cycle's repeat
    if style == 'jingle':
        f = f * 2 ** (melody_notes(rng, len(cycle))[np.maximum(g.index, 0) % len(cycle)] / 12)
    x = tone(f, L, pick(rng, sine=3, square=1, tri=1), cap=6)
    return x * g.env


def make_appliance_beep(rng, n, ctx):
    return spread(rng, n, 4.0, beep_group)


def make_kitchen_tones(rng, n, ctx):
    """Kitchen timers and hobs: a wind-up timer's ding, an oven's closing tones,
    the blips of a touch control."""
    def one(rng):
        style = pick(rng, ding=3, oven=1, hob=1)
        if style == 'ding':
            f, a, d = modes(rng, 'cup', rng.uniform(1800, 4000))
            ir = ring(f, a, d * rng.uniform(1, 3), 2.0)
            k = rng.integers(1, 4)
            return strike(int((k * 0.25 + 2) * SR), np.arange(k) * rng.uniform(0.05, 0.25), np.ones(k), ir)
        if style == 'oven':
            clip = np.zeros(int(2 * SR))
            for i, semis in enumerate([0, 4, 7][:rng.integers(2, 4)]):
                add_at(clip, i * 0.3 * SR, instrument(rng, 'bell', rng.uniform(900, 1800) * 2 ** (semis / 12), 0.3))
            return clip
        return beep_group(rng)
    return spread(rng, n, 4.0, one)


def make_notification(rng, n, ctx):
    def one(rng):
        timbre = pick(rng, bell=2, marimba=2, tine=1, flute=1)
        notes = melody_notes(rng, rng.integers(1, 4))
        step = rng.uniform(0.07, 0.2)
        clip = np.zeros(int((len(notes) * step + 0.8) * SR))
        base = rng.uniform(600, 2400)
        for i, m in enumerate(notes):
            add_at(clip, i * step * SR, instrument(rng, timbre, base * 2 ** (m / 12), rng.uniform(0.05, 0.3)))
        return clip
    return spread(rng, n, 3.5, one)


def make_phone_tones(rng, n, ctx):
    """What a telephone line plays: dial tone, busy, ring-back, DTMF digits, the
    three rising tones of an unobtainable number; through a phone's band."""
    style = pick(rng, dial=2, busy=2, ringback=2, dtmf=2, sit=1)
    if style == 'dtmf':
        rows, cols = [697, 770, 852, 941], [1209, 1336, 1477]
        x, mask, t = np.zeros(n), np.zeros(n, bool), rng.uniform(0, 0.5)
        while t < n / SR - 0.2:
            L = int(rng.uniform(0.07, 0.15) * SR)
            s = int(t * SR)
            tt = t_axis(L)
            add_at(x, s, np.sin(2 * np.pi * rows[rng.integers(4)] * tt) + np.sin(2 * np.pi * cols[rng.integers(3)] * tt))
            mask[s:s + L] = True
            t += L / SR + rng.uniform(0.06, 0.5)
    else:
        pair = {'dial': [[350, 440], [425], [350, 450], [400]], 'busy': [[480, 620], [425], [400]],
                'ringback': [[440, 480], [425], [400, 450]], 'sit': [[950]]}[style]
        freqs = pair[rng.integers(len(pair))]
        if style == 'sit':
            cycle = [(0.33, 0.03), (0.33, 0.03), (0.33, 1.5)]
        else:
            cycle = {'dial': [(100.0, 0)], 'busy': [(0.5, 0.5)] if rng.random() < 0.7 else [(0.25, 0.25)],
                     'ringback': CADENCES[rng.integers(3)]}[style]
        s, e = rhythm(rng, n, cycle, jitter=0.0)
        g = Gate(n, s, e, 0.005, 0.005)
        f = np.where(g.index % 3 == 1, 1400, np.where(g.index % 3 == 2, 1800, 950)) if style == 'sit' else None
        x = tone(f, n) if style == 'sit' else sum(np.sin(2 * np.pi * fr * t_axis(n)) for fr in freqs)
        x, mask = x * g.env, g.mask
    x = bandpass(x, 300, 3400) + 0.02 * bandpass(noise(rng, n), 300, 3400)
    return x, mask


# ---------------------------------------------------------------- animals, people and machines

def make_dog_bark(rng, n, ctx):
    size = rng.uniform(0, 1)            # small yappy dog .. large dog
    f0 = 900 - 600 * size

    def one(rng):
        clip = np.zeros(int(3 * SR))
        t = 0.0
        for _ in range(rng.integers(1, 6)):
            L = int(rng.uniform(0.08, 0.3) * SR)
            tt = np.linspace(0, 1, L)
            f = f0 * rng.uniform(0.85, 1.2) * (1 + 0.4 * np.sin(np.pi * tt) - 0.3 * tt)
            v = tone(f, L, 'saw', cap=20) + rng.uniform(0.3, 1.0) * noise(rng, L)
            v = bandpass(v, 200 + 200 * (1 - size), 2500 + 2000 * (1 - size))
            v *= np.minimum(1, tt * 30) * np.exp(-tt * rng.uniform(2, 5))
            add_at(clip, t * SR, v)
            t += L / SR + rng.uniform(0.12, 0.6)
        return clip[:int((t + 0.1) * SR)]
    return spread(rng, n, 4.0, one)


def make_knock(rng, n, ctx):
    """Knuckles on a door or table: a click and a few quickly damped panel modes."""
    def one(rng):
        modes_hz = rng.uniform(80, 900, rng.integers(3, 7))
        L = int(0.2 * SR)
        tt = t_axis(L)
        hit = sum(np.exp(-tt / rng.uniform(0.01, 0.06)) * np.sin(2 * np.pi * f * tt) for f in modes_hz)
        hit += rng.uniform(0.2, 1) * highpass(noise(rng, L), 1000) * np.exp(-tt / 0.003)
        k = rng.integers(2, 7)
        times = np.cumsum(np.r_[0, rng.uniform(0.12, 0.35, k - 1)])
        return strike(int((times[-1] + 0.3) * SR), times, rng.uniform(0.6, 1, k), hit)
    return spread(rng, n, 3.5, one)


def make_birds(rng, n, ctx):
    """Songbirds: syllables of fast frequency sweeps, trills of one repeated note,
    several birds at once, over a faint outdoor bed."""
    x = 0.02 * lowpass(noise(rng, n, 1), 1000)
    for _ in range(rng.integers(1, 4)):
        lo = rng.uniform(2000, 5000)
        span = rng.uniform(-0.5, 0.8)

        def song(rng, lo=lo, span=span):
            k = rng.integers(2, 12)
            dur = rng.uniform(0.02, 0.15)
            gap = rng.uniform(0.02, 0.12)
            L = int(dur * SR)
            tt = np.linspace(0, 1, L)
            clip = np.zeros(int(k * (dur + gap) * SR) + L)
            for i in range(k):
                f = np.clip(lo * (1 + span * tt ** rng.uniform(0.5, 2)), 500, 7500)
                add_at(clip, i * (dur + gap) * SR, np.sin(phase_of(f, L)) * np.sin(np.pi * tt) ** 2)
            return clip
        x = x + spread(rng, n, rng.uniform(1.5, 4), song)[0] * rng.uniform(0.3, 1)
    return x, sounding(x)


def make_vacuum(rng, n, ctx):
    """A vacuum cleaner: motor whine and its blade tone over broadband airflow,
    changing as the head moves over carpet and floor."""
    speed = 1 + 0.03 * wander(rng, n, 0.5)
    if rng.random() < 0.2:              # switched on in view
        speed = speed * np.clip(0.3 + t_axis(n) / rng.uniform(1, 3), 0, 1)
    motor = rng.uniform(250, 700) * speed
    x = 0.5 * additive(motor, n, [1, 0.5, 0.3, 0.2]) + 0.3 * np.sin(phase_of(motor * rng.integers(5, 12), n))
    air = bandpass(noise(rng, n, 0.5), rng.uniform(200, 600), rng.uniform(4000, 7500)) * db(5 * wander(rng, n, 1))
    return (x + rng.uniform(0.3, 1.5) * air) * speed ** 2, np.ones(n, bool)


def make_kettle(rng, n, ctx):
    """A whistling kettle: boiling rumble, then a breathy whistle that climbs as the
    steam builds, sometimes two whistles beating."""
    rumble = lowpass(noise(rng, n, 1), 600) * (1 + 0.5 * wander(rng, n, 8))
    onset = rng.uniform(-2, 0.5 * n / SR)
    t = t_axis(n)
    build = np.clip((t - onset) / rng.uniform(0.5, 3), 0, 1)
    f = rng.uniform(1500, 3200) * (1 + rng.uniform(0.03, 0.15) * build) * (1 + 0.004 * wander(rng, n, 20))
    whistle = np.sin(phase_of(f, n)) + 0.5 * resonate(noise(rng, n), float(np.median(f)), 40)
    if rng.random() < 0.3:
        whistle += 0.7 * np.sin(phase_of(f * rng.uniform(1.01, 1.05), n))
    whistle *= build * (1 + 0.2 * wander(rng, n, 6))
    return 0.2 * rumble + whistle, build > 0.3


def make_whistling(rng, n, ctx):
    """A person whistling a tune: gliding notes with vibrato and breath, pausing to inhale."""
    notes = np.clip(melody_notes(rng, 40), -5, 14)
    step = rng.uniform(0.15, 0.5)
    base = rng.uniform(900, 1800)
    idx = np.floor(t_axis(n) / step + rng.uniform(0, 1)).astype(int)
    f = smooth(base * 2 ** (notes[idx % len(notes)] / 12.0), rng.uniform(0.02, 0.06))
    f = f * (1 + 0.012 * np.sin(2 * np.pi * rng.uniform(4, 7) * t_axis(n)))
    breath_gap = np.clip(wander(rng, n, 0.6), -1, 1) > -0.7
    env = smooth(breath_gap.astype(float), 0.03)
    x = np.sin(phase_of(f, n)) + 0.08 * bandpass(noise(rng, n), 800, 5000)
    return x * env, env > 0.3


def make_phone_vibrating(rng, n, ctx):
    """A phone buzzing on a table: a small eccentric motor, the case rattling against
    the wood, in the ring cadence."""
    cad = [[(rng.uniform(0.4, 1.2), rng.uniform(0.3, 1.5))],
           [(0.25, 0.15), (0.25, rng.uniform(0.8, 1.5))]][rng.integers(2)]
    s, e = rhythm(rng, n, cad, jitter=0.03)
    g = Gate(n, s, e, rng.uniform(0.02, 0.06), 0.03)
    f = rng.uniform(130, 250) * (1 + 0.02 * wander(rng, n, 3))
    motor = np.sin(phase_of(f, n))
    rattle = saturate(motor, rng.uniform(2, 6)) * (wander(rng, n, 30) > rng.uniform(-0.5, 0.3))
    table = resonate(rattle, rng.uniform(150, 600), rng.uniform(2, 6)) + 0.3 * highpass(rattle, 1500)
    return (0.3 * motor + table) * g.env, g.mask


def make_toy_game(rng, n, ctx):
    """Toys and video games: coin chimes, jumps, lasers, power-ups, explosions,
    squeaks, a music-box phrase."""
    def one(rng):
        style = pick(rng, coin=2, jump=2, laser=2, powerup=1, boom=1, squeak=1, musicbox=1)
        if style == 'musicbox':
            clip = np.zeros(int(2.5 * SR))
            for i, m in enumerate(melody_notes(rng, 6)):
                add_at(clip, i * 0.25 * SR, instrument(rng, 'tine', midi_hz(79 + m), 0.4))
            return clip
        if style == 'boom':
            L = int(rng.uniform(0.3, 1.0) * SR)
            return lowpass(noise(rng, L), 1200) * np.exp(-t_axis(L) / 0.15)
        L = int({'coin': 0.25, 'jump': 0.25, 'laser': 0.3, 'powerup': 0.6, 'squeak': 0.35}[style] * SR)
        u = np.linspace(0, 1, L)
        if style == 'coin':
            f = np.where(u < 0.3, 988, 1319) * rng.uniform(0.8, 1.3)
        elif style == 'jump':
            f = rng.uniform(200, 500) * (1 + 2 * u)
        elif style == 'laser':
            f = rng.uniform(1500, 3000) * (1 - 0.9 * u)
        elif style == 'powerup':
            f = rng.uniform(300, 600) * 2 ** (np.floor(u * 12) / 4)
        else:
            f = rng.uniform(1000, 2500) * (1 + 0.3 * np.sin(np.pi * u))
        x = tone(f, L, 'sine' if style == 'squeak' else 'square', cap=8)
        return x * np.minimum(1, u * 50) * (1 - u) ** 0.5
    return spread(rng, n, 1.5, one)


# ---------------------------------------------------------------- registry

MAKERS = {
    'smoke_detector': make_smoke_detector, 'fire_alarm': make_fire_alarm, 'siren': make_siren,
    'police_siren': make_police_siren, 'ambulance': make_ambulance, 'fire_engine': make_fire_engine,
    'civil_defense': make_civil_defense, 'alarm_clock': make_alarm_clock, 'buzzer': make_buzzer,
    'speech': make_speech, 'music': make_music, 'sine': make_sine, 'beep': make_beep, 'silence': make_silence,
    'white_noise': colored_noise(0.0), 'pink_noise': colored_noise(1.0), 'brown_noise': colored_noise(2.0),
    'tv_babble': make_tv_babble, 'traffic': make_traffic, 'rain': make_rain, 'wind': make_wind,
    'phone_ring': make_phone_ring, 'ringtone': make_ringtone, 'doorbell': make_doorbell,
    'appliance_beep': make_appliance_beep, 'dog_bark': make_dog_bark, 'knock': make_knock, 'birds': make_birds,
    'vacuum': make_vacuum, 'notification': make_notification, 'electronic_ringtone': make_electronic_ringtone,
    'old_phone': make_old_phone, 'phone_vibrating': make_phone_vibrating, 'band_music': make_band_music,
    'kettle': make_kettle, 'whistling': make_whistling, 'kitchen_tones': make_kitchen_tones,
    'toy_game': make_toy_game, 'phone_tones': make_phone_tones,
}

# Scenes laid under an event.  None of them may hold an alarm: a positive's
# label must come from its event alone, and a negative must never hide one.
BACKGROUNDS = {
    'traffic': (make_traffic, 3), 'rain': (make_rain, 2), 'wind': (make_wind, 2), 'speech': (make_speech, 3),
    'tv_babble': (make_tv_babble, 3), 'music': (make_music, 3), 'household': (make_household, 3),
    'room_tone': (make_room_tone, 2),
}
OUTDOOR = {'siren', 'police_siren', 'ambulance', 'fire_engine', 'civil_defense', 'traffic', 'birds', 'wind', 'rain'}
ALONE = {'silence', 'white_noise', 'pink_noise', 'brown_noise'}


# ---------------------------------------------------------------- the event in its window

def cut(rng, x, mask, pulsed, long_clip):
    """Let the event start or stop inside the stretch.  A pulsed alarm's cut falls
    between pulses so that every pulse left is whole."""
    n = len(x)
    dur = n / SR
    if long_clip:
        span = rng.uniform(5.5, dur)
        a = rng.uniform(0, dur - span)
        b = a + span
    else:
        r = rng.random()
        a = rng.uniform(0, 2.2) if 0.6 < r < 0.8 or r > 0.93 else 0.0
        b = dur - rng.uniform(0, 2.2) if 0.8 < r else dur
    a, b = int(a * SR), int(b * SR)
    if pulsed:
        s, e = runs(mask)
        for i in range(len(s)):
            if s[i] < a < e[i] and e[i] - s[i] < 1.5 * SR:
                a = s[i]
            if s[i] < b < e[i] and e[i] - s[i] < 1.5 * SR:
                b = e[i]
    fade = int(rng.uniform(0.005, 0.05) * SR)
    env = np.zeros(n)
    env[a:b] = 1.0
    if a > 0:
        env[a:a + fade] *= np.linspace(0, 1, len(env[a:a + fade]))
    if b < n:
        env[max(a, b - fade):b] *= np.linspace(1, 0, len(env[max(a, b - fade):b]))
    inside = np.zeros(n, bool)
    inside[a:b] = True
    return x * env, mask & inside


def enough(mask, pulsed, long_clip):
    """Whether a positive's stretch shows its alarm clearly: two whole pulses (or
    2.5 s of continuous tone) in a window, and at least 5 s of presence in a clip."""
    s, e = runs(mask)
    if len(s) == 0:
        return False
    n = len(mask)
    if (e[-1] - s[0]) / SR < (5.0 if long_clip else 2.0):
        return False
    if pulsed:      # whole: clear of both edges, ring-out included, and a real pulse
        whole = np.sum((s > 0.01 * SR) & (e < n - 0.1 * SR) & (e - s > 0.03 * SR))
        return bool(whole >= 2 or (e - s).max() >= 2.5 * SR)
    return bool(mask.sum() >= (4.0 if long_clip else 2.0) * SR)


def draw_event(kind, rng, n, ctx):
    """The dry sound of a kind over n samples, and where it sounds."""
    long_clip = n > WIN
    for _ in range(50):
        x, mask = MAKERS[kind](rng, n, ctx)
        if kind not in POSITIVES:
            if kind == 'silence' or mask.sum() > 0.04 * SR:
                return x, mask
            continue
        x, mask = cut(rng, x, mask, kind in PULSED, long_clip)
        if enough(mask, kind in PULSED, long_clip):
            return x, mask
    raise RuntimeError(f'{kind}: no usable event in 50 draws')


def mix_at_snr(event, mask, background, snr_db):
    """Scale the background so the event's sounding parts stand snr_db above the
    background's rms; returns the mix and the scaled background."""
    p_event = np.mean(np.square(event[mask])) if mask.any() else np.mean(np.square(event))
    p_bg = np.mean(np.square(background))
    if p_bg <= 0 or p_event <= 0:
        return event + background, background
    bg = background * np.sqrt(p_event / (p_bg * 10 ** (snr_db / 10)))
    return event + bg, bg


def room(rng, y, outdoor_p):
    """A random acoustic: dry, outdoor (ground and building echoes, a faint long
    tail), or a room whose exponentially decaying noise tail loses its treble
    first, behind a handful of early reflections."""
    r = rng.random()
    if r < 0.12:
        return y
    if r < 0.12 + outdoor_p:
        h = np.zeros(int(rng.uniform(0.4, 1.2) * SR))
        h[0] = 1.0
        for _ in range(rng.integers(1, 5)):
            d = int(rng.uniform(0.004, 0.35) * SR)
            h[d] += rng.uniform(0.1, 0.5) * rng.choice([-1, 1])
        tt = t_axis(len(h))
        h += db(-rng.uniform(20, 35)) * noise(rng, len(h)) * np.exp(-6.9 * tt / rng.uniform(0.5, 2.0)) * (tt > 0.02)
    else:
        rt60 = rng.uniform(0.1, 1.2)
        L = int(rt60 * SR)
        tt = t_axis(L)
        nz = noise(rng, L)
        dark = lowpass(nz, rng.uniform(1500, 5000))
        h = dark * np.exp(-6.9 * tt / rt60) + (nz - dark) * np.exp(-6.9 * tt / (rt60 * rng.uniform(0.3, 0.7)))
        h *= np.clip(tt / rng.uniform(0.004, 0.02), 0, 1) ** 2
        h *= db(-rng.uniform(-8, 10)) / np.sqrt(np.sum(h ** 2))    # direct-to-reverberant ratio
        for _ in range(rng.integers(3, 9)):
            h[int(rng.uniform(0.002, min(0.03, rt60 / 3)) * SR)] += rng.uniform(0.15, 0.7) * rng.choice([-1, 1])
        h[0] += 1.0
    return signal.fftconvolve(y, h)[:len(y)]


def microphone(rng, y):
    """A cheap camera microphone: a gentle band-pass, a coloured response, now and
    then an automatic gain control pumping or a capsule driven into clipping."""
    y = highpass(y, log_uniform(rng, 60, 300), rng.integers(1, 3))
    y = lowpass(y, rng.uniform(4500, 7800), rng.integers(2, 5))
    if rng.random() < 0.5:
        y = peaking(y, rng.uniform(1500, 6000), rng.uniform(-4, 6), rng.uniform(0.7, 2))
    if rng.random() < 0.15:
        env = np.sqrt(smooth(y * y, rng.uniform(0.01, 0.1)) + 1e-12)
        thr = rms(y) * rng.uniform(0.7, 2)
        y = y * np.where(env > thr, (env / thr) ** (1 / rng.uniform(2, 6) - 1), 1.0)
    if rng.random() < 0.1:
        drive = rng.uniform(1.5, 4)
        y = np.tanh(drive * y / np.max(np.abs(y))) / np.tanh(drive)
    return y


def render(kind, rng, n, ctx):
    """One window (or clip) of a kind as floats, and what went into it."""
    x, mask = draw_event(kind, rng, n, ctx)
    info = {'kind': kind, 'event': x, 'mask': mask, 'background': None, 'bg': None, 'snr': None}
    if kind == 'silence':
        return x, info
    if rng.random() < 0.5:          # distance: air and walls take the treble first
        x = lowpass(x, log_uniform(rng, 1500, 7000))
        info['event'] = x
    bg_p = 1.0 if kind in POSITIVES else (0.1 if kind in ALONE else 0.6)
    y = x
    if rng.random() < bg_p:
        names = [k for k in BACKGROUNDS if k != kind]
        w = np.array([BACKGROUNDS[k][1] for k in names], float)
        name = names[rng.choice(len(names), p=w / w.sum())]
        bg = BACKGROUNDS[name][0](rng, n, ctx)[0]
        if kind in POSITIVES:
            snr = rng.uniform(-3, 0) if rng.random() < 0.12 else rng.uniform(0, 20)
        else:
            snr = rng.uniform(2, 20)
        y, bg = mix_at_snr(x, mask, bg, snr)
        info.update(background=name, bg=bg, snr=snr)
    y = room(rng, y, 0.45 if kind in OUTDOOR else 0.1)
    return microphone(rng, y), info


def to_int16(rng, y, kind):
    """Scale to a random peak between -45 and -3 dBFS, add the converter's own hiss
    and quantise; the peak limit keeps the output clear of clipping."""
    peak = np.max(np.abs(y))
    scale = db(rng.uniform(-45, -3)) * 32767 / peak if peak > 0 and kind != 'silence' else 0.0
    hiss = noise(rng, len(y), rng.uniform(0, 1)) * db(rng.uniform(-95, -72)) * 32767
    return np.clip(np.round(y * scale + hiss), -32767, 32767).astype(np.int16)


def window(kind, rng, n, ctx):
    y, _ = render(kind, rng, n, ctx)
    return to_int16(rng, y, kind)


# ---------------------------------------------------------------- the command

def file_rng(seed, part, kind, i):
    """The random stream of one file: SeedSequence(seed).spawn(...) along (part,
    0, kind, index), written out as its spawn key so no other file's count moves it."""
    key = (PARTS.index(part), 0, KINDS.index(kind), i)
    return np.random.default_rng(np.random.SeedSequence(seed, spawn_key=key))


def count_for(part, kind, train_n, eval_n):
    if part == 'eval':
        return eval_n
    return train_n if kind in POSITIVES else train_n // 2


def file_name(kind, i):
    return f's2_{kind}_{i:04d}.wav'


def run_job(job):
    out, part, kind, count, seed = job
    folder = os.path.join(out, part)
    ctx = Context(os.path.join(out, 'speech_' + part))
    n = WIN if part == 'train' else EVAL_LEN
    for i in range(count):
        path = os.path.join(folder, file_name(kind, i))
        if os.path.exists(path):
            continue
        audio = window(kind, file_rng(seed, part, kind, i), n, ctx)
        write_wav(path + '.part', audio)
        os.replace(path + '.part', path)
    return part, kind


def write_manifest(folder, kinds, count):
    path = os.path.join(folder, 'manifest.csv')
    with open(path + '.part', 'w', newline='') as f:
        w = csv.writer(f)
        w.writerow(['file', 'kind', 'target', 'reportable'])
        for kind in kinds:
            target = POSITIVES.get(kind, NEGATIVES.get(kind))
            for i in range(count(kind)):
                w.writerow([file_name(kind, i), kind, target, int(kind in POSITIVES)])
    os.replace(path + '.part', path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', required=True)
    ap.add_argument('--seed', type=int, default=0)
    ap.add_argument('--train-per-class', type=int, default=100)
    ap.add_argument('--eval-per-class', type=int, default=10)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    ap.add_argument('--kinds', nargs='+', choices=KINDS, metavar='KIND')
    args = ap.parse_args(argv)
    kinds = [k for k in KINDS if not args.kinds or k in args.kinds]
    for part in PARTS:
        os.makedirs(os.path.join(args.out, part), exist_ok=True)
        make_speech_corpus(os.path.join(args.out, 'speech_' + part), args.seed, part, jobs=args.jobs)
    jobs = [(args.out, part, kind, count_for(part, kind, args.train_per_class, args.eval_per_class), args.seed)
            for part in PARTS for kind in kinds]
    jobs.sort(key=lambda j: -j[3] * (WIN if j[1] == 'train' else EVAL_LEN))     # longest first
    with Pool(max(1, args.jobs)) as pool:
        for _ in pool.imap_unordered(run_job, jobs):
            pass
    for part in PARTS:
        write_manifest(os.path.join(args.out, part), kinds,
                       lambda k: count_for(part, k, args.train_per_class, args.eval_per_class))


if __name__ == '__main__':
    main()
