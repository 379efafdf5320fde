#!/usr/bin/python3
"""Third synthetic training-sound generator for the alarm/siren detector.

Drawn independently of the other two generators so that the network does not
learn the habits of a single synthesiser.  Every file is rendered from its own
random stream keyed by (seed, part, kind, index); output is therefore
byte-identical whatever the number of worker processes, and an interrupted
run resumes by skipping the files already renamed into place.

    python3 synth3.py --out DIR --seed S --train-per-class N \
        --eval-per-class M --jobs J [--kinds K ...]
"""
import argparse
import hashlib
import io
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth import SR, WIN, EVAL_LEN, POSITIVES, NEGATIVES, write_wav  # noqa: E402

KINDS = list(POSITIVES) + list(NEGATIVES)
LENGTHS = {"train": WIN, "eval": EVAL_LEN}
CHUNK = 16
TAU = 2 * np.pi
NYQ = SR / 2
ESPEAK = "/usr/bin/espeak-ng"


# ---------------------------------------------------------------- randomness

def _word(text):
    # Python's hash() is salted per process, so strings are folded through a
    # real digest to keep streams identical across workers and runs.
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "little")


def stream(seed, part, kind, index):
    return np.random.default_rng(
        np.random.SeedSequence([seed, _word(part), _word(kind), index]))


def u(rng, lo, hi):
    return float(rng.uniform(lo, hi))


def logu(rng, lo, hi):
    return float(np.exp(rng.uniform(np.log(lo), np.log(hi))))


def pick(rng, seq):
    return seq[int(rng.integers(len(seq)))]


# ---------------------------------------------------------------- primitives

def rms(x):
    return float(np.sqrt(np.mean(np.square(x)) + 1e-20))


def norm(x):
    return x / rms(x)


def tone(f, rng, amps=(1.0,)):
    """Additive oscillator on an instantaneous-frequency track; partials that
    would fold over Nyquist are muted sample by sample so sweeps stay clean."""
    f = np.asarray(f, float)
    ph = TAU * np.cumsum(f) / SR + rng.uniform(0, TAU)
    out = np.zeros(len(f))
    for k, a in enumerate(amps, 1):
        if a:
            out += a * np.sin(k * ph) * (k * f < 0.92 * NYQ)
    return out


def timbre(rng, style=None, k=8):
    style = style or pick(rng, ["sine", "square", "saw", "piezo", "rich"])
    n = np.arange(1, k + 1)
    if style == "sine":
        a = np.where(n == 1, 1.0, rng.uniform(0, 0.05, k) / n)
    elif style == "square":
        a = np.where(n % 2 == 1, 1.0 / n, rng.uniform(0, 0.03, k))
    elif style == "saw":
        a = 1.0 / n
    elif style == "piezo":
        a = np.array([1.0, u(rng, 0, .3), u(rng, .1, .5), u(rng, 0, .2)]
                     + [u(rng, 0, .12) for _ in range(k - 4)])
    else:
        a = n ** -u(rng, 0.3, 1.0)
    return tuple(a * rng.uniform(0.8, 1.2, k))


def smooth(x, tau):
    a = np.exp(-1.0 / max(tau * SR, 1.0))
    return signal.lfilter([1 - a], [1, -a], x)


def filt(x, kind, f, order=2):
    f = np.clip(np.atleast_1d(f), 20, NYQ * 0.95)
    sos = signal.butter(order, f if len(f) > 1 else f[0], kind, fs=SR,
                        output="sos")
    return signal.sosfilt(sos, x)


def steps(n, durs, vals, rng, onset=None):
    """Piecewise-constant cycle through vals; onset is when the first cycle
    begins (random phase when None)."""
    edges = np.cumsum(durs)
    period = edges[-1]
    if onset is None:
        onset = -u(rng, 0, period)
    t = (np.arange(n) / SR - onset) % period
    idx = np.minimum(np.searchsorted(edges, t, side="right"), len(durs) - 1)
    return np.asarray(vals, float)[idx]


def sweep(n, lo, hi, period, rng, rise=0.5, curve=1.0):
    rise = min(max(rise, 0.02), 0.98)
    p = (np.arange(n) / SR / period + rng.uniform()) % 1
    s = np.where(p < rise, p / rise, (1 - p) / (1 - rise)) ** curve
    return lo + (hi - lo) * s


def slow(n, rng, rate):
    k = int(n / SR * rate) + 2
    return np.interp(np.linspace(0, k - 1, n), np.arange(k),
                     rng.standard_normal(k))


def colored(n, rng, alpha):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.fft.rfftfreq(n, 1 / SR), 10.0)
    return norm(np.fft.irfft(spectrum * f ** (-alpha / 2), n))


def jitter(durs, rng, amount=0.1):
    return [d * u(rng, 1 - amount, 1 + amount) for d in durs]


def drift(n, rng, depth):
    return 1 + depth * slow(n, rng, 0.5)


def struck(n, times, f0, rng, ratios, decays, amps=None):
    """Bells, bars and hammers: an impulse per strike through a bank of
    decaying partials."""
    lim = int(min(max(decays) * 5, 2.0) * SR)
    t = np.arange(lim) / SR
    ir = np.zeros(lim)
    for r, d in zip(ratios, decays):
        if f0 * r < 0.9 * NYQ:
            ir += np.sin(TAU * f0 * r * t + rng.uniform(0, TAU)) * np.exp(-t / d)
    # Long-ringing bells are cut at two seconds; fade rather than click.
    ir *= np.minimum(1, t / 0.0008) * np.minimum(1, (lim - np.arange(lim)) / (0.3 * lim))
    imp = np.zeros(n)
    idx = (np.asarray(times) * SR).astype(int)
    ok = (idx >= 0) & (idx < n)
    amps = np.ones(len(idx)) if amps is None else np.asarray(amps)
    np.add.at(imp, idx[ok], amps[ok])
    return signal.fftconvolve(imp, ir)[:n]


def bell_partials(rng, k=6):
    ratios = np.array([1.0, 2.0, 2.76, 5.40, 8.93, 13.3][:k])
    ratios = ratios * rng.uniform(0.93, 1.07, len(ratios))
    ratios[0] = 1.0
    base = u(rng, 0.08, 0.9)
    return ratios, base / ratios ** u(rng, 0.3, 0.8)


def strikes_in(gate, rate, rng):
    """Strike times at a hammer rate, kept only while the gate is open."""
    n = len(gate)
    t = np.arange(u(rng, 0, 1 / rate), n / SR, 1 / rate)
    t = t + rng.normal(0, 0.06 / rate, len(t))
    t = t[(t >= 0) & (t < n / SR)]
    return t[gate[(t * SR).astype(int)] > 0.5]


def note(f, dur, rng, amps=(1.0,), decay=0.3, attack=0.005):
    m = max(int(dur * SR), 16)
    t = np.arange(m) / SR
    env = np.minimum(1, t / attack) * np.exp(-t / decay)
    env[-64:] *= np.linspace(1, 0, min(64, m))[-min(64, m):]
    return tone(np.full(m, f), rng, amps) * env


def put(out, x, at):
    i = int(at * SR)
    if i >= len(out) or i + len(x) <= 0:
        return
    a, b = max(i, 0), min(i + len(x), len(out))
    out[a:b] += x[a - i:b - i]


def midi(m):
    return 440.0 * 2 ** ((m - 69) / 12.0)


MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def phrase(rng, length, scale=None, root=None):
    scale = scale or pick(rng, [MAJOR, MINOR])
    root = root if root is not None else int(rng.integers(60, 80))
    deg = np.cumsum(rng.integers(-2, 3, length))
    return [midi(root + 12 * (d // 7) + scale[d % 7]) for d in deg]


# ---------------------------------------------------------------- rooms and places

def room(x, rng, rt60=None):
    rt60 = rt60 or u(rng, 0.1, 1.2)
    m = int(rt60 * SR)
    t = np.arange(m) / SR
    tail = rng.standard_normal(m) * np.exp(-6.9 * t / rt60)
    # Walls absorb highs faster than lows, so the tail darkens as it decays.
    tail = filt(tail, "low", u(rng, 2500, 7500), 1)
    tail *= np.minimum(1, t / 0.01)
    ir = tail / rms(tail) * 10 ** (u(rng, -28, -14) / 20)
    ir[0] = 1.0
    for _ in range(int(rng.integers(2, 8))):
        ir[int(u(rng, 0.002, 0.04) * SR)] += rng.choice([-1, 1]) * u(rng, .15, .6)
    return signal.fftconvolve(x, ir)[:len(x)]


def passby(x, n, rng):
    """Moving source: propagation delay gives the Doppler shift, 1/r the level."""
    pad = len(x) - n
    v = u(rng, 8, 30)
    d0 = u(rng, 4, 40)
    t = np.arange(n) / SR
    pos = v * (t - u(rng, 0.1, 0.9) * n / SR)
    dist = np.sqrt(pos ** 2 + d0 ** 2)
    tau = t - dist / 343.0 + pad / SR
    y = np.interp(tau * SR, np.arange(len(x)), x)
    return y * d0 / dist


def placement(n, rng):
    """Some events begin or end inside the window, so the detector learns
    onsets and offsets rather than 'whole window = alarm'."""
    env = np.ones(n)
    r = rng.uniform()
    if r < 0.15:
        env[:int(u(rng, 0.05, 0.65) * n)] = 0
    elif r < 0.30:
        env[int(u(rng, 0.35, 0.95) * n):] = 0
    elif r < 0.36:
        a = int(u(rng, 0.05, 0.4) * n)
        env[:a] = 0
        env[a + int(u(rng, 0.35, 0.55) * n):] = 0
    return smooth(env, u(rng, 0.003, 0.25)) if r < 0.36 else env


# ---------------------------------------------------------------- speech corpus

WORDS = ("the a we you they it is was and but so then now here there what "
         "when where why how yes no maybe okay right left today tomorrow "
         "kitchen garden window door car street coffee dinner children "
         "weather rain sunny cold warm news minister market price season "
         "football match goal team score hundred twenty seven three nine "
         "please thanks sorry really actually listen look think know want "
         "going coming finished started remember forget amazing terrible "
         "phone call later early night morning weekend holiday").split()
LANGS = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-029", "de", "fr",
         "es", "it", "nl", "pt"]
VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4",
            "f5", "croak", "klatt", "klatt2", "klatt3", "Andy", "Annie",
            "Mr_Serious", "Storm", "grandma", "grandpa", "whisper"]
CORPUS_SIZE = 36
_CORPUS = {}
_CACHE = None


def _espeak_cmd(rng):
    text = " ".join(pick(rng, WORDS) for _ in range(int(rng.integers(5, 16))))
    voice = pick(rng, LANGS) + "+" + pick(rng, VARIANTS)
    return [ESPEAK, "-v", voice, "-s", str(int(rng.integers(110, 230))),
            "-p", str(int(rng.integers(15, 85))), "-g",
            str(int(rng.integers(0, 12))), "--stdout", text]


def _decode(raw):
    # Piped output carries placeholder sizes in its header; the PCM always
    # starts after the canonical 44-byte header.
    if len(raw) < 46:
        return None
    rate = int.from_bytes(raw[24:28], "little")
    pcm = np.frombuffer(raw[44:44 + (len(raw) - 44) // 2 * 2], "<i2")
    x = pcm.astype(float) / 32768
    return signal.resample_poly(x, SR, rate) if rate != SR else x


def corpus_path(out, part, seed):
    return os.path.join(out, ".s3_speech", "%s_%d.npz" % (part, seed))


def build_corpus(out, part, seed, width=6):
    path = corpus_path(out, part, seed)
    if os.path.exists(path) or not os.path.exists(ESPEAK):
        return
    rng = stream(seed, part, "speech-corpus", 0)
    cmds = [_espeak_cmd(rng) for _ in range(CORPUS_SIZE)]
    clips = []
    for i in range(0, len(cmds), width):
        procs = [subprocess.Popen(c, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
                 for c in cmds[i:i + width]]
        for p in procs:
            x = _decode(p.communicate()[0])
            if x is not None and rms(x) > 1e-4:
                clips.append(np.round(x / np.abs(x).max() * 30000).astype("<i2"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    buf = io.BytesIO()
    np.savez(buf, *clips)
    with open(path + ".part", "wb") as fh:
        fh.write(buf.getvalue())
    os.replace(path + ".part", path)


def corpus(part):
    path = corpus_path(_CACHE[0], part, _CACHE[1]) if _CACHE else None
    if path not in _CORPUS:
        clips = []
        if path and os.path.exists(path):
            with np.load(path) as z:
                clips = [z["arr_%d" % i].astype(float) / 30000
                         for i in range(len(z.files))]
        _CORPUS[path] = clips
    return _CORPUS[path]


def vowel_babble(n, rng):
    """Stand-in voice when no speech corpus exists: a pulse train with a
    wandering pitch through two moving formants, chopped into syllables."""
    f0 = logu(rng, 90, 250) * np.exp(0.15 * slow(n, rng, 3))
    x = tone(f0, rng, tuple(1 / np.arange(1, 25)))
    y = filt(x, "band", [u(rng, 300, 700), u(rng, 800, 1400)]) \
        + 0.5 * filt(x, "band", [u(rng, 1500, 2000), u(rng, 2200, 3000)])
    syl = np.clip(slow(n, rng, 8) + 0.3, 0, None)
    return y * syl


def speech(n, rng, part):
    clips = corpus(part)
    if not clips:
        return norm(vowel_babble(n, rng))
    out = np.zeros(n)
    at = -u(rng, 0, 2)
    while at < n / SR:
        c = clips[int(rng.integers(len(clips)))] * logu(rng, 0.4, 1.0)
        put(out, c, at)
        at += len(c) / SR + u(rng, 0.1, 1.2)
    return norm(out + 1e-4 * rng.standard_normal(n))


# ---------------------------------------------------------------- music

def music(n, rng, band=False):
    out = np.zeros(n)
    beat = 60.0 / u(rng, 70, 165)
    scale = pick(rng, [MAJOR, MINOR])
    root = int(rng.integers(40, 53))
    prog = [int(d) for d in rng.choice([0, 3, 4, 5, 1, 2], 4)]
    prog[0] = 0
    pad_amps = timbre(rng, pick(rng, ["saw", "square", "sine", "rich"]), 6)
    lead_amps = timbre(rng, None, 6)
    drums = band or rng.uniform() < 0.7
    bright = u(rng, 1500, 6000)
    nbeats = int(n / SR / beat) + 2
    for b in range(nbeats):
        at = b * beat
        deg = prog[(b // 4) % 4]
        chord = [root + 12 + 12 * ((deg + j) // 7) + scale[(deg + j) % 7]
                 for j in (0, 2, 4)]
        if b % (1 if band else 2) == 0:
            for m in chord:
                put(out, 0.18 * note(midi(m), beat * (1 if band else 2), rng,
                                     pad_amps, decay=u(rng, .2, 1.2)), at)
        put(out, 0.35 * note(midi(root + scale[deg % 7]), beat * 0.9, rng,
                             (1, .5, .25), decay=0.25), at)
        for half in (0, 0.5):
            if rng.uniform() < (0.7 if band else 0.45):
                m = root + 24 + scale[int(rng.integers(7))]
                put(out, 0.22 * note(midi(m), beat * 0.5, rng, lead_amps,
                                     decay=0.15), at + half * beat)
        if drums:
            if b % 2 == 0:
                m = int(0.25 * SR)
                t = np.arange(m) / SR
                f = 50 + 90 * np.exp(-t / 0.03)
                put(out, 0.8 * np.sin(TAU * np.cumsum(f) / SR) * np.exp(-t / 0.12), at)
            else:
                m = int(0.2 * SR)
                t = np.arange(m) / SR
                put(out, 0.4 * (rng.standard_normal(m) + np.sin(TAU * 190 * t))
                    * np.exp(-t / 0.05), at)
            for half in (0, 0.5):
                m = int(0.05 * SR)
                hat = filt(rng.standard_normal(m), "high", 7000) * np.exp(
                    -np.arange(m) / SR / 0.015)
                put(out, 0.15 * hat, at + half * beat)
    if band:
        out = np.tanh(out * u(rng, 1, 3))
    return norm(filt(out, "low", bright) + 1e-5 * rng.standard_normal(n))


# ---------------------------------------------------------------- backgrounds

def bg_room(n, rng, part=None):
    hum = tone(np.full(n, pick(rng, [50.0, 60.0])), rng,
               (1, .5, .3, .2)) * u(rng, 0, 0.3)
    return norm(colored(n, rng, u(rng, 0.8, 1.6)) + hum)


def bg_traffic(n, rng, part=None):
    x = filt(colored(n, rng, 2.0), "low", u(rng, 300, 1500)) \
        * np.exp(0.3 * slow(n, rng, 0.3))
    x = norm(x)
    t = np.arange(n) / SR
    for _ in range(int(rng.integers(0, 4))):
        tc, w = u(rng, 0, n / SR), u(rng, 0.8, 3.0)
        bump = np.exp(-0.5 * ((t - tc) / w) ** 2)
        eng = logu(rng, 30, 110) * (1 + 0.04 * np.tanh((tc - t) / w))
        car = filt(rng.standard_normal(n), "band", [u(rng, 80, 300), u(rng, 1000, 4000)]) \
            + 0.5 * tone(eng, rng, (1, .6, .4, .3, .2))
        x += u(rng, 1, 4) * bump * car
    return norm(x)


def bg_rain(n, rng, part=None):
    hiss = filt(rng.standard_normal(n), "high", u(rng, 800, 3000))
    drops = np.zeros(n)
    k = int(n / SR * logu(rng, 30, 600))
    drops[rng.integers(0, n, k)] = rng.standard_normal(k)
    m = int(0.006 * SR)
    ker = np.sin(TAU * u(rng, 1500, 5000) * np.arange(m) / SR) * np.exp(
        -np.arange(m) / (0.0015 * SR))
    drops = np.convolve(drops, ker)[:n]
    rumble = filt(rng.standard_normal(n), "low", 400)
    return norm(norm(hiss) + u(rng, 0.5, 3) * norm(drops) + u(rng, 0, 0.6) * norm(rumble))


def bg_wind(n, rng, part=None):
    gust = np.exp(u(rng, 0.4, 1.0) * slow(n, rng, u(rng, 0.2, 1.0)))
    x = norm(filt(rng.standard_normal(n), "low", u(rng, 150, 700))) * gust
    howl = filt(rng.standard_normal(n), "band", [u(rng, 250, 500), u(rng, 550, 1100)], 2)
    x += u(rng, 0, 0.8) * norm(howl) * np.exp(slow(n, rng, 0.5))
    return norm(x)


def bg_speech(n, rng, part):
    return norm(room(speech(n, rng, part), rng))


def bg_tv(n, rng, part):
    x = sum(logu(rng, 0.3, 1) * speech(n, rng, part)
            for _ in range(int(rng.integers(2, 5))))
    x = x + u(rng, 0, 1) * music(n, rng)
    # Small TV speakers: no deep bass, little top end, some compression.
    x = filt(x, "band", [u(rng, 120, 250), u(rng, 4000, 7000)])
    return norm(room(np.tanh(norm(x) * u(rng, 0.5, 1.5)), rng))


def bg_music(n, rng, part=None):
    return norm(room(music(n, rng, rng.uniform() < 0.3), rng))


BACKGROUNDS = [(bg_room, .14), (bg_traffic, .15), (bg_rain, .1), (bg_wind, .1),
               (bg_speech, .2), (bg_tv, .16), (bg_music, .15)]


def background(n, rng, part):
    fns, w = zip(*BACKGROUNDS)
    w = np.array(w) / sum(w)
    x = fns[rng.choice(len(fns), p=w)](n, rng, part)
    if rng.uniform() < 0.3:
        x = x + logu(rng, 0.2, 1) * fns[rng.choice(len(fns), p=w)](n, rng, part)
    return norm(x)


# ---------------------------------------------------------------- positives

def smoke_detector(n, rng, part=None):
    f0 = u(rng, 2700, 4300)
    mode = pick(rng, ["t3", "t3", "t4", "t4", "cont", "fast", "warble", "chirp"])
    if mode == "t3":
        gate = steps(n, jitter([.5, .5, .5, .5, .5, 1.5], rng), [1, 0, 1, 0, 1, 0], rng)
    elif mode == "t4":
        d = jitter([.1] * 7 + [5.0], rng)
        onset = u(rng, -0.5, max(n / SR - 1.0, 0.1))
        gate = steps(n, d, [1, 0] * 4, rng, onset=onset)
    elif mode == "fast":
        gate = steps(n, [u(rng, .04, .2), u(rng, .04, .25)], [1, 0], rng)
    elif mode == "chirp":
        gate = steps(n, [u(rng, .02, .06), u(rng, 0.8, 3.0)], [1, 0], rng,
                     onset=u(rng, 0, 0.8))
    else:
        gate = np.ones(n)
    f = f0 * drift(n, rng, u(rng, 0, 0.004))
    if mode == "warble":
        f = f * steps(n, [u(rng, .05, .2)] * 2, [1, u(rng, 0.85, 0.95)], rng)
        gate = steps(n, [u(rng, .5, 2), u(rng, .2, 1)], [1, 0], rng) \
            if rng.uniform() < .5 else gate
    x = tone(f, rng, timbre(rng, pick(rng, ["piezo", "piezo", "square", "sine"]), 4))
    # Piezo disc: fast build-up, audible ring after the drive stops.
    env = smooth(gate, u(rng, 0.001, 0.012))
    return np.tanh(x * env * u(rng, 0.5, 2.5))


def bell(n, rng, part=None):
    ratios, decays = bell_partials(rng)
    f0 = u(rng, 350, 1300)
    rate = u(rng, 10, 28)
    gate = np.ones(n) if rng.uniform() < .6 else steps(
        n, [u(rng, .5, 3), u(rng, .3, 2)], [1, 0], rng)
    t = strikes_in(gate, rate, rng)
    return struck(n, t, f0, rng, ratios, decays, rng.uniform(0.7, 1, len(t)))


def sounder(n, rng, part=None):
    mode = pick(rng, ["sweep", "whoop", "slowwhoop", "twotone", "march", "cont", "t3"])
    amps = timbre(rng, pick(rng, ["square", "saw", "rich", "sine"]))
    lo, hi = u(rng, 400, 800), u(rng, 900, 1500)
    gate = np.ones(n)
    if mode == "sweep":
        f = sweep(n, lo, hi, u(rng, 0.1, 1.0), rng, rise=u(rng, .9, .98))
    elif mode in ("whoop", "slowwhoop"):
        per = u(rng, 0.8, 1.5) if mode == "whoop" else u(rng, 3, 4.5)
        f = sweep(n, lo, hi, per, rng, rise=0.98, curve=u(rng, .6, 1.2))
        gate = steps(n, [per * 0.85, per * 0.15], [1, 0], rng, onset=0) \
            if rng.uniform() < .5 else gate
    elif mode == "twotone":
        d = u(rng, 0.15, 0.6)
        f = steps(n, [d, d], [lo * 1.3, hi], rng)
    else:
        f = np.full(n, u(rng, 500, 3200))
        if mode == "march":
            gate = steps(n, [u(rng, .2, .3)] * 2, [1, 0], rng)
        elif mode == "t3":
            gate = steps(n, jitter([.5, .5, .5, .5, .5, 1.5], rng), [1, 0, 1, 0, 1, 0], rng)
    return tone(f * drift(n, rng, 0.003), rng, amps) * smooth(gate, 0.004)


def horn(n, rng, part=None):
    f0 = u(rng, 180, 600)
    x = tone(f0 * (1 + 0.01 * slow(n, rng, 30)), rng, timbre(rng, "rich", 12))
    x += 0.2 * filt(rng.standard_normal(n), "band", [f0, min(6 * f0, 7000)]) * (x > 0)
    pat = pick(rng, [[1.0, 0.0001], [.25, .25], [.5, .5, .5, .5, .5, 1.5]])
    gate = steps(n, jitter(pat, rng), [1, 0] * (len(pat) // 2), rng)
    return np.tanh(2 * x) * smooth(gate, 0.01)


def fire_alarm(n, rng, part=None):
    return pick(rng, [bell, bell, sounder, sounder, sounder, horn])(n, rng)


def siren_tone(n, rng, mode):
    amps = timbre(rng, pick(rng, ["square", "saw", "sine", "rich", "piezo"]))
    lo, hi = u(rng, 400, 900), u(rng, 1100, 1800)
    if mode == "wail":
        f = sweep(n, lo, hi, u(rng, 2, 8), rng, rise=u(rng, .3, .6), curve=u(rng, .6, 1.4))
    elif mode == "slowwail":
        f = sweep(n, u(rng, 400, 600), u(rng, 1300, 1800), u(rng, 8, 20), rng,
                  rise=u(rng, .3, .6))
    elif mode == "yelp":
        f = sweep(n, lo, hi, u(rng, 0.12, 0.4), rng, rise=u(rng, .4, .9))
    elif mode == "phaser":
        f = sweep(n, lo, hi, u(rng, 0.04, 0.1), rng, rise=u(rng, .3, .7))
    elif mode == "hilo":
        d = u(rng, 0.3, 0.8)
        f1 = u(rng, 500, 1000)
        f = steps(n, [d, d], [f1, f1 * u(rng, 1.15, 1.4)], rng)
    elif mode == "rotor":
        # Mechanical rotor: slow spin-up towards top speed, coast-down when
        # the motor is released; the port chopping makes a harmonic buzz.
        top = u(rng, 400, 1000)
        up, down = u(rng, 1.5, 5), u(rng, 2, 6)
        f = top * (0.2 + 0.8 * smooth(steps(n, [up * 1.3, down], [1, 0], rng), up / 2.5))
        amps = tuple((np.arange(1, 13) ** -u(rng, 0.4, 1.0)))
        x = tone(f, rng, amps)
        return x * (1 + 0.3 * filt(rng.standard_normal(n), "low", 2000))
    elif mode == "airhorn":
        base = u(rng, 220, 500)
        gate = steps(n, [u(rng, .4, 2), u(rng, .2, 1.5)], [1, 0], rng)
        bend = 1 - 0.08 * np.exp(-np.arange(n) / SR / 0.05)
        x = sum(tone(base * r * bend, rng, timbre(rng, "saw", 10))
                for r in (1, u(rng, 1.18, 1.27), u(rng, 1.45, 1.55)))
        return np.tanh(1.5 * x) * smooth(gate, 0.02)
    return tone(f * drift(n, rng, 0.002), rng, amps)


SIREN_MODES = {
    "siren": ["wail", "slowwail", "yelp", "phaser", "hilo", "rotor", "airhorn"],
    "police_siren": ["wail", "yelp", "yelp", "phaser", "wail", "hilo"],
    "ambulance": ["hilo", "hilo", "wail", "yelp"],
    "fire_engine": ["rotor", "rotor", "wail", "airhorn", "yelp", "slowwail"],
}


def siren_family(kind):
    def gen(n, rng, part=None):
        pad = SR
        x = norm(np.tanh(u(rng, .5, 3) * norm(
            siren_tone(n + pad, rng, pick(rng, SIREN_MODES[kind])))))
        if rng.uniform() < 0.25:
            other = pick(rng, SIREN_MODES[kind])
            x = x + logu(rng, 0.2, 1) * norm(siren_tone(n + pad, rng, other))
        if rng.uniform() < 0.35:
            return passby(x, n, rng)
        return x[pad:]
    return gen


def civil_defense(n, rng, part=None):
    f_top = u(rng, 300, 800)
    if rng.uniform() < 0.55:
        per = u(rng, 10, 30)
        f = sweep(n, f_top * u(rng, 0.3, 0.6), f_top, per, rng, rise=u(rng, .35, .6),
                  curve=u(rng, .5, 1))
    else:
        up, hold = u(rng, 3, 10), u(rng, 5, 60)
        gate = steps(n, [hold, u(rng, 3, 10)], [1, 0], rng)
        f = f_top * (0.15 + 0.85 * smooth(gate, up / 3))
    ratios = (1,) if rng.uniform() < 0.5 else (1, u(rng, 1.18, 1.26))
    x = sum(tone(f * r, rng, tuple(np.arange(1, 11) ** -u(rng, 0.6, 1.3)))
            for r in ratios)
    return x * (1 + 0.2 * slow(n, rng, 3))


def alarm_clock(n, rng, part=None):
    mode = pick(rng, ["groups", "groups", "speedup", "bell", "melody"])
    if mode == "bell":
        ratios, decays = bell_partials(rng, 5)
        f0 = u(rng, 1200, 2800)
        gate = np.ones(n) if rng.uniform() < .6 else steps(
            n, [u(rng, .5, 2), u(rng, .2, 1)], [1, 0], rng)
        t = strikes_in(gate, u(rng, 18, 35), rng)
        x = struck(n, t[::2], f0, rng, ratios, decays * 0.3)
        return x + struck(n, t[1::2], f0 * u(rng, 1.05, 1.2), rng, ratios, decays * 0.3)
    if mode == "melody":
        notes = phrase(rng, int(rng.integers(4, 9)))
        d = u(rng, 0.1, 0.3)
        amps = timbre(rng, pick(rng, ["square", "sine", "piezo"]), 5)
        x = np.zeros(n)
        at, period = -u(rng, 0, 2), len(notes) * d + u(rng, 0.2, 1)
        while at < n / SR:
            for i, fq in enumerate(notes):
                put(x, note(fq, d * 0.9, rng, amps, decay=1.0), at + i * d)
            at += period
        # Alarm clocks often grow louder the longer they ring.
        return x * np.linspace(u(rng, 0.3, 1), 1, n)
    f = np.full(n, pick(rng, [u(rng, 2000, 4000), u(rng, 700, 1300)]))
    amps = timbre(rng, pick(rng, ["square", "piezo", "sine"]), 5)
    if mode == "groups":
        k = int(rng.integers(2, 5))
        on, off = u(rng, .04, .12), u(rng, .04, .1)
        durs = [on, off] * k
        durs[-1] = u(rng, 0.3, 1.0)
        gate = steps(n, jitter(durs, rng, .05), [1, 0] * k, rng)
    else:
        rate = u(rng, 1, 3) * np.exp(np.arange(n) / SR * u(rng, 0.1, 0.4))
        gate = (np.cumsum(rate) / SR + rng.uniform()) % 1 < u(rng, .3, .6)
    return tone(f, rng, amps) * smooth(gate.astype(float), 0.002)


def buzzer(n, rng, part=None):
    mode = pick(rng, ["buzz", "intercom", "gameshow", "door"])
    t = np.arange(n) / SR
    if mode == "door":
        f0 = pick(rng, [100.0, 120.0])
        x = tone(np.full(n, f0), rng, tuple(np.arange(1, 30) ** -0.5))
        x = np.sign(x) * np.abs(x) ** 0.5 + 0.4 * rng.standard_normal(n) * (
            np.sin(TAU * f0 * t) > 0.7)
    elif mode == "gameshow":
        f0 = u(rng, 90, 220)
        x = sum(tone(np.full(n, f0 * r), rng, timbre(rng, "saw", 20))
                for r in (1, u(rng, 1.01, 1.04), u(rng, 1.45, 1.55)))
    else:
        f0 = u(rng, 100, 600)
        x = tone(np.full(n, f0), rng, timbre(rng, pick(rng, ["square", "saw"]), 20))
        if mode == "intercom":
            x = filt(np.tanh(3 * x), "band", [300, 3400], 3)
    pat = [u(rng, .2, 2.0), u(rng, .2, 1.5)] if rng.uniform() < .7 else [10.0, .01]
    gate = steps(n, pat, [1, 0], rng, onset=-u(rng, 0, pat[0] * 0.7))
    return np.tanh(u(rng, 1, 4) * norm(x)) * smooth(gate, 0.006)


POS_GEN = dict(smoke_detector=smoke_detector, fire_alarm=fire_alarm,
               civil_defense=civil_defense, alarm_clock=alarm_clock,
               buzzer=buzzer, **{k: siren_family(k) for k in SIREN_MODES})


def positive(kind, n, rng, part):
    ev = norm(POS_GEN[kind](n, rng))
    if rng.uniform() < 0.4:
        ev = norm(filt(ev, "low", u(rng, 1200, 6000)))   # far away / next room
    ev = room(ev, rng)
    placed = ev * placement(n, rng)
    # A cut that leaves a T4 group or a few chirps outside the window would
    # label a window without its alarm; such a window keeps the whole event.
    ev = placed if rms(placed) >= 0.3 * rms(ev) else ev
    active = np.abs(smooth(np.abs(ev), 0.05)) > 0.1 * np.abs(ev).max()
    level = rms(ev[active]) if active.any() else rms(ev)
    snr = u(rng, 0, 6) if rng.uniform() < 1 / 3 else u(rng, 6, 20)
    bg = background(n, rng, part)
    if rng.uniform() < 0.15:
        # A louder burst over part of the event (door slam, shout, truck).
        c, w = u(rng, 0, n / SR), u(rng, 0.3, 1.5)
        bg = bg * (1 + u(rng, 2, 8) * np.exp(-0.5 * ((np.arange(n) / SR - c) / w) ** 2))
    return ev + bg * level / 10 ** (snr / 20)


# ---------------------------------------------------------------- negatives

def cadence(rng):
    return pick(rng, [[2.0, 4.0], [.4, .2, .4, 2.0], [1.0, 2.0], [1.5, 3.0],
                      [1.0, 4.0], [.8, .4, .8, 3.0]])


def phone_ring(n, rng, part=None):
    pat = jitter(cadence(rng), rng, .05)
    gate = steps(n, pat, [1, 0] * (len(pat) // 2), rng)
    if rng.uniform() < 0.45:
        return bell_phone(gate, rng)
    f1 = u(rng, 400, 2000)
    f = steps(n, [1 / u(rng, 20, 50)] * 2, [f1, f1 * u(rng, 1.1, 1.5)], rng)
    return tone(f, rng, timbre(rng, None, 5)) * smooth(gate, 0.005)


def bell_phone(gate, rng):
    ratios, decays = bell_partials(rng, 5)
    t = strikes_in(gate, u(rng, 16, 25), rng)
    f0 = u(rng, 700, 1200)
    return struck(len(gate), t[::2], f0, rng, ratios, decays * 0.4) + \
        struck(len(gate), t[1::2], f0 * u(rng, 1.08, 1.3), rng, ratios, decays * 0.4)


def old_phone(n, rng, part=None):
    pat = jitter(cadence(rng), rng, .05)
    x = bell_phone(steps(n, pat, [1, 0] * (len(pat) // 2), rng), rng)
    if rng.uniform() < 0.3:
        clicks = np.zeros(n)
        at = u(rng, 0, 2)
        for _ in range(int(rng.integers(3, 8))):
            for k in range(int(rng.integers(1, 10))):
                i = int((at + k * 0.1) * SR)
                if i < n:
                    clicks[i] = 1
            at += 1.2
        x = x + filt(clicks, "band", [300, 3000]) * 5
    return x


def melody_loop(n, rng, amps, d, gap, pluck):
    notes = phrase(rng, int(rng.integers(5, 13)))
    x = np.zeros(n)
    at = -u(rng, 0, 2)
    while at < n / SR:
        for i, fq in enumerate(notes):
            put(x, note(fq, d * u(rng, 0.7, 1.5), rng, amps, decay=pluck), at + i * d)
        at += len(notes) * d + gap
    return x


def ringtone(n, rng, part=None):
    return melody_loop(n, rng, pick(rng, [(1, 0, .2, 0, .05), (1, .4, .2), (1,)]),
                       u(rng, .12, .3), u(rng, .3, 1.5), u(rng, .08, .4))


def electronic_ringtone(n, rng, part=None):
    if rng.uniform() < 0.5:
        return melody_loop(n, rng, timbre(rng, "square", 7), u(rng, .07, .18),
                           u(rng, .5, 2), 2.0)
    return phone_ring(n, rng)


def chime(f, rng, dur):
    amps = (1, u(rng, 0, .4), u(rng, 0, .2), u(rng, 0, .1))
    return note(f, dur, rng, amps, decay=dur / 3)


def notification(n, rng, part=None):
    x = np.zeros(n)
    for _ in range(int(rng.integers(1, 3))):
        at = u(rng, 0, n / SR - 1)
        for i, fq in enumerate(phrase(rng, int(rng.integers(1, 4)))):
            put(x, chime(fq * pick(rng, [1, 2]), rng, u(rng, .2, .8)), at + i * u(rng, .08, .2))
    return x


def doorbell(n, rng, part=None):
    x = np.zeros(n)
    presses = int(rng.integers(1, 3))
    for p in range(presses):
        at = u(rng, 0, max(n / SR - 3, 0.2))
        if rng.uniform() < 0.6:
            f = u(rng, 550, 900)
            ratios, decays = bell_partials(rng, 4)
            dong = u(rng, 0.4, 0.9)
            for k, fq in enumerate([f, f * pick(rng, [0.8, 0.84, 0.75])]):
                put(x, struck(int(2.5 * SR), [0.0], fq, rng, ratios, decays * 2), at + k * dong)
        else:
            for i, fq in enumerate(phrase(rng, int(rng.integers(3, 9)), root=int(rng.integers(64, 76)))):
                put(x, chime(fq, rng, 1.2), at + i * u(rng, .25, .45))
    return x


def beep_group(n, rng, count, f, on, gap, at, amps):
    x = np.zeros(n)
    for i in range(count):
        m = int(on * SR)
        b = tone(np.full(m, f), rng, amps) * np.minimum(1, np.minimum(
            np.arange(m), np.arange(m)[::-1]) / (0.003 * SR))
        put(x, b, at + i * (on + gap))
    return x


def appliance_beep(n, rng, part=None):
    # One signal, not a cadence: a finished microwave or washing machine
    # beeps once or three times and then stays quiet.
    f = u(rng, 1000, 4200)
    amps = timbre(rng, pick(rng, ["square", "piezo", "sine"]), 4)
    count = pick(rng, [1, 1, 3, 3, 2, 4])
    on, gap = u(rng, 0.08, 0.6), u(rng, 0.08, 0.4)
    x = beep_group(n, rng, count, f, on, gap, u(rng, 0, max(n / SR - 3, 0.2)), amps)
    if n > 2 * WIN and rng.uniform() < 0.4:
        x += beep_group(n, rng, count, f, on, gap, u(rng, 11, n / SR - 2), amps)
    return x


def kitchen_tones(n, rng, part=None):
    x = np.zeros(n)
    if rng.uniform() < 0.5:
        at = u(rng, 0, 1)
        f = u(rng, 1500, 4000)
        while at < n / SR:
            x += beep_group(n, rng, 1, f, u(rng, .03, .08), 0, at, (1, 0, .3))
            at += logu(rng, 0.2, 1.5)
    else:
        at = u(rng, 0, max(n / SR - 3, 0.2))
        for i, fq in enumerate(phrase(rng, int(rng.integers(3, 8)))):
            put(x, note(fq * 2, 0.2, rng, timbre(rng, "square", 4), decay=0.5), at + i * 0.2)
    return x


def kettle(n, rng, part=None):
    t = np.arange(n) / SR
    rise = u(rng, 1, 10)
    f = u(rng, 900, 2000) + u(rng, 300, 1500) * (1 - np.exp(-t / rise))
    f = f * (1 + 0.01 * slow(n, rng, 40))
    amp = (1 - np.exp(-t / rise)) * np.exp(0.3 * slow(n, rng, 6))
    x = tone(f, rng, (1, u(rng, 0, .15))) * amp
    if rng.uniform() < 0.4:
        x += tone(f * u(rng, 1.02, 1.08), rng) * amp * u(rng, .3, 1)
    breath = filt(rng.standard_normal(n), "band", [800, 5000]) * amp * u(rng, .05, .4)
    boil = filt(rng.standard_normal(n), "low", 600) * u(rng, 0.1, 1)
    return x + breath + boil


def whistling(n, rng, part=None):
    x = np.zeros(n)
    at = u(rng, 0, 1)
    while at < n / SR - 0.3:
        notes = phrase(rng, int(rng.integers(3, 10)), root=int(rng.integers(76, 92)))
        durs = rng.uniform(0.12, 0.6, len(notes))
        track = np.repeat(notes, (durs * SR).astype(int))
        track = smooth(track, 0.03) if len(track) else track
        track = track * (1 + 0.01 * np.sin(TAU * u(rng, 4, 6.5) * np.arange(len(track)) / SR))
        env = smooth(np.ones(len(track)), 0.04) * np.linspace(1, .6, len(track))
        env *= np.minimum(1, np.arange(len(track))[::-1] / (0.05 * SR))
        seg = tone(track, rng, (1, .05)) * env
        seg += 0.02 * filt(rng.standard_normal(len(seg)), "high", 2000) * env
        put(x, seg, at)
        at += len(seg) / SR + u(rng, 0.5, 3)
    return x


def dog_bark(n, rng, part=None):
    x = np.zeros(n)
    f0 = u(rng, 250, 800)
    at = u(rng, 0, 1.5)
    while at < n / SR:
        for _ in range(int(rng.integers(1, 5))):
            d = u(rng, 0.08, 0.3)
            m = int(d * SR)
            t = np.arange(m) / SR
            f = f0 * u(rng, .85, 1.15) * (1.2 - 0.5 * t / d)
            b = tone(f, rng, tuple(np.arange(1, 12) ** -0.7)) + 0.6 * rng.standard_normal(m)
            b = filt(b, "band", [u(rng, 400, 800), u(rng, 1500, 3500)]) \
                * np.minimum(1, t / 0.01) * np.exp(-t / (d / 2.5))
            put(x, b, at)
            at += d + u(rng, 0.1, 0.4)
        at += u(rng, 0.5, 3)
    return x


def knock(n, rng, part=None):
    x = np.zeros(n)
    body = [(u(rng, 90, 600), u(rng, 0.008, 0.04)) for _ in range(3)]
    m = int(0.2 * SR)
    t = np.arange(m) / SR
    ir = sum(np.sin(TAU * f * t) * np.exp(-t / d) for f, d in body)
    ir[:40] += rng.standard_normal(40)
    at = u(rng, 0, 1.5)
    while at < n / SR:
        for _ in range(int(rng.integers(2, 7))):
            put(x, ir * u(rng, .6, 1), at)
            at += u(rng, 0.1, 0.3)
        at += u(rng, 1, 4)
    return x


def birds(n, rng, part=None):
    x = np.zeros(n)
    for _ in range(int(rng.integers(1, 4))):
        at = u(rng, 0, 1)
        fa, fb = u(rng, 2000, 8000), u(rng, 2000, 7500)
        while at < n / SR:
            reps = int(rng.integers(1, 25))
            d = u(rng, 0.02, 0.15)
            step = d + (u(rng, 0.01, 0.06) if reps > 3 else u(rng, 0.05, 0.3))
            m = int(d * SR)
            tt = np.arange(m) / SR
            for r in range(reps):
                f = fa + (fb - fa) * (tt / d) ** u(rng, .5, 2)
                c = tone(f, rng, (1, .1)) * np.sin(np.pi * tt / d) ** 2
                put(x, c * u(rng, .5, 1), at + r * step)
            at += reps * step + u(rng, 0.3, 3)
    return x


def vacuum(n, rng, part=None):
    t = np.arange(n) / SR
    spin = 1 - np.exp(-(t + u(rng, -1, 5)).clip(0) / u(rng, 0.3, 1.5))
    f = u(rng, 150, 450) * (0.3 + 0.7 * spin) * (1 + 0.01 * slow(n, rng, 1))
    motor = tone(f, rng, tuple(np.arange(1, 9) ** -0.7))
    whine = tone(f * u(rng, 5, 11), rng) * u(rng, 0.05, 0.4)
    air = filt(rng.standard_normal(n), "band", [u(rng, 200, 600), u(rng, 3000, 7000)])
    return (norm(motor) * u(rng, .2, .8) + whine + norm(air) * (1 + 0.2 * slow(n, rng, 2))) * spin


def phone_vibrating(n, rng, part=None):
    f = u(rng, 130, 260)
    x = tone(np.full(n, f), rng, (1, .5, .3, .2))
    rattle = filt(rng.standard_normal(n), "band", [u(rng, 500, 1500), u(rng, 2000, 6000)]) \
        * (np.sin(TAU * f * np.arange(n) / SR) > 0.5)
    x = x + u(rng, 0, 1.5) * rattle
    gate = steps(n, [u(rng, .3, 1.2), u(rng, .2, 1.2)], [1, 0], rng)
    return x * smooth(gate, 0.03)


def toy_game(n, rng, part=None):
    x = np.zeros(n)
    at = u(rng, 0, 1)
    sq = timbre(rng, "square", 7)
    while at < n / SR:
        fx = pick(rng, ["arp", "zap", "coin", "jingle"])
        if fx == "arp":
            for i, fq in enumerate(phrase(rng, int(rng.integers(3, 8)))):
                put(x, note(fq * 2, 0.06, rng, sq, 1.0), at + i * 0.06)
        elif fx == "zap":
            m = int(u(rng, 0.1, 0.35) * SR)
            f = np.geomspace(u(rng, 1200, 3000), u(rng, 100, 400), m)
            put(x, tone(f, rng, sq) * np.linspace(1, 0, m), at)
        elif fx == "coin":
            f = u(rng, 900, 1400)
            put(x, note(f, 0.08, rng, sq, 1.0), at)
            put(x, note(f * 1.335, 0.3, rng, sq, 0.15), at + 0.08)
        else:
            put(x, melody_loop(int(u(rng, 1, 2.5) * SR), rng, sq, 0.12, 10, 0.2), at)
        at += u(rng, 0.3, 2.5)
    return x


DTMF_ROWS = [697, 770, 852, 941]
DTMF_COLS = [1209, 1336, 1477]


def phone_tones(n, rng, part=None):
    mode = pick(rng, ["dtmf", "dial", "busy", "ringback", "congestion"])
    if mode == "dtmf":
        x = np.zeros(n)
        at = u(rng, 0, 1)
        while at < n / SR:
            d = u(rng, 0.06, 0.25)
            m = int(d * SR)
            pair = (pick(rng, DTMF_ROWS), pick(rng, DTMF_COLS))
            put(x, sum(tone(np.full(m, float(f)), rng) for f in pair), at)
            at += d + logu(rng, 0.05, 1.0)
    else:
        pair, pat = {"dial": ((350, 440), [10, .01]),
                     "busy": ((480, 620), [.5, .5]),
                     "ringback": (pick(rng, [(440, 480), (425, 425), (400, 450)]), [2, 4]),
                     "congestion": ((480, 620), [.25, .25])}[mode]
        if mode == "dial" and rng.uniform() < .5:
            pair = (425, 425)
        x = sum(tone(np.full(n, float(f)), rng) for f in pair)
        x = x * smooth(steps(n, pat, [1, 0], rng), 0.003)
    return filt(x, "band", [300, 3400], 2)


def sine(n, rng, part=None):
    x = tone(np.full(n, logu(rng, 50, 8000)), rng)
    if rng.uniform() < 0.3:
        x += logu(rng, .1, 1) * tone(np.full(n, logu(rng, 50, 8000)), rng)
    return x


def beep(n, rng, part=None):
    x = np.zeros(n)
    for _ in range(int(rng.integers(1, 5))):
        m = int(logu(rng, 0.03, 0.4) * SR)
        b = tone(np.full(m, logu(rng, 300, 5000)), rng, timbre(rng, pick(rng, ["sine", "square"]), 4))
        put(x, b * np.minimum(1, np.minimum(np.arange(m), np.arange(m)[::-1]) / 40),
            u(rng, 0, n / SR - 0.5))
    return x


def noise_kind(alpha):
    def gen(n, rng, part=None):
        return colored(n, rng, alpha + u(rng, -0.15, 0.15))
    return gen


NEG_GEN = dict(
    speech=bg_speech, music=lambda n, r, p: music(n, r),
    band_music=lambda n, r, p: music(n, r, True), tv_babble=bg_tv,
    traffic=bg_traffic, rain=bg_rain, wind=bg_wind,
    sine=sine, beep=beep, white_noise=noise_kind(0.0), pink_noise=noise_kind(1.0),
    brown_noise=noise_kind(2.0), phone_ring=phone_ring, ringtone=ringtone,
    doorbell=doorbell, appliance_beep=appliance_beep, dog_bark=dog_bark,
    knock=knock, birds=birds, vacuum=vacuum, notification=notification,
    electronic_ringtone=electronic_ringtone, old_phone=old_phone,
    phone_vibrating=phone_vibrating, kettle=kettle, whistling=whistling,
    kitchen_tones=kitchen_tones, toy_game=toy_game, phone_tones=phone_tones)
# These are the background itself; adding more backgrounds would blur them.
PLAIN = {"sine", "white_noise", "pink_noise", "brown_noise", "speech", "music",
         "band_music", "tv_babble", "traffic", "rain", "wind"}
PURE = {"sine", "white_noise", "pink_noise", "brown_noise"}


def negative(kind, n, rng, part):
    if kind == "silence":
        return silence(n, rng)
    x = norm(NEG_GEN[kind](n, rng, part) + 1e-7 * rng.standard_normal(n))
    if kind not in PLAIN:
        x = norm(room(x, rng))
        if rng.uniform() < 0.85:
            return x + background(n, rng, part) * 10 ** (-u(rng, 0, 25) / 20)
    if kind in PURE and rng.uniform() < 0.7:
        return x
    # A real microphone never records digital zero between sounds.
    return x + 10 ** (-u(rng, 25, 50) / 20) * bg_room(n, rng)


def silence(n, rng):
    """Room tone far below speech level; some recordings are digital zero
    throughout or in stretches (muted microphone, gated codec)."""
    r = rng.uniform()
    if r < 0.25:
        return np.zeros(n)
    x = bg_room(n, rng) * 10 ** (-u(rng, 52, 75) / 20)
    if r < 0.45:
        x *= steps(n, [u(rng, .2, 2), u(rng, .2, 2)], [1, 0], rng)
    return x


# ---------------------------------------------------------------- files

def render(seed, part, kind, index):
    rng = stream(seed, part, kind, index)
    n = LENGTHS[part]
    if kind in POSITIVES:
        x = positive(kind, n, rng, part)
        level = u(rng, -42, -14) if rng.uniform() < 0.8 else u(rng, -55, -42)
    else:
        x = negative(kind, n, rng, part)
        level = u(rng, -50, -12)
    x = np.nan_to_num(np.asarray(x, float)[:n])
    if kind != "silence":
        x = x * 10 ** (level / 20) / rms(x)
        peak = np.abs(x).max()
        if peak > 0.97:
            x *= 0.97 / peak
    return np.clip(np.round(x * 32767), -32767, 32767)


def file_name(kind, index):
    return "s3_%s_%04d.wav" % (kind, index)


def _work(job):
    global _CACHE
    out, seed, part, kind, lo, hi = job
    _CACHE = (out, seed)
    folder = os.path.join(out, part)
    for i in range(lo, hi):
        path = os.path.join(folder, file_name(kind, i))
        if os.path.exists(path):
            continue
        tmp = "%s.%d.tmp" % (path, os.getpid())
        write_wav(tmp, render(seed, part, kind, i))
        os.replace(tmp, path)
    return hi - lo


def counts(kinds, per_class, part):
    """Negatives are more numerous as kinds, so each gets half the positives'
    share of training files to keep the classes in balance."""
    if part == "eval":
        return {k: per_class for k in kinds}
    return {k: per_class if k in POSITIVES else per_class // 2 for k in kinds}


def write_manifest(folder, plan):
    path = os.path.join(folder, "manifest.csv")
    with open(path + ".part", "w") as fh:
        fh.write("file,kind,target,reportable\n")
        for kind, count in plan.items():
            target = POSITIVES.get(kind, NEGATIVES.get(kind))
            for i in range(count):
                fh.write("%s,%s,%d,%d\n" % (file_name(kind, i), kind, target,
                                            int(kind in POSITIVES)))
    os.replace(path + ".part", path)


def generate(out, seed, train_per_class, eval_per_class, jobs, kinds=None):
    kinds = [k for k in KINDS if not kinds or k in kinds]
    plans = {"train": counts(kinds, train_per_class, "train"),
             "eval": counts(kinds, eval_per_class, "eval")}
    work = []
    for part, plan in plans.items():
        folder = os.path.join(out, part)
        os.makedirs(folder, exist_ok=True)
        # Leftovers of an interrupted run; finished files were renamed.
        for name in os.listdir(folder):
            if name.endswith(".tmp"):
                os.remove(os.path.join(folder, name))
        if any(plan.values()):
            build_corpus(out, part, seed)
        for kind, count in plan.items():
            work += [(out, seed, part, kind, lo, min(lo + CHUNK, count))
                     for lo in range(0, count, CHUNK)]
    if jobs > 1 and len(work) > 1:
        with Pool(jobs) as pool:
            for _ in pool.imap_unordered(_work, work):
                pass
    else:
        for job in work:
            _work(job)
    for part, plan in plans.items():
        write_manifest(os.path.join(out, part), plan)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--train-per-class", type=int, default=200)
    ap.add_argument("--eval-per-class", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--kinds", nargs="+", choices=KINDS)
    a = ap.parse_args(argv)
    if a.seed < 0:
        ap.error("--seed must be non-negative")
    generate(a.out, a.seed, a.train_per_class, a.eval_per_class,
             max(1, a.jobs), a.kinds)


if __name__ == "__main__":
    main()
