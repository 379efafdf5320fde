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
    ap.add_argument("--designs", type=int, default=1,
                    help="1: the first set of porches and parcels; 2: a much broader one (sizes, poses, finishes, "
                         "porch furniture, light)")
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
        # XYZ order: adding to z turns about the world z axis, so a tilted part keeps its tilt.
        o.rotation_euler = Euler((o.rotation_euler.x, o.rotation_euler.y, o.rotation_euler.z + rot))


# ---------------------------------------------------------------------------
# The broader design set (--designs 2). Every draw below happens only on that path, so the
# first set's frames keep their draws.

KRAFT_LIGHT = [(0.66, 0.5, 0.32), (0.72, 0.56, 0.38), (0.6, 0.43, 0.26)]
KRAFT_DARK = [(0.42, 0.27, 0.14), (0.48, 0.31, 0.17), (0.35, 0.22, 0.11)]
BRIGHT = [(0.7, 0.1, 0.1), (0.1, 0.25, 0.6), (0.1, 0.45, 0.2), (0.9, 0.6, 0.1), (0.45, 0.15, 0.5),
          (0.1, 0.5, 0.6), (0.9, 0.4, 0.55), (0.95, 0.85, 0.2)]
INK = [(0.04, 0.04, 0.04), (0.1, 0.2, 0.55), (0.75, 0.1, 0.1), (0.95, 0.95, 0.95), (0.1, 0.5, 0.2),
       (0.95, 0.55, 0.05)]
STAINS = [(0.6, 0.4, 0.2), (0.2, 0.12, 0.06), (0.5, 0.22, 0.12), (0.55, 0.53, 0.5), (0.1, 0.08, 0.06),
          (0.45, 0.28, 0.12)]
PAINTS = [(0.45, 0.46, 0.47), (0.2, 0.28, 0.4), (0.2, 0.32, 0.22), (0.85, 0.84, 0.8), (0.45, 0.12, 0.1),
          (0.08, 0.08, 0.09), (0.75, 0.65, 0.45), (0.55, 0.6, 0.55)]
WALL_PAINTS = [(0.85, 0.83, 0.78), (0.75, 0.7, 0.55), (0.55, 0.62, 0.68), (0.6, 0.7, 0.6), (0.8, 0.6, 0.5),
               (0.3, 0.32, 0.35), (0.9, 0.88, 0.85), (0.65, 0.45, 0.3)]


def _glossy(m, rough, specular=0.8):
    bsdf = m.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Roughness"].default_value = rough
    bsdf.inputs["Specular"].default_value = specular
    return m


def floor_material_wide(rng):
    """A porch floor from the broader set; returns (material, kind)."""
    kind = rng.choice(["first", "first", "stained", "stained", "painted", "stone", "brick", "terracotta",
                       "paint_concrete"])
    if kind == "first":
        m, kind = floor_material(rng)
    elif kind == "stained":
        c = rng.choice(STAINS)
        board = rng.uniform(0.08, 0.2)
        if rng.random() < 0.6:
            m = mat_brick(rng, "floor", _jitter(rng, c), _jitter(rng, c), tuple(v * 0.3 for v in c),
                          rng.uniform(1.5, 4.0), board, rng.uniform(0.004, 0.012), rot=rng.choice([0, 1.5708]),
                          offset=rng.uniform(0.2, 0.7), bump=0.5)
        else:
            m = mat_wave(rng, "floor", tuple(v * 0.6 for v in c), c, 1.0 / board / 3.0, rng.choice([0, 1.5708]))
    elif kind == "painted":
        c = rng.choice(PAINTS)
        m = mat_brick(rng, "floor", _jitter(rng, c, 0.05), _jitter(rng, c, 0.05), tuple(v * 0.4 for v in c),
                      rng.uniform(1.5, 4.0), rng.uniform(0.08, 0.15), rng.uniform(0.003, 0.008),
                      rot=rng.choice([0, 1.5708]), rough=rng.uniform(0.3, 0.7), bump=0.2)
    elif kind == "stone":
        c = rng.choice([(0.6, 0.52, 0.4), (0.4, 0.4, 0.42), (0.25, 0.27, 0.3), (0.55, 0.45, 0.35)])
        if rng.random() < 0.5:
            m = mat_voronoi(rng, "floor", tuple(v * 0.7 for v in c), _jitter(rng, c, 0.2), rng.uniform(1.5, 5),
                            bump=0.4)
        else:
            s = rng.uniform(0.3, 0.7)
            m = mat_brick(rng, "floor", _jitter(rng, c, 0.25), _jitter(rng, c, 0.25), tuple(v * 0.5 for v in c),
                          s, s * rng.uniform(0.4, 0.9), rng.uniform(0.008, 0.02), offset=rng.uniform(0.2, 0.6),
                          squash=rng.uniform(0.6, 1.0), rot=rng.uniform(0, 1.6), bump=0.5)
    elif kind == "brick":
        c = rng.choice([(0.45, 0.18, 0.1), (0.55, 0.3, 0.18), (0.35, 0.15, 0.1), (0.6, 0.5, 0.35)])
        m = mat_brick(rng, "floor", _jitter(rng, c, 0.2), _jitter(rng, c, 0.2), (0.5, 0.48, 0.44),
                      0.2, 0.1, rng.uniform(0.004, 0.01), rot=rng.uniform(0, 1.6), bump=0.4)
    elif kind == "terracotta":
        c = rng.choice([(0.6, 0.28, 0.15), (0.55, 0.32, 0.2), (0.7, 0.38, 0.22)])
        s = rng.uniform(0.2, 0.35)
        m = mat_brick(rng, "floor", _jitter(rng, c, 0.1), _jitter(rng, c, 0.1), (0.6, 0.57, 0.52), s, s,
                      rng.uniform(0.004, 0.01), offset=0.0, rough=0.5, bump=0.3, rot=rng.uniform(0, 1.6))
    else:
        c = rng.choice([(0.4, 0.45, 0.4), (0.45, 0.18, 0.12), (0.35, 0.4, 0.45), (0.55, 0.5, 0.4),
                        (0.3, 0.3, 0.3)])
        m = mat_plain(rng, "floor", c, noise_amt=0.12, noise_scale=rng.uniform(2, 15), bump=0.1)
    if rng.random() < 0.15:  # rain: the same floor, wet and glossy
        _glossy(m, rng.uniform(0.03, 0.15))
        kind += "_wet"
    return m, kind


def wall_material_wide(rng):
    r = rng.random()
    if r < 0.3:
        return wall_material(rng)
    if r < 0.55:
        return mat_plain(rng, "wall", rng.choice(WALL_PAINTS), noise_amt=0.06, noise_scale=5, bump=0.05)
    if r < 0.7:  # siding or wooden cladding
        c = rng.choice(WALL_PAINTS + STAINS)
        return mat_wave(rng, "wall", tuple(v * 0.75 for v in c), c, rng.uniform(2, 6),
                        rng.choice([0.0, 1.5708]), bump=0.3)
    if r < 0.85:
        c = rng.choice([(0.45, 0.18, 0.1), (0.7, 0.6, 0.4), (0.4, 0.4, 0.4), (0.85, 0.84, 0.8), (0.3, 0.15, 0.1)])
        return mat_brick(rng, "wall", _jitter(rng, c), _jitter(rng, c), rng.choice([(0.6, 0.6, 0.55),
                         (0.25, 0.25, 0.25)]), 0.22, 0.07, 0.01, bump=0.3)
    c = rng.choice([(0.55, 0.5, 0.42), (0.4, 0.4, 0.42), (0.6, 0.55, 0.5)])
    return mat_voronoi(rng, "wall", tuple(v * 0.6 for v in c), c, rng.uniform(3, 8), bump=0.5)


def door(rng, loc, along_x):
    """A door on a wall with its frame, sometimes a glass pane and a door step (box-like, not a parcel)."""
    dc = rng.choice(PAINTS + STAINS + [(0.6, 0.1, 0.1), (0.1, 0.3, 0.35), (0.85, 0.7, 0.2)])
    x, y = loc

    def part(name, w, h, off, z, depth, mat):  # w along the wall, off from the door's centre
        size = (w, depth, h) if along_x else (depth, w, h)
        at = (x + off, y, z) if along_x else (x, y + off, z)
        return box(name, size, at, mat)
    dm = mat_plain(rng, "door", dc, rough=rng.uniform(0.3, 0.8), bump=0.02)
    part("door", 0.9, 2.0, 0, 1.0, 0.06, dm)
    fm = mat_plain(rng, "frame", rng.choice([(0.85, 0.85, 0.82), dc, (0.1, 0.1, 0.1)]), bump=0.0)
    for s in (-1, 1):
        part("frame", 0.08, 2.1, s * 0.49, 1.05, 0.1, fm)
    part("frame", 1.06, 0.08, 0, 2.08, 0.1, fm)
    if rng.random() < 0.4:
        part("glass", 0.5, 0.6, 0, 1.5, 0.07, _glossy(mat_plain(rng, "glass", (0.05, 0.06, 0.07), bump=0), 0.05))
    if rng.random() < 0.5:
        part("step", 1.3, 0.15, 0, 0.075, 0.7, mat_plain(rng, "step", rng.choice(GREYS), bump=0.2))


def porch_edge(rng, depth, mat):
    """Posts and sometimes a railing along the porch's edge: shadows, verticals, a box-like step."""
    n = int(rng.integers(2, 4))
    xs = sorted(rng.uniform(-2.5, 2.5) for _ in range(n))
    square = rng.random() < 0.5
    for x in xs:
        if square:
            box("post", (0.1, 0.1, 2.6), (x, depth, 1.3), mat)
        else:
            cylinder("post", 0.06, 2.6, (x, depth, 1.3), mat, verts=12)
    if rng.random() < 0.5:
        x0, x1 = xs[0], xs[-1]
        box("rail", (x1 - x0, 0.06, 0.05), (0.5 * (x0 + x1), depth, 0.9), mat)
        box("rail", (x1 - x0, 0.06, 0.04), (0.5 * (x0 + x1), depth, 0.1), mat)
        step = rng.uniform(0.12, 0.2)
        for k in range(1, min(30, int((x1 - x0) / step))):
            box("baluster", (0.03, 0.03, 0.8), (x0 + k * step, depth, 0.5), mat)


def rod(name, p0, p1, r, mat, verts=8):
    p0, p1 = Vector(p0), Vector(p1)
    d = p1 - p0
    o = cylinder(name, r, d.length, (p0 + p1) / 2, mat, verts)
    o.rotation_euler = d.to_track_quat("Z", "Y").to_euler()
    return o


def turn(objs, rot):
    """Turns a group about its origin."""
    m = rot.to_matrix()
    for o in objs:
        o.location = m @ o.location
        o.rotation_euler = (m @ o.rotation_euler.to_matrix()).to_euler()


def shift(objs, d):
    for o in objs:
        o.location += d


def make_distractor_wide(rng, kind=None):
    """A porch thing from the broader set (the first set's kinds among them), at the origin on z = 0;
    returns (objects, radius). Several are box-like: the planter box, the cooler, the basket."""
    kind = kind or rng.choice(["first"] * 5 + ["planter_box", "chair", "umbrellas", "boots", "watering_can", "basket",
                                               "sack", "cooler", "mat", "mat", "wheels"])
    if kind == "wheels":  # large and striking: rarer than the rest
        kind = rng.choice(["bike", "scooter"])
    if kind == "first":
        return make_distractor(rng)
    objs = []
    if kind == "planter_box":
        L, d, h = rng.uniform(0.4, 1.0), rng.uniform(0.25, 0.4), rng.uniform(0.25, 0.5)
        m = rng.choice([lambda: mat_wave(rng, "planter", (0.3, 0.2, 0.1), rng.choice(STAINS), 6, 0),
                        lambda: mat_plain(rng, "planter", rng.choice(PAINTS), rough=0.5, bump=0.05)])()
        objs.append(box("planter", (L, d, h), (0, 0, h / 2), m, bevel=0.01))
        leaf = mat_plain(rng, "leaf", _jitter(rng, (0.1, 0.3, 0.08), 0.3), noise_amt=0.4, noise_scale=30, bump=0.6)
        objs.append(soft_shape(rng, "foliage", (L * 0.95, d * 1.1, rng.uniform(0.15, 0.4)), (0, 0, h + 0.08), leaf,
                               lumpy=0.6))
        return objs, L / 2
    if kind == "chair":
        m = rng.choice([lambda: mat_plain(rng, "chair", rng.choice([(0.9, 0.9, 0.88), (0.1, 0.1, 0.1),
                                                                    (0.2, 0.35, 0.2)]), rough=0.3),
                        lambda: mat_wave(rng, "chair", (0.3, 0.2, 0.1), rng.choice(STAINS), 8, 0)])()
        objs.append(box("seat", (0.45, 0.45, 0.04), (0, 0, 0.45), m))
        for sx in (-0.2, 0.2):
            for sy in (-0.2, 0.2):
                objs.append(box("leg", (0.04, 0.04, 0.45), (sx, sy, 0.225), m))
        objs.append(box("back", (0.45, 0.04, 0.45), (0, 0.21, 0.7), m))
        return objs, 0.35
    if kind == "umbrellas":
        objs.append(cylinder("stand", 0.12, 0.5, (0, 0, 0.25), mat_plain(rng, "stand", rng.choice(GREYS), rough=0.3),
                             verts=16))
        for k in range(int(rng.integers(1, 4))):
            c = rng.choice(BRIGHT + [(0.05, 0.05, 0.05)])
            x, y = rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05)
            bpy.ops.mesh.primitive_cone_add(vertices=8, radius1=0.015, radius2=0.05, depth=0.6,
                                            location=(x, y, 0.6))
            o = bpy.context.active_object
            o.data.materials.append(mat_plain(rng, "umbrella", c, rough=0.4))
            objs.append(o)
            objs.append(rod("handle", (x, y, 0.9), (x, y, 1.0), 0.01, mat_plain(rng, "handle", (0.1, 0.1, 0.1))))
        return objs, 0.15
    if kind == "boots":
        m = mat_plain(rng, "boot", rng.choice([(0.05, 0.05, 0.05), (0.1, 0.25, 0.1), (0.6, 0.1, 0.1),
                                               (0.8, 0.65, 0.1), (0.3, 0.2, 0.1)]), rough=rng.uniform(0.2, 0.6))
        for s in (-1, 1):
            objs.append(soft_shape(rng, "boot", (0.28, 0.1, 0.1), (0.0, s * 0.07, 0.05), m, lumpy=0.1))
            objs.append(soft_shape(rng, "boot", (0.12, 0.11, 0.32), (-0.08, s * 0.07, 0.2), m, lumpy=0.08))
        return objs, 0.2
    if kind == "scooter":
        m = mat_plain(rng, "scooter", rng.choice(BRIGHT + [(0.1, 0.1, 0.1)]), rough=0.3)
        dark = mat_plain(rng, "wheel", (0.03, 0.03, 0.03), rough=0.6)
        objs.append(box("deck", (0.55, 0.12, 0.03), (0, 0, 0.08), m, bevel=0.01))
        for x in (-0.3, 0.3):
            objs.append(rod("wheel", (x, -0.02, 0.05), (x, 0.02, 0.05), 0.05, dark, verts=12))
        objs.append(rod("stem", (0.3, 0, 0.08), (0.27, 0, 0.82), 0.015, m))
        objs.append(rod("bar", (0.27, -0.2, 0.82), (0.27, 0.2, 0.82), 0.014, dark))
        return objs, 0.35
    if kind == "bike":
        m = mat_plain(rng, "frame", rng.choice(BRIGHT + [(0.1, 0.1, 0.1), (0.8, 0.8, 0.8)]), rough=0.3)
        dark = mat_plain(rng, "tyre", (0.03, 0.03, 0.03), rough=0.6)
        R = rng.uniform(0.25, 0.34)
        for x in (-0.52, 0.52):
            bpy.ops.mesh.primitive_torus_add(major_segments=24, minor_segments=6, major_radius=R, minor_radius=0.02,
                                             location=(x, 0, R), rotation=(math.pi / 2, 0, 0))
            o = bpy.context.active_object
            o.data.materials.append(dark)
            objs.append(o)
        hub_b, hub_f, seat, head, crank = (-0.52, 0, R), (0.52, 0, R), (-0.15, 0, R + 0.5), (0.4, 0, R + 0.45), \
            (-0.05, 0, R - 0.02)
        for a, b in [(hub_b, seat), (seat, head), (head, hub_f), (crank, seat), (crank, head), (hub_b, crank)]:
            objs.append(rod("tube", a, b, 0.018, m))
        objs.append(rod("bar", (0.38, -0.25, R + 0.55), (0.38, 0.25, R + 0.55), 0.014, dark))
        objs.append(box("saddle", (0.22, 0.09, 0.05), (-0.17, 0, R + 0.53), dark, bevel=0.015))
        return objs, 0.85
    if kind == "watering_can":
        m = mat_plain(rng, "can", rng.choice([(0.1, 0.4, 0.15), (0.55, 0.56, 0.58), (0.7, 0.2, 0.1),
                                              (0.2, 0.3, 0.6)]), rough=rng.uniform(0.2, 0.5), specular=0.6)
        objs.append(cylinder("can", 0.1, 0.25, (0, 0, 0.125), m, verts=16))
        objs.append(rod("spout", (0.08, 0, 0.06), (0.3, 0, 0.3), 0.015, m))
        objs.append(rod("handle", (-0.1, 0, 0.3), (0.05, 0, 0.3), 0.012, m))
        return objs, 0.25
    if kind == "basket":
        r = rng.uniform(0.15, 0.25)
        h = rng.uniform(0.15, 0.3)
        m = mat_wave(rng, "wicker", (0.35, 0.25, 0.12), (0.65, 0.5, 0.3), rng.uniform(20, 50), 0, bump=0.6)
        if rng.random() < 0.5:
            objs.append(cylinder("basket", r, h, (0, 0, h / 2), m, verts=16))
        else:  # a square basket: box-like, woven
            objs.append(box("basket", (r * 2, r * 1.5, h), (0, 0, h / 2), m, bevel=0.01))
        return objs, r * 1.2
    if kind == "sack":
        c = rng.choice([(0.5, 0.4, 0.25), (0.15, 0.3, 0.12), (0.6, 0.58, 0.55), (0.1, 0.1, 0.1)])
        w = rng.uniform(0.3, 0.5)
        objs.append(soft_shape(rng, "sack", (w, w * 0.6, w * rng.uniform(0.8, 1.6)), (0, 0, w * 0.5),
                               mat_plain(rng, "sack", c, noise_amt=0.3, noise_scale=60, bump=0.5), lumpy=0.3))
        return objs, w * 0.6
    if kind == "cooler":
        c = rng.choice([(0.1, 0.3, 0.7), (0.7, 0.1, 0.1), (0.85, 0.85, 0.85), (0.2, 0.4, 0.3)])
        L, d, h = rng.uniform(0.4, 0.6), rng.uniform(0.3, 0.4), rng.uniform(0.3, 0.4)
        objs.append(box("cooler", (L, d, h), (0, 0, h / 2), mat_plain(rng, "cooler", c, rough=0.3), bevel=0.03))
        objs.append(box("lid", (L + 0.01, d + 0.01, 0.06), (0, 0, h + 0.02),
                        mat_plain(rng, "lid", rng.choice([(0.9, 0.9, 0.9), c]), rough=0.3), bevel=0.02))
        return objs, L / 2 + 0.05
    # door mats of several sizes
    w, d = rng.uniform(0.4, 1.5), rng.uniform(0.3, 0.9)
    c = rng.choice([(0.5, 0.33, 0.15), (0.08, 0.08, 0.08), (0.3, 0.15, 0.1), (0.2, 0.25, 0.3), (0.4, 0.4, 0.38)])
    if rng.random() < 0.5:
        m = mat_plain(rng, "coir", c, noise_amt=0.35, noise_scale=80, bump=0.8)
    else:
        m = mat_brick(rng, "mat", c, _jitter(rng, c, 0.3), tuple(v * 0.4 for v in c), 0.05, 0.02, 0.005, bump=0.5)
    objs.append(box("mat", (w, d, 0.015), (0, 0, 0.0075), m, bevel=0.005))
    return objs, max(w, d) / 2


def dress_box(rng, objs, sx, sy, sz, col):
    """Print, tape, labels and stickers on a box at the origin; returns the tape kind."""
    if rng.random() < 0.35:  # brand printing: a band round it, a logo, lines of text
        ink = rng.choice([c for c in INK if c != col])
        im = mat_plain(rng, "ink", ink, rough=0.5, noise_amt=0.05, bump=0)
        r = rng.random()
        if r < 0.35:
            bh = sz * rng.uniform(0.1, 0.3)
            objs.append(box("band", (sx + 0.003, sy + 0.003, bh), (0, 0, sz * rng.uniform(0.3, 0.7)), im))
        elif r < 0.7:
            lr = min(sx, sz) * rng.uniform(0.12, 0.3)
            if rng.random() < 0.5:
                o = rod("logo", (0, -sy / 2 - 0.002, sz * 0.5), (0, -sy / 2 + 0.001, sz * 0.5), lr, im, verts=16)
            else:
                o = box("logo", (lr * 2, 0.003, lr * 1.2), (rng.uniform(-0.2, 0.2) * sx, -sy / 2, sz * 0.5), im)
            objs.append(o)
            objs.append(box("logo", (lr * 1.6, lr * 1.6, 0.002), (sx * 0.25, sy * 0.2, sz + 0.001), im))
        else:
            for k in range(int(rng.integers(2, 5))):
                objs.append(box("text", (sx * rng.uniform(0.3, 0.7), 0.002, sz * 0.04),
                                (0, -sy / 2 - 0.001, sz * (0.75 - 0.1 * k)), im))
    tape = rng.choice(["brown", "brown", "clear", "clear", "printed", "white", "none", "cross", "cross"])
    if tape != "none":
        if tape == "clear":  # the box's own colour, a sheen
            tm = _glossy(mat_plain(rng, "tape", tuple(min(1.0, v * 1.1) for v in col), noise_amt=0.03, bump=0),
                         0.05, 1.0)
        elif tape == "printed":
            tm = mat_checker(rng, "tape", rng.choice(INK), (0.9, 0.9, 0.88), rng.uniform(30, 80), bump=0)
        else:
            tc = {"white": (0.85, 0.85, 0.82)}.get(tape, rng.choice([(0.6, 0.45, 0.25), (0.5, 0.36, 0.2)]))
            tm = mat_plain(rng, "tape", tc, rough=0.2, noise_amt=0.05, bump=0, specular=0.7)
        tw = min(0.06, sy * 0.35)
        objs.append(box("tape", (sx + 0.004, tw, 0.003), (0, 0, sz + 0.0015), tm))
        for s in (-1, 1):
            objs.append(box("tape", (0.003, tw, sz * 0.3), (s * (sx / 2 + 0.0015), 0, sz * 0.85), tm))
        if tape == "cross":
            objs.append(box("tape", (tw, sy + 0.004, 0.003), (0, 0, sz + 0.002), tm))
            for s in (-1, 1):
                objs.append(box("tape", (tw, 0.003, sz * 0.3), (0, s * (sy / 2 + 0.0015), sz * 0.85), tm))
    for _ in range(int(rng.choice([0, 1, 1, 1, 2, 3]))):
        lw, lh = min(0.15, sx * 0.45), min(0.1, sy * 0.4, sz * 0.6)
        where = rng.choice(["top", "top", "front", "side"])
        if where == "top":
            objs.append(box("label", (lw, lh, 0.002), (rng.uniform(-1, 1) * (sx - lw) / 2,
                                                       rng.uniform(-1, 1) * (sy - lh) / 2, sz + 0.003),
                            label_material(rng)))
        elif where == "front":  # the face turned to the camera when the parcel is placed facing it
            objs.append(box("label", (lw, 0.002, lh), (rng.uniform(-1, 1) * (sx - lw) / 2, -sy / 2 - 0.002,
                                                       rng.uniform(lh / 2, sz - lh / 2)), label_material(rng)))
        else:
            objs.append(box("label", (0.002, min(lw, sy * 0.6), lh),
                            (sx / 2 + 0.002, 0, rng.uniform(lh / 2, sz - lh / 2)), label_material(rng)))
    if rng.random() < 0.3:  # stickers: fragile, this way up, a courier's mark
        sm = mat_plain(rng, "sticker", rng.choice(BRIGHT), rough=0.4, bump=0)
        s = min(0.06, sx * 0.25, sz * 0.4)
        objs.append(box("sticker", (s, 0.002, s), (rng.uniform(-0.3, 0.3) * sx, -sy / 2 - 0.002, sz * 0.6), sm))
    return tape


def make_parcel_wide(rng, a):
    """One parcel of the broader set at the origin on z = 0, a its longest side; returns
    (objects, size xyz, kind, design)."""
    kind = rng.choice(["box", "box", "box", "box", "box", "mailer", "padded", "polybag", "polybag"])
    objs = []
    if kind == "box":
        shape = rng.choice(["standard", "standard", "cube", "flat", "tall", "long", "small", "small"])
        if shape == "cube":
            sx, sy, sz = a, a * rng.uniform(0.85, 1.0), a * rng.uniform(0.85, 1.0)
        elif shape == "flat":
            sx, sy, sz = a, a * rng.uniform(0.6, 1.0), a * rng.uniform(0.08, 0.22)
        elif shape == "tall":
            sx, sy, sz = a * rng.uniform(0.4, 0.7), a * rng.uniform(0.35, 0.6), a
        elif shape == "long":
            sx, sy, sz = a, a * rng.uniform(0.15, 0.3), a * rng.uniform(0.15, 0.3)
        elif shape == "small":  # jiffy-size
            a = min(a, rng.uniform(0.1, 0.25))
            sx, sy, sz = a, a * rng.uniform(0.6, 1.0), a * rng.uniform(0.3, 0.7)
        else:
            sx, sy, sz = a, a * rng.uniform(0.5, 1.0), a * rng.uniform(0.25, 0.9)
        finish = rng.choice(["light_kraft", "light_kraft", "light_kraft", "dark_kraft", "dark_kraft", "white",
                             "black", "grey", "coloured", "coloured"])
        col = _jitter(rng, {"light_kraft": rng.choice(KRAFT_LIGHT), "dark_kraft": rng.choice(KRAFT_DARK),
                            "white": (0.85, 0.84, 0.8), "black": (0.05, 0.05, 0.05), "grey": (0.4, 0.4, 0.42),
                            "coloured": rng.choice(BRIGHT)}[finish], 0.08)
        glossy = finish in ("white", "black", "coloured", "grey") and rng.random() < 0.4
        if rng.random() < 0.12:  # printed all over
            mat = mat_checker(rng, "print", col, rng.choice(INK), rng.uniform(1, 8), bump=0.0)
        else:
            mat = mat_plain(rng, "card", col, rough=rng.uniform(0.15, 0.3) if glossy else rng.uniform(0.7, 0.95),
                            noise_amt=0.1, noise_scale=rng.uniform(5, 30), bump=0.02 if glossy else 0.06,
                            specular=0.7 if glossy else 0.3)
        objs.append(box("parcel", (sx, sy, sz), (0, 0, sz / 2), mat, bevel=min(sx, sy, sz) * rng.uniform(0.02, 0.08)))
        tape = dress_box(rng, objs, sx, sy, sz, col)
        return objs, (sx, sy, sz), kind, f"{shape}/{finish}{'/glossy' if glossy else ''}/tape_{tape}"
    if kind == "mailer":  # a flat cardboard mailer, sometimes folded over
        sx, sy, sz = a, a * rng.uniform(0.6, 0.8), rng.uniform(0.01, 0.04)
        col = rng.choice(KRAFT_LIGHT + KRAFT_DARK + [(0.85, 0.85, 0.83), (0.5, 0.5, 0.52)] + BRIGHT[:3])
        m = mat_plain(rng, "mailer", col, rough=0.6, noise_amt=0.08, bump=0.1)
        objs.append(box("parcel", (sx, sy, sz), (0, 0, sz / 2), m, bevel=sz * 0.3))
        design = "mailer"
        if rng.random() < 0.3:
            objs.append(box("parcel", (sx * 0.5, sy, sz * 0.8), (sx * 0.25, 0, sz * 1.4), m, bevel=sz * 0.3))
            sz *= 1.8
            design = "mailer/folded"
    elif kind == "padded":
        sx, sy, sz = a, a * rng.uniform(0.6, 0.75), rng.uniform(0.02, 0.05)
        col = rng.choice([(0.8, 0.7, 0.4), (0.85, 0.85, 0.82), (0.6, 0.45, 0.25), (0.6, 0.62, 0.65)])
        objs.append(soft_shape(rng, "parcel", (sx, sy, sz * 2), (0, 0, sz),
                               mat_plain(rng, "padded", col, rough=0.6, noise_amt=0.1, noise_scale=60, bump=0.6),
                               lumpy=0.15))
        design = "padded"
    else:
        sx, sy, sz = a, a * rng.uniform(0.5, 0.9), a * rng.uniform(0.08, 0.3)
        col = rng.choice([(0.85, 0.85, 0.85), (0.85, 0.85, 0.85), (0.12, 0.12, 0.13), (0.45, 0.45, 0.48)] + BRIGHT)
        crumpled = rng.random() < 0.35
        objs.append(soft_shape(rng, "parcel", (sx, sy, sz * 1.6), (0, 0, sz * 0.8),
                               mat_plain(rng, "poly", col, rough=rng.uniform(0.15, 0.4), noise_amt=0.05, bump=0.2,
                                         specular=0.7), lumpy=0.55 if crumpled else 0.3, subdiv=3 if crumpled else 2))
        design = "polybag/crumpled" if crumpled else "polybag"
    for _ in range(int(rng.choice([0, 1, 1, 1, 2]))):
        lw, lh = min(0.12, sx * 0.45), min(0.09, sy * 0.4)
        objs.append(box("label", (lw, lh, 0.002), (rng.uniform(-0.25, 0.25) * sx, rng.uniform(-0.2, 0.2) * sy,
                                                   sz * 1.0 + 0.003), label_material(rng)))
    return objs, (sx, sy, sz), kind, design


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
    bg = _sky(sc)
    r = rng.random()
    if r < 0.35:
        kind = "noon"
        _tint(bg, (0.45, 0.6, 0.9), rng.uniform(0.6, 1.2))
        sun_e, sun_s, sun_c = rng.uniform(45, 80), rng.uniform(3, 5), (1.0, 0.97, 0.9)
    elif r < 0.6:
        kind = "overcast"
        g = rng.uniform(0.7, 0.9)
        _tint(bg, (g, g, g * 1.05), rng.uniform(1.5, 2.5))
        sun_e = None
    elif r < 0.8:
        kind = "evening"
        _tint(bg, (0.35, 0.4, 0.6), rng.uniform(0.2, 0.5))
        sun_e, sun_s, sun_c = rng.uniform(4, 18), rng.uniform(1.5, 3.5), (1.0, 0.6, 0.35)
    else:
        kind = "night"
        bg.inputs["Strength"].default_value = 0.002
        _ir_lamp(rng, cam_loc)
        sun_e = None
    if sun_e is not None:
        _sun(rng, sun_e, sun_s, sun_c)
    return kind


def _sky(sc):
    world = bpy.data.worlds.new("world")
    sc.world = world
    world.use_nodes = True
    return world.node_tree.nodes["Background"]


def _ir_lamp(rng, cam_loc):
    ld = bpy.data.lights.new("ir", "SPOT")
    ld.energy = rng.uniform(150, 400)
    ld.spot_size = math.radians(120)
    ld.spot_blend = 0.8
    ld.shadow_soft_size = 0.05
    lo = _link(bpy.data.objects.new("ir", ld))
    lo.location = (cam_loc[0] + rng.uniform(-0.1, 0.1), cam_loc[1] - 0.05, cam_loc[2] + rng.uniform(-0.1, 0.1))
    lo.rotation_euler = bpy.data.objects["camera"].rotation_euler.copy()


def _sun(rng, elevation, strength, colour, angle=(0.5, 3)):
    ld = bpy.data.lights.new("sun", "SUN")
    ld.energy = strength
    ld.color = colour
    ld.angle = math.radians(rng.uniform(*angle))
    so = _link(bpy.data.objects.new("sun", ld))
    so.rotation_euler = Euler((math.radians(90 - elevation), 0, rng.uniform(0, 2 * math.pi)))


def lighting_wide(rng, sc, cam_loc, lamp_at):
    """The broader light set: harsh low sun, noon, overcast, dusk, a warm porch lamp at night or
    infrared night. lamp_at: where the porch lamp hangs. Returns the kind."""
    bg = _sky(sc)
    r = rng.random()
    if r < 0.17:
        kind = "low_sun"
        _tint(bg, (0.4, 0.5, 0.8), rng.uniform(0.25, 0.6))
        _sun(rng, rng.uniform(4, 15), rng.uniform(3.5, 6), (1.0, 0.85, 0.65), angle=(0.2, 0.8))
    elif r < 0.37:
        kind = "noon"
        _tint(bg, (0.45, 0.6, 0.9), rng.uniform(0.6, 1.2))
        _sun(rng, rng.uniform(50, 85), rng.uniform(3, 5), (1.0, 0.97, 0.9))
    elif r < 0.57:
        kind = "overcast"
        g = rng.uniform(0.65, 0.9)
        _tint(bg, (g, g, g * 1.05), rng.uniform(1.2, 2.5))
    elif r < 0.7:
        kind = "dusk"
        _tint(bg, (0.3, 0.28, 0.5), rng.uniform(0.06, 0.2))
        _sun(rng, rng.uniform(0, 4), rng.uniform(0.4, 1.5), (1.0, 0.5, 0.3))
        if rng.random() < 0.5:
            _porch_lamp(rng, lamp_at, 0.5)
    elif r < 0.84:
        kind = "lamp"
        _tint(bg, (0.2, 0.25, 0.4), rng.uniform(0.002, 0.01))
        _porch_lamp(rng, lamp_at, 1.0)
    else:
        kind = "night"
        _tint(bg, (0.05, 0.05, 0.05), 0.002)
        _ir_lamp(rng, cam_loc)
    return kind


def _tint(bg, colour, strength):
    bg.inputs["Color"].default_value = (*colour, 1)
    bg.inputs["Strength"].default_value = strength


def _porch_lamp(rng, at, level):
    ld = bpy.data.lights.new("lamp", "POINT")
    ld.energy = level * rng.uniform(40, 150)
    ld.color = (1.0, rng.uniform(0.65, 0.8), rng.uniform(0.35, 0.5))
    ld.shadow_soft_size = rng.uniform(0.03, 0.15)
    ld.cycles.max_bounces = 0  # at 8 samples its bounced light is all fireflies in a dark frame
    _link(bpy.data.objects.new("lamp", ld)).location = at


def projected(sc, cam, objs):
    """Pixel coordinates (x right, y down) of the objects' evaluated vertices, or None when
    any of them lies behind the camera."""
    pts = []
    for w in world_vertices(objs):
        p = world_to_camera_view(sc, cam, w)
        if p.z <= 0.01:
            return None
        pts.append((p.x * WIDTH, (1 - p.y) * HEIGHT))
    return pts


def world_vertices(objs):
    """The objects' vertices after their modifiers, in world space."""
    dg = bpy.context.evaluated_depsgraph_get()
    pts = []
    for o in objs:
        ev = o.evaluated_get(dg)
        mesh = ev.to_mesh()
        mw = ev.matrix_world
        pts.extend(mw @ v.co for v in mesh.vertices)
        ev.to_mesh_clear()
    return pts


def build(rng, args, with_parcels):
    clear_scene()
    sc = bpy.context.scene
    wide = args.designs >= 2
    floors, walls = (floor_material_wide, wall_material_wide) if wide else (floor_material, wall_material)
    # Camera: a doorbell beside the door, looking out over the porch.
    h = rng.uniform(1.0, 2.5) if wide else rng.uniform(1.2, 2.2)
    pitch = rng.uniform(15, 70) if wide else rng.uniform(20, 60)
    cd = bpy.data.cameras.new("camera")
    cd.sensor_width = 36
    cd.lens = rng.uniform(10, 26) if wide else rng.uniform(12, 20)
    cam = _link(bpy.data.objects.new("camera", cd))
    cam.location = (0, 0, h)
    yaw = math.radians(rng.uniform(-25, 25) if wide else rng.uniform(-20, 20))
    cam.rotation_euler = Euler((math.radians(90 - pitch), 0, yaw))
    sc.camera = cam
    fwd = Vector((-math.sin(yaw), math.cos(yaw), 0))
    side = Vector((math.cos(yaw), math.sin(yaw), 0))

    fm, floor_kind = floors(rng)
    bpy.ops.mesh.primitive_plane_add(size=30, location=(0, 14, 0))
    fl = bpy.context.active_object
    fl.data.materials.append(fm)
    # The house wall behind the camera and sometimes one at the side; a step down at the porch's edge.
    wm = walls(rng)
    box("wall", (30, 0.2, 4), (0, -0.3, 2), wm)
    lean = []  # walls a parcel can lean on: (axis, inner face, direction from the porch to the wall)
    lamp_at = Vector((rng.uniform(-0.7, 0.7), -0.12, 2.1)) if wide else None
    if rng.random() < 0.5:
        sx = rng.choice([-1, 1]) * rng.uniform(1.2, 3)
        box("sidewall", (0.2, 8, 4), (sx, 3.5, 2), walls(rng) if rng.random() < 0.5 else wm)
        if wide:
            lean.append((0, sx - math.copysign(0.1, sx), math.copysign(1, sx)))
            if rng.random() < 0.4:
                door(rng, (sx - math.copysign(0.13, sx), rng.uniform(1.0, 3.0)), along_x=False)
    if rng.random() < 0.4:  # a facing wall with a door across the porch (a flat's corridor, a porch bay)
        dist = rng.uniform(3, 6)
        box("backwall", (30, 0.2, 4), (0, dist, 2), walls(rng))
        dc = rng.choice([(0.5, 0.1, 0.1), (0.1, 0.15, 0.3), (0.8, 0.8, 0.78), (0.3, 0.2, 0.1), (0.1, 0.1, 0.1)])
        door_x = rng.uniform(-1.5, 1.5)
        if wide:
            door(rng, (door_x, dist - 0.12), along_x=True)
            lean.append((1, dist - 0.16, 1))
            if rng.random() < 0.5:  # the lamp by that door rather than the camera's
                lamp_at = Vector((door_x + rng.choice([-0.7, 0.7]), dist - 0.3, 2.0))
        else:
            box("door", (0.9, 0.06, 2.0), (door_x, dist - 0.12, 1.0), mat_plain(rng, "door", dc, bump=0.02))
        floor_depth = dist
    else:
        floor_depth = rng.uniform(2.0, 4.0)
        if rng.random() < 0.6:  # porch edge: step down onto a path or lawn
            step_m = floors(rng)[0]
            box("step", (30, 0.35, 0.18), (0, floor_depth + 0.17, -0.09), fm)
            bpy.ops.mesh.primitive_plane_add(size=40, location=(0, floor_depth + 20.3, -0.18))
            bpy.context.active_object.data.materials.append(step_m)
        if wide and rng.random() < 0.5:
            porch_edge(rng, floor_depth, rng.choice([wm, mat_plain(rng, "post", rng.choice(PAINTS + STAINS))]))
    if wide and rng.random() < 0.25:  # a porch roof: its shade falls on part of the floor
        box("roof", (rng.uniform(2, 6), floor_depth * rng.uniform(0.4, 1.0), 0.1),
            (rng.uniform(-1.5, 1.5), floor_depth * 0.4, rng.uniform(2.7, 3.0)), wm)
    # Where the floor is seen: sample points on the ground inside the view.
    def ground_point(margin=0.2, near=0.4, edge=0.0, far=4.5):
        """edge > 0 lets the point lie that far (a share of the frame) outside the view: parcels cut by
        the frame's edge."""
        for _ in range(50):
            d = rng.uniform(near, min(floor_depth - margin, far))
            s = rng.uniform(-2.5, 2.5)
            p = fwd * d + side * s
            c = world_to_camera_view(sc, cam, Vector((p.x, p.y, 0)))
            if 0.02 - edge < c.x < 0.98 + edge and 0.02 - edge < c.y < 0.95 and c.z > 0:
                return p
        return None

    taken = []  # (x, y, radius) of things on the floor

    def free(p, r):
        return all((p.x - x) ** 2 + (p.y - y) ** 2 > (r + rr) ** 2 for x, y, rr in taken)

    n_dis = int(rng.integers(1, 8) if wide else rng.integers(1, 6))
    for _ in range(n_dis):
        objs, r = make_distractor_wide(rng) if wide else make_distractor(rng)
        p = ground_point()
        if p is None or not free(p, r):
            drop(objs)
            continue
        move(objs, p.x, p.y, rot=rng.uniform(0, 2 * math.pi))
        taken.append((p.x, p.y, r * (0.3 if objs[0].name.startswith("mat") else 1.0)))

    parcels = []
    if with_parcels and wide:
        parcels = place_parcels_wide(rng, args, sc, cam, ground_point, free, taken, lean)
    elif with_parcels:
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
                    drop(objs)
                    continue
                z = 0.0
                taken.append((p.x, p.y, rr))
            move(objs, p.x, p.y, z, rot=rng.uniform(0, 2 * math.pi))
            bpy.context.view_layer.update()
            pts = projected(sc, cam, objs)
            if pts is None or extent(pts) < args.min_size:
                drop(objs)  # behind the camera, or too small there: the generator draws none below min_size
                continue
            parcels.append({"objs": objs, "kind": kind, "pos": Vector((p.x, p.y, 0)), "top": z + sz})
        # Something in front of a parcel now and then: the occlusion the labels have to get right.
        if parcels and rng.random() < (0.45 if wide else 0.35):
            t = parcels[int(rng.integers(len(parcels)))]["pos"]
            to_cam = Vector((cam.location.x - t.x, cam.location.y - t.y, 0)).normalized()
            if wide:
                objs, r = make_distractor_wide(rng, rng.choice(["first", "boots", "watering_can", "basket", "sack",
                                                                "cooler", "chair"]))
            else:
                objs, r = make_distractor(rng, rng.choice(["plant", "bin", "bag", "shoes", "ball"]))
            q = t + to_cam * rng.uniform(0.3, 0.6) + side * rng.uniform(-0.15, 0.15)
            move(objs, q.x, q.y, rot=rng.uniform(0, 2 * math.pi))
    kind = lighting_wide(rng, sc, cam.location, lamp_at) if wide else lighting(rng, sc, cam.location)
    bpy.context.view_layer.update()
    out = []
    for k, pc in enumerate(parcels, 1):
        pts = projected(sc, cam, pc["objs"])
        out.append({"id": k, "kind": pc["kind"], "points": [[round(x, 2), round(y, 2)] for x, y in pts]})
        if wide:
            out[-1]["design"] = pc["design"]
    return parcels, out, kind, floor_kind


def drop(objs):
    for o in objs:
        bpy.data.objects.remove(o, do_unlink=True)


def bounds(pts):
    """The points' box: x0, x1, y0, y1."""
    xs, ys = [q[0] for q in pts], [q[1] for q in pts]
    return min(xs), max(xs), min(ys), max(ys)


def extent(pts):
    """Longest side of the points' box."""
    x0, x1, y0, y1 = bounds(pts)
    return max(x1 - x0, y1 - y0)


def settle(objs, z):
    """Lowers or lifts a group so that its lowest vertex rests at height z. Soft shapes take their
    displacement from world space, so a move reshapes them a little: twice comes close enough."""
    for _ in range(2):
        bpy.context.view_layer.update()
        shift(objs, Vector((0, 0, z - min(v.z for v in world_vertices(objs)))))


def place_parcels_wide(rng, args, sc, cam, ground_point, free, taken, lean):
    """Parcels of the broader set: upright, on their side, tilted or leaning on a wall or door,
    stacked, clustered, next to clutter, cut by the frame's edge, facing the camera or not."""
    parcels = []
    n = int(rng.choice([1, 1, 2, 2, 3, 3, 4, 5, 6]))
    for _ in range(n * 3):
        if len(parcels) >= n:
            break
        # log-uniform, with the near ground points below, from ~16 px far away to ~220 px close by
        size_m = math.exp(rng.uniform(math.log(0.12), math.log(0.9)))
        objs, (sx, sy, sz), kind, design = make_parcel_wide(rng, size_m)
        pose = rng.choice(["upright"] * 6 + ["side", "tilted", "tilted", "lean", "lean"])
        if pose == "lean" and not lean:
            pose = "upright"
        if pose == "side" and kind != "box":
            pose = "tilted"
        if pose == "side":
            turn(objs, Euler((math.pi / 2, 0, 0)) if rng.random() < 0.5 else Euler((0, math.pi / 2, 0)))
        elif pose == "tilted":
            t = 0.2 if kind == "box" else 0.45
            turn(objs, Euler((rng.uniform(-t, t), rng.uniform(-t, t), 0)))
        elif pose == "lean":
            a = rng.uniform(0.12, 0.35)
            # a flat thing stands on its long edge to lean; a tall one just tips back
            turn(objs, Euler((-(math.pi / 2 + a) if sz < 0.5 * sx else -a, 0, 0)))
        rr = 0.5 * math.hypot(sx, sy)
        stack = [q for q in parcels if q["flat"] and q["top"] < 1.0]
        r = rng.random()
        z = 0.0
        if stack and pose == "upright" and kind in ("box", "mailer") and r < 0.35:  # on top of another box
            base = stack[int(rng.integers(len(stack)))]
            p, z = base["pos"] + Vector((rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), 0)), base["top"]
        elif taken and pose != "lean" and r < 0.6:  # beside another parcel or a porch thing
            bx, by, br = taken[int(rng.integers(len(taken)))]
            a = rng.uniform(0, 2 * math.pi)
            p = Vector((bx, by, 0)) + Vector((math.cos(a), math.sin(a), 0)) * (br + rr * 0.9 + rng.uniform(0.02, 0.2))
        else:
            p = ground_point(near=0.25, edge=0.12 if rng.random() < 0.2 else 0.0,
                             far=1.2 if rng.random() < 0.2 else 4.5)  # some close to the camera: large
        if p is None or (z == 0 and not free(p, rr * 0.8)):
            drop(objs)
            continue
        if pose == "lean":
            axis, face, sign = lean[int(rng.integers(len(lean)))]
            rot = -math.pi / 2 * sign if axis == 0 else 0.0
        elif rng.random() < 0.5:  # the front face (a label, a logo) turned to the camera
            rot = math.atan2(-p.x, p.y) + rng.uniform(-0.5, 0.5)
        else:
            rot = rng.uniform(0, 2 * math.pi)
        move(objs, p.x, p.y, z, rot=rot)
        settle(objs, z)
        if pose == "lean":  # against the wall: its farthest vertex touches the wall's face
            far = max(sign * v[axis] for v in world_vertices(objs))
            d = Vector((0, 0, 0))
            d[axis] = sign * (sign * face - far - 0.004)
            shift(objs, d)
            bpy.context.view_layer.update()
            p = p + d
        pts = projected(sc, cam, objs)
        if pts is None or not args.min_size <= extent(pts) <= 240 or inside_share(pts) < 0.3:
            drop(objs)
            continue
        if z == 0:
            taken.append((p.x, p.y, rr))
        top = max(v.z for v in world_vertices(objs))
        parcels.append({"objs": objs, "kind": kind, "design": f"{design}/{pose}", "pos": Vector((p.x, p.y, 0)),
                        "top": top, "flat": kind == "box" and pose == "upright"})
    return parcels


def inside_share(pts):
    """Share of the points' box that lies inside the frame."""
    x0, x1, y0, y1 = bounds(pts)
    area = max(1e-6, (x1 - x0) * (y1 - y0))
    return max(0.0, min(x1, WIDTH) - max(x0, 0)) * max(0.0, min(y1, HEIGHT) - max(y0, 0)) / area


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
        sc.view_settings.exposure = {"noon": -0.5, "overcast": 0.0, "evening": 0.5, "night": 0.0, "low_sun": -0.4,
                                     "dusk": 1.0, "lamp": 0.5}[light] \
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
                       "render_s": round(t1 - t0, 2), "id_s": round(time.time() - t1, 2),
                       **({"designs": args.designs} if args.designs != 1 else {})}, f)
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
