#!/usr/bin/python3
"""Synthetic home-camera sound events: alarms, buzzers and the tonal household
sounds that resemble them, heard through a simulated room and microphone.

Every file is drawn from its own random stream keyed by (seed, part, kind,
index), so the output does not depend on the number of worker processes or on
the order in which files are made.  Files are written under a temporary name
and renamed into place, and files already present are kept, so an interrupted
run can simply be started again.

    python3 synth5.py --out DIR --seed S --train-per-class N \
        --eval-per-class M --jobs J [--kinds K ...]
"""
import os

# One process is one worker: keep numerical libraries single threaded.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import sys

import numpy as np
from scipy import fft as sfft
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES  # noqa: E402,F401 (WIN, EVAL_LEN: for callers)
import synth_files  # noqa: E402
from synth_files import PARTS, part_len, stream  # noqa: E402,F401 (PARTS: the folders, for callers)

POS_KINDS = ("smoke_detector", "fire_alarm", "alarm_clock", "buzzer")
NEG_KINDS = ("phone_ring", "ringtone", "doorbell", "appliance_beep", "notification",
             "electronic_ringtone", "old_phone", "kitchen_tones", "toy_game",
             "phone_tones", "beep", "whistling", "kettle")
KINDS = list(POS_KINDS + NEG_KINDS)
assert all(k in POSITIVES for k in POS_KINDS) and all(k in NEGATIVES for k in NEG_KINDS)
PREFIX = "s5_"
# Highest partial any oscillator may produce (below Nyquist at 8 kHz).
FMAX = 7600.0
TAB = 2048
_TAB_IDX = np.arange(TAB + 1, dtype=np.float64)


# ------------------------------------------------------------ DSP basics --

def U(rng, lo, hi):
    return float(rng.uniform(lo, hi))


def pick(rng, seq):
    return seq[int(rng.integers(len(seq)))]


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)) + 1e-20))


def unit(x):
    return x / rms(x)


def table(amps):
    """One period (plus wrap sample) of a waveform with these harmonic amplitudes."""
    amps = np.asarray(amps, dtype=np.float64)[:TAB // 2 - 1]
    bins = np.zeros(TAB // 2 + 1, dtype=np.complex128)
    bins[1:len(amps) + 1] = -1j * amps * (TAB / 2)
    w = np.fft.irfft(bins, TAB)
    return np.append(w, w[0])


def wave_amps(f_top, shape="saw", tilt=0.0, duty=0.3):
    """Harmonic amplitudes for a periodic tone whose highest pitch is f_top.

    Harmonics that would pass FMAX at the top of a sweep are dropped, so
    wavetable playback never aliases."""
    kmax = max(1, int(FMAX / max(f_top, 1.0)))
    k = np.arange(1, kmax + 1, dtype=np.float64)
    if shape == "sine":
        a = (k == 1).astype(np.float64)
    elif shape == "square":
        a = np.where(k % 2 == 1, 1.0 / k, 0.0)
    elif shape == "tri":
        a = np.where(k % 2 == 1, 1.0 / k ** 2, 0.0)
    elif shape == "pulse":
        a = np.abs(np.sin(np.pi * k * duty)) / k
    else:
        a = 1.0 / k
    return a * k ** (-tilt)


def play(tab, freq, m=None, phase0=0.0):
    """Wavetable oscillator; freq is a constant or a per-sample array."""
    if np.isscalar(freq):
        ph = phase0 + float(freq) * np.arange(m) / SR
    else:
        ph = phase0 + np.cumsum(freq) / SR
    return np.interp((ph % 1.0) * TAB, _TAB_IDX, tab)


def tone(freq, m, shape="sine", tilt=0.0, duty=0.3, amps=None):
    top = float(np.max(freq))
    return play(table(wave_amps(top, shape, tilt, duty) if amps is None else amps), freq, m)


def fconv(x, h):
    """Linear convolution truncated to len(x)."""
    nfft = sfft.next_fast_len(len(x) + len(h) - 1, real=True)
    y = sfft.irfft(sfft.rfft(x, nfft) * sfft.rfft(h, nfft), nfft)
    return y[:len(x)]


def shaped_noise(rng, m, shape):
    """Gaussian noise with magnitude response shape(f), unit RMS."""
    bins = sfft.rfft(rng.standard_normal(m))
    f = np.fft.rfftfreq(m, 1.0 / SR)
    bins *= shape(np.maximum(f, 1.0))
    return unit(sfft.irfft(bins, m))


def smooth(rng, m, rate):
    """Random smooth curve, about `rate` wiggles per second, roughly unit size."""
    k = max(2, int(m / SR * rate) + 3)
    pts = rng.standard_normal(k)
    x = np.interp(np.arange(m), np.linspace(0, m, k), pts)
    return x


def lowpass_mag(f, fc, order=2):
    return 1.0 / np.sqrt(1.0 + (f / fc) ** (2 * order))


def highpass_mag(f, fc, order=2):
    return 1.0 / np.sqrt(1.0 + (fc / f) ** (2 * order))


def narrow_noise(rng, m, bw):
    """Low-pass noise; multiplied by a carrier it becomes a band around it."""
    return shaped_noise(rng, m, lambda f: np.exp(-(f / bw) ** 2))


def pulses(m, spans, att=0.004, rel=0.01):
    """Gate envelope for (start, duration) spans in seconds.

    Exponential ring-up and decay model a driven resonator (piezo disc,
    speaker cone): they are what makes a beep sound like hardware."""
    env = np.zeros(m)
    tail = int(6 * rel * SR)
    for s, d in spans:
        i0 = int(round(s * SR))
        i1 = int(round((s + d) * SR))
        if i1 <= 0 or i0 >= m or i1 <= i0:
            continue
        a, b = max(i0, 0), min(i1, m)
        t = (np.arange(a, b) - i0) / SR
        env[a:b] = np.maximum(env[a:b], 1.0 - np.exp(-t / att))
        v = 1.0 - np.exp(-(i1 - i0) / SR / att)
        c, e = max(i1, 0), min(i1 + tail, m)
        if e > c:
            t2 = (np.arange(c, e) - i1) / SR
            env[c:e] = np.maximum(env[c:e], v * np.exp(-t2 / rel))
    return env


def cadence(seq, total, phase=0.0):
    """Spans repeating the (on, off) cycle `seq`, entered `phase` s into it."""
    cyc = sum(a + b for a, b in seq)
    spans, t = [], -float(phase)
    while t < total and cyc > 0:
        for on, off in seq:
            spans.append((t, on))
            t += on + off
    return spans


def modal(freqs, decays, amps, dur):
    """Impulse response of a struck body: a sum of decaying partials."""
    t = np.arange(int(dur * SR)) / SR
    h = np.zeros(len(t))
    for f, d, a in zip(freqs, decays, amps):
        if f < FMAX:
            h += a * np.exp(-t / d) * np.sin(2 * np.pi * f * t)
    return h


def impulses(m, times, amps):
    imp = np.zeros(m)
    idx = np.round(np.asarray(times) * SR).astype(int)
    ok = (idx >= 0) & (idx < m)
    np.add.at(imp, idx[ok], np.asarray(amps)[ok])
    return imp


def in_spans(times, spans):
    times = np.asarray(times)
    keep = np.zeros(len(times), dtype=bool)
    for s, d in spans:
        keep |= (times >= s) & (times < s + d)
    return times[keep]


def strike_train(rng, total, rate, jitter=0.06):
    n = int(total * rate) + 2
    per = 1.0 / rate
    return np.arange(n) * per + rng.uniform(-jitter, jitter, n) * per


def place(out, x, t):
    """Add x into out starting t seconds in (clipped at either end)."""
    i = int(round(t * SR))
    if i >= len(out) or i + len(x) <= 0:
        return out
    a = max(i, 0)
    b = min(i + len(x), len(out))
    out[a:b] += x[a - i:b - i]
    return out


def semis(base, s):
    return base * 2.0 ** (np.asarray(s, dtype=np.float64) / 12.0)


MAJOR = (0, 2, 4, 5, 7, 9, 11, 12, 14, 16)
PENTA = (0, 2, 4, 7, 9, 12, 14, 16)
MINOR = (0, 2, 3, 5, 7, 8, 10, 12, 14, 15)


# ------------------------------------------------------- instruments --

def note(rng, inst, f, dur, amp=1.0):
    """One note of a melodic instrument as a short array."""
    if inst == "marimba":
        d0 = U(rng, 0.2, 0.5)
        x = modal([f, 3.93 * f, 9.2 * f], [d0, d0 * 0.25, d0 * 0.1], [1, 0.35, 0.12], min(4 * d0, 1.5))
    elif inst == "bell":
        d0 = U(rng, 0.6, 1.6)
        x = modal(f * np.array([1, 2.0, 2.76, 4.07, 5.4]), d0 * np.array([1, 0.7, 0.5, 0.3, 0.2]),
                  [1, 0.5, 0.35, 0.2, 0.1], min(3 * d0, 2.5))
    elif inst == "chime":
        d0 = U(rng, 1.0, 2.5)
        x = modal(f * np.array([1, 2.756, 5.404]), d0 * np.array([1, 0.45, 0.25]),
                  [1, 0.45, 0.2], min(2.5 * d0, 3.0))
    elif inst == "pluck":
        d0 = U(rng, 0.2, 0.6)
        k = np.arange(1, 9)
        x = modal(f * k, d0 / k ** 0.8, 1.0 / k, min(4 * d0, 1.5))
    else:
        m = max(int(dur * SR), 64)
        shape = {"synth": "saw", "square": "square", "sine": "sine", "tri": "tri"}.get(inst, "sine")
        x = tone(f, m, shape, tilt=0.6 if inst == "synth" else 0.0)
        r = min(int(0.006 * SR), m // 3)
        env = np.ones(m)
        env[:r] = np.linspace(0, 1, r)
        env[-r:] = np.linspace(1, 0, r)
        if inst == "synth":
            env *= np.exp(-np.arange(m) / SR / U(rng, 0.3, 1.5))
        x = x * env
    # attack click softening for modal notes
    a = min(int(0.002 * SR), len(x))
    x[:a] *= np.linspace(0, 1, a)
    return amp * x


def melody(rng, m, notes, inst):
    out = np.zeros(m)
    for t, f, d, a in notes:
        place(out, note(rng, inst, f, d, a), t)
    return out


def tune_notes(rng, t0, count, base, scale, step, dur_frac=0.85, rising=False):
    notes, deg = [], int(rng.integers(0, 4))
    for i in range(count):
        deg = int(np.clip(deg + (rng.integers(0, 3) if rising else rng.integers(-2, 3)), 0, len(scale) - 1))
        notes.append((t0 + i * step, semis(base, scale[deg]), step * dur_frac, U(rng, 0.7, 1.0)))
    return notes


VOWELS = np.array([[730, 1090, 2440], [270, 2290, 3010], [530, 1840, 2480], [570, 840, 2410],
                   [300, 870, 2240], [660, 1720, 2410], [490, 1350, 1690], [440, 1020, 2240]], float)


def voice(rng, m, f0=None, rate=1.0):
    """Formant-filtered glottal buzz with syllable and word rhythm."""
    f0 = U(rng, 95, 240) if f0 is None else f0
    contour = f0 * (1 + 0.1 * smooth(rng, m, 3)) * np.linspace(1.05, 0.92, m)
    src = play(table(wave_amps(f0 * 1.4, "saw", tilt=0.3)), np.maximum(contour, 60), m)
    src += 0.03 * rng.standard_normal(m)
    out = np.zeros(m)
    zis = [np.zeros(2) for _ in range(3)]
    pos = 0
    while pos < m:
        L = int(U(rng, 0.08, 0.28) / rate * SR)
        seg = src[pos:pos + L]
        if rng.random() < 0.22:
            pos += len(seg)
            continue
        F = VOWELS[int(rng.integers(len(VOWELS)))] * rng.uniform(0.92, 1.08, 3)
        y = np.zeros(len(seg))
        for j, (fc, bw, g) in enumerate(zip(F, (80, 110, 170), (1.0, 0.6, 0.3))):
            r = np.exp(-np.pi * bw / SR)
            y_j, zis[j] = signal.lfilter([1 - r], [1, -2 * r * np.cos(2 * np.pi * fc / SR), r * r],
                                         seg, zi=zis[j])
            y += g * y_j
        env = np.sin(np.linspace(0, np.pi, len(seg))) ** 0.6
        out[pos:pos + len(seg)] = y * env
        pos += len(seg)
    return out


# ------------------------------------------------------------ positives --

def piezo(rng, m, f0, env, warble=None):
    """Piezo sounder: square-ish drive into a resonant disc.

    Pitch sags slightly while the disc rings up and drifts slowly with
    temperature and supply voltage."""
    f = f0 * (1 + U(rng, 0.001, 0.005) * smooth(rng, m, 0.5))
    f = f * (1 - U(rng, 0.0, 0.012) * (1 - env))
    if warble is not None:
        f = f * warble
    kmax = max(1, int(FMAX / (np.max(f) * 1.01)))
    amps = np.array([1.0, U(rng, 0.05, 0.35), U(rng, 0.02, 0.2), 0.05, 0.03][:kmax])
    return play(table(amps), f) * env


def _piezo_env(rng, m, spans):
    return pulses(m, spans, att=U(rng, 0.001, 0.006), rel=U(rng, 0.003, 0.02))


def t3_seq(rng, on=0.5, scale=None):
    s = U(rng, 0.9, 1.1) if scale is None else scale
    return [(on * s, 0.5 * s), (on * s, 0.5 * s), (on * s, 1.5 * s)]


def sm_t3(rng, m):
    env = _piezo_env(rng, m, cadence(t3_seq(rng), m / SR, U(rng, 0, 1.0)))
    return piezo(rng, m, U(rng, 2700, 4300), env)


def sm_t4(rng, m):
    on, off = U(rng, 0.08, 0.12), U(rng, 0.08, 0.12)
    pause = U(rng, 4.0, 4.5) - 4 * on - 3 * off
    env = _piezo_env(rng, m, cadence([(on, off)] * 3 + [(on, pause)], m / SR, U(rng, 0, 0.15)))
    return piezo(rng, m, U(rng, 2700, 4300), env)


def sm_cont(rng, m):
    env = np.ones(m) * (1 + 0.03 * smooth(rng, m, 2))
    env[:80] *= np.linspace(0, 1, 80)
    return piezo(rng, m, U(rng, 2700, 4300), env)


def sm_fast(rng, m):
    on = U(rng, 0.04, 0.15)
    env = _piezo_env(rng, m, cadence([(on, on * U(rng, 0.7, 1.5))], m / SR, U(rng, 0, 0.2)))
    return piezo(rng, m, U(rng, 2700, 4300), env)


def sm_sweep(rng, m):
    """Interconnected alarms that warble between two disc frequencies."""
    lfo = np.sign(np.sin(2 * np.pi * U(rng, 2, 10) * np.arange(m) / SR))
    lfo = np.convolve(lfo, np.ones(40) / 40, mode="same")
    ratio = U(rng, 1.04, 1.14)
    warble = 1 + (ratio - 1) * 0.5 * (lfo + 1)
    if rng.random() < 0.5:
        env = _piezo_env(rng, m, cadence(t3_seq(rng), m / SR, U(rng, 0, 1.0)))
    else:
        env = np.ones(m)
    return piezo(rng, m, U(rng, 2700, 3900), env, warble)


def sm_low(rng, m):
    """Low-frequency square-wave alarm for sleepers and the hard of hearing."""
    env = pulses(m, cadence(t3_seq(rng), m / SR, U(rng, 0, 1.0)), att=0.002, rel=0.004)
    f = U(rng, 500, 540) * (1 + 0.002 * smooth(rng, m, 0.5))
    return tone(f, m, "square", tilt=U(rng, 0.0, 0.6)) * env


def sm_voice(rng, m):
    """Beep groups with a spoken warning between them."""
    f0 = U(rng, 2700, 4300)
    total = m / SR
    spans, vspans, t = [], [], -U(rng, 0, 0.8)
    four = rng.random() < 0.4
    vlen = U(rng, 1.2, 2.0)
    while t < total:
        if four:
            for _ in range(4):
                spans.append((t, 0.1))
                t += 0.2
        else:
            for _ in range(3):
                spans.append((t, 0.5))
                t += 1.0
        vspans.append((t + 0.1, vlen))
        t += vlen + 0.4
    out = piezo(rng, m, f0, _piezo_env(rng, m, spans))
    speech = voice(rng, m, rate=U(rng, 0.9, 1.3))
    speech *= pulses(m, vspans, att=0.01, rel=0.02)
    speech = fconv(speech, np.array([1.0, -0.9]))  # thin alarm speaker
    return out + U(rng, 0.3, 0.6) * speech / (np.max(np.abs(speech)) + 1e-9)


def bell_ring(rng, m, f0s, rate, spans, d0, ratios=None, click=0.25):
    """Clapper alternating between one or more bells inside the gate spans."""
    total = m / SR
    times = in_spans(strike_train(rng, total, rate * len(f0s)), spans)
    out = np.zeros(m)
    if ratios is None:
        ratios = [1, U(rng, 1.9, 2.5), U(rng, 2.9, 3.6), U(rng, 4.1, 4.9), U(rng, 5.3, 6.4)]
    amps = [1, U(rng, 0.3, 0.9), U(rng, 0.2, 0.7), U(rng, 0.1, 0.5), U(rng, 0.05, 0.3)]
    for j, f0 in enumerate(f0s):
        tj = times[j::len(f0s)]
        dec = [d0 / (k + 1) ** U(rng, 0.6, 1.0) for k in range(len(ratios))]
        ir = modal(np.array(ratios) * f0 * rng.uniform(0.995, 1.005, len(ratios)), dec, amps,
                   min(3 * d0, 1.5))
        nclick = int(0.003 * SR)
        ir[:nclick] += click * np.diff(rng.standard_normal(nclick + 1)) * np.linspace(1, 0, nclick)
        out += fconv(impulses(m, tj, rng.uniform(0.7, 1.0, len(tj))), ir)
    return out


def fa_bell(rng, m):
    total = m / SR
    r = rng.random()
    if r < 0.6:
        spans = [(0, total)]
    elif r < 0.85:
        spans = cadence(t3_seq(rng), total, U(rng, 0, 1.0))
    else:
        spans = cadence([(U(rng, 0.8, 1.2), U(rng, 0.8, 1.2))], total, U(rng, 0, 0.5))
    return bell_ring(rng, m, [U(rng, 350, 1100)], U(rng, 10, 25), spans, U(rng, 0.3, 1.0))


def fa_whoop(rng, m):
    lo, hi, per = U(rng, 450, 650), U(rng, 1000, 1250), U(rng, 0.5, 3.0)
    ph = (np.arange(m) / SR / per + U(rng, 0, 1)) % 1.0
    if rng.random() < 0.3:
        ph = 1 - np.abs(2 * ph - 1)
    f = lo * (hi / lo) ** ph
    return tone(f, m, pick(rng, ("square", "saw", "tri")), tilt=U(rng, 0.2, 1.0))


def fa_alt(rng, m):
    f1, f2 = U(rng, 780, 820), U(rng, 950, 990)
    seg = U(rng, 0.2, 0.5)
    sel = (np.floor(np.arange(m) / SR / seg + U(rng, 0, 1)) % 2).astype(bool)
    f = np.where(sel, f2, f1)
    return tone(f, m, pick(rng, ("square", "tri", "saw")), tilt=U(rng, 0.2, 1.0))


def fa_cont(rng, m):
    f = U(rng, 940, 1000) * (1 + 0.002 * smooth(rng, m, 1))
    return tone(f, m, pick(rng, ("square", "tri")), tilt=U(rng, 0.2, 1.0))


def fa_pulsed(rng, m):
    if rng.random() < 0.5:
        on = U(rng, 0.25, 1.0)
        spans = cadence([(on, on * U(rng, 0.8, 1.2))], m / SR, U(rng, 0, 0.3))
    else:
        spans = cadence(t3_seq(rng), m / SR, U(rng, 0, 1.0))
    env = pulses(m, spans, att=0.003, rel=0.01)
    return tone(U(rng, 800, 1000), m, pick(rng, ("square", "tri")), tilt=U(rng, 0.2, 1.0)) * env


def fa_horn(rng, m):
    """Mechanical horn: a buzzing diaphragm loaded by a flared horn."""
    f0 = U(rng, 100, 500)
    f = f0 * (1 + 0.01 * smooth(rng, m, 40) + 0.003 * smooth(rng, m, 2))
    a = wave_amps(f0 * 1.05, "pulse", duty=U(rng, 0.05, 0.2))
    k = np.arange(1, len(a) + 1)
    fr = U(rng, 900, 2800)
    a = a * (0.3 + 2.0 * np.exp(-((k * f0 - fr) / U(rng, 400, 1200)) ** 2)) * highpass_mag(k * f0, 300)
    x = play(table(a), f)
    r = rng.random()
    if r < 0.5:
        env = np.ones(m)
    elif r < 0.8:
        env = pulses(m, cadence(t3_seq(rng), m / SR, U(rng, 0, 1.0)), 0.01, 0.03)
    else:
        env = pulses(m, cadence([(1.0, 1.0)], m / SR, U(rng, 0, 0.5)), 0.01, 0.03)
    return np.tanh(2 * x / (np.max(np.abs(x)) + 1e-9)) * env


def ac_digital(rng, m):
    """Digital clock alarm that gets denser the longer it is ignored."""
    total = m / SR
    f0 = U(rng, 1800, 4200)
    on, gap = U(rng, 0.05, 0.12), U(rng, 0.04, 0.1)
    stage = int(rng.integers(0, 3))
    stage_len = U(rng, 1.2, 3.0)
    period = U(rng, 0.7, 1.0)
    t, stage_end, spans = -U(rng, 0, 0.3), stage_len, []
    while t < total:
        if stage >= 3:
            spans.append((t, 0.6))
            t += 0.6 + gap
        else:
            k = (1, 2, 4)[stage]
            for i in range(k):
                spans.append((t + i * (on + gap), on))
            t += max(period * (0.85 ** stage), k * (on + gap) + 0.1)
        if t > stage_end:
            stage, stage_end = stage + 1, stage_end + stage_len
    env = _piezo_env(rng, m, spans)
    if rng.random() < 0.6:
        return piezo(rng, m, f0, env)
    return tone(f0 * U(rng, 0.4, 0.6), m, "square", tilt=0.5) * env


def ac_twinbell(rng, m):
    total = m / SR
    f0 = U(rng, 1200, 3000)
    if rng.random() < 0.7:
        spans = [(0, total)]
    else:
        spans = cadence([(U(rng, 0.6, 1.5), U(rng, 0.2, 0.5))], total, U(rng, 0, 0.3))
    ratios = [1, U(rng, 2.0, 2.5), U(rng, 3.3, 4.0), U(rng, 4.8, 5.8), U(rng, 6.5, 7.5)]
    return bell_ring(rng, m, [f0, f0 * U(rng, 1.05, 1.25)], U(rng, 9, 17), spans,
                     U(rng, 0.15, 0.5), ratios, click=0.5)


def ac_melodic(rng, m):
    """Phone-style alarm tune that swells as it repeats."""
    total = m / SR
    inst = pick(rng, ("marimba", "bell", "synth", "pluck", "square"))
    step = U(rng, 0.12, 0.3)
    phrase = tune_notes(rng, 0, int(rng.integers(4, 9)), U(rng, 440, 1200), pick(rng, (MAJOR, PENTA)),
                        step, rising=rng.random() < 0.6)
    plen = len(phrase) * step + U(rng, 0.1, 0.5)
    notes, t = [], -U(rng, 0, 0.5 * plen)
    while t < total:
        notes += [(t + nt, f, d, a) for nt, f, d, a in phrase]
        t += plen
    x = melody(rng, m, notes, inst)
    return x * np.linspace(U(rng, 0.3, 0.8), 1.0, m)


def ac_chirp(rng, m):
    total = m / SR
    f_lo = U(rng, 1200, 2500)
    f_hi = f_lo * U(rng, 1.3, 2.0)
    d = U(rng, 0.04, 0.12)
    k, gap, per = int(rng.integers(2, 6)), U(rng, 0.03, 0.08), U(rng, 0.4, 1.0)
    per = max(per, k * (d + gap) + 0.1)
    t0 = np.arange(int(d * SR)) / SR
    f = f_lo + (f_hi - f_lo) * t0 / d
    ch = np.sin(2 * np.pi * np.cumsum(f) / SR) * np.sin(np.pi * t0 / d) ** 0.5
    out, t = np.zeros(m), -U(rng, 0, 0.3)
    while t < total:
        for i in range(k):
            place(out, ch, t + i * (d + gap))
        t += per
    return out


def bz_door(rng, m):
    """Entry buzzer: an armature rattling at mains rate against a plate."""
    total = m / SR
    f0 = pick(rng, (50, 60, 100, 120)) * U(rng, 0.99, 1.01)
    a = wave_amps(f0, "saw", tilt=U(rng, -0.2, 0.4))
    k = np.arange(1, len(a) + 1)
    a = a * (0.4 + 1.5 * np.exp(-((k * f0 - U(rng, 600, 3000)) / U(rng, 300, 1000)) ** 2))
    x = play(table(a * rng.uniform(0.7, 1.3, len(a))), f0 * (1 + 0.003 * smooth(rng, m, 8)))
    x = np.tanh(U(rng, 1, 4) * x / (np.max(np.abs(x)) + 1e-9))
    if rng.random() < 0.4:
        spans = [(0, total)]
    else:
        spans, t = [], -U(rng, 0, 0.3)
        while t < total:
            d = U(rng, 0.8, 3.0)
            spans.append((t, d))
            t += d + U(rng, 0.1, 0.6)
    return x * pulses(m, spans, 0.005, 0.01)


def bz_game(rng, m):
    total = m / SR
    f0 = U(rng, 90, 250)
    spans, t = [], -U(rng, 0, 0.3)
    while t < total:
        d = U(rng, 0.5, 1.5)
        spans.append((t, d))
        t += d + U(rng, 0.2, 0.8)
    env = pulses(m, spans, 0.003, 0.02)
    f = f0 * (1 - 0.05 * (env < 0.99) * (np.arange(m) > 0)) * (1 + 0.004 * smooth(rng, m, 20))
    return tone(f, m, pick(rng, ("saw", "square", "pulse")), tilt=U(rng, 0.0, 0.4), duty=0.2) * env


def bz_timer(rng, m):
    f0 = U(rng, 200, 500)
    on = U(rng, 0.3, 0.8)
    env = pulses(m, cadence([(on, on * U(rng, 0.6, 1.4))], m / SR, U(rng, 0, 0.3)), 0.004, 0.01)
    x = tone(f0 * (1 + 0.003 * smooth(rng, m, 10)), m, "pulse", duty=U(rng, 0.05, 0.25), tilt=0.1)
    return x * env


def bz_industrial(rng, m):
    total = m / SR
    if rng.random() < 0.5:
        f0 = pick(rng, (100, 120, 150, 200)) * U(rng, 0.99, 1.01)
        x = tone(f0, m, "pulse", duty=U(rng, 0.1, 0.4), tilt=-0.1)
        x = np.tanh(3 * x / (np.max(np.abs(x)) + 1e-9))
    else:
        # harsh piezo buzz: a high carrier chopped at mains rate
        fc = U(rng, 2000, 3200)
        am = 0.5 * (1 + np.sign(np.sin(2 * np.pi * pick(rng, (50, 60, 100, 120)) * np.arange(m) / SR)))
        x = tone(fc, m, "square", tilt=0.5) * np.convolve(am, np.ones(8) / 8, mode="same")
    if rng.random() < 0.5:
        spans = [(0, total)]
    else:
        on = U(rng, 0.5, 1.5)
        spans = cadence([(on, on * U(rng, 0.3, 0.8))], total, U(rng, 0, 0.3))
    return x * pulses(m, spans, 0.005, 0.01)


# ------------------------------------------------------------ negatives --

def dual(m, f1, f2, shape="sine"):
    return 0.5 * (tone(f1, m, shape, tilt=1.0) + tone(f2, m, shape, tilt=1.0))


CADENCES = {"uk": [(0.4, 0.2), (0.4, 2.0)], "us": [(2.0, 4.0)], "eu": [(1.0, 4.0)],
            "fr": [(1.5, 3.5)], "jp": [(1.0, 2.0)]}


def ring_spans(rng, total, name=None):
    name = pick(rng, sorted(CADENCES)) if name is None else name
    seq = [(a * U(rng, 0.95, 1.05), b * U(rng, 0.95, 1.05)) for a, b in CADENCES[name]]
    cyc = sum(a + b for a, b in seq)
    return cadence(seq, total, U(rng, 0, cyc))


def pr_electronic(rng, m):
    f1, f2 = pick(rng, ((400, 450), (440, 480), (425, 425 * 1.06), (420, 500)))
    env = pulses(m, ring_spans(rng, m / SR), 0.005, 0.01)
    return dual(m, f1, f2, pick(rng, ("sine", "square", "tri"))) * env


def pr_trill(rng, m):
    f1 = U(rng, 900, 1400)
    f2 = f1 * U(rng, 1.15, 1.4)
    sel = (np.floor(np.arange(m) / SR * U(rng, 12, 25)) % 2).astype(bool)
    x = tone(np.where(sel, f2, f1), m, pick(rng, ("square", "tri", "sine")), tilt=0.8)
    return x * pulses(m, ring_spans(rng, m / SR, pick(rng, ("uk", "us", "eu", "jp"))), 0.005, 0.01)


def pr_bell(rng, m):
    f0 = U(rng, 900, 1800)
    return bell_ring(rng, m, [f0, f0 * U(rng, 1.0, 1.2)], U(rng, 17, 25), ring_spans(rng, m / SR),
                     U(rng, 0.15, 0.5))


def old_bells(rng, m):
    f0 = U(rng, 500, 1100)
    return bell_ring(rng, m, [f0, f0 * U(rng, 1.1, 1.3)], U(rng, 17, 25),
                     ring_spans(rng, m / SR, pick(rng, ("uk", "us", "eu", "fr"))), U(rng, 0.4, 1.2))


def rt_tune(rng, m):
    total = m / SR
    inst = pick(rng, ("marimba", "synth", "pluck", "bell", "sine", "square"))
    step = U(rng, 0.1, 0.3)
    scale = pick(rng, (MAJOR, PENTA, MINOR))
    base = U(rng, 300, 900)
    phrase = tune_notes(rng, 0, int(rng.integers(5, 12)), base, scale, step)
    if rng.random() < 0.5:  # a second voice a third or fifth below
        phrase += [(t, f * pick(rng, (0.75, 0.667, 0.5)), d, a * 0.5) for t, f, d, a in phrase[::2]]
    plen = (max(p[0] for p in phrase) + step) + U(rng, 0.3, 1.5)
    notes, t = [], U(rng, -0.5 * plen, 1.0)
    for _ in range(int(rng.integers(1, 5))):
        notes += [(t + nt, f, d, a) for nt, f, d, a in phrase]
        t += plen
        if t > total:
            break
    return melody(rng, m, notes, inst)


def er_motif(rng, m):
    """Classic handset ring: a short motif of beeps from a few fixed pitches."""
    total = m / SR
    pitches = rng.uniform(900, 2600, 3)
    on = U(rng, 0.04, 0.12)
    motif = [(i * on * 1.3, pick(rng, list(pitches)), on, 1.0) for i in range(int(rng.integers(4, 12)))]
    plen = len(motif) * on * 1.3 + U(rng, 0.4, 1.5)
    notes, t = [], U(rng, -plen, 0.5)
    while t < total:
        notes += [(t + a, f, d, g) for a, f, d, g in motif]
        t += plen
    return melody(rng, m, notes, pick(rng, ("square", "sine", "tri")))


def er_fm(rng, m):
    fc = U(rng, 800, 1600)
    lfo = np.sin(2 * np.pi * U(rng, 8, 30) * np.arange(m) / SR)
    x = tone(fc * (1 + U(rng, 0.05, 0.2) * lfo), m, pick(rng, ("sine", "tri")))
    return x * pulses(m, ring_spans(rng, m / SR, pick(rng, ("uk", "jp", "eu"))), 0.01, 0.02)


def er_arp(rng, m):
    total = m / SR
    base = U(rng, 400, 1000)
    chord = pick(rng, ((0, 4, 7, 12), (0, 3, 7, 10), (0, 5, 9, 12)))
    step = U(rng, 0.04, 0.08)
    n_arp = int(rng.integers(8, 24))
    phrase = [(i * step, semis(base, chord[i % len(chord)] + 12 * ((i // 8) % 2)), step, 1.0)
              for i in range(n_arp)]
    plen = n_arp * step + U(rng, 0.5, 2.0)
    notes, t = [], U(rng, -plen, 0.5)
    while t < total:
        notes += [(t + a, f, d, g) for a, f, d, g in phrase]
        t += plen
    return melody(rng, m, notes, pick(rng, ("square", "synth")))


def db_dingdong(rng, m):
    total = m / SR
    hi = U(rng, 550, 900)
    lo = hi / pick(rng, (1.26, 1.19, 1.335, 1.5))
    out = np.zeros(m)
    t = U(rng, 0, max(0.1, total - 3.5))
    for _ in range(int(rng.integers(1, 3))):
        place(out, note(rng, "chime", hi, 1, 1.0), t)
        place(out, note(rng, "chime", lo, 1, U(rng, 0.7, 1.0)), t + U(rng, 0.4, 0.9))
        t += U(rng, 2.0, 5.0)
    return out


def db_westminster(rng, m):
    total = m / SR
    base = U(rng, 350, 600)
    seqs = ((4, 0, 2, -5), (-5, 2, 4, 0), (0, 4, 2, -5), (0, 2, 4, -5))
    notes, t, step = [], U(rng, 0, max(0.1, total - 4.5)), U(rng, 0.35, 0.6)
    for s in seqs[: int(rng.integers(1, 3))] if rng.random() < 0.5 else [pick(rng, seqs)]:
        for i, d in enumerate(s):
            notes.append((t + i * step, semis(base, d), step, 1.0))
        t += 4 * step + step
    return melody(rng, m, notes, pick(rng, ("chime", "bell")))


def short_tune(rng, m, step, counts, base_range, timbres):
    """A tune of a few notes STEP s apart, starting early enough to end in the
    file, on one of TIMBRES."""
    notes = tune_notes(rng, U(rng, 0, max(0.1, m / SR - 3)), int(rng.integers(*counts)),
                       U(rng, *base_range), pick(rng, (MAJOR, PENTA)), step)
    return melody(rng, m, notes, pick(rng, timbres))


def db_electronic(rng, m):
    return short_tune(rng, m, U(rng, 0.15, 0.35), (3, 9), (400, 1000), ("sine", "bell", "marimba"))


def beep_seq(rng, m, t0, count, f, on_rng, gap_rng, shape):
    spans, t = [], t0
    on = U(rng, *on_rng)
    for _ in range(count):
        spans.append((t, on))
        t += on + U(rng, *gap_rng)
    env = pulses(m, spans, U(rng, 0.001, 0.005), U(rng, 0.003, 0.015))
    if shape == "piezo":
        return piezo(rng, m, f, env)
    return tone(f, m, shape, tilt=0.8) * env


def ap_microwave(rng, m):
    """Finished-cooking beeps: a few, often in the alarm band, then nothing."""
    total = m / SR
    f = U(rng, 2700, 4000) if rng.random() < 0.5 else U(rng, 1000, 4000)
    k = int(rng.integers(1, 6))
    return beep_seq(rng, m, U(rng, 0, max(0.1, total * 0.6)), k, f, (0.1, 0.6), (0.1, 0.5),
                    pick(rng, ("piezo", "square", "sine")))


def ap_washer(rng, m):
    return short_tune(rng, m, U(rng, 0.12, 0.3), (5, 11), (700, 2000), ("square", "sine", "tri"))


def ap_longbeeps(rng, m):
    total = m / SR
    return beep_seq(rng, m, U(rng, 0, max(0.1, total * 0.5)), int(rng.integers(2, 4)),
                    U(rng, 1000, 3500), (0.5, 1.0), (0.3, 0.8), pick(rng, ("piezo", "square")))


def nt_ping(rng, m):
    total = m / SR
    out = np.zeros(m)
    t = U(rng, 0, total * 0.5)
    inst = pick(rng, ("bell", "marimba", "sine", "pluck"))
    base = U(rng, 600, 2000)
    style = int(rng.integers(0, 3))
    for _ in range(int(rng.integers(1, 4))):
        if style == 0:
            notes = [(0, base, 0.2, 1.0)]
        elif style == 1:
            notes = [(0, base, 0.12, 1.0), (0.12, base * pick(rng, (1.25, 1.5, 1.335)), 0.2, 0.9)]
        else:
            notes = [(i * 0.08, semis(base, s), 0.1, 1.0) for i, s in enumerate((0, 4, 7))]
        place(out, melody(rng, int(1.5 * SR), notes, inst), t)
        t += U(rng, 1.5, 4.0)
    return out


def nt_pop(rng, m):
    total = m / SR
    out, t = np.zeros(m), U(rng, 0, total * 0.5)
    for _ in range(int(rng.integers(1, 4))):
        d = U(rng, 0.04, 0.12)
        tt = np.arange(int(d * SR)) / SR
        f = U(rng, 600, 1500) * np.exp(tt / d * np.log(U(rng, 0.3, 2.5)))
        place(out, np.sin(2 * np.pi * np.cumsum(f) / SR) * np.exp(-tt / (d * 0.4)), t)
        t += U(rng, 0.8, 3.0)
    return out


def kt_timerbell(rng, m):
    total = m / SR
    out, t = np.zeros(m), U(rng, 0, total * 0.6)
    f0 = U(rng, 2000, 3500)
    ir = modal(f0 * np.array([1, 2.3, 3.6]), [U(rng, 0.4, 1.2), 0.3, 0.15], [1, 0.4, 0.2], 2.0)
    for _ in range(int(rng.integers(1, 3))):
        place(out, ir, t)
        t += U(rng, 0.08, 0.3)
    return out


def kt_hob(rng, m):
    """Touch-control key blips: short, irregular, pressed by hand."""
    total = m / SR
    f = U(rng, 2000, 4000)
    spans, t = [], U(rng, 0, total * 0.3)
    for _ in range(int(rng.integers(2, 9))):
        spans.append((t, U(rng, 0.03, 0.08)))
        t += U(rng, 0.2, 1.2)
    return piezo(rng, m, f, pulses(m, spans, 0.001, 0.004))


def kt_fridge(rng, m):
    total = m / SR
    return beep_seq(rng, m, U(rng, 0, total * 0.5), int(rng.integers(2, 5)), U(rng, 1500, 3500),
                    (0.1, 0.25), (0.1, 0.3), pick(rng, ("piezo", "sine")))


def toy_sfx(rng, m):
    """A run of arcade effects and a scrap of chip tune."""
    total = m / SR
    out, t = np.zeros(m), U(rng, 0, 1.0)
    while t < total:
        kind = int(rng.integers(0, 5))
        if kind == 0:   # coin
            x = melody(rng, int(0.4 * SR), [(0, U(rng, 900, 1100), 0.07, 1), (0.07, U(rng, 1300, 1500), 0.25, 1)],
                       "square")
        elif kind == 1:  # laser zap
            d = U(rng, 0.1, 0.4)
            tt = np.arange(int(d * SR)) / SR
            f = U(rng, 1500, 3000) * np.exp(-tt / d * U(rng, 1.5, 3))
            x = tone(f, len(tt), "square", tilt=0.6) * np.linspace(1, 0.2, len(tt))
        elif kind == 2:  # power-up
            x = melody(rng, int(0.8 * SR), [(i * 0.05, semis(U(rng, 300, 500), 2 * i), 0.05, 1) for i in range(12)],
                       "square")
        elif kind == 3:  # jump
            d = U(rng, 0.15, 0.3)
            tt = np.arange(int(d * SR)) / SR
            x = tone(U(rng, 200, 400) * (1 + 3 * tt / d), len(tt), "square", tilt=0.5)
        else:           # tune
            step = U(rng, 0.08, 0.16)
            x = melody(rng, int(2.5 * SR), tune_notes(rng, 0, int(rng.integers(6, 14)), U(rng, 300, 800),
                                                    pick(rng, (MAJOR, PENTA)), step), "square")
        place(out, x * U(rng, 0.5, 1.0), t)
        t += len(x) / SR + U(rng, 0.1, 1.5)
    return out


def toy_robot(rng, m):
    total = m / SR
    d = U(rng, 1.0, min(4.0, total))
    k = int(d * SR)
    f = U(rng, 150, 500) * (1 + 0.3 * np.sign(np.sin(2 * np.pi * U(rng, 3, 12) * np.arange(k) / SR))
                            + 0.1 * smooth(rng, k, 5))
    x = tone(np.abs(f) + 50, k, "square", tilt=0.7)
    out = np.zeros(m)
    return place(out, x, U(rng, 0, max(0.1, total - d)))


def speaker_band(x):
    """Handset earpiece or small speaker: telephone band only."""
    bins = sfft.rfft(x)
    f = np.maximum(np.fft.rfftfreq(len(x), 1.0 / SR), 1.0)
    return sfft.irfft(bins * highpass_mag(f, 300, 3) * lowpass_mag(f, 3400, 3), len(x))


DTMF_ROWS = (697, 770, 852, 941)
DTMF_COLS = (1209, 1336, 1477)


def pt_tones(rng, m):
    total = m / SR
    which = int(rng.integers(0, 5))
    if which == 0:      # dial tone
        f1, f2 = pick(rng, ((350, 440), (425, 425), (400, 450), (350, 450)))
        x = dual(m, f1, f2)
    elif which == 1:    # busy
        f1, f2, on = pick(rng, ((480, 620, 0.5), (425, 425, 0.5), (400, 400, 0.375)))
        x = dual(m, f1, f2) * pulses(m, cadence([(on, on)], total, U(rng, 0, 2 * on)), 0.005, 0.005)
    elif which == 2:    # ringback
        f1, f2 = pick(rng, ((440, 480), (400, 450), (425, 425)))
        x = dual(m, f1, f2) * pulses(m, ring_spans(rng, total), 0.005, 0.005)
    elif which == 3:    # congestion
        x = dual(m, 480, 620) * pulses(m, cadence([(0.25, 0.25)], total, U(rng, 0, 0.5)), 0.005, 0.005)
    else:               # keyed digits
        x, t = np.zeros(m), U(rng, 0, 1.0)
        for _ in range(int(rng.integers(3, 12))):
            d = U(rng, 0.07, 0.2)
            k = int(d * SR)
            place(x, dual(k, pick(rng, DTMF_ROWS), pick(rng, DTMF_COLS)) * np.hanning(k) ** 0.2, t)
            t += d + U(rng, 0.06, 0.4)
    return speaker_band(x)


def bp_isolated(rng, m):
    total = m / SR
    out = np.zeros(m)
    t = U(rng, 0, total * 0.6)
    for _ in range(int(rng.integers(1, 4))):
        d = U(rng, 0.05, 0.8)
        k = int(d * SR)
        x = tone(U(rng, 400, 4000), k, pick(rng, ("sine", "square", "tri")), tilt=0.5)
        place(out, x * pulses(k, [(0, d - 0.01)], 0.002, 0.005) * U(rng, 0.5, 1.0), t)
        t += d + U(rng, 0.4, 2.5)
    return out


def whistle_voice(rng, m, f, env, breath=0.15):
    """A breathy pure tone: the tone plus a narrow noise band riding on it."""
    ph = np.cumsum(f) / SR
    x = np.sin(2 * np.pi * ph) + U(rng, 0.0, 0.08) * np.sin(4 * np.pi * ph)
    nb = narrow_noise(rng, m, U(rng, 40, 150)) * np.sin(2 * np.pi * ph + 1.0)
    return (x + breath * nb + 0.3 * breath * shaped_noise(rng, m, lambda q: highpass_mag(q, 1500))) * env


def ws_tune(rng, m):
    """Someone whistling: legato notes with glides, vibrato and breaths."""
    total = m / SR
    base = U(rng, 600, 1300)
    scale = pick(rng, (MAJOR, PENTA))
    t, deg = U(rng, 0, 1.0), int(rng.integers(0, 5))
    knots_t, knots_f, spans = [0.0], [semis(base, scale[deg])], []
    while t < total:
        plen = U(rng, 1.0, 3.0)
        spans.append((t, plen))
        tt = t
        while tt < t + plen:
            deg = int(np.clip(deg + rng.integers(-2, 3), 0, len(scale) - 1))
            knots_t += [tt, tt + U(rng, 0.02, 0.06)]
            f_new = min(semis(base, scale[deg]), 2400)
            knots_f += [knots_f[-1], f_new]
            tt += U(rng, 0.12, 0.5)
        t += plen + U(rng, 0.2, 0.6)
    ts = np.arange(m) / SR
    f = np.interp(ts, knots_t, knots_f)
    f *= 1 + U(rng, 0.004, 0.02) * np.sin(2 * np.pi * U(rng, 4, 6.5) * ts)
    env = pulses(m, spans, 0.03, 0.05) * (1 + 0.2 * smooth(rng, m, 4))
    return whistle_voice(rng, m, f, np.clip(env, 0, None), U(rng, 0.05, 0.3))


def kt_kettle(rng, m):
    """Kettle coming to the boil: rumble, then a whistle rising in pitch and level."""
    total = m / SR
    ts = np.arange(m) / SR
    start = U(rng, 0, total * 0.5)
    rise = U(rng, 1.0, 6.0)
    f0, f1 = U(rng, 1000, 1600), U(rng, 1700, 2400)
    prog = np.clip((ts - start) / rise, 0, 1)
    f = f0 + (f1 - f0) * prog ** 0.7
    f *= 1 + 0.004 * smooth(rng, m, 6)
    if rng.random() < 0.3:  # the whistle flips to its upper mode for a while
        jump = (ts > start + U(rng, 0.5, 3.0)) & (ts < start + U(rng, 3.0, 8.0))
        f = np.where(jump, f * U(rng, 1.15, 1.3), f)
        f = np.convolve(f, np.ones(200) / 200, mode="same")
    f = np.minimum(f, 2400)
    env = prog ** 1.5 * (1 + 0.15 * smooth(rng, m, 3))
    x = whistle_voice(rng, m, f, np.clip(env, 0, None), U(rng, 0.1, 0.5))
    if rng.random() < 0.4:  # second, slightly detuned whistle hole: beating
        x += 0.5 * np.sin(2 * np.pi * np.cumsum(f * U(rng, 1.003, 1.02)) / SR) * env
    boil = shaped_noise(rng, m, lambda q: lowpass_mag(q, U(rng, 300, 900)) * highpass_mag(q, 60))
    boil *= (0.5 + 0.5 * np.abs(smooth(rng, m, 15))) * U(rng, 0.05, 0.2)
    return x + boil


# kind -> [(variant, weight, maker)]; makers draw a dry event of m samples.
VARIANTS = {
    "smoke_detector": [("t3", 4, sm_t3), ("t4", 2, sm_t4), ("cont", 1, sm_cont), ("fast", 1.5, sm_fast),
                       ("sweep", 1, sm_sweep), ("low", 1, sm_low), ("voice", 1.5, sm_voice)],
    "fire_alarm": [("bell", 3, fa_bell), ("whoop", 1.5, fa_whoop), ("alt", 1.5, fa_alt), ("cont", 1, fa_cont),
                   ("pulsed", 1.5, fa_pulsed), ("horn", 1.5, fa_horn)],
    "alarm_clock": [("digital", 3, ac_digital), ("twinbell", 2, ac_twinbell), ("melodic", 1.5, ac_melodic),
                    ("chirp", 1, ac_chirp)],
    "buzzer": [("door", 3, bz_door), ("game", 1.5, bz_game), ("timer", 1.5, bz_timer),
               ("industrial", 1.5, bz_industrial)],
    "phone_ring": [("electronic", 2, pr_electronic), ("trill", 2, pr_trill), ("bell", 1.5, pr_bell)],
    "ringtone": [("tune", 1, rt_tune)],
    "doorbell": [("dingdong", 3, db_dingdong), ("westminster", 1, db_westminster), ("electronic", 1.5, db_electronic)],
    "appliance_beep": [("microwave", 3, ap_microwave), ("washer", 1.5, ap_washer), ("long", 1, ap_longbeeps)],
    "notification": [("ping", 3, nt_ping), ("pop", 1, nt_pop)],
    "electronic_ringtone": [("motif", 2, er_motif), ("fm", 1, er_fm), ("arp", 1.5, er_arp), ("trill", 1, pr_trill)],
    "old_phone": [("bells", 1, old_bells)],
    "kitchen_tones": [("timerbell", 2, kt_timerbell), ("hob", 1.5, kt_hob), ("fridge", 1, kt_fridge)],
    "toy_game": [("sfx", 3, toy_sfx), ("robot", 1, toy_robot)],
    "phone_tones": [("tones", 1, pt_tones)],
    "beep": [("isolated", 1, bp_isolated)],
    "whistling": [("tune", 1, ws_tune)],
    "kettle": [("kettle", 1, kt_kettle)],
}
assert sorted(VARIANTS) == sorted(KINDS)


def make_event(rng, kind, m):
    table_ = VARIANTS[kind]
    w = np.array([v[1] for v in table_], dtype=np.float64)
    i = int(rng.choice(len(table_), p=w / w.sum()))
    x = table_[i][2](rng, m)
    return x / (np.max(np.abs(x)) + 1e-12)


def event_track(rng, part, kind, n):
    """The dry event on the file's timeline.

    Positives start near the beginning and keep sounding: a file labelled
    as an alarm must be one for most of its length.  Negatives may start
    later and often stop."""
    if kind in POSITIVES:
        start = int(U(rng, 0, 0.08 if part == "train" else 0.2) * n)
        m = n - start
        if part == "eval" and rng.random() < 0.25:
            m = int(U(rng, 0.7, 1.0) * (n - start))
    else:
        start = int(U(rng, 0, 0.35 if part == "train" else 0.6) * n)
        m = n - start
    out = np.zeros(n)
    out[start:start + m] = make_event(rng, kind, m)
    return out


# ---------------------------------------------------------------- room --

def room(rng, x, far=False):
    """Reverberant room with early reflections and frequency-dependent decay.

    `far` puts the source in another room: the direct sound is mostly
    blocked and what arrives has passed through a wall (high frequencies
    lost) and picked up more reverberation."""
    rt60 = U(rng, 0.5, 1.2) if far else U(rng, 0.15, 0.8)
    L = int(min(rt60 * 1.1, 1.0) * SR)
    t = np.arange(L) / SR
    bins = sfft.rfft(rng.standard_normal(L))
    f = np.fft.rfftfreq(L, 1.0 / SR)
    tail = np.zeros(L)
    for lo, hi, s in ((0, 400, U(rng, 1.0, 1.4)), (400, 2500, 1.0), (2500, 9000, U(rng, 0.35, 0.7))):
        band = sfft.irfft(bins * ((f >= lo) & (f < hi)), L)
        tail += band * np.exp(-6.91 * t / (rt60 * s))
    pd = int(U(rng, 0.004, 0.02) * SR)
    tail[:pd] = 0
    tail[pd:pd + 80] *= np.linspace(0, 1, 80)
    dist, dc = U(rng, 0.5, 5.0), U(rng, 0.6, 1.5)
    ratio = float(np.clip((dist / dc) ** 2, 0.05, 10.0))
    tail *= np.sqrt(ratio / (np.sum(tail ** 2) + 1e-12))
    ir = tail
    direct = U(rng, 0.05, 0.3) if far else 1.0
    ir[0] += direct
    for _ in range(int(rng.integers(4, 10))):
        d = int(U(rng, 0.002, 0.03) * SR)
        ir[d] += direct * U(rng, 0.15, 0.6) * (1 if rng.random() < 0.7 else -1)
    # filter the response once rather than the whole file
    pad = 256
    buf = np.zeros(L + 4096)
    buf[pad:pad + L] = ir
    fb = np.fft.rfftfreq(len(buf), 1.0 / SR)
    H = np.exp(-fb * dist / U(rng, 80000, 200000))  # air absorption
    if far:
        H = H * lowpass_mag(np.maximum(fb, 1.0), U(rng, 500, 2500), int(rng.integers(1, 3)))
    ir = sfft.irfft(sfft.rfft(buf) * H, len(buf))
    return fconv(x, ir)


def mic(rng, x):
    """Small camera microphone: bass roll-off, bumpy response, top cut."""
    n = len(x)
    bins = sfft.rfft(x)
    f = np.maximum(np.fft.rfftfreq(n, 1.0 / SR), 1.0)
    nodes = np.geomspace(100, 8000, 8)
    gains = 10 ** (rng.uniform(-4, 4, 8) / 20)
    H = np.interp(np.log(f), np.log(nodes), gains)
    H = H * highpass_mag(f, U(rng, 60, 250)) * lowpass_mag(f, U(rng, 5000, 7800), 4)
    y = sfft.irfft(bins * H, n)
    if rng.random() < 0.15:  # cheap preamp driven hard
        g = U(rng, 1.0, 3.0)
        pk = np.max(np.abs(y)) + 1e-12
        y = np.tanh(g * y / pk) * pk / g
    return y + rms(y) * 10 ** (-U(rng, 45, 65) / 20) * rng.standard_normal(n)


# --------------------------------------------------------- backgrounds --

def bg_roomtone(rng, n):
    s = U(rng, 0.5, 1.5)
    fc = U(rng, 500, 4000)
    return shaped_noise(rng, n, lambda f: f ** (-s / 2) * lowpass_mag(f, fc))


def bg_traffic(rng, n):
    x = shaped_noise(rng, n, lambda f: f ** -0.8 * lowpass_mag(f, U(rng, 300, 900)) * highpass_mag(f, 30))
    hiss = shaped_noise(rng, n, lambda f: np.exp(-((f - 1200) / 800) ** 2))
    ts = np.arange(n) / SR
    env = np.full(n, 0.3)
    for _ in range(int(rng.integers(1, 5))):
        env += np.exp(-((ts - U(rng, -2, ts[-1] + 2)) / U(rng, 0.8, 3.0)) ** 2)
    return (x + 0.3 * hiss) * env


def bg_rain(rng, n):
    x = shaped_noise(rng, n, lambda f: highpass_mag(f, U(rng, 800, 3000)) * f ** -0.3)
    k = int(U(rng, 50, 400) * n / SR)
    drops = impulses(n, rng.uniform(0, n / SR, k), rng.exponential(1.0, k))
    drops = np.diff(drops, prepend=0.0)
    return x + U(rng, 0.5, 3) * unit(drops + 1e-12) * 0.3


def bg_wind(rng, n):
    x = shaped_noise(rng, n, lambda f: lowpass_mag(f, U(rng, 200, 800), 2) * highpass_mag(f, 20))
    return x * np.exp(U(rng, 0.4, 1.0) * smooth(rng, n, 0.7))


def bg_babble(rng, n):
    return sum(U(rng, 0.4, 1.0) * unit(voice(rng, n) + 1e-9) for _ in range(int(rng.integers(1, 4))))


def bg_music(rng, n):
    total = n / SR
    inst = pick(rng, ("synth", "pluck", "marimba", "sine"))
    base = U(rng, 110, 330)
    notes, t = [], 0.0
    while t < total:
        d = U(rng, 0.8, 2.0)
        root = pick(rng, (0, 5, 7, 9, -3))
        for s in (0, 4, 7, 12):
            notes.append((t, semis(base, root + s), d, U(rng, 0.3, 0.7)))
        t += d
    x = melody(rng, n, notes, inst)
    beat = U(rng, 0.4, 0.7)
    kick = impulses(n, np.arange(0, total, beat), np.ones(int(np.ceil(total / beat))))
    kick = fconv(kick, modal([U(rng, 50, 80)], [0.08], [1.0], 0.3))
    return unit(x + 1e-9) + U(rng, 0, 1.0) * unit(kick + 1e-9)


def bg_tv(rng, n):
    x = bg_babble(rng, n) + U(rng, 0, 0.7) * bg_music(rng, n)
    bins = sfft.rfft(x)
    f = np.maximum(np.fft.rfftfreq(n, 1.0 / SR), 1.0)
    return sfft.irfft(bins * highpass_mag(f, U(rng, 120, 300)) * lowpass_mag(f, U(rng, 3500, 6500)), n)


def bg_hum(rng, n):
    f0 = pick(rng, (50.0, 60.0))
    amps = rng.uniform(0, 1, 8) / np.arange(1, 9)
    hum = play(table(amps), f0 * U(rng, 0.998, 1.002), n)
    fan = shaped_noise(rng, n, lambda f: lowpass_mag(f, U(rng, 400, 2000)) * highpass_mag(f, 50))
    fan *= 1 + 0.2 * np.sin(2 * np.pi * U(rng, 10, 40) * np.arange(n) / SR)
    return unit(hum) * U(rng, 0.2, 1.0) + fan


BACKGROUNDS = [("roomtone", 2, bg_roomtone), ("traffic", 1.5, bg_traffic), ("rain", 1, bg_rain),
               ("wind", 1, bg_wind), ("babble", 1.5, bg_babble), ("tv", 1.5, bg_tv),
               ("music", 1, bg_music), ("hum", 1.5, bg_hum)]


def background(rng, n):
    w = np.array([b[1] for b in BACKGROUNDS], dtype=np.float64)
    count = int(rng.choice([1, 2, 3], p=[0.45, 0.4, 0.15]))
    names = rng.choice(len(BACKGROUNDS), size=count, replace=False, p=w / w.sum())
    y = 0.1 * bg_roomtone(rng, n)
    for i in names:
        y += 10 ** (U(rng, -10, 0) / 20) * unit(BACKGROUNDS[int(i)][2](rng, n) + 1e-12)
    return y


# --------------------------------------------------------------- render --

def active_power(x, frame=800):
    k = len(x) // frame
    e = np.mean(np.square(x[:k * frame]).reshape(k, frame), axis=1)
    return float(np.mean(e[e >= 0.1 * e.max()])) + 1e-20


def render(seed, part, kind, index, dry=False):
    """16-bit samples of one file (or, with dry, the float event before the room)."""
    rng = stream(seed, part, kind, index)
    n = part_len(part)
    ev = event_track(rng, part, kind, n)
    if dry:
        return ev
    far_p = 0.3 if kind in ("smoke_detector", "fire_alarm") else 0.12
    wet = room(rng, ev, rng.random() < far_p)
    bg = background(rng, n)
    snr = U(rng, 30, 45) if rng.random() < 0.08 else U(rng, 0, 20)
    bg *= np.sqrt(active_power(wet) / (np.mean(bg ** 2) + 1e-20) / 10 ** (snr / 10))
    x = mic(rng, wet + bg)
    level = U(rng, -26, -1.5)
    x *= 10 ** (level / 20) / (np.max(np.abs(x)) + 1e-12)
    return np.clip(np.round(x * 32767), -32767, 32767).astype(np.int16)


# ------------------------------------------------------------ file output --

def main(argv=None):
    return synth_files.main(sys.argv[1:] if argv is None else argv, __doc__.split("\n")[0],
                            KINDS, PREFIX, render)


if __name__ == "__main__":
    sys.exit(main())
