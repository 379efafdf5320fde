"""Windows made with real recordings that Debian packages ship.

synth.py's backgrounds and everyday sounds are all synthetic (but espeak-ng's
speech), so every loud background the network has met is one of a handful of
designs. This set brings in recorded sound: orchestral and game music, acted
voice lines, game and desktop sound effects. It is laid out as synth.py's
sets are (train/ and eval/ with a manifest each, WAV files of one window or of
one 15.5 s clip), so that features.py packs it and merges it with the others.

Kinds (files KIND_NNNN.wav, rec_KIND_NNNN.wav for synth.py's kinds):
  rec_music, rec_speech, rec_effects, rec_ui   recordings alone (negatives)
  rec_phone                                     a phone ringing alone (--more only)
  synth.py's positive kinds                     the usual alarm designs over a
                                                recorded background at low SNR
  synth.py's tonal negative kinds               the same for the tonal negatives
                                                that resemble alarms

The recordings are split by source: the training windows use one set of
packages (and voice packs), the held-out clips another, so that the clips
measure recordings the training never heard. --more, --third and --fourth join
a second, a third and a fourth round of packages, each round's after the
last's, so that a set made without them keeps its recordings. Sound themes
whose files the independent evaluation family plays are never used, and a
recording that is a byte-for-byte copy of one of theirs, or has the name of
one, is left out.
"""
import argparse
import functools
import hashlib
import multiprocessing
import os
import re
import subprocess

import numpy as np

import synth
from synth import SR, WIN, EVAL_LEN

AUDIO = re.compile(r'\.(ogg|oga|opus|wav|flac|mkv)$', re.I)
# Names that may be an alarm, siren or horn: such a recording could hold a
# reportable sound under a negative's label.
UNSAFE = re.compile(r'alarm|siren|horn|klaxon|buzz|alert|suddendeath|warn', re.I)
# The packages the independent evaluation family plays; never a source here.
FAMILY_PACKAGES = ('sound-theme-freedesktop', 'oxygen-sounds')
HEDGEWARS_VOICES = '/usr/share/games/hedgewars/Data/Sounds/voices/'
HELD_VOICE_PACKS = ('British', 'Mobster', 'Surfer', 'Default_ru', 'Default_es')

# Sources per group and part: (package, predicate on the path).
def _under(folder):
    return lambda p: folder in p


def _voice(held):
    def pick(p):
        if HEDGEWARS_VOICES not in p:
            return False
        pack = os.path.basename(os.path.dirname(p))
        return (pack in HELD_VOICE_PACKS) == held
    return pick


SOURCES = {
    'train': {
        'music': [('wesnoth-1.16-music', _under('/music/')),
                  ('hedgewars-data', _under('/Data/Music/'))],
        'speech': [('hedgewars-data', _voice(False))],
        'effects': [('hedgewars-data', lambda p: '/Data/Sounds/' in p and '/voices/' not in p),
                    ('pingus-data', _under('/sounds/'))],
        'ui': [('yaru-theme-sound', _under('/Yaru/'))],
    },
    'eval': {
        'music': [('warzone2100-music', _under('/music/')),
                  ('supertux-data', _under('/music/'))],
        'speech': [('hedgewars-data', _voice(True)),
                   ('supertux-data', _under('/speech/'))],
        'effects': [('supertux-data', _under('/sounds/'))],
        'ui': [('deepin-sound-theme', _under('/deepin/'))],
    },
}
# The second round's packages (--more), joined to the sources above: phone
# rings and tones, more desktop sounds, telephone prompts and a children's
# game's words in many languages, music on hold, a puzzle game's music and
# effects. Languages and files are split as the voice packs are.
KTUBERLING = '/usr/share/ktuberling/sounds/'
HELD_LANGUAGES = ('en', 'ru', 'es', 'it', 'pt', 'ro', 'sv')
LINPHONE = '/usr/share/sounds/linphone/'
HELD_LINPHONE = ('oldphone-mono.wav', 'toy-mono.wav', 'ringback.wav')
FROZEN = '/usr/share/games/frozen-bubble/snd/'


def _language(held):
    def pick(p):
        if KTUBERLING not in p:
            return False
        return (os.path.basename(os.path.dirname(p)) in HELD_LANGUAGES) == held
    return pick


def _linphone(held):
    return lambda p: p.startswith(LINPHONE) and (os.path.basename(p) in HELD_LINPHONE) == held


MORE_SOURCES = {
    'train': {
        'music': [('asterisk-moh-opsound-wav', _under('/moh/')),
                  ('frozen-bubble-data', lambda p: p.startswith(FROZEN) and 'zik' in p)],
        'speech': [('asterisk-core-sounds-en-wav', _under('/sounds/')),
                   ('ktuberling-data', _language(False))],
        'effects': [('frozen-bubble-data', lambda p: p.startswith(FROZEN) and 'zik' not in p)],
        'ui': [('pidgin-data', _under('/purple/')),
               ('linphone-common', lambda p: p == LINPHONE + 'incoming_chat.wav')],
        'phone': [('linphone-common', lambda p: _linphone(False)(p) and '/rings/' in p),
                  ('baresip-core', lambda p: '/baresip/' in p and not
                   re.search(r'/sound(\d|route|star)', p))],
    },
    'eval': {
        'speech': [('ktuberling-data', _language(True))],
        'ui': [('sound-icons', _under('/sound-icons/'))],
        'phone': [('twinkle-common', _under('/twinkle/')),
                  ('linphone-common', _linphone(True))],
    },
}


# The third round's packages (--third, with --more's): a phone's ringtones and
# notifications, two chat programs' sounds, a game's music. The phone's files
# are split every other one in sorted order, the first kept for training.
LOMIRI = '/usr/share/sounds/lomiri/'
HELD_LOMIRI = ('Bliss', 'Celestial', 'Entropy', 'Halo Pentatonic', 'Harp arp', 'Latin',
               'Marimbach', "Sam's Song", 'Sparkle', 'Suru arpeggio', 'Tongue drum', 'Ubuntu',
               'Wooden Drive',
               'Amsterdam', 'Ede', 'Mallet', 'Positive', 'Sintesis', 'Slick', 'Xylo')


def _lomiri(folder, held):
    def pick(p):
        if not p.startswith(LOMIRI + folder):
            return False
        return (os.path.splitext(os.path.basename(p))[0] in HELD_LOMIRI) == held
    return pick


THIRD_SOURCES = {
    'train': {
        'music': [('colobot-common-sounds', _under('/colobot/music/'))],
        'ui': [('lomiri-sounds', _lomiri('notifications/', False)),
               ('lomiri-sounds', _under('/lomiri/camera/')),
               ('psi-plus-sounds', _under('/psi-plus/sound/'))],
        'phone': [('lomiri-sounds', _lomiri('ringtones/', False))],
    },
    'eval': {
        'ui': [('lomiri-sounds', _lomiri('notifications/', True)),
               ('eiskaltdcpp-sounds', _under('/eiskaltdcpp/sounds/'))],
        'phone': [('lomiri-sounds', _lomiri('ringtones/', True))],
    },
}


# The fourth round's packages (--fourth, with the third's): a VoIP program's
# ringtones, split every other one in sorted order (the first kept for
# training), a chat program's sounds (its incoming call rings), a game's
# effects, and telephone prompts in two more languages, one for each side.
JAMI = '/usr/share/jami/ringtones/'
GAJIM = '/gajim/data/sounds/'
HEROES = '/usr/share/games/heroes/sfx/'
# A horn, and clocks that may tick or may ring.
HEROES_UNSAFE = re.compile(r'claxon|clock')


@functools.lru_cache(maxsize=None)
def _jami_names():
    return sorted(n for n in os.listdir(JAMI) if AUDIO.search(n))


def _jami(held):
    def pick(p):
        if not p.startswith(JAMI):
            return False
        return (_jami_names().index(os.path.basename(p)) % 2 == 1) == held
    return pick


FOURTH_SOURCES = {
    'train': {
        'speech': [('asterisk-core-sounds-fr-wav', _under('/sounds/'))],
        'effects': [('heroes-sound-effects', lambda p: p.startswith(HEROES)
                     and not HEROES_UNSAFE.search(stem(p)))],
        'ui': [('gajim', lambda p: GAJIM in p and stem(p) != 'call_incoming')],
        'phone': [('jami-daemon', _jami(False)),
                  ('gajim', lambda p: GAJIM in p and stem(p) == 'call_incoming')],
    },
    'eval': {
        'speech': [('asterisk-core-sounds-es-wav', _under('/sounds/'))],
        'phone': [('jami-daemon', _jami(True))],
    },
}


def _packages(srcs):
    return sorted({pkg for part in srcs.values() for group in part.values() for pkg, _ in group})


PACKAGES = _packages(SOURCES)
MORE_PACKAGES = _packages(MORE_SOURCES)
THIRD_PACKAGES = _packages(THIRD_SOURCES)
FOURTH_PACKAGES = _packages(FOURTH_SOURCES)


def sources(more, third=False, fourth=False):
    """{part: {group: [(package, predicate)]}} of the first round, of the first
    two, of the first three (third) or of all four (fourth), each round's joined
    after the last's."""
    out = {part: {g: list(s) for g, s in groups.items()} for part, groups in SOURCES.items()}
    joined = 3 if fourth else 2 if third else 1 if more else 0
    for extra in (MORE_SOURCES, THIRD_SOURCES, FOURTH_SOURCES)[:joined]:
        for part, groups in extra.items():
            for group, srcs in groups.items():
                out[part].setdefault(group, []).extend(srcs)
    return out


RECORDED = {'rec_music': 137, 'rec_speech': 0, 'rec_effects': 504, 'rec_ui': 482}
# The second round's kind: a phone ringing, alone (Telephone).
RECORDED_MORE = {'rec_phone': 389}
ALONE = {**RECORDED, **RECORDED_MORE}   # every kind of recordings alone
# A positive's background: music, speech, or both (a TV show, a radio).
BACKGROUND_GROUPS = ('music', 'speech', 'both')


def package_files(pkg):
    out = subprocess.run(['dpkg', '-L', pkg], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f'{pkg} is not installed (models/sound/requirements-debian.txt)')
    return sorted(p for p in out.stdout.split('\n') if AUDIO.search(p) and os.path.isfile(p))


def stem(path):
    return os.path.splitext(os.path.basename(path))[0].lower()


def md5(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()


def family_marks():
    """Names and checksums of the family's recordings (when installed)."""
    names, sums = set(), set()
    for pkg in FAMILY_PACKAGES:
        out = subprocess.run(['dpkg', '-L', pkg], capture_output=True, text=True)
        for p in out.stdout.split('\n') if out.returncode == 0 else []:
            if AUDIO.search(p) and os.path.isfile(p):
                names.add(stem(p))
                sums.add(md5(p))
    return names, sums


def inventory(more=False, third=False, fourth=False):
    """{part: {group: [paths]}}, the two parts disjoint, the family's files out."""
    names, sums = family_marks()
    srcs = sources(more, third, fourth)
    files = {pkg: package_files(pkg) for pkg in _packages(srcs)}
    inv = {}
    for part, groups in srcs.items():
        inv[part] = {}
        for group, group_sources in groups.items():
            paths = [p for pkg, keep in group_sources for p in files[pkg] if keep(p)]
            inv[part][group] = [p for p in paths if not UNSAFE.search(stem(p))
                                and stem(p) not in names and md5(p) not in sums]
    seen = {p for g in inv['train'].values() for p in g}
    assert not seen & {p for g in inv['eval'].values() for p in g}, 'a recording in both parts'
    return inv


def decode(path, cache):
    """The recording as 16 kHz mono 16-bit samples, decoded once into cache and
    mapped read-only: a draw converts only the stretch it takes."""
    key = hashlib.sha1(path.encode()).hexdigest()[:16] + '.npy'
    dst = os.path.join(cache, key)
    if not os.path.exists(dst):
        raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-ac', '1', '-ar', str(SR),
                              '-f', 's16le', '-'], capture_output=True, check=True).stdout
        part = f'{dst}.{os.getpid()}.npy'
        np.save(part, np.frombuffer(raw, dtype='<i2'))
        os.replace(part, dst)
    return np.load(dst, mmap_mode='r')


def excerpt(rng, x, n):
    """n samples of x from a random place, x repeated when it is shorter."""
    if len(x) < n:
        x = np.tile(x, -(-n // max(1, len(x))))
    at = int(rng.integers(0, len(x) - n + 1))
    return x[at:at + n]


class Recordings:
    """One part's recordings, decoded lazily."""

    def __init__(self, groups, cache):
        self.groups, self.cache = groups, cache

    def one(self, rng, group):
        """A random recording of the group, as 16-bit samples."""
        paths = self.groups[group]
        return decode(paths[int(rng.integers(len(paths)))], self.cache)

    def stretch(self, rng, group, n):
        """n samples of a long recording (music), from a random place that sounds."""
        for _ in range(20):
            part = excerpt(rng, self.one(rng, group), n) / 32768
            if synth.rms(part) > 1e-3:
                return part
        return part

    def scattered(self, rng, group, n, gap=(0.05, 1.5), first=(0.0, 1.0)):
        """Short recordings (voice lines, effects) one after another over n samples."""
        x = np.zeros(n)
        t = int(rng.uniform(*first) * SR)
        for _ in range(1000):
            if t >= n:
                break
            s = self.one(rng, group) / 32768
            if synth.rms(s) <= 1e-4:
                continue
            s = s[:n - t] / np.max(np.abs(s))
            x[t:t + len(s)] += s * 10 ** (-rng.uniform(0, 6) / 20)
            t += len(s) + int(rng.uniform(*gap) * SR)
        return x

    def ringing(self, rng, group, n):
        """A phone ringing over n samples: a long ringtone from a random place,
        a short ring again and again with the same pause between rings."""
        x = self.one(rng, group)
        if len(x) >= n // 2:
            return excerpt(rng, x, n) / 32768
        x = x / 32768
        out = np.zeros(n)
        pause = int(rng.uniform(0.2, 2.5) * SR)
        t = int(rng.uniform(0.0, 1.5) * SR)
        while t < n:
            part = x[:n - t]
            out[t:t + len(part)] = part
            t += len(x) + pause
        return out

    def background(self, rng, n, group):
        if group == 'music':
            x = self.stretch(rng, 'music', n)
        elif group == 'speech':
            x = self.scattered(rng, 'speech', n, gap=(0.05, 0.6), first=(0.0, 0.3))
        else:
            x = self.stretch(rng, 'music', n)
            x = x / synth.rms(x) * 10 ** (-rng.uniform(3, 12) / 20)
            sp = self.scattered(rng, 'speech', n, gap=(0.05, 0.6), first=(0.0, 0.3))
            x = x + sp / synth.rms(sp)
        if rng.random() < 0.5:
            x = synth.microphone(rng, x)
        floor = synth.coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown']))
        x = x / synth.rms(x)
        return x + floor * 10 ** (-rng.uniform(20, 45) / 20)


def recorded_negative(rng, kind, n, rec):
    """A recording alone, as a negative is heard in synth.py: through the room,
    sometimes over a faint noise."""
    if kind == 'rec_music':
        x = rec.stretch(rng, 'music', n)
    elif kind == 'rec_speech':
        x = rec.background(rng, n, 'speech' if rng.random() < 0.7 else 'both')
    elif kind == 'rec_effects':
        x = rec.scattered(rng, 'effects', n, gap=(0.1, 2.5), first=(0.0, 2.0))
    elif kind == 'rec_phone':
        x = rec.ringing(rng, 'phone', n)
    else:
        x = rec.scattered(rng, 'ui', n, gap=(0.3, 3.0), first=(0.0, 2.5))
    if kind != 'rec_speech':
        x = synth.microphone(rng, x)
    if rng.random() < 0.5:
        bg = synth.coloured_noise(rng, n, rng.choice(['white', 'pink', 'brown']))
        x = x + bg / synth.rms(bg) * synth.rms(x) * 10 ** (-rng.uniform(10, 40) / 20)
    return x


def over_recording(rng, kind, n, start, length, rec, snr_range):
    """An alarm (or a tonal negative) placed as synth.py places it, over a
    recorded background snr_range dB below its sounding level."""
    maker = (synth.gated_negative(kind) if kind in synth.NEGATIVES
             else synth.broader_maker(rng, kind) if n == WIN else None)
    while True:
        ev, g, steady = synth.place_event(rng, kind, n, start, length, maker)
        pulses_ok = kind not in synth.PULSED or steady or synth.gate_segments(g) >= 2
        if g.any() and (n != WIN or pulses_ok):
            break
    group = BACKGROUND_GROUPS[int(rng.integers(len(BACKGROUND_GROUPS)))]
    bg = rec.background(rng, n, group)
    return ev + bg * synth.sounding_level(ev, g) * 10 ** (-rng.uniform(*snr_range) / 20)


def window(rng, kind, rec, snr_range):
    if kind in ALONE:
        return synth.finish(rng, recorded_negative(rng, kind, WIN, rec))
    cover = 1.0 if rng.random() < 0.35 else rng.uniform(0.4, 1.0)
    length = int(cover * WIN)
    start = int(rng.integers(0, WIN - length + 1))
    return synth.finish(rng, over_recording(rng, kind, WIN, start, length, rec, snr_range))


def clip(rng, kind, rec, snr_range):
    if kind in ALONE:
        return synth.finish(rng, recorded_negative(rng, kind, EVAL_LEN, rec), rng.uniform(-40, -1))
    length = int(rng.uniform(6, 10) * SR)
    start = int(rng.uniform(0, 5) * SR)
    x = over_recording(rng, kind, EVAL_LEN, start, length, rec, snr_range)
    return synth.finish(rng, x, rng.uniform(-40, -1))


def counts(positive, tonal, recorded, more=False):
    kinds = {k: positive for k in synth.POSITIVES}
    kinds.update({k: tonal for k in synth.LOUD_NEG_KINDS})
    kinds.update({k: recorded for k in RECORDED})
    # Last, so that every other kind keeps its seed.
    kinds.update({k: recorded for k in (RECORDED_MORE if more else ())})
    return kinds


_JOB = {}


def make_kind(job):
    out, part, kind, kseq, count = job
    rec = Recordings(_JOB['inventory'][part], _JOB['cache'])
    labels = {**synth.POSITIVES, **synth.NEGATIVES, **ALONE}
    snr = _JOB['train_snr'] if part == 'train' else _JOB['eval_snr']
    rows = []
    for i, iseq in enumerate(kseq.spawn(count)):
        name = f'{kind}_{i:04d}.wav' if kind in ALONE else f'rec_{kind}_{i:04d}.wav'
        rows.append((name, kind, labels[kind], int(kind in synth.POSITIVES)))
        path = os.path.join(out, part, name)
        if os.path.exists(path):
            continue
        rng = np.random.default_rng(iseq)
        x = window(rng, kind, rec, snr) if part == 'train' else clip(rng, kind, rec, snr)
        synth.write_wav(path + '.part', x)
        os.replace(path + '.part', path)
    print(part, kind, count, flush=True)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', required=True)
    ap.add_argument('--seed', type=int, default=49)
    ap.add_argument('--positive', type=int, nargs=2, default=(300, 40), metavar=('TRAIN', 'EVAL'),
                    help='windows and held-out clips per positive kind')
    ap.add_argument('--tonal', type=int, nargs=2, default=(100, 10), metavar=('TRAIN', 'EVAL'),
                    help='the same per tonal negative kind')
    ap.add_argument('--recorded', type=int, nargs=2, default=(800, 50), metavar=('TRAIN', 'EVAL'),
                    help='the same per kind of recording alone')
    ap.add_argument('--train-snr', type=float, nargs=2, default=(-3.0, 6.0), metavar=('LO', 'HI'))
    ap.add_argument('--eval-snr', type=float, nargs=2, default=(0.0, 5.0), metavar=('LO', 'HI'))
    ap.add_argument('--more', action='store_true',
                    help="the second round's packages too, and phones ringing (rec_phone)")
    ap.add_argument('--third', action='store_true',
                    help="the third round's packages too (implies --more)")
    ap.add_argument('--fourth', action='store_true',
                    help="the fourth round's packages too (implies --third)")
    ap.add_argument('--only', nargs='+', metavar='KIND',
                    help='make these kinds alone, each with the very windows a full run gives it')
    ap.add_argument('--jobs', type=int, default=2)
    args = ap.parse_args()
    args.third = args.third or args.fourth
    args.more = args.more or args.third
    known = set(counts(0, 0, 0, args.more))
    unknown = sorted(set(args.only or ()) - known)
    if unknown:
        ap.error(f"--only: {' '.join(unknown)}: not a kind of this set")
    for lo, hi in (args.train_snr, args.eval_snr):
        if not lo <= hi:
            ap.error('an SNR range is LO HI with LO <= HI')
    cache = os.path.join(args.out, 'decoded')
    os.makedirs(cache, exist_ok=True)
    _JOB.update(inventory=inventory(args.more, args.third, args.fourth), cache=cache, train_snr=tuple(args.train_snr),
                eval_snr=tuple(args.eval_snr))
    every = sorted({p for groups in _JOB['inventory'].values() for g in groups.values() for p in g})
    with multiprocessing.Pool(args.jobs) as pool:
        pool.starmap(decode, [(p, cache) for p in every], chunksize=4)
    for part, groups in _JOB['inventory'].items():
        print(part, {g: len(p) for g, p in groups.items()}, flush=True)
    s_train, s_eval = np.random.SeedSequence(args.seed).spawn(2)
    jobs = []
    for part, seq, col in (('train', s_train, 0), ('eval', s_eval, 1)):
        os.makedirs(os.path.join(args.out, part), exist_ok=True)
        want = counts(args.positive[col], args.tonal[col], args.recorded[col], args.more)
        # Every kind takes its stream, wanted or not, so that --only leaves the
        # others' windows as they are.
        for (kind, count), kseq in zip(want.items(), seq.spawn(len(want))):
            if count > 0 and (args.only is None or kind in args.only):
                jobs.append((args.out, part, kind, kseq, count))
    with multiprocessing.Pool(args.jobs) as pool:
        done = pool.map(make_kind, jobs, chunksize=1)
    synth.write_manifests(args.out, jobs, done)


if __name__ == '__main__':
    main()
