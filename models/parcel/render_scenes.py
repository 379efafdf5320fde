"""Renders doorstep scenes with Blender's Cycles for the parcel detector.

Runs inside Blender; one process renders many frames, since Blender's start-up
costs as much as a frame:

    blender -b --factory-startup --python render_scenes.py -- --out data/render_train \
        --seed 41 --start 0 --count 100 [--samples 8] [--empty 0.25] [--min-size 16]

Frame i is built from a generator seeded with (seed, i) alone, so a run can be
split or resumed (frames already written are skipped). Per frame it writes

- `NNNNN.png`: the 640x360 render (a 1280x720 camera frame at network scale),
  before the lens and the camera's degradation, which `pack_renders.py` adds;
- `NNNNN_id.png`: a second, 1-sample pass with every object a flat emission
  colour, parcels k = 1, 2, ... as red value 10 k, everything else black: the
  parcels' visible pixels, exact, since nothing is filtered or lit;
- `NNNNN.json`: per parcel its id and the outline of its whole silhouette
  (its vertices, tape and label included, projected to pixels; the convex hull
  is the silhouette of a box or a flat mailer), plus the lighting kind.

`pack_renders.py` turns these into labels by the generator's rules (hidden
more than half: no label; less than 40 % inside the frame: no label).
"""
import argparse
import json
import math
import os
import random
import sys
import time

import bpy
from bpy_extras.object_utils import world_to_camera_view
from mathutils import Euler, Vector

WIDTH, HEIGHT = 640, 360
ID_STEP = 10  # red value per parcel id in the id pass; coarse so that rounding cannot merge ids


def parse_args():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    ap = argparse.ArgumentParser(prog="render_scenes.py")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--samples", type=int, default=8)
    ap.add_argument("--empty", type=float, default=0.25, help="share of frames without any parcel")
    ap.add_argument("--min-size", type=float, default=16.0,
                    help="smallest parcel (longest side of its projected box, pixels); smaller ones are moved")
    ap.add_argument("--threads", type=int, default=1)
    return ap.parse_args(argv)


# ---------------------------------------------------------------------------
# Materials (all procedural)

def _nodes(name):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nt = m.node_tree
    bsdf = nt.nodes["Principled BSDF"]
    return m, nt, bsdf


def _ramp(nt, fac_socket, c0, c1):
    r = nt.nodes.new("ShaderNodeValToRGB")
    r.color_ramp.elements[0].color = (*c0, 1)
    r.color_ramp.elements[1].color = (*c1, 1)
    nt.links.new(fac_socket, r.inputs[0])
    return r.outputs[0]


def _mapping(nt, scale, rot=0.0):
    tc = nt.nodes.new("ShaderNodeTexCoord")
    mp = nt.nodes.new("ShaderNodeMapping")
    mp.inputs["Scale"].default_value = scale
    mp.inputs["Rotation"].default_value = (0, 0, rot)
    nt.links.new(tc.outputs["Object"], mp.inputs["Vector"])
    return mp.outputs[0]


def _bump(nt, bsdf, height_socket, strength, distance=0.02):
    b = nt.nodes.new("ShaderNodeBump")
    b.inputs["Strength"].default_value = strength
    b.inputs["Distance"].default_value = distance
    nt.links.new(height_socket, b.inputs["Height"])
    nt.links.new(b.outputs[0], bsdf.inputs["Normal"])


def _jitter(rng, c, amount=0.15):
    return tuple(max(0.0, min(1.0, v * rng.uniform(1 - amount, 1 + amount))) for v in c)


def _noise(nt, vec, scale, detail=4.0):
    n = nt.nodes.new("ShaderNodeTexNoise")
    n.inputs["Scale"].default_value = scale
    n.inputs["Detail"].default_value = detail
    nt.links.new(vec, n.inputs["Vector"])
    return n


def mat_plain(rng, name, col, rough=0.6, noise_amt=0.15, noise_scale=8.0, bump=0.1, specular=0.3):
    m, nt, bsdf = _nodes(name)
    vec = _mapping(nt, (1, 1, 1))
    n = _noise(nt, vec, noise_scale)
    lo = tuple(v * (1 - noise_amt) for v in col)
    hi = tuple(min(1.0, v * (1 + noise_amt)) for v in col)
    nt.links.new(_ramp(nt, n.outputs["Fac"], lo, hi), bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = rough
    bsdf.inputs["Specular"].default_value = specular
    if bump:
        _bump(nt, bsdf, n.outputs["Fac"], bump)
    return m


def mat_brick(rng, name, c1, c2, mortar_col, brick_w, brick_h, mortar, scale=1.0, rough=0.8, bump=0.4,
              offset=0.5, rot=0.0, squash=1.0):
    """Brick texture in object space: slabs, pavers, tiles and decking boards are all bricks."""
    m, nt, bsdf = _nodes(name)
    vec = _mapping(nt, (scale, scale, scale), rot)
    b = nt.nodes.new("ShaderNodeTexBrick")
    b.inputs["Color1"].default_value = (*c1, 1)
    b.inputs["Color2"].default_value = (*c2, 1)
    b.inputs["Mortar"].default_value = (*mortar_col, 1)
    b.inputs["Scale"].default_value = 1.0
    b.inputs["Mortar Size"].default_value = mortar
    b.inputs["Brick Width"].default_value = brick_w
    b.inputs["Row Height"].default_value = brick_h
    b.inputs["Mortar Smooth"].default_value = rng.uniform(0.0, 0.3)
    b.offset = offset
    b.squash = squash
    nt.links.new(vec, b.inputs["Vector"])
    n = _noise(nt, vec, rng.uniform(3, 30))
    mix = nt.nodes.new("ShaderNodeMixRGB")
    mix.blend_type = "MULTIPLY"
    mix.inputs["Fac"].default_value = rng.uniform(0.1, 0.5)
    nt.links.new(b.outputs["Color"], mix.inputs[1])
    nt.links.new(_ramp(nt, n.outputs["Fac"], (0.6, 0.6, 0.6), (1, 1, 1)), mix.inputs[2])
    nt.links.new(mix.outputs[0], bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = rough
    _bump(nt, bsdf, b.outputs["Fac"], bump, 0.05)
    return m


def mat_wave(rng, name, c0, c1, scale, rot, bump=0.3):
    """Wood grain / decking boards: bands along one axis, distorted."""
    m, nt, bsdf = _nodes(name)
    vec = _mapping(nt, (1, 1, 1), rot)
    w = nt.nodes.new("ShaderNodeTexWave")
    w.wave_type = "BANDS"
    w.bands_direction = "X"
    w.inputs["Scale"].default_value = scale
    w.inputs["Distortion"].default_value = rng.uniform(0.5, 6)
    w.inputs["Detail"].default_value = 3
    nt.links.new(vec, w.inputs["Vector"])
    nt.links.new(_ramp(nt, w.outputs["Fac"], c0, c1), bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = rng.uniform(0.4, 0.9)
    _bump(nt, bsdf, w.outputs["Fac"], bump)
    return m


def mat_voronoi(rng, name, c0, c1, scale, bump=0.8):
    """Gravel, pebbles, rough stone."""
    m, nt, bsdf = _nodes(name)
    vec = _mapping(nt, (1, 1, 1))
    v = nt.nodes.new("ShaderNodeTexVoronoi")
    v.feature = "F1"
    v.inputs["Scale"].default_value = scale
    nt.links.new(vec, v.inputs["Vector"])
    nt.links.new(_ramp(nt, v.outputs["Color"], c0, c1), bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = 0.9
    _bump(nt, bsdf, v.outputs["Distance"], bump, 0.05)
    return m


def mat_checker(rng, name, c0, c1, scale, bump=0.2):
    m, nt, bsdf = _nodes(name)
    vec = _mapping(nt, (1, 1, 1), rng.uniform(0, 3.14))
    c = nt.nodes.new("ShaderNodeTexChecker")
    c.inputs["Color1"].default_value = (*c0, 1)
    c.inputs["Color2"].default_value = (*c1, 1)
    c.inputs["Scale"].default_value = scale
    nt.links.new(vec, c.inputs["Vector"])
    nt.links.new(c.outputs["Color"], bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = rng.uniform(0.2, 0.8)
    _bump(nt, bsdf, c.outputs["Fac"], bump)
    return m


def mat_id(k):
    m = bpy.data.materials.new(f"id{k}")
    m.use_nodes = True
    nt = m.node_tree
    for n in list(nt.nodes):
        nt.nodes.remove(n)
    em = nt.nodes.new("ShaderNodeEmission")
    em.inputs["Color"].default_value = (k * ID_STEP / 255.0, 0, 0, 1)
    em.inputs["Strength"].default_value = 1.0
    out = nt.nodes.new("ShaderNodeOutputMaterial")
    nt.links.new(em.outputs[0], out.inputs["Surface"])
    return m


GREYS = [(0.35, 0.35, 0.34), (0.5, 0.49, 0.47), (0.25, 0.25, 0.26), (0.6, 0.58, 0.55), (0.42, 0.4, 0.36)]
WOODS = [(0.35, 0.2, 0.1), (0.5, 0.33, 0.18), (0.25, 0.15, 0.08), (0.45, 0.4, 0.35), (0.3, 0.28, 0.25)]


def floor_material(rng):
    """A random porch floor; returns (material, kind)."""
    kind = rng.choice(["decking", "decking", "slabs", "slabs", "pavers", "tiles", "gravel", "concrete", "grass"])
    if kind == "decking":
        c = rng.choice(WOODS)
        board = rng.uniform(0.08, 0.2)
        if rng.random() < 0.5:
            return mat_brick(rng, "floor", _jitter(rng, c), _jitter(rng, c), tuple(v * 0.3 for v in c),
                             rng.uniform(1.5, 4.0), board, rng.uniform(0.004, 0.012), rot=rng.choice([0, 1.5708]),
                             offset=rng.uniform(0.2, 0.7), bump=0.5), kind
        return mat_wave(rng, "floor", tuple(v * 0.6 for v in c), c, 1.0 / board / 3.0, rng.choice([0, 1.5708])), kind
    if kind == "slabs":
        c = rng.choice(GREYS)
        s = rng.uniform(0.4, 0.9)
        return mat_brick(rng, "floor", _jitter(rng, c, 0.2), _jitter(rng, c, 0.2), tuple(v * 0.6 for v in c),
                         s, s * rng.uniform(0.5, 1.0), rng.uniform(0.003, 0.015), rot=rng.uniform(0, 0.5),
                         offset=rng.choice([0.0, 0.5]), bump=0.3), kind
    if kind == "pavers":
        c = rng.choice([(0.45, 0.2, 0.12), (0.35, 0.33, 0.3), (0.5, 0.4, 0.3), (0.25, 0.22, 0.2)])
        s = rng.uniform(0.1, 0.25)
        return mat_brick(rng, "floor", _jitter(rng, c, 0.25), _jitter(rng, c, 0.25), (0.3, 0.3, 0.28),
                         s, s / 2, rng.uniform(0.004, 0.01), rot=rng.uniform(0, 1.6), bump=0.5), kind
    if kind == "tiles":
        c0 = rng.choice([(0.7, 0.68, 0.62), (0.5, 0.25, 0.15), (0.2, 0.2, 0.22), (0.6, 0.55, 0.45)])
        if rng.random() < 0.4:
            c1 = rng.choice([(0.1, 0.1, 0.1), (0.8, 0.8, 0.78), (0.4, 0.2, 0.1)])
            return mat_checker(rng, "floor", c0, c1, rng.uniform(2, 6)), kind
        s = rng.uniform(0.2, 0.5)
        return mat_brick(rng, "floor", c0, _jitter(rng, c0, 0.08), (0.5, 0.5, 0.48), s, s,
                         rng.uniform(0.003, 0.008), offset=0.0, rough=0.3, bump=0.3), kind
    if kind == "gravel":
        c = rng.choice(GREYS)
        return mat_voronoi(rng, "floor", tuple(v * 0.6 for v in c), _jitter(rng, c, 0.3), rng.uniform(20, 60)), kind
    if kind == "grass":
        return mat_plain(rng, "floor", (0.12, 0.25, 0.07), noise_amt=0.4, noise_scale=40, bump=0.8), kind
    c = rng.choice(GREYS)
    return mat_plain(rng, "floor", c, noise_amt=0.2, noise_scale=rng.uniform(2, 20), bump=0.2), kind


def wall_material(rng):
    r = rng.random()
    if r < 0.4:
        c = rng.choice([(0.45, 0.18, 0.1), (0.55, 0.35, 0.25), (0.6, 0.55, 0.45)])
        return mat_brick(rng, "wall", _jitter(rng, c), _jitter(rng, c), (0.6, 0.6, 0.55), 0.22, 0.07, 0.01,
                         bump=0.3)
    if r < 0.6:
        return mat_wave(rng, "wall", (0.5, 0.45, 0.4), (0.8, 0.78, 0.7), 3.0, 1.5708, bump=0.2)
    c = rng.choice([(0.8, 0.78, 0.72), (0.6, 0.62, 0.6), (0.7, 0.6, 0.45), (0.4, 0.45, 0.5)])
    return mat_plain(rng, "wall", c, noise_amt=0.08, noise_scale=5, bump=0.05)


# ---------------------------------------------------------------------------
# Objects

def _link(obj):
    bpy.context.scene.collection.objects.link(obj)
    return obj


def box(name, size, loc, mat, rot_z=0.0, bevel=0.0):
    bpy.ops.mesh.primitive_cube_add(size=1, location=loc, rotation=(0, 0, rot_z))
    o = bpy.context.active_object
    o.name = name
    o.scale = size
    bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)
    if bevel > 0:
        mod = o.modifiers.new("bevel", "BEVEL")
        mod.width = bevel
        mod.segments = 2
    o.data.materials.append(mat)
    return o


def soft_shape(rng, name, size, loc, mat, rot_z=0.0, lumpy=0.25, subdiv=2):
    """Bags, poly bags, foliage: a subdivided cube pushed around by noise."""
    bpy.ops.mesh.primitive_cube_add(size=1, location=loc, rotation=(0, 0, rot_z))
    o = bpy.context.active_object
    o.name = name
    o.scale = size
    bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)
    sub = o.modifiers.new("sub", "SUBSURF")
    sub.levels = subdiv
    sub.render_levels = subdiv
    tex = bpy.data.textures.new(name + "_t", "CLOUDS")
    tex.noise_scale = rng.uniform(0.1, 0.4)
    d = o.modifiers.new("disp", "DISPLACE")
    d.texture = tex
    d.strength = lumpy * min(size)
    d.texture_coords = "GLOBAL"
    o.data.materials.append(mat)
    return o


def cylinder(name, r, h, loc, mat, verts=24):
    bpy.ops.mesh.primitive_cylinder_add(vertices=verts, radius=r, depth=h, location=loc)
    o = bpy.context.active_object
    o.name = name
    o.data.materials.append(mat)
    return o


def sphere(name, r, loc, mat):
    bpy.ops.mesh.primitive_uv_sphere_add(segments=16, ring_count=8, radius=r, location=loc)
    o = bpy.context.active_object
    o.name = name
    o.data.materials.append(mat)
    bpy.ops.object.shade_smooth()
    return o


CARD = [(0.55, 0.36, 0.2), (0.6, 0.42, 0.25), (0.48, 0.31, 0.17), (0.65, 0.5, 0.32)]


def label_material(rng):
    """A shipping label: white with rows of dark marks (text lines, a bar code)."""
    m, nt, bsdf = _nodes("label")
    vec = _mapping(nt, (1, 1, 1))
    w = nt.nodes.new("ShaderNodeTexWave")
    w.wave_type = "BANDS"
    w.inputs["Scale"].default_value = rng.uniform(15, 40)
    w.inputs["Distortion"].default_value = 0
    nt.links.new(vec, w.inputs["Vector"])
    n = _noise(nt, vec, rng.uniform(40, 120), 2)
    mul = nt.nodes.new("ShaderNodeMath")
    mul.operation = "MULTIPLY"
    nt.links.new(w.outputs["Fac"], mul.inputs[0])
    nt.links.new(n.outputs["Fac"], mul.inputs[1])
    r = nt.nodes.new("ShaderNodeValToRGB")
    r.color_ramp.elements[0].position = 0.25
    r.color_ramp.elements[0].color = (0.92, 0.92, 0.9, 1)
    r.color_ramp.elements[1].position = 0.3
    r.color_ramp.elements[1].color = (0.05, 0.05, 0.05, 1)
    nt.links.new(mul.outputs[0], r.inputs[0])
    nt.links.new(r.outputs[0], bsdf.inputs["Base Color"])
    bsdf.inputs["Roughness"].default_value = 0.4
    return m


def make_parcel(rng, scale_m):
    """One parcel at the origin, resting on z = 0; returns (objects, size xyz, kind)."""
    kind = rng.choice(["box", "box", "box", "box", "mailer", "padded", "polybag"])
    objs = []
    if kind == "box":
        a = scale_m
        sx, sy, sz = a, a * rng.uniform(0.5, 1.0), a * rng.uniform(0.25, 0.9)
        r = rng.random()
        if r < 0.65:
            col = _jitter(rng, rng.choice(CARD), 0.1)
        elif r < 0.85:
            col = (0.82, 0.8, 0.76)
        else:
            col = rng.choice([(0.15, 0.3, 0.6), (0.6, 0.15, 0.1), (0.1, 0.1, 0.1), (0.2, 0.45, 0.2)])
        if rng.random() < 0.25:  # printed: a brand band or pattern
            mat = mat_checker(rng, "print", col, rng.choice([(0.1, 0.1, 0.1), (0.1, 0.2, 0.5), (0.8, 0.8, 0.8)]),
                              rng.uniform(1, 6), bump=0.0)
        else:
            mat = mat_plain(rng, "card", col, rough=0.85, noise_amt=0.1, noise_scale=rng.uniform(5, 30), bump=0.05)
        bev = min(sx, sy, sz) * rng.uniform(0.02, 0.08)
        objs.append(box("parcel", (sx, sy, sz), (0, 0, sz / 2), mat, bevel=bev))
        if rng.random() < 0.8:  # tape along the top seam, sometimes down the sides
            tc = rng.choice([(0.6, 0.45, 0.25), (0.75, 0.72, 0.65), (0.7, 0.6, 0.3), (0.2, 0.3, 0.6)])
            tmat = mat_plain(rng, "tape", tc, rough=0.15, noise_amt=0.05, bump=0, specular=0.8)
            tw = min(0.06, sy * 0.35)
            down = rng.random() < 0.6
            objs.append(box("tape", (sx + (0.004 if down else -0.01), tw, 0.003), (0, 0, sz + 0.0015), tmat))
            if down:
                for s in (-1, 1):
                    objs.append(box("tape", (0.003, tw, sz * 0.3), (s * (sx / 2 + 0.0015), 0, sz * 0.85), tmat))
        if rng.random() < 0.7:
            lw, lh = min(0.15, sx * 0.5), min(0.1, sy * 0.4)
            lx = rng.uniform(-sx / 2 + lw / 2, sx / 2 - lw / 2)
            ly = rng.uniform(-sy / 2 + lh / 2, sy / 2 - lh / 2)
            objs.append(box("label", (lw, lh, 0.002), (lx, ly, sz + 0.003), label_material(rng)))
        return objs, (sx, sy, sz), kind
    if kind == "mailer":
        sx, sy, sz = scale_m, scale_m * rng.uniform(0.6, 0.8), rng.uniform(0.01, 0.04)
        col = rng.choice([(0.85, 0.85, 0.83), (0.55, 0.4, 0.25), (0.5, 0.5, 0.52), (0.3, 0.3, 0.35), (0.7, 0.2, 0.3)])
        objs.append(box("parcel", (sx, sy, sz), (0, 0, sz / 2),
                        mat_plain(rng, "mailer", col, rough=0.5, noise_amt=0.08, bump=0.1), bevel=sz * 0.3))
    elif kind == "padded":
        sx, sy, sz = scale_m, scale_m * rng.uniform(0.6, 0.75), rng.uniform(0.02, 0.05)
        col = rng.choice([(0.8, 0.7, 0.4), (0.85, 0.85, 0.82), (0.6, 0.45, 0.25)])
        objs.append(soft_shape(rng, "parcel", (sx, sy, sz * 2), (0, 0, sz),
                               mat_plain(rng, "padded", col, rough=0.7, noise_amt=0.1, noise_scale=40, bump=0.4),
                               lumpy=0.15))
    else:
        sx, sy, sz = scale_m, scale_m * rng.uniform(0.6, 0.9), rng.uniform(0.04, 0.12)
        col = rng.choice([(0.8, 0.8, 0.8), (0.15, 0.15, 0.17), (0.5, 0.5, 0.55), (0.3, 0.35, 0.5)])
        objs.append(soft_shape(rng, "parcel", (sx, sy, sz * 1.6), (0, 0, sz * 0.8),
                               mat_plain(rng, "poly", col, rough=0.25, noise_amt=0.05, bump=0.2, specular=0.7),
                               lumpy=0.3))
    if rng.random() < 0.7:
        lw, lh = min(0.12, sx * 0.45), min(0.09, sy * 0.4)
        objs.append(box("label", (lw, lh, 0.002), (rng.uniform(-0.05, 0.05) * sx, 0, sz * 1.0 + 0.003),
                        label_material(rng)))
    return objs, (sx, sy, sz), kind


def make_distractor(rng, kind=None):
    """A thing that belongs on a porch and is not a parcel, at the origin on z = 0; returns (objects, radius)."""
    kind = kind or rng.choice(["plant", "plant", "bin", "shoes", "toy", "bag", "bag", "mat", "mat", "bench",
                               "ball"])
    objs = []
    if kind == "plant":
        r = rng.uniform(0.1, 0.3)
        h = r * rng.uniform(1, 2)
        pc = rng.choice([(0.5, 0.25, 0.12), (0.2, 0.2, 0.2), (0.7, 0.7, 0.65), (0.3, 0.35, 0.4)])
        objs.append(cylinder("pot", r, h, (0, 0, h / 2), mat_plain(rng, "pot", pc, bump=0.05)))
        leaf = mat_plain(rng, "leaf", _jitter(rng, (0.1, 0.3, 0.08), 0.3), noise_amt=0.4, noise_scale=30, bump=0.6)
        objs.append(soft_shape(rng, "foliage", (r * 2.4, r * 2.4, r * rng.uniform(1.5, 4)),
                               (0, 0, h + r * 1.0), leaf, lumpy=0.6, subdiv=3))
        return objs, r * 1.3
    if kind == "bin":
        w = rng.uniform(0.4, 0.6)
        h = rng.uniform(0.8, 1.1)
        c = rng.choice([(0.05, 0.05, 0.05), (0.1, 0.3, 0.1), (0.1, 0.15, 0.4), (0.3, 0.3, 0.3), (0.5, 0.35, 0.1)])
        objs.append(box("bin", (w, w * 1.2, h), (0, 0, h / 2), mat_plain(rng, "bin", c, rough=0.4, bump=0.05),
                        bevel=0.03))
        objs.append(box("lid", (w * 1.05, w * 1.3, 0.04), (0, 0, h + 0.02), mat_plain(rng, "lid", c, rough=0.4)))
        return objs, w
    if kind == "shoes":
        c = rng.choice([(0.05, 0.05, 0.05), (0.8, 0.8, 0.8), (0.3, 0.2, 0.1), (0.2, 0.25, 0.5), (0.6, 0.1, 0.1)])
        m = mat_plain(rng, "shoe", c, rough=0.5)
        for s in (-1, 1):
            objs.append(soft_shape(rng, "shoe", (0.28, 0.1, 0.1), (0.0, s * 0.07, 0.05), m, lumpy=0.1))
        return objs, 0.2
    if kind == "toy":
        m = mat_plain(rng, "toy", rng.choice([(0.8, 0.1, 0.1), (0.1, 0.3, 0.8), (0.9, 0.7, 0.1), (0.1, 0.6, 0.2)]),
                      rough=0.3)
        if rng.random() < 0.5:  # a toy car: a small box on a box
            objs.append(box("toy", (0.3, 0.14, 0.08), (0, 0, 0.06), m, bevel=0.02))
            objs.append(box("toy", (0.15, 0.12, 0.07), (0, 0, 0.13), m, bevel=0.02))
        else:  # stacking blocks
            for k in range(int(rng.integers(2, 5))):
                objs.append(box("toy", (0.08, 0.08, 0.08), (rng.uniform(-0.1, 0.1), rng.uniform(-0.1, 0.1), 0.04),
                                mat_plain(rng, "toy", _jitter(rng, (0.7, 0.3, 0.2), 0.6)), rot_z=rng.uniform(0, 1)))
        return objs, 0.2
    if kind == "bag":  # paper or plastic shopping bag, a backpack: soft and boxy, the classic confusion
        c = rng.choice([(0.55, 0.38, 0.22), (0.8, 0.8, 0.78), (0.2, 0.2, 0.25), (0.5, 0.1, 0.1), (0.3, 0.4, 0.3)])
        w = rng.uniform(0.25, 0.45)
        objs.append(soft_shape(rng, "bag", (w, w * 0.5, w * rng.uniform(1.0, 1.5)), (0, 0, w * 0.6),
                               mat_plain(rng, "bag", c, rough=0.7, bump=0.3), lumpy=0.12))
        return objs, w * 0.6
    if kind == "mat":
        r = rng.random()
        w, d = rng.uniform(0.5, 1.0), rng.uniform(0.35, 0.6)
        if r < 0.4:
            m = mat_plain(rng, "coir", (0.5, 0.33, 0.15), noise_amt=0.35, noise_scale=80, bump=0.8)
        elif r < 0.7:
            m = mat_checker(rng, "mat", (0.1, 0.1, 0.1), rng.choice([(0.3, 0.3, 0.3), (0.5, 0.1, 0.1),
                                                                     (0.1, 0.2, 0.4)]), rng.uniform(5, 20))
        else:
            m = mat_brick(rng, "mat", (0.15, 0.15, 0.15), (0.2, 0.2, 0.2), (0.05, 0.05, 0.05), 0.05, 0.02, 0.005,
                          bump=0.5)
        objs.append(box("mat", (w, d, 0.015), (0, 0, 0.0075), m, bevel=0.005))
        return objs, max(w, d) / 2
    if kind == "bench":
        c = rng.choice(WOODS)
        m = mat_wave(rng, "bench", tuple(v * 0.7 for v in c), c, 8, 0)
        L = rng.uniform(0.9, 1.5)
        for k in range(3):
            objs.append(box("slat", (L, 0.1, 0.03), (0, (k - 1) * 0.12, 0.45), m))
        for s in (-1, 1):
            objs.append(box("leg", (0.05, 0.35, 0.44), (s * L * 0.42, 0, 0.22), m))
        return objs, L / 2
    m = mat_plain(rng, "ball", rng.choice([(0.8, 0.8, 0.1), (0.9, 0.3, 0.1), (0.9, 0.9, 0.9)]), rough=0.4)
    r = rng.uniform(0.08, 0.15)
    objs.append(sphere("ball", r, (0, 0, r), m))
    return objs, r


def move(objs, x, y, z=0.0, rot=0.0):
    for o in objs:
        # Rotate about the group's origin (world z axis), then translate.
        p = o.location.copy()
        c, s = math.cos(rot), math.sin(rot)
        o.location = (c * p.x - s * p.y + x, s * p.x + c * p.y + y, p.z + z)
        o.rotation_euler = Euler((0, 0, o.rotation_euler.z + rot))


# ---------------------------------------------------------------------------
# Scene

def clear_scene():
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o, do_unlink=True)
    for coll in (bpy.data.meshes, bpy.data.materials, bpy.data.textures, bpy.data.lights, bpy.data.cameras,
                 bpy.data.worlds):
        for b in list(coll):
            coll.remove(b)


def setup_render(args):
    sc = bpy.context.scene
    sc.render.engine = "CYCLES"
    sc.cycles.device = "CPU"
    sc.render.threads_mode = "FIXED"
    sc.render.threads = args.threads
    sc.render.resolution_x, sc.render.resolution_y = WIDTH, HEIGHT
    sc.render.resolution_percentage = 100
    sc.render.image_settings.file_format = "PNG"
    sc.render.image_settings.color_mode = "RGB"
    sc.render.image_settings.color_depth = "8"
    sc.render.dither_intensity = 0.0
    sc.cycles.use_denoising = False
    sc.cycles.use_adaptive_sampling = False
    sc.cycles.max_bounces = 3
    sc.cycles.diffuse_bounces = 2
    sc.cycles.glossy_bounces = 1
    sc.cycles.transmission_bounces = 0
    sc.cycles.transparent_max_bounces = 1
    sc.cycles.volume_bounces = 0
    sc.cycles.caustics_reflective = False
    sc.cycles.caustics_refractive = False
    sc.cycles.sample_clamp_indirect = 3.0
    return sc


def lighting(rng, sc, cam_loc):
    """Noon sun, overcast, evening or infrared night; returns the kind."""
    world = bpy.data.worlds.new("world")
    sc.world = world
    world.use_nodes = True
    bg = world.node_tree.nodes["Background"]
    r = rng.random()
    if r < 0.35:
        kind = "noon"
        bg.inputs["Color"].default_value = (0.45, 0.6, 0.9, 1)
        bg.inputs["Strength"].default_value = rng.uniform(0.6, 1.2)
        sun_e, sun_s, sun_c = rng.uniform(45, 80), rng.uniform(3, 5), (1.0, 0.97, 0.9)
    elif r < 0.6:
        kind = "overcast"
        g = rng.uniform(0.7, 0.9)
        bg.inputs["Color"].default_value = (g, g, g * 1.05, 1)
        bg.inputs["Strength"].default_value = rng.uniform(1.5, 2.5)
        sun_e = None
    elif r < 0.8:
        kind = "evening"
        bg.inputs["Color"].default_value = (0.35, 0.4, 0.6, 1)
        bg.inputs["Strength"].default_value = rng.uniform(0.2, 0.5)
        sun_e, sun_s, sun_c = rng.uniform(4, 18), rng.uniform(1.5, 3.5), (1.0, 0.6, 0.35)
    else:
        kind = "night"
        bg.inputs["Strength"].default_value = 0.002
        ld = bpy.data.lights.new("ir", "SPOT")
        ld.energy = rng.uniform(150, 400)
        ld.spot_size = math.radians(120)
        ld.spot_blend = 0.8
        ld.shadow_soft_size = 0.05
        lo = _link(bpy.data.objects.new("ir", ld))
        lo.location = (cam_loc[0] + rng.uniform(-0.1, 0.1), cam_loc[1] - 0.05, cam_loc[2] + rng.uniform(-0.1, 0.1))
        lo.rotation_euler = bpy.data.objects["camera"].rotation_euler.copy()
        sun_e = None
    if sun_e is not None:
        ld = bpy.data.lights.new("sun", "SUN")
        ld.energy = sun_s
        ld.color = sun_c
        ld.angle = math.radians(rng.uniform(0.5, 3))
        so = _link(bpy.data.objects.new("sun", ld))
        so.rotation_euler = Euler((math.radians(90 - sun_e), 0, rng.uniform(0, 2 * math.pi)))
    return kind


def projected(sc, cam, objs):
    """Pixel coordinates (x right, y down) of the objects' evaluated vertices, or None when
    any of them lies behind the camera."""
    dg = bpy.context.evaluated_depsgraph_get()
    pts = []
    for o in objs:
        ev = o.evaluated_get(dg)
        mesh = ev.to_mesh()
        mw = ev.matrix_world
        for v in mesh.vertices:
            p = world_to_camera_view(sc, cam, mw @ v.co)
            if p.z <= 0.01:
                ev.to_mesh_clear()
                return None
            pts.append((p.x * WIDTH, (1 - p.y) * HEIGHT))
        ev.to_mesh_clear()
    return pts


def build(rng, args, with_parcels):
    clear_scene()
    sc = bpy.context.scene
    # Camera: a doorbell beside the door, looking out over the porch.
    h = rng.uniform(1.2, 2.2)
    pitch = rng.uniform(20, 60)
    cd = bpy.data.cameras.new("camera")
    cd.sensor_width = 36
    cd.lens = rng.uniform(12, 20)
    cam = _link(bpy.data.objects.new("camera", cd))
    cam.location = (0, 0, h)
    yaw = math.radians(rng.uniform(-20, 20))
    cam.rotation_euler = Euler((math.radians(90 - pitch), 0, yaw))
    sc.camera = cam
    fwd = Vector((-math.sin(yaw), math.cos(yaw), 0))
    side = Vector((math.cos(yaw), math.sin(yaw), 0))

    fm, floor_kind = floor_material(rng)
    bpy.ops.mesh.primitive_plane_add(size=30, location=(0, 14, 0))
    fl = bpy.context.active_object
    fl.data.materials.append(fm)
    # The house wall behind the camera and sometimes one at the side; a step down at the porch's edge.
    wm = wall_material(rng)
    box("wall", (30, 0.2, 4), (0, -0.3, 2), wm)
    if rng.random() < 0.5:
        sx = rng.choice([-1, 1]) * rng.uniform(1.2, 3)
        box("sidewall", (0.2, 8, 4), (sx, 3.5, 2), wall_material(rng) if rng.random() < 0.5 else wm)
    if rng.random() < 0.4:  # a facing wall with a door across the porch (a flat's corridor, a porch bay)
        dist = rng.uniform(3, 6)
        box("backwall", (30, 0.2, 4), (0, dist, 2), wall_material(rng))
        dc = rng.choice([(0.5, 0.1, 0.1), (0.1, 0.15, 0.3), (0.8, 0.8, 0.78), (0.3, 0.2, 0.1), (0.1, 0.1, 0.1)])
        box("door", (0.9, 0.06, 2.0), (rng.uniform(-1.5, 1.5), dist - 0.12, 1.0), mat_plain(rng, "door", dc, bump=0.02))
        floor_depth = dist
    else:
        floor_depth = rng.uniform(2.0, 4.0)
        if rng.random() < 0.6:  # porch edge: step down onto a path or lawn
            step_m = floor_material(rng)[0]
            box("step", (30, 0.35, 0.18), (0, floor_depth + 0.17, -0.09), fm)
            bpy.ops.mesh.primitive_plane_add(size=40, location=(0, floor_depth + 20.3, -0.18))
            bpy.context.active_object.data.materials.append(step_m)
    # Where the floor is seen: sample points on the ground inside the view.
    def ground_point(margin=0.2):
        for _ in range(50):
            d = rng.uniform(0.4, min(floor_depth - margin, 4.5))
            s = rng.uniform(-2.5, 2.5)
            p = fwd * d + side * s
            c = world_to_camera_view(sc, cam, Vector((p.x, p.y, 0)))
            if 0.02 < c.x < 0.98 and 0.02 < c.y < 0.95 and c.z > 0:
                return p
        return None

    taken = []  # (x, y, radius) of things on the floor

    def free(p, r):
        return all((p.x - x) ** 2 + (p.y - y) ** 2 > (r + rr) ** 2 for x, y, rr in taken)

    n_dis = int(rng.integers(1, 6))
    for _ in range(n_dis):
        objs, r = make_distractor(rng)
        p = ground_point()
        if p is None or not free(p, r):
            for o in objs:
                bpy.data.objects.remove(o, do_unlink=True)
            continue
        move(objs, p.x, p.y, rot=rng.uniform(0, 2 * math.pi))
        taken.append((p.x, p.y, r * (0.3 if objs[0].name.startswith("mat") else 1.0)))

    parcels = []
    if with_parcels:
        n = int(rng.choice([1, 1, 2, 2, 3, 4]))
        for _ in range(n * 3):
            if len(parcels) >= n:
                break
            size_m = math.exp(rng.uniform(math.log(0.18), math.log(0.6)))
            objs, (sx, sy, sz), kind = make_parcel(rng, size_m)
            rr = 0.5 * math.hypot(sx, sy)
            stack = [q for q in parcels if q["kind"] == "box" and q["top"] < 0.8]
            if stack and kind in ("box", "mailer") and rng.random() < 0.3:  # on top of another box
                base = stack[int(rng.integers(len(stack)))]
                p, z = base["pos"] + Vector((rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), 0)), base["top"]
            else:
                p = ground_point()
                if p is None or not free(p, rr * 0.8):
                    for o in objs:
                        bpy.data.objects.remove(o, do_unlink=True)
                    continue
                z = 0.0
                taken.append((p.x, p.y, rr))
            move(objs, p.x, p.y, z, rot=rng.uniform(0, 2 * math.pi))
            bpy.context.view_layer.update()
            pts = projected(sc, cam, objs)
            if pts is None:
                for o in objs:
                    bpy.data.objects.remove(o, do_unlink=True)
                continue
            xs, ys = [q[0] for q in pts], [q[1] for q in pts]
            if max(max(xs) - min(xs), max(ys) - min(ys)) < args.min_size:
                for o in objs:  # too small at this distance; the generator draws none below min_size
                    bpy.data.objects.remove(o, do_unlink=True)
                continue
            parcels.append({"objs": objs, "kind": kind, "pos": Vector((p.x, p.y, 0)), "top": z + sz})
        # Something in front of a parcel now and then: the occlusion the labels have to get right.
        if parcels and rng.random() < 0.35:
            t = parcels[int(rng.integers(len(parcels)))]["pos"]
            to_cam = Vector((cam.location.x - t.x, cam.location.y - t.y, 0)).normalized()
            objs, r = make_distractor(rng, rng.choice(["plant", "bin", "bag", "shoes", "ball"]))
            q = t + to_cam * rng.uniform(0.3, 0.6) + side * rng.uniform(-0.15, 0.15)
            move(objs, q.x, q.y, rot=rng.uniform(0, 2 * math.pi))
    kind = lighting(rng, sc, cam.location)
    bpy.context.view_layer.update()
    out = []
    for k, pc in enumerate(parcels, 1):
        pts = projected(sc, cam, pc["objs"])
        out.append({"id": k, "kind": pc["kind"], "points": [[round(x, 2), round(y, 2)] for x, y in pts]})
    return parcels, out, kind, floor_kind


def render_ids(sc, parcels):
    """Every surface a flat emission colour: parcels their id, everything else black."""
    black = mat_id(0)
    ids = {}
    for k, pc in enumerate(parcels, 1):
        m = mat_id(k)
        for o in pc["objs"]:
            ids[o.name] = m
    for o in bpy.data.objects:
        if o.type != "MESH":
            continue
        m = ids.get(o.name, black)
        o.data.materials.clear()
        o.data.materials.append(m)  # modifiers stay: the geometry is the one rendered
    sc.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
    sc.cycles.samples = 1
    sc.cycles.max_bounces = 0
    sc.cycles.filter_width = 0.01
    sc.view_settings.view_transform = "Raw"
    sc.view_settings.look = "None"
    sc.view_settings.exposure = 0.0
    sc.view_settings.gamma = 1.0


def main():
    args = parse_args()
    os.makedirs(args.out, exist_ok=True)
    sc = setup_render(args)
    for i in range(args.start, args.start + args.count):
        stem = os.path.join(args.out, f"{i:05d}")
        if os.path.exists(stem + ".json"):
            continue
        t0 = time.time()
        rng = _Rng(args.seed, i)
        with_parcels = rng.random() >= args.empty
        parcels, labels, light, floor_kind = build(rng, args, with_parcels)
        sc.cycles.samples = args.samples
        sc.cycles.seed = i
        sc.cycles.max_bounces = 3
        sc.cycles.filter_width = 1.5
        sc.view_settings.view_transform = "Filmic"
        sc.view_settings.look = rng.choice(["None", "Medium High Contrast", "Medium Low Contrast"])
        sc.view_settings.exposure = {"noon": -0.5, "overcast": 0.0, "evening": 0.5, "night": 0.0}[light] \
            + rng.uniform(-0.5, 0.5)
        sc.render.filepath = stem + ".png"
        bpy.ops.render.render(write_still=True)
        t1 = time.time()
        render_ids(sc, parcels)
        sc.render.filepath = stem + "_id.png"
        bpy.ops.render.render(write_still=True)
        with open(stem + ".json.part", "w") as f:
            json.dump({"frame": i, "seed": args.seed, "light": light, "floor": floor_kind,
                       "width": WIDTH, "height": HEIGHT, "id_step": ID_STEP, "parcels": labels,
                       "render_s": round(t1 - t0, 2), "id_s": round(time.time() - t1, 2)}, f)
        os.replace(stem + ".json.part", stem + ".json")  # the json marks the frame as done
        print(f"RENDERED {stem} {light} {floor_kind} parcels {len(labels)} "
              f"{t1 - t0:.1f} s + id {time.time() - t1:.1f} s", flush=True)


class _Rng:
    """The few draws the scene needs, from Python's generator seeded with (seed, frame)."""

    def __init__(self, seed, i):
        self.r = random.Random(f"{seed}:{i}")

    def random(self):
        return self.r.random()

    def uniform(self, a, b):
        return self.r.uniform(a, b)

    def integers(self, lo, hi=None):
        return self.r.randrange(lo) if hi is None else self.r.randrange(lo, hi)

    def choice(self, seq):
        return seq[self.r.randrange(len(seq))]


if __name__ == "__main__":
    main()
