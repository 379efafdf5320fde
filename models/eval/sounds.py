#!/usr/bin/python3
"""Sound evaluation clips with ground truth for sound-run.

Positives are alarms and sirens drawn here from oscillators, envelopes and
filters (smoke and CO alarm rhythms, fire bells, alarm clocks, buzzers, wailing,
yelping, two-tone, mechanical and air-horn sirens, with Doppler and distance),
mixed at a chosen SNR over traffic, rain, wind, speech, TV babble or music, with
room reverberation. Negatives are everyday sounds that share something with an
alarm (phone rings, ringtones, doorbells, appliance beeps, birds, barks, knocks,
vacuum cleaners, speech, music). Recordings from Debian's sound-theme packages
join both sides, each by what it really is.

    sounds.py OUT_DIR [--seed N] [--count N]

Writes OUT_DIR/NAME.wav (16 kHz mono, 16 bit) and OUT_DIR/truth.json. Every clip
is one engine window long (80512 samples) or two (160672), so the windows the
engine analyses are known without a pad.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
from scipy import signal

SR = 16000
ONE = 80512            # one analysis window of the engine
TWO = 80160 + 80512    # two consecutive windows

ALARM = "alarm"
SIREN = "siren"
NEGATIVE = "negative"

# The label texts as the engine's label file gives them.
SMOKE = "Smoke detector, smoke alarm"
FIRE = "Fire alarm"
CLOCK = "Alarm clock"
BUZZER = "Buzzer"
SIREN_L = "Siren"
POLICE = "Police car (siren)"
AMBULANCE = "Ambulance (siren)"
FIRE_ENGINE = "Fire engine, fire truck (siren)"
CIVIL = "Civil defense siren"
DOG = "Dog"

# Recordings from installed Debian packages, by what each really is. Only these
# are used; anything else a package ships is left out.
RECORDINGS = {
    # package sound-theme-freedesktop
    "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga": (ALARM, CLOCK),
    "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga": (NEGATIVE, "phone ring"),
    "/usr/share/sounds/freedesktop/stereo/phone-outgoing-calling.oga": (NEGATIVE, "phone ringback"),
    "/usr/share/sounds/freedesktop/stereo/phone-outgoing-busy.oga": (NEGATIVE, "phone busy tone"),
    "/usr/share/sounds/freedesktop/stereo/message-new-instant.oga": (NEGATIVE, "message sound"),
    "/usr/share/sounds/freedesktop/stereo/message.oga": (NEGATIVE, "message sound"),
    "/usr/share/sounds/freedesktop/stereo/bell.oga": (NEGATIVE, "UI bell"),
    "/usr/share/sounds/freedesktop/stereo/complete.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/dialog-warning.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/dialog-information.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/service-login.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/service-logout.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/device-added.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/suspend-error.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/window-attention.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/camera-shutter.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/audio-volume-change.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/screen-capture.oga": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/freedesktop/stereo/trash-empty.oga": (NEGATIVE, "UI sound"),
    # package oxygen-sounds
    "/usr/share/sounds/Oxygen-Im-Phone-Ring.ogg": (NEGATIVE, "phone ring"),
    "/usr/share/sounds/Oxygen-Im-New-Mail.ogg": (NEGATIVE, "message sound"),
    "/usr/share/sounds/Oxygen-Im-Message-In.ogg": (NEGATIVE, "message sound"),
    "/usr/share/sounds/Oxygen-Im-Sms.ogg": (NEGATIVE, "message sound"),
    "/usr/share/sounds/Oxygen-Sys-App-Error-Critical.ogg": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/Oxygen-Sys-Warning.ogg": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/Oxygen-Sys-Log-In.ogg": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/Oxygen-Sys-Trash-Emptied.ogg": (NEGATIVE, "UI sound"),
    "/usr/share/sounds/Oxygen-Im-Contact-In.ogg": (NEGATIVE, "UI sound"),
}

SENTENCES = [
    "The delivery should arrive some time this afternoon, so please keep an eye on the door.",
    "Did you remember to water the tomatoes before we left for the weekend?",
    "I think the meeting moved to Thursday, but nobody told the people upstairs.",
    "Turn left after the bakery and you will see the blue house on the corner.",
    "We are out of milk again, could you pick some up on the way home?",
    "The forecast says rain until Sunday, then a few bright days after that.",
    "She told me the train was late because of works on the line near the river.",
    "Put the keys in the bowl by the window so we do not lose them again.",
    "Tonight on the programme, a look at the city's oldest markets and the people who run them.",
    "And the score is tied with ten minutes left to play in the second half.",
]
VOICES = ["en-us", "en-gb", "en-us+f2", "en-gb+f3", "en-us+m3", "de", "fr", "es", "en-gb-x-rp+f4", "nl"]


# ---------------------------------------------------------------- building blocks

def t_axis(n):
    return np.arange(n) / SR


def tone(freq, n, harmonics=(1.0,), phase=0.0):
    """A sum of harmonics of a (possibly time-varying) frequency."""
    freq = np.broadcast_to(np.asarray(freq, dtype=np.float64), (n,))
    ph = 2 * np.pi * np.cumsum(freq) / SR + phase
    out = np.zeros(n)
    for k, a in enumerate(harmonics, start=1):
        if a:
            out += a * np.sin(k * ph) * (k * freq < SR / 2 - 200)
    return out


def square_ish(freq, n, brightness=0.6):
    return tone(freq, n, [1.0, 0, brightness / 3, 0, brightness ** 2 / 5, 0, brightness ** 3 / 7])


def gate(n, on, off, ramp=0.004, start=0.0, count=None, gap=0.0):
    """On/off envelope: `count` pulses of `on` seconds `off` apart, then `gap`, repeating."""
    env = np.zeros(n)
    period = (on + off) * (count or 1) + (gap if count else 0)
    t = start
    while t < n / SR:
        for k in range(count or 1):
            a = int((t + k * (on + off)) * SR)
            b = int((t + k * (on + off) + on) * SR)
            if a >= n:
                break
            env[max(a, 0):min(b, n)] = 1.0
        t += period if count else on + off
    r = max(1, int(ramp * SR))
    kernel = np.ones(r) / r
    return np.convolve(env, kernel, mode="same")


def decay_env(n, onsets, tau):
    env = np.zeros(n)
    for o in onsets:
        a = int(o * SR)
        if 0 <= a < n:
            env[a:] += np.exp(-np.arange(n - a) / (tau * SR))
    return env


def band(x, lo, hi, order=4):
    lo, hi = max(lo, 20), min(hi, SR / 2 - 100)
    sos = signal.butter(order, [lo, hi], btype="band", fs=SR, output="sos")
    return signal.sosfilt(sos, x)


def lowpass(x, f, order=4):
    return signal.sosfilt(signal.butter(order, min(f, SR / 2 - 100), fs=SR, output="sos"), x)


def highpass(x, f, order=4):
    return signal.sosfilt(signal.butter(order, f, btype="high", fs=SR, output="sos"), x)


def norm(x):
    p = np.sqrt(np.mean(x ** 2)) + 1e-12
    return x / p


def active_power(x):
    """Mean power over the 20 ms frames within 30 dB of the loudest one."""
    f = 320
    frames = x[: len(x) // f * f].reshape(-1, f)
    p = (frames ** 2).mean(axis=1)
    keep = p >= p.max() * 1e-3
    return float(p[keep].mean()) if keep.any() else 1e-12


def reverb(rng, x, rt60):
    """A room: exponentially decaying noise with early reflections."""
    n = int(rt60 * SR)
    ir = rng.standard_normal(n) * np.exp(-6.9 * np.arange(n) / n)
    ir = lowpass(ir, rng.uniform(3000, 7000), 2)
    ir[0] = 0
    for _ in range(6):
        ir[int(rng.uniform(0.002, 0.03) * SR)] += rng.uniform(0.3, 0.8)
    ir = np.concatenate([[1.0], ir * rng.uniform(0.15, 0.4)])
    y = signal.fftconvolve(x, ir)[: len(x)]
    return y


def doppler(rng, x, speed, closest, t0):
    """A source passing on a straight road: delay and level follow its distance."""
    n = len(x)
    t = t_axis(n)
    dist = np.sqrt(closest ** 2 + (speed * (t - t0)) ** 2)
    delay = dist / 343.0
    src_t = t - (delay - delay.min())
    y = np.interp(src_t * SR, np.arange(n), x, left=0, right=0)
    y *= closest / dist
    # air and obstacles take the highs first as it goes away
    far = lowpass(y, 2500)
    w = np.clip((dist - closest) / 150, 0, 0.8)
    return y * (1 - w) + far * w


def distant(x, metres):
    """Level and treble fall with distance."""
    y = lowpass(x, max(1500, 9000 - metres * 40), 2)
    return y / max(1.0, metres / 10)


# ---------------------------------------------------------------- speech from espeak-ng

class Speech:
    def __init__(self, rng, tmp):
        self.rng, self.tmp, self.cache = rng, tmp, {}

    def get(self, i):
        i %= len(SENTENCES) * len(VOICES)
        if i not in self.cache:
            text, voice = SENTENCES[i % len(SENTENCES)], VOICES[i % len(VOICES)]
            path = os.path.join(self.tmp, f"s{i}.wav")
            speed = 140 + (i * 37) % 60
            subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", path, text], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.cache[i] = read_any(path)
        return self.cache[i]

    def stream(self, n, voices=1):
        out = np.zeros(n)
        for _ in range(voices):
            pos = int(self.rng.uniform(0, 0.5) * SR)
            while pos < n:
                s = self.get(int(self.rng.integers(0, 1000)))
                m = min(len(s), n - pos)
                out[pos:pos + m] += s[:m]
                pos += m + int(self.rng.uniform(0.2, 0.8) * SR)
        return out


def read_any(path):
    """Any file ffmpeg reads, as 16 kHz mono floats."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", str(SR), "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.int16).astype(np.float64) / 32768.0


# ---------------------------------------------------------------- backgrounds

def bg_traffic(rng, n, _):
    x = np.cumsum(rng.standard_normal(n))
    x = highpass(x - x.mean(), 30)
    x = lowpass(x, 900)
    hum = tone(rng.uniform(30, 60) * (1 + 0.1 * np.sin(2 * np.pi * 0.1 * t_axis(n))), n, [1, 0.5, 0.3])
    y = norm(x) + 0.3 * hum
    for _ in range(rng.integers(1, 4)):  # cars passing
        c = rng.uniform(0, n / SR)
        env = np.exp(-((t_axis(n) - c) / rng.uniform(0.8, 2.0)) ** 2)
        y += 2.0 * env * norm(band(rng.standard_normal(n), 200, 3000))
    return y


def bg_rain(rng, n, _):
    y = 0.6 * norm(highpass(rng.standard_normal(n), 1500))
    drops = np.zeros(n)
    idx = rng.integers(0, n, int(n / SR * rng.uniform(200, 800)))
    drops[idx] = rng.uniform(-1, 1, len(idx))
    y += norm(band(drops, 1000, 7000, 2))
    return y


def bg_wind(rng, n, _):
    x = lowpass(rng.standard_normal(n), rng.uniform(300, 800))
    gust = 1 + 0.8 * lowpass(rng.standard_normal(n), 0.5, 2) * 40
    return norm(x * np.clip(gust, 0.2, 3))


def bg_speech(rng, n, speech):
    return norm(speech.stream(n) + 1e-4 * rng.standard_normal(n))


def bg_tv(rng, n, speech):
    y = speech.stream(n, voices=3)
    y = band(y, 250, 5000, 2) + 0.3 * norm(music(rng, n)) * np.std(y)
    return norm(y)


def music(rng, n, tempo=None):
    """A few bars of chords, a bass line and a drum."""
    tempo = tempo or rng.uniform(80, 140)
    beat = 60 / tempo
    root = rng.uniform(110, 220)
    prog = [[0, 4, 7], [5, 9, 12], [7, 11, 14], [-3, 0, 4]]
    y = np.zeros(n)
    t = 0.0
    k = 0
    while t < n / SR:
        chord = prog[k % 4]
        a, b = int(t * SR), min(n, int((t + 4 * beat) * SR))
        m = b - a
        for st in chord:
            f = root * 2 ** (st / 12)
            y[a:b] += 0.3 * tone(f, m, [1, 0.4, 0.2, 0.1]) * np.exp(-np.arange(m) / (1.5 * SR))
        for j in range(4):
            s = int((t + j * beat) * SR)
            if s < n:
                m2 = min(n - s, int(0.25 * SR))
                y[s:s + m2] += 0.5 * tone(root / 2 * 2 ** (chord[0] / 12), m2, [1, 0.5]) * np.exp(-np.arange(m2) / (0.1 * SR))
                kick = np.sin(2 * np.pi * 60 * np.arange(m2) / SR * np.exp(-np.arange(m2) / (0.05 * SR)))
                y[s:s + m2] += 0.8 * kick * np.exp(-np.arange(m2) / (0.08 * SR))
                hat = int((t + j * beat + beat / 2) * SR)
                if hat < n:
                    m3 = min(n - hat, int(0.05 * SR))
                    y[hat:hat + m3] += 0.15 * highpass(rng.standard_normal(m3), 6000, 2) * np.exp(-np.arange(m3) / (0.01 * SR))
        t += 4 * beat
        k += 1
    return y


def bg_music(rng, n, _):
    return norm(music(rng, n))


BACKGROUNDS = {"traffic": bg_traffic, "rain": bg_rain, "wind": bg_wind, "speech": bg_speech, "tv": bg_tv,
               "music": bg_music}


# ---------------------------------------------------------------- alarms

def smoke(rng, n, pattern):
    f = rng.uniform(2700, 4300)
    warble = 1 + 0.004 * np.sin(2 * np.pi * rng.uniform(5, 30) * t_axis(n))
    x = square_ish(f * warble, n, rng.uniform(0.2, 0.8))
    # a piezo rings up and keeps singing a moment after it is cut
    start = rng.uniform(0, 1.5)
    if pattern == "T3":
        env = gate(n, 0.5, 0.5, start=start, count=3, gap=1.0)
    elif pattern == "T4":
        env = gate(n, 0.1, 0.1, start=start, count=4, gap=rng.uniform(1.0, 5.0))
    elif pattern == "fast":
        env = gate(n, rng.uniform(0.08, 0.2), rng.uniform(0.08, 0.2), start=start)
    else:
        env = gate(n, n / SR, 0.0, start=start * 0.3)
    ring = signal.lfilter([1.0], [1, -0.995], env) * (1 - 0.995)
    return x * np.clip(env + 0.3 * ring, 0, 1)


def fire_bell(rng, n, _):
    strike = rng.uniform(12, 22)
    base = rng.uniform(700, 1300)
    partials = [1.0, 2.76, 5.4, 8.93]
    onsets = np.arange(rng.uniform(0, 0.5), n / SR, 1 / strike)
    env = decay_env(n, onsets, 0.06)
    x = sum(a * tone(base * p, n) for a, p in zip([1, 0.6, 0.4, 0.2], partials))
    return x * np.minimum(env, 2.0)


def fire_sounder(rng, n, _):
    kind = rng.choice(["whoop", "alternate", "slow"])
    t = t_axis(n)
    if kind == "whoop":
        period = rng.uniform(0.8, 1.5)
        f = 500 + 700 * ((t % period) / period)
        env = ((t % period) < period * 0.85).astype(float)
    elif kind == "alternate":
        f = np.where((t // 0.25) % 2 == 0, 800.0, 970.0)
        env = np.ones(n)
    else:
        f = np.full(n, rng.uniform(850, 1000))
        env = gate(n, 0.5, 0.5)
    return square_ish(f, n, 0.7) * env


def clock_beeps(rng, n, _):
    f = rng.uniform(2000, 4200)
    x = square_ish(f, n, rng.uniform(0.3, 0.9))
    per = rng.integers(2, 5)
    return x * gate(n, 0.07, 0.07, start=rng.uniform(0, 0.6), count=per, gap=rng.uniform(0.4, 0.8))


def clock_bell(rng, n, _):
    onsets = np.arange(rng.uniform(0, 0.5), n / SR, 1 / rng.uniform(16, 28))
    a = rng.uniform(1800, 2600)
    x = tone(a, n, [1, 0.3]) * decay_env(n, onsets[::2], 0.05) + \
        tone(a * 1.19, n, [1, 0.3]) * decay_env(n, onsets[1::2], 0.05)
    click = decay_env(n, onsets, 0.002) * rng.standard_normal(n)
    return x + 0.3 * click


def clock_melody(rng, n, _):
    notes = [0, 4, 7, 12, 7, 4] if rng.random() < 0.5 else [0, 2, 4, 5, 7, 9, 11, 12]
    root = rng.uniform(600, 1200)
    step = rng.uniform(0.12, 0.22)
    y = np.zeros(n)
    t, k = rng.uniform(0, 0.3), 0
    while t < n / SR:
        a = int(t * SR)
        m = min(n - a, int(step * SR * 0.9))
        f = root * 2 ** (notes[k % len(notes)] / 12)
        y[a:a + m] += tone(f, m, [1, 0.5, 0.25]) * np.exp(-np.arange(m) / (0.08 * SR))
        k += 1
        t += step + (0.6 if k % len(notes) == 0 else 0)
    return y


def buzzer(rng, n, _):
    f = rng.uniform(90, 420)
    saw = signal.sawtooth(2 * np.pi * np.cumsum(np.full(n, f)) / SR)
    x = lowpass(saw + 0.3 * np.sign(np.sin(2 * np.pi * np.cumsum(np.full(n, 2 * f)) / SR)), 6000)
    if rng.random() < 0.5:
        return x * gate(n, rng.uniform(0.3, 1.0), rng.uniform(0.2, 0.6), start=rng.uniform(0, 0.3))
    return x * gate(n, n / SR, 0, start=rng.uniform(0, 0.5))


# ---------------------------------------------------------------- sirens

def wail(rng, n, variant):
    t = t_axis(n)
    if variant == "slow":
        lo, hi, period = rng.uniform(350, 450), rng.uniform(1500, 1800), rng.uniform(7, 12)
    else:
        lo, hi, period = rng.uniform(500, 700), rng.uniform(1300, 1600), rng.uniform(2.5, 6)
    u = 0.5 - 0.5 * np.cos(2 * np.pi * (t / period + rng.uniform(0, 1)))
    f = lo + (hi - lo) * u
    return tone(f, n, [1, 0.5, 0.3, 0.15, 0.1])


def yelp(rng, n, _):
    t = t_axis(n)
    period = rng.uniform(0.2, 0.4)
    u = (t % period) / period
    f = 650 + 800 * np.where(u < 0.5, u * 2, 2 - u * 2)
    return tone(f, n, [1, 0.4, 0.25, 0.1])


def hilo(rng, n, _):
    t = t_axis(n)
    a, b = rng.choice([(960, 770), (435, 580), (1000, 800), (660, 550)])
    half = rng.uniform(0.4, 0.7)
    f = np.where((t // half) % 2 == 0, a, b).astype(float)
    f = signal.lfilter([0.02], [1, -0.98], f, zi=[f[0] * 0.98])[0]
    return square_ish(f, n, 0.5)


def mechanical(rng, n, _):
    # a rotor chopping air: a harsh tone whose pitch follows the motor
    t = t_axis(n)
    run = rng.uniform(3, 8)
    f = rng.uniform(300, 500) + rng.uniform(500, 900) * np.clip(np.sin(np.pi * np.clip(t / run, 0, 1)), 0, 1)
    x = tone(f, n, [1, 0.7, 0.5, 0.35, 0.25, 0.15])
    x *= 1 + 0.3 * np.sin(2 * np.pi * f * 0.25 * t)
    return x + 0.1 * norm(band(rng.standard_normal(n), 300, 3000)) * np.std(x)


def air_horn(rng, n, _):
    base = rng.uniform(220, 320)
    x = sum(square_ish(base * r, n, 0.8) for r in (1.0, 1.26, 1.5))
    return x * gate(n, rng.uniform(0.5, 1.2), rng.uniform(0.2, 0.5), start=rng.uniform(0, 0.4))


# ---------------------------------------------------------------- negatives

def phone_ring(rng, n, _):
    f1 = rng.uniform(400, 500)
    x = tone(f1, n, [1, 0.5]) + tone(f1 * 1.25, n, [1, 0.3])
    trem = 0.5 + 0.5 * np.sign(np.sin(2 * np.pi * rng.uniform(15, 25) * t_axis(n)))
    return x * trem * gate(n, rng.uniform(0.8, 2.0), rng.uniform(2.0, 4.0), start=rng.uniform(0, 1.5))


def ringtone(rng, n, _):
    y = clock_melody(rng, n, None)
    return y * gate(n, rng.uniform(1.5, 3), rng.uniform(1, 2), start=rng.uniform(0, 1))


def doorbell(rng, n, _):
    a = rng.uniform(600, 900)
    t0 = rng.uniform(0.3, 2.5)
    x = tone(a, n, [1, 0.2, 0.1]) * decay_env(n, [t0], 0.8) + tone(a * 0.8, n, [1, 0.2]) * decay_env(n, [t0 + 0.6], 1.0)
    return x


def appliance_beeps(rng, n, _):
    f = rng.uniform(1800, 4000)
    count = rng.integers(1, 4)
    start = rng.uniform(0.2, 3.0)
    return square_ish(f, n, 0.4) * gate(n, rng.uniform(0.15, 0.4), 0.2, start=start, count=count, gap=100)


def bird(rng, n, _):
    y = np.zeros(n)
    t = rng.uniform(0, 0.5)
    while t < n / SR:
        m = int(rng.uniform(0.05, 0.2) * SR)
        a = int(t * SR)
        m = min(m, n - a)
        f0, f1 = rng.uniform(2000, 6000), rng.uniform(2000, 7000)
        f = np.linspace(f0, f1, m) * (1 + 0.05 * np.sin(2 * np.pi * rng.uniform(20, 60) * np.arange(m) / SR))
        y[a:a + m] += tone(f, m, [1, 0.2]) * np.hanning(m)
        t += rng.uniform(0.1, 0.8)
    return y


def dog_bark(rng, n, _):
    y = np.zeros(n)
    t = rng.uniform(0, 0.8)
    while t < n / SR - 0.3:
        m = int(rng.uniform(0.12, 0.25) * SR)
        a = int(t * SR)
        f0 = rng.uniform(350, 700)
        f = f0 * np.linspace(1.3, 0.7, m)
        src = signal.sawtooth(2 * np.pi * np.cumsum(f) / SR) + 0.5 * rng.standard_normal(m)
        env = np.exp(-np.arange(m) / (0.06 * SR)) * (1 - np.exp(-np.arange(m) / (0.005 * SR)))
        v = sum(band(src, fc * 0.8, fc * 1.2, 2) for fc in (rng.uniform(500, 800), rng.uniform(1200, 1800), 2800))
        y[a:a + m] += v * env
        t += rng.uniform(0.3, 1.2)
    return y


def knock(rng, n, _):
    y = np.zeros(n)
    t0 = rng.uniform(0.2, 2.0)
    onsets = [t0 + k * rng.uniform(0.15, 0.25) for k in range(rng.integers(2, 6))]
    if rng.random() < 0.5:
        onsets += [o + 2.0 for o in onsets]
    imp = decay_env(n, onsets, 0.003) * rng.standard_normal(n)
    y = band(imp, 80, 600, 2) * 3 + band(imp, 1000, 3000, 2)
    return y


def vacuum(rng, n, _):
    f = rng.uniform(180, 320)
    whine = tone(f * (1 + 0.01 * np.sin(2 * np.pi * 0.3 * t_axis(n))), n, [0.3, 0.2, 0.2, 0.1, 0.3, 0.1, 0.2])
    noise = norm(band(rng.standard_normal(n), 300, 6000))
    return whine * 2 + noise


def neg_speech(rng, n, speech):
    return speech.stream(n)


def neg_music(rng, n, _):
    return music(rng, n)


# name: (function, variant, family, class, weight)
POSITIVES = [
    ("smoke-T3", smoke, "T3", ALARM, SMOKE, 4),
    ("smoke-T4", smoke, "T4", ALARM, SMOKE, 3),
    ("smoke-continuous", smoke, "continuous", ALARM, SMOKE, 2),
    ("smoke-fast", smoke, "fast", ALARM, SMOKE, 2),
    ("fire-bell", fire_bell, None, ALARM, FIRE, 2),
    ("fire-sounder", fire_sounder, None, ALARM, FIRE, 2),
    ("clock-beeps", clock_beeps, None, ALARM, CLOCK, 3),
    ("clock-bell", clock_bell, None, ALARM, CLOCK, 2),
    ("clock-melody", clock_melody, None, ALARM, CLOCK, 1),
    ("buzzer", buzzer, None, ALARM, BUZZER, 2),
    ("siren-wail", wail, "fast", SIREN, SIREN_L, 3),
    ("siren-slow-wail", wail, "slow", SIREN, CIVIL, 2),
    ("siren-yelp", yelp, None, SIREN, POLICE, 3),
    ("siren-hilo", hilo, None, SIREN, AMBULANCE, 3),
    ("siren-mechanical", mechanical, None, SIREN, FIRE_ENGINE, 2),
    ("siren-air-horn", air_horn, None, SIREN, FIRE_ENGINE, 1),
]
NEGATIVES = [
    ("phone-ring", phone_ring, "phone ring"), ("ringtone", ringtone, "ringtone"), ("doorbell", doorbell, "doorbell"),
    ("appliance-beeps", appliance_beeps, "appliance beeps"), ("bird", bird, "birds"), ("dog-bark", dog_bark, "dog bark"),
    ("knock", knock, "knock"), ("vacuum", vacuum, "vacuum cleaner"), ("speech", neg_speech, "speech"),
    ("music", neg_music, "music"),
]


# ---------------------------------------------------------------- clips

def mix(rng, event, background, snr_db, rt60):
    if rt60 > 0:
        event = reverb(rng, event, rt60)
    e = event / math.sqrt(active_power(event))
    b = background / (math.sqrt(np.mean(background ** 2)) + 1e-12)
    y = e * 10 ** (snr_db / 20) + b
    peak = np.max(np.abs(y)) + 1e-12
    return y / peak * 10 ** (rng.uniform(-24, -2) / 20)


def write_wav(path, x):
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(pcm.tobytes())


def fit(x, n, rng):
    """Loops or cuts a recording to n samples, starting somewhere in the first second."""
    lead = int(rng.uniform(0, 1.0) * SR)
    out = np.zeros(n)
    pos = lead
    while pos < n:
        m = min(len(x), n - pos)
        out[pos:pos + m] += x[:m]
        pos += m + int(rng.uniform(0.3, 1.5) * SR)
    return out


def make_all(out_dir, seed, count):
    rng = np.random.default_rng(seed)
    os.makedirs(out_dir, exist_ok=True)
    clips = []
    with tempfile.TemporaryDirectory() as tmp:
        speech = Speech(rng, tmp)
        bg_names = sorted(BACKGROUNDS)
        weights = np.array([p[5] for p in POSITIVES], float)
        n_pos = int(count * 0.55)
        n_neg = count - n_pos
        snrs = [20, 15, 10, 5, 0, -5]
        for i in range(n_pos):
            name, fn, variant, family, cls, _ = POSITIVES[rng.choice(len(POSITIVES), p=weights / weights.sum())]
            n = TWO if rng.random() < 0.4 else ONE
            event = fn(rng, n, variant)
            how = "near"
            if family == SIREN and rng.random() < 0.5:
                event = doppler(rng, event, rng.uniform(8, 25), rng.uniform(10, 60), rng.uniform(0.3, 0.7) * n / SR)
                how = "passing"
            elif family == SIREN and rng.random() < 0.5:
                event = distant(event, rng.uniform(50, 300))
                how = "distant"
            bgn = bg_names[i % len(bg_names)]
            bg = BACKGROUNDS[bgn](rng, n, speech)
            snr = snrs[i % len(snrs)] if i % len(snrs) != 5 or rng.random() < 0.5 else 10
            rt60 = float(rng.choice([0.0, 0.25, 0.5, 0.8]))
            clip = mix(rng, event, bg, snr, rt60)
            fname = f"pos-{i:03d}-{name}.wav"
            write_wav(os.path.join(out_dir, fname), clip)
            clips.append({"file": fname, "kind": "positive", "design": name, "family": family, "class": cls,
                          "snr_db": snr, "background": bgn, "rt60": rt60, "source": how, "windows": 2 if n == TWO else 1})
        recordings = [p for p in sorted(RECORDINGS) if os.path.exists(p)]
        for path in recordings:
            family, what = RECORDINGS[path]
            raw = read_any(path)
            bgn = bg_names[len(clips) % len(bg_names)]
            bg = BACKGROUNDS[bgn](rng, ONE, speech)
            snr = int(rng.choice([10, 15, 20]))
            clip = mix(rng, fit(raw, ONE, rng), bg, snr, 0.0)
            base = os.path.splitext(os.path.basename(path))[0]
            fname = f"rec-{base}.wav"
            write_wav(os.path.join(out_dir, fname), clip)
            entry = {"file": fname, "kind": "positive" if family != NEGATIVE else "negative", "design": "recording",
                     "recording": path, "package": package_of(path), "snr_db": snr, "background": bgn, "rt60": 0.0,
                     "windows": 1}
            if family == NEGATIVE:
                entry.update({"family": NEGATIVE, "class": None, "what": what})
            else:
                entry.update({"family": family, "class": what})
            clips.append(entry)
        for i in range(max(0, n_neg - len(recordings))):
            name, fn, what = NEGATIVES[i % len(NEGATIVES)]
            n = ONE
            event = fn(rng, n, speech)
            bgn = bg_names[(i * 7) % len(bg_names)]
            quiet = rng.random() < 0.3  # some negatives alone in a quiet room
            bg = BACKGROUNDS[bgn](rng, n, speech) if not quiet else rng.standard_normal(n)
            snr = float(rng.choice([5, 10, 15, 20])) if not quiet else 30.0
            clip = mix(rng, event, bg, snr, float(rng.choice([0.0, 0.3, 0.6])))
            fname = f"neg-{i:03d}-{name}.wav"
            write_wav(os.path.join(out_dir, fname), clip)
            clips.append({"file": fname, "kind": "negative", "design": name, "family": NEGATIVE, "class": None,
                          "what": what, "snr_db": snr, "background": bgn if not quiet else "quiet", "windows": 1})
    with open(os.path.join(out_dir, "truth.json"), "w") as f:
        json.dump({"seed": seed, "rate": SR, "window_samples": ONE, "clips": clips}, f, indent=1)
    return clips


def package_of(path):
    out = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True).stdout
    return out.split(":")[0] if out else None


# ---------------------------------------------------------------- the hard sample

def alarms_hard(path, seed):
    """30 s: a ringtone and speech, a 4 kHz T4 alarm under music, a slow wail.
    Returns the timeline lines."""
    rng = np.random.default_rng(seed)
    n = 30 * SR
    with tempfile.TemporaryDirectory() as tmp:
        speech = Speech(rng, tmp)
        y = 0.02 * norm(bg_traffic(rng, n, None))
        a, b = int(0.5 * SR), int(9.5 * SR)
        talk = speech.stream(b - a)
        y[a:b] += 0.08 * norm(talk)
        ring = ringtone(rng, b - a, None)
        y[a:b] += 0.06 * ring / np.sqrt(active_power(ring))
        a, b = int(10.3 * SR), int(19.8 * SR)
        m = b - a
        beep = square_ish(4000.0, m, 0.4) * gate(m, 0.1, 0.1, count=4, gap=1.2)
        y[a:b] += 0.1 * reverb(rng, beep, 0.4) / np.sqrt(active_power(beep))
        y[int(9.8 * SR):int(20.3 * SR)] += 0.1 * norm(music(rng, int(20.3 * SR) - int(9.8 * SR)))
        a = int(20.3 * SR)
        m = n - a
        y[a:] += 0.12 * norm(distant(wail(np.random.default_rng(seed + 1), m, "slow"), 60))
    write_wav(path, y / np.max(np.abs(y)) * 0.7)
    return ["0.5 9.5 speech", "0.5 9.5 ringtone", "9.8 20.3 music", "10.3 19.8 smoke_alarm", "20.3 30.0 siren"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out_dir", nargs="?")
    ap.add_argument("--seed", type=int, default=13)
    ap.add_argument("--count", type=int, default=210, help="number of clips (default 210)")
    ap.add_argument("--alarms-hard", metavar="WAV", help="write the 30-s hard sample instead (and its .txt)")
    a = ap.parse_args()
    if a.alarms_hard:
        lines = alarms_hard(a.alarms_hard, a.seed)
        with open(os.path.splitext(a.alarms_hard)[0] + ".txt", "w") as f:
            f.write("\n".join(lines) + "\n")
        return 0
    if not a.out_dir:
        ap.error("OUT_DIR is needed")
    clips = make_all(a.out_dir, a.seed, a.count)
    print(f"{len(clips)} clips in {a.out_dir}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
