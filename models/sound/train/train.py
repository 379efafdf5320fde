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


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--data', required=True)
    ap.add_argument('--out', required=True, help='where the trained weights go (.pt)')
    ap.add_argument('--seed', type=int, default=9)
    ap.add_argument('--epochs', type=int, default=10)
    ap.add_argument('--batch', type=int, default=32)
    ap.add_argument('--lr', type=float, default=2e-3)
    ap.add_argument('--minutes', type=float, default=26.0,
                    help='wall-clock budget; training stops after the epoch that crosses it')
    ap.add_argument('--threads', type=int, default=2)
    args = ap.parse_args()

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    d = np.load(os.path.join(args.data, 'train.npz'))
    x = torch.from_numpy(d['x'].astype(np.float32))
    target = torch.from_numpy(d['target'])
    n = len(x)

    # A tenth of the windows, balanced over the kinds, watch for over-fitting.
    order = rng.permutation(n)
    held = np.zeros(n, bool)
    held[order[: n // 10]] = True
    tr_idx = np.flatnonzero(~held)
    va_idx = np.flatnonzero(held)

    mean = float(x[tr_idx].mean())
    std = float(x[tr_idx].std())
    model = SoundNet(mean, std)
    print(f'windows {n} (train {len(tr_idx)}, held {len(va_idx)}), '
          f'feature mean {mean:.2f} dB, std {std:.2f} dB, '
          f'parameters {sum(p.numel() for p in model.parameters())}', flush=True)

    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    steps = args.epochs * ((len(tr_idx) + args.batch - 1) // args.batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=steps,
                                                pct_start=0.15)
    loss_fn = nn.BCEWithLogitsLoss(reduction='none')
    start = time.time()
    for epoch in range(args.epochs):
        model.train()
        perm = rng.permutation(tr_idx)
        total = 0.0
        for b in range(0, len(perm), args.batch):
            idx = torch.from_numpy(perm[b:b + args.batch])
            xb = x[idx]
            yb = torch.zeros(len(idx), CLASSES)
            yb[torch.arange(len(idx)), target[idx]] = 1.0
            loss = loss_fn(model.logits(xb), yb).sum(1).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(idx)
        model.eval()
        with torch.no_grad():
            scores = torch.cat([model(x[torch.from_numpy(va_idx[b:b + 64])])
                                for b in range(0, len(va_idx), 64)]).numpy()
        top = scores.argmax(1)
        acc = np.mean(top == d['target'][va_idx])
        elapsed = (time.time() - start) / 60
        print(f'epoch {epoch + 1}: loss {total / len(tr_idx):.4f}, held-out top-1 {acc:.3f}, '
              f'{elapsed:.1f} min', flush=True)
        torch.save({'state': model.state_dict(), 'mean': mean, 'std': std}, args.out)
        if elapsed > args.minutes:
            print('time budget reached', flush=True)
            break


if __name__ == '__main__':
    main()
