#!/usr/bin/python3
"""Scores parcel-run and sound-run output against the evaluation family's truth.

    score.py --data DIR --results DIR [--json OUT] [--markdown OUT]

DIR/parcel holds the videos' NAME.json truth and DIR/sound/truth.json the clips';
RESULTS/parcel/NAME.jsonl and RESULTS/sound/CLIP.jsonl are the runners' --json
output (parcel-run with --boxes). Standard library only, so the scoring runs
wherever python3 does.
"""
import argparse
import json
import os
import sys

# Boxes: a detection matches a parcel at this IoU or more.
IOU_MATCH = 0.5
# A parcel counts towards precision and recall when its box is at least this big at
# the network's scale (the square root of its area after the 640x640 letterbox) and
# at most this much of it is hidden; anything else is "don't care".
MIN_NET_SIZE = 32.0
MAX_HIDDEN = 0.30
# Fence counts are not judged for this long after a parcel is put down or taken:
# the engine retakes its background every 8 frames and refreshes a fence only on a
# pass that sees a change touching it, so its answer can trail an event by up to
# one background period and a detector pass (10 frames at 10 fps).
SETTLE_SECONDS = 1.0

ALARM_CLASSES = ("Alarm clock", "Buzzer", "Smoke detector, smoke alarm", "Fire alarm")
SIREN_CLASSES = ("Police car (siren)", "Ambulance (siren)", "Fire engine, fire truck (siren)", "Siren",
                 "Civil defense siren")
DOG_CLASSES = ("Dog", "Bow-wow", "Whimper (dog)")
FAMILIES = {"alarm": ALARM_CLASSES, "siren": SIREN_CLASSES}


# ---------------------------------------------------------------- reading

def read_jsonl(path):
    """The JSON objects of a runner's output; other lines are ignored."""
    out = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                out.append(json.loads(line))
    return out


# ---------------------------------------------------------------- parcels

def iou(a, b):
    iw = min(a[2], b[2]) - max(a[0], b[0])
    ih = min(a[3], b[3]) - max(a[1], b[1])
    if iw <= 0 or ih <= 0:
        return 0.0
    inter = iw * ih
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def cares(parcel):
    return parcel["net_size"] >= MIN_NET_SIZE and parcel["visible"] >= 1.0 - MAX_HIDDEN


def greedy_pairs(dets, gts, used_d):
    """Pairs (detection, truth) with IoU >= IOU_MATCH, best first, each used once."""
    pairs = sorted(((iou(d, g), i, j) for i, d in enumerate(dets) if i not in used_d
                    for j, g in enumerate(gts)), reverse=True)
    taken_g, matched = set(), []
    for v, i, j in pairs:
        if v < IOU_MATCH:
            break
        if i in used_d or j in taken_g:
            continue
        used_d.add(i)
        taken_g.add(j)
        matched.append((i, j))
    return matched


def match_frame(dets, truth_frame):
    """(true positives, false boxes, misses) of one frame's detections.

    Parcels that count claim detections first; what is left may then land on a
    "don't care" parcel or on one carried in a hand, and is neither a hit nor a
    false box."""
    care = [p["box"] for p in truth_frame["parcels"] if cares(p)]
    dont = [p["box"] for p in truth_frame["parcels"] if not cares(p)] + list(truth_frame.get("carried", []))
    used = set()
    tp = len(greedy_pairs(dets, care, used))
    greedy_pairs(dets, dont, used)
    return tp, len(dets) - len(used), len(care) - tp


def settling(truth, time):
    return any(e["what"] in ("put down", "taken") and e["time"] <= time < e["time"] + SETTLE_SECONDS
               for e in truth["events"])


def score_video(truth, results):
    frames = {r["frame"]: r for r in results if "frame" in r}
    v = {"name": truth["name"], "empty": truth["empty"], "frames": truth["frames"], "answered": 0, "tp": 0,
         "false_boxes": 0, "misses": 0, "judged": 0, "counts_right": 0, "frames_with_count": 0, "missing": 0}
    counts = [0, 0, 0]
    for tf in truth["per_frame"]:
        r = frames.get(tf["frame"])
        if r is None:
            v["missing"] += 1
            continue
        if r["result"]:
            counts = [int(c) for c in r["result"].split(",")]
            v["answered"] += 1
            if "boxes" in r:
                tp, fp, fn = match_frame(r["boxes"], tf)
                v["tp"] += tp
                v["false_boxes"] += fp
                v["misses"] += fn
        if any(counts):
            v["frames_with_count"] += 1
        if settling(truth, tf["time"]):
            continue
        v["judged"] += 1
        v["counts_right"] += counts == tf["counts"]
    return v


def ratio(a, b):
    return a / b if b else None


def score_parcels(videos):
    parcel = [v for v in videos if not v["empty"]]
    empty = [v for v in videos if v["empty"]]
    tp = sum(v["tp"] for v in parcel)
    fp = sum(v["false_boxes"] for v in parcel)
    fn = sum(v["misses"] for v in parcel)
    e_boxes = sum(v["false_boxes"] for v in empty)
    e_answered = sum(v["answered"] for v in empty)
    judged = sum(v["judged"] for v in videos)
    right = sum(v["counts_right"] for v in videos)
    return {
        "videos": len(videos), "empty_videos": len(empty), "frames": sum(v["frames"] for v in videos),
        "box_precision": ratio(tp, tp + fp), "box_recall": ratio(tp, tp + fn),
        "true_positives": tp, "false_boxes": fp, "misses": fn,
        "empty_false_boxes_per_100_frames": None if not e_answered else 100.0 * e_boxes / e_answered,
        "empty_answered_frames": e_answered,
        "empty_frames_with_a_count": ratio(sum(v["frames_with_count"] for v in empty), sum(v["frames"] for v in empty)),
        "fence_counts_right": ratio(right, judged),
        "fence_counts_right_parcel_videos": ratio(sum(v["counts_right"] for v in parcel), sum(v["judged"] for v in parcel)),
        "fence_counts_right_empty_videos": ratio(sum(v["counts_right"] for v in empty), sum(v["judged"] for v in empty)),
        "judged_frames": judged,
        "per_video": videos,
        "rules": {"iou_match": IOU_MATCH, "min_net_size": MIN_NET_SIZE, "max_hidden": MAX_HIDDEN,
                  "settle_seconds": SETTLE_SECONDS},
    }


# ---------------------------------------------------------------- sounds

def family_of(label):
    for name, members in FAMILIES.items():
        if label in members:
            return name
    return None


def score_clip(clip, events):
    labels = [e["label"] for e in events if "label" in e]
    windows = {(e["start"], e["end"]) for e in events if "label" in e}
    out = {"file": clip["file"], "kind": clip["kind"], "design": clip["design"], "labels": labels}
    if clip["kind"] == "positive":
        out["family_hit"] = any(family_of(lab) == clip["family"] for lab in labels)
        out["class_hit"] = clip["class"] in labels
    else:
        allowed = DOG_CLASSES if clip["design"] == "dog-bark" else ()
        false = {(e["start"], e["end"]) for e in events if "label" in e and e["label"] not in allowed}
        out["windows"] = clip.get("windows", 1)
        out["false_windows"] = min(len(false), out["windows"])
        out["alarm_or_siren"] = any(family_of(lab) for lab in labels)
        out["reported_windows"] = len(windows)
    return out


def score_sounds(truth, results_dir):
    clips = []
    for clip in truth["clips"]:
        path = os.path.join(results_dir, os.path.splitext(clip["file"])[0] + ".jsonl")
        if not os.path.exists(path):
            continue
        s = score_clip(clip, read_jsonl(path))
        s.update({k: clip.get(k) for k in ("snr_db", "family", "class", "background")})
        clips.append(s)
    pos = [c for c in clips if c["kind"] == "positive" and c["snr_db"] is not None and c["snr_db"] >= 0]
    low = [c for c in clips if c["kind"] == "positive" and c["snr_db"] is not None and c["snr_db"] < 0]
    neg = [c for c in clips if c["kind"] == "negative"]
    by = {}
    for c in pos:
        by.setdefault(c["design"], []).append(c["family_hit"])
    by_snr = {}
    for c in pos + low:
        by_snr.setdefault(c["snr_db"], []).append(c["family_hit"])
    neg_windows = sum(c["windows"] for c in neg)
    false_by = {}
    for c in neg:
        if c["false_windows"]:
            false_by.setdefault(c["design"], 0)
            false_by[c["design"]] += c["false_windows"]
    return {
        "clips": len(clips), "positives": len(pos), "negatives": len(neg),
        "positive_hit_rate": ratio(sum(c["family_hit"] for c in pos), len(pos)),
        "positive_exact_class_rate": ratio(sum(c["class_hit"] for c in pos), len(pos)),
        "alarm_hit_rate": ratio(sum(c["family_hit"] for c in pos if c["family"] == "alarm"),
                                sum(1 for c in pos if c["family"] == "alarm")),
        "siren_hit_rate": ratio(sum(c["family_hit"] for c in pos if c["family"] == "siren"),
                                sum(1 for c in pos if c["family"] == "siren")),
        "below_0_db_hit_rate": ratio(sum(c["family_hit"] for c in low), len(low)),
        "negative_windows": neg_windows,
        "negative_window_report_rate": ratio(sum(c["false_windows"] for c in neg), neg_windows),
        "negative_alarm_or_siren_rate": ratio(sum(c["alarm_or_siren"] for c in neg), len(neg)),
        "hit_rate_by_design": {k: [sum(v), len(v)] for k, v in sorted(by.items())},
        "hit_rate_by_snr": {str(k): [sum(v), len(v)] for k, v in sorted(by_snr.items())},
        "false_windows_by_design": dict(sorted(false_by.items())),
        "per_clip": clips,
    }


# ---------------------------------------------------------------- report

def pct(x):
    return "n/a" if x is None else f"{100 * x:.1f} %"


def markdown(summary):
    lines = []
    p = summary.get("parcels")
    if p:
        lines += ["| Parcels | |", "|---|---|",
                  f"| box precision (IoU >= {IOU_MATCH}, parcels >= {MIN_NET_SIZE:g} px at 640, < {MAX_HIDDEN:.0%} hidden)"
                  f" | {pct(p['box_precision'])} ({p['true_positives']} hits, {p['false_boxes']} false boxes) |",
                  f"| box recall | {pct(p['box_recall'])} ({p['misses']} misses) |",
                  "| false boxes per 100 answered frames, empty videos | " +
                  ("n/a" if p['empty_false_boxes_per_100_frames'] is None else
                   f"{p['empty_false_boxes_per_100_frames']:.1f}") + f" ({p['empty_answered_frames']} frames) |",
                  f"| frames with all three fence counts right | {pct(p['fence_counts_right'])} "
                  f"(parcel videos {pct(p['fence_counts_right_parcel_videos'])}, empty {pct(p['fence_counts_right_empty_videos'])};"
                  f" {p['judged_frames']} frames judged) |",
                  f"| videos / frames | {p['videos']} ({p['empty_videos']} empty) / {p['frames']} |", ""]
    s = summary.get("sounds")
    if s:
        lines += ["| Sounds | |", "|---|---|",
                  f"| positives (SNR >= 0 dB) with their family reported | {pct(s['positive_hit_rate'])} of {s['positives']} |",
                  f"| ... alarms / sirens | {pct(s['alarm_hit_rate'])} / {pct(s['siren_hit_rate'])} |",
                  f"| ... with the intended class itself | {pct(s['positive_exact_class_rate'])} |",
                  f"| positives below 0 dB | {pct(s['below_0_db_hit_rate'])} |",
                  f"| negative 5-s windows with a report | {pct(s['negative_window_report_rate'])} of {s['negative_windows']} |",
                  f"| negative clips with an alarm or siren class | {pct(s['negative_alarm_or_siren_rate'])} |", ""]
        lines += ["| design | hits |", "|---|---|"]
        lines += [f"| {k} | {v[0]}/{v[1]} |" for k, v in s["hit_rate_by_design"].items()]
        lines += ["", "| SNR dB | hits |", "|---|---|"]
        lines += [f"| {k} | {v[0]}/{v[1]} |" for k, v in s["hit_rate_by_snr"].items()]
        if s["false_windows_by_design"]:
            lines += ["", "| negative design | false windows |", "|---|---|"]
            lines += [f"| {k} | {v} |" for k, v in s["false_windows_by_design"].items()]
    return "\n".join(lines) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--json", dest="json_out")
    ap.add_argument("--markdown")
    a = ap.parse_args(argv)
    summary = {}
    pdir = os.path.join(a.data, "parcel")
    if os.path.isdir(pdir):
        videos = []
        for name in sorted(os.listdir(pdir)):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(pdir, name)) as f:
                truth = json.load(f)
            res = os.path.join(a.results, "parcel", truth["name"] + ".jsonl")
            if os.path.exists(res):
                videos.append(score_video(truth, read_jsonl(res)))
        if videos:
            summary["parcels"] = score_parcels(videos)
    struth = os.path.join(a.data, "sound", "truth.json")
    if os.path.exists(struth):
        with open(struth) as f:
            summary["sounds"] = score_sounds(json.load(f), os.path.join(a.results, "sound"))
    if not summary:
        sys.exit("score.py: no results to score")
    text = markdown(summary)
    if a.json_out:
        with open(a.json_out, "w") as f:
            json.dump(summary, f, indent=1)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(text)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
