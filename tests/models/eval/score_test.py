"""The evaluation's scoring on tiny hand-made cases: box matching with its "don't
care" parcels, the fence counts carried over skipped frames and the settling
time, and which sound reports count as hits or as false alarms."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "models", "eval"))
import score  # noqa: E402


def parcel(box, visible=1.0, net_size=40.0):
    return {"box": box, "visible": visible, "net_size": net_size}


def frame(i, parcels=(), counts=(0, 0, 0), carried=()):
    return {"frame": i, "time": i / 10, "parcels": list(parcels), "counts": list(counts), "carried": list(carried)}


class BoxMatching(unittest.TestCase):
    def test_hits_misses_and_false_boxes(self):
        tf = frame(0, [parcel([100, 100, 200, 200]), parcel([300, 100, 380, 180])])
        # one good box, one box off by half its width (IoU 1/3), one far away
        dets = [[105, 102, 203, 198], [340, 100, 420, 180], [600, 400, 650, 450]]
        self.assertEqual(score.match_frame(dets, tf), (1, 2, 1))

    def test_the_iou_threshold_is_inclusive(self):
        tf = frame(0, [parcel([0, 0, 100, 100])])
        # a box of the parcel's height, 50 px to 150 px wide at IoU exactly 0.5
        self.assertEqual(score.match_frame([[0, 0, 50, 100]], tf), (1, 0, 0))
        self.assertEqual(score.match_frame([[0, 0, 49, 100]], tf), (0, 1, 1))

    def test_one_box_cannot_claim_two_parcels_nor_two_boxes_one_parcel(self):
        tf = frame(0, [parcel([0, 0, 100, 100])])
        self.assertEqual(score.match_frame([[0, 0, 100, 100], [2, 2, 100, 100]], tf), (1, 1, 0))
        tf = frame(0, [parcel([0, 0, 100, 100]), parcel([4, 4, 104, 104])])
        self.assertEqual(score.match_frame([[2, 2, 102, 102]], tf), (1, 0, 1))

    def test_small_hidden_and_carried_parcels_are_dont_care(self):
        tf = frame(0, [parcel([0, 0, 30, 30], net_size=20.0), parcel([100, 0, 200, 100], visible=0.5)],
                   carried=[[400, 0, 460, 60]])
        # found or not, they neither help nor hurt
        self.assertEqual(score.match_frame([[0, 0, 30, 30], [100, 0, 200, 100], [400, 0, 460, 60]], tf), (0, 0, 0))
        self.assertEqual(score.match_frame([], tf), (0, 0, 0))

    def test_a_parcel_that_counts_claims_the_box_before_a_dont_care_one(self):
        tf = frame(0, [parcel([0, 0, 100, 100], visible=0.2), parcel([5, 5, 105, 105])])
        self.assertEqual(score.match_frame([[0, 0, 100, 100]], tf), (1, 0, 0))

    def test_the_care_limits_are_inclusive(self):
        self.assertTrue(score.cares(parcel([0, 0, 1, 1], visible=0.7, net_size=32.0)))
        self.assertFalse(score.cares(parcel([0, 0, 1, 1], visible=0.69, net_size=40.0)))
        self.assertFalse(score.cares(parcel([0, 0, 1, 1], visible=1.0, net_size=31.9)))


class FenceCounts(unittest.TestCase):
    def truth(self):
        p = parcel([10, 10, 50, 50])
        frames = [frame(i) for i in range(5)] + [frame(i, [p], (1, 0, 0)) for i in range(5, 40)]
        return {"name": "v", "empty": False, "frames": 40, "per_frame": frames,
                "events": [{"time": 0.5, "what": "put down", "parcel": 1}]}

    def results(self, answers):
        return [{"frame": i, "time": i / 10, "result": a, "boxes": []} if a else {"frame": i, "time": i / 10, "result": ""}
                for i, a in enumerate(answers)] + [{"summary": {}}]

    def test_skipped_frames_keep_the_last_answer_and_settling_frames_are_not_judged(self):
        # the engine catches up 0.8 s after the parcel lands, then goes quiet
        answers = ["0,0,0"] * 13 + ["1,0,0"] * 6 + [""] * 21
        v = score.score_video(self.truth(), self.results(answers))
        self.assertEqual(v["judged"], 30)
        self.assertEqual(v["counts_right"], 30)
        self.assertEqual(v["answered"], 19)

    def test_a_late_answer_costs_the_frames_after_the_settling_time(self):
        answers = ["0,0,0"] * 18 + ["1,0,0"] * 22
        v = score.score_video(self.truth(), self.results(answers))
        self.assertEqual(v["counts_right"], 30 - 3)

    def test_a_count_in_the_wrong_fence_is_wrong(self):
        answers = ["0,0,0"] * 5 + ["0,1,0"] * 35
        v = score.score_video(self.truth(), self.results(answers))
        self.assertEqual(v["counts_right"], 5)

    def test_empty_videos_give_false_boxes_per_answered_frame(self):
        t = {"name": "e", "empty": True, "frames": 4, "per_frame": [frame(i) for i in range(4)], "events": []}
        res = [{"frame": 0, "result": "0,0,0", "boxes": [[0, 0, 10, 10]]},
               {"frame": 1, "result": "", },
               {"frame": 2, "result": "0,0,0", "boxes": []},
               {"frame": 3, "result": "1,0,0", "boxes": [[0, 0, 10, 10], [20, 20, 40, 40]]}]
        p = score.score_parcels([score.score_video(t, res)])
        self.assertAlmostEqual(p["empty_false_boxes_per_100_frames"], 100.0)
        self.assertEqual(p["fence_counts_right_empty_videos"], 0.75)
        self.assertIsNone(p["box_precision"])


class SoundReports(unittest.TestCase):
    def event(self, label, start=0.0):
        return {"start": start, "end": start + 5.032, "class": 0, "label": label, "score": 0.5}

    def test_a_positive_is_hit_by_any_class_of_its_family(self):
        clip = {"file": "a.wav", "kind": "positive", "design": "smoke-T3", "family": "alarm",
                "class": "Smoke detector, smoke alarm"}
        s = score.score_clip(clip, [self.event("Alarm clock")])
        self.assertTrue(s["family_hit"])
        self.assertFalse(s["class_hit"])
        s = score.score_clip(clip, [self.event("Siren"), {"summary": {}}])
        self.assertFalse(s["family_hit"])
        s = score.score_clip(clip, [])
        self.assertFalse(s["family_hit"])

    def test_a_dog_class_on_a_bark_is_no_false_alarm_but_an_alarm_class_is(self):
        bark = {"file": "b.wav", "kind": "negative", "design": "dog-bark", "windows": 1}
        self.assertEqual(score.score_clip(bark, [self.event("Dog"), self.event("Bow-wow")])["false_windows"], 0)
        self.assertEqual(score.score_clip(bark, [self.event("Dog"), self.event("Siren")])["false_windows"], 1)
        knock = {"file": "k.wav", "kind": "negative", "design": "knock", "windows": 1}
        self.assertEqual(score.score_clip(knock, [self.event("Dog")])["false_windows"], 1)

    def test_reports_of_one_window_count_once(self):
        clip = {"file": "n.wav", "kind": "negative", "design": "music", "windows": 2}
        s = score.score_clip(clip, [self.event("Buzzer"), self.event("Siren"), self.event("Buzzer", 5.1)])
        self.assertEqual(s["false_windows"], 2)
        self.assertTrue(s["alarm_or_siren"])


if __name__ == "__main__":
    unittest.main()
