"""Synthetic audio for the sound demo network.

Every sound here is made from a seeded random generator, so a run with the same
seed writes the same files. Positives are the reportable classes that can be
synthesised convincingly, in the variants real devices use (alarm rhythms and
pitches, siren sweeps, passing vehicles, distance, rooms); negatives are the
everyday sounds that must not be reported: speech from espeak-ng, TV babble,
music, steady tones, single beeps, silence, coloured noise, traffic, rain, wind,
and the hard cases that resemble alarms - phones ringing, ringtones, doorbells,
appliance beeps, dog barks, knocks, birds and vacuum cleaners. No recording
is used apart from espeak-ng's speech.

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
    'tv_babble': 70,      # Hubbub, speech noise, speech babble
    'traffic': 327,       # Traffic noise, roadway noise
    'rain': 289,          # Rain
    'wind': 283,          # Wind
    'phone_ring': 390,    # Telephone bell ringing
    'ringtone': 391,      # Ringtone
    'doorbell': 355,      # Doorbell
    'appliance_beep': 368,  # Microwave oven
    'dog_bark': 75,       # Bark (not Dog, 74: that one is reportable and untrained)
    'knock': 359,         # Knock
    'birds': 112,         # Bird vocalization, bird call, bird song
    'vacuum': 377,        # Vacuum cleaner
    # Tonal everyday sounds (version 8): the many non-alarms that beep, ring
    # or play a tune. Added last, so every earlier kind keeps its seeds.
    'notification': 482,  # Ping
    'electronic_ringtone': 391,  # Ringtone
    'old_phone': 390,     # Telephone bell ringing
    'phone_vibrating': 523,  # Vibration
    'band_music': 137,    # Music
    'kettle': 402,        # Whistle
    'whistling': 40,      # Whistling
    'kitchen_tones': 483,  # Ding
    'toy_game': 272,      # Video game music
    'phone_tones': 393,   # Dial tone
}
# Sounds made of separate pulses: a window must hold at least two of them to
# count as the class (one pulse alone is indistinguishable from a single beep).
# A maker marks a sound that never pauses (a continuous alarm tone) by a gate
# that is on for the whole event; that holds enough of the sound as it is.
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
    # np.convolve's 'same' is as long as the longer input: a gate shorter than
    # the ramp (a beep cut off by the end of a short stretch) takes the same
    # centred slice of the full convolution instead.
    lag = (n - 1) // 2
    if len(gate) == 0:
        return np.zeros(0)
    return np.convolve(gate.astype(np.float64), kernel)[lag:lag + len(gate)]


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
    if n < 2:
        # A stretch cut down to a sample by the end of its window has no
        # colour and no level to scale to: normalising one sample by its zero
        # spread would blow it up to 1e12.
        return np.zeros(n)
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
    if rng.random() < 0.6:
        x = reverb(rng, x, rng.uniform(0.15, 1.2))
    return x


# ---------------------------------------------------------- shared effects

def fft_convolve(x, h):
    n = len(x) + len(h)
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]


def ring_env(gate, ring_ms, attack_ms=2):
    """Soft attack, exponential ring-out."""
    env = ramp_gate(gate, attack_ms)
    if ring_ms <= 0:
        return env
    m = int(6 * ring_ms * SR / 1000) + 1
    k = np.exp(-np.arange(m) / (ring_ms * SR / 1000))
    # Convolved with the normalised decay a held tone keeps level 1 and a
    # released one dies away like the disc or the bell.
    return np.maximum(env, fft_convolve(env, k / k.sum()))


def doppler(rng, make, n):
    """A moving source: `make(length)` is rendered a little longer than needed
    and read back with the delay of a car driving past the microphone, which
    bends the pitch and swells the level as it passes."""
    pad = int(1.0 * SR)
    x = make(n + pad)
    v = rng.uniform(8, 25)
    d0 = rng.uniform(5, 40)
    tc = rng.uniform(-0.2, 1.2) * n / SR
    t = np.arange(n) / SR
    dist = np.sqrt(d0 ** 2 + (v * (t - tc)) ** 2)
    delay = (dist - dist.min()) / 343.0
    src = np.clip(pad + t * SR - delay * SR, 0, n + pad - 1)
    y = np.interp(src, np.arange(n + pad), x)
    gain = np.maximum((d0 / dist) ** rng.uniform(0.6, 1.0), 0.12)
    return y * gain


def distance(rng, x):
    """Far away: air takes the highs, the surroundings add a long tail."""
    x = lowpass(x, rng.uniform(1500, 5000))
    return reverb(rng, x, rng.uniform(0.6, 1.8))


# ---------------------------------------------------------- positive sounds
# Each returns (signal, gate): gate marks where the sound is on, so that a
# window can be checked for holding enough of the pattern.

def alarm_rhythm(rng, n):
    """The rhythms smoke and CO alarms use: T3 (three half-second pulses and a
    pause), T4 (four short pulses, then about five seconds of quiet), fast
    pulsing, and the continuous tone."""
    r = rng.random()
    if r < 0.4:
        on, off, gap = rng.uniform(0.4, 0.6), rng.uniform(0.4, 0.6), rng.uniform(1.3, 1.7)
        return pattern_gate(rng, n, [(on, off), (on, off), (on, gap)])
    if r < 0.65:
        on, off = rng.uniform(0.08, 0.13), rng.uniform(0.08, 0.13)
        return pattern_gate(rng, n, [(on, off)] * 3 + [(on, rng.uniform(4.5, 5.5))])
    if r < 0.9:
        return pattern_gate(rng, n, [(rng.uniform(0.05, 0.3), rng.uniform(0.05, 0.3))])
    return np.ones(n)


def piezo(rng, n, f0):
    """A piezo horn: the drive frequency with some of its harmonics, often a
    slight warble, now and then a sub-harmonic or a hard-clipped drive."""
    t = np.arange(n) / SR
    depth = rng.choice([0.0, rng.uniform(0.001, 0.006), rng.uniform(0.02, 0.08)], p=[0.3, 0.5, 0.2])
    freq = f0 * (1 + depth * np.sin(2 * np.pi * rng.uniform(2, 20) * t))
    x = osc(rng, freq, [1.0, rng.uniform(0, 0.4), rng.uniform(0, 0.3)])
    if rng.random() < 0.3:
        x += rng.uniform(0.05, 0.3) * osc(rng, freq / 2, [1.0])
    if rng.random() < 0.3:
        x = np.tanh(rng.uniform(1.5, 4) * x)
    return x


def since_onset(gate):
    """Seconds since the gate last switched on, at every sample."""
    on = gate > 0.5
    i = np.arange(len(gate))
    onset = on & ~np.concatenate([[False], on[:-1]])
    return (i - np.maximum.accumulate(np.where(onset, i, 0))) / SR


def pulse_shape(rng, gate):
    """How a sounder's level moves within each pulse: held flat, dying away
    (a driver sagging, a resonance losing energy), or swelling into full
    drive. A continuous tone stays flat."""
    r = rng.random()
    if r < 0.55 or np.all(gate > 0.5):
        return np.ones(len(gate))
    t = since_onset(gate)
    tau = rng.uniform(0.05, 0.4)
    floor = rng.uniform(0.25, 0.7)
    if r < 0.8:
        return floor + (1 - floor) * np.exp(-t / tau)
    return 1 - (1 - floor) * np.exp(-t / tau)


def smoke_detector(rng, n):
    # Smoke and CO alarms from 2.7 to 4.3 kHz, in all their rhythms.
    gate = alarm_rhythm(rng, n)
    x = piezo(rng, n, rng.uniform(2700, 4300))
    env = ring_env(gate, rng.uniform(0, 25))
    if rng.random() < 0.5:
        # Sounder designs differ in how a pulse starts and holds.
        env = ring_env(gate, rng.uniform(0, 25), rng.uniform(1, 30)) * pulse_shape(rng, gate)
    return x * env, gate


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
        return x * ring_env(gate, rng.uniform(20, 120)), gate
    # Horn or electronic sounder: a harsh tone, in the three-pulse pattern,
    # pulsing or continuous.
    r = rng.random()
    if r < 0.6:
        on, off, gap = rng.uniform(0.4, 0.6), rng.uniform(0.4, 0.6), rng.uniform(1.3, 1.7)
        gate = pattern_gate(rng, n, [(on, off), (on, off), (on, gap)])
    elif r < 0.85:
        gate = pattern_gate(rng, n, [(rng.uniform(0.2, 0.6), rng.uniform(0.2, 0.6))])
    else:
        gate = np.ones(n)
    f0 = rng.uniform(450, 1000)
    x = osc(rng, np.full(n, f0), square_amps(11, rng.uniform(0.6, 1.0)))
    am = 1 - rng.uniform(0.2, 0.6) * (0.5 + 0.5 * np.sign(np.sin(2 * np.pi * rng.uniform(40, 90) * np.arange(n) / SR)))
    if rng.random() < 0.4:
        # Electronic sounders of other designs: a tone swept fast up and down
        # (sweep or warble tone, 500-1450 Hz), or a slow whoop rising through
        # each pulse, each with its own timbre and pulse envelope.
        t = np.arange(n) / SR
        lo = rng.uniform(500, 900)
        hi = lo * rng.uniform(1.15, 1.6)
        if rng.random() < 0.6:
            rate = rng.uniform(1, 10)
            freq = lo + (hi - lo) * (0.5 + 0.5 * np.sin(2 * np.pi * rate * t))
        else:
            freq = lo + (hi - lo) * np.clip(since_onset(gate) / rng.uniform(0.3, 1.0), 0, 1)
        amps = square_amps(11, rng.uniform(0.6, 1.0)) if rng.random() < 0.5 else saw_amps(12, rng.uniform(0.6, 1.2))
        x = osc(rng, freq, amps)
        am = pulse_shape(rng, gate)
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


def on_the_road(rng, make, n):
    """Vehicle sirens: often driving past (Doppler), often far away."""
    x = doppler(rng, make, n) if rng.random() < 0.4 else make(n)
    if rng.random() < 0.3:
        x = distance(rng, x)
    return x


def siren(rng, n):
    # Electronic wail: rise and fall over seconds, slow sweeps down to 400 Hz
    # and up to 1800 Hz among them.
    lo = rng.uniform(400, 800)
    hi = min(1800.0, lo * rng.uniform(1.6, 3.2))
    period = rng.uniform(2.5, 10.0)
    shape = rng.choice(['sine', 'tri', 'saw'], p=[0.45, 0.45, 0.1])
    x = on_the_road(rng, lambda m: sweep_siren(rng, m, lo, hi, period, shape), n)
    return x, np.ones(n)


def police_siren(rng, n):
    # Yelp: the same sweep, several times a second.
    lo = rng.uniform(450, 900)
    hi = min(2000.0, lo * rng.uniform(1.6, 2.6))
    period = rng.uniform(0.15, 0.5)
    shape = rng.choice(['sine', 'saw', 'tri'])
    x = on_the_road(rng, lambda m: sweep_siren(rng, m, lo, hi, period, shape), n)
    return x, np.ones(n)


def hi_lo(rng, m, f1, f2, d, soft):
    t = np.arange(m) / SR + rng.uniform(0, 2 * d)
    high = ((t / (2 * d)) % 1.0) < 0.5
    freq = np.convolve(np.where(high, f2, f1), np.ones(80) / 80, mode='same')  # 5 ms glide
    return osc(rng, freq, square_amps(9, soft)), high


def ambulance(rng, n):
    # Hi-lo: two tones in turn.
    f1 = rng.uniform(400, 1000)
    f2 = f1 * rng.uniform(1.2, 1.5)
    d = rng.uniform(0.3, 0.9)
    soft = rng.uniform(0.8, 2.0)
    _, high = hi_lo(np.random.default_rng(0), n, f1, f2, d, soft)
    x = on_the_road(rng, lambda m: hi_lo(rng, m, f1, f2, d, soft)[0], n)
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


def air_horn(rng, n):
    """Truck air horn blasts: two or three detuned reeds, saw-like."""
    gate = pattern_gate(rng, n, [(rng.uniform(0.3, 1.5), rng.uniform(0.3, 2.5))])
    f = rng.uniform(200, 450)
    x = sum(osc(rng, np.full(n, f * r), saw_amps(16, 0.7))
            for r in [1.0, rng.uniform(1.18, 1.27), rng.uniform(1.45, 1.52)][:int(rng.integers(2, 4))])
    return x / rms(x) * ramp_gate(gate, 15)


def fire_engine(rng, n):
    fmin = rng.uniform(120, 250)
    fmax = rng.uniform(550, 950)
    args = (fmin, fmax, rng.uniform(1.5, 3.5), rng.uniform(0.0, 1.5), rng.uniform(2.0, 4.5),
            saw_amps(14, rng.uniform(0.4, 0.9)), rng.uniform(0.1, 0.4))
    r = rng.random()

    def make(m):
        if r < 0.2:  # air horn over a quiet rotor
            return air_horn(rng, m) + rng.uniform(0.0, 0.3) * rotor_siren(rng, m, *args)
        x = rotor_siren(rng, m, *args)
        if r < 0.5:
            x = x + rng.uniform(0.3, 1.0) * air_horn(rng, m)
        return x
    return on_the_road(rng, make, n), np.ones(n)


def civil_defense(rng, n):
    # Large outdoor siren: a chord of two rotors rising and falling over tens of
    # seconds, heard from afar (dull, reverberant, wavering as the horn turns).
    fmin = rng.uniform(150, 300)
    fmax = rng.uniform(380, 700)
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


def small_bells(rng, n, lo, hi, rate):
    """Clapper between two small bells (alarm clocks, telephones)."""
    period = int(SR / rate)
    t = np.arange(period) / SR
    strikes = []
    for _ in range(2):
        fb = rng.uniform(lo, hi)
        ratios = [1.0, rng.uniform(2.0, 2.9), rng.uniform(3.8, 5.0)]
        amps = [1.0, rng.uniform(0.2, 0.7), rng.uniform(0.05, 0.4)]
        s = sum(a * np.sin(2 * np.pi * fb * r * t + rng.uniform(0, 6.3))
                for a, r in zip(amps, ratios) if fb * r < NYQ_GUARD)
        strikes.append(s * np.exp(-t / rng.uniform(0.02, 0.08)))
    reps = n // period + 2
    x = np.concatenate([strikes[i % 2] * rng.uniform(0.7, 1.0) for i in range(reps)])
    return x[:n]


def alarm_clock(rng, n):
    r = rng.random()
    if r < 0.45:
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
    if r < 0.55:
        # Escalating clock: bursts that grow from one beep to a run of four or
        # more and come faster, as clocks do when left to ring.
        beep = rng.uniform(0.05, 0.15)
        gap = rng.uniform(0.05, 0.15)
        pause = rng.uniform(0.5, 1.2)
        segs = []
        for count in range(1, int(rng.integers(4, 9))):
            segs += [(beep, gap)] * (count - 1) + [(beep, pause * 0.85 ** count)]
        gate = pattern_gate(rng, n, segs)
        f0 = rng.uniform(1800, 4200)
        x = osc(rng, np.full(n, f0), square_amps(5, rng.uniform(0.8, 3.0)))
        return x * ramp_gate(gate, 2) * pulse_shape(rng, gate), gate
    if r < 0.75:
        # Mechanical twin-bell clock, ringing on or in bursts.
        x = small_bells(rng, n, 2000, 4500, rng.uniform(15, 35))
        gate = (np.ones(n) if rng.random() < 0.6 else
                pattern_gate(rng, n, [(rng.uniform(0.6, 2.0), rng.uniform(0.2, 0.6))]))
        return x * ramp_gate(gate, 5), gate
    # A short beeping tune, over and over.
    notes = rng.uniform(1500, 4000) * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 12], int(rng.integers(3, 7))) / 12)
    length = rng.uniform(0.07, 0.2)
    segs = []
    for _ in notes[:-1]:
        segs.append((length, rng.uniform(0.02, 0.08)))
    segs.append((length, rng.uniform(0.2, 0.8)))
    gate = pattern_gate(rng, n, segs)
    # The pitch steps with the gate's note index.
    cycle = sum(a + b for a, b in segs)
    starts = np.cumsum([0] + [a + b for a, b in segs[:-1]])
    phase0 = rng.uniform(0, cycle)
    t = (np.arange(n) / SR + phase0) % cycle
    idx = np.clip(np.searchsorted(starts, t, side='right') - 1, 0, len(notes) - 1)
    x = osc(rng, notes[idx], square_amps(5, rng.uniform(0.8, 3.0)))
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


# ------------------------------------------------ broader designs (version 9)
# Designs the makers above draw narrowly or not at all. Only the low-SNR set
# draws them (broader_maker): the makers above keep their random draws, so
# every window and clip of the usual set keeps its samples.

def clock_beeps(rng, n):
    """Digital clocks of other makes: lower or purer beeps (0.9-4.5 kHz, a sine
    to a square), one to four in each second, or a steady pulse, often
    getting louder."""
    f0 = rng.uniform(900, 4500)
    amps = [1.0] if rng.random() < 0.4 else square_amps(7, rng.uniform(0.8, 2.5))
    if rng.random() < 0.6:
        beep, gap = rng.uniform(0.04, 0.15), rng.uniform(0.04, 0.15)
        count = int(rng.integers(1, 5))
        rest = max(0.15, 1.0 - count * (beep + gap) + gap)
        segs = [(beep, gap)] * (count - 1) + [(beep, rest)]
    else:
        on = rng.uniform(0.1, 0.5)
        segs = [(on, on * rng.uniform(0.5, 1.5))]
    gate = pattern_gate(rng, n, segs)
    x = osc(rng, np.full(n, f0), amps) * ramp_gate(gate, 2)
    if rng.random() < 0.4:
        x *= np.linspace(rng.uniform(0.3, 0.8), 1.0, n)
    return x, gate


def clock_bell(rng, n):
    """Bell clocks of other sizes: lower bells (0.9-3 kHz) struck more slowly
    (8-20 times a second), ringing on or in bursts."""
    x = small_bells(rng, n, 900, 3000, rng.uniform(8, 20))
    gate = (np.ones(n) if rng.random() < 0.5 else
            pattern_gate(rng, n, [(rng.uniform(0.4, 2.0), rng.uniform(0.2, 1.0))]))
    return x * ramp_gate(gate, 5), gate


def clock_tune(rng, n):
    """A melody alarm: a phrase of 4-10 notes (0.6-3 kHz) from a beeper or a
    small speaker, the same phrase over and over after a short pause, each
    note hard on and off or dying away like a chime. It keeps to the notes
    of its phrase and to one tempo, and it never stops by itself."""
    root = rng.uniform(600, 1800)
    notes = root * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 12, 14], int(rng.integers(4, 11))) / 12)
    step = rng.uniform(0.1, 0.3)
    gap = rng.uniform(0.0, 0.4) * step
    pause = rng.uniform(0.2, 1.0)
    amps = [1.0, 0.2] if rng.random() < 0.35 else square_amps(7, rng.uniform(0.8, 2.5))
    chime = rng.random() < 0.35
    x = np.zeros(n)
    gate = np.zeros(n)
    cycle = len(notes) * step + pause
    t = -int(rng.uniform(0, cycle) * SR)
    while t < n:
        for f in notes:
            m = int((step - gap) * SR)
            tt = np.arange(m) / SR
            env = ramp_gate(np.ones(m), 3) * (np.exp(-tt / (0.4 * step)) if chime else 1.0)
            add_at(x, t, osc(rng, np.full(m, f), amps) * env)
            add_at(gate, t, np.ones(m))
            t += int(step * SR)
        t += int(pause * SR)
    return x, np.minimum(gate, 1.0)


def fire_bell(rng, n):
    """Fire bells beyond the maker above: gongs of 0.45-2.5 kHz struck 8-30
    times a second, ringing on or in coded bursts."""
    rate = rng.uniform(8, 30)
    fb = rng.uniform(450, 2500)
    ratios = [1.0, rng.uniform(2.0, 3.0), rng.uniform(3.8, 5.0), rng.uniform(5.5, 7.5)]
    amps = [1.0, rng.uniform(0.2, 0.8), rng.uniform(0.1, 0.5), rng.uniform(0.0, 0.3)]
    period = int(SR / rate)
    t = np.arange(period) / SR
    strike = sum(a * np.sin(2 * np.pi * fb * r * t + rng.uniform(0, 6.3))
                 for a, r in zip(amps, ratios) if fb * r < NYQ_GUARD)
    strike = strike * np.exp(-t / rng.uniform(0.03, 0.2))
    x = np.concatenate([strike * j for j in rng.uniform(0.6, 1.0, n // period + 2)])[:n]
    x += rng.uniform(0.1, 0.4) * np.sin(2 * np.pi * fb * np.arange(n) / SR)
    gate = (np.ones(n) if rng.random() < 0.6 else
            pattern_gate(rng, n, [(rng.uniform(0.6, 2.5), rng.uniform(0.3, 1.0))]))
    return x * ring_env(gate, rng.uniform(20, 150)), gate


def fire_sounder(rng, n):
    """Electronic fire sounders beyond the maker above, at 0.4-2.5 kHz and
    always harmonic-rich (a steady pure sine is a negative; above 2.5 kHz a
    square wave's third harmonic would fall past the guard and leave one): a slow whoop
    (a sweep up over 0.5-2 s, then a short silence), a continuous tone with
    a rattle, or an intermittent tone, on and off in about equal parts
    0.5-2 times a second."""
    r = rng.random()
    if r < 0.45:
        up = rng.uniform(0.5, 2.0)
        gate = pattern_gate(rng, n, [(up, rng.uniform(0.1, 0.6))])
        lo = rng.uniform(400, 800)
        freq = lo + lo * rng.uniform(0.6, 1.8) * np.clip(since_onset(gate) / up, 0, 1)
    elif r < 0.7:
        gate = np.ones(n)
        freq = np.full(n, rng.uniform(400, 2500))
    else:
        period = 1 / rng.uniform(0.5, 2.0)
        on = period * rng.uniform(0.4, 0.6)
        gate = pattern_gate(rng, n, [(on, period - on)])
        freq = np.full(n, rng.uniform(400, 2500))
    amps = (square_amps(11, rng.uniform(0.6, 1.2)) if rng.random() < 0.5
            else saw_amps(12, rng.uniform(0.6, 1.4)))
    x = osc(rng, freq, amps)
    if np.all(gate > 0.5) or rng.random() < 0.3:
        x *= 1 - rng.uniform(0.1, 0.5) * (0.5 + 0.5 * np.sign(np.sin(
            2 * np.pi * rng.uniform(30, 90) * np.arange(n) / SR)))
    return x * ramp_gate(gate, 4), gate


def yelp(rng, n):
    """Yelps of other sirens: faster or slower (0.1-0.7 s a sweep), wider
    (0.35-2.6 kHz), two sirens yelping out of step, or one switching between
    yelp and wail every few seconds as crews do at junctions."""
    lo = rng.uniform(350, 1000)
    hi = min(2600.0, lo * rng.uniform(1.5, 3.0))
    period = rng.uniform(0.1, 0.7)
    shape = rng.choice(['sine', 'saw', 'tri'])
    r = rng.random()

    def make(m):
        x = sweep_siren(rng, m, lo, hi, period, shape)
        if r < 0.3:
            k = rng.uniform(0.85, 1.15)
            x = x + rng.uniform(0.4, 1.0) * sweep_siren(rng, m, lo * k, min(2600.0, hi * k),
                                                        period * rng.uniform(0.8, 1.25), shape)
        elif r < 0.55:
            wail = sweep_siren(rng, m, lo, hi, rng.uniform(2.5, 6.0), 'sine')
            s = ramp_gate(pattern_gate(rng, m, [(rng.uniform(2, 5), rng.uniform(2, 5))]), 20)
            x = s * x + (1 - s) * wail
        return x
    return on_the_road(rng, make, n), np.ones(n)


BROADER_MAKERS = {
    'alarm_clock': (clock_beeps, clock_bell, clock_tune),
    'fire_alarm': (fire_bell, fire_sounder),
    'police_siren': (yelp,),
}


def broader_maker(rng, kind, share=0.5):
    """The maker of one low-SNR window: for a kind with broader designs, one of
    them on share of the windows, otherwise the kind's usual maker."""
    extra = BROADER_MAKERS.get(kind, ())
    if extra and rng.random() < share:
        return extra[int(rng.integers(len(extra)))]
    return POSITIVE_MAKERS[kind]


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
                # -R: sox dithers the 16-bit output with noise seeded from the
                # clock, so without it no two runs write the same utterances.
                subprocess.run(['sox', '-V1', '-R', raw.name, '-r', str(SR), '-c', '1', '-b', '16',
                                path], check=True)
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
    """Steady tones, mains hum among them. A steady tone in the band of smoke
    alarms (2.5-4.5 kHz) is left out: a continuous alarm is exactly that."""
    x = np.zeros(n)
    if rng.random() < 0.25:
        mains = rng.choice([50.0, 60.0])
        return osc(rng, np.full(n, mains), [rng.uniform(0, 1) for _ in range(8)])
    for _ in range(int(rng.integers(1, 4))):
        f = 3000.0
        while 2500 <= f <= 4500:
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


def slow_wobble(rng, n, rate_lo, rate_hi, depth):
    """A smooth random envelope around 1 (gusts, swells)."""
    k = max(4, int(n / SR * rng.uniform(rate_lo, rate_hi)) + 2)
    pts = rng.uniform(1 - depth, 1 + depth, k)
    return np.interp(np.linspace(0, k - 1, n), np.arange(k), pts)


def tv_babble(rng, n, corpus):
    """Several voices at once, often over a music bed, through a small speaker."""
    x = sum(speech(rng, n, corpus) * rng.uniform(0.3, 1.0) for _ in range(int(rng.integers(2, 6))))
    if rng.random() < 0.5:
        m = music(rng, n)
        x = x + rng.uniform(0.1, 0.6) * m / rms(m) * rms(x)
    x = highpass(lowpass(x, rng.uniform(3500, 7000)), rng.uniform(120, 350))
    return x


def traffic(rng, n):
    """Road rumble with cars and lorries passing, now and then a short horn."""
    t = np.arange(n) / SR
    x = lowpass(coloured_noise(rng, n, 'brown'), rng.uniform(300, 1200)) * rng.uniform(0.3, 1.0)
    for _ in range(int(rng.integers(1, 6))):
        tc = rng.uniform(-1, n / SR + 1)
        width = rng.uniform(0.6, 3.0)
        env = np.exp(-0.5 * ((t - tc) / width) ** 2)
        car = lowpass(coloured_noise(rng, n, 'pink'), rng.uniform(600, 3000))
        f = rng.uniform(25, 120) * (1 + 0.08 * np.tanh((tc - t) / width))  # engine note, Doppler-ish
        car = car + rng.uniform(0, 0.6) * osc(rng, f, saw_amps(8, 1.0))
        x = x + rng.uniform(0.5, 2.0) * env * car
    if rng.random() < 0.15:
        m = int(rng.uniform(0.15, 0.7) * SR)
        s = int(rng.integers(0, n - m))
        f = rng.uniform(330, 500)
        horn = osc(rng, np.full(m, f), saw_amps(10, 1.0)) + osc(rng, np.full(m, f * 1.26), saw_amps(10, 1.0))
        x[s:s + m] += rng.uniform(0.3, 1.5) * horn / rms(horn) * rms(x) * ramp_gate(np.ones(m), 10)
    return x


def rain(rng, n):
    """Hiss of many drops plus single drops on hard surfaces."""
    x = highpass(coloured_noise(rng, n, rng.choice(['white', 'pink'])), rng.uniform(200, 1500))
    x *= slow_wobble(rng, n, 0.2, 1.0, 0.3)
    drops = np.zeros(n)
    count = int(rng.uniform(5, 60) * n / SR)
    pos = rng.integers(0, n, count)
    drops[pos] = rng.standard_normal(count) * rng.uniform(1, 8)
    m = int(0.004 * SR)
    click = np.exp(-np.arange(m) / (0.0008 * SR)) * np.sin(2 * np.pi * rng.uniform(1500, 5000) * np.arange(m) / SR)
    return x + fft_convolve(drops, click)


def wind(rng, n):
    """Gusts of low rumbling noise, sometimes a whistle around an edge."""
    x = lowpass(coloured_noise(rng, n, rng.choice(['pink', 'brown'])), rng.uniform(150, 1500))
    x *= slow_wobble(rng, n, 0.3, 2.0, 0.7)
    if rng.random() < 0.3:
        f = rng.uniform(300, 1200) * slow_wobble(rng, n, 0.3, 1.5, 0.15)
        whistle = osc(rng, f, [1.0]) * slow_wobble(rng, n, 0.5, 2.0, 0.9)
        x = x + rng.uniform(0.05, 0.3) * whistle * rms(x) / rms(whistle)
    return x


def ring_cadence(rng, n):
    """Telephone ring cadences: long rings and long quiet, or the double ring."""
    c = rng.integers(5)
    if c == 0:
        return pattern_gate(rng, n, [(rng.uniform(1.8, 2.2), rng.uniform(3.5, 4.5))])
    if c == 1:
        on, off = rng.uniform(0.35, 0.45), rng.uniform(0.18, 0.25)
        return pattern_gate(rng, n, [(on, off), (on, rng.uniform(1.8, 2.2))])
    if c == 2:
        return pattern_gate(rng, n, [(rng.uniform(0.9, 1.6), rng.uniform(2.5, 4.5))])
    if c == 3:
        on, off = rng.uniform(0.6, 0.9), rng.uniform(0.2, 0.4)
        return pattern_gate(rng, n, [(on, off), (on, rng.uniform(2.5, 4.0))])
    return pattern_gate(rng, n, [(rng.uniform(1.0, 2.0), rng.uniform(1.5, 3.0))])


def phone_ring(rng, n):
    """A ringing telephone: bells, electronic trills or warbles in a ring cadence."""
    gate = ring_cadence(rng, n)
    r = rng.random()
    if r < 0.4:
        x = small_bells(rng, n, 700, 2200, rng.uniform(15, 25))
        return x * ring_env(gate, rng.uniform(30, 120))
    t = np.arange(n) / SR
    if r < 0.75:
        fa = rng.uniform(600, 1700)
        fb = fa * rng.uniform(1.1, 1.5)
        rate = rng.uniform(8, 25)
        freq = np.where((t * rate) % 1.0 < 0.5, fa, fb)
    else:
        rate = rng.uniform(5, 20)
        freq = rng.uniform(700, 2200) * (1 + rng.uniform(0.05, 0.2) * np.sin(2 * np.pi * rate * t))
    amps = [1.0] if rng.random() < 0.4 else square_amps(7, rng.uniform(1, 2.5))
    return osc(rng, freq, amps) * ramp_gate(gate, 5)


def tuned_note(rng, m, f, timbre):
    t = np.arange(m) / SR
    if timbre == 'marimba':
        parts, decay = [(1, 1.0), (4.0, 0.3), (9.9, 0.1)], rng.uniform(0.15, 0.5)
    elif timbre == 'bell':
        parts, decay = [(1, 1.0), (2.0, 0.5), (2.76, 0.4), (5.4, 0.2)], rng.uniform(0.4, 1.5)
    elif timbre == 'pluck':
        parts, decay = [(k, 1.0 / k) for k in range(1, 8)], rng.uniform(0.2, 0.6)
    else:  # synth lead, held
        parts, decay = [(k, 1.0 / k ** 1.5) for k in range(1, 8)], 10.0
    x = sum(a * np.sin(2 * np.pi * f * r * t + rng.uniform(0, 6.3)) for r, a in parts if f * r < NYQ_GUARD)
    return x * np.exp(-t / decay) * np.minimum(1, t / 0.004)


def ringtone(rng, n):
    """A phone's tune: a short phrase of notes, repeated with a little pause."""
    root = rng.uniform(300, 1200)
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 19])
    timbre = rng.choice(['marimba', 'bell', 'pluck', 'synth'])
    count = int(rng.integers(4, 12))
    step = rng.uniform(0.1, 0.3)
    phrase = [(root * 2 ** (rng.choice(scale) / 12), step * rng.choice([1, 1, 1, 2])) for _ in range(count)]
    pause = rng.uniform(0.0, 1.0)
    x = np.zeros(n)
    t = -int(rng.uniform(0, sum(d for _, d in phrase) + pause) * SR)
    while t < n:
        for f, d in phrase:
            m = int((d if timbre == 'synth' else d + 0.5) * SR)
            a, b = max(t, 0), min(t + m, n)
            if b > a:
                note = tuned_note(rng, m, f, timbre)
                if timbre == 'synth':
                    note *= ramp_gate(np.ones(m), 5)
                x[a:b] += note[a - t:b - t]
            t += int(d * SR)
        t += int(pause * SR)
    return x


def doorbell(rng, n):
    """Door chimes (ding-dong, four notes) or an electronic bell, pressed once or twice."""
    x = np.zeros(n)
    presses = 1 if rng.random() < 0.7 else 2
    top = rng.uniform(500, 900)
    r = rng.random()
    if r < 0.5:
        tune = [top, top * 2 ** (-rng.choice([3, 4, 5]) / 12)]
    elif r < 0.75:
        tune = [top * 2 ** (k / 12) for k in rng.permutation([0, -2, -4, -7])]
    else:
        tune = [top * 2 ** (rng.choice([0, 2, 4, 7, 12]) / 12) for _ in range(int(rng.integers(3, 8)))]
    timbre = 'bell' if r < 0.75 else rng.choice(['marimba', 'synth', 'pluck'])
    step = rng.uniform(0.35, 0.8) if r < 0.75 else rng.uniform(0.12, 0.3)
    for p in range(presses):
        t = int(rng.uniform(0, 0.5) * n) if p == 0 else t + int(rng.uniform(2.0, 3.5) * SR)
        for f in tune:
            m = int((step if timbre == 'synth' else 2.0) * SR)
            a, b = max(t, 0), min(t + m, n)
            if b > a:
                x[a:b] += tuned_note(rng, m, f, timbre)[a - t:b - t]
            t += int(step * SR)
    return x


def appliance_beep(rng, n):
    """Microwave, oven, washing machine: one burst of a few beeps, or key presses."""
    x = np.zeros(n)
    f = rng.uniform(1000, 4500)
    amps = [1.0] if rng.random() < 0.5 else square_amps(7, rng.uniform(1, 3))
    if rng.random() < 0.3:
        t = int(rng.uniform(0, 1) * SR)
        while t < n:
            m = int(rng.uniform(0.04, 0.1) * SR)
            x[t:t + m] = osc(rng, np.full(m, f), amps)[:len(x[t:t + m])]
            t += m + int(rng.uniform(0.2, 1.5) * SR)
        return x
    on, off = rng.uniform(0.08, 0.6), rng.uniform(0.08, 0.4)
    count = int(rng.integers(1, 6))
    length = int((count * (on + off)) * SR)
    t = int(rng.integers(0, max(1, n - length)))
    for _ in range(count):
        m = int(on * SR)
        seg = x[t:t + m]
        seg += osc(rng, np.full(m, f), amps)[:len(seg)] * ramp_gate(np.ones(len(seg)), 3)
        t += int((on + off) * SR)
    return x


def formants(x, centres, widths):
    """Shapes a spectrum with broad resonances (voice tract, dog's muzzle)."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / SR)
    shape = sum(np.exp(-0.5 * ((f - c) / w) ** 2) for c, w in zip(centres, widths)) + 0.05
    return np.fft.irfft(spectrum * shape, len(x))


def dog_bark(rng, n):
    """Barks: short, noisy, harmonic bursts with a falling pitch, in series."""
    x = np.zeros(n)
    size = rng.uniform(0.6, 1.6)  # small dogs yap high, big dogs woof low
    t = int(rng.uniform(-0.3, 1.0) * SR)
    while t < n:
        for _ in range(int(rng.integers(1, 6))):
            m = int(rng.uniform(0.08, 0.3) * SR)
            tt = np.arange(m) / SR
            f0 = rng.uniform(350, 900) / size * (1 - 0.4 * tt / tt[-1])
            tone = osc(rng, f0, [1.0 / k ** rng.uniform(0.5, 1.2) for k in range(1, 14)])
            b = np.tanh(2 * tone) + rng.uniform(0.2, 1.0) * coloured_noise(rng, m, 'white')
            b = formants(b, [rng.uniform(500, 1100) / size, rng.uniform(1400, 2800) / size], [200, 400])
            env = np.minimum(1, tt / 0.01) * np.exp(-tt / rng.uniform(0.04, 0.15))
            a, e = max(t, 0), min(t + m, n)
            if e > a:
                x[a:e] += (b * env / rms(b))[a - t:e - t] * rng.uniform(0.5, 1.0)
            t += m + int(rng.uniform(0.1, 0.5) * SR)
        t += int(rng.uniform(0.5, 3.0) * SR)
    return x


def knock(rng, n):
    """Knocking on a door or a table: groups of damped thuds."""
    x = np.zeros(n)
    t = int(rng.uniform(0, 0.6) * n)
    modes = [(rng.uniform(80, 400), rng.uniform(0.01, 0.05)) for _ in range(3)]
    for _ in range(int(rng.integers(1, 3))):
        for _ in range(int(rng.integers(2, 6))):
            m = int(0.2 * SR)
            tt = np.arange(m) / SR
            hit = sum(np.sin(2 * np.pi * f * rng.uniform(0.95, 1.05) * tt) * np.exp(-tt / d) for f, d in modes)
            hit += lowpass(coloured_noise(rng, m, 'white'), rng.uniform(1000, 4000)) * np.exp(-tt / 0.004)
            a, e = t, min(t + m, n)
            if e > a:
                x[a:e] += hit[:e - a] * rng.uniform(0.6, 1.0)
            t += int(rng.uniform(0.1, 0.3) * SR)
        t += int(rng.uniform(1.0, 2.5) * SR)
        if t >= n:
            break
    return x


def birds(rng, n):
    """Chirps, trills and whistled phrases of one to three birds."""
    x = np.zeros(n)
    for _ in range(int(rng.integers(1, 4))):
        base = rng.uniform(1800, 6000)
        t = int(rng.uniform(-0.5, 2.0) * SR)
        while t < n:
            kind = rng.random()
            if kind < 0.4:   # trill: the same short note many times a second
                count, m, gap = int(rng.integers(4, 25)), rng.uniform(0.02, 0.06), rng.uniform(0.01, 0.06)
            else:            # a few longer, sweeping notes
                count, m, gap = int(rng.integers(1, 6)), rng.uniform(0.05, 0.25), rng.uniform(0.03, 0.2)
            sweep = rng.uniform(-0.5, 0.5)
            for _ in range(count):
                ml = int(m * SR)
                tt = np.arange(ml) / SR
                f = base * rng.uniform(0.9, 1.1) * (1 + sweep * tt / m) * (1 + 0.05 * np.sin(2 * np.pi * rng.uniform(20, 80) * tt))
                note = osc(rng, np.clip(f, 500, 7500), [1.0, rng.uniform(0, 0.2)]) * np.sin(np.pi * tt / m) ** 2
                a, e = max(t, 0), min(t + ml, n)
                if e > a:
                    x[a:e] += note[a - t:e - t]
                t += ml + int(gap * SR)
            t += int(rng.uniform(0.3, 2.5) * SR)
    return x


def vacuum(rng, n):
    """A vacuum cleaner: motor whine, fan noise, the hose's rush; sometimes
    switched on or off inside the window."""
    t = np.arange(n) / SR
    f0 = rng.uniform(150, 450) * slow_wobble(rng, n, 0.2, 1.0, 0.02)
    x = lowpass(highpass(coloured_noise(rng, n, 'white'), rng.uniform(200, 800)), rng.uniform(3000, 7000))
    x = x + rng.uniform(0.1, 0.6) * osc(rng, f0, saw_amps(12, 1.2))
    x = x + rng.uniform(0.05, 0.4) * osc(rng, f0 * rng.uniform(4, 12), [1.0])
    x *= slow_wobble(rng, n, 0.2, 1.0, 0.2)
    if rng.random() < 0.25:
        edge = rng.uniform(0, n / SR)
        ramp = 1 / (1 + np.exp(-(t - edge) / 0.3))
        x *= ramp if rng.random() < 0.5 else 1 - ramp
    return x


# ------------------------------------------------- tonal everyday negatives
# Tonal, beeping, ringing and melodic sounds that are not alarms. What keeps
# each of them apart from the positives is said with it; the common thread:
# an alarm repeats one pitch (or one sweep) in a fixed, insistent rhythm for as
# long as it sounds, while these change pitch from note to note, die away,
# come once or a few times with irregular gaps, or sit outside the alarm
# bands. None holds a steady tone in 2.5-4.5 kHz (a continuous smoke alarm).

def add_at(x, t, sound):
    """Adds sound to x from sample t on, cut at both ends of x."""
    a, b = max(t, 0), min(t + len(sound), len(x))
    if b > a:
        x[a:b] += sound[a - t:b - t]


def glass_note(rng, m, f):
    """A struck glass or small bar: inharmonic partials, each dying away on its
    own (the higher the faster), so no two strikes share a fixed spectrum."""
    t = np.arange(m) / SR
    x = np.zeros(m)
    decay = rng.uniform(0.08, 0.8)
    for r, a in ((1.0, 1.0), (rng.uniform(2.3, 2.9), rng.uniform(0.2, 0.6)),
                 (rng.uniform(4.1, 5.4), rng.uniform(0.05, 0.3)), (rng.uniform(6.5, 8.9), rng.uniform(0, 0.15))):
        if f * r < NYQ_GUARD:
            x += a * np.sin(2 * np.pi * f * r * t + rng.uniform(0, 6.3)) * np.exp(-t * r ** 0.7 / decay)
    return x * np.minimum(1, t / 0.002)


def fm_note(rng, m, f, ratio, index, decay):
    """Two-operator FM (the timbre of many phones and keyboards): the index dies
    away with the note, so it starts bright and ends near a sine."""
    t = np.arange(m) / SR
    env = np.exp(-t / decay) * np.minimum(1, t / 0.003)
    mod = index * env * np.sin(2 * np.pi * f * ratio * t)
    # Keep the sidebands that matter under the guard frequency.
    if f * (1 + ratio * (index + 1)) > NYQ_GUARD:
        mod *= 0.3
    return np.sin(2 * np.pi * f * t + mod + rng.uniform(0, 6.3)) * env


def irregular_times(rng, n, count, first, gap_lo, gap_hi):
    """Onset sample times of count events with uneven gaps: nobody taps out a
    metronome of notifications, which is what an alarm's rhythm is."""
    t = int(rng.uniform(*first) * SR)
    out = []
    for _ in range(count):
        out.append(t)
        t += int(rng.uniform(gap_lo, gap_hi) * SR)
    return out


def notification(rng, n):
    """UI and message sounds: pings, pops, two- and three-note alerts, glassy
    chimes, startup and shutdown jingles; once or a few times, unevenly spaced.
    Unlike an alarm clock's beep bursts the notes change pitch and die away,
    and the repeats (at most four) come at irregular gaps of a second or more."""
    x = np.zeros(n)
    design = rng.integers(5)
    f = np.exp(rng.uniform(np.log(400), np.log(5000)))
    if design == 0:      # ping / glass chime
        sound = [glass_note(rng, int(1.5 * SR), f)]
    elif design == 1:    # pop / bloop: a short falling or rising blip
        m = int(rng.uniform(0.03, 0.12) * SR)
        tt = np.arange(m) / SR
        glide = f * (1 + rng.uniform(-0.6, 1.0) * tt / tt[-1])
        sound = [osc(rng, np.clip(glide, 200, 6000), [1.0, rng.uniform(0, 0.3)]) * np.sin(np.pi * tt / tt[-1])]
    elif design == 2:    # two- or three-note alert, notes of different pitch
        steps = rng.choice([-12, -7, -5, -4, -3, 3, 4, 5, 7, 12], int(rng.integers(1, 3)))
        notes = [f] + [f * 2 ** (s / 12) for s in np.cumsum(steps)]
        step = rng.uniform(0.07, 0.2)
        m = int((step * len(notes) + 0.8) * SR)
        s = np.zeros(m)
        timbre = rng.integers(3)
        for k, fk in enumerate(notes):
            fk = min(fk, 6000)
            note = (glass_note(rng, int(0.8 * SR), fk) if timbre == 0 else
                    fm_note(rng, int(0.8 * SR), fk, rng.choice([1, 2, 3.5]), rng.uniform(0.5, 3), rng.uniform(0.05, 0.3))
                    if timbre == 1 else tuned_note(rng, int(0.8 * SR), fk, 'marimba'))
            add_at(s, int(k * step * SR), note)
        sound = [s]
    elif design == 3:    # message tone: a short phrase of 3-6 notes
        root = rng.uniform(500, 1600)
        m = int(2.0 * SR)
        s = np.zeros(m)
        t = 0
        for _ in range(int(rng.integers(3, 7))):
            fk = root * 2 ** (rng.choice([0, 2, 4, 7, 9, 12, 16]) / 12)
            add_at(s, t, tuned_note(rng, int(0.6 * SR), fk, rng.choice(['marimba', 'bell', 'pluck'])))
            t += int(rng.uniform(0.06, 0.18) * SR)
        sound = [s]
    else:                # startup / shutdown jingle: a chord swelling in, an arpeggio, a pad
        root = rng.uniform(150, 600)
        m = int(rng.uniform(1.5, 3.0) * SR)
        tt = np.arange(m) / SR
        env = np.minimum(1, tt / rng.uniform(0.05, 0.5)) * np.exp(-tt / rng.uniform(0.6, 1.5))
        chord = [[0, 4, 7, 12], [0, 3, 7, 10], [0, 5, 7, 14], [0, 4, 11, 14]][int(rng.integers(4))]
        s = sum(osc(rng, np.full(m, root * 2 ** (c / 12) * 2 ** rng.choice([0, 1])), saw_amps(8, 1.8)) for c in chord) * env
        if rng.random() < 0.6:
            for k, c in enumerate(chord if rng.random() < 0.5 else chord[::-1]):
                add_at(s, int(k * rng.uniform(0.06, 0.12) * SR),
                       2 * glass_note(rng, int(0.8 * SR), min(root * 4 * 2 ** (c / 12), 5000)))
        sound = [s]
    repeats = 1 if rng.random() < 0.45 else int(rng.integers(2, 5))
    for t in irregular_times(rng, n, repeats, (-0.3, 3.5), 0.9, 3.5):
        add_at(x, t, sound[0] * rng.uniform(0.6, 1.0))
    return x


def electronic_ringtone(rng, n):
    """A phone's electronic tune: square, sawtooth or FM notes up to 4 kHz, a
    fast motif or a longer melody, often over chords, a bass line and a beat.
    An alarm clock's tune is three to six beeps of one bare square timbre; here
    a phrase has at least six notes of differing lengths, or a harmony and beat
    under it, and the melody's root is below 1.5 kHz (its high notes pass)."""
    x = np.zeros(n)
    root = rng.uniform(350, 1500)
    scale = np.array([0, 2, 3, 5, 7, 9, 10, 12, 14, 15, 17, 19, 24])
    timbre = rng.integers(3)
    step = rng.uniform(0.08, 0.22)
    count = int(rng.integers(6, 17))
    phrase = []
    for _ in range(count):
        f = root * 2 ** (rng.choice(scale) / 12)
        # Notes above 4 kHz drop an octave (clipping them to one top pitch
        # would repeat that pitch, as an alarm does).
        while f > 4000:
            f /= 2
        phrase.append((f, step * rng.choice([1, 1, 2, 0.5, 3])))
    length = sum(d for _, d in phrase)
    accompanied = rng.random() < 0.65
    t = -int(rng.uniform(0, length) * SR)
    while t < n:
        for f, d in phrase:
            m = int(d * SR)
            if timbre == 2:
                note = fm_note(rng, m, f, rng.choice([1, 2, 3]), rng.uniform(1, 4), rng.uniform(0.1, 0.5))
            else:
                amps = square_amps(7, rng.uniform(1, 2)) if timbre == 0 else saw_amps(10, 1.3)
                note = osc(rng, np.full(m, f), amps) * ramp_gate(np.ones(m), 4) * np.exp(-np.arange(m) / SR / 0.4)
            add_at(x, t, note)
            t += m
        t += int(rng.uniform(0, 0.4) * SR)
    if accompanied:
        bar = step * 4
        chords = [rng.choice([0, 5, 7, 9, 3]) for _ in range(4)]
        for k, s in enumerate(range(0, n, int(bar * SR))):
            m = min(int(bar * SR), n - s)
            if m < 160:   # a last sliver of a bar, shorter than the fades
                break
            c = chords[k % 4]
            pad = sum(osc(rng, np.full(m, root / 2 * 2 ** ((c + i) / 12)), saw_amps(6, 1.6)) for i in (0, 4, 7))
            bass = osc(rng, np.full(m, root / 4 * 2 ** (c / 12)), [1.0, 0.5, 0.3])
            x[s:s + m] += (0.25 * pad + 0.5 * bass) * ramp_gate(np.ones(m), 10)
            for h in range(4):   # kick on the beat, hats between
                p = s + int(h * step * SR)
                k_m = min(int(0.12 * SR), n - p)
                if k_m > 0:
                    tt = np.arange(k_m) / SR
                    x[p:p + k_m] += 0.8 * np.sin(2 * np.pi * (60 + 90 * np.exp(-tt / 0.02)) * tt) * np.exp(-tt / 0.05)
                q = p + int(step * SR / 2)
                h_m = min(int(0.04 * SR), n - q)
                if h_m > 0:
                    x[q:q + h_m] += 0.2 * highpass(coloured_noise(rng, h_m, 'white'), 5000) * np.exp(-np.arange(h_m) / SR / 0.01)
    return x


def old_phone(rng, n):
    """Bell telephones ringing in other countries' cadences, and a single
    large bell (a desk phone's or a wall set's gong). The clapper is slower
    and the bells lower than a fire bell's or an alarm clock's, and the rings
    stop for longer than they sound."""
    c = rng.integers(5)
    if c == 0:
        gate = pattern_gate(rng, n, [(rng.uniform(0.35, 0.45), rng.uniform(0.2, 0.3)), (rng.uniform(0.35, 0.45), rng.uniform(2.6, 3.2))])
    elif c == 1:
        gate = pattern_gate(rng, n, [(rng.uniform(1.0, 1.6), rng.uniform(3.3, 4.2))])
    elif c == 2:
        gate = pattern_gate(rng, n, [(rng.uniform(0.2, 0.3), rng.uniform(0.2, 0.3))] * 2 + [(0.25, rng.uniform(2.5, 3.5))])
    elif c == 3:
        gate = pattern_gate(rng, n, [(rng.uniform(0.7, 1.1), rng.uniform(2.0, 3.0))])
    else:
        gate = np.zeros(n)
        for t in irregular_times(rng, n, 3, (0, 2), 1.8, 4):
            gate[max(t, 0):max(t + int(rng.uniform(0.4, 1.2) * SR), 0)] = 1
    if rng.random() < 0.6:
        x = small_bells(rng, n, 450, 1300, rng.uniform(12, 20))
    else:
        # One gong struck by a slow clapper: long, low, beating partials.
        period = int(SR / rng.uniform(10, 16))
        strike = glass_note(rng, period, rng.uniform(350, 1100))
        x = np.tile(strike, n // period + 1)[:n]
    return x * ring_env(gate, rng.uniform(60, 250))


def phone_vibrating(rng, n):
    """A mobile vibrating on a table: the motor spins up for each burst and the
    phone rattles on the hard surface - a train of clicks at the motor's rate
    through the table's resonances, wobbling in rate, mostly noise. An
    electromagnetic buzzer is a steady, clean harmonic tone of one pitch;
    this one has no fixed pitch and a spin-up and run-down to each burst."""
    rate = rng.uniform(120, 240)
    wobble = rate * (1 + 0.04 * slow_wobble(rng, n, 2, 8, 1.0) - 0.04)
    patterns = [[(rng.uniform(0.4, 0.9), rng.uniform(0.3, 0.8))],
                [(rng.uniform(0.15, 0.3), rng.uniform(0.1, 0.2)), (rng.uniform(0.15, 0.3), rng.uniform(0.8, 1.6))],
                [(rng.uniform(0.8, 1.5), rng.uniform(1.0, 2.5))]]
    gate = pattern_gate(rng, n, patterns[int(rng.integers(3))])
    # Spin-up and run-down: the motor takes tens of milliseconds either way.
    speed = ramp_gate(gate, rng.uniform(40, 120))
    phase = np.cumsum(wobble * speed) / SR
    clicks = np.diff(np.floor(phase), prepend=0) > 0
    excite = clicks * rng.uniform(0.5, 1.0, n) + 0.3 * coloured_noise(rng, n, 'white') * speed
    m = int(0.03 * SR)
    tt = np.arange(m) / SR
    table = sum(np.sin(2 * np.pi * rng.uniform(300, 3000) * tt) * np.exp(-tt / rng.uniform(0.002, 0.01)) for _ in range(4))
    x = fft_convolve(excite, table)
    hum = osc(rng, wobble * np.maximum(speed, 0.3), [1.0, 0.5]) * speed * rng.uniform(0.05, 0.3)
    return x / rms(x) + hum


def instrument_note(rng, m, f, kind):
    """One note of a plucked, bowed, brass-like, organ or synth instrument."""
    t = np.arange(m) / SR
    if kind == 'pluck':
        amps, env = [1.0 / k ** 1.2 for k in range(1, 12)], np.exp(-t / rng.uniform(0.2, 0.8))
        bright = np.exp(-t / 0.1)
        return osc(rng, np.full(m, f), amps) * env * (0.5 + 0.5 * bright) * np.minimum(1, t / 0.003)
    if kind == 'bowed':
        vib = f * (1 + 0.006 * np.sin(2 * np.pi * rng.uniform(4.5, 6.5) * t) * np.minimum(1, t / 0.3))
        env = np.minimum(1, t / rng.uniform(0.08, 0.25))
        return osc(rng, vib, [1.0 / k for k in range(1, 16)]) * env
    if kind == 'brass':
        env = np.minimum(1, t / 0.04)
        bright = 0.6 + 0.4 * np.minimum(1, t / 0.1)
        return osc(rng, np.full(m, f), [1 / k ** 0.8 for k in range(1, 14)]) * env * bright
    if kind == 'organ':
        return osc(rng, np.full(m, f), [1.0, 0.8, 0.0, 0.6, 0.0, 0.3, 0, 0.4]) * ramp_gate(np.ones(m), 8)
    # synth lead or pad with a slow filter
    amps = saw_amps(12, rng.uniform(0.8, 1.6))
    return osc(rng, np.full(m, f), amps) * np.minimum(1, t / rng.uniform(0.01, 0.4))


def band_music(rng, n):
    """Music with real parts: a melody on one instrument over chords on another,
    a bass, often a drum pattern, sometimes a voice-like formant sweep, now and
    then through a small speaker. Alarms have no harmony, no bass line and no
    drums, and their pitch never wanders through a scale."""
    x = np.zeros(n)
    root = rng.uniform(90, 330)
    beat = rng.uniform(0.3, 0.65)
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12, 14, 16]) if rng.random() < 0.6 else np.array([0, 2, 3, 5, 7, 8, 10, 12, 14, 15])
    kinds = ['pluck', 'bowed', 'brass', 'organ', 'synth']
    lead, comp = rng.choice(kinds), rng.choice(kinds)
    prog = [rng.choice([0, 5, 7, 9, 3, 4]) for _ in range(4)]
    bar = int(4 * beat * SR)
    for k, s in enumerate(range(0, n, bar)):
        m = min(bar, n - s)
        if m < 160:   # a last sliver of a bar, shorter than the fades
            break
        c = prog[k % 4]
        chord = sum(instrument_note(rng, m, root * 2 ** ((c + i) / 12), comp) for i in (0, 4, 7)) / 3
        bass = instrument_note(rng, m, root / 2 * 2 ** (c / 12), 'pluck')
        x[s:s + m] += 0.5 * chord * ramp_gate(np.ones(m), 10) + 0.5 * bass
    t = int(rng.uniform(0, 1) * SR)
    while t < n:
        d = beat * rng.choice([0.5, 1, 1, 2])
        m = int(d * SR)
        if rng.random() < 0.85:
            add_at(x, t, 0.8 * instrument_note(rng, m, root * 2 * 2 ** (rng.choice(scale) / 12), lead) * ramp_gate(np.ones(m), 8))
        t += m
    if rng.random() < 0.7:      # kick, snare, hats
        for i, s in enumerate(range(int(rng.uniform(0, beat) * SR), n, int(beat * SR / 2))):
            m = min(int(0.15 * SR), n - s)
            tt = np.arange(m) / SR
            if i % 4 == 0:
                hit = np.sin(2 * np.pi * (50 + 100 * np.exp(-tt / 0.03)) * tt) * np.exp(-tt / 0.08)
            elif i % 4 == 2:
                hit = 0.6 * (coloured_noise(rng, m, 'white') + np.sin(2 * np.pi * 190 * tt)) * np.exp(-tt / 0.05)
            else:
                hit = 0.2 * highpass(coloured_noise(rng, m, 'white'), 6000) * np.exp(-tt / 0.015)
            x[s:s + m] += hit
    if rng.random() < 0.3:      # a voice-like part: a buzz through gliding formants
        f0 = root * 2 * slow_wobble(rng, n, 0.5, 3, 0.1)
        voice = osc(rng, f0, [1.0 / k for k in range(1, 25)])
        seg = int(0.25 * SR)
        v = np.zeros(n)
        for s in range(0, n, seg):
            m = min(seg, n - s)
            v[s:s + m] = formants(voice[s:s + m], [rng.uniform(300, 900), rng.uniform(900, 2500)], [100, 200])
        x += 0.6 * v / rms(v) * rms(x) * slow_wobble(rng, n, 0.5, 2, 0.8)
    if rng.random() < 0.3:      # small speaker
        x = np.tanh(2 * highpass(lowpass(x, rng.uniform(3000, 6000), ), rng.uniform(300, 700)) / rms(x))
    return x


def kettle(rng, n):
    """A kettle's whistle: steam noise, then a breathy tone rising as the steam
    builds, wavering, until someone takes it off. It stays below 2.4 kHz - a
    steady tone higher up would be a continuous smoke alarm - and it glides
    instead of holding one pitch for ever."""
    t = np.arange(n) / SR
    start = rng.uniform(-2, 3)
    rise = rng.uniform(1.5, 5)
    f_lo, f_hi = rng.uniform(700, 1300), rng.uniform(1500, 2400)
    p = np.clip((t - start) / rise, 0, 1)
    f = (f_lo + (f_hi - f_lo) * np.sqrt(p)) * slow_wobble(rng, n, 2, 6, 0.02)
    level = np.clip((t - start) / 0.8, 0, 1) * slow_wobble(rng, n, 1, 4, 0.3)
    tone = osc(rng, f, [1.0, rng.uniform(0, 0.2)]) * level
    steam = highpass(coloured_noise(rng, n, 'pink'), 1500) * (0.2 + level) * rng.uniform(0.1, 0.5)
    x = tone + steam
    if rng.random() < 0.3:       # taken off the stove
        off = rng.uniform(2, n / SR)
        x *= 1 / (1 + np.exp((t - off) / 0.1))
    return x


def whistling(rng, n):
    """A person whistling a tune: a breathy near-sine gliding from note to note
    (1-2.4 kHz, kept under the smoke alarms' band), with vibrato and breaths."""
    root = rng.uniform(900, 1500)
    x = np.zeros(n)
    t = int(rng.uniform(-0.5, 1) * SR)
    f = np.zeros(n)
    amp = np.zeros(n)
    while t < n:
        d = int(rng.uniform(0.12, 0.7) * SR)
        a, b = max(t, 0), min(t + d, n)
        if b > a:
            f[a:b] = min(root * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 11]) / 12), 2400)
            amp[a:b] = rng.uniform(0.5, 1.0)
        t += d
        if rng.random() < 0.15:
            t += int(rng.uniform(0.3, 1.2) * SR)   # a breath
    f[f == 0] = root
    f = np.convolve(f, np.ones(400) / 400, mode='same')   # glides between notes
    vib = 1 + 0.01 * np.sin(2 * np.pi * rng.uniform(4, 7) * np.arange(n) / SR)
    env = np.convolve(amp, np.ones(320) / 320, mode='same')
    x = osc(rng, f * vib, [1.0, 0.05]) * env
    breath = highpass(coloured_noise(rng, n, 'white'), 1000) * env * rng.uniform(0.05, 0.2)
    return x + breath


def kitchen_tones(rng, n):
    """A kitchen timer's ding (one bell strike, or a mechanical timer's short
    ring), a fridge or door-open reminder (one or two beeps, repeated only
    every several seconds), a toaster's pop-up ding. A reminder beeps after
    a long, uneven quiet, so a window never holds an alarm's run of pulses."""
    x = np.zeros(n)
    r = rng.random()
    if r < 0.4:                 # a bell ding, or two
        f = rng.uniform(1200, 3500)
        for t in irregular_times(rng, n, int(rng.integers(1, 3)), (0, 3), 0.8, 2.5):
            add_at(x, t, glass_note(rng, int(2.5 * SR), f) * rng.uniform(0.7, 1))
    elif r < 0.6:               # mechanical timer: a short burst of clapper strikes
        bell = small_bells(rng, int(rng.uniform(0.3, 1.0) * SR), 1500, 3500, rng.uniform(15, 30))
        add_at(x, int(rng.uniform(0, 3) * SR), bell * ring_env(np.ones(len(bell)), 80))
    else:                       # reminder beeps with long quiet between them
        f = rng.uniform(1000, 4000)
        amps = [1.0] if rng.random() < 0.5 else square_amps(5, rng.uniform(1.5, 3))
        count = int(rng.integers(1, 3))
        on = rng.uniform(0.08, 0.3)
        for t in irregular_times(rng, n, 2, (0, 1.5), 3.5, 6):
            for k in range(count):
                m = int(on * SR)
                add_at(x, t + int(k * 2 * on * SR), osc(rng, np.full(m, f), amps) * ramp_gate(np.ones(m), 3))
    return x


def toy_game(rng, n):
    """A toy's tinny tune (a music box, a squeaky keyboard) or a game's sound
    effects: coin blips, rising and falling arpeggios, laser zaps, jumps. The
    pitch keeps moving, the effects come at odd moments."""
    x = np.zeros(n)
    if rng.random() < 0.45:     # music box / toy tune
        root = rng.uniform(500, 1300)
        t = int(rng.uniform(-0.5, 0.5) * SR)
        step = rng.uniform(0.15, 0.35)
        tune = [root * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 12]) / 12) for _ in range(int(rng.integers(8, 17)))]
        while t < n:
            for f in tune:
                note = glass_note(rng, int(0.7 * SR), f) if rng.random() < 0.6 else tuned_note(rng, int(0.7 * SR), f, 'marimba')
                add_at(x, t, note)
                t += int(step * rng.choice([1, 1, 2]) * SR)
            t += int(rng.uniform(0.3, 1.5) * SR)
        return x
    t = int(rng.uniform(0, 0.8) * SR)
    while t < n:
        e = rng.integers(4)
        if e == 0:       # coin: two quick notes a fourth or fifth up
            f = rng.uniform(800, 1800)
            s = np.concatenate([osc(rng, np.full(int(0.06 * SR), f), square_amps(5, 1.5)),
                                osc(rng, np.full(int(0.25 * SR), f * rng.choice([1.33, 1.5])), square_amps(5, 1.5))
                                * np.exp(-np.arange(int(0.25 * SR)) / SR / 0.1)])
        elif e == 1:     # arpeggio run up or down
            f = rng.uniform(200, 800)
            notes = [f * 2 ** (k / 12) for k in (0, 4, 7, 12, 16, 19, 24)]
            notes = notes if rng.random() < 0.5 else notes[::-1]
            s = np.concatenate([osc(rng, np.full(int(0.04 * SR), g), square_amps(5, 1.2)) for g in notes])
        elif e == 2:     # laser zap / jump: a fast sweep
            m = int(rng.uniform(0.1, 0.4) * SR)
            tt = np.arange(m) / SR
            a, b = rng.uniform(200, 2000), rng.uniform(200, 2000)
            s = osc(rng, a + (b - a) * tt / tt[-1], square_amps(5, 1.2)) * np.exp(-tt / 0.15)
        else:            # explosion / hit
            m = int(rng.uniform(0.15, 0.5) * SR)
            s = lowpass(coloured_noise(rng, m, 'white'), rng.uniform(500, 3000)) * np.exp(-np.arange(m) / SR / 0.1)
        add_at(x, t, s * rng.uniform(0.5, 1.0))
        t += len(s) + int(rng.uniform(0.2, 1.8) * SR)
    return x


def phone_tones(rng, n):
    """The line's own tones: dial tone (continuous), busy and congestion tones,
    ringback, and DTMF key tones of someone dialling. Pure sines and sine
    pairs below 650 Hz (DTMF: pairs at 697-1633 Hz in uneven groups of
    digits) - a fire sounder in the same range is a harsh, harmonic-rich horn."""
    t = np.arange(n) / SR
    r = rng.integers(4)
    if r == 3:
        x = np.zeros(n)
        lows, highs = [697, 770, 852, 941], [1209, 1336, 1477, 1633]
        s = int(rng.uniform(0, 1.5) * SR)
        while s < n:
            for _ in range(int(rng.integers(1, 5))):
                m = int(rng.uniform(0.06, 0.15) * SR)
                f1, f2 = rng.choice(lows), rng.choice(highs)
                tt = np.arange(m) / SR
                add_at(x, s, (np.sin(2 * np.pi * f1 * tt) + 0.8 * np.sin(2 * np.pi * f2 * tt)) * ramp_gate(np.ones(m), 3))
                s += m + int(rng.uniform(0.05, 0.3) * SR)
            s += int(rng.uniform(0.5, 2.0) * SR)
        return x
    pair = [(350, 440), (425, 425), (400, 450), (480, 620), (440, 480)][int(rng.integers(5))]
    tone = np.sin(2 * np.pi * pair[0] * t + rng.uniform(0, 6.3)) + np.sin(2 * np.pi * pair[1] * t + rng.uniform(0, 6.3))
    if r == 0:
        gate = np.ones(n)
    elif r == 1:       # busy or congestion
        on = rng.choice([0.5, 0.25, 0.375])
        gate = pattern_gate(rng, n, [(on, on)])
    else:              # ringback
        gate = pattern_gate(rng, n, [[(2.0, 4.0)], [(1.0, 4.0)], [(0.4, 0.2), (0.4, 2.0)]][int(rng.integers(3))])
    return tone * ramp_gate(gate, 5)


def negative(rng, kind, n, corpus):
    if kind == 'speech':
        return speech(rng, n, corpus)
    if kind == 'tv_babble':
        return tv_babble(rng, n, corpus)
    if kind == 'silence':
        return np.zeros(n)
    if kind.endswith('_noise'):
        return noise(rng, n, kind.split('_')[0])
    return NEGATIVE_MAKERS[kind](rng, n)


NEGATIVE_MAKERS = {
    'music': music, 'sine': sine, 'beep': beep, 'traffic': traffic, 'rain': rain,
    'wind': wind, 'phone_ring': phone_ring, 'ringtone': ringtone, 'doorbell': doorbell,
    'appliance_beep': appliance_beep, 'dog_bark': dog_bark, 'knock': knock,
    'birds': birds, 'vacuum': vacuum, 'notification': notification,
    'electronic_ringtone': electronic_ringtone, 'old_phone': old_phone,
    'phone_vibrating': phone_vibrating, 'band_music': band_music, 'kettle': kettle,
    'whistling': whistling, 'kitchen_tones': kitchen_tones, 'toy_game': toy_game,
    'phone_tones': phone_tones,
}


# ---------------------------------------------------------------- mixing

def background(rng, n, corpus):
    """What an alarm is heard over: noise, traffic, rain, wind, voices, TV, music, appliances."""
    kind = rng.choice(['noise', 'traffic', 'rain', 'wind', 'speech', 'tv', 'music', 'vacuum'],
                      p=[0.22, 0.14, 0.1, 0.1, 0.14, 0.14, 0.1, 0.06])
    if kind == 'noise':
        return coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown', 'pink']))
    if kind == 'speech':
        x = speech(rng, n, corpus)
    elif kind == 'tv':
        x = tv_babble(rng, n, corpus)
    else:
        x = {'traffic': traffic, 'rain': rain, 'wind': wind, 'music': music, 'vacuum': vacuum}[kind](rng, n)
    x = x / rms(x)
    floor = coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown']))
    return x + floor * 10 ** (-rng.uniform(10, 40) / 20)


def finish(rng, x, peak_db=None):
    """Random gain to a peak level between -45 and -1 dBFS; 16-bit samples."""
    peak = np.max(np.abs(x))
    if peak < 1e-9:
        return np.zeros(len(x), dtype=np.int16)
    if peak_db is None:
        peak_db = rng.uniform(-45, -1)
    x = x / peak * 10 ** (peak_db / 20) * 32767
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def place_event(rng, kind, n, start, length, maker=None):
    """The event's sound over [start, start+length) of an n-sample stream,
    made by maker (default: the kind's usual one)."""
    sig, gate = (maker or POSITIVE_MAKERS[kind])(rng, length)
    sig = microphone(rng, sig)
    x = np.zeros(n)
    g = np.zeros(n)
    x[start:start + length] = sig
    g[start:start + length] = gate
    return x, g, bool(np.all(gate > 0.5))


def gate_segments(g):
    on = g > 0.5
    return int(np.sum(on[1:] & ~on[:-1]) + on[0])


def sounding_level(event, gate):
    """The event's level while it sounds, so that a short beep is not buried
    by the silence around it; its whole level when the gate is never open."""
    active = event[gate > 0.5]
    return rms(active) if len(active) else rms(event)


def mix(rng, event, event_gate, n, corpus, snr_range):
    """Event over a background at a random level."""
    x = np.zeros(n)
    if rng.random() < 0.92:
        x = background(rng, n, corpus)
    if event is not None:
        level = sounding_level(event, event_gate)
        snr = rng.uniform(*snr_range)
        x = x / rms(x) * level * 10 ** (-snr / 20) if np.any(x) else x
        x = x + event
    return x


def train_positive(rng, kind, corpus):
    while True:
        cover = 1.0 if rng.random() < 0.35 else rng.uniform(0.4, 1.0)
        length = int(cover * WIN)
        start = int(rng.integers(0, WIN - length + 1))
        ev, g, steady = place_event(rng, kind, WIN, start, length)
        if kind not in PULSED or steady or gate_segments(g) >= 2:
            break
    return finish(rng, mix(rng, ev, g, WIN, corpus, (-3, 25)))


def negative_scene(rng, kind, n, corpus):
    """A negative as heard: through the room, often over a background."""
    x = negative(rng, kind, n, corpus)
    if kind == 'silence':
        if rng.random() < 0.3:
            return np.zeros(n)
        return coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown'])) * 1e-4
    x = microphone(rng, x)
    r = rng.random()
    if kind not in ('white_noise', 'pink_noise', 'brown_noise') and r < 0.4:
        bg = background(rng, n, corpus)
        x = x + bg / rms(bg) * rms(x) * 10 ** (-rng.uniform(0, 25) / 20)
    elif r < 0.8:
        bg = coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown']))
        x = x + bg / rms(bg) * rms(x) * 10 ** (-rng.uniform(5, 35) / 20)
    return x


def train_negative(rng, kind, corpus):
    x = negative_scene(rng, kind, WIN, corpus)
    if kind == 'silence':
        return finish(rng, x, rng.uniform(-96, -60))
    return finish(rng, x)


def eval_clip(rng, kind, corpus):
    if kind in POSITIVE_MAKERS:
        length = int(rng.uniform(6, 10) * SR)
        start = int(rng.uniform(0, 5) * SR)
        ev, g, _ = place_event(rng, kind, EVAL_LEN, start, length)
        return finish(rng, mix(rng, ev, g, EVAL_LEN, corpus, (0, 20)), rng.uniform(-40, -1))
    x = negative_scene(rng, kind, EVAL_LEN, corpus)
    if kind == 'silence':
        return finish(rng, x, rng.uniform(-96, -60))
    return finish(rng, x, rng.uniform(-40, -1))


# ------------------------------------------------- low-SNR set (version 9)
# An alarm as loud as the room: the event over speech, a TV, music or traffic
# at -3 to +6 dB (event's level while it sounds against the background's mean
# level, as in mix), sometimes over two such sounds at once. The usual set
# draws its ratios from -3 to 25 dB over a background that is often noise, so
# it holds few windows where the alarm has to be picked out of sounds that are
# themselves loud, structured and tonal.
LOUD_BACKGROUNDS = ('speech', 'tv', 'music', 'band_music', 'traffic')
EVAL_BACKGROUNDS = ('speech', 'tv', 'music')


def loud_background(rng, n, corpus, kinds=LOUD_BACKGROUNDS, first=None):
    """One of kinds (or first, when given) at unit level, on 30 % of the
    streams with a second one of kinds 0-10 dB below it (a TV and someone
    talking over it), over a faint noise floor."""
    def one(kind):
        if kind == 'speech':
            x = speech(rng, n, corpus)
        elif kind == 'tv':
            x = tv_babble(rng, n, corpus)
        else:
            x = {'music': music, 'band_music': band_music, 'traffic': traffic}[kind](rng, n)
        return x / rms(x)
    x = one(first or kinds[int(rng.integers(len(kinds)))])
    if rng.random() < 0.3:
        x = x + one(kinds[int(rng.integers(len(kinds)))]) * 10 ** (-rng.uniform(0, 10) / 20)
    floor = coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown']))
    x = x + floor * 10 ** (-rng.uniform(15, 40) / 20)
    return x / rms(x)


def low_snr_scene(rng, kind, n, start, length, corpus, snr_range, backgrounds, maker=None):
    """The event and its background, scaled so that the event stands snr_range
    dB over it: (event, gate, steady, background), not yet added."""
    ev, g, steady = place_event(rng, kind, n, start, length, maker)
    bg = loud_background(rng, n, corpus, backgrounds)
    return ev, g, steady, bg * sounding_level(ev, g) * 10 ** (-rng.uniform(*snr_range) / 20)


def low_snr_window(rng, kind, corpus, snr_range=(-3, 6), maker=None):
    """A training window of the low-SNR set, as its parts (event, gate,
    background). The event is placed as in train_positive; for the kinds
    with broader designs, half the windows draw one of them (broader_maker).
    maker, when given, makes the event instead (the loud negatives)."""
    maker = maker or broader_maker(rng, kind)
    while True:
        cover = 1.0 if rng.random() < 0.35 else rng.uniform(0.4, 1.0)
        length = int(cover * WIN)
        start = int(rng.integers(0, WIN - length + 1))
        ev, g, steady, bg = low_snr_scene(rng, kind, WIN, start, length, corpus, snr_range,
                                          LOUD_BACKGROUNDS, maker)
        if kind not in PULSED or steady or gate_segments(g) >= 2:
            return ev, g, bg


def train_low_snr(rng, kind, corpus, snr_range=(-3, 6)):
    ev, _, bg = low_snr_window(rng, kind, corpus, snr_range)
    return finish(rng, ev + bg)


def low_snr_eval_parts(rng, kind, corpus, snr_range=(0, 5), maker=None):
    """A held-out clip of the low-SNR set, as its parts: the usual designs only
    (what it measures is the level, not the broader designs), placed as in
    eval_clip, over speech, a TV or music. maker as in low_snr_window."""
    length = int(rng.uniform(6, 10) * SR)
    start = int(rng.uniform(0, 5) * SR)
    ev, g, _, bg = low_snr_scene(rng, kind, EVAL_LEN, start, length, corpus, snr_range,
                                 EVAL_BACKGROUNDS, maker)
    return ev, g, bg


def eval_low_snr(rng, kind, corpus, snr_range=(0, 5)):
    ev, _, bg = low_snr_eval_parts(rng, kind, corpus, snr_range)
    return finish(rng, ev + bg, rng.uniform(-40, -1))


# ------------------------------------- loud negatives (groundwork for version 10)
# The low-SNR positives taught "a tone inside music or a TV" as an alarm. The
# counterweight: tonal non-alarms placed, heard and mixed exactly as those
# positives (low_snr_window with the negative's maker), and the melodic loud
# backgrounds on their own, so that neither side of the boundary can be told
# by the background alone.
LOUD_NEG_KINDS = ('phone_ring', 'ringtone', 'electronic_ringtone', 'old_phone', 'doorbell',
                  'notification', 'appliance_beep', 'kitchen_tones', 'toy_game', 'phone_tones',
                  'band_music', 'whistling', 'kettle', 'phone_vibrating')
# Background-only windows, labelled as the background that leads: the
# negative kind and the loud_background kind it is. Band music is not among
# them: it is a kind of the set above, and its windows already are band music
# over loud backgrounds at these levels (35 % of them filling the window).
LOUD_NEG_BACKGROUNDS = {'music': 'music', 'tv_babble': 'tv'}
BACKGROUND_SHARE = 0.25       # of the set's windows, when all its kinds are made
SOUNDING_DB = 20              # a negative "sounds" within this of its loudest 10 ms


def loud_neg_counts(per_kind):
    """Windows per kind of the loud-negative set: per_kind for each tonal kind,
    and as many background-only windows in all as make BACKGROUND_SHARE of
    the set, shared out over the background kinds."""
    tonal = per_kind * len(LOUD_NEG_KINDS)
    each = int(round(BACKGROUND_SHARE / (1 - BACKGROUND_SHARE) * tonal / len(LOUD_NEG_BACKGROUNDS)))
    return {**{k: per_kind for k in LOUD_NEG_KINDS}, **{k: each for k in LOUD_NEG_BACKGROUNDS}}


def sounding_gate(x, floor_db=SOUNDING_DB):
    """Where x sounds: 10 ms frames within floor_db of its loudest one. A
    negative maker gives no gate; this one lets the ratio be taken as for the
    positives, over the event while it sounds, so that a doorbell pressed once
    is not heard far louder over the room than an alarm drawn at the same ratio."""
    hop = SR // 100
    frames = -(-len(x) // hop)
    padded = np.zeros(frames * hop)
    padded[:len(x)] = x
    level = np.sqrt(np.mean(padded.reshape(frames, hop) ** 2, axis=1))
    if level.max() <= 0:
        return np.zeros(len(x))
    on = level >= level.max() * 10 ** (-floor_db / 20)
    return np.repeat(on.astype(np.float64), hop)[:len(x)]


def gated_negative(kind):
    """The kind's negative maker as place_event calls a positive one."""
    def make(rng, n):
        x = NEGATIVE_MAKERS[kind](rng, n)
        return x, sounding_gate(x)
    return make


def loud_neg_window(rng, kind, corpus, snr_range=(-3, 6)):
    """A training window of the loud-negative set, as its parts (event, gate,
    background): a tonal negative placed, heard and mixed as low_snr_window
    does its positives; for a background kind, no event (None, None) and the
    loud background led by that kind, as low_snr_window draws it."""
    if kind in LOUD_NEG_BACKGROUNDS:
        return None, None, loud_background(rng, WIN, corpus, first=LOUD_NEG_BACKGROUNDS[kind])
    while True:
        # A sparse maker (a notification, a reminder beep) can stay silent over
        # a short stretch; such a window would be the background alone under
        # the negative's label, or, scaled to the silent event, no sound at all.
        ev, g, bg = low_snr_window(rng, kind, corpus, snr_range, gated_negative(kind))
        if g.any():
            return ev, g, bg


def loud_neg_eval_parts(rng, kind, corpus, snr_range=(0, 5)):
    """A held-out clip of the loud-negative set, as low_snr_eval_parts makes
    one (over speech, a TV or music), or the background alone."""
    if kind in LOUD_NEG_BACKGROUNDS:
        return None, None, loud_background(rng, EVAL_LEN, corpus, EVAL_BACKGROUNDS,
                                           LOUD_NEG_BACKGROUNDS[kind])
    while True:
        ev, g, bg = low_snr_eval_parts(rng, kind, corpus, snr_range, gated_negative(kind))
        if g.any():
            return ev, g, bg


def train_loud_neg(rng, kind, corpus, snr_range=(-3, 6)):
    ev, _, bg = loud_neg_window(rng, kind, corpus, snr_range)
    return finish(rng, bg if ev is None else ev + bg)


def eval_loud_neg(rng, kind, corpus, snr_range=(0, 5)):
    ev, _, bg = loud_neg_eval_parts(rng, kind, corpus, snr_range)
    return finish(rng, bg if ev is None else ev + bg, rng.uniform(-40, -1))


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
    ap.add_argument('--train-per-class', type=int, default=120,
                    help='training windows per positive kind (negative kinds get half); '
                         'loud_neg set: per tonal kind (background kinds: see loud_neg_counts)')
    ap.add_argument('--eval-per-class', type=int, default=8)
    ap.add_argument('--speech-utterances', type=int, default=160)
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--kinds', nargs='+', default=None,
                    help='make only these kinds (their manifests list only them); each kind '
                         'keeps the seeds it has in a full run, so the files can be merged with '
                         'another run of the same seed')
    ap.add_argument('--set', choices=['usual', 'low_snr', 'loud_neg'], default='usual',
                    help='low_snr: instead of the usual windows and clips, positives only, '
                         'each over loud speech, TV, music or traffic (low_snr_window, '
                         'low_snr_eval_parts), from streams of their own; files low_KIND_NNNN.wav. '
                         'loud_neg: tonal negatives mixed as the low_snr positives, and the '
                         'melodic loud backgrounds alone (loud_neg_window, loud_neg_eval_parts), '
                         'from streams of their own; files loud_KIND_NNNN.wav')
    ap.add_argument('--train-snr', type=float, nargs=2, default=(-3.0, 6.0), metavar=('LO', 'HI'),
                    help='low_snr and loud_neg sets: event over background of the training windows, dB')
    ap.add_argument('--eval-snr', type=float, nargs=2, default=(0.0, 5.0), metavar=('LO', 'HI'),
                    help='low_snr and loud_neg sets: event over background of the held-out clips, dB')
    args = ap.parse_args()
    for lo, hi in (args.train_snr, args.eval_snr):
        if not lo <= hi:
            ap.error('an SNR range is LO HI with LO <= HI')

    kinds = list(POSITIVES) + list(NEGATIVES)
    unknown = set(args.kinds or []) - set(kinds)
    if unknown:
        ap.error(f'unknown kinds: {sorted(unknown)}')
    # Separate streams (and separate speech) for training and evaluation, so the
    # evaluation clips are never seen in training.
    root = np.random.SeedSequence(args.seed)
    # Each added set's streams are spawned after those of the sets before it,
    # which keep the seeds they always had.
    (s_train, s_eval, s_sp_train, s_sp_eval, s_low_train, s_low_eval,
     s_loud_train, s_loud_eval) = root.spawn(8)
    if args.set == 'low_snr':
        s_train, s_eval = s_low_train, s_low_eval
    elif args.set == 'loud_neg':
        s_train, s_eval = s_loud_train, s_loud_eval
    loud_counts = loud_neg_counts(args.train_per_class)
    sp_train = make_speech_corpus(np.random.default_rng(s_sp_train), args.speech_utterances,
                                  os.path.join(args.out, 'speech_train'))
    sp_eval = make_speech_corpus(np.random.default_rng(s_sp_eval), max(20, args.speech_utterances // 4),
                                 os.path.join(args.out, 'speech_eval'))

    jobs = []
    for part, seq, count in (('train', s_train, args.train_per_class),
                             ('eval', s_eval, args.eval_per_class)):
        os.makedirs(os.path.join(args.out, part), exist_ok=True)
        for kind, kseq in zip(kinds, seq.spawn(len(kinds))):
            if args.kinds and kind not in args.kinds:
                continue
            if args.set == 'low_snr' and kind not in POSITIVES:
                continue
            if args.set == 'loud_neg' and kind not in loud_counts:
                continue
            # Negatives are many kinds that share one answer (no report); half
            # as many windows each keeps the two sides about equal in number.
            each = count if part == 'eval' or kind in POSITIVES else count // 2
            if args.set == 'loud_neg' and part == 'train':
                each = loud_counts[kind]
            jobs.append((args.out, part, kind, kseq, each))
    global _CORPORA, _SETTINGS
    _CORPORA = {'train': sp_train, 'eval': sp_eval}
    _SETTINGS = {'set': args.set, 'train_snr': tuple(args.train_snr), 'eval_snr': tuple(args.eval_snr)}
    with multiprocessing.Pool(args.jobs) as pool:
        done = pool.map(make_kind, jobs, chunksize=1)
    write_manifests(args.out, jobs, done)


def write_manifests(out, jobs, done):
    """train/ and eval/ manifests: the rows of every job (out, part, ...), in job order."""
    for part in ('train', 'eval'):
        with open(os.path.join(out, part, 'manifest.csv'), 'w', newline='') as f:
            w = csv.writer(f)
            w.writerow(['file', 'kind', 'target', 'reportable'])
            for job, rows in zip(jobs, done):
                if job[1] == part:
                    w.writerows(rows)


_CORPORA = {}
_SETTINGS = {'set': 'usual'}


def make_kind(job):
    out, part, kind, kseq, count = job
    labels = {**POSITIVES, **NEGATIVES}
    corpus = _CORPORA[part]
    which = _SETTINGS['set']
    prefix = {'usual': '', 'low_snr': 'low_', 'loud_neg': 'loud_'}[which]
    rows = []
    # One generator per file, so that a file already written by an interrupted
    # run is the one this run would write, and can be kept.
    for i, iseq in enumerate(kseq.spawn(count)):
        name = f'{prefix}{kind}_{i:04d}.wav'
        rows.append((name, kind, labels[kind], int(kind in POSITIVES)))
        path = os.path.join(out, part, name)
        if os.path.exists(path):
            continue
        rng = np.random.default_rng(iseq)
        if which == 'low_snr':
            x = (train_low_snr(rng, kind, corpus, _SETTINGS['train_snr']) if part == 'train'
                 else eval_low_snr(rng, kind, corpus, _SETTINGS['eval_snr']))
        elif which == 'loud_neg':
            x = (train_loud_neg(rng, kind, corpus, _SETTINGS['train_snr']) if part == 'train'
                 else eval_loud_neg(rng, kind, corpus, _SETTINGS['eval_snr']))
        elif part == 'train':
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
