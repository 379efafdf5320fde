"""The parcel detector network.

A compact strided convolution backbone with a small top-down feature pyramid and
three 1x1 prediction convolutions, one per stride (8, 16, 32). Every prediction
tensor has 18 planes: 3 anchors x (x, y, w, h, objectness, class), all raw
logits; the engine applies the logistic function and the anchor sizes itself.

The network takes the engine's frame pixels exactly as the runtime hands them
over: uint8, N x H x W x 3, blue-green-red. Conversion to float, the layout
change and the scaling to 0..1 happen inside the graph, so the exported model
needs no preprocessing on either side.
"""
import torch
import torch.nn as nn

STRIDES = (8, 16, 32)
ANCHORS = (  # (width, height) in 640x640 input pixels, per stride, as the engine decodes
    ((10, 13), (16, 30), (33, 23)),
    ((30, 61), (62, 45), (59, 119)),
    ((116, 90), (156, 198), (373, 326)),
)
NUM_ANCHORS = 3
NUM_OUTPUTS = 6  # x, y, w, h, objectness, one class
OUTPUT_NAMES = ("out_s8", "out_s16", "out_s32")
INPUT_NAME = "images"


def conv_bn(cin, cout, k=3, s=1, groups=1, act=True, pad=None):
    layers = [nn.Conv2d(cin, cout, k, s, k // 2 if pad is None else pad, groups=groups, bias=False),
              nn.BatchNorm2d(cout)]
    if act:
        layers.append(nn.ReLU(inplace=True))
    return nn.Sequential(*layers)


class ParcelNet(nn.Module):
    # Plain 3x3 convolutions: on the training CPU they run several times faster
    # per multiply-add than depthwise-separable blocks, in PyTorch and OpenCV alike.
    def __init__(self, width=(16, 32, 48, 64, 96), head=48, stem="s2d"):
        super().__init__()
        c1, c2, c3, c4, c5 = width
        if stem == "s2d":
            # One 6x6 convolution with stride 4 is a space-to-depth reshuffle by 2
            # followed by a 3x3 convolution with stride 2, written as the single
            # Conv that every importer knows. It replaces two strided 3x3 layers
            # whose 320x320 intermediate made them a third of the run time; the
            # 1x1 after it gives back the second non-linearity.
            self.stem = nn.Sequential(conv_bn(3, c2, 6, 4, pad=1), conv_bn(c2, c2, 1))    # /4
        else:  # the first design: two strided 3x3 convolutions
            self.stem = nn.Sequential(conv_bn(3, c1, 3, 2), conv_bn(c1, c2, 3, 2))      # /4
        self.stage3 = nn.Sequential(conv_bn(c2, c3, 3, 2), conv_bn(c3, c3, 3))     # /8
        self.stage4 = nn.Sequential(conv_bn(c3, c4, 3, 2), conv_bn(c4, c4, 3))     # /16
        self.stage5 = nn.Sequential(conv_bn(c4, c5, 3, 2), conv_bn(c5, c5, 3))     # /32
        self.lat5 = conv_bn(c5, head, 1)
        self.lat4 = conv_bn(c4, head, 1)
        self.lat3 = conv_bn(c3, head, 1)
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.fuse5 = conv_bn(head, head, 3)
        self.fuse4 = conv_bn(head, head, 3)
        self.fuse3 = conv_bn(head, head, 3)
        n = NUM_ANCHORS * NUM_OUTPUTS
        self.pred = nn.ModuleList([nn.Conv2d(head, n, 1) for _ in STRIDES])
        self._init_pred_bias()

    def _init_pred_bias(self):
        # Start with a low objectness everywhere so the first steps are not spent
        # unlearning thousands of false positives.
        for conv in self.pred:
            b = conv.bias.detach().view(NUM_ANCHORS, NUM_OUTPUTS)
            b.zero_()
            b[:, 4] = -6.0
            conv.bias.data = b.view(-1)

    def features(self, x):
        f3 = self.stage3(self.stem(x))
        f4 = self.stage4(f3)
        f5 = self.stage5(f4)
        p5 = self.fuse5(self.lat5(f5))
        p4 = self.fuse4(self.lat4(f4) + self.up(p5))
        p3 = self.fuse3(self.lat3(f3) + self.up(p4))
        return p3, p4, p5

    def forward(self, x):
        """x: float N x 3 x H x W in 0..1 (training form)."""
        return [conv(p) for conv, p in zip(self.pred, self.features(x))]


def design_of(state):
    """(width, head, stem) of the ParcelNet that these saved weights belong to."""
    w = state["stem.0.0.weight"]
    s2d = w.shape[-1] == 6
    c1 = 16 if s2d else int(w.shape[0])  # the 6x6 stem has no first-layer width
    width = (c1,) + tuple(int(state[k].shape[0]) for k in
                          ("stem.1.0.weight", "stage3.0.0.weight", "stage4.0.0.weight", "stage5.0.0.weight"))
    return width, int(state["lat5.0.weight"].shape[0]), "s2d" if s2d else "conv2"


def net_for(state):
    """A ParcelNet of the design and widths that these saved weights belong to."""
    width, head, stem = design_of(state)
    return ParcelNet(width=width, head=head, stem=stem)


class DeployWrapper(nn.Module):
    """The exported form: uint8 NHWC BGR pixels in, three raw prediction tensors out."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, img):
        x = img.float().permute(0, 3, 1, 2) * (1.0 / 255.0)
        return tuple(self.net(x))


def to_input(batch_uint8_nhwc):
    """Training-side equivalent of the in-graph conversion (uint8 NHWC tensor -> float NCHW)."""
    return batch_uint8_nhwc.permute(0, 3, 1, 2).float().mul_(1.0 / 255.0)
