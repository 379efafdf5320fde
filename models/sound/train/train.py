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

from model import CLASSES, SoundNet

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
    ap.add_argument('--mix', type=float, default=0.35,
                    help='share of positive windows laid over a negative one')
    args = ap.parse_args()

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    d = np.load(os.path.join(args.data, 'train.npz'))
    x = torch.from_numpy(d['x'].astype(np.float32))
    y_all = target_matrix(d['target'], d['kind'])
    weight = torch.ones(CLASSES)
    weight[REPORTABLE] = REPORTABLE_WEIGHT
    n = len(x)

    tr_idx, va_idx = split(n, rng)

    if args.init_onnx:
        model = load_model_file(args.init_onnx)
        mean, std = model.mean, model.std
    else:
        mean = float(x[tr_idx].mean())
        std = float(x[tr_idx].std())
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
    start = time.time()
    step = 0
    done = False
    for epoch in range(epochs):
        model.train()
        if args.init_onnx:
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
            xb = mix_backgrounds(x, idx, d['reportable'], neg_idx, rng, args.mix)
            tb = torch.from_numpy(idx)
            loss = (loss_fn(model.logits(xb), y_all[tb]) * weight).sum(1).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
            total += float(loss) * len(idx)
        model.eval()
        with torch.no_grad():
            scores = torch.cat([model(x[torch.from_numpy(va_idx[b:b + 64])])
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
    model = SoundNet(mean, 1.0 / inv_std)
    convs = [n for n in m.graph.node if n.op_type == 'Conv']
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


def mix_backgrounds(x, idx, reportable, neg_idx, rng, share):
    """Positive windows laid over a random negative window (speech, TV, music,
    traffic, a ringing phone ...) at 0 to 20 dB, in the feature domain: the
    features are band energies in dB, so adding the two windows' powers is
    what a microphone hearing both would measure (up to the phases). Targets
    stay those of the positive: an alarm over a TV is still the alarm."""
    xb = x[torch.from_numpy(idx)].clone()
    if share <= 0:
        return xb
    for k, i in enumerate(idx):
        if not reportable[i] or rng.random() >= share:
            continue
        bg = x[int(rng.choice(neg_idx))]
        p_ev = torch.pow(10.0, xb[k] / 10)
        p_bg = torch.pow(10.0, bg / 10)
        snr = rng.uniform(0, 20)
        gain = float(p_ev.mean() / p_bg.mean().clamp(min=1e-20)) * 10 ** (-snr / 10)
        xb[k] = 10 * torch.log10(p_ev + gain * p_bg)
    return xb


if __name__ == '__main__':
    main()
