"""Synthetic household-camera sound events drawn from seeded random streams.

Every file is a room recording: one sound event (an alarm, a siren, or an
everyday non-alarm sound) placed in a synthetic room or outdoor space, over a
background drawn per file, through a small microphone model, written as 16 kHz
mono 16-bit WAV. A file depends only on (seed, part, kind, index).

  train  windows of exactly WIN samples, the event present throughout
  eval   EVAL_LEN samples, the event present for at least about 6.5 s inside
"""
import os
import sys

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
             "NUMEXPR_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np
from scipy import signal

from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES
import synth_files
from synth_files import PARTS, part_len, stream

POS_KINDS = ("smoke_detector", "fire_alarm", "alarm_clock", "buzzer", "siren",
             "police_siren", "ambulance", "fire_engine", "civil_defense")
NEG_KINDS = ("phone_ring", "ringtone", "doorbell", "appliance_beep", "dog_bark",
             "knock", "birds", "vacuum", "traffic", "rain", "wind", "speech",
             "tv_babble", "music")
KINDS = list(POS_KINDS + NEG_KINDS)
PREFIX = "s6_"
assert all(k in POSITIVES for k in POS_KINDS)
assert all(k in NEGATIVES for k in NEG_KINDS)

FMAX = 7800.0          # no partial is drawn above this
SPEED_OF_SOUND = 343.0
MIN_EVENT_S = 6.5      # shortest event span in an eval file


# ---------------------------------------------------------------- basics

def _t(n):
    return np.arange(n) / SR


def _ns(sec):
    return max(1, int(round(sec * SR)))


def _rms(x):
    return float(np.sqrt(np.mean(x * x) + 1e-20))


def _sos(kind, freq, order=2):
    """Butterworth sections; band edges are clamped inside (20 Hz, 7.9 kHz)."""
    if np.ndim(freq):
        freq = [min(max(f, 20.0), 7900.0) for f in freq]
    else:
        freq = min(max(freq, 20.0), 7900.0)
    return signal.butter(order, freq, kind, fs=SR, output="sos")


def _filt(x, kind, freq, order=2):
    return signal.sosfilt(_sos(kind, freq, order), x)


def _reson(x, f, q):
    """Two-pole resonator (peaking band-pass) at f with quality q."""
    b, a = signal.iirpeak(min(f, 7700.0), q, fs=SR)
    return signal.lfilter(b, a, x)


def _phase(freq):
    """Phase in cycles from an instantaneous frequency track (Hz)."""
    return np.cumsum(freq) / SR


def _partials(phase, fmax, amps, ratios=None):
    """Sum of sine partials on a phase track (cycles); a partial whose highest
    frequency would pass FMAX is left out, so nothing aliases."""
    out = np.zeros(len(phase))
    tau = 2 * np.pi * phase
    for k, a in enumerate(amps):
        r = (k + 1) if ratios is None else ratios[k]
        if r * fmax >= FMAX or a == 0:
            continue
        out += a * np.sin(r * tau + 0.7 * k)
    return out


_TAB_N = 4096


def _wavetable(phase, fmax, slope, odd_only=False, nmax=400):
    """Band-limited harmonic wave (sawtooth-like 1/k**slope) read from a table
    holding only the harmonics that stay below FMAX at fmax."""
    K = int(min(nmax, max(1, np.ceil(FMAX / max(fmax, 1.0)) - 1)))
    k = np.arange(1, K + 1)
    a = 1.0 / k ** slope
    if odd_only:
        a[1::2] = 0.0
    bins = np.zeros(_TAB_N // 2 + 1, complex)
    bins[1:K + 1] = -0.5j * a * _TAB_N
    tab = np.fft.irfft(bins, _TAB_N)
    tab = np.append(tab, tab[0])
    p = (phase % 1.0) * _TAB_N
    i = p.astype(np.int64)
    fr = p - i
    return tab[i] + fr * (tab[i + 1] - tab[i])


def _smooth_noise(rng, n, step_s, lo=0.0, hi=1.0):
    """Slow random control curve: random points every step_s, interpolated."""
    m = int(n / (step_s * SR)) + 3
    pts = rng.uniform(lo, hi, m)
    xs = np.arange(m) * step_s * SR
    y = np.interp(np.arange(n), xs, pts)
    w = max(1, int(step_s * SR / 2))
    if w >= n or w < 2:
        return y
    c = np.cumsum(np.concatenate([np.full(w // 2, y[0]), y, np.full(w - w // 2, y[-1])]))
    c = np.concatenate([[0.0], c])
    return (c[w:w + n] - c[:n]) / w


def _pink(rng, n):
    x = rng.standard_normal(n)
    # three-pole approximation of a 1/f spectrum
    b = [0.049922035, -0.095993537, 0.050612699, -0.004408786]
    a = [1, -2.494956002, 2.017265875, -0.522189400]
    return signal.lfilter(b, a, x)


def _brown(rng, n):
    return signal.lfilter([1.0], [1, -0.995], rng.standard_normal(n))


def _gate(n, starts, durs, att, rel, decay=None):
    """Envelope of tone bursts: exponential ring-up over att seconds, optional
    exponential decay while on, exponential ring-down of rel seconds after."""
    env = np.zeros(n)
    ra, rr = max(att, 1e-4) * SR, max(rel, 1e-4) * SR
    tail = int(5 * rr)
    for s, d in zip(starts, durs):
        i0 = int(s * SR)
        i1 = int((s + d) * SR)
        if i1 <= 0 or i0 >= n:
            continue
        k = np.arange(max(i0, 0), min(i1, n)) - i0
        seg = 1 - np.exp(-k / ra)
        if decay:
            seg *= np.exp(-k / (decay * SR))
        env[max(i0, 0):min(i1, n)] = np.maximum(env[max(i0, 0):min(i1, n)], seg)
        end = (1 - np.exp(-(i1 - i0) / ra)) * (np.exp(-(i1 - i0) / (decay * SR)) if decay else 1)
        j = np.arange(max(i1, 0), min(i1 + tail, n))
        if len(j):
            env[j] = np.maximum(env[j], end * np.exp(-(j - i1) / rr))
    return env


def _repeat_starts(first, period, total):
    return list(np.arange(first, total, period)) if period > 0 else [first]


# ---------------------------------------------------------------- alarms

def _piezo(rng, n, f0=None, pattern=None):
    """Piezo smoke/CO alarm: T3, T4, continuous or fast pulsing tone with a
    little drift, a weak second harmonic and a ringing attack and release."""
    dur = n / SR
    f0 = rng.uniform(2700, 4300) if f0 is None else f0
    pattern = pattern or rng.choice(["t3", "t4", "continuous", "pulse"], p=[.4, .25, .1, .25])
    if pattern == "t3":
        on, gap, pause = rng.uniform(.45, .55), rng.uniform(.45, .55), rng.uniform(1.4, 1.6)
        cyc = 3 * on + 2 * gap + pause
        first = rng.uniform(-cyc + 0.6, 0.2)
        starts, durs = [], []
        for c in _repeat_starts(first, cyc, dur):
            for b in range(3):
                starts.append(c + b * (on + gap))
                durs.append(on)
    elif pattern == "t4":
        on, gap = rng.uniform(.08, .12), rng.uniform(.08, .12)
        cyc = 4 * on + 3 * gap + rng.uniform(4.5, 5.5)
        first = rng.uniform(0.05, max(0.1, min(cyc, dur) - 1.0))
        starts, durs = [], []
        for c in list(np.arange(first, dur, cyc)) + list(np.arange(first - cyc, -1.0, -cyc)):
            for b in range(4):
                starts.append(c + b * (on + gap))
                durs.append(on)
    elif pattern == "continuous":
        starts, durs = [0.0], [dur + 1]
    else:
        per = rng.uniform(0.12, 0.5)
        duty = rng.uniform(.35, .65)
        starts = _repeat_starts(-rng.uniform(0, per), per, dur)
        durs = [per * duty] * len(starts)
    att = rng.uniform(.002, .01)
    rel = rng.uniform(.005, .04)
    env = _gate(n, starts, durs, att, rel)
    drift = 1 + rng.uniform(0.002, 0.01) * (_smooth_noise(rng, n, 1.0, -1, 1))
    # each burst starts a little flat while the disc rings up
    chirp = 1 - rng.uniform(0.0, 0.015) * np.exp(-_gate(n, starts, durs, 0.004, 1e-4) * 30)
    f = f0 * drift * chirp
    ph = _phase(f)
    h2 = rng.uniform(0.05, 0.3)
    x = _partials(ph, f.max(), [1.0, h2, 0.1 * h2])
    return x * env


def _bell(rng, n, f0, rate, starts, durs, partials=None, decay=None):
    """Struck bell rung by a hammer at rate Hz during each (start, dur)."""
    ratios = partials or [1.0, 2.32, 3.85, 5.6, 7.2]
    amps = [1.0, 0.6, 0.35, 0.2, 0.12][:len(ratios)]
    decay = decay or rng.uniform(0.08, 0.3)
    hits = []
    for s, d in zip(starts, durs):
        h = np.arange(s, s + d, 1.0 / rate)
        hits.extend(h + rng.normal(0, 0.002, len(h)))
    imp = np.zeros(n)
    idx = (np.array(hits) * SR).astype(int)
    idx = idx[(idx >= 0) & (idx < n)]
    imp[idx] = rng.uniform(0.7, 1.0, len(idx))
    L = _ns(min(4 * decay, 1.5))
    tt = _t(L)
    kern = np.zeros(L)
    for r, a in zip(ratios, amps):
        if r * f0 < FMAX:
            kern += a * np.sin(2 * np.pi * r * f0 * tt) * np.exp(-tt / (decay / (0.6 + 0.4 * r)))
    kern *= 1 - np.exp(-tt / 0.0005)
    return signal.fftconvolve(imp, kern)[:n]


def _fire_panel(rng, n):
    """Fire alarm sounders: bell, electronic continuous or slow whoop,
    electromechanical horn in T3, alternating two-tone sounder."""
    dur = n / SR
    kind = rng.choice(["bell", "whoop", "horn_t3", "two_tone", "continuous"])
    t = _t(n)
    if kind == "bell":
        f0 = rng.uniform(500, 1400)
        x = _bell(rng, n, f0, rng.uniform(12, 25), [0.0], [dur + 1],
                  partials=[1.0, 2.0 + rng.uniform(0.6, 0.9), 4.1, 5.4], decay=rng.uniform(.1, .4))
        return x
    if kind == "whoop":
        per = rng.uniform(0.8, 3.0)
        lo, hi = rng.uniform(450, 700), rng.uniform(1000, 1400)
        u = (t / per + rng.uniform()) % 1.0
        on = rng.uniform(0.6, 0.9)
        f = lo + (hi - lo) * np.minimum(u / on, 1.0)
        env = _gate(n, _repeat_starts(-u[0] * per, per, dur), [per * on] * 100, 0.01, 0.02)
        return _wavetable(_phase(f), hi, 1.5, odd_only=True) * env
    if kind == "horn_t3":
        f0 = rng.uniform(300, 700)
        on, gap, pause = 0.5, 0.5, 1.5
        first = rng.uniform(-3.0, 0.2)
        starts = [c + b for c in _repeat_starts(first, 4.0, dur) for b in (0, 1, 2)]
        env = _gate(n, starts, [on] * len(starts), 0.01, 0.02)
        f = f0 * (1 + 0.01 * np.sin(2 * np.pi * 120 * t))
        return _wavetable(_phase(f), f0 * 1.02, 0.8) * env
    if kind == "two_tone":
        f1, f2 = rng.uniform(500, 900), rng.uniform(900, 1300)
        per = rng.uniform(0.25, 1.0)
        sq = np.tanh(25 * np.sin(2 * np.pi * t / (2 * per) + rng.uniform(0, 6.3)))
        f = f1 + (f2 - f1) * (sq + 1) / 2
        return _wavetable(_phase(f), f2, 1.2, odd_only=True)
    f0 = rng.uniform(700, 3300)
    return _wavetable(_phase(np.full(n, f0)), f0, 1.5, odd_only=True)


def _alarm_clock(rng, n):
    dur = n / SR
    kind = rng.choice(["beeps", "bell", "melody"], p=[.5, .3, .2])
    t = _t(n)
    if kind == "beeps":
        f0 = rng.uniform(2000, 4000)
        nb = int(rng.choice([2, 4]))
        on = rng.uniform(0.05, 0.1)
        per0 = rng.uniform(0.8, 1.2)
        per1 = per0 * rng.uniform(0.35, 0.8)
        starts, durs, s = [], [], rng.uniform(-0.5, 0.1)
        while s < dur:
            frac = min(max(s / max(dur, 1), 0), 1)
            per = per0 + (per1 - per0) * frac          # the clock speeds up
            for b in range(nb):
                starts.append(s + b * 2 * on)
                durs.append(on)
            s += max(per, nb * 2 * on + 0.08)
        env = _gate(n, starts, durs, 0.002, 0.005)
        x = _wavetable(_phase(np.full(n, f0)), f0, 1.0, odd_only=True)
        return x * env * (0.6 + 0.4 * np.minimum(t / max(dur, 1), 1))
    if kind == "bell":
        f0 = rng.uniform(1800, 3500)
        f1 = f0 * rng.uniform(1.06, 1.25)
        rate = rng.uniform(14, 30)
        if rng.uniform() < 0.5:
            starts, durs = [0.0], [dur + 1]
        else:
            on = rng.uniform(1.5, 3.0)
            per = on + rng.uniform(0.3, 0.8)
            starts = _repeat_starts(-rng.uniform(0, per), per, dur)
            durs = [on] * len(starts)
        ratios = [1.0, 2.4, 3.9]
        a = _bell(rng, n, f0, rate, starts, durs, ratios, decay=rng.uniform(.04, .12))
        b = _bell(rng, n, f1, rate, [s + 0.5 / rate for s in starts], durs, ratios,
                  decay=rng.uniform(.04, .12))
        rattle = _filt(rng.standard_normal(n), "bandpass", [1000, 5000]) * \
            (0.5 + 0.5 * np.sin(2 * np.pi * rate * t)) * 0.05
        return a + b + rattle * _gate(n, starts, durs, 0.01, 0.02)
    # looped beepy melody, getting louder
    base = rng.uniform(700, 1500)
    steps = rng.choice([0, 2, 4, 5, 7, 9, 12], size=int(rng.integers(4, 9)))
    nd = rng.uniform(0.09, 0.2)
    gap = rng.uniform(0.3, 0.8)
    loop = len(steps) * nd + gap
    f = np.full(n, base)
    starts, durs = [], []
    for c in _repeat_starts(-rng.uniform(0, loop), loop, dur):
        for j, st in enumerate(steps):
            s = c + j * nd
            i0, i1 = max(int(s * SR), 0), min(int((s + nd) * SR), n)
            if i1 > i0:
                f[i0:i1] = base * 2 ** (st / 12)
            starts.append(s)
            durs.append(nd * 0.85)
    env = _gate(n, starts, durs, 0.003, 0.01)
    x = _wavetable(_phase(f), f.max(), 1.0, odd_only=True)
    return x * env * (0.5 + 0.5 * np.minimum(t / max(dur, 1), 1))


BUZZER_STYLES = ("continuous", "door", "gameshow", "electromech")


def _buzzer(rng, n, style=None):
    """Harsh buzz, 50-500 Hz with many harmonics: held, pressed like a door
    buzzer, game-show blasts, or a chattering electromechanical buzzer."""
    dur = n / SR
    kind = style or rng.choice(BUZZER_STYLES)
    t = _t(n)
    f0 = rng.uniform(50, 500)
    if kind == "gameshow":
        f0 = rng.uniform(80, 250)
    f = f0 * (1 + rng.uniform(0, 0.01) * _smooth_noise(rng, n, 0.3, -1, 1))
    ph = _phase(f)
    slope = rng.uniform(0.6, 1.1)
    x = _wavetable(ph, f.max(), slope, odd_only=rng.uniform() < 0.5)
    if kind == "gameshow":
        x = x + 0.7 * _wavetable(ph * rng.uniform(1.05, 1.5), f.max() * 1.5, slope)
    if kind == "electromech":
        # armature chatter: irregular amplitude per cycle plus a noisy contact
        chatter = 1 + 0.3 * np.sin(2 * np.pi * ph * 0.5) + 0.2 * _smooth_noise(rng, n, 0.02, -1, 1)
        x = x * chatter + 0.2 * _filt(rng.standard_normal(n), "highpass", 2000) * \
            (np.sin(2 * np.pi * ph) > 0.9)
        x = np.tanh(2 * x / (np.abs(x).max() + 1e-9))
    if kind == "continuous":
        return x
    if kind == "door":
        on_lo, on_hi, off_hi = 0.5, 2.5, 0.8
    elif kind == "gameshow":
        on_lo, on_hi, off_hi = 0.5, 1.2, 0.6
    else:
        on_lo, on_hi, off_hi = 0.8, 3.0, 0.6
    starts, durs, s = [], [], -rng.uniform(0, 1)
    while s < dur:
        d = rng.uniform(on_lo, on_hi)
        starts.append(s)
        durs.append(d)
        s += d + rng.uniform(0.15, off_hi)
    return x * _gate(n, starts, durs, 0.003, 0.01)


# ---------------------------------------------------------------- sirens

SIREN_PATTERNS = ("wail", "yelp", "hilo", "phaser", "rotor", "airhorn")


def _tri(u, r):
    """Rise over fraction r of each cycle, fall over the rest, rounded."""
    s = np.where(u < r, u / r, (1 - u) / (1 - r))
    return 0.5 - 0.5 * np.cos(np.pi * s)


# The sweeping patterns: ranges of the low end, the high end (Hz), the cycle (s)
# and the share of the cycle spent rising.
_SWEEPS = {
    "wail": ((500, 750), (1150, 1800), (3, 8), (.35, .65)),
    "yelp": ((550, 800), (1200, 1750), (0.2, 0.5), (.55, .9)),
    "phaser": ((600, 900), (1400, 1900), (0.06, 0.12), (.7, .95)),
}


def _siren_track(rng, n, pattern):
    """(frequency track, amplitude track, timbre) for one siren pattern."""
    t = _t(n)
    amp = np.ones(n)
    if pattern in _SWEEPS:
        low, high, cycle, rise = _SWEEPS[pattern]
        lo, hi = rng.uniform(*low), rng.uniform(*high)
        per = rng.uniform(*cycle)
        u = (t / per + rng.uniform()) % 1.0
        f = lo + (hi - lo) * _tri(u, rng.uniform(*rise))
    elif pattern == "hilo":
        pairs = [(450, 600), (650, 850), (420, 560), (560, 760)]
        a, b = pairs[int(rng.integers(len(pairs)))]
        sc = rng.uniform(0.93, 1.07)
        half = rng.uniform(0.35, 0.8)
        sq = np.tanh(40 * np.sin(np.pi * t / half + rng.uniform(0, 6.3)))
        f = sc * (a + (b - a) * (sq + 1) / 2)
    elif pattern == "rotor":
        top = rng.uniform(380, 950)
        f = np.empty(n)
        s, cur = 0, top * rng.uniform(0.5, 1.0)
        on = True
        while s < n:
            L = _ns(rng.uniform(2.0, 6.0) if on else rng.uniform(0.6, 2.0))
            L = min(L, n - s)
            k = np.arange(L) / SR
            target, tau = (top, rng.uniform(0.6, 1.8)) if on else (top * 0.25, rng.uniform(2.0, 4.0))
            seg = target + (cur - target) * np.exp(-k / tau)
            f[s:s + L] = seg
            cur = seg[-1]
            s += L
            on = not on
        f *= 1 + 0.004 * _smooth_noise(rng, n, 0.5, -1, 1)
        amp = (f / top) ** 1.5
    else:  # airhorn: two or three low reeds in blasts
        f = np.full(n, rng.uniform(180, 320))
    return f, amp


def _siren_wave(rng, f, amp, pattern, fmax=None):
    ph = _phase(f)
    fmax = f.max() if fmax is None else fmax
    n = len(f)
    if pattern == "rotor":
        x = _wavetable(ph, fmax, rng.uniform(0.8, 1.2))
        air = _filt(rng.standard_normal(n), "bandpass", [800, 4000]) * 0.08
        return (x + air * (0.5 + 0.5 * np.sin(2 * np.pi * ph))) * amp
    if pattern == "airhorn":
        x = 0
        for r in (1.0, rng.uniform(1.18, 1.27), rng.uniform(1.45, 1.55)):
            x = x + _wavetable(ph * r, fmax * r, 0.9)
        return x * amp
    slope = rng.uniform(0.9, 2.0)
    x = _wavetable(ph, fmax, slope, odd_only=rng.uniform() < 0.6)
    # driver and horn: a loudspeaker band
    return _filt(x, "bandpass", [350, 5000], 1) * amp


def _airhorn_blasts(rng, n):
    dur = n / SR
    f, _ = _siren_track(rng, n, "airhorn")
    starts, durs, s = [], [], rng.uniform(0, dur * 0.5)
    for _ in range(int(rng.integers(1, 4))):
        d = rng.uniform(0.4, 1.8)
        starts.append(s)
        durs.append(d)
        s += d + rng.uniform(0.2, 1.5)
    return _siren_wave(rng, f, _gate(n, starts, durs, 0.03, 0.1), "airhorn")


def _pass_by(rng, n, dur_span):
    """Retarded-time sample positions, gain and distance of a passing vehicle.
    The farthest point is at most six times the closest one."""
    t = _t(n)
    h = rng.uniform(5, 40)
    t0 = rng.uniform(0.2, 0.8) * dur_span
    v = rng.uniform(8, 25)
    v = min(v, np.sqrt(35.0) * h / max(t0, dur_span - t0, 0.1))
    d = np.sqrt((v * (t - t0)) ** 2 + h ** 2)
    delay = d / SPEED_OF_SOUND
    pad = int(np.ceil(delay.max() * SR)) + 2
    pos = (t - delay) * SR + pad
    return pos, h / d, d, pad


def _siren_event(rng, n, kind, pattern=None, moving=None):
    """Siren of one vehicle kind, possibly passing with Doppler shift and
    distance-dependent level and air absorption. Returns (x, space)."""
    mix = {
        "police_siren": (["wail", "yelp", "phaser", "hilo"], [.4, .35, .2, .05]),
        "ambulance": (["hilo", "yelp", "wail"], [.4, .3, .3]),
        "fire_engine": (["wail", "yelp", "rotor"], [.4, .25, .35]),
        "civil_defense": (["cd_rotor", "cd_wail"], [.5, .5]),
        "siren": (["wail", "yelp", "hilo", "phaser", "rotor"], [.3, .25, .2, .1, .15]),
    }[kind]
    if pattern is None:
        pattern = str(rng.choice(mix[0], p=mix[1]))
    if pattern.startswith("cd_"):
        return _civil_defense(rng, n, pattern), "outdoor"
    if moving is None:
        moving = kind != "civil_defense" and rng.uniform() < 0.45
    if moving:
        pos, gain, d, pad = _pass_by(rng, n, n / SR)
        m = n + pad
        f, amp = _siren_track(rng, m, pattern)
        ph = _phase(f)
        src = np.arange(m)
        phr = np.interp(pos, src, ph)
        ampr = np.interp(pos, src, amp)
        fr = np.diff(phr, prepend=phr[0] - f[0] / SR) * SR
        x = _siren_wave(rng, fr, ampr * gain, pattern, fmax=fr.max() * 1.01)
        lp = _filt(x, "lowpass", rng.uniform(1500, 3000))
        w = 1 - np.exp(-(d - d.min()) / rng.uniform(40, 120))
        x = x * (1 - w) + lp * w
    else:
        f, amp = _siren_track(rng, n, pattern)
        x = _siren_wave(rng, f, amp, pattern)
    if kind == "fire_engine" and rng.uniform() < 0.4:
        hb = _airhorn_blasts(rng, n)
        x = x + hb * _rms(x) / (_rms(hb) + 1e-12) * rng.uniform(0.8, 2.0)
    return x, "outdoor" if rng.uniform() < 0.7 else "street_indoor"


def _civil_defense(rng, n, pattern):
    """Slow rise and fall from a big outdoor siren, far away, rotating horn,
    with echoes off buildings."""
    t = _t(n)
    top = rng.uniform(380, 650) if pattern == "cd_rotor" else rng.uniform(450, 900)
    per = rng.uniform(12, 30)
    u = (t / per + rng.uniform()) % 1.0
    # spend most of the cycle high so the sound is heard throughout
    f = top * (0.55 + 0.45 * _tri(u, rng.uniform(.3, .6)) ** 0.4)
    f *= 1 + 0.003 * _smooth_noise(rng, n, 0.7, -1, 1)
    rot = rng.uniform(4, 15)
    horn = 0.55 + 0.45 * np.cos(2 * np.pi * (t / rot + rng.uniform())) ** 2
    amp = ((f / top) ** 1.5) * horn
    x = _siren_wave(rng, f, amp, "rotor" if pattern == "cd_rotor" else "wail", fmax=top)
    x = _filt(x, "lowpass", rng.uniform(1800, 3500))
    out = x.copy()
    for _ in range(int(rng.integers(2, 5))):
        dl = _ns(rng.uniform(0.15, 1.5))
        if dl < n:
            out[dl:] += x[:-dl] * rng.uniform(0.15, 0.5)
    return out


# ---------------------------------------------------------------- voices, music

VOWELS = {
    "a": (730, 1090, 2440), "i": (270, 2290, 3010), "u": (300, 870, 2240),
    "e": (530, 1840, 2480), "o": (570, 840, 2410), "ae": (660, 1720, 2410),
    "er": (490, 1350, 1690), "uh": (520, 1190, 2390),
}


def _speech(rng, n, f0=None, rate=None):
    """Formant voice: glottal source through a few vowel filter banks that are
    cross-faded syllable by syllable, with fricatives, bursts, pauses and a
    falling pitch contour with accents."""
    f0 = f0 or rng.choice([rng.uniform(85, 140), rng.uniform(165, 250), rng.uniform(250, 320)],
                          p=[.45, .45, .1])
    rate = rate or rng.uniform(3.5, 6.0)          # syllables per second
    fscale = 1.0 + 0.15 * min(max((f0 - 120) / 130, 0), 1)
    names = list(rng.choice(list(VOWELS), size=5, replace=False))
    W = np.zeros((len(names), n))
    voice_env = np.zeros(n)
    fric = np.zeros(n)
    pitch = np.zeros(n)
    s = rng.uniform(0, 0.3) * SR
    while s < n:
        nsyl = int(rng.integers(3, 13))
        p0 = s
        for j in range(nsyl):
            L = int(SR / rate * rng.uniform(0.6, 1.4))
            i0, i1 = int(s), min(int(s + L), n)
            if i0 >= n:
                break
            v = int(rng.integers(len(names)))
            k = np.arange(i1 - i0)
            win = np.sin(np.pi * (k + 0.5) / max(L, 1)) ** 0.7
            W[v, i0:i1] = np.maximum(W[v, i0:i1], win)
            ons = int(rng.uniform(0.15, 0.35) * L)
            c = rng.uniform()
            if c < 0.35:        # fricative onset
                fric[i0:i0 + ons] += np.hanning(len(fric[i0:i0 + ons])) * rng.uniform(0.2, 0.6)
                voice_env[i0 + ons:i1] = np.maximum(voice_env[i0 + ons:i1], win[ons:])
            elif c < 0.6:       # plosive burst then vowel
                b = min(_ns(0.015), i1 - i0)
                fric[i0:i0 + b] += rng.uniform(0.5, 1.0)
                voice_env[i0 + b:i1] = np.maximum(voice_env[i0 + b:i1], win[b:])
            else:
                voice_env[i0:i1] = np.maximum(voice_env[i0:i1], win)
            accent = rng.uniform(0, 0.25) if rng.uniform() < 0.4 else 0.0
            pitch[i0:i1] += accent * win
            s += L
        i0, i1 = int(p0), min(int(s), n)
        if i1 > i0:
            pitch[i0:i1] += np.linspace(0.12, -0.12, i1 - i0) * rng.uniform(0.5, 1.5)
        s += rng.uniform(0.15, 0.7) * SR
    f = f0 * np.exp(pitch + 0.01 * _smooth_noise(rng, n, 0.05, -1, 1))
    f = signal.lfilter([0.01], [1, -0.99], f - f[0]) + f[0]   # glide between syllables
    ph = _phase(f)
    src = _wavetable(ph, f.max(), 1.3, nmax=60) + 0.05 * rng.standard_normal(n)
    out = np.zeros(n)
    for v, name in enumerate(names):
        if not W[v].any():
            continue
        F = VOWELS[name]
        y = (_reson(src, F[0] * fscale, 5) + 0.6 * _reson(src, F[1] * fscale, 10)
             + 0.3 * _reson(src, F[2] * fscale, 14))
        out += y * W[v]
    out *= voice_env
    nz = _filt(rng.standard_normal(n), "bandpass", [rng.uniform(2000, 3500), 7000], 2)
    out = out / (_rms(out) + 1e-12) + 0.5 * nz * fric
    return out


def _note(f, L, harm, att, dec, fmax=None):
    tt = _t(L)
    x = np.zeros(L)
    for k, a in enumerate(harm):
        if (k + 1) * f < FMAX:
            x += a * np.sin(2 * np.pi * (k + 1) * f * tt) * np.exp(-tt * (k + 1) * 0.3 / dec)
    return x * (1 - np.exp(-tt / att)) * np.exp(-tt / dec)


def _add(out, x, i0):
    i0 = int(i0)
    if i0 >= len(out):
        return
    if i0 < 0:
        x, i0 = x[-i0:], 0
    m = min(len(x), len(out) - i0)
    out[i0:i0 + m] += x[:m]


MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def _music(rng, n, drums=None):
    """Small band: bass, chord pad, plucked or mallet melody, optional drums,
    over a chord progression in a random key and tempo."""
    out = np.zeros(n)
    key = rng.uniform(110, 220)
    scale = MAJOR if rng.uniform() < 0.6 else MINOR
    beat = 60.0 / rng.uniform(70, 150)
    prog = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4]][int(rng.integers(4))]
    bar = 4 * beat
    nbars = int(n / SR / bar) + 2
    off = -rng.uniform(0, bar)
    drums = rng.uniform() < 0.6 if drums is None else drums
    lead_h = [1, .5, .3, .2, .1] if rng.uniform() < 0.5 else [1, .05, .3, .02, .15]
    pad_h = [1, .4, .3, .15]

    def deg(d, octave=0):
        return key * 2 ** ((scale[d % 7] + 12 * (d // 7) + 12 * octave) / 12)

    for b in range(nbars):
        root = prog[b % 4]
        t0 = off + b * bar
        # pad chord
        L = _ns(bar)
        ch = sum(_note(deg(root + i, 1), L, pad_h, 0.08, bar * 0.8) for i in (0, 2, 4))
        _add(out, 0.25 * ch, t0 * SR)
        # bass on beats
        for q in range(4):
            if rng.uniform() < 0.85:
                _add(out, 0.6 * _note(deg(root, -1), _ns(beat), [1, .6, .3, .2], 0.005, beat * 0.5),
                     (t0 + q * beat) * SR)
        # melody in eighths
        for e in range(8):
            if rng.uniform() < 0.6:
                d = root + int(rng.choice([0, 2, 4, 7, 9, 11]))
                _add(out, 0.4 * _note(deg(d, 2), _ns(beat), lead_h, 0.003, beat * rng.uniform(.3, .8)),
                     (t0 + e * beat / 2) * SR)
        if drums:
            for q in range(4):
                tq = (t0 + q * beat) * SR
                if q % 2 == 0:
                    L = _ns(0.25)
                    tt = _t(L)
                    kick = np.sin(2 * np.pi * (50 * tt + 60 * 0.03 * (1 - np.exp(-tt / 0.03)))) * np.exp(-tt / 0.1)
                    _add(out, 0.9 * kick, tq)
                else:
                    L = _ns(0.18)
                    sn = rng.standard_normal(L) * np.exp(-_t(L) / 0.05)
                    _add(out, 0.35 * _filt(sn, "bandpass", [800, 6000]), tq)
                L = _ns(0.05)
                hat = _filt(rng.standard_normal(L), "bandpass", [5000, 7500]) * np.exp(-_t(L) / 0.015)
                _add(out, 0.15 * hat, tq + beat / 2 * SR)
    return out


def _tv(rng, n):
    """Television: a few voices taking turns and over each other, a music
    bed, through a small loudspeaker."""
    k = int(rng.integers(2, 5))
    out = np.zeros(n)
    for i in range(k):
        v = _speech(rng, n)
        g = rng.uniform(0.3, 1.0) * _smooth_noise(rng, n, rng.uniform(1, 3), 0.1, 1.0)
        out += v * g
    if rng.uniform() < 0.7:
        m = _music(rng, n)
        out += m / (_rms(m) + 1e-12) * _rms(out) * rng.uniform(0.2, 0.7)
    return _filt(out, "bandpass", [rng.uniform(150, 300), rng.uniform(5000, 7000)])


# ---------------------------------------------------------------- everyday sounds

def _phone_ring(rng, n):
    dur = n / SR
    cad = rng.choice(["us", "uk", "eu"])
    if cad == "us":
        starts = _repeat_starts(rng.uniform(-1.5, 1.5), 6.0, dur)
        durs = [2.0] * len(starts)
    elif cad == "uk":
        cyc = 3.0
        starts = [c + o for c in _repeat_starts(rng.uniform(-2.5, 0.3), cyc, dur) for o in (0, 0.6)]
        durs = [0.4] * len(starts)
    else:
        starts = _repeat_starts(rng.uniform(-2.0, 1.0), 5.0, dur)
        durs = [1.0] * len(starts)
    if rng.uniform() < 0.5:      # two bells struck by a clapper
        f0 = rng.uniform(900, 1600)
        rate = rng.uniform(17, 25)
        a = _bell(rng, n, f0, rate, starts, durs, [1.0, 2.7, 4.4], decay=rng.uniform(.1, .25))
        b = _bell(rng, n, f0 * rng.uniform(1.1, 1.3), rate,
                  [s + 0.5 / rate for s in starts], durs, [1.0, 2.7, 4.4], decay=rng.uniform(.1, .25))
        return a + b
    # electronic ringer: two tones warbling fast
    t = _t(n)
    fa, fb = rng.uniform(900, 1300), rng.uniform(1300, 1900)
    sq = np.sign(np.sin(2 * np.pi * rng.uniform(14, 25) * t))
    f = np.where(sq > 0, fa, fb)
    x = _wavetable(_phase(f), fb, 1.3, odd_only=True)
    return x * _gate(n, starts, durs, 0.005, 0.01)


def _ringtone(rng, n):
    """Phone melody: a phrase of marimba, plucked or synth notes, repeated."""
    dur = n / SR
    key = rng.uniform(330, 700)
    scale = MAJOR if rng.uniform() < 0.6 else MINOR
    beat = 60.0 / rng.uniform(100, 180) / 2
    m = int(rng.integers(6, 14))
    degs = np.cumsum(rng.choice([-2, -1, 0, 1, 2, 3, 4], size=m))
    lens = rng.choice([1, 1, 1, 2, 2, 3], size=m)
    timbre = [[1, .0, .25, .0, .05], [1, .5, .3, .2, .1], [1, .1, .4, .05, .2]][int(rng.integers(3))]
    out = np.zeros(n)
    phrase = float(lens.sum()) * beat + rng.uniform(0.3, 1.2)
    for c in _repeat_starts(-rng.uniform(0, phrase * 0.5), phrase, dur):
        tt = c
        for d, l in zip(degs, lens):
            f = key * 2 ** ((scale[int(d) % 7] + 12 * (int(d) // 7)) / 12)
            f = min(max(f, 200), 2500)
            x = _note(f, _ns(l * beat * 1.3), timbre, 0.004, l * beat * rng.uniform(0.4, 0.8))
            if rng.uniform() < 0.5:
                x = x + 0.3 * _note(f / 2, len(x), [1, .3], 0.004, l * beat)
            _add(out, x, tt * SR)
            tt += l * beat
    return out


def _doorbell(rng, n):
    dur = n / SR
    out = np.zeros(n)
    kind = rng.choice(["dingdong", "westminster", "electronic"])
    partials = [1.0, 2.76, 5.4]
    presses = []
    s = rng.uniform(-0.5, 0.5)
    while s < dur:
        presses.append(s)
        s += rng.uniform(2.0, 4.5)
    base = rng.uniform(500, 900)
    for p in presses:
        if kind == "dingdong":
            notes = [(0.0, base * 1.26), (rng.uniform(0.4, 0.8), base)]
        elif kind == "westminster":
            seq = [1.26, 1.12, 1.0, 0.75][::(1 if rng.uniform() < .5 else -1)]
            notes = [(i * 0.45, base * r) for i, r in enumerate(seq)]
        else:
            notes = [(0.0, base * 1.5), (0.35, base * 1.19)]
        for dt, f in notes:
            dec = rng.uniform(.4, 1.0)
            L = _ns(5 * dec)
            tt = _t(L)
            x = np.zeros(L)
            for r, a in zip(partials, [1.0, 0.3, 0.1]):
                if r * f < FMAX:
                    x += a * np.sin(2 * np.pi * r * f * tt) * np.exp(-tt / (dec / r))
            x *= 1 - np.exp(-tt / 0.001)
            _add(out, x, (p + dt) * SR)
    return out


def _appliance_beep(rng, n):
    """Microwave / oven / washing machine: one short group of beeps, a button
    press or an end-of-cycle jingle, then quiet; repeated reminder later."""
    dur = n / SR
    out = np.zeros(n)
    kind = rng.choice(["microwave", "button", "jingle"])
    f0 = rng.uniform(1000, 4000)
    events, s = [], rng.uniform(0, 1.0)
    while s < dur:
        events.append(s)
        s += rng.uniform(2.5, 5.0)
    for e in events:
        if kind == "microwave":
            k = int(rng.integers(1, 6))
            on, gap = rng.uniform(0.15, 0.5), rng.uniform(0.15, 0.4)
            tones = [(e + i * (on + gap), on, f0) for i in range(k)]
        elif kind == "button":
            tones = [(e + i * rng.uniform(0.3, 0.9), 0.06, f0) for i in range(int(rng.integers(1, 4)))]
        else:
            steps = rng.choice([0, 4, 7, 12, 5, 9], size=int(rng.integers(3, 7)))
            nd = rng.uniform(0.12, 0.3)
            tones = [(e + i * nd, nd * 0.8, 900 * 2 ** (st / 12)) for i, st in enumerate(steps)]
        for st, d, f in tones:
            L = _ns(d + 0.03)
            x = _note(f, L, [1, 0, .3, 0, .1], 0.003, 10.0)
            x *= _gate(L, [0.0], [d], 0.002, 0.008)
            _add(out, x, st * SR)
    return out


def _dog_bark(rng, n):
    dur = n / SR
    out = np.zeros(n)
    size = rng.uniform(0, 1)             # 0 small dog, 1 large dog
    f0 = 900 - 550 * size
    s = rng.uniform(0, 0.5)
    while s < dur:
        for _ in range(int(rng.integers(1, 5))):
            L = _ns(rng.uniform(0.08, 0.25))
            tt = _t(L)
            f = f0 * rng.uniform(0.85, 1.15) * (1.2 - 0.4 * tt / tt[-1])
            ph = _phase(f)
            x = _partials(ph, f.max(), [1, .7, .5, .35, .25, .15, .1, .07])
            x += rng.standard_normal(L) * rng.uniform(0.1, 0.4)      # breath and growl
            x = _reson(x, rng.uniform(500, 1200) * (1.3 - 0.5 * size), 3) + \
                0.5 * _reson(x, rng.uniform(1500, 2800), 4)
            x *= (1 - np.exp(-tt / 0.008)) * np.exp(-tt / (tt[-1] * 0.45))
            _add(out, x, s * SR)
            s += L / SR + rng.uniform(0.12, 0.4)
        s += rng.uniform(0.4, 2.0)
    return out


def _knock(rng, n):
    dur = n / SR
    out = np.zeros(n)
    modes = rng.uniform(90, 400, 3)
    L = _ns(0.12)
    tt = _t(L)
    kern = sum(np.sin(2 * np.pi * m * tt) * np.exp(-tt / rng.uniform(.01, .04)) for m in modes)
    click = _filt(rng.standard_normal(L), "bandpass", [800, 4000]) * np.exp(-tt / 0.003)
    kern = kern + rng.uniform(0.2, 0.8) * click
    s = rng.uniform(0, 1.0)
    while s < dur:
        k = int(rng.integers(2, 6))
        per = rng.uniform(0.12, 0.3)
        for i in range(k):
            _add(out, kern * rng.uniform(0.6, 1.0), (s + i * per + rng.normal(0, 0.01)) * SR)
        s += k * per + rng.uniform(0.8, 3.0)
    return out


def _birds(rng, n):
    dur = n / SR
    out = np.zeros(n)
    for _ in range(int(rng.integers(1, 4))):
        base = rng.uniform(2000, 5500)
        style = rng.choice(["chirp", "trill", "warble"])
        g = rng.uniform(0.3, 1.0)
        s = rng.uniform(0, 1.5)
        while s < dur:
            for _ in range(int(rng.integers(2, 9))):
                L = _ns(rng.uniform(0.03, 0.15))
                tt = _t(L)
                u = tt / tt[-1]
                if style == "chirp":
                    f = base * (1 + rng.uniform(-0.4, 0.4) * u)
                elif style == "trill":
                    f = base * (1 + 0.12 * np.sin(2 * np.pi * rng.uniform(30, 70) * tt))
                else:
                    f = base * (1 + 0.25 * np.sin(2 * np.pi * rng.uniform(5, 15) * tt + rng.uniform(0, 6)))
                f = np.clip(f, 1500, 7000)
                x = _partials(_phase(f), f.max(), [1, .15])
                x *= np.sin(np.pi * u) ** 2
                _add(out, g * x, s * SR)
                s += L / SR + rng.uniform(0.02, 0.12)
            s += rng.uniform(0.3, 2.5)
    return out


def _vacuum(rng, n):
    t = _t(n)
    motor = rng.uniform(450, 700)
    spin = 1 - np.exp(-(t - rng.uniform(-3, 0.5)).clip(0) / 0.6) if rng.uniform() < 0.3 else np.ones(n)
    f = motor * (0.3 + 0.7 * spin) * (1 + 0.01 * _smooth_noise(rng, n, 0.5, -1, 1))
    whine = _partials(_phase(f), f.max(), [1, .5, .3, .3, .2, .15, .1, .1, .1, .05, .05])
    air = _filt(rng.standard_normal(n), "bandpass", [rng.uniform(200, 500), rng.uniform(4000, 7000)])
    air = air + 0.5 * _reson(rng.standard_normal(n), rng.uniform(800, 2000), 3)
    move = 0.7 + 0.3 * _smooth_noise(rng, n, rng.uniform(0.4, 1.2), -1, 1)
    x = air / _rms(air) + rng.uniform(0.1, 0.35) * whine / _rms(whine)
    return x * move * spin


def _traffic(rng, n):
    dur = n / SR
    rumble = _filt(_brown(rng, n), "lowpass", rng.uniform(300, 800))
    out = rumble / _rms(rumble) * rng.uniform(0.3, 1.0)
    t = _t(n)
    s = rng.uniform(-6, 0)
    while s < dur + 3:
        h = rng.uniform(5, 40)
        v = rng.uniform(8, 25)
        d = np.sqrt((v * (t - s)) ** 2 + h ** 2)
        g = (h / d) ** 1.5
        tyre = _filt(rng.standard_normal(n), "bandpass", [rng.uniform(300, 600), rng.uniform(2000, 4500)])
        eng = rng.uniform(25, 90)
        e = _partials(_phase(np.full(n, eng)), eng, [1, .7, .5, .3, .2])
        out += g * (tyre / _rms(tyre) + rng.uniform(0.2, 0.8) * e) * rng.uniform(0.5, 2.0)
        s += rng.uniform(1.0, 6.0)
    return out


def _rain(rng, n):
    bed = _filt(_pink(rng, n), "bandpass", [rng.uniform(300, 1200), 7000])
    out = bed / _rms(bed) * rng.uniform(0.3, 1.0)
    rate = rng.uniform(100, 2500)
    for _ in range(3):
        imp = np.zeros(n)
        k = rng.poisson(rate / 3 * n / SR)
        imp[rng.integers(0, n, k)] = rng.uniform(-1, 1, k) ** 3
        L = _ns(0.01)
        tt = _t(L)
        fb = rng.uniform(1000, 4500)      # a bubble's pitch rises as it closes
        kern = np.sin(2 * np.pi * fb * (tt + 20 * tt * tt)) * np.exp(-tt / 0.002)
        drops = signal.fftconvolve(imp, kern)[:n]
        out += drops / (_rms(drops) + 1e-12) * rng.uniform(0.2, 0.6)
    return out * (0.8 + 0.2 * _smooth_noise(rng, n, 2.0, -1, 1))


def _wind(rng, n):
    out = np.zeros(n)
    for lo, hi in ((40, 250), (150, 800), (600, 2500)):
        b = _filt(rng.standard_normal(n), "bandpass", [lo, hi])
        gust = _smooth_noise(rng, n, rng.uniform(0.4, 1.5), 0.0, 1.0) ** 2
        out += b / _rms(b) * (0.15 + gust) * rng.uniform(0.3, 1.0)
    return out


def _room_tone(rng, n):
    t = _t(n)
    mains = rng.choice([50.0, 60.0])
    hum = sum(a * np.sin(2 * np.pi * mains * k * t + rng.uniform(0, 6))
              for k, a in ((1, 1.0), (2, .5), (3, .3), (4, .15)))
    fan = _filt(_pink(rng, n), "lowpass", rng.uniform(500, 2000))
    return fan / _rms(fan) + rng.uniform(0.05, 0.5) * hum


def _kitchen(rng, n):
    dur = n / SR
    out = _room_tone(rng, n) * 0.3
    if rng.uniform() < 0.6:      # running water
        w = _filt(rng.standard_normal(n), "bandpass", [400, 4000])
        on = _gate(n, [rng.uniform(-2, dur / 2)], [rng.uniform(1, 8)], 0.1, 0.2)
        out += w / _rms(w) * on * (0.8 + 0.2 * _smooth_noise(rng, n, 0.05, -1, 1))
    s = rng.uniform(0, 1.5)
    while s < dur:         # dishes and cutlery
        L = _ns(0.25)
        tt = _t(L)
        f = rng.uniform(1200, 4500)
        x = sum(a * np.sin(2 * np.pi * f * r * tt) for r, a in ((1, 1), (1.58, .6), (2.43, .4)) if f * r < FMAX)
        x = x * np.exp(-tt / rng.uniform(0.02, 0.08)) * rng.uniform(0.2, 1.0)
        _add(out, x, s * SR)
        s += rng.uniform(0.2, 2.0)
    return out


NEG_DRAW = {
    "phone_ring": _phone_ring, "ringtone": _ringtone, "doorbell": _doorbell,
    "appliance_beep": _appliance_beep, "dog_bark": _dog_bark, "knock": _knock,
    "birds": _birds, "vacuum": _vacuum, "traffic": _traffic, "rain": _rain,
    "wind": _wind, "speech": _speech, "tv_babble": _tv, "music": _music,
}
OUTDOOR_NEG = {"traffic", "rain", "wind", "birds"}


def _babble(rng, n):
    out = np.zeros(n)
    for _ in range(int(rng.integers(2, 4))):
        out += _speech(rng, n) * rng.uniform(0.4, 1.0)
    return out


BACKGROUNDS = {
    "traffic": _traffic, "rain": _rain, "wind": _wind, "babble": _babble,
    "tv": _tv, "music": _music, "room": _room_tone, "kitchen": _kitchen,
}
BG_WEIGHTS = {"traffic": .14, "rain": .1, "wind": .08, "babble": .1, "tv": .12,
              "music": .1, "room": .24, "kitchen": .12}


def background(rng, n):
    """Everything going on in the house besides the event: one or two
    sources, usually with quiet room tone under them."""
    names = list(BG_WEIGHTS)
    p = np.array([BG_WEIGHTS[k] for k in names])
    k = 1 if rng.uniform() < 0.6 else 2
    chosen = rng.choice(names, size=k, replace=False, p=p / p.sum())
    out = np.zeros(n)
    for i, name in enumerate(chosen):
        x = BACKGROUNDS[name](rng, n)
        out += x / (_rms(x) + 1e-12) * (1.0 if i == 0 else rng.uniform(0.2, 0.7))
    if "room" not in chosen:
        r = _room_tone(rng, n)
        out += r / _rms(r) * rng.uniform(0.05, 0.3)
    return out


# ---------------------------------------------------------------- spaces, mic

def room_ir(rng, rt60, drr_db):
    """Room response: direct sound, a handful of early reflections, and a
    noise tail decaying with rt60 (faster above ~2 kHz), scaled so the
    direct-to-reverberant energy ratio is drr_db."""
    L = _ns(min(0.9 * rt60, 1.1))
    tt = _t(L)
    nz = rng.standard_normal(L)
    lo = signal.lfilter([0.45], [1, -0.55], nz)
    hi = nz - lo
    pre = rng.uniform(0.003, 0.02)
    onset = np.clip((tt - pre) / 0.01, 0, 1)
    tail = (lo * np.exp(-6.91 * tt / rt60) + hi * np.exp(-6.91 * tt / (rt60 * rng.uniform(.4, .7)))) * onset
    for _ in range(int(rng.integers(3, 9))):
        i = _ns(rng.uniform(0.002, 0.04))
        if i < L:
            tail[i] += rng.choice([-1, 1]) * rng.uniform(0.3, 1.0) * np.sqrt(np.sum(tail ** 2) / 40)
    tail *= np.sqrt(10 ** (-drr_db / 10) / (np.sum(tail ** 2) + 1e-20))
    tail[0] += 1.0
    return tail


def _convolve(x, h):
    return signal.oaconvolve(x, h)[:len(x)]


def place(rng, x, space):
    """Puts an event into a space around the camera."""
    if space == "outdoor":       # outside, heard through a window or door
        x = _filt(x, "lowpass", rng.uniform(2500, 6000))
        h = room_ir(rng, rng.uniform(0.2, 0.6), rng.uniform(-6, 4))
        return _convolve(x, h)
    if space == "street_indoor":
        x = _filt(x, "lowpass", rng.uniform(1500, 4000))
        h = room_ir(rng, rng.uniform(0.3, 0.8), rng.uniform(-8, 0))
        return _convolve(x, h)
    if space == "wall":          # another room: low-passed, mostly reverberant
        x = _filt(x, "lowpass", rng.uniform(1500, 3500), 1)
        h = room_ir(rng, rng.uniform(0.6, 1.2), rng.uniform(-12, -4))
        return _convolve(x, h)
    dist = rng.uniform(0.5, 8.0)
    rt60 = rng.uniform(0.2, 1.2)
    drr = 12 - 20 * np.log10(dist) - 6 * (rt60 - 0.2) + rng.normal(0, 2)
    return _convolve(x, room_ir(rng, rt60, drr))


def active_rms(x, frame=320):
    """Level of the loud part of a sound: mean power of frames within 15 dB
    of the loudest frame."""
    m = len(x) // frame
    p = np.mean(x[:m * frame].reshape(m, frame) ** 2, axis=1) + 1e-20
    return float(np.sqrt(np.mean(p[p > p.max() * 10 ** -1.5])))


def microphone(rng, x):
    """Camera microphone: band limits, a little self noise, now and then an
    AGC riding the level or soft clipping, then peak level and int16."""
    n = len(x)
    x = _filt(x, "highpass", rng.uniform(60, 200))
    x = _filt(x, "lowpass", rng.uniform(6000, 7500), 4)
    x = x / (np.abs(x).max() + 1e-12)
    if rng.uniform() < 0.2:
        frame = 800
        m = n // frame + 1
        xp = np.pad(x, (0, m * frame - n))
        lev = np.sqrt(np.mean(xp.reshape(m, frame) ** 2, axis=1) + 1e-8)
        lev = signal.lfilter([0.2], [1, -0.8], lev)
        g = (lev + 1e-3) ** -rng.uniform(0.3, 0.7)
        x = x * np.interp(np.arange(n), np.arange(m) * frame + frame / 2, g)
        x = x / (np.abs(x).max() + 1e-12)
    if rng.uniform() < 0.12:
        drive = rng.uniform(1.5, 4.0)
        x = np.tanh(drive * x) / np.tanh(drive)
    x = x + rng.standard_normal(n) * _rms(x) * 10 ** (-rng.uniform(40, 60) / 20)
    peak = 10 ** (rng.uniform(-26, -1.5) / 20)
    x = x * (peak * 32767 / (np.abs(x).max() + 1e-12))
    return np.clip(np.round(x), -32767, 32767).astype(np.int16)


# ---------------------------------------------------------------- events

def _smoke(rng, n):
    return _piezo(rng, n), "wall" if rng.uniform() < 0.3 else "indoor"


def _fire(rng, n):
    x = _piezo(rng, n) if rng.uniform() < 0.4 else _fire_panel(rng, n)
    return x, "wall" if rng.uniform() < 0.3 else "indoor"


POS_DRAW = {
    "smoke_detector": _smoke,
    "fire_alarm": _fire,
    "alarm_clock": lambda rng, n: (_alarm_clock(rng, n), "wall" if rng.uniform() < 0.2 else "indoor"),
    "buzzer": lambda rng, n: (_buzzer(rng, n), "wall" if rng.uniform() < 0.15 else "indoor"),
}


def event(rng, kind, n):
    """Dry event of a kind and the space it is heard in."""
    if kind in POS_DRAW:
        return POS_DRAW[kind](rng, n)
    if kind in POS_KINDS:
        return _siren_event(rng, n, kind)
    x = NEG_DRAW[kind](rng, n)
    if kind in OUTDOOR_NEG:
        return x, "outdoor" if rng.uniform() < 0.7 else "indoor"
    return x, "wall" if rng.uniform() < 0.15 else "indoor"


def layers(rng, part, kind):
    """The placed event (zero outside its span), the scaled background, the
    event span (start, length) and the SNR drawn, before the microphone."""
    n = part_len(part)
    if part == "train":
        m, start = n, 0
    else:
        m = _ns(rng.uniform(MIN_EVENT_S, 15.0))
        start = int(rng.integers(0, n - m + 1))
    x, space = event(rng, kind, m)
    x = place(rng, x, space)
    if m < n:
        fade = _ns(0.05)
        w = np.ones(m)
        w[:fade] = np.linspace(0, 1, fade)
        w[-fade:] = np.linspace(1, 0, fade)
        x = x * w
    ev = np.zeros(n)
    ev[start:start + m] = x
    if kind in POSITIVES:
        snr = rng.uniform(25, 40) if rng.uniform() < 0.08 else rng.uniform(0, 20)
    else:
        snr = rng.uniform(3, 25)
    bg = background(rng, n)
    bg *= active_rms(x) * 10 ** (-snr / 20) / (_rms(bg) + 1e-12)
    return ev, bg, (start, m), snr


def render(seed, part, kind, index):
    """One file as int16 samples: WIN long for train, EVAL_LEN for eval."""
    if part not in PARTS:
        raise ValueError("unknown part %r" % part)
    if kind not in KINDS:
        raise ValueError("unknown kind %r" % kind)
    rng = stream(seed, part, kind, index)
    ev, bg, _, _ = layers(rng, part, kind)
    return microphone(rng, ev + bg)


def main(argv=None):
    return synth_files.main(sys.argv[1:] if argv is None else argv,
                            __doc__.split("\n")[0], KINDS, PREFIX, render)


if __name__ == "__main__":
    sys.exit(main())
