#!/usr/bin/python3
"""Generates the sample inputs of the host runners; seeded, so a run reproduces them.

    /usr/bin/python3 samples/make_samples.py [--out DIR] [--only video|sound]

Writes into samples/ (or DIR):

- "doorstep.mp4": 20 s at 10 fps, 1280x720, H.264. An empty doorstep; from 4 s a
  person-like figure walks in from the left, stops in front of the door, puts a
  parcel down inside fence 1 and walks off to the right; the parcel stays to the
  end. The light drifts slowly darker over the whole clip.
- "doorstep.args": the parcel-run arguments that belong to the video (its three
  fences), read by scripts/demo.sh and the end-to-end test.
- "doorstep.txt": when the figure and the parcel are in the picture, one
  "start end what" line each, in seconds.
- "alarms.wav": 30 s, 16 kHz mono 16-bit. Speech (espeak-ng) until 9.5 s, a smoke
  alarm's three-beep pattern from 10.3 s to 19.8 s, a wailing siren from 20.3 s to
  the end, all over a quiet background of noise and mains hum.
- "alarms.txt": the segments of the WAV, one "start end kind" line each.

Needs Debian's python3-numpy, python3-opencv and espeak-ng (see requirements-debian.txt),
and the scene generator of the parcel demo network (models/parcel/scenes.py).
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import wave

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "models", "parcel"))
import scenes  # noqa: E402  (found through the path above)

SEED = 417

# ---------------------------------------------------------------------------
# Video

WIDTH, HEIGHT, FPS, SECONDS = 1280, 720, 10, 20
# (left, top, right, bottom) in frame pixels: fence 1 on the doorstep in front of
# the door, fences 2 and 3 on the path to either side, which the figure crosses.
FENCES = [(450, 330, 830, 715), (20, 330, 420, 715), (860, 330, 1260, 715)]

ENTER_T, STOP_T, DROP_T, LEAVE_T, GONE_T = 4.0, 8.0, 9.0, 10.5, 14.0
PERSON_H = 470
FEET_Y = 690           # where the figure's feet touch the ground
PARCEL_AT = (585, 520)  # top-left corner of the parcel once put down
PARCEL_SIZE = 190


def _scene(rng):
    """A doorstep: paving, a wall with a door across the top, a mat before the door."""
    s = 2.0
    img = scenes.GROUNDS["concrete"](rng, HEIGHT, WIDTH, s)
    wall_h = 250
    wall = scenes._color_image(wall_h, WIDTH, (196, 205, 212))
    wall += scenes._smooth_noise(rng, wall_h, WIDTH, 40)[..., None] * 5
    door = (560, 0, 780, wall_h)
    cv2.rectangle(wall, door[:2], door[2:], (52, 62, 150), -1)
    cv2.rectangle(wall, door[:2], door[2:], (32, 38, 92), 6)
    for x0 in (578, 674):
        cv2.rectangle(wall, (x0, 18), (x0 + 88, wall_h - 22), (44, 52, 128), 4)
    cv2.circle(wall, (755, 150), 7, (60, 170, 200), -1)
    img[:wall_h] = wall
    step = scenes.GROUNDS["concrete"](rng, 44, WIDTH, s) * 1.08
    img[wall_h:wall_h + 44] = step
    img[wall_h + 38:wall_h + 44] *= 0.55
    mat = scenes._color_image(90, 300, (40, 40, 44)) + scenes._gauss(rng, 90, 300) * 8
    cv2.rectangle(mat, (6, 6), (294, 84), (70, 70, 76), 4)
    img[wall_h + 56:wall_h + 146, 520:820] = mat
    return np.clip(img, 0, 255)


def _person_x(t):
    """Left edge of the figure at time t (None while it is out of the picture)."""
    if t < ENTER_T or t >= GONE_T:
        return None
    stop_x = 470.0
    if t < STOP_T:
        return -260.0 + (stop_x + 260.0) * (t - ENTER_T) / (STOP_T - ENTER_T)
    if t < LEAVE_T:
        return stop_x
    return stop_x + (WIDTH + 40.0 - stop_x) * (t - LEAVE_T) / (GONE_T - LEAVE_T)


def _light(t):
    """Light gain and direction of the gradient: a slow dimming over the clip."""
    return 1.04 - 0.16 * t / SECONDS, 0.3 + 0.4 * t / SECONDS


def make_video(out_dir):
    rng = np.random.default_rng(SEED)
    background = _scene(rng)
    person = scenes.make_person(np.random.default_rng(SEED + 1), PERSON_H)
    parcel = scenes.make_box(np.random.default_rng(SEED + 5), PARCEL_SIZE)
    path = os.path.join(out_dir, "doorstep.mp4")
    writer = cv2.VideoWriter(path, cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"avc1"), FPS, (WIDTH, HEIGHT))
    if not writer.isOpened():
        sys.exit("cannot write %s: OpenCV's FFmpeg writer has no H.264 encoder" % path)
    noise_rng = np.random.default_rng(SEED + 2)
    parcel_box = None
    for i in range(FPS * SECONDS):
        t = i / FPS
        img = background.copy()
        if t >= DROP_T:
            parcel_box = scenes.paste(img, parcel, *PARCEL_AT, shadow=0.5, shadow_dir=(0.5, 0.2))
        x = _person_x(t)
        if x is not None:
            bob = 4.0 * abs(math.sin(t * 2 * math.pi)) if not STOP_T <= t < LEAVE_T else 0.0
            scenes.paste(img, person, x, FEET_Y - person.alpha.shape[0] - bob, shadow=0.3, shadow_dir=(0.5, 0.2))
        gain, direction = _light(t)
        img = scenes.apply_light(img, gain, direction, 0.12)
        writer.write(scenes.camera_frame(noise_rng, img, noise=1.5, jpeg_quality=85))
    writer.release()
    with open(os.path.join(out_dir, "doorstep.args"), "w") as f:
        f.write(" ".join("--fence%d %d,%d,%d,%d" % ((k + 1,) + fence) for k, fence in enumerate(FENCES)) + "\n")
    with open(os.path.join(out_dir, "doorstep.txt"), "w") as f:
        f.write("%.1f %.1f person\n%.1f %.1f parcel\n" % (ENTER_T, GONE_T, DROP_T, SECONDS))
    print("%s: %d frames, parcel at %s, %d bytes" % (path, FPS * SECONDS, parcel_box, os.path.getsize(path)))


# ---------------------------------------------------------------------------
# Sound

RATE = 16000
SPEECH = (0.3, 9.5)
ALARM = (10.3, 19.8)
SIREN = (20.3, 30.0)
DURATION = 30.0
SPEECH_TEXT = ("Hello there. I have a delivery for number twelve. "
               "Nobody seems to be home, so I will leave the parcel by the front door. "
               "Have a nice afternoon.")


def resample(x, rate_in, rate_out, taps=32):
    """Windowed-sinc resampling, low-passed below the lower Nyquist frequency."""
    n_out = int(len(x) * rate_out / rate_in)
    cutoff = 0.45 * min(rate_in, rate_out) / rate_in  # cycles per input sample
    pos = np.arange(n_out) * (rate_in / rate_out)
    base = np.floor(pos).astype(np.int64)
    out = np.zeros(n_out)
    padded = np.concatenate([np.zeros(taps), x, np.zeros(taps + 1)])
    for k in range(-taps + 1, taps + 1):
        idx = base + k
        d = pos - idx
        w = 2 * cutoff * np.sinc(2 * cutoff * d) * (0.42 + 0.5 * np.cos(np.pi * d / taps) + 0.08 * np.cos(2 * np.pi * d / taps))
        out += padded[idx + taps] * w
    return out


def speech(seconds):
    """espeak-ng reading SPEECH_TEXT, at 16 kHz, peak 0.5, fitted into `seconds`."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en-gb", "-s", "170", "-p", "45", "-w", path, SPEECH_TEXT], check=True)
        with wave.open(path, "rb") as w:
            rate = w.getframerate()
            raw = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float64) / 32768
    voice = resample(raw, rate, RATE)
    n = int(seconds * RATE)
    if len(voice) > n:
        voice = voice[:n] * np.concatenate([np.ones(n - 800), np.linspace(1, 0, 800)])
    voice = np.pad(voice, (0, n - len(voice)))
    return voice * (0.5 / max(1e-9, np.abs(voice).max()))


def smoke_alarm(rng, seconds):
    """The three-beep evacuation pattern of a piezo smoke alarm at about 3.1 kHz."""
    t = np.arange(int(seconds * RATE)) / RATE
    f0 = 3100 * (1 + 0.002 * np.sin(2 * np.pi * 5.3 * t)) + rng.uniform(-20, 20)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    tone = np.sin(phase) + 0.35 * np.sin(2 * phase + 0.4) + 0.1 * np.sin(3 * phase)  # 9.3 kHz folds away below
    cycle = t % 4.0
    on = (cycle < 3.0) & ((cycle % 1.0) < 0.5)
    env = np.convolve(on.astype(np.float64), np.ones(48) / 48, mode="same")  # 3 ms edges
    return 0.45 * tone / 1.45 * env


def siren(rng, seconds):
    """A wailing siren: a horn-like tone sweeping up and down between 650 and 1500 Hz."""
    t = np.arange(int(seconds * RATE)) / RATE
    period = 4.2 + rng.uniform(-0.2, 0.2)
    c = (t % period) / period
    sweep = np.where(c < 0.55, np.sin(np.pi / 2 * c / 0.55), np.cos(np.pi / 2 * (c - 0.55) / 0.45))
    f = 650 + 850 * sweep
    phase = 2 * np.pi * np.cumsum(f) / RATE
    wave_ = sum(np.sin(k * phase) / k ** 1.2 for k in range(1, 6) if k * 1500 < RATE / 2)
    swell = np.minimum(1.0, 0.25 + t / 3.0)  # approaching
    return 0.4 * wave_ / np.abs(wave_).max() * swell


def background(rng, seconds):
    """Quiet pink-ish noise and a little mains hum, as an outdoor microphone hears it."""
    n = int(seconds * RATE)
    white = rng.standard_normal(n)
    spectrum = np.fft.rfft(white)
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    spectrum /= np.sqrt(np.maximum(freqs, 20.0))
    pink = np.fft.irfft(spectrum, n)
    pink *= 0.012 / pink.std()
    t = np.arange(n) / RATE
    return pink + 0.004 * np.sin(2 * np.pi * 50 * t) + 0.002 * np.sin(2 * np.pi * 150 * t)


def _place(track, clip, start):
    i = int(start * RATE)
    track[i:i + len(clip)] += clip[:len(track) - i]


def make_sound(out_dir):
    rng = np.random.default_rng(SEED + 10)
    track = background(rng, DURATION)
    _place(track, speech(SPEECH[1] - SPEECH[0]), SPEECH[0])
    _place(track, smoke_alarm(rng, ALARM[1] - ALARM[0]), ALARM[0])
    _place(track, siren(rng, SIREN[1] - SIREN[0]), SIREN[0])
    pcm = np.clip(np.round(track * 32767), -32768, 32767).astype("<i2")
    path = os.path.join(out_dir, "alarms.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    with open(os.path.join(out_dir, "alarms.txt"), "w") as f:
        for (start, end), kind in ((SPEECH, "speech"), (ALARM, "smoke_alarm"), (SIREN, "siren")):
            f.write("%.1f %.1f %s\n" % (start, end, kind))
    print("%s: %.1f s, %d bytes" % (path, len(pcm) / RATE, os.path.getsize(path)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--only", choices=["video", "sound"])
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.only in (None, "video"):
        make_video(args.out)
    if args.only in (None, "sound"):
        make_sound(args.out)


if __name__ == "__main__":
    main()
