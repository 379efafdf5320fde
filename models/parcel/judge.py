#!/usr/bin/env python3
"""The keep-or-not rule of the rounds from the forty-ninth on, on heldout.sh's figures.

A recipe is judged on the mean of its seeds against the committed network's own
figures (REF). Each of eight bars that guard against a regression gives
z = (seeds' mean - REF's figure) / the bar's seed spread, signed so that positive
is better; the mean of the z capped to [-3, 3] must be at least -0.55 and no z may
fall below -2.5. Besides: the second generator's min(P, R) at least 0.566; the
third generator's parcel-free false boxes at most 0.7 x REF's; the three parcel-free
sets (drawn, empty renders, the second generator's empty frames) and the empty
renders each at most REF's; the pooled recall (larger sets and the second
generator) at least REF's less 0.007; and no held-out parcel-free set above
1.1 x REF's + 2. If the recipe is kept, the seed nearest the mean is the one to
commit. Prints the card's table rows, then the verdict.

    judge.py REF_DIR CANDIDATE_DIR...   # each DIR holds heldout-GROUP.json files
"""
import json
import os
import sys

# (figure, seed spread, +1 where higher is better)
BARS = [("drawn_minpr", .0104, 1), ("drawn_recall", .0104, 1), ("parcelfree", 14.45, -1),
        ("renders_minpr", .0305, 1), ("renders_empty", 6.2, -1), ("larger_minpr", .0066, 1),
        ("second_minpr", .0090, 1), ("second_empty", 5.09, -1)]
PARCEL_FREE_SETS = ["pf300", "pf1200", "renders_empty", "designs2_empty", "second_empty", "third_empty"]


def counts(folder, group):
    path = os.path.join(folder, f"heldout-{group}.json")
    with open(path) as f:
        a = json.load(f)["all"]
    return a["tp"], a["fp"], a["fn"]


def pr(tp, fp, fn):
    return tp / max(1, tp + fp), tp / max(1, tp + fn)


def figures(folder):
    f, row = {}, {}
    for g in ("drawn", "renders", "designs2"):
        tp, fp, fn = counts(folder, g)
        p, r = pr(tp, fp, fn)
        f[g + "_minpr"], f[g + "_recall"] = min(p, r), r
        row[g] = f"{tp + fp} / {tp} / {p:.3f} / {r:.3f}"
    for g in ("larger", "second"):
        tp, fp, fn = counts(folder, g)
        f[g + "_minpr"] = min(pr(tp, fp, fn))
        row[g] = f"{tp + fp} / {tp}, {f[g + '_minpr']:.3f}"
    for key, g in (("pf300", "parcelfree300"), ("pf1200", "parcelfree1200"), ("renders_empty", "renders_empty"),
                   ("designs2_empty", "designs2_empty"), ("second_empty", "second_empty"),
                   ("third_empty", "third_empty")):
        f[key] = counts(folder, g)[1]
    f["parcelfree"] = f["pf300"] + f["pf1200"]
    f["three_pf"] = f["parcelfree"] + f["renders_empty"] + f["second_empty"]
    (ltp, _, lfn), (stp, _, sfn) = counts(folder, "larger"), counts(folder, "second")
    f["pooled_recall"] = (ltp + stp) / max(1, ltp + lfn + stp + sfn)
    p, r = pr(*counts(folder, "third"))
    row["third"] = f"{p:.3f} / {r:.3f}"
    return f, row


def table(ref, cands):
    rows = [("all drawn: detections / correct / precision / recall", lambda f, r: r["drawn"]),
            ("parcel-free drawn frames, false boxes (300 + 1200)",
             lambda f, r: f"{f['pf300']} + {f['pf1200']} = {f['parcelfree']}"),
            ("rendered with parcels", lambda f, r: r["renders"]),
            ("rendered, no parcels (false boxes, 20 + 200 frames)", lambda f, r: str(f["renders_empty"])),
            ("`--designs 2` renders with parcels / no parcels (false boxes)",
             lambda f, r: f"{r['designs2']}, {f['designs2_empty']}"),
            ("larger drawn sets: detections / correct, min(P, R)", lambda f, r: r["larger"]),
            ("second generator's frames: detections / correct, min(P, R)", lambda f, r: r["second"]),
            ("second generator's empty frames (300), false boxes", lambda f, r: str(f["second_empty"])),
            ("pooled recall, larger sets + second generator (1924 parcels)",
             lambda f, r: f"{f['pooled_recall']:.3f}"),
            ("third generator's parcel-free frames (300), false boxes", lambda f, r: str(f["third_empty"])),
            ("third generator's frames with parcels (300, 359 parcels): precision / recall",
             lambda f, r: r["third"])]
    for label, cell in rows:
        print(f"| {label} | " + " | ".join(cell(f, r) for f, r in [ref] + cands) + " |")


def verdict(ref, cands):
    """(kept, lines, index of the seed nearest the mean or None)."""
    def mean(k):
        return sum(c[k] for c in cands) / len(cands)
    z = {k: sign * (mean(k) - ref[k]) / sd for k, sd, sign in BARS}
    capped = sum(max(-3.0, min(3.0, v)) for v in z.values()) / len(z)
    checks = [("capped mean z", capped >= -0.55, f"{capped:+.3f}, bar -0.55"),
              ("lowest z", min(z.values()) >= -2.5, f"{min(z.values()):+.2f} ({min(z, key=z.get)}), bar -2.5"),
              ("second generator's min(P, R)", mean("second_minpr") >= 0.566, f"{mean('second_minpr'):.4f}, bar 0.566"),
              ("third generator's parcel-free", mean("third_empty") <= 0.7 * ref["third_empty"],
               f"{mean('third_empty'):.1f}, bar {0.7 * ref['third_empty']:.1f}"),
              ("three parcel-free sets", mean("three_pf") <= ref["three_pf"], f"{mean('three_pf'):.1f}, bar {ref['three_pf']}"),
              ("empty renders", mean("renders_empty") <= ref["renders_empty"],
               f"{mean('renders_empty'):.1f}, bar {ref['renders_empty']}"),
              ("pooled recall", mean("pooled_recall") >= ref["pooled_recall"] - 0.007,
               f"{mean('pooled_recall'):.4f}, bar {ref['pooled_recall'] - 0.007:.4f}")]
    checks += [(f"parcel-free set {k}", mean(k) <= 1.1 * ref[k] + 2, f"{mean(k):.1f}, bar {1.1 * ref[k] + 2:.1f}")
               for k in PARCEL_FREE_SETS]
    lines = [f"z {k}: {v:+.2f}" for k, v in z.items()]
    lines += [("pass " if ok else "FAIL ") + f"{name}: {text}" for name, ok, text in checks]
    kept = all(ok for _, ok, _ in checks)
    nearest = None
    if kept:
        dist = [sum(((c[k] - mean(k)) / sd) ** 2 for k, sd, _ in BARS) for c in cands]
        nearest = dist.index(min(dist))
    return kept, lines, nearest


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: judge.py REF_DIR CANDIDATE_DIR...")
    ref, cands = figures(sys.argv[1]), [figures(d) for d in sys.argv[2:]]
    table(ref, cands)
    kept, lines, nearest = verdict(ref[0], [c[0] for c in cands])
    print("\n".join(lines))
    print("kept; the seed nearest the mean: " + sys.argv[2 + nearest] if kept else "not kept")
    return 0 if kept else 1


if __name__ == "__main__":
    sys.exit(main())
