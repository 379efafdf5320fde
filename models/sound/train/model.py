"""The sound demo network: a small convolutional tagger over one window of
501 × 64 filter-bank frames, 527 sigmoid scores in the AudioSet class order."""
import torch
from torch import nn

FRAMES = 501
BINS = 64
CLASSES = 527
WIDTHS = (48, 64, 96, 96, 96)  # channels of the five convolutions (versions 4 to 13)


def block(cin, cout, kernel, padding, pool, stride=1):
    layers = [nn.Conv2d(cin, cout, kernel, stride=stride, padding=padding, bias=False),
              nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]
    if pool:
        layers.append(nn.MaxPool2d(pool))
    return layers


class SoundNet(nn.Module):
    def __init__(self, mean=-40.0, std=20.0, widths=WIDTHS):
        super().__init__()
        w1, w2, w3, w4, w5 = widths
        # Fixed scaling of the decibel features, part of the graph so that the
        # engine can hand over its frames untouched.
        self.mean = float(mean)
        self.std = float(std)
        # The first layer sees whole frames (all 64 bands), a learned filter
        # bank over 4 frames; the rest works along time only. This keeps the
        # cost low enough for a shared CPU while still telling 3 kHz from 1 kHz.
        self.body = nn.Sequential(
            *block(1, w1, (4, BINS), (1, 0), None, (2, 1)),  # 250 frames (20 ms)
            *block(w1, w2, (3, 1), (1, 0), (2, 1)),          # 125 (40 ms)
            *block(w2, w3, (3, 1), (1, 0), (2, 1)),          # 62 (80 ms)
            *block(w3, w4, (5, 1), (2, 0), (2, 1)),          # 31 (160 ms)
            *block(w4, w5, (5, 1), (2, 0), None),            # patterns over ~1.5 s
        )
        self.max_pool = nn.AdaptiveMaxPool2d(1)
        self.avg_pool = nn.AdaptiveAvgPool2d(1)
        self.dropout = nn.Dropout(0.3)
        self.head = nn.Linear(2 * w5, CLASSES)
        nn.init.constant_(self.head.bias, -5.0)

    def logits(self, x):
        x = (x.unsqueeze(1) - self.mean) * (1.0 / self.std)
        x = self.body(x)
        x = torch.cat([self.max_pool(x), self.avg_pool(x)], dim=1)
        return self.head(self.dropout(torch.flatten(x, 1)))

    def forward(self, x):
        return torch.sigmoid(self.logits(x))


def conv_indices(state):
    """Body indices of a SoundNet state dict's convolutions, in order; each one's
    batch norm follows it."""
    return sorted(int(k.split(".")[1]) for k in state
                  if k.startswith("body.") and k.endswith(".weight") and state[k].dim() == 4)


def widths_of(state):
    """The convolution widths that a SoundNet state dict was saved with."""
    return tuple(int(state[f"body.{i}.weight"].shape[0]) for i in conv_indices(state))


def from_saved(saved):
    """The SoundNet of a checkpoint that train.py wrote ({state, mean, std}), any widths."""
    model = SoundNet(saved['mean'], saved['std'], widths_of(saved['state']))
    model.load_state_dict(saved['state'])
    return model
