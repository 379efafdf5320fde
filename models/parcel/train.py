#!/usr/bin/env python3
"""Trains the parcel detector on the generated scenes (CPU, PyTorch).

Batches are random 320x320 crops of the 352x352 training images (optionally
zoomed in or out first), flipped and lightly recoloured (optionally with another
gamma and contrast, grey, mildly blurred or noisy), sometimes cut down the way
the engine cuts its frames (black outside a few rectangles; a black letterbox
band). The network is fully convolutional, so the 640x640 export uses the same
weights.

Targets follow the engine's decoding: for every parcel and every stride, each
anchor whose size is within a factor 4 of the parcel's takes the grid cell
holding the parcel's centre and the two nearest neighbouring cells (the centre
transform 2*sigmoid-0.5 reaches -0.5..1.5 cells). Box loss 1-CIoU; objectness
is trained towards 0.3 + 0.7 x the IoU of the predicted box, so that a score
above the engine's 0.5 means a box that is likely to be right; class towards 1
on matched cells (the engine multiplies it into the score).
"""
import argparse
import math
import os
import sys
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from net import ANCHORS, NUM_ANCHORS, NUM_OUTPUTS, STRIDES, ParcelNet, net_for, to_input  # noqa: E402

CROP = 320
BALANCE = (4.0, 1.0, 0.4)  # objectness weight per stride (many more cells at stride 8)


def load_set(prefix):
    images = np.load(prefix + ".npy", mmap_mode="r")
    if len(images) == 0:
        return images, []
    meta = np.load(prefix + ".npz")
    boxes, offsets = meta["boxes"], meta["offsets"]
    return images, [boxes[offsets[i]:offsets[i + 1]] for i in range(len(images))]


class Batches:
    """Augmented batches drawn with their own seeded generator from one or more sets."""

    def __init__(self, sets, batch, seed, aug=None):
        self.sets, self.batch = sets, batch
        self.aug = Augment() if aug is None else aug
        self.index = [(s, i) for s, (images, _) in enumerate(sets) for i in range(len(images))
                      for _ in range(getattr(images, "times", 1))]
        self.rng = np.random.default_rng(seed)

    def next(self):
        rng = self.rng
        picks = [self.index[j] for j in np.sort(rng.choice(len(self.index), self.batch, replace=False))]
        out = np.empty((self.batch, CROP, CROP, 3), np.uint8)
        gains = np.ones((self.batch, 3), np.float32)
        targets = []
        for k, (s, i) in enumerate(picks):
            images, boxes = self.sets[s]
            H, W = images.shape[1:3]
            aug = self.aug
            if aug.scale_p and rng.random() < aug.scale_p:
                scale = math.exp(rng.uniform(math.log(aug.scale[0]), math.log(aug.scale[1])))
                nw, nh = max(1, round(W * scale)), max(1, round(H * scale))
                x0 = int(rng.integers(min(0, nw - CROP), max(0, nw - CROP) + 1))
                y0 = int(rng.integers(min(0, nh - CROP), max(0, nh - CROP) + 1))
                img, b, inside = scale_crop(np.asarray(images[i]), boxes[i], nw, nh, x0, y0)
            else:
                x0, y0 = int(rng.integers(0, W - CROP + 1)), int(rng.integers(0, H - CROP + 1))
                img = np.asarray(images[i, y0:y0 + CROP, x0:x0 + CROP])
                b = boxes[i].copy()
                if len(b):
                    b[:, [0, 2]] -= x0
                    b[:, [1, 3]] -= y0
                inside = None
            img = aug.photometric(img, rng)
            flipped = rng.random() < 0.5
            if flipped:
                img = img[:, ::-1]
                if len(b):
                    b[:, [0, 2]] = CROP - b[:, [2, 0]]
            if rng.random() < 0.5:  # brightness and colour cast, applied to the float batch
                gains[k] = rng.uniform(0.75, 1.25) * rng.uniform(0.9, 1.1, 3)
            keep = np.ones((CROP, CROP), bool)
            r = rng.random()
            if r < 0.1:  # engine region image: only a few rectangles keep their pixels
                keep[:] = False
                for _ in range(int(rng.integers(1, 4))):
                    rw, rh = rng.integers(60, CROP + 1, 2)
                    rx, ry = rng.integers(-40, CROP - 40, 2)
                    keep[max(0, ry):max(0, ry + rh), max(0, rx):max(0, rx + rw)] = True
            elif r < 0.2:  # letterbox padding at the bottom or on the right
                cut = int(rng.integers(CROP // 4, CROP - 40))
                if rng.random() < 0.7:
                    keep[cut:] = False
                else:
                    keep[:, cut:] = False
            if inside is not None:  # a zoomed-out scene's border is black, like a letterbox band
                keep &= inside[:, ::-1] if flipped else inside
            out[k] = img
            if not keep.all():
                out[k][~keep] = 0
            for bb in _visible_boxes(b, keep):
                targets.append((k, *bb))
        t = torch.tensor(targets, dtype=torch.float32).reshape(-1, 5)
        return torch.from_numpy(out), t, torch.from_numpy(gains)


def scale_crop(img, boxes, nw, nh, x0, y0):
    """The CROP x CROP window at (x0, y0) of the image resized to nw x nh, black outside it.

    Returns the window, the boxes (x0, y0, x1, y1) moved onto it and the mask of
    the window's pixels that come from the image.
    """
    H, W = img.shape[:2]
    interp = cv2.INTER_AREA if nw < W else cv2.INTER_LINEAR  # no aliasing of fine textures when shrinking
    big = cv2.resize(img, (nw, nh), interpolation=interp)
    out = np.zeros((CROP, CROP) + img.shape[2:], img.dtype)
    inside = np.zeros((CROP, CROP), bool)
    sx0, sy0 = max(0, x0), max(0, y0)
    sx1, sy1 = min(nw, x0 + CROP), min(nh, y0 + CROP)
    if sx1 > sx0 and sy1 > sy0:
        out[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0] = big[sy0:sy1, sx0:sx1]
        inside[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0] = True
    b = np.array(boxes, np.float32).reshape(-1, 4)
    if len(b):
        b[:, [0, 2]] = b[:, [0, 2]] * (nw / W) - x0
        b[:, [1, 3]] = b[:, [1, 3]] * (nh / H) - y0
    return out, b, inside


class Augment:
    """Generic augmentation beyond crop, flip and colour gains; a probability of 0 turns a part off.

    The drawn scenes place parcels and floors at one camera scale and with the
    generator's own lighting and camera look, and each training scene is seen
    many times over a run; these parts vary what the generator does not, so the
    network cannot learn the scenes' exact pixels.
    """

    # All parts off by default, as on the command line: the committed network was
    # trained without them (the third round used scale_p 0.5, gamma_p 0.3,
    # grey_p 0.05, blur_p 0.1, noise_p 0.15).
    def __init__(self, scale=(0.6, 1.5), scale_p=0.0, gamma_p=0.0, grey_p=0.0, blur_p=0.0, noise_p=0.0):
        self.scale, self.scale_p = scale, scale_p
        self.gamma_p, self.grey_p, self.blur_p, self.noise_p = gamma_p, grey_p, blur_p, noise_p

    def photometric(self, img, rng):
        # Applied to the camera pixels before any black band is cut in: the
        # engine's letterbox and region images are exact zeros whatever the camera.
        # A part that is off draws no random number, so runs without these parts
        # draw the same crops as before they existed.
        if self.gamma_p and rng.random() < self.gamma_p:
            # Exposure curves other than the generator's lighting; one lookup
            # table per crop, so it costs next to nothing.
            gamma = math.exp(rng.uniform(math.log(0.6), math.log(1.6)))
            contrast = rng.uniform(0.7, 1.3)
            mid = float(img.mean()) / 255.0
            v = (np.arange(256, dtype=np.float32) / 255.0) ** gamma
            v = mid + contrast * (v - mid ** gamma)
            img = cv2.LUT(np.ascontiguousarray(img), np.clip(v * 255.0 + 0.5, 0, 255).astype(np.uint8))
        if self.grey_p and rng.random() < self.grey_p:
            # A grey frame (infrared or a colourless camera) beyond the scenes' own
            # night frames: cardboard brown must not be the only cue.
            img = cv2.cvtColor(cv2.cvtColor(np.ascontiguousarray(img), cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
        if self.blur_p and rng.random() < self.blur_p:
            # Mild: focus and motion softness; heavier blur would erase small parcels' edges.
            img = cv2.GaussianBlur(np.ascontiguousarray(img), (0, 0), rng.uniform(0.4, 1.2))
        if self.noise_p and rng.random() < self.noise_p:
            # OpenCV's generator, seeded from ours: numpy's normal draws cost
            # ten times as much per crop.
            noise = np.empty(img.shape, np.int16)
            cv2.setRNGSeed(int(rng.integers(1 << 31)))
            cv2.randn(noise, 0.0, rng.uniform(2.0, 8.0))
            img = np.clip(img.astype(np.int16) + noise, 0, 255).astype(np.uint8)
        return img


class _Repeated:
    """A memory-mapped image array that a batch draws from `repeat` times as often."""

    def __init__(self, images, repeat):
        self.images, self.times = images, repeat
        self.shape = images.shape

    def __len__(self):
        return len(self.images)

    def __getitem__(self, k):
        return self.images[k]


def _visible_boxes(b, keep):
    """Boxes clipped to the crop and to the kept pixels; mostly hidden ones are dropped."""
    res = []
    for x0, y0, x1, y1 in b:
        area = max(1.0, (x1 - x0) * (y1 - y0))
        cx0, cy0 = int(max(0, math.floor(x0))), int(max(0, math.floor(y0)))
        cx1, cy1 = int(min(CROP, math.ceil(x1))), int(min(CROP, math.ceil(y1)))
        if cx1 - cx0 < 3 or cy1 - cy0 < 3:
            continue
        sub = keep[cy0:cy1, cx0:cx1]
        vis = sub.sum()
        if vis < 0.45 * area:
            continue
        if vis < sub.size:  # cut by black: box of the visible part
            ys, xs = np.nonzero(sub)
            cx0, cx1 = cx0 + xs.min(), cx0 + xs.max() + 1
            cy0, cy1 = cy0 + ys.min(), cy0 + ys.max() + 1
        if cx1 - cx0 < 4 or cy1 - cy0 < 4:
            continue
        res.append(((cx0 + cx1) / 2, (cy0 + cy1) / 2, cx1 - cx0, cy1 - cy0))
    return res


def ciou(p, t, eps=1e-7):
    """Complete IoU of boxes given as (cx, cy, w, h), both N x 4."""
    p1, p2 = p[:, :2] - p[:, 2:] / 2, p[:, :2] + p[:, 2:] / 2
    t1, t2 = t[:, :2] - t[:, 2:] / 2, t[:, :2] + t[:, 2:] / 2
    wh = (torch.min(p2, t2) - torch.max(p1, t1)).clamp(min=0)
    inter = wh[:, 0] * wh[:, 1]
    union = p[:, 2] * p[:, 3] + t[:, 2] * t[:, 3] - inter + eps
    iou = inter / union
    cwh = torch.max(p2, t2) - torch.min(p1, t1)
    c2 = (cwh ** 2).sum(1) + eps
    rho2 = ((p[:, :2] - t[:, :2]) ** 2).sum(1)
    v = (4 / math.pi ** 2) * (torch.atan(t[:, 2] / (t[:, 3] + eps)) - torch.atan(p[:, 2] / (p[:, 3] + eps))) ** 2
    with torch.no_grad():
        alpha = v / (v - iou + 1 + eps)
    return iou - rho2 / c2 - alpha * v, iou


def assign(targets, grid, stride, anchors):
    """Matched (image, anchor, row, col) positions and their boxes in grid units."""
    if len(targets) == 0:
        return None
    anc = torch.tensor(anchors, dtype=torch.float32) / stride  # 3 x 2, grid units
    img = targets[:, 0].long()
    box = targets[:, 1:] / stride  # cx, cy, w, h in grid units
    r = box[:, None, 2:] / anc[None]
    ok = torch.max(r, 1 / r).max(2).values < 4.0  # M x 3
    ti, ai = ok.nonzero(as_tuple=True)
    if len(ti) == 0:
        return None
    b = box[ti]
    cell = b[:, :2].floor()
    frac = b[:, :2] - cell
    cand = [cell]
    for d in range(2):  # nearest neighbour along x, then y
        step = torch.where(frac[:, d] < 0.5, -1.0, 1.0)
        nb = cell.clone()
        nb[:, d] += step
        cand.append(nb)
    rows = []
    for c in cand:
        inside = (c >= 0).all(1) & (c <= grid - 1).all(1)
        rows.append((img[ti][inside], ai[inside], c[inside, 1].long(), c[inside, 0].long(),
                     torch.cat([b[inside, :2] - c[inside], b[inside, 2:]], 1)))
    im, a, gy, gx, tb = (torch.cat(x) for x in zip(*rows))
    return im, a, gy, gx, tb, anc[a]


def compute_loss(outputs, targets, obj_floor):
    lbox, lobj, lcls = 0.0, 0.0, 0.0
    npos = 0
    for out, stride, anchors, bal in zip(outputs, STRIDES, ANCHORS, BALANCE):
        B, _, G, _ = out.shape
        p = out.view(B, NUM_ANCHORS, NUM_OUTPUTS, G, G)
        tobj = torch.zeros(B, NUM_ANCHORS, G, G)
        m = assign(targets, G, stride, anchors)
        if m is not None:
            im, a, gy, gx, tb, anc = m
            ps = p[im, a, :, gy, gx]  # K x 6
            pxy = torch.sigmoid(ps[:, :2]) * 2 - 0.5
            pwh = (torch.sigmoid(ps[:, 2:4]) * 2) ** 2 * anc
            c, iou = ciou(torch.cat([pxy, pwh], 1), tb)
            lbox = lbox + (1 - c).mean()
            tobj[im, a, gy, gx] = (obj_floor + (1 - obj_floor) * iou.detach().clamp(0)).to(tobj.dtype)
            lcls = lcls + F.binary_cross_entropy_with_logits(ps[:, 5], torch.ones_like(ps[:, 5]))
            npos += len(im)
        lobj = lobj + bal * F.binary_cross_entropy_with_logits(p[:, :, 4], tobj)
    return lbox, lobj, lcls, npos


class Ema:
    def __init__(self, model, decay=0.9995, tau=1500.0):
        import copy
        self.model = copy.deepcopy(model).eval()
        self.decay, self.tau, self.updates = decay, tau, 0
        for q in self.model.parameters():
            q.requires_grad_(False)

    @torch.no_grad()
    def update(self, model):
        self.updates += 1
        d = self.decay * (1 - math.exp(-self.updates / self.tau))
        msd = model.state_dict()
        for k, v in self.model.state_dict().items():
            if v.dtype.is_floating_point:
                v.mul_(d).add_(msd[k].detach(), alpha=1 - d)
            else:
                v.copy_(msd[k])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", nargs="+", default=["data/train", "data/train_d24"])
    ap.add_argument("--out", default="runs/parcelnet.pt")
    ap.add_argument("--iters", type=int, default=5000)
    ap.add_argument("--max-minutes", type=float, default=38.0,
                    help="wall-time cap; the schedule is compressed to fit it on a busy machine")
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--obj-floor", type=float, default=0.3,
                    help="objectness target = floor + (1 - floor) * IoU on matched cells")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--init", default=None, help="start from these weights (fine-tuning)")
    ap.add_argument("--freeze-bn", action="store_true",
                    help="keep batch norms as they are (weights loaded from a folded file carry none)")
    ap.add_argument("--ema", type=float, nargs=2, default=(0.9995, 1500.0), metavar=("DECAY", "TAU"))
    ap.add_argument("--warmup", type=int, default=200)
    # Generic augmentation (probabilities per crop; 0 turns a part off). All off
    # by default: the committed network was trained without it (see README.md).
    ap.add_argument("--scale", type=float, nargs=2, default=(0.6, 1.5), metavar=("LO", "HI"),
                    help="zoom range of the scale jitter, log-uniform (below 1 the scene shrinks)")
    ap.add_argument("--scale-p", type=float, default=0.0, help="share of crops with scale jitter (round 3: 0.5)")
    ap.add_argument("--gamma-p", type=float, default=0.0, help="share of crops with random gamma and contrast (round 3: 0.3)")
    ap.add_argument("--grey-p", type=float, default=0.0, help="share of crops turned grey (round 3: 0.05)")
    ap.add_argument("--blur-p", type=float, default=0.0, help="share of crops with a mild Gaussian blur (round 3: 0.1)")
    ap.add_argument("--noise-p", type=float, default=0.0, help="share of crops with Gaussian noise (round 3: 0.15)")
    args = ap.parse_args()
    if not 0 < args.scale[0] <= args.scale[1]:
        ap.error("--scale needs 0 < LO <= HI")

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    sets = []
    for p in args.data:  # PREFIX or PREFIX*N: that set N times over
        prefix, _, times = p.partition("*")
        images, boxes = load_set(prefix)
        if times:
            images = _Repeated(images, int(times))
        sets.append((images, boxes))
    print(f"{sum(len(s[0]) for s in sets)} training images, "
          f"{sum(len(b) for s in sets for b in s[1])} parcels", flush=True)
    aug = Augment(tuple(args.scale), args.scale_p, args.gamma_p, args.grey_p, args.blur_p, args.noise_p)
    data = Batches(sets, args.batch, args.seed, aug)

    if args.init:
        state = torch.load(args.init, map_location="cpu")
        model = net_for(state)
        model.load_state_dict(state)
    else:
        model = ParcelNet()
    model = model.to(memory_format=torch.channels_last).train()
    decay, no_decay = [], []
    for n_, p in model.named_parameters():
        (decay if p.ndim == 4 else no_decay).append(p)
    opt = torch.optim.AdamW([{"params": decay, "weight_decay": 5e-4},
                             {"params": no_decay, "weight_decay": 0.0}], lr=args.lr, betas=(0.9, 0.999))
    warm = min(args.warmup, args.iters // 10)
    base_lr = [g["lr"] for g in opt.param_groups]
    ema = Ema(model, *args.ema)
    t0 = time.time()
    run = np.zeros(4)
    it = 0
    while True:
        # Progress runs on iterations, or on wall time when the machine is too busy
        # to reach the iteration count within the cap; the schedule ends either way.
        progress = max(it / args.iters, (time.time() - t0) / (60 * args.max_minutes))
        if progress >= 1:
            break
        f = (it + 1) / warm if it < warm else 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress))
        for g, lr in zip(opt.param_groups, base_lr):
            g["lr"] = lr * f
        if args.freeze_bn:
            for mod in model.modules():
                if isinstance(mod, torch.nn.BatchNorm2d):
                    mod.eval()
        imgs, targets, gains = data.next()
        x = to_input(imgs).mul_(gains[:, :, None, None]).clamp_(0, 1).contiguous(memory_format=torch.channels_last)
        outs = model(x)
        lbox, lobj, lcls, npos = compute_loss(outs, targets, args.obj_floor)
        loss = 0.05 * lbox + 1.0 * lobj + 0.25 * lcls
        opt.zero_grad(set_to_none=True)
        (loss * args.batch).backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        ema.update(model)
        it += 1
        run += [float(lbox), float(lobj), float(lcls), npos]
        if it % 50 == 0:
            el = time.time() - t0
            r = run / 50
            print(f"it {it}/{args.iters} box {r[0]:.3f} obj {r[1]:.4f} cls {r[2]:.3f} pos {r[3]:.0f} "
                  f"lr {opt.param_groups[0]['lr']:.2e} {it * args.batch / el:.1f} img/s {el / 60:.1f} min "
                  f"progress {progress:.2f}", flush=True)
            run[:] = 0
        if it % 250 == 0:
            torch.save(ema.model.state_dict(), args.out)
    torch.save(ema.model.state_dict(), args.out)
    print(f"done: {it} iterations in {(time.time() - t0) / 60:.1f} min; weights {args.out}", flush=True)


if __name__ == "__main__":
    main()
