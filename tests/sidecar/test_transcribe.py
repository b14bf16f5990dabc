"""Transcription in the clip script: the speech engine (a stand-in package on PYTHONPATH), the
transcript cache keyed by the source's fingerprint, the glossary; and the remix split."""

import hashlib
import json
import os
import shutil
import struct
import tempfile
import unittest

import sidecar_support as sp

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in")
SENSE_VOICE = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"
SPOKEN = [(0.0, 0.8), (1.5, 2.5), (3.2, 4.0)]
SOUND = None


class Sound:
    """4 s at 16 kHz with three bursts of tone (SPOKEN) and silence between; a silent file; a
    video without a sound track."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velkor-asr-")
        gate = "+".join("between(t\\,%g\\,%g)" % span for span in SPOKEN)
        self.speech = os.path.join(self.dir, "直播录屏.wav")
        sp.ffmpeg("-f", "lavfi", "-i", "aevalsrc=if(%s\\,0.5*sin(2*PI*440*t)\\,0):s=16000:d=4" % gate,
                  self.speech)
        self.silent = os.path.join(self.dir, "silent.wav")
        sp.ffmpeg("-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "2", self.silent)
        self.video = os.path.join(self.dir, "mute.mp4")
        sp.ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-c:v", "libx264",
                  "-preset", "ultrafast", self.video)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def setUpModule():
    global SOUND
    SOUND = Sound()


def tearDownModule():
    SOUND.cleanup()


def make_model(root, name):
    folder = os.path.join(root, name)
    os.makedirs(folder)
    for f in ("model.int8.onnx", "tokens.txt"):
        with open(os.path.join(folder, f), "w") as out:
            out.write("stand-in\n")
    return folder


class TranscribeTest(unittest.TestCase, sp.ProtocolAssertions):
    def setUp(self):
        self.box = sp.Sandbox()
        self.addCleanup(self.box.cleanup)
        self.models = self.box.path("runtime", "models")
        self.model = make_model(self.models, SENSE_VOICE)
        self.engine_log = self.box.path("engine.jsonl")
        self.env = dict(self.box.env, PYTHONPATH=STAND_IN, VELKOR_MODELS_DIR=self.models,
                        STAND_IN_ENGINE_LOG=self.engine_log)
        self.clip = self.box.path("clip")
        os.makedirs(self.clip)
        self.glossary = os.path.join(self.clip, "_glossary.json")
        self.write_glossary([{"wrong": "克罗植", "right": "克罗值"}, {"wrong": "实测", "right": "清测"},
                             {"wrong": "清测", "right": "实测"}, {"wrong": " ", "right": "x"}, "bad"])

    def write_glossary(self, value):
        with open(self.glossary, "w", encoding="utf-8") as f:
            f.write(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))

    def transcribe(self, src=None, engine="sensevoice", env=None):
        return sp.run_script("velkor_clip.py", ["transcribe", "--src", src or SOUND.speech, "--engine",
                                                engine, "--glossary", self.glossary], env or self.env)

    def engine_calls(self):
        if not os.path.exists(self.engine_log):
            return []
        with open(self.engine_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_engine_run_then_cache_run(self):
        run = self.transcribe()
        self.assertProtocol(run)
        res = run.result
        self.assertEqual(res["via"], "sherpa-onnx")
        self.assertEqual(res["segmentCount"], 3)
        self.assertAlmostEqual(res["durationSec"], 4.0, delta=0.05)
        # one pass over each text: 实测 and 清测 swap without being swapped back
        self.assertEqual([s["text"] for s in res["segments"]],
                         ["克罗值清测第1句", "清测第2句", "克罗值清测第3句"])
        self.assertEqual(res["glossaryFixed"], 5)
        for seg, (start, end) in zip(res["segments"], SPOKEN):
            self.assertAlmostEqual(seg["start"], start, delta=0.25)
            self.assertAlmostEqual(seg["end"], end, delta=0.25)
            self.assertNotIn("words", seg, "a fixed text drops the word timings that no longer match it")
        calls = self.engine_calls()
        self.assertEqual(calls[0], {"load": "sense_voice", "model": os.path.join(self.model, "model.int8.onnx"),
                                    "tokens": os.path.join(self.model, "tokens.txt")})
        self.assertEqual([c["rate"] for c in calls[1:]], [16000] * 3)
        self.assertTrue(any(r["t"] == "stage" and "识别中" in r["msg"] for r in run.records))

        # the cache is keyed by the source's fingerprint and lies beside the glossary
        with open(SOUND.speech, "rb") as f:
            data = f.read()
        fp = hashlib.sha256(data + struct.pack("<Q", len(data))).hexdigest()
        cache = os.path.join(self.clip, "_asr_cache", fp + "-sensevoice.json")
        self.assertTrue(os.path.isfile(cache))

        # no engine, no model: the cache answers, with the glossary of this run applied
        self.write_glossary([])
        no_engine = dict(self.box.env)
        again = self.transcribe(env=no_engine)
        self.assertProtocol(again)
        self.assertEqual(again.result["via"], "cache")
        self.assertEqual(again.result["glossaryFixed"], 0)
        self.assertEqual([s["text"] for s in again.result["segments"]],
                         ["克罗植实测第1句", "实测第2句", "克罗植实测第3句"])
        self.assertEqual(again.result["segments"][1]["words"][0][0], "实")
        self.assertEqual(len(self.engine_calls()), 4, "the engine was not used again")

        # a broken cache is run again; another engine has a cache of its own
        with open(cache, "w") as f:
            f.write("{")
        self.assertEqual(self.transcribe().result["via"], "sherpa-onnx")
        self.assertEqual(self.transcribe(engine="paraformer").result["via"], "sherpa-onnx")
        self.assertTrue(os.path.isfile(os.path.join(self.clip, "_asr_cache", fp + "-paraformer.json")))

    def test_balanced_engine_uses_its_model_when_installed(self):
        run = self.transcribe(engine="paraformer")
        self.assertProtocol(run)
        self.assertIn({"t": "log", "msg": "没装均衡档（paraformer）模型，这次用 SenseVoice 模型转写"}, run.records)
        self.assertEqual(self.engine_calls()[0]["load"], "sense_voice")
        os.unlink(self.engine_log)
        shutil.rmtree(os.path.join(self.clip, "_asr_cache"))
        para = make_model(self.models, "sherpa-onnx-paraformer-zh-2024-03-09")
        run = self.transcribe(engine="paraformer")
        self.assertProtocol(run)
        self.assertEqual(self.engine_calls()[0]["load"], "paraformer")
        self.assertEqual(self.engine_calls()[0]["model"], os.path.join(para, "model.int8.onnx"))

    def test_cache_names_its_model_and_another_model_installed_later_transcribes_again(self):
        first = self.transcribe(engine="paraformer")
        self.assertProtocol(first)
        self.assertEqual(first.result["via"], "sherpa-onnx")
        (name,) = os.listdir(os.path.join(self.clip, "_asr_cache"))
        cache = os.path.join(self.clip, "_asr_cache", name)
        with open(cache, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["model"], SENSE_VOICE)
        self.assertEqual(self.transcribe(engine="paraformer").result["via"], "cache", "the same model: cached")

        para = "sherpa-onnx-paraformer-zh-2024-03-09"
        make_model(self.models, para)
        again = self.transcribe(engine="paraformer")
        self.assertProtocol(again)
        self.assertEqual(again.result["via"], "sherpa-onnx", "a better model installed later transcribes again")
        self.assertEqual(self.engine_calls()[-4]["load"], "paraformer")
        with open(cache, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["model"], para)
        self.assertEqual(self.transcribe(engine="paraformer").result["via"], "cache")
        # no model installed at all: the cache still answers
        self.assertEqual(self.transcribe(engine="paraformer", env=dict(self.box.env)).result["via"], "cache")

        # a cache written before it named its model is made again once a model is installed
        with open(cache, encoding="utf-8") as f:
            doc = json.load(f)
        del doc["model"]
        with open(cache, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        self.assertEqual(self.transcribe(engine="paraformer").result["via"], "sherpa-onnx")

    def test_model_of_the_older_clip_application_is_found(self):
        marlune = os.path.join(self.box.config, "Marlune", "models")
        model = make_model(marlune, SENSE_VOICE)
        env = dict(self.env)
        del env["VELKOR_MODELS_DIR"]
        run = self.transcribe(env=env)
        self.assertProtocol(run)
        self.assertEqual(self.engine_calls()[0]["model"], os.path.join(model, "model.int8.onnx"))

    def test_silence_gives_no_segments_and_no_cache(self):
        run = self.transcribe(src=SOUND.silent)
        self.assertProtocol(run)
        self.assertEqual((run.result["segments"], run.result["segmentCount"], run.result["via"]),
                         ([], 0, "sherpa-onnx"))
        self.assertFalse(os.path.exists(os.path.join(self.clip, "_asr_cache")))

    def test_failures(self):
        no_model = dict(self.env, VELKOR_MODELS_DIR=self.box.path("empty"))
        cases = [
            ("no engine package", {}, dict(self.box.env, VELKOR_MODELS_DIR=self.models),
             "本地转写引擎没装好（缺 sherpa_onnx）：点环境栏的「一键配齐」后再转写"),
            # the hint names the runtime row's button, which the clip and remix workbenches show
            ("no model", {}, no_model, "找不到语音模型（sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17）："
                                       "点环境栏的「一键配齐」后再转写"),
            ("no sound track", {"src": SOUND.video}, self.env, "素材里没有声音"),
            ("missing source", {"src": self.box.path("gone.mp4")}, self.env, "录屏文件不存在"),
        ]
        for name, kw, env, text in cases:
            with self.subTest(case=name):
                run = self.transcribe(env=env, **kw)
                self.assertProtocol(run, ok=False)
                self.assertIn(text, run.last["msg"])
        bad = self.transcribe(engine="whisper")
        self.assertProtocol(bad, ok=False)
        self.assertEqual(bad.code, 2)
        self.assertFalse(os.path.exists(os.path.join(self.clip, "_asr_cache")))

    def test_unreadable_glossary_only_skips_the_fixes(self):
        self.write_glossary("{not json")
        run = self.transcribe()
        self.assertProtocol(run)
        self.assertEqual(run.result["glossaryFixed"], 0)
        self.assertTrue(any(r["t"] == "log" and "热词表读不了" in r["msg"] for r in run.records))

    def test_remix_asr_splits_a_video_into_sentences(self):
        out = self.box.path("clip", "RM-1212-k3x", "asr")
        run = sp.run_script("velkor_clip.py", ["remix", "asr", "--src", SOUND.speech, "--out", out],
                            self.env)
        self.assertProtocol(run)
        (record,) = run.result["files"]
        self.assertEqual(record["src"], SOUND.speech)
        self.assertEqual(len(record["segments"]), 3)
        self.assertEqual(sorted(record["segments"][0]), ["end", "start", "text"])
        self.assertEqual(record["segments"][0]["text"], "克罗植实测第1句")
        with open(os.path.join(out, "直播录屏.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["segments"], record["segments"])

    def test_remix_asr_of_a_video_without_sound_gives_no_pieces_and_a_note(self):
        out = self.box.path("clip", "RM-1212-k3x", "asr")
        run = sp.run_script("velkor_clip.py", ["remix", "asr", "--src", SOUND.video, "--out", out],
                            self.env)
        self.assertProtocol(run)
        (record,) = run.result["files"]
        self.assertEqual((record["src"], record["segments"]), (SOUND.video, []))
        self.assertEqual(record["note"], "没有音轨，拆不出句段")
        self.assertEqual(self.engine_calls(), [], "no engine is needed for it")

    def test_remix_asr_keeps_same_named_sources_apart(self):
        out = self.box.path("clip", "RM-1212-k3x", "asr")
        sources = []
        for folder, sound in (("达人A", SOUND.speech), ("达人B", SOUND.silent)):
            os.makedirs(self.box.path(folder))
            sources.append(shutil.copy(sound, self.box.path(folder, "直播录屏.wav")))
        texts = []
        for src in sources + sources[:1]:
            run = sp.run_script("velkor_clip.py", ["remix", "asr", "--src", src, "--out", out],
                                self.env)
            self.assertProtocol(run)
            texts.append([s["text"] for s in run.result["files"][0]["segments"]])
        self.assertEqual(len(texts[0]), 3)
        self.assertEqual(texts[1], [])
        held = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                doc = json.load(f)
            held[doc["src"]] = [s["text"] for s in doc["segments"]]
        self.assertEqual(len(os.listdir(out)), 2, "one file per source, a repeat run reuses its own")
        self.assertEqual(held, {sources[0]: texts[2], sources[1]: []})


if __name__ == "__main__":
    unittest.main()
