"""Writes the engine's label file: one line "index name" per class, in the
class order of the AudioSet ontology's label table (CSV quotes removed)."""
import argparse
import csv


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--csv', required=True, help='audioset_class_labels.csv')
    ap.add_argument('--out', required=True, help='clszh.txt')
    args = ap.parse_args()
    with open(args.csv, newline='', encoding='utf-8') as f:
        rows = list(csv.DictReader(f))
    assert [int(r['index']) for r in rows] == list(range(527)), 'need classes 0..526 in order'
    with open(args.out, 'w', encoding='utf-8', newline='\n') as f:
        for r in rows:
            name = r['display_name']
            assert '\n' not in name and '\r' not in name
            f.write(f"{r['index']} {name}\n")


if __name__ == '__main__':
    main()
