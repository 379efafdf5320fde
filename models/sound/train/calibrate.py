"""Lowers the bias of the reportable outputs after training, by the step that
maximises the share of held-out positive windows reported minus the share of
held-out negative windows with a report (the smaller step on a tie). The engine
reports a class only when it scores at least 0.1 among the three best, so a
lower bias removes weak reports on sounds the network is unsure about while the
confident ones stay; with hard negatives (phones, beeps, birds) among the
windows, a false report costs as much as a miss. Chosen on the training run's
held-out windows, never on the evaluation clips."""
import argparse
import os

import numpy as np
import torch

from features import load_set
from model import from_saved
from train import REPORTABLE, engine_view, split

STEPS = [0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--data', required=True)
    ap.add_argument('--weights', required=True, help='trained weights; rewritten in place')
    ap.add_argument('--seed', type=int, default=9, help='the seed the training ran with')
    args = ap.parse_args()
    torch.set_num_threads(2)
    d = load_set(os.path.join(args.data, 'train.npz'))
    _, va_idx = split(len(d['x']), np.random.default_rng(args.seed))
    saved = torch.load(args.weights, map_location='cpu')
    model = from_saved(saved).eval()
    x = torch.from_numpy(d['x'][va_idx].astype(np.float32))
    with torch.no_grad():
        logits = torch.cat([model.logits(x[b:b + 64]) for b in range(0, len(x), 64)])
    best, best_gain = 0.0, None
    for step in STEPS:
        shifted = logits.clone()
        shifted[:, REPORTABLE] -= step
        hit, false = engine_view(torch.sigmoid(shifted).numpy(), d['target'][va_idx],
                                 d['reportable'][va_idx])
        print(f'bias -{step:.2f}: positives reported {hit:.3f}, negatives reported {false:.3f}')
        if best_gain is None or hit - false > best_gain + 1e-9:
            best, best_gain = step, hit - false
    print(f'reportable outputs lowered by {best:.2f}', flush=True)
    with torch.no_grad():
        model.head.bias[REPORTABLE] -= best
    saved['state'] = model.state_dict()
    saved['reportable_shift'] = best
    torch.save(saved, args.weights)


if __name__ == '__main__':
    main()
