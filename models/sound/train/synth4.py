#!/usr/bin/python3
"""Synthetic home-camera sound events: alarms and sirens over household scenes.

Every file is drawn from its own random stream keyed by (seed, part, kind,
index), so the output does not depend on the number of worker processes or on
the order in which files are made.  Files are written under a temporary name
and renamed into place, and files already present are kept, so an interrupted
run can simply be started again.

    python3 synth4.py --out DIR --seed S --train-per-class N \
        --eval-per-class M --jobs J [--kinds K ...]
"""
import os

# One process is one worker: keep numerical libraries single threaded.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES  # noqa: E402
import synth_files  # noqa: E402
from synth_files import PARTS, part_len, stream  # noqa: E402,F401 (PARTS: the folders, for callers)

KINDS = list(POSITIVES) + list(NEGATIVES)
PREFIX = "s4_"
# Highest partial frequency any oscillator may produce (below Nyquist 8 kHz).
FMAX = 7600.0
# Kinds whose sound is made of separate beeps or strikes.
PULSED = ("smoke_detector", "fire_alarm", "alarm_clock", "ambulance", "buzzer")
OUTDOOR = ("siren", "police_siren", "ambulance", "fire_engine", "civil_defense")


# ------------------------------------------------------------ DSP basics --

def secs(n):
    return np.arange(int(n), dtype=np.float64) / SR


def _clampf(fc):
    return float(min(max(fc, 20.0), SR / 2 - 150.0))


def lowpass(x, fc, order=2):
    sos = signal.butter(order, _clampf(fc), "lowpass", fs=SR, output="sos")
    return signal.sosfilt(sos, x)


def highpass(x, fc, order=2):
    sos = signal.butter(order, _clampf(fc), "highpass", fs=SR, output="sos")
    return signal.sosfilt(sos, x)


def bandpass(x, lo, hi, order=2):
    lo, hi = _clampf(lo), _clampf(hi)
    if hi <= lo * 1.05:
        hi = min(lo * 1.2, SR / 2 - 100.0)
    sos = signal.butter(order, [lo, hi], "bandpass", fs=SR, output="sos")
    return signal.sosfilt(sos, x)


def peaking(x, fc, gain_db, q):
    """Second-order peaking equaliser (bilinear design)."""
    a = 10.0 ** (gain_db / 40.0)
    w = 2 * np.pi * _clampf(fc) / SR
    al = np.sin(w) / (2 * q)
    b = [1 + al * a, -2 * np.cos(w), 1 - al * a]
    d = [1 + al / a, -2 * np.cos(w), 1 - al / a]
    return signal.lfilter(b, d, x)


def resonators(x, freqs, qs, gains):
    """Parallel bank of two-pole resonators (formants, body modes)."""
    out = np.zeros(len(x))
    for f, q, g in zip(freqs, qs, gains):
        if f >= SR / 2 - 200:
            continue
        b, a = signal.iirpeak(f, q, fs=SR)
        out += g * signal.lfilter(b, a, x)
    return out


def smooth(x, ms):
    """Smooth a control signal with a Hann kernel of the given length."""
    k = int(SR * ms / 1000.0)
    if k < 3:
        return x
    w = np.hanning(k)
    return signal.fftconvolve(x, w / w.sum(), mode="same")


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)) + 1e-20))


def norm(x):
    return x / rms(x)


def colored(rng, n, slope):
    """Noise with power spectrum ~ f**slope (0 white, -1 pink, -2 brown)."""
    n = int(n)
    spectrum = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.fft.rfftfreq(n, 1.0 / SR)
    spectrum *= np.maximum(f, 10.0) ** (slope / 2.0)
    spectrum[0] = 0
    return norm(np.fft.irfft(spectrum, n))


def wave_table(amps, size=4096):
    ph = np.arange(size) * (2 * np.pi / size)
    tab = np.zeros(size + 1)
    for k, a in enumerate(amps, 1):
        if a:
            tab[:size] += a * np.sin(k * ph)
    tab[size] = tab[0]
    return tab


def osc(freq, n, amps, ph0=0.0):
    """Band-limited periodic oscillator following a frequency track.

    ``amps`` are harmonic amplitudes (first = fundamental); harmonics that
    would pass FMAX at the highest frequency of the track are dropped."""
    n = int(n)
    f = np.broadcast_to(np.asarray(freq, dtype=np.float64), (n,))
    top = float(f.max()) if n else 1.0
    nh = max(1, int(FMAX // max(top, 1.0)))
    tab = wave_table(list(amps)[:nh])
    size = len(tab) - 1
    ph = (np.cumsum(f) / SR + ph0) % 1.0
    return np.interp(ph * size, np.arange(size + 1), tab)


def square_amps(k=60):
    return [1.0 / i if i % 2 else 0.0 for i in range(1, k)]


def saw_amps(k=60):
    return [1.0 / i for i in range(1, k)]


def strikes(n, times, amps, partials, length):
    """Struck object: a decaying partial sum placed at each strike time.

    partials: list of (frequency, amplitude, decay seconds)."""
    n = int(n)
    lg = int(min(length, n / SR) * SR)
    t = secs(lg)
    grain = np.zeros(lg)
    for f, a, d in partials:
        if f < FMAX:
            grain += a * np.exp(-t / d) * np.sin(2 * np.pi * f * t)
    grain *= np.minimum(1.0, t * SR / 8.0)
    imp = np.zeros(n)
    for tm, a in zip(times, amps):
        i = int(round(tm * SR))
        if 0 <= i < n:
            imp[i] += a
    return signal.fftconvolve(imp, grain)[:n]


# ---------------------------------------------------------------- patterns --

def cycle_ons(rng, n, pattern, phase):
    """On-intervals (start, duration) in seconds for a repeating on/off cycle.

    With ``phase`` the cycle starts at a random point; otherwise the first
    sound starts within the first 0.15 s."""
    cyc = sum(a + b for a, b in pattern)
    t = -rng.uniform(0.0, cyc) if phase else rng.uniform(0.0, 0.15)
    end = n / SR
    ons = []
    while t < end:
        for on, off in pattern:
            if t + on > 0 and t < end:
                ons.append((t, on))
            t += on + off
    return ons


def gate_of(n, ons, ramp_ms=4.0):
    """Smoothed 0/1 gate and the number of on-intervals wholly inside."""
    n = int(n)
    g = np.zeros(n)
    whole = 0
    for s, d in ons:
        a, b = int(round(s * SR)), int(round((s + d) * SR))
        if a >= 0 and b <= n:
            whole += 1
        g[max(a, 0):max(min(b, n), 0)] = 1.0
    return np.clip(smooth(g, ramp_ms), 0.0, 1.0), whole


def pick(rng, options, weights=None):
    if weights is None:
        return options[int(rng.integers(len(options)))]
    p = np.asarray(weights, dtype=np.float64)
    return options[int(rng.choice(len(options), p=p / p.sum()))]


# --------------------------------------------------------------- positives --

def piezo_tone(rng, n, f0):
    """Piezo transducer: strong fundamental, weak overtone, detuned twin."""
    t = secs(n)
    f = np.full(int(n), f0)
    if rng.random() < 0.3:
        f = f * (1 + rng.uniform(0.003, 0.02) * np.sin(2 * np.pi * rng.uniform(4, 30) * t))
    x = osc(f, n, [1.0, rng.uniform(0.05, 0.35), rng.uniform(0.0, 0.15)])
    if rng.random() < 0.7:
        x += rng.uniform(0.1, 0.5) * np.sin(2 * np.pi * f0 * (1 + rng.uniform(0.002, 0.012)) * t)
    return x


def smoke_detector(rng, n, phase):
    f0 = rng.uniform(3000, 3500) if rng.random() < 0.6 else rng.uniform(2700, 4300)
    design = pick(rng, ["t3", "t4", "continuous", "fast", "pair"], [4, 2, 1, 2, 1.5])
    ramp = rng.uniform(2, 12)
    if design == "continuous":
        return piezo_tone(rng, n, f0), None
    if design == "t4":
        # Four-beep carbon-monoxide group; the pause is kept short enough
        # that a window holds more than one group.
        on = rng.uniform(0.07, 0.13)
        pat = [(on, on)] * 3 + [(on, rng.uniform(1.2, 2.6))]
    elif design == "fast":
        pat = [(rng.uniform(0.05, 0.25), rng.uniform(0.05, 0.3))]
    else:
        on, off = rng.uniform(0.4, 0.6), rng.uniform(0.4, 0.6)
        pat = [(on, off), (on, off), (on, rng.uniform(1.3, 1.8))]
    g, count = gate_of(n, cycle_ons(rng, n, pat, phase), ramp)
    x = piezo_tone(rng, n, f0) * g
    if design == "pair":
        # An interlinked unit in another room, slightly detuned and late.
        lag = int(rng.uniform(0.05, 1.2) * SR)
        g2, _ = gate_of(n, cycle_ons(rng, n, pat, True), ramp)
        other = piezo_tone(rng, n, f0 * rng.uniform(0.93, 1.07)) * g2
        x = x + rng.uniform(0.2, 0.6) * lowpass(np.roll(other, lag), rng.uniform(1500, 4000))
    return x, count


def bell_partials(rng, f, decay):
    ratios = [1.0, 2.32, 4.25, 6.63, 9.38]
    amps = [1.0, 0.7, 0.45, 0.3, 0.15]
    return [(f * r * rng.uniform(0.98, 1.02), a * rng.uniform(0.6, 1.2),
             decay * rng.uniform(0.5, 1.0) / (1 + 0.4 * i))
            for i, (r, a) in enumerate(zip(ratios, amps))]


def ringing(rng, n, rate, gate, partials, jitter=0.08):
    """Clapper or hammer striking at a given rate while ``gate`` is open."""
    times, amps, t = [], [], rng.uniform(0, 1.0 / rate)
    while t < n / SR:
        i = min(int(t * SR), int(n) - 1)
        if gate[i] > 0.5:
            times.append(t)
            amps.append(rng.uniform(0.7, 1.0))
        t += (1.0 / rate) * (1 + rng.uniform(-jitter, jitter))
    return strikes(n, times, amps, partials, 1.5)


def sweep_track(n, ons, flo, fhi, curve):
    """Frequency rising flo -> fhi during each on-interval."""
    f = np.full(int(n), flo)
    t = secs(n)
    for s, d in ons:
        m = (t >= s) & (t < s + d)
        u = (t[m] - s) / d
        f[m] = flo * (fhi / flo) ** (u ** curve)
    return f


def fire_alarm(rng, n, phase):
    design = pick(rng, ["bell", "bell_t3", "whoop", "slow_whoop", "two_tone",
                        "sweep", "horn_t3", "horn"], [3, 1.5, 2, 1, 2, 1.5, 2, 1])
    if design in ("bell", "bell_t3"):
        f = rng.uniform(450, 1300)
        if design == "bell":
            ons, count = [(0.0, n / SR)], None
        else:
            on, off = rng.uniform(0.4, 0.6), rng.uniform(0.4, 0.6)
            ons = cycle_ons(rng, n, [(on, off), (on, off), (on, rng.uniform(1.3, 1.8))], phase)
        g, whole = gate_of(n, ons)
        if design == "bell":
            whole = None
        # A coded bell is damped so its rings stay apart.
        decay = rng.uniform(0.2, 0.6) if design == "bell" else rng.uniform(0.06, 0.15)
        x = ringing(rng, n, rng.uniform(12, 25), g, bell_partials(rng, f, decay))
        return x, whole
    if design in ("whoop", "slow_whoop"):
        if design == "whoop":
            pat = [(rng.uniform(0.4, 1.0), rng.uniform(0.05, 0.3))]
        else:
            pat = [(rng.uniform(2.5, 4.0), rng.uniform(0.1, 0.4))]
        ons = cycle_ons(rng, n, pat, phase)
        g, count = gate_of(n, ons, 6.0)
        f = sweep_track(n, ons, rng.uniform(400, 650), rng.uniform(1000, 1500), rng.uniform(0.6, 1.4))
        x = osc(f, n, square_amps()) * g
        return x, (count if design == "whoop" else None)
    if design == "two_tone":
        f1 = rng.uniform(450, 1000)
        f2 = f1 * rng.uniform(1.15, 1.4)
        step = rng.uniform(0.15, 0.5)
        sel = (np.floor(secs(n) / step + rng.random()) % 2).astype(bool)
        f = smooth(np.where(sel, f2, f1), 8)
        return osc(f, n, pick(rng, [square_amps(), saw_amps()])), None
    if design == "sweep":
        lo = rng.uniform(600, 900)
        hi = lo * rng.uniform(1.15, 1.5)
        u = (secs(n) * rng.uniform(1.0, 7.0) + rng.random()) % 1.0
        return osc(lo + (hi - lo) * u, n, square_amps()), None
    # Horn sounders: low buzzy tone or a high piercing one.
    f0 = rng.uniform(420, 620) if rng.random() < 0.6 else rng.uniform(2400, 3200)
    t = secs(n)
    x = osc(f0, n, saw_amps()) * (1 + 0.3 * np.sin(2 * np.pi * rng.uniform(40, 120) * t))
    x = np.tanh(2.0 * norm(x))
    if design == "horn":
        return x, None
    on, off = rng.uniform(0.4, 0.6), rng.uniform(0.4, 0.6)
    g, count = gate_of(n, cycle_ons(rng, n, [(on, off), (on, off), (on, rng.uniform(1.3, 1.8))], phase))
    return x * g, count


def siren_track(rng, n, mode, flo, fhi, cycle=None):
    """Instantaneous frequency for the classic electronic siren tones."""
    t = secs(n)
    if mode == "hilo":
        step = cycle if cycle else rng.uniform(0.4, 0.9)
        sel = (np.floor(t / step + rng.random()) % 2).astype(bool)
        return smooth(np.where(sel, fhi, flo), rng.uniform(8, 40))
    if mode == "mech":
        # Rotor spinning up, held, released to coast down, spun up again.
        f = np.zeros(int(n))
        level, k = rng.uniform(0.0, 0.6), 0
        while k < n:
            dur = int(rng.uniform(1.5, 5.0) * SR)
            up = rng.random() < 0.6 or level < 0.5
            tau = rng.uniform(0.8, 2.5) if up else rng.uniform(1.5, 4.0)
            seg = secs(min(dur, int(n) - k))
            target = rng.uniform(0.9, 1.0) if up else rng.uniform(0.35, 0.7)
            f[k:k + len(seg)] = target + (level - target) * np.exp(-seg / tau)
            level = f[k + len(seg) - 1]
            k += len(seg)
        return flo * 0.4 + (fhi - flo * 0.4) * f
    if cycle is None:
        cycle = {"wail": rng.uniform(2.5, 6.0), "yelp": rng.uniform(0.15, 0.45),
                 "phaser": rng.uniform(0.06, 0.12)}[mode]
    r = rng.uniform(0.3, 0.65)
    p = (t / cycle + rng.random()) % 1.0
    s = np.where(p < r, np.sin(p / r * np.pi / 2), np.cos((p - r) / (1 - r) * np.pi / 2))
    return flo + (fhi - flo) * s


def switching_track(rng, n, flo, fhi):
    """Driver switching between wail and yelp every few seconds."""
    f = np.zeros(int(n))
    k = 0
    while k < n:
        m = min(int(rng.uniform(1.5, 5.0) * SR), int(n) - k)
        f[k:k + m] = siren_track(rng, m, pick(rng, ["wail", "yelp", "phaser"]), flo, fhi)
        k += m
    return smooth(f, 15)


def electronic_siren(rng, n, f):
    x = osc(f, n, pick(rng, [square_amps(), saw_amps(), [1, 0.3, 0.5, 0.1, 0.3]]))
    return bandpass(np.tanh(1.5 * x), rng.uniform(300, 500), rng.uniform(3500, 6000))


def mechanical_siren(rng, n, f, rotors=1):
    t = secs(n)
    x = np.zeros(int(n))
    for k in range(rotors):
        ratio = 1.0 if k == 0 else pick(rng, [1.2, 1.25, 1.33, 1.5])
        x += osc(f * ratio, n, [1, 0.6, 0.4, 0.25, 0.15, 0.1, 0.06])
    wobble = 1 + 0.1 * np.sin(2 * np.pi * rng.uniform(3, 9) * t)
    hiss = lowpass(colored(rng, n, 0), 3000) * 0.08
    return lowpass(x * wobble + hiss * (f / f.max()), rng.uniform(2500, 5000))


def air_horn(rng, n):
    """A few truck air-horn blasts laid over a siren."""
    f0 = rng.uniform(230, 360)
    x = sum(osc(f0 * r * rng.uniform(0.99, 1.01), n, saw_amps()) for r in (1.0, 1.26, 1.5))
    ons, t = [], rng.uniform(0.0, 1.5)
    while t < n / SR:
        d = rng.uniform(0.3, 1.4)
        ons.append((t, d))
        t += d + rng.uniform(0.2, 3.0)
    g, _ = gate_of(n, ons, 20)
    return np.tanh(1.5 * norm(x)) * g


def siren(rng, n, phase):
    mode = pick(rng, ["wail", "yelp", "hilo", "phaser", "switch", "mech"], [3, 2, 2, 1, 2, 1])
    flo, fhi = rng.uniform(500, 800), rng.uniform(1200, 1800)
    if mode == "mech":
        return mechanical_siren(rng, n, siren_track(rng, n, mode, flo, fhi)), None
    f = switching_track(rng, n, flo, fhi) if mode == "switch" else siren_track(rng, n, mode, flo, fhi)
    return electronic_siren(rng, n, f), None


def vehicle_track(rng, n, mode, hilo, sweep):
    """A vehicle siren's pitch: two-tone from hilo = (low range, ratio range, note
    length range), anything else swept between the ranges of sweep = (low, high)."""
    if mode == "hilo":
        (lo_a, lo_b), (r_a, r_b), (d_a, d_b) = hilo
        flo = rng.uniform(lo_a, lo_b)
        return siren_track(rng, n, mode, flo, flo * rng.uniform(r_a, r_b), rng.uniform(d_a, d_b))
    flo, fhi = rng.uniform(*sweep[0]), rng.uniform(*sweep[1])
    return switching_track(rng, n, flo, fhi) if mode == "switch" else siren_track(rng, n, mode, flo, fhi)


def police_siren(rng, n, phase):
    mode = pick(rng, ["wail", "yelp", "phaser", "switch", "hilo"], [3, 3, 1, 3, 2])
    f = vehicle_track(rng, n, mode, ((400, 620), (1.3, 1.5), (0.35, 0.8)), ((580, 780), (1300, 1700)))
    x = norm(electronic_siren(rng, n, f))
    if rng.random() < 0.25:
        # Low-frequency "rumbler" following the main tone.
        x += rng.uniform(0.3, 0.8) * norm(lowpass(osc(f / 4, n, [1, 0.5, 0.3]), 400))
    if rng.random() < 0.15:
        x += rng.uniform(0.3, 0.8) * air_horn(rng, n)
    return x, None


def ambulance(rng, n, phase):
    mode = pick(rng, ["hilo", "yelp", "wail", "switch"], [5, 2, 2, 1])
    f = vehicle_track(rng, n, mode, ((550, 950), (1.2, 1.4), (0.4, 0.8)), ((550, 800), (1200, 1700)))
    return electronic_siren(rng, n, f), None


def fire_engine(rng, n, phase):
    mode = pick(rng, ["mech", "wail_horn", "hilo"], [3, 2, 2])
    if mode == "mech":
        f = siren_track(rng, n, "mech", rng.uniform(500, 700), rng.uniform(900, 1400))
        x = norm(mechanical_siren(rng, n, f))
        if rng.random() < 0.6:
            x += rng.uniform(0.4, 1.0) * air_horn(rng, n)
        return x, None
    if mode == "hilo":
        flo = rng.uniform(350, 520)
        f = siren_track(rng, n, "hilo", flo, flo * rng.uniform(1.3, 1.42), rng.uniform(0.6, 1.5))
        return electronic_siren(rng, n, f), None
    f = siren_track(rng, n, "wail", rng.uniform(500, 700), rng.uniform(1100, 1500))
    return norm(electronic_siren(rng, n, f)) + rng.uniform(0.4, 1.0) * air_horn(rng, n), None


def civil_defense(rng, n, phase):
    t = secs(n)
    base = rng.uniform(330, 650)
    design = pick(rng, ["steady", "wavering", "rise_fall"])
    if design == "steady":
        u = 1 - np.exp(-(t + rng.uniform(0, 8)) / rng.uniform(2.0, 5.0))
    elif design == "wavering":
        u = 0.8 + 0.2 * np.sin(2 * np.pi * t / rng.uniform(6, 14) + rng.uniform(0, 6.3))
    else:
        u = 0.55 + 0.45 * np.sin(2 * np.pi * t / rng.uniform(10, 25) + rng.uniform(0, 6.3))
    f = base * np.maximum(u, 0.3)
    rotors = 2 if rng.random() < 0.4 else 1
    x = mechanical_siren(rng, n, f, rotors)
    # Rotating horn: the level swells as it points toward the listener.
    x *= 1 - rng.uniform(0.0, 0.5) * (0.5 + 0.5 * np.sin(2 * np.pi * t / rng.uniform(5, 15)))
    return x, None


def alarm_clock(rng, n, phase):
    design = pick(rng, ["single", "double", "quad", "accelerating", "twin_bell",
                        "melody", "radio_buzz"], [2, 2, 2, 1.5, 2, 1.5, 1.5])
    if design == "twin_bell":
        f1 = rng.uniform(1100, 2600)
        f2 = f1 * rng.uniform(1.1, 1.45)
        if rng.random() < 0.6:
            ons, count = [(0.0, n / SR)], None
        else:
            ons = cycle_ons(rng, n, [(rng.uniform(0.4, 1.0), rng.uniform(0.15, 0.5))], phase)
            count = 0
        g, whole = gate_of(n, ons)
        rate = rng.uniform(14, 30)
        parts = lambda f: [(f, 1.0, 0.25), (f * 2.76, 0.5, 0.08), (f * 5.4, 0.25, 0.04)]
        x = ringing(rng, n, rate / 2, g, parts(f1)) + ringing(rng, n, rate / 2, g, parts(f2))
        x += 0.15 * bandpass(colored(rng, n, 0), 2000, 6000) * g
        return x, (None if count is None else whole)
    if design == "melody":
        notes = [440.0 * 2 ** (s / 12.0) for s in rng.choice([0, 2, 4, 5, 7, 9, 12, 14, 16], 6)]
        k = int(rng.integers(3, 7))
        dur = rng.uniform(0.1, 0.25)
        pat = [(dur, dur * 0.2)] * (k - 1) + [(dur, rng.uniform(0.3, 0.9))]
        ons = cycle_ons(rng, n, pat, phase)
        g, count = gate_of(n, ons, 5)
        f = np.full(int(n), notes[0])
        t = secs(n)
        for j, (s, d) in enumerate(ons):
            f[(t >= s) & (t < s + d * 1.2)] = notes[j % k % len(notes)] * 2
        return osc(f, n, [1, 0.3, 0.1]) * g, count
    if design == "radio_buzz":
        x = np.tanh(3 * osc(rng.uniform(300, 600), n, square_amps()))
        if rng.random() < 0.3:
            return x, None
        pat = [(rng.uniform(0.3, 0.7), rng.uniform(0.2, 0.5))]
        g, count = gate_of(n, cycle_ons(rng, n, pat, phase))
        return x * g, count
    f0 = rng.uniform(2000, 4000)
    b = rng.uniform(0.05, 0.1)
    if design == "single":
        ons = cycle_ons(rng, n, [(rng.uniform(0.08, 0.3), rng.uniform(0.2, 0.8))], phase)
    elif design == "double":
        ons = cycle_ons(rng, n, [(b, b), (b, rng.uniform(0.4, 0.9))], phase)
    elif design == "quad":
        ons = cycle_ons(rng, n, [(b, b)] * 3 + [(b, rng.uniform(0.4, 0.9))], phase)
    else:
        ons, t, gap = [], rng.uniform(0.0, 0.15), rng.uniform(0.7, 1.2)
        while t < n / SR:
            ons.append((t, b))
            t += b + gap
            gap = max(0.08, gap * rng.uniform(0.8, 0.92))
    g, count = gate_of(n, ons, 3)
    return osc(f0, n, [1, 0, rng.uniform(0.1, 0.35), 0, rng.uniform(0.0, 0.15)]) * g, count


def buzzer(rng, n, phase):
    design = pick(rng, ["harsh", "door", "gameshow", "industrial"])
    t = secs(n)
    if design == "harsh":
        x = np.tanh(rng.uniform(1.5, 5) * osc(rng.uniform(100, 600), n,
                                              pick(rng, [square_amps(), saw_amps()])))
        pat = [(rng.uniform(0.2, 1.0), rng.uniform(0.1, 0.6))]
    elif design == "door":
        f0 = pick(rng, [100.0, 120.0]) * rng.uniform(0.99, 1.01)
        rattle = 1 + 0.5 * lowpass(colored(rng, n, 0), 300)
        x = np.tanh(3 * osc(f0, n, saw_amps()) * rattle)
        x = peaking(x, rng.uniform(800, 2500), 8, 2)
        pat = [(rng.uniform(0.4, 1.0), rng.uniform(0.15, 0.5))]
    elif design == "gameshow":
        f0 = rng.uniform(110, 260)
        x = sum(osc(f0 * r, n, saw_amps()) for r in (1.0, rng.uniform(1.03, 1.08), 1.5))
        x = np.tanh(2 * norm(x)) * (1 + 0.2 * np.sin(2 * np.pi * 6 * t))
        pat = [(rng.uniform(0.5, 1.1), rng.uniform(0.1, 0.4))]
    else:
        x = np.tanh(2 * osc(rng.uniform(300, 600), n, square_amps()))
        pat = [(rng.uniform(0.1, 0.4), rng.uniform(0.1, 0.4))]
    if rng.random() < 0.3:
        return x, None
    g, count = gate_of(n, cycle_ons(rng, n, pat, phase), 5)
    return x * g, count


# --------------------------------------------------------------- negatives --

VOWELS = [(730, 1090, 2440), (270, 2290, 3010), (300, 870, 2240), (530, 1840, 2480),
          (570, 840, 2410), (660, 1720, 2410), (490, 1350, 1690), (440, 1020, 2240)]


def speech(rng, n, voice=None):
    """Formant-synthesised talker: voiced syllables, fricatives and pauses."""
    n = int(n)
    voice = voice or pick(rng, ["m", "f", "c"], [4, 4, 1])
    base = {"m": rng.uniform(85, 145), "f": rng.uniform(165, 255), "c": rng.uniform(240, 340)}[voice]
    scale = {"m": 1.0, "f": 1.15, "c": 1.3}[voice]
    drift = smooth(rng.standard_normal(n), 250)
    f0 = base * (1 + 1.5 * drift / (np.abs(drift).max() + 1e-9) * 0.15)
    src = osc(f0, n, [1.0 / k ** 1.3 for k in range(1, 60)])
    noise = colored(rng, n, 0)
    out = np.zeros(n)
    pos = int(rng.uniform(0, 0.4) * SR)
    while pos < n:
        words = int(rng.integers(3, 10))
        for _ in range(words):
            d = int(rng.uniform(0.1, 0.3) * SR)
            if pos + d > n:
                break
            env = np.hanning(d) ** 0.7 * rng.uniform(0.5, 1.0)
            v = VOWELS[int(rng.integers(len(VOWELS)))]
            seg = src[pos:pos + d] * env
            out[pos:pos + d] += resonators(seg, [f * scale for f in v], [6, 10, 12], [1.0, 0.6, 0.3])
            if rng.random() < 0.45:
                c = int(rng.uniform(0.02, 0.09) * SR)
                lo = rng.uniform(1500, 4000)
                fr = bandpass(noise[pos:pos + c], lo, lo * 1.8) * np.hanning(c) * rng.uniform(0.05, 0.3)
                out[pos:pos + c] += fr
            pos += d + int(rng.uniform(0.0, 0.06) * SR)
        pos += int(rng.uniform(0.15, 0.7) * SR)
    return out + 1e-4 * noise


def note_wave(rng, f, d, timbre):
    n = int(d * SR)
    t = secs(n)
    if timbre == "pluck":
        x = sum((0.8 ** k) * np.exp(-t * (2 + k * 1.5)) * np.sin(2 * np.pi * f * (k + 1) * t)
                for k in range(6) if f * (k + 1) < FMAX)
    elif timbre == "piano":
        x = sum((1.0 / (k + 1)) * np.exp(-t * (1.5 + k)) *
                np.sin(2 * np.pi * f * (k + 1) * np.sqrt(1 + 0.0004 * (k + 1) ** 2) * t)
                for k in range(8) if f * (k + 1) < FMAX)
    elif timbre == "pad":
        x = osc(f, n, [1, 0.5, 0.3, 0.2, 0.1]) * np.minimum(1, t / 0.15)
    elif timbre == "marimba":
        x = np.exp(-t * 7) * (np.sin(2 * np.pi * f * t) + 0.3 * np.sin(2 * np.pi * f * 3.9 * t))
    else:  # simple FM electric-piano
        mod = np.exp(-t * 4) * 1.5 * np.sin(2 * np.pi * f * t)
        x = np.exp(-t * 2.5) * np.sin(2 * np.pi * f * t + mod)
    x = np.asarray(x, dtype=np.float64)
    rel = min(len(x), int(0.02 * SR))
    if rel:
        x[-rel:] *= np.linspace(1, 0, rel)
    return x


def place(out, x, at):
    at = int(at)
    if at >= len(out) or at + len(x) <= 0:
        return
    a, b = max(at, 0), min(at + len(x), len(out))
    out[a:b] += x[a - at:b - at]


SCALES = [[0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 10], [0, 2, 4, 7, 9], [0, 3, 5, 7, 10]]


def melody_notes(rng, root, count):
    scale = pick(rng, SCALES)
    degree = int(rng.integers(0, len(scale)))
    out = []
    for _ in range(count):
        degree = int(np.clip(degree + rng.integers(-2, 3), 0, 2 * len(scale) - 1))
        semis = scale[degree % len(scale)] + 12 * (degree // len(scale))
        out.append(root * 2 ** (semis / 12.0))
    return out


def music(rng, n):
    """Melody over chords, sometimes with bass and light drums."""
    n = int(n)
    out = np.zeros(n)
    beat = 60.0 / rng.uniform(65, 160)
    root = 110.0 * 2 ** (int(rng.integers(0, 12)) / 12.0)
    lead, comp = pick(rng, ["pluck", "piano", "fm", "pad", "marimba"]), pick(rng, ["piano", "pad", "pluck"])
    t = 0.0
    while t < n / SR:
        chord = root * 2 ** (pick(rng, [0, 5, 7, 9, -3]) / 12.0)
        for r in (1.0, 1.26, 1.5):
            place(out, 0.3 * note_wave(rng, chord * r * 2, beat * 4, comp), t * SR)
        t += beat * 4
    t = 0.0
    notes = melody_notes(rng, root * 4, 64)
    j = 0
    while t < n / SR:
        d = beat * pick(rng, [0.5, 1, 1, 2])
        if rng.random() < 0.85:
            place(out, 0.5 * note_wave(rng, notes[j % 64], d * 1.1, lead), t * SR)
        j += 1
        t += d
    if rng.random() < 0.5:
        out += 0.5 * drums(rng, n, beat, light=True)
    return out


def drums(rng, n, beat, light=False):
    out = np.zeros(int(n))
    kl = int(0.25 * SR)
    tk = secs(kl)
    kick = np.sin(2 * np.pi * (50 * tk + 60 * (1 - np.exp(-tk * 30)) / 30)) * np.exp(-tk * 12)
    sn = int(0.18 * SR)
    snare = colored(rng, sn, 0) * np.exp(-secs(sn) * 20) * 0.5 + \
        0.3 * np.sin(2 * np.pi * 190 * secs(sn)) * np.exp(-secs(sn) * 25)
    hl = int(0.05 * SR)
    hat = highpass(colored(rng, hl, 0), 6000) * np.exp(-secs(hl) * 80) * 0.3
    t, k = 0.0, 0
    while t < n / SR:
        if k % 2 == 0:
            place(out, kick, t * SR)
        else:
            place(out, snare, t * SR)
        if not light or rng.random() < 0.5:
            place(out, hat, (t + beat / 2) * SR)
            place(out, hat, t * SR)
        t += beat
        k += 1
    return out


def band_music(rng, n):
    """Drums, bass, distorted guitar chords and a lead line."""
    n = int(n)
    beat = 60.0 / rng.uniform(90, 170)
    root = 82.4 * 2 ** (int(rng.integers(0, 7)) / 12.0)
    out = drums(rng, n, beat)
    bass = np.zeros(n)
    gtr = np.zeros(n)
    t = 0.0
    while t < n / SR:
        r = root * 2 ** (pick(rng, [0, 3, 5, 7, 10]) / 12.0)
        d = beat * 2
        m = int(d * SR)
        env = np.exp(-secs(m) * 1.5)
        place(bass, osc(r, m, saw_amps(12)) * env, t * SR)
        chord = osc(r * 2, m, saw_amps(30)) + osc(r * 3, m, saw_amps(20))
        place(gtr, np.tanh(4 * chord) * np.minimum(1, secs(m) / 0.01), t * SR)
        t += d
    out = out + 0.6 * lowpass(bass, 400) + 0.35 * lowpass(gtr, 3500)
    lead = np.zeros(n)
    t, notes = 0.0, melody_notes(rng, root * 4, 64)
    for j in range(64):
        if t >= n / SR:
            break
        d = beat * pick(rng, [0.5, 1, 2])
        place(lead, 0.3 * note_wave(rng, notes[j], d, "pad"), t * SR)
        t += d
    out += lead
    return np.tanh(1.2 * norm(out)) if rng.random() < 0.5 else out


def tv_babble(rng, n):
    n = int(n)
    x = norm(speech(rng, n))
    if rng.random() < 0.6:
        x += rng.uniform(0.4, 1.0) * norm(speech(rng, n))
    if rng.random() < 0.6:
        x += rng.uniform(0.1, 0.5) * norm(music(rng, n))
    if rng.random() < 0.2:
        # Audience laughter: many short noisy voiced bursts.
        x += 0.4 * norm(bandpass(colored(rng, n, -1), 300, 3000)) * smooth(
            (rng.random(n) < 0.0005).astype(float), 300) * 20
    return bandpass(x, rng.uniform(120, 300), rng.uniform(4000, 7000))


def sine(rng, n):
    f = float(np.exp(rng.uniform(np.log(60), np.log(7000))))
    if 2600 < f < 4400:
        f = f * 0.6 if rng.random() < 0.5 else f * 1.7
    t = secs(n)
    if rng.random() < 0.2:
        f = f * (1 + rng.uniform(-0.3, 0.3) * t / t[-1])
        return osc(f, n, [1])
    return np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3))


def beep(rng, n):
    """One to three isolated beeps, not in a repeating pattern."""
    n = int(n)
    out = np.zeros(n)
    count = int(rng.integers(1, 4))
    f = rng.uniform(500, 2500) if rng.random() < 0.75 else rng.uniform(4500, 6500)
    starts = np.sort(rng.uniform(0, max(n / SR - 0.7, 0.1), count))
    for s in starts:
        d = rng.uniform(0.08, 0.6)
        m = int(d * SR)
        w = np.sin(2 * np.pi * f * secs(m)) * np.minimum(1, np.minimum(secs(m), secs(m)[::-1]) / 0.004)
        place(out, w, s * SR)
    return out


def silence(rng, n):
    return np.zeros(int(n))


def white_noise(rng, n):
    return colored(rng, n, 0.0)


def pink_noise(rng, n):
    return colored(rng, n, -1.0)


def brown_noise(rng, n):
    return colored(rng, n, -2.0)


def traffic(rng, n):
    n = int(n)
    t = secs(n)
    out = 0.4 * lowpass(colored(rng, n, -1.5), rng.uniform(300, 1200))
    cars = int(rng.poisson(0.5 * n / SR))
    for _ in range(cars):
        c = rng.uniform(-2, n / SR + 2)
        w = rng.uniform(0.8, 3.0)
        env = np.exp(-0.5 * ((t - c) / w) ** 2)
        tyre = bandpass(colored(rng, n, -1), 200, rng.uniform(1500, 4000))
        eng = osc(rng.uniform(30, 110) * (1 + 0.05 * np.tanh((c - t) / w)), n, saw_amps(15))
        out += rng.uniform(0.5, 2.0) * env * (tyre + 0.3 * lowpass(eng, 800))
    return out


def rain(rng, n):
    n = int(n)
    bed = highpass(colored(rng, n, -1), rng.uniform(300, 1500))
    rate = rng.uniform(50, 800)
    drops = (rng.random(n) < rate / SR) * rng.exponential(1.0, n)
    f = rng.uniform(1500, 5000)
    drops = resonators(drops, [f, f * 1.7], [3, 4], [1.0, 0.5])
    out = rng.uniform(0.3, 1.0) * bed + norm(drops) * rng.uniform(0.3, 1.0)
    if rng.random() < 0.3:
        out += 0.5 * lowpass(norm(drops), 600)
    return out


def wind(rng, n):
    n = int(n)
    gust = smooth(rng.standard_normal(n), rng.uniform(400, 1500))
    gust = 0.3 + np.abs(gust) / (np.abs(gust).max() + 1e-9)
    x = lowpass(colored(rng, n, -2), rng.uniform(300, 1200)) * gust
    if rng.random() < 0.4:
        c = rng.uniform(250, 900)
        x += 0.3 * bandpass(colored(rng, n, 0), c * 0.7, c * 1.5) * gust ** 2
    return x


def bell_phone(rng, n, cadence):
    f = rng.uniform(700, 1100)
    ons = cycle_ons(rng, n, cadence, True)
    g, _ = gate_of(n, ons)
    parts = lambda fb: [(fb, 1.0, 0.3), (fb * 2.2, 0.4, 0.12), (fb * 3.7, 0.2, 0.06)]
    rate = rng.uniform(18, 25)
    x = ringing(rng, n, rate / 2, g, parts(f)) + ringing(rng, n, rate / 2, g, parts(f * rng.uniform(1.08, 1.3)))
    return x + 0.1 * bandpass(colored(rng, n, 0), 1500, 5000) * g


CADENCES = {"us": [(2.0, 4.0)], "uk": [(0.4, 0.2), (0.4, 2.0)], "eu": [(1.0, 4.0)],
            "short": [(1.0, 1.0)]}


def trill(rng, n, cadence):
    f1 = rng.uniform(700, 1300)
    f2 = f1 * rng.uniform(1.15, 1.5)
    t = secs(n)
    rate = rng.uniform(12, 25)
    sel = (np.floor(t * rate * 2) % 2).astype(bool)
    x = osc(smooth(np.where(sel, f2, f1), 3), n, pick(rng, [[1], square_amps(8)]))
    g, _ = gate_of(n, cycle_ons(rng, n, cadence, True), 10)
    return x * g


def phone_ring(rng, n):
    cad = CADENCES[pick(rng, list(CADENCES))]
    if rng.random() < 0.35:
        return bell_phone(rng, n, cad)
    return trill(rng, n, cad)


def old_phone(rng, n):
    x = bell_phone(rng, n, CADENCES[pick(rng, ["us", "uk", "eu"])])
    if rng.random() < 0.3:
        # Rotary dial clicks while dialling.
        clicks = np.zeros(int(n))
        t = rng.uniform(0, 1)
        for _ in range(int(rng.integers(3, 8))):
            for _ in range(int(rng.integers(1, 10))):
                i = int(t * SR)
                if i < n:
                    clicks[i] = 1
                t += 0.1
            t += rng.uniform(0.5, 1.2)
        x = norm(x) + 0.5 * resonators(clicks, [1200, 3000], [5, 5], [1, 0.6])
    return x


def tune(rng, n, timbre, root, count, dur, rest, melodic=True):
    n = int(n)
    out = np.zeros(n)
    notes = melody_notes(rng, root, count)
    durs = [dur * pick(rng, [1, 1, 2, 0.5]) for _ in range(count)]
    t = rng.uniform(0, 0.5)
    while t < n / SR:
        for f, d in zip(notes, durs):
            w = note_wave(rng, f, d * 1.5, timbre) if melodic else osc(f, int(d * SR * 0.9), square_amps(10))
            place(out, w, t * SR)
            t += d
        t += rest
    return out


def ringtone(rng, n):
    return tune(rng, n, pick(rng, ["marimba", "fm", "pluck", "piano"]),
                rng.uniform(400, 900), int(rng.integers(6, 13)), rng.uniform(0.1, 0.25), rng.uniform(0.2, 1.5))


def electronic_ringtone(rng, n):
    if rng.random() < 0.3:
        return trill(rng, n, [(rng.uniform(0.5, 1.5), rng.uniform(0.3, 2.0))])
    return tune(rng, n, "", rng.uniform(500, 1200), int(rng.integers(5, 12)),
                rng.uniform(0.08, 0.2), rng.uniform(0.3, 1.5), melodic=False)


def chime_notes(rng, n, freqs, gaps, decay):
    out = np.zeros(int(n))
    t = rng.uniform(0.1, max(0.2, n / SR - sum(gaps) - 1.0))
    for f, g in zip(freqs, gaps):
        place(out, strikes(int(decay * 4 * SR), [0.0], [1.0],
                           [(f, 1.0, decay), (f * 2.0, 0.3, decay / 2), (f * 3.0, 0.1, decay / 4)],
                           decay * 4), t * SR)
        t += g
    return out


def doorbell(rng, n):
    design = pick(rng, ["ding_dong", "westminster", "electronic"])
    if design == "ding_dong":
        f = rng.uniform(600, 950)
        x = chime_notes(rng, n, [f, f * 0.8], [rng.uniform(0.4, 0.8), 1.0], rng.uniform(0.5, 1.2))
    elif design == "westminster":
        f = rng.uniform(450, 700)
        seq = [4, 2, 3, -3, -3, 3, 4, 2]
        k = int(rng.integers(4, 9))
        x = chime_notes(rng, n, [f * 2 ** (s / 12.0) for s in seq[:k]], [0.45] * k, rng.uniform(0.6, 1.2))
    else:
        x = tune(rng, min(int(n), int(2.5 * SR)), "fm", rng.uniform(500, 900), 5, 0.2, 10.0)
        x = np.concatenate([np.zeros(int(rng.uniform(0, max(1, n - len(x))))), x])
        x = np.pad(x, (0, int(n) - len(x)))[:int(n)]
    return x


def beep_run(rng, n, f, count, on, off, at):
    out = np.zeros(int(n))
    m = int(on * SR)
    w = osc(f, m, [1, 0, 0.2]) * np.minimum(1, np.minimum(secs(m), secs(m)[::-1]) / 0.005)
    for k in range(count):
        place(out, w, (at + k * (on + off)) * SR)
    return out


def appliance_beep(rng, n):
    """End-of-cycle beeps of a microwave, oven, dishwasher or washer."""
    n = int(n)
    hum = 0.05 * (osc(pick(rng, [100.0, 120.0]), n, [1, 0.5, 0.3]) + 0.5 * lowpass(colored(rng, n, -1), 500))
    out = hum * (rng.random() < 0.6)
    f = rng.uniform(1000, 4500)
    count = int(rng.integers(1, 6))
    on, off = rng.uniform(0.1, 0.6), rng.uniform(0.1, 0.6)
    at = rng.uniform(0, max(0.1, n / SR - count * (on + off)))
    out = out + beep_run(rng, n, f, count, on, off, at)
    if n > 2 * WIN and rng.random() < 0.5:
        out = out + beep_run(rng, n, f, count, on, off, at + rng.uniform(5, 8))
    return out


def kitchen_tones(rng, n):
    n = int(n)
    design = pick(rng, ["timer_ding", "hob_keys", "clatter", "scale"])
    if design == "timer_ding":
        f = rng.uniform(1500, 3000)
        return ringing(rng, n, rng.uniform(15, 25), gate_of(n, [(rng.uniform(0, n / SR - 1.5), rng.uniform(0.3, 1.2))])[0],
                       [(f, 1, 0.3), (f * 2.4, 0.4, 0.1)])
    if design == "hob_keys":
        out = np.zeros(n)
        for s in np.sort(rng.uniform(0, n / SR - 0.2, int(rng.integers(2, 7)))):
            out += beep_run(rng, n, rng.uniform(1500, 4000), 1, rng.uniform(0.03, 0.09), 0.1, s)
        return out
    if design == "scale":
        return beep_run(rng, n, rng.uniform(2000, 4000), int(rng.integers(1, 3)), 0.08, 0.08, rng.uniform(0, n / SR - 1))
    times = rng.uniform(0, n / SR, int(rng.integers(3, 15)))
    out = np.zeros(n)
    for tm in times:
        f = rng.uniform(1500, 6000)
        out += strikes(n, [tm], [rng.uniform(0.3, 1.0)],
                       [(f, 1, 0.05), (f * 1.6, 0.6, 0.03), (f * 2.3, 0.4, 0.02)], 0.3)
    return out


def notification(rng, n):
    n = int(n)
    out = np.zeros(n)
    k = int(rng.integers(1, 3)) * max(1, n // int(WIN))
    for _ in range(k):
        root = rng.uniform(600, 1800)
        notes = [root * 2 ** (s / 12.0) for s in pick(rng, [[0, 7], [0, 4, 7], [7, 0], [0, 12], [0, 5, 9]])]
        at = rng.uniform(0, n / SR - 1.0)
        for j, f in enumerate(notes):
            place(out, note_wave(rng, f, 0.4, pick(rng, ["marimba", "fm"])), (at + j * 0.1) * SR)
    return out


DTMF_LO, DTMF_HI = [697, 770, 852, 941], [1209, 1336, 1477]


def phone_tones(rng, n):
    n = int(n)
    t = secs(n)
    design = pick(rng, ["dial", "busy", "ringback", "dtmf"])
    eu = rng.random() < 0.5
    if design == "dial":
        x = np.sin(2 * np.pi * 425 * t) if eu else np.sin(2 * np.pi * 350 * t) + np.sin(2 * np.pi * 440 * t)
    elif design == "busy":
        x = np.sin(2 * np.pi * 425 * t) if eu else np.sin(2 * np.pi * 480 * t) + np.sin(2 * np.pi * 620 * t)
        x = x * gate_of(n, cycle_ons(rng, n, [(0.5, 0.5)] if eu else [(0.5, 0.5)], True))[0]
    elif design == "ringback":
        x = np.sin(2 * np.pi * 425 * t) if eu else np.sin(2 * np.pi * 440 * t) + np.sin(2 * np.pi * 480 * t)
        x = x * gate_of(n, cycle_ons(rng, n, [(1.0, 4.0)] if eu else [(2.0, 4.0)], True))[0]
    else:
        x = np.zeros(n)
        at = rng.uniform(0, 1.0)
        while at < n / SR - 0.2:
            m = int(rng.uniform(0.07, 0.15) * SR)
            lo, hi = pick(rng, DTMF_LO), pick(rng, DTMF_HI)
            place(x, (np.sin(2 * np.pi * lo * secs(m)) + np.sin(2 * np.pi * hi * secs(m))) * np.hanning(m) ** 0.1, at * SR)
            at += m / SR + rng.uniform(0.06, 0.4)
            if rng.random() < 0.1:
                at += rng.uniform(1, 3)
    return bandpass(x, 300, 3400)


def dog_bark(rng, n):
    n = int(n)
    out = np.zeros(n)
    big = rng.uniform(0.5, 1.5)
    t = rng.uniform(0, 1.0)
    while t < n / SR - 0.3:
        for _ in range(int(rng.integers(1, 5))):
            d = rng.uniform(0.1, 0.3) * big ** 0.5
            m = int(d * SR)
            tt = secs(m)
            f0 = rng.uniform(350, 800) / big * (1 - 0.3 * tt / d)
            src = osc(f0, m, saw_amps(20)) + 0.6 * colored(rng, m, -0.5) / 3
            env = (tt / d) ** 0.3 * np.exp(-tt / (d * 0.35))
            bark = resonators(src * env, [600 / big, 1400 / big, 2600], [4, 5, 6], [1, 0.7, 0.3])
            place(out, bark * rng.uniform(0.6, 1.0), t * SR)
            t += d + rng.uniform(0.08, 0.35)
        t += rng.uniform(0.5, 3.0)
    return out


def knock(rng, n):
    n = int(n)
    modes = [rng.uniform(80, 200), rng.uniform(250, 500), rng.uniform(700, 1500)]
    parts = [(modes[0], 1.0, 0.04), (modes[1], 0.6, 0.025), (modes[2], 0.3, 0.01)]
    times, amps = [], []
    t = rng.uniform(0, 0.8)
    for _ in range(int(rng.integers(1, 3)) * max(1, n // int(WIN))):
        for _ in range(int(rng.integers(2, 6))):
            times.append(t)
            amps.append(rng.uniform(0.6, 1.0))
            t += rng.uniform(0.12, 0.3)
        t += rng.uniform(1.0, 3.0)
    x = strikes(n, times, amps, parts, 0.3)
    click = strikes(n, times, amps, [(rng.uniform(2000, 4000), 0.3, 0.003)], 0.05)
    return x + click


def birds(rng, n):
    n = int(n)
    out = np.zeros(n)
    for _ in range(int(rng.integers(1, 4))):
        base = rng.uniform(2000, 6000)
        style = pick(rng, ["chirp", "trill", "whistle"])
        t = rng.uniform(0, 1.0)
        while t < n / SR - 0.5:
            if style == "trill":
                m = int(rng.uniform(0.3, 1.2) * SR)
                tt = secs(m)
                f = base * (1 + 0.15 * np.sin(2 * np.pi * rng.uniform(15, 40) * tt))
            elif style == "chirp":
                m = int(rng.uniform(0.03, 0.12) * SR)
                tt = secs(m)
                f = base * (1 + rng.uniform(-0.4, 0.4) * tt / tt[-1])
            else:
                m = int(rng.uniform(0.2, 0.6) * SR)
                tt = secs(m)
                f = base * 0.6 * (1 + 0.2 * np.sin(np.pi * tt / tt[-1]))
            w = osc(np.minimum(f, FMAX - 100), m, [1, 0.1]) * np.hanning(m)
            place(out, w * rng.uniform(0.3, 1.0), t * SR)
            t += m / SR + rng.uniform(0.05, 1.5)
    return out


def vacuum(rng, n):
    n = int(n)
    t = secs(n)
    speed = 1 + 0.03 * smooth(rng.standard_normal(n), 500) / 0.05
    motor = osc(rng.uniform(180, 320) * speed, n, saw_amps(20))
    whine = osc(rng.uniform(800, 2200) * speed, n, [1, 0.3])
    air = bandpass(colored(rng, n, -0.5), 200, 6000)
    move = 1 + 0.3 * np.sin(2 * np.pi * rng.uniform(0.3, 1.0) * t)
    return (0.4 * motor + rng.uniform(0.05, 0.25) * whine + air) * move


def phone_vibrating(rng, n):
    n = int(n)
    t = secs(n)
    f0 = rng.uniform(140, 240)
    buzz = osc(f0, n, [1, 0.5, 0.4, 0.3, 0.2])
    rattle = np.abs(lowpass(colored(rng, n, 0), f0)) * bandpass(colored(rng, n, 0), 500, 5000)
    x = resonators(buzz + 0.8 * rattle, [rng.uniform(200, 500), rng.uniform(800, 2000)], [3, 4], [1, 0.6])
    pat = pick(rng, [[(rng.uniform(0.3, 1.0), rng.uniform(0.3, 1.0))],
                     [(0.4, 0.2), (0.4, rng.uniform(1.0, 2.0))]])
    g, _ = gate_of(n, cycle_ons(rng, n, pat, True), 20)
    return x * g * (1 + 0.1 * np.sin(2 * np.pi * 3 * t))


def kettle(rng, n):
    n = int(n)
    t = secs(n)
    boil = bandpass(colored(rng, n, -1), 100, 3000) * (0.5 + 0.5 * np.abs(smooth(rng.standard_normal(n), 100)) * 5)
    bubbles = resonators((rng.random(n) < 300 / SR).astype(float), [rng.uniform(400, 1200)], [8], [1])
    x = norm(boil) + 0.5 * norm(bubbles)
    if rng.random() < 0.6:
        f = rng.uniform(1200, 2600) * (1 + 0.01 * np.sin(2 * np.pi * rng.uniform(3, 8) * t))
        start = rng.uniform(0, 0.6) * n / SR
        env = np.clip((t - start) / rng.uniform(0.5, 3.0), 0, 1)
        x += rng.uniform(0.5, 2.0) * osc(f, n, [1, 0.1]) * env * (1 + 0.2 * smooth(rng.standard_normal(n), 50))
    return x


def whistling(rng, n):
    n = int(n)
    out = np.zeros(n)
    notes = melody_notes(rng, rng.uniform(900, 1500), 48)
    f = np.full(n, notes[0])
    g = np.zeros(n)
    t, j = rng.uniform(0, 0.5), 0
    while t < n / SR and j < len(notes):
        d = rng.uniform(0.12, 0.6)
        a, b = int(t * SR), min(int((t + d) * SR), n)
        f[a:b] = notes[j]
        g[a:b] = 1
        j += 1
        t += d + (rng.uniform(0.3, 1.0) if rng.random() < 0.15 else 0.02)
    f = smooth(f, 30) * (1 + 0.01 * np.sin(2 * np.pi * 5.5 * secs(n)))
    out = osc(f, n, [1, 0.05]) * smooth(g, 30)
    breath = bandpass(colored(rng, n, 0), 1000, 5000) * smooth(g, 30) * 0.05
    return out + breath


def toy_game(rng, n):
    n = int(n)
    out = np.zeros(n)
    design = pick(rng, ["arcade", "music_box", "mixed"])
    t = rng.uniform(0, 0.4)
    while t < n / SR - 0.3:
        kind = pick(rng, ["coin", "laser", "jump", "tune"]) if design != "music_box" else "box"
        if kind == "coin":
            m = int(0.2 * SR)
            f = np.where(secs(m) < 0.07, 988.0, 1319.0)
            w = osc(f, m, square_amps(8)) * np.exp(-secs(m) * 8)
        elif kind == "laser":
            m = int(rng.uniform(0.1, 0.3) * SR)
            w = osc(np.linspace(rng.uniform(1500, 3000), 200, m), m, square_amps(4)) * np.linspace(1, 0, m)
        elif kind == "jump":
            m = int(rng.uniform(0.1, 0.25) * SR)
            w = osc(np.linspace(300, rng.uniform(800, 1500), m), m, square_amps(8)) * np.linspace(1, 0.3, m)
        elif kind == "tune":
            m = int(rng.uniform(0.6, 1.5) * SR)
            w = tune(rng, m, "", rng.uniform(300, 800), 6, 0.1, 5.0, melodic=False)
        else:
            m = int(0.6 * SR)
            w = note_wave(rng, rng.choice([1047, 1175, 1319, 1568, 1760, 2093]) * 1.0, 0.6, "marimba")
        place(out, w * rng.uniform(0.4, 1.0), t * SR)
        t += m / SR + rng.uniform(0.05, 1.2)
    return out


GENERATORS = {
    "smoke_detector": smoke_detector, "fire_alarm": fire_alarm, "siren": siren,
    "police_siren": police_siren, "ambulance": ambulance, "fire_engine": fire_engine,
    "civil_defense": civil_defense, "alarm_clock": alarm_clock, "buzzer": buzzer,
    "speech": speech, "music": music, "sine": sine, "beep": beep, "silence": silence,
    "white_noise": white_noise, "pink_noise": pink_noise, "brown_noise": brown_noise,
    "tv_babble": tv_babble, "traffic": traffic, "rain": rain, "wind": wind,
    "phone_ring": phone_ring, "ringtone": ringtone, "doorbell": doorbell,
    "appliance_beep": appliance_beep, "dog_bark": dog_bark, "knock": knock,
    "birds": birds, "vacuum": vacuum, "notification": notification,
    "electronic_ringtone": electronic_ringtone, "old_phone": old_phone,
    "phone_vibrating": phone_vibrating, "band_music": band_music, "kettle": kettle,
    "whistling": whistling, "kitchen_tones": kitchen_tones, "toy_game": toy_game,
    "phone_tones": phone_tones,
}


# ------------------------------------------------------------------ rooms --

def room_ir(rng, rt60):
    """Exponentially decaying noise tail with faster high-frequency decay,
    a few early reflections, and the direct path removed (added separately)."""
    rt60 = float(rt60)
    m = int(min(1.2 * rt60, 1.2) * SR)
    t = secs(m)
    noise = rng.standard_normal(m)
    lo = lowpass(noise, rng.uniform(800, 2500))
    hi = noise - lo
    ir = lo * np.exp(-6.9 * t / rt60) + hi * np.exp(-6.9 * t / (rt60 * rng.uniform(0.3, 0.7)))
    ir *= np.minimum(1, t / rng.uniform(0.003, 0.015))
    for _ in range(int(rng.integers(2, 7))):
        i = int(rng.uniform(0.002, 0.03) * SR)
        if i < m:
            ir[i] += rng.uniform(-1, 1) * 8
    return ir / np.sqrt(np.sum(ir ** 2))


def reverb(rng, x, rt60, drr_db):
    """Mix the direct sound with its room tail at a direct-to-reverb ratio."""
    wet = signal.fftconvolve(x, room_ir(rng, rt60))[:len(x)]
    return x * 10 ** (drr_db / 20.0) + wet


def echoes(rng, x):
    """Discrete reflections from building fronts."""
    out = x.copy()
    for _ in range(int(rng.integers(1, 4))):
        d = int(rng.uniform(0.04, 0.35) * SR)
        if d < len(x):
            out[d:] += rng.uniform(0.15, 0.55) * lowpass(x[:-d], rng.uniform(1500, 5000))
    return out


def pass_by(rng, x):
    """Vehicle driving past: moving delay (Doppler) and distance gain."""
    n = len(x)
    t = secs(n)
    v = rng.uniform(6, 25)
    d = rng.uniform(8, 60)
    t0 = rng.uniform(0.1, 0.9) * n / SR
    r = np.sqrt(d * d + (v * (t - t0)) ** 2)
    delay = (r - r.min()) / 343.0
    src = np.clip((t - delay) * SR, 0, n - 1)
    y = np.interp(src, np.arange(n), x)
    gain = np.maximum(d / r, 0.3)
    far = lowpass(y, 1500)
    return gain * (gain * y + (1 - gain) * far)


def propagate(rng, kind, x):
    """Carry the event from its source to the camera's microphone."""
    if kind in OUTDOOR:
        if rng.random() < 0.45:
            x = pass_by(rng, x)
        x = lowpass(x, rng.uniform(1800, 7500))
        if rng.random() < 0.5:
            x = echoes(rng, x)
        if rng.random() < 0.6:
            # Heard from inside through a window or wall.
            x = lowpass(x, rng.uniform(900, 4000))
            x = reverb(rng, x, rng.uniform(0.2, 0.7), rng.uniform(-6, 6))
        return x
    where = pick(rng, ["near", "room", "other_room"], [1, 3, 2])
    if where == "near":
        return reverb(rng, x, rng.uniform(0.15, 0.4), rng.uniform(6, 15))
    if where == "room":
        return reverb(rng, x, rng.uniform(0.2, 0.9), rng.uniform(-4, 10))
    x = lowpass(x, rng.uniform(700, 3000), order=pick(rng, [1, 2]))
    return reverb(rng, x, rng.uniform(0.3, 1.0), rng.uniform(-8, 2))


def household(rng, n):
    """Fridge or fan hum with broadband air noise."""
    hum = osc(pick(rng, [50.0, 60.0]) * rng.uniform(0.99, 1.01), n, [1, 0.6, 0.4, 0.2])
    return 0.3 * hum + lowpass(colored(rng, n, -1), rng.uniform(500, 3000))


BACKGROUNDS = [("room", 3), ("household", 2), ("traffic", 2), ("rain", 1), ("wind", 1),
               ("speech", 2), ("tv_babble", 2), ("music", 1.5), ("vacuum", 0.3)]


def background(rng, n):
    names = [b[0] for b in BACKGROUNDS]
    weights = [b[1] for b in BACKGROUNDS]
    out = np.zeros(int(n))
    for _ in range(int(rng.integers(1, 4))):
        name = pick(rng, names, weights)
        if name == "room":
            x = lowpass(colored(rng, n, -1), rng.uniform(1000, 6000))
        elif name == "household":
            x = household(rng, n)
        else:
            x = GENERATORS[name](rng, n)
            if name in ("speech", "tv_babble", "music"):
                x = reverb(rng, x, rng.uniform(0.2, 0.7), rng.uniform(-3, 8))
        out += norm(x) * 10 ** (rng.uniform(-12, 0) / 20.0)
    return norm(out)


def microphone(rng, x):
    """Camera microphone: low cut, a resonance, sometimes a dull top end."""
    x = highpass(x, rng.uniform(40, 200))
    x = peaking(x, rng.uniform(300, 5000), rng.uniform(-6, 6), rng.uniform(0.7, 3))
    if rng.random() < 0.4:
        x = lowpass(x, rng.uniform(4500, 7600))
    return x


def frame_power(x, f):
    """Mean power of each whole frame of f samples."""
    k = len(x) // f
    return np.mean(np.square(x[:k * f]).reshape(k, f), axis=1)


def sounding_rms(x):
    """RMS over the 20 ms frames where the sound is actually on."""
    p = frame_power(x, int(0.02 * SR))
    on = p > 0.05 * p.max()
    return float(np.sqrt(np.mean(p[on]) + 1e-20))


def sounding_span(x):
    """Seconds from the first to the last 10 ms frame that is sounding."""
    f = int(0.01 * SR)
    p = frame_power(x, f)
    on = np.nonzero(p > 0.01 * p.max())[0]
    return 0.0 if len(on) == 0 else (on[-1] - on[0] + 1) * f / SR


# ---------------------------------------------------------------- scenes --

def positive_event(rng, kind, part, n):
    """Dry event track of length n and the placement of the event in it.

    A training window holds the sound for at least half of its length and
    pulsed sounds hold at least two whole pulses; a held-out clip holds a
    6-10 s event with background only around it."""
    gen = GENERATORS[kind]
    for attempt in range(4):
        last = attempt == 3
        if part == "train":
            if last or rng.random() < 0.55:
                length, start = int(n), 0
            else:
                length = int(rng.uniform(0.5, 0.95) * n)
                start = int(rng.integers(0, int(n) - length + 1))
        else:
            length = int(rng.uniform(6.0, 10.0) * SR)
            margin = int(0.3 * SR)
            start = int(rng.integers(margin, int(n) - length - margin + 1))
        # A sound that starts inside the file starts at the top of its
        # pattern; one that fills the window may be caught mid-pattern.
        x, pulses = gen(rng, length, length == n and not last)
        if (pulses is None or pulses >= 2) and (
                part != "train" or sounding_span(x) >= 0.5 * n / SR):
            break
    x = norm(x)
    if length < n:
        fade = min(int(rng.uniform(0.005, 0.06) * SR), length // 4)
        if fade > 1:
            ramp = np.linspace(0.0, 1.0, fade)
            x[:fade] *= ramp
            x[-fade:] *= ramp[::-1]
    ev = np.zeros(int(n))
    ev[start:start + length] = x
    return ev, (start, length)


def scene(seed, part, kind, index):
    """Float mix in [-1, 1] plus the dry event (positives) for one file."""
    rng = stream(seed, part, kind, index)
    n = part_len(part)
    dry = None
    if kind in POSITIVES:
        dry, _ = positive_event(rng, kind, part, n)
        ev = propagate(rng, kind, dry)
        ev = ev / sounding_rms(ev)
        if rng.random() < 0.15:
            snr = rng.uniform(35, 50)   # close to clean
        else:
            snr = rng.uniform(0, 20)
        mix = ev + background(rng, n) * 10 ** (-snr / 20.0)
        level = rng.uniform(-50, -36) if rng.random() < 0.2 else rng.uniform(-40, -12)
    elif kind == "silence":
        mix = lowpass(colored(rng, n, -1), rng.uniform(500, 4000))
        level = rng.uniform(-85, -62)
    else:
        x = norm(GENERATORS[kind](rng, n))
        if kind not in ("white_noise", "pink_noise", "brown_noise"):
            x = propagate(rng, "", x)
            x = norm(x)
            if rng.random() < 0.5:
                x = x + background(rng, n) * 10 ** (-rng.uniform(3, 25) / 20.0)
        mix = x
        level = rng.uniform(-50, -12)
    mix = microphone(rng, mix)
    mix = norm(mix) * 10 ** (level / 20.0)
    peak = float(np.max(np.abs(mix)))
    if peak > 0.89:
        mix *= 0.89 / peak
    # Microphone self-noise keeps the file from being digitally silent.
    mix = mix + rng.standard_normal(n) * 10 ** (rng.uniform(-92, -80) / 20.0)
    return mix, dry


def render(seed, part, kind, index):
    mix, _ = scene(seed, part, kind, index)
    out = np.clip(np.round(mix * 32767.0), -32767, 32767).astype(np.int16)
    assert len(out) == part_len(part)
    return out


# ------------------------------------------------------------ file output --

def main(argv=None):
    return synth_files.main(sys.argv[1:] if argv is None else argv, __doc__.split("\n")[0],
                            KINDS, PREFIX, render)


if __name__ == "__main__":
    sys.exit(main())
