"""Trains the sound demo network on the packed training windows.

Positives are trained towards their reportable class, negatives towards a
non-reportable class of their own (Speech, Music, Silence, ...), every other
output towards 0. The engine only looks at the three best scores, so a negative
with a confident non-reportable top class cannot raise a report."""
import argparse
import os
import time

import numpy as np
import torch
from torch import nn

from features import load_set
from model import CLASSES, SoundNet, from_saved

REPORTABLE = [23, 24, 25, 26, 74, 78, 80, 323, 324, 325, 395, 396, 397, 398, 399, 400]
# Further targets beside each kind's own class. The engine walks only the three
# best scores, so a negative whose top three are all confident non-reportable
# classes cannot raise a report, however a reportable class scores below them;
# positives get non-reportable parents, which keeps a second reportable class
# out of their top three.
EXTRA_TARGETS = {
    'speech': [7, 5],               # Speech synthesizer; Narration, monologue
    'music': [138, 239],            # Musical instrument; Electronic music
    'sine': [502, 496],             # Harmonic; Hum
    'beep': [505, 504],             # Pulse; Sound effect
    'silence': [506, 526],          # Inside, small room; Field recording
    'white_noise': [513, 515],      # Noise; Static
    'pink_noise': [513, 514],       # Noise; Environmental noise
    'brown_noise': [514, 493],      # Environmental noise; Rumble
    'tv_babble': [524, 0],          # Television; Speech
    'traffic': [306, 314],          # Motor vehicle (road); Car passing by
    'rain': [291, 288],             # Rain on surface; Water
    'wind': [285, 284],             # Wind noise (microphone); Rustling leaves
    'phone_ring': [389, 391],       # Telephone; Ringtone
    'ringtone': [389, 137],         # Telephone; Music
    'doorbell': [356, 205],         # Ding-dong; Chime
    'appliance_beep': [481, 505],   # Beep, bleep; Pulse
    'dog_bark': [73, 72],           # Domestic animals, pets; Animal
    'knock': [360, 437],            # Tap; Wood
    'birds': [111, 113],            # Bird; Chirp, tweet
    'vacuum': [404, 513],           # Mechanisms; Noise
    'notification': [483, 205],     # Ding; Chime
    'electronic_ringtone': [389, 239],  # Telephone; Electronic music
    'old_phone': [389, 200],        # Telephone; Bell
    'phone_vibrating': [389, 135],  # Telephone; Rattle
    'band_music': [138, 216],       # Musical instrument; Pop music
    'kettle': [296, 456],           # Steam; Boiling
    'whistling': [402, 137],        # Whistle; Music
    'kitchen_tones': [481, 205],    # Beep, bleep; Chime
    'toy_game': [504, 137],         # Sound effect; Music
    'phone_tones': [394, 392],      # Busy signal; Telephone dialing, DTMF
    'rec_music': [138],             # Musical instrument (recorded.py's kinds from here)
    'rec_speech': [5],              # Narration, monologue
    'rec_ui': [483, 504],           # Ding; Sound effect
    'rec_phone': [391, 390],        # Ringtone; Telephone bell ringing
    'smoke_detector': [388],        # Alarm
    'fire_alarm': [388],
    'alarm_clock': [388],
    'buzzer': [388],
    'siren': [388],
    'civil_defense': [388],
    'police_siren': [322, 388],     # Emergency vehicle; Alarm
    'ambulance': [322, 388],
    'fire_engine': [322, 388],
}
# Mistakes on the reportable outputs are the ones the engine acts on.
REPORTABLE_WEIGHT = 4.0
# The augmentation's settings (Augment's arguments), each a command-line
# option: default and help text. Why these sizes:
# - 4 bands of pitch are about 20 % at 3 kHz, the spread between one maker's
#   sounder and the next; band-bound kinds get less (PITCH_LIMIT).
# - x0.8-1.25 in time keeps each rhythm what it is: a smoke alarm's 0.5 s T3
#   pulse stays 0.4-0.63 s, a yelp (0.15-0.5 s a cycle) stays far faster than
#   a wail (2.5-10 s), hi-lo tones stay shorter than a second.
# - 4 dB of colouring is what a small speaker, a wall or a cheap microphone
#   adds; more would start to hide the sounder's own harmonic balance.
# - 6 dB of level either way fills the gaps between the generator's levels;
#   its gains already span 44 dB, so wider would only add unreal levels.
# - Two masks hide 0.8 s at most, while a positive's event fills 2 s or more
#   of its window; 6 bands are a fifth of an octave at 3 kHz, and the
#   strongest band is never masked (spec_masks).
AUGMENT_OPTIONS = {
    'pitch_bands': (4, 'largest pitch shift in mel bands (0: none)'),
    'stretch': (1.25, 'largest time-stretch factor, either way (1: none)'),
    'tilt_db': (4.0, 'largest smooth spectral tilt/EQ in dB (0: none)'),
    'level_db': (6.0, 'largest overall level change in dB (0: none)'),
    'time_masks': (2, 'time masks per window, at most'),
    'time_mask_frames': (40, 'longest time mask in frames'),
    'band_masks': (2, 'band masks per window, at most'),
    'band_mask_bands': (6, 'widest band mask in bands'),
    'augment_share': (0.6, 'share of the windows each change is applied to'),
}


def target_matrix(targets, kinds):
    y = torch.zeros(len(targets), CLASSES)
    for row, (t, kind) in enumerate(zip(targets, kinds)):
        y[row, int(t)] = 1.0
        for extra in EXTRA_TARGETS.get(str(kind), []):
            y[row, extra] = 1.0
    return y


def split(n, rng):
    """Training and held-out window indices: a random tenth is held out to watch
    over-fitting (and to calibrate on). rng must be freshly seeded."""
    order = rng.permutation(n)
    held = np.zeros(n, bool)
    held[order[: n // 10]] = True
    return np.flatnonzero(~held), np.flatnonzero(held)


def engine_view(scores, targets, reportable):
    """Share of held-out positive windows whose class the engine would report,
    and of negative windows with any report (three best, reportable, >= 0.1)."""
    top3 = np.argsort(-scores, axis=1, kind='stable')[:, :3]
    reported = [{int(h) for h in row if s[h] >= 0.1 and h in REPORTABLE}
                for row, s in zip(top3, scores)]
    pos = reportable == 1
    hit = np.mean([int(t) in r for t, r, p in zip(targets, reported, pos) if p])
    false = np.mean([bool(r) for r, p in zip(reported, pos) if not p])
    return hit, false


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--data', required=True)
    ap.add_argument('--out', required=True, help='where the trained weights go (.pt)')
    ap.add_argument('--seed', type=int, default=9)
    ap.add_argument('--epochs', type=int, default=30)
    ap.add_argument('--steps', type=int, default=0,
                    help='length of the schedule in steps (instead of --epochs)')
    ap.add_argument('--batch', type=int, default=32)
    ap.add_argument('--lr', type=float, default=2e-3)
    ap.add_argument('--minutes', type=float, default=13.0,
                    help='wall-clock budget; the schedule is compressed to end within it')
    ap.add_argument('--threads', type=int, default=2)
    ap.add_argument('--init-onnx', default=None,
                    help='fine-tune: start from the network in this model file (same design)')
    ap.add_argument('--init-weights', default=None,
                    help='fine-tune: start from these weights (a checkpoint as --out writes, e.g. '
                         "widen.py's); batch norms stay as they are, as with --init-onnx")
    ap.add_argument('--mix', type=float, default=0.35,
                    help='share of positive windows laid over a negative one')
    ap.add_argument('--mix-neg', type=float, default=0.0,
                    help='share of negative windows laid over another negative one')
    ap.add_argument('--quiet-mix', action='store_true',
                    help='lay positives over their backgrounds at -5 to 20 dB, mostly 0-5 dB '
                         '(mix_snr), instead of 0 to 20 dB evenly')
    for name, (default, text) in AUGMENT_OPTIONS.items():
        ap.add_argument('--' + name.replace('_', '-'), type=type(default), default=default, help=text)
    ap.add_argument('--augment', action='store_true',
                    help='change the training windows at random (Augment); without it they are '
                         'used as synthesised, background mixing aside')
    args = ap.parse_args()

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    d = load_set(os.path.join(args.data, 'train.npz'))
    # Kept as stored (16-bit floats) and mapped, not read: a batch is widened
    # when it is drawn, and trainings side by side share the set's pages.
    x = torch.from_numpy(d['x'])
    y_all = target_matrix(d['target'], d['kind'])
    weight = torch.ones(CLASSES)
    weight[REPORTABLE] = REPORTABLE_WEIGHT
    n = len(x)

    tr_idx, va_idx = split(n, rng)

    if args.init_onnx and args.init_weights:
        ap.error('--init-onnx and --init-weights: one start only')
    if args.init_onnx:
        model = load_model_file(args.init_onnx)
        mean, std = model.mean, model.std
    elif args.init_weights:
        model = from_saved(torch.load(args.init_weights, map_location='cpu'))
        mean, std = model.mean, model.std
    else:
        mean = float(x[tr_idx].float().mean())
        std = float(x[tr_idx].float().std())
        model = SoundNet(mean, std)
    print(f'windows {n} (train {len(tr_idx)}, held {len(va_idx)}), '
          f'feature mean {mean:.2f} dB, std {std:.2f} dB, '
          f'parameters {sum(p.numel() for p in model.parameters())}', flush=True)

    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    per_epoch = (len(tr_idx) + args.batch - 1) // args.batch
    steps = args.steps or args.epochs * per_epoch
    epochs = (steps + per_epoch - 1) // per_epoch
    loss_fn = nn.BCEWithLogitsLoss(reduction='none')
    neg_idx = tr_idx[d['reportable'][tr_idx] == 0]
    aug = Augment(**{k: getattr(args, k) for k in AUGMENT_OPTIONS}) if args.augment else None
    max_shift = pitch_limits(d['kind'], args.pitch_bands)
    print(f'augmentation: {aug}', flush=True)
    start = time.time()
    step = 0
    done = False
    for epoch in range(epochs):
        model.train()
        if args.init_onnx or args.init_weights:
            # The loaded batch norms carry the folded file's biases, not
            # statistics; they stay as they are.
            for mod in model.modules():
                if isinstance(mod, nn.BatchNorm2d):
                    mod.eval()
        perm = rng.permutation(tr_idx)
        total = 0.0
        for b in range(0, len(perm), args.batch):
            # One-cycle shape over the run, which ends at the step count or the
            # time budget, whichever comes first: a busy machine gets a shorter
            # but complete schedule instead of one cut off at a high rate.
            progress = max(step / steps, (time.time() - start) / 60 / args.minutes)
            if progress >= 1:
                done = True
                break
            f = progress / 0.15 if progress < 0.15 else 0.5 * (1 + np.cos(np.pi * (progress - 0.15) / 0.85))
            for g in opt.param_groups:
                g['lr'] = args.lr * max(0.02, f)
            idx = perm[b:b + args.batch]
            xb = mix_backgrounds(x, idx, d['reportable'], neg_idx, rng, args.mix, args.mix_neg,
                                 args.quiet_mix)
            if aug is not None:
                xb = aug(xb, rng, max_shift[idx], d['reportable'][idx] == 1)
            tb = torch.from_numpy(idx)
            loss = (loss_fn(model.logits(xb), y_all[tb]) * weight).sum(1).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
            total += float(loss) * len(idx)
        model.eval()
        with torch.no_grad():
            scores = torch.cat([model(x[torch.from_numpy(va_idx[b:b + 64])].float())
                                for b in range(0, len(va_idx), 64)]).numpy()
        hit, false = engine_view(scores, d['target'][va_idx], d['reportable'][va_idx])
        elapsed = (time.time() - start) / 60
        print(f'epoch {epoch + 1}: loss {total / len(tr_idx):.4f}, held-out windows: positives reported {hit:.3f}, negatives reported {false:.3f}, '
              f'{elapsed:.1f} min, step {step}/{steps}', flush=True)
        torch.save({'state': model.state_dict(), 'mean': mean, 'std': std}, args.out)
        if done:
            if step < steps:
                print('time budget reached: schedule ended early', flush=True)
            break


def load_model_file(path):
    """A SoundNet computing what an exported model file computes: the file's
    convolutions (batch norm folded into them) loaded layer by layer, each batch
    norm set to pass its input through plus the folded bias, the input scaling
    read from the graph's constants."""
    import onnx
    from onnx import numpy_helper
    m = onnx.load(path)
    inits = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}
    consts = [numpy_helper.to_array(n.attribute[0].t) for n in m.graph.node if n.op_type == 'Constant']
    mean, inv_std = float(consts[0]), float(consts[1])
    convs = [n for n in m.graph.node if n.op_type == 'Conv']
    model = SoundNet(mean, 1.0 / inv_std, tuple(int(inits[n.input[1]].shape[0]) for n in convs))
    layers = [mod for mod in model.body if isinstance(mod, (nn.Conv2d, nn.BatchNorm2d))]
    pairs = list(zip(layers[0::2], layers[1::2]))
    assert len(pairs) == len(convs), (len(pairs), len(convs))
    with torch.no_grad():
        for node, (conv, bn) in zip(convs, pairs):
            w = torch.from_numpy(inits[node.input[1]].copy())
            assert tuple(w.shape) == tuple(conv.weight.shape), (w.shape, conv.weight.shape)
            conv.weight.copy_(w)
            bn.weight.fill_(1.0)
            bn.bias.copy_(torch.from_numpy(inits[node.input[2]].copy()))
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)
        gemm = [n for n in m.graph.node if n.op_type == 'Gemm'][0]
        model.head.weight.copy_(torch.from_numpy(inits[gemm.input[1]].copy()))
        model.head.bias.copy_(torch.from_numpy(inits[gemm.input[2]].copy()))
    return model


def mix_snr(rng, n):
    """Event-to-background ratios in dB for n mixes: -5 to 20 dB, with 0-5 dB
    drawn far more often. A ratio is of mean powers over the window, so a
    pulsed alarm at 0 dB still stands well above its background while it
    sounds; the quiet mixes are where a home camera hears its alarms (across a
    room, over a TV) and where the network is weakest."""
    near = rng.random(n) < 0.4
    return np.where(near, rng.uniform(0, 5, n), rng.uniform(-5, 20, n))


def mix_backgrounds(x, idx, reportable, neg_idx, rng, share, neg_share=0.0, quiet=False):
    """Positive windows laid over a random negative window (speech, TV, music,
    traffic, a ringing phone ...), in the feature domain: the features are band
    energies in dB, so adding the two windows' powers is what a microphone
    hearing both would measure (up to the phases). Targets stay those of the
    positive: an alarm over a TV is still the alarm. Some negatives are laid
    over another negative as well, 0 to 20 dB above it so that the first one
    stays the sound its targets name: a doorbell over a TV must not start to
    read as an alarm because it never came with a background in training.
    quiet: positives at mix_snr's ratios instead of 0 to 20 dB evenly."""
    xb = x[torch.from_numpy(idx)].float()
    if share <= 0 and neg_share <= 0:
        return xb
    pos = np.asarray(reportable)[idx] == 1
    draw = rng.random(len(idx))
    chosen = np.flatnonzero(np.where(pos, draw < share, draw < neg_share))
    if len(chosen) == 0:
        return xb
    bg = x[torch.from_numpy(rng.choice(neg_idx, len(chosen)))].float()
    pos_snr = mix_snr(rng, len(chosen)) if quiet else rng.uniform(0, 20, len(chosen))
    snr = np.where(pos[chosen], pos_snr, rng.uniform(0, 20, len(chosen)))
    rows = torch.from_numpy(chosen)
    p_ev = torch.exp(xb[rows] * (np.log(10) / 10))
    p_bg = torch.exp(bg * (np.log(10) / 10))
    ratio = p_ev.mean((1, 2)) / p_bg.mean((1, 2)).clamp(min=1e-20)
    gain = ratio * torch.from_numpy(10 ** (-snr / 10)).float()
    xb[rows] = 10 * torch.log10(p_ev + gain[:, None, None] * p_bg)
    return xb


# Kinds whose meaning is tied to where their energy sits, not only to its
# pattern. The card's steady sines avoid 2.5-4.5 kHz because a steady tone
# there is a continuous alarm: shifting a sine would train "no report" on a
# smoke alarm's tone. Smoke alarms get half the shift (about +-10 % at 3 kHz,
# like the deepest warble), which keeps them inside the 2.5-4.7 kHz band that
# alarms and nothing else use. A kettle's whistle and a whistling person are
# steady tones kept just under that band (up to 2.4 kHz), and are not shifted
# either: four bands up would put them in it.
PITCH_LIMIT = {'sine': 0, 'smoke_detector': 2, 'kettle': 0, 'whistling': 0}


def pitch_limits(kinds, largest):
    """Largest pitch shift allowed for each window, in bands."""
    return np.array([min(largest, PITCH_LIMIT.get(str(k), largest)) for k in kinds], int)


class Augment:
    """Random changes to whole training windows, in the feature domain, so that
    the network learns what makes an alarm an alarm rather than the exact
    pitches, rhythms, sweep rates, levels and colouring of the few designs our
    generator draws. Every change keeps the targets: each stays within what
    the same kind of sound does from one model or room to the next."""

    def __init__(self, **settings):
        # The defaults are the command line's (AUGMENT_OPTIONS), kept in one place.
        unknown = set(settings) - set(AUGMENT_OPTIONS)
        if unknown:
            raise TypeError(f'unknown augmentation settings: {sorted(unknown)}')
        for name, (default, _) in AUGMENT_OPTIONS.items():
            setattr(self, name, settings.get(name, default))
        # Each change is applied to this share of the windows: a window gets
        # three of the five on average, and a few stay as synthesised.
        self.p = self.augment_share

    def __repr__(self):
        return (f'pitch +-{self.pitch_bands} bands, stretch x{1 / self.stretch:.2f}-{self.stretch:.2f}, '
                f'tilt +-{self.tilt_db} dB, level +-{self.level_db} dB, '
                f'{self.time_masks} time masks <= {self.time_mask_frames} frames, '
                f'{self.band_masks} band masks <= {self.band_mask_bands} bands, each change p={self.p}')

    def __call__(self, xb, rng, max_shift, repeating):
        """max_shift: largest pitch shift of each window (pitch_limits);
        repeating: windows whose sound repeats its pattern (the positives)."""
        n = len(xb)
        use = lambda: rng.random(n) < self.p
        if self.stretch > 1:
            # Log-uniform, so that slower and faster are equally likely. A
            # faster window runs out and wraps round to its start: harmless for
            # an alarm, which repeats anyway, but a one-off doorbell, beep burst
            # or knock would come round twice and look like the repeated bursts
            # that only alarms have. Such windows are only ever slowed down.
            u = rng.uniform(-1, 1, n)
            f = np.exp(np.where(repeating, u, np.abs(u)) * np.log(self.stretch))
            xb = time_stretch(xb, np.where(use(), f, 1.0), rng.random(n))
        if self.pitch_bands > 0:
            k = rng.integers(-max_shift, max_shift + 1)
            xb = pitch_shift(xb, np.where(use(), k, 0))
        if self.tilt_db > 0 or self.level_db > 0:
            xb = xb + eq_curves(rng, n, self.tilt_db, self.level_db, use(), use())[:, None, :]
        if self.time_masks or self.band_masks:
            xb = spec_masks(xb, rng, np.where(use(), self.time_masks, 0), self.time_mask_frames,
                            np.where(use(), self.band_masks, 0), self.band_mask_bands)
        return xb


def pitch_shift(xb, shifts):
    """Each window's bands moved up (positive) or down by a whole number of
    bands, the band at the edge repeated into the gap. A mel band is a near
    constant share of an octave above 1 kHz, so a shift keeps a tone's
    harmonics together: 4 bands are about 20 % at 3 kHz, 40 % at 500 Hz."""
    bands = xb.shape[2]
    src = (torch.arange(bands)[None, :] - torch.as_tensor(shifts)[:, None]).clamp(0, bands - 1)
    return torch.gather(xb, 2, src[:, None, :].expand(-1, xb.shape[1], -1))


def time_stretch(xb, factors, offsets):
    """Each window played slower (factor > 1) or faster, by linear
    interpolation between frames, cut back to its length. A slower window
    starts at a random point (offsets, 0-1) of the part that still fits; a
    faster one runs out of window and carries on from its start again, so the
    pattern goes on instead of falling silent."""
    frames = xb.shape[1]
    factors = torch.as_tensor(factors, dtype=torch.float64)
    room = (frames - frames / factors).clamp(min=0)
    start = torch.floor(torch.as_tensor(offsets, dtype=torch.float64) * room)
    pos = torch.remainder(start[:, None] + torch.arange(frames, dtype=torch.float64)[None, :] / factors[:, None],
                          frames)
    lo = torch.floor(pos)
    frac = (pos - lo).float()[:, :, None]
    lo = lo.long()
    hi = torch.remainder(lo + 1, frames)
    rows = xb.reshape(-1, xb.shape[2])
    base = (torch.arange(len(xb)) * frames)[:, None]
    a = rows[(lo + base).reshape(-1)].reshape(xb.shape)
    b = rows[(hi + base).reshape(-1)].reshape(xb.shape)
    return a + frac * (b - a)


def eq_curves(rng, n, tilt_db, level_db, tilt_on, level_on, bands=64):
    """Per-window gains over the bands in dB: a tilt plus one slow ripple (a
    small speaker, a wall or a cheap microphone colour the sound about this
    much), and an overall level change. The graph's input scaling is fixed, so
    only training at other levels teaches the network that a quiet alarm is
    still an alarm."""
    u = np.linspace(-1, 1, bands)[None, :]
    slope = rng.uniform(-0.5, 0.5, (n, 1)) * tilt_db
    ripple = rng.uniform(-0.5, 0.5, (n, 1)) * tilt_db
    curve = slope * u + ripple * np.sin(np.pi * rng.uniform(0.5, 1.5, (n, 1)) * u
                                        + rng.uniform(0, 2 * np.pi, (n, 1)))
    curve = curve * tilt_on[:, None] + (rng.uniform(-1, 1, n) * level_db * level_on)[:, None]
    return torch.from_numpy(curve).float()


def spec_masks(xb, rng, time_counts, time_width, band_counts, band_width):
    """Up to time_counts[i] spans of frames and band_counts[i] spans of bands of
    window i brought down to the window's low level (its 5th percentile),
    never raised: the network has to use all the evidence, as when a door
    slams over part of an alarm or a room swallows one band. A band mask
    never covers the window's strongest band: for a single-tone alarm that
    band is the whole evidence, and blanking it would teach a wrong answer."""
    n, frames, bands = xb.shape
    # Every 8th frame is plenty to find a percentile, at an eighth of the cost.
    flat = xb[:, ::8].reshape(n, -1)
    low = torch.kthvalue(flat, max(1, flat.shape[1] // 20), dim=1).values[:, None, None]
    t = torch.arange(frames)[None, :]
    f = torch.arange(bands)[None, :]
    tmask = torch.zeros(n, frames, dtype=torch.bool)
    for m in range(int(np.max(time_counts, initial=0))):
        w = rng.integers(0, time_width + 1, n) * (np.asarray(time_counts) > m)
        s = rng.integers(0, frames - w + 1)
        tmask |= (t >= torch.from_numpy(s)[:, None]) & (t < torch.from_numpy(s + w)[:, None])
    fmask = torch.zeros(n, bands, dtype=torch.bool)
    peak = xb.mean(1).argmax(1).numpy()
    for m in range(int(np.max(band_counts, initial=0))):
        w = rng.integers(0, band_width + 1, n) * (np.asarray(band_counts) > m)
        s = rng.integers(0, bands - w + 1)
        w = np.where((s <= peak) & (peak < s + w), 0, w)
        fmask |= (f >= torch.from_numpy(s)[:, None]) & (f < torch.from_numpy(s + w)[:, None])
    mask = tmask[:, :, None] | fmask[:, None, :]
    return torch.where(mask, torch.minimum(xb, low), xb)



if __name__ == '__main__':
    main()
