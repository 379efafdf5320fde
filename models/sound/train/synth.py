"""Synthetic audio for the sound demo network.

Every sound here is made from a seeded random generator, so a run with the same
seed writes the same files. Positives are the reportable classes that can be
synthesised convincingly; negatives are the everyday sounds that must not be
reported (speech from espeak-ng, music-like tones, steady tones, single beeps,
silence and coloured noise).

Two products:
  train  windows of exactly 80512 samples (501 feature frames), one label each
  eval   15.5 s clips (three consecutive windows) with an event somewhere inside,
         for judging the network the way the engine uses it
"""
import argparse
import csv
import multiprocessing
import os
import subprocess
import tempfile
import wave

import numpy as np

SR = 16000
WIN = 160 * 500 + 512          # samples behind one window of 501 frames
EVAL_LEN = int(15.5 * SR)      # room for three consecutive windows
NYQ_GUARD = 7800.0             # harmonics above this are left out (no aliasing)

# Trained reportable classes, by AudioSet index.
POSITIVES = {
    'smoke_detector': 399,
    'fire_alarm': 400,
    'siren': 396,
    'police_siren': 323,
    'ambulance': 324,
    'fire_engine': 325,
    'civil_defense': 397,
    'alarm_clock': 395,
    'buzzer': 398,
}
# Negatives and the non-reportable class each is trained towards, so that they
# have a top class of their own.
NEGATIVES = {
    'speech': 0,          # Speech
    'music': 137,         # Music
    'sine': 501,          # Sine wave
    'beep': 481,          # Beep, bleep
    'silence': 500,       # Silence
    'white_noise': 520,   # White noise
    'pink_noise': 521,    # Pink noise
    'brown_noise': 513,   # Noise
}
# Sounds made of separate pulses: a window must hold at least two of them to
# count as the class (one pulse alone is indistinguishable from a single beep).
PULSED = {'smoke_detector', 'fire_alarm', 'alarm_clock', 'ambulance', 'buzzer'}


# ---------------------------------------------------------------- primitives

def osc(rng, freq, amps):
    """Harmonic oscillator following the instantaneous frequency array freq."""
    phase = 2 * np.pi * np.cumsum(freq) / SR + rng.uniform(0, 2 * np.pi)
    out = np.zeros_like(freq)
    for k, a in enumerate(amps, start=1):
        if a == 0:
            continue
        keep = (k * freq) < NYQ_GUARD
        out += a * np.sin(k * phase) * keep
    return out


def square_amps(n=9, soft=1.0):
    return [(1.0 / k ** soft) if k % 2 else 0.0 for k in range(1, n + 1)]


def saw_amps(n=12, soft=1.0):
    return [1.0 / k ** soft for k in range(1, n + 1)]


def ramp_gate(gate, ms=5):
    """Softens the edges of a 0/1 gate so that switching does not click."""
    n = max(1, int(SR * ms / 1000))
    kernel = np.ones(n) / n
    return np.convolve(gate.astype(np.float64), kernel, mode='same')


def pattern_gate(rng, n, segments):
    """A gate from a repeating list of (on, off) durations, random start phase."""
    cycle = sum(on + off for on, off in segments)
    gate = np.zeros(n + int(cycle * SR) + 1)
    t = 0
    while t < len(gate):
        for on, off in segments:
            a = int(t)
            b = int(t + on * SR)
            gate[a:b] = 1
            t += (on + off) * SR
    start = int(rng.uniform(0, cycle * SR))
    return gate[start:start + n]


def coloured_noise(rng, n, colour):
    white = rng.standard_normal(n)
    if colour == 'white':
        x = white
    else:
        spectrum = np.fft.rfft(white)
        f = np.fft.rfftfreq(n, 1 / SR)
        f[0] = f[1]
        spectrum /= np.sqrt(f) if colour == 'pink' else f
        x = np.fft.irfft(spectrum, n)
    return x / (np.std(x) + 1e-12)


def lowpass(x, cutoff):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / SR)
    spectrum *= 1 / np.sqrt(1 + (f / cutoff) ** 4)
    return np.fft.irfft(spectrum, len(x))


def highpass(x, cutoff):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / SR)
    spectrum *= 1 / np.sqrt(1 + (cutoff / np.maximum(f, 1)) ** 4)
    return np.fft.irfft(spectrum, len(x))


def reverb(rng, x, rt60):
    """Room or distance: convolution with exponentially decaying noise."""
    m = int(rt60 * SR)
    t = np.arange(m) / SR
    ir = rng.standard_normal(m) * np.exp(-6.9 * t / rt60)
    ir[0] = rng.uniform(1.5, 6.0)
    ir /= np.sqrt(np.sum(ir ** 2))
    n = len(x) + m
    size = 1 << (n - 1).bit_length()
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(ir, size), size)
    return y[:len(x)]


def rms(x):
    return np.sqrt(np.mean(x ** 2) + 1e-20)


def microphone(rng, x):
    """Cheap microphones and rooms: random band limits and some reverberation."""
    if rng.random() < 0.4:
        x = highpass(x, rng.uniform(60, 300))
    if rng.random() < 0.4:
        x = lowpass(x, rng.uniform(3500, 7500))
    if rng.random() < 0.35:
        x = reverb(rng, x, rng.uniform(0.15, 0.9))
    return x


# ---------------------------------------------------------- positive sounds
# Each returns (signal, gate): gate marks where the sound is on, so that a
# window can be checked for holding enough of the pattern.

def smoke_detector(rng, n):
    # Piezo horn around 3 kHz in the three-pulse evacuation pattern.
    on = rng.uniform(0.4, 0.6)
    off = rng.uniform(0.4, 0.6)
    gap = rng.uniform(1.3, 1.7)
    gate = pattern_gate(rng, n, [(on, off), (on, off), (on, gap)])
    f0 = rng.uniform(2900, 3600)
    freq = f0 * (1 + 0.004 * np.sin(2 * np.pi * rng.uniform(2, 9) * np.arange(n) / SR))
    x = osc(rng, freq, [1.0, rng.uniform(0, 0.15)])
    x += rng.uniform(0, 0.2) * osc(rng, freq / 2, [1.0])  # piezo sub-harmonic
    return x * ramp_gate(gate, 3), gate


def fire_alarm(rng, n):
    if rng.random() < 0.5:
        # Electric bell: a clapper striking a gong 12-25 times a second.
        rate = rng.uniform(12, 25)
        fb = rng.uniform(700, 1800)
        ratios = [1.0, rng.uniform(2.2, 2.9), rng.uniform(3.9, 4.6), rng.uniform(5.8, 7.0)]
        amps = [1.0, rng.uniform(0.3, 0.8), rng.uniform(0.1, 0.5), rng.uniform(0.05, 0.3)]
        tau = rng.uniform(0.04, 0.15)
        period = int(SR / rate)
        t = np.arange(period) / SR
        strike = sum(a * np.sin(2 * np.pi * fb * r * t + rng.uniform(0, 6.3))
                     for a, r in zip(amps, ratios) if fb * r < NYQ_GUARD)
        strike = strike * np.exp(-t / tau)
        reps = n // period + 2
        jitter = rng.uniform(0.7, 1.0, reps)
        x = np.concatenate([strike * j for j in jitter])
        x = x[:n]
        # A ringing bell decays between strikes but never stops.
        x += 0.3 * np.sin(2 * np.pi * fb * np.arange(n) / SR)
        if rng.random() < 0.4:
            # Bells may also ring in bursts (coded ringing).
            gate = pattern_gate(rng, n, [(rng.uniform(0.8, 2.0), rng.uniform(0.3, 0.8))])
        else:
            gate = np.ones(n)
        return x * ramp_gate(gate, 5), gate
    # Horn: harsh buzzing tone in the three-pulse pattern.
    on = rng.uniform(0.4, 0.6)
    off = rng.uniform(0.4, 0.6)
    gap = rng.uniform(1.3, 1.7)
    gate = pattern_gate(rng, n, [(on, off), (on, off), (on, gap)])
    f0 = rng.uniform(450, 1000)
    x = osc(rng, np.full(n, f0), square_amps(11, rng.uniform(0.6, 1.0)))
    am = 1 - rng.uniform(0.2, 0.6) * (0.5 + 0.5 * np.sign(np.sin(2 * np.pi * rng.uniform(40, 90) * np.arange(n) / SR)))
    return x * am * ramp_gate(gate, 4), gate


def sweep_siren(rng, n, lo, hi, period, shape):
    t = np.arange(n) / SR + rng.uniform(0, period)
    ph = (t / period) % 1.0
    if shape == 'sine':
        u = 0.5 - 0.5 * np.cos(2 * np.pi * ph)
    elif shape == 'saw':
        u = np.where(ph < 0.8, ph / 0.8, 1 - (ph - 0.8) / 0.2)
    else:  # rounded triangle
        u = np.where(ph < 0.5, ph * 2, 2 - ph * 2)
        u = 0.5 - 0.5 * np.cos(np.pi * u)
    freq = lo + (hi - lo) * u
    return osc(rng, freq, square_amps(9, rng.uniform(0.8, 2.0)))


def siren(rng, n):
    # Electronic wail: slow rise and fall over a few seconds.
    lo = rng.uniform(450, 800)
    hi = lo * rng.uniform(1.8, 2.6)
    x = sweep_siren(rng, n, lo, hi, rng.uniform(3.0, 6.5), rng.choice(['sine', 'tri']))
    return x, np.ones(n)


def police_siren(rng, n):
    # Yelp: the same sweep, several times a second.
    lo = rng.uniform(500, 850)
    hi = lo * rng.uniform(1.8, 2.6)
    x = sweep_siren(rng, n, lo, hi, rng.uniform(0.18, 0.45), rng.choice(['sine', 'saw', 'tri']))
    return x, np.ones(n)


def ambulance(rng, n):
    # Hi-lo: two tones in turn.
    f1 = rng.uniform(500, 850)
    f2 = f1 * rng.uniform(1.2, 1.5)
    d = rng.uniform(0.35, 0.8)
    period = 2 * d
    t = np.arange(n) / SR + rng.uniform(0, period)
    high = ((t / period) % 1.0) < 0.5
    freq = np.where(high, f2, f1)
    freq = np.convolve(freq, np.ones(80) / 80, mode='same')  # 5 ms glide
    x = osc(rng, freq, square_amps(9, rng.uniform(0.8, 2.0)))
    # Each tone is a separate pulse for the window check.
    gate = np.abs(np.diff(high.astype(int), prepend=high[0])) == 0
    return x, gate.astype(float)


def rotor_siren(rng, n, fmin, fmax, up, hold, down, harmonics, noise):
    """Mechanical siren: a rotor spun up, held and let coast, over and over."""
    parts = []
    total = 0
    top = fmax
    while total < 2 * n:
        tu = np.arange(int(up * SR)) / SR
        rise = fmin + (fmax - fmin) * (1 - np.exp(-3 * tu / up))
        top = rise[-1]
        td = np.arange(int(down * SR)) / SR
        parts += [rise, np.full(int(hold * SR), top), fmin + (top - fmin) * np.exp(-2.5 * td / down)]
        total += sum(len(p) for p in parts[-3:])
    f = np.concatenate(parts)
    start = int(rng.uniform(0, len(f) - n))
    freq = f[start:start + n]
    x = osc(rng, freq, harmonics)
    hiss = coloured_noise(rng, n, 'pink') * (freq / fmax)
    x = x / rms(x) + noise * hiss
    return x


def fire_engine(rng, n):
    fmin = rng.uniform(120, 250)
    fmax = rng.uniform(550, 950)
    x = rotor_siren(rng, n, fmin, fmax, rng.uniform(1.5, 3.5), rng.uniform(0.0, 1.5),
                    rng.uniform(2.0, 4.5), saw_amps(14, rng.uniform(0.4, 0.9)),
                    rng.uniform(0.1, 0.4))
    if rng.random() < 0.4:
        # Air horn blasts over the siren.
        gate = pattern_gate(rng, n, [(rng.uniform(0.4, 1.2), rng.uniform(0.8, 3.0))])
        horn = osc(rng, np.full(n, rng.uniform(250, 450)), saw_amps(14, 0.7))
        x = x + rng.uniform(0.3, 1.0) * horn / rms(horn) * ramp_gate(gate, 10)
    return x, np.ones(n)


def civil_defense(rng, n):
    # Large outdoor siren: a chord of two rotors rising and falling over tens of
    # seconds, heard from afar (dull, reverberant, wavering as the horn turns).
    fmin = rng.uniform(150, 260)
    fmax = rng.uniform(380, 620)
    t_up = rng.uniform(5, 10)
    t_down = rng.uniform(8, 14)
    cycle = t_up + rng.uniform(2, 6) + t_down
    t = np.arange(n) / SR + rng.uniform(0, cycle)
    ph = t % cycle
    hold_end = cycle - t_down
    u = np.where(ph < t_up, 0.5 - 0.5 * np.cos(np.pi * ph / t_up),
                 np.where(ph < hold_end, 1.0, 0.5 + 0.5 * np.cos(np.pi * (ph - hold_end) / t_down)))
    freq = fmin + (fmax - fmin) * u
    ratio = rng.choice([1.2, 1.25, 1.33, 1.5]) * rng.uniform(0.99, 1.01)
    amps = saw_amps(10, rng.uniform(0.8, 1.5))
    x = osc(rng, freq, amps) + rng.uniform(0.6, 1.0) * osc(rng, freq * ratio, amps)
    x *= 1 - rng.uniform(0.2, 0.6) * (0.5 + 0.5 * np.sin(2 * np.pi * rng.uniform(0.08, 0.3) * t))
    x = lowpass(x, rng.uniform(1500, 4000))
    x = reverb(rng, x, rng.uniform(0.5, 1.5))
    return x, np.ones(n)


def alarm_clock(rng, n):
    # Bursts of short beeps, then a pause.
    beep = rng.uniform(0.05, 0.12)
    gap = rng.uniform(0.05, 0.12)
    count = int(rng.integers(2, 6))
    pause = rng.uniform(0.4, 1.0)
    segs = [(beep, gap)] * (count - 1) + [(beep, pause)]
    gate = pattern_gate(rng, n, segs)
    f0 = rng.uniform(1800, 4200)
    x = osc(rng, np.full(n, f0), square_amps(5, rng.uniform(0.8, 3.0)))
    return x * ramp_gate(gate, 2), gate


def buzzer(rng, n):
    # Electromagnetic buzzer: a low, harsh, rattling tone, pressed and released.
    f0 = rng.uniform(90, 400)
    x = osc(rng, np.full(n, f0) * (1 + 0.01 * rng.standard_normal() ), saw_amps(30, rng.uniform(0.3, 0.8)))
    x = np.tanh(rng.uniform(1, 4) * x / rms(x))
    x += rng.uniform(0, 0.3) * coloured_noise(rng, n, 'white') * (x > 0.5)
    gate = pattern_gate(rng, n, [(rng.uniform(0.4, 2.5), rng.uniform(0.2, 1.2))])
    return x * ramp_gate(gate, 5), gate


POSITIVE_MAKERS = {
    'smoke_detector': smoke_detector,
    'fire_alarm': fire_alarm,
    'siren': siren,
    'police_siren': police_siren,
    'ambulance': ambulance,
    'fire_engine': fire_engine,
    'civil_defense': civil_defense,
    'alarm_clock': alarm_clock,
    'buzzer': buzzer,
}


# ---------------------------------------------------------- negative sounds

WORDS = ('the a to and of in is it you that he was for on are with as I his they be at one '
         'have this from or had by hot word but what some we can out other were all there when '
         'up use your how said an each she which do their time if will way about many then them '
         'write would like so these her long make thing see him two has look more day could go '
         'come did number sound no most people my over know water than call first who may down '
         'side been now find any new work part take get place made live where after back little '
         'only round man year came show every good me give our under name very through just form '
         'sentence great think say help low line differ turn cause much mean before move right '
         'boy old too same tell does set three want air well also play small end put home read '
         'hand port large spell add even land here must big high such follow act why ask men '
         'change went light kind off need house picture try us again animal point mother world '
         'near build self earth father head stand own page should country found answer school '
         'grow study still learn plant cover food sun four between state keep eye never last '
         'let thought city tree cross farm hard start might story saw far sea draw left late run '
         'kitchen dinner parcel camera door garden morning tomorrow yesterday weather').split()
VOICES = ['en-us', 'en-gb', 'en-gb-scotland', 'en-029', 'en-gb-x-rp', 'de', 'fr', 'es',
          'it', 'pt', 'nl', 'pl', 'sv', 'cs']
VARIANTS = ['', '+m1', '+m2', '+m3', '+m4', '+m5', '+m6', '+m7', '+f1', '+f2', '+f3', '+f4',
            '+f5', '+croak', '+klatt', '+klatt2', '+whisper']


def make_speech_corpus(rng, count, folder):
    """Utterances from espeak-ng, many voices and speeds, resampled to 16 kHz."""
    os.makedirs(folder, exist_ok=True)
    out = []
    for i in range(count):
        path = os.path.join(folder, f'utt{i:04d}.wav')
        text = ' '.join(rng.choice(WORDS, int(rng.integers(4, 18))))
        voice = str(rng.choice(VOICES)) + str(rng.choice(VARIANTS))
        speed = int(rng.integers(110, 240))
        pitch = int(rng.integers(15, 85))
        if not os.path.exists(path):
            with tempfile.NamedTemporaryFile(suffix='.wav') as raw:
                subprocess.run(['espeak-ng', '-v', voice, '-s', str(speed), '-p', str(pitch),
                                '-w', raw.name, text], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(['sox', '-V1', raw.name, '-r', str(SR), '-c', '1', '-b', '16', path],
                               check=True)
        out.append(read_wav(path))
    return out


def speech(rng, n, corpus):
    x = np.zeros(n)
    t = int(rng.uniform(-1.0, 0.5) * SR)
    while t < n:
        u = corpus[int(rng.integers(len(corpus)))]
        a, b = max(t, 0), min(t + len(u), n)
        if b > a:
            x[a:b] += u[a - t:b - t] * rng.uniform(0.5, 1.0)
        t += len(u) + int(rng.uniform(0.1, 1.2) * SR)
    return x


def music(rng, n):
    """Melodies and chords of harmonic notes, sometimes with drum-like hits."""
    x = np.zeros(n)
    root = rng.uniform(110, 440)
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12, 14, 16])
    amps = [rng.uniform(0.1, 1.0) / k for k in range(1, 9)]
    amps[0] = 1.0
    decay = rng.uniform(0.15, 1.5)
    beat = rng.uniform(0.12, 0.5)
    t = 0
    while t < n:
        dur = int(beat * SR * rng.choice([1, 1, 2, 3]))
        voices = int(rng.integers(1, 4))
        m = min(dur + int(0.3 * SR), n - t)
        tt = np.arange(m) / SR
        env = np.exp(-tt / decay) * np.minimum(1, tt / 0.01)
        for _ in range(voices):
            f = root * 2 ** (rng.choice(scale) / 12) * rng.choice([0.5, 1, 2])
            x[t:t + m] += env * osc(rng, np.full(m, f), amps) / voices
        t += dur
    if rng.random() < 0.5:
        period = int(beat * SR * 2)
        for s in range(int(rng.integers(0, period)), n, period):
            m = min(int(0.15 * SR), n - s)
            hit = coloured_noise(rng, m, rng.choice(['white', 'pink', 'brown']))
            x[s:s + m] += 0.5 * hit * np.exp(-np.arange(m) / SR / 0.03)
    return x


def sine(rng, n):
    """Steady tones, mains hum among them."""
    x = np.zeros(n)
    if rng.random() < 0.25:
        mains = rng.choice([50.0, 60.0])
        return osc(rng, np.full(n, mains), [rng.uniform(0, 1) for _ in range(8)])
    for _ in range(int(rng.integers(1, 4))):
        f = np.exp(rng.uniform(np.log(80), np.log(6000)))
        x += rng.uniform(0.2, 1.0) * osc(rng, np.full(n, f), [1.0])
    return x


def beep(rng, n):
    """One beep somewhere in the window, of any pitch and length."""
    x = np.zeros(n)
    m = int(rng.uniform(0.05, 0.8) * SR)
    s = int(rng.integers(0, n - m))
    f = rng.uniform(300, 4500)
    amps = [1.0] if rng.random() < 0.5 else square_amps(7, rng.uniform(1, 3))
    x[s:s + m] = osc(rng, np.full(m, f), amps) * ramp_gate(np.ones(m), 3)
    return x


def noise(rng, n, colour):
    x = coloured_noise(rng, n, colour)
    if rng.random() < 0.3:
        # Rain, wind and traffic swell and fade.
        x *= 1 + rng.uniform(0.2, 0.8) * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * np.arange(n) / SR)
    return x


def negative(rng, kind, n, corpus):
    if kind == 'speech':
        return speech(rng, n, corpus)
    if kind == 'music':
        return music(rng, n)
    if kind == 'sine':
        return sine(rng, n)
    if kind == 'beep':
        return beep(rng, n)
    if kind == 'silence':
        return np.zeros(n)
    return noise(rng, n, kind.split('_')[0])


# ---------------------------------------------------------------- mixing

def background(rng, n, corpus):
    bg = coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown', 'pink']))
    if rng.random() < 0.2:
        other = speech(rng, n, corpus) if rng.random() < 0.6 else music(rng, n)
        bg = bg + rng.uniform(0.5, 2.0) * other / rms(other)
    return bg


def finish(rng, x, peak_db=None):
    """Random gain to a peak level between -45 and -1 dBFS; 16-bit samples."""
    peak = np.max(np.abs(x))
    if peak < 1e-9:
        return np.zeros(len(x), dtype=np.int16)
    if peak_db is None:
        peak_db = rng.uniform(-45, -1)
    x = x / peak * 10 ** (peak_db / 20) * 32767
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def place_event(rng, kind, n, start, length):
    """The event's sound over [start, start+length) of an n-sample stream."""
    sig, gate = POSITIVE_MAKERS[kind](rng, length)
    sig = microphone(rng, sig)
    x = np.zeros(n)
    g = np.zeros(n)
    x[start:start + length] = sig
    g[start:start + length] = gate
    return x, g


def gate_segments(g):
    on = g > 0.5
    return int(np.sum(on[1:] & ~on[:-1]) + on[0])


def mix(rng, event, event_gate, n, corpus, snr_range):
    """Event over background noise at a random level."""
    x = np.zeros(n)
    if rng.random() < 0.92:
        x = background(rng, n, corpus)
    if event is not None:
        active = event[event_gate > 0.5]
        level = rms(active) if len(active) else rms(event)
        snr = rng.uniform(*snr_range)
        x = x / rms(x) * level * 10 ** (-snr / 20) if np.any(x) else x
        x = x + event
    return x


def train_positive(rng, kind, corpus):
    while True:
        cover = 1.0 if rng.random() < 0.35 else rng.uniform(0.4, 1.0)
        length = int(cover * WIN)
        start = int(rng.integers(0, WIN - length + 1))
        ev, g = place_event(rng, kind, WIN, start, length)
        if kind not in PULSED or gate_segments(g) >= 2:
            break
    return finish(rng, mix(rng, ev, g, WIN, corpus, (-3, 30)))


def train_negative(rng, kind, corpus):
    x = negative(rng, kind, WIN, corpus)
    if kind not in ('silence',):
        x = microphone(rng, x)
    if kind == 'silence':
        if rng.random() < 0.3:
            return np.zeros(WIN, dtype=np.int16)
        return finish(rng, coloured_noise(rng, WIN, rng.choice(['white', 'pink', 'brown'])),
                      rng.uniform(-96, -60))
    if kind in ('speech', 'music', 'sine', 'beep') and rng.random() < 0.7:
        bg = coloured_noise(rng, WIN, rng.choice(['white', 'pink', 'brown']))
        x = x + bg / rms(bg) * rms(x) * 10 ** (-rng.uniform(5, 35) / 20)
    return finish(rng, x)


def eval_clip(rng, kind, corpus):
    if kind in POSITIVE_MAKERS:
        length = int(rng.uniform(6, 10) * SR)
        start = int(rng.uniform(0, 5) * SR)
        ev, g = place_event(rng, kind, EVAL_LEN, start, length)
        return finish(rng, mix(rng, ev, g, EVAL_LEN, corpus, (3, 30)), rng.uniform(-40, -1))
    x = negative(rng, kind, EVAL_LEN, corpus)
    if kind == 'silence':
        if rng.random() < 0.3:
            return np.zeros(EVAL_LEN, dtype=np.int16)
        return finish(rng, coloured_noise(rng, EVAL_LEN, 'pink'), rng.uniform(-96, -60))
    x = microphone(rng, x)
    if kind in ('speech', 'music', 'sine', 'beep') and rng.random() < 0.7:
        bg = coloured_noise(rng, EVAL_LEN, rng.choice(['white', 'pink', 'brown']))
        x = x + bg / rms(bg) * rms(x) * 10 ** (-rng.uniform(5, 35) / 20)
    return finish(rng, x, rng.uniform(-40, -1))


# ---------------------------------------------------------------- files

def write_wav(path, samples):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(samples.astype('<i2').tobytes())


def read_wav(path):
    with wave.open(path, 'rb') as w:
        assert w.getframerate() == SR and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64) / 32768


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--out', required=True, help='folder for the WAV files and manifests')
    ap.add_argument('--seed', type=int, default=9)
    ap.add_argument('--train-per-class', type=int, default=400)
    ap.add_argument('--eval-per-class', type=int, default=30)
    ap.add_argument('--speech-utterances', type=int, default=160)
    ap.add_argument('--jobs', type=int, default=2)
    args = ap.parse_args()

    kinds = list(POSITIVES) + list(NEGATIVES)
    # Separate streams (and separate speech) for training and evaluation, so the
    # evaluation clips are never seen in training.
    root = np.random.SeedSequence(args.seed)
    s_train, s_eval, s_sp_train, s_sp_eval = root.spawn(4)
    sp_train = make_speech_corpus(np.random.default_rng(s_sp_train), args.speech_utterances,
                                  os.path.join(args.out, 'speech_train'))
    sp_eval = make_speech_corpus(np.random.default_rng(s_sp_eval), max(20, args.speech_utterances // 4),
                                 os.path.join(args.out, 'speech_eval'))

    jobs = []
    for part, seq, count in (('train', s_train, args.train_per_class),
                             ('eval', s_eval, args.eval_per_class)):
        os.makedirs(os.path.join(args.out, part), exist_ok=True)
        for kind, kseq in zip(kinds, seq.spawn(len(kinds))):
            jobs.append((args.out, part, kind, kseq, count))
    global _CORPORA
    _CORPORA = {'train': sp_train, 'eval': sp_eval}
    with multiprocessing.Pool(args.jobs) as pool:
        done = pool.map(make_kind, jobs, chunksize=1)
    for part in ('train', 'eval'):
        with open(os.path.join(args.out, part, 'manifest.csv'), 'w', newline='') as f:
            w = csv.writer(f)
            w.writerow(['file', 'kind', 'target', 'reportable'])
            for (_, p, kind, _, _), rows in zip(jobs, done):
                if p == part:
                    w.writerows(rows)


_CORPORA = {}


def make_kind(job):
    out, part, kind, kseq, count = job
    labels = {**POSITIVES, **NEGATIVES}
    corpus = _CORPORA[part]
    rows = []
    # One generator per file, so that a file already written by an interrupted
    # run is the one this run would write, and can be kept.
    for i, iseq in enumerate(kseq.spawn(count)):
        name = f'{kind}_{i:04d}.wav'
        rows.append((name, kind, labels[kind], int(kind in POSITIVES)))
        path = os.path.join(out, part, name)
        if os.path.exists(path):
            continue
        rng = np.random.default_rng(iseq)
        if part == 'train':
            x = (train_positive(rng, kind, corpus) if kind in POSITIVES
                 else train_negative(rng, kind, corpus))
        else:
            x = eval_clip(rng, kind, corpus)
        write_wav(path + '.part', x)
        os.replace(path + '.part', path)
    print(part, kind, count, flush=True)
    return rows

if __name__ == '__main__':
    main()
