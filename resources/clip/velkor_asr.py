"""Speech recognition for the clip sidecar: the local speech engine (the sherpa_onnx package
with the runtime's model), cutting the sound into sentences, the transcript cache keyed by the
source's fingerprint, and the glossary.

    velkor_clip.py transcribe --src S --engine paraformer|sensevoice --glossary G
        result {segments [{start, end, text, words?}], segmentCount, durationSec,
                glossaryFixed, via ("cache" or "sherpa-onnx")}

The cache lies in "_asr_cache" beside the glossary file and holds the recogniser's own text;
the glossary is applied to every answer, so an edited glossary takes effect on cached
transcripts too. Only a complete, non-empty transcript is cached. The cache names the model
folder that made it: once the engine would load another model (a paraformer model installed
after a SenseVoice transcript of the balanced engine, say), the source is transcribed again.
"""

import hashlib
import json
import math
import os
import re
import shutil
import struct
import tempfile

import velkor_proto as proto
from velkor_proto import ScriptError, UsageError
import velkor_media as media

SAMPLE_RATE = 16000
ENGINES = ("paraformer", "sensevoice")
SENSE_VOICE_FOLDER = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"
PARAFORMER_PREFIX = "sherpa-onnx-paraformer"
CACHE_FOLDER = "_asr_cache"
CACHE_VERSION = 1

FINGERPRINT_WHOLE_LIMIT = 786432
FINGERPRINT_SAMPLE_SIZE = 262144

# sentence cutting
FRAME_SEC = 0.03
MIN_PAUSE_SEC = 0.35        # a quieter stretch at least this long ends a sentence
MIN_SPEECH_SEC = 0.25
MAX_SENTENCE_SEC = 12.0
MIN_SPLIT_SEC = 4.0         # a long stretch is cut at its quietest point after this much
PAD_SEC = 0.15
FLOOR_DB = -50.0
BATCH = 8

_TAG = re.compile(r"<\|[^|<>]*\|>")

# ---------------------------------------------------------------- fingerprint


def fingerprint(path):
    """SHA-256 over the whole file (up to 768 KiB) or three 256 KiB samples at the start, the
    middle and the end, then the size as 8 little-endian bytes; 64 hex digits. The same
    fingerprint the application takes of a source."""
    h = hashlib.sha256()
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            if size > FINGERPRINT_WHOLE_LIMIT:
                for offset in (0, size // 2, size - FINGERPRINT_SAMPLE_SIZE):
                    f.seek(offset)
                    block = f.read(FINGERPRINT_SAMPLE_SIZE)
                    if len(block) != FINGERPRINT_SAMPLE_SIZE:
                        raise ScriptError("读源文件失败: 文件在读的时候变短了")
                    h.update(block)
            else:
                while True:
                    block = f.read(8192)
                    if not block:
                        break
                    h.update(block)
    except OSError as e:
        raise ScriptError("读源文件失败: " + str(e))
    h.update(struct.pack("<Q", size))
    return h.hexdigest()


# ---------------------------------------------------------------- engine


def model_roots():
    """Folders that may hold speech models: the older clip application's, then the runtime's."""
    roots = []
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(
        os.environ.get("HOME") or os.path.expanduser("~"), ".config")
    roots.append(os.path.join(config, "Marlune", "models"))
    env = os.environ.get("VELKOR_MODELS_DIR", "")
    if env:
        roots.append(env)
    return roots


def is_model_dir(folder):
    return (os.path.isfile(os.path.join(folder, "model.int8.onnx"))
            and os.path.isfile(os.path.join(folder, "tokens.txt")))


def find_model(engine):
    """(kind, folder) of the model for the engine; the balanced engine uses a paraformer model
    when one is installed and the SenseVoice model otherwise."""
    roots = model_roots()
    if engine == "paraformer":
        for root in roots:
            try:
                names = sorted(os.listdir(root))
            except OSError:
                continue
            for name in names:
                folder = os.path.join(root, name)
                if name.startswith(PARAFORMER_PREFIX) and is_model_dir(folder):
                    return "paraformer", folder
    for root in roots:
        folder = os.path.join(root, SENSE_VOICE_FOLDER)
        if is_model_dir(folder):
            return "sensevoice", folder
    raise ScriptError("找不到语音模型（" + SENSE_VOICE_FOLDER + "）：点环境栏的「一键配齐」后再转写")


class Engine:
    """A loaded recogniser: .kind ("sensevoice" or "paraformer"), .folder, .via."""

    via = "sherpa-onnx"

    def __init__(self, kind, folder, recognizer, np):
        self.kind, self.folder, self.recognizer, self.np = kind, folder, recognizer, np


def load_engine(engine):
    try:
        import numpy as np
        import sherpa_onnx
    except ImportError as e:
        raise ScriptError("本地转写引擎没装好（缺 " + (getattr(e, "name", None) or "sherpa_onnx")
                          + "）：点环境栏的「一键配齐」后再转写")
    kind, folder = find_model(engine)
    if engine == "paraformer" and kind != "paraformer":
        proto.log("没装均衡档（paraformer）模型，这次用 SenseVoice 模型转写")
    threads = max(1, min(4, os.cpu_count() or 1))
    tokens = os.path.join(folder, "tokens.txt")
    model = os.path.join(folder, "model.int8.onnx")
    proto.stage(0.02, "加载语音模型…")
    try:
        if kind == "paraformer":
            rec = sherpa_onnx.OfflineRecognizer.from_paraformer(
                paraformer=model, tokens=tokens, num_threads=threads)
        else:
            rec = sherpa_onnx.OfflineRecognizer.from_sense_voice(
                model=model, tokens=tokens, num_threads=threads, use_itn=True, language="auto")
    except Exception as e:  # the package reports a bad model in its own exception types
        raise ScriptError("加载语音模型失败: " + type(e).__name__ + ": " + str(e)[:300])
    return Engine(kind, folder, rec, np)


# ---------------------------------------------------------------- sound and sentences


def decode_sound(path, work, np):
    """The source's sound as 16 kHz mono 16-bit samples (a read-only array backed by a file in
    work), and the duration in seconds."""
    info = media.probe(path)
    if not info["hasAudio"]:
        raise ScriptError("素材里没有声音，转写不了：" + os.path.basename(path))
    raw = os.path.join(work, "sound.s16")
    media.run_ffmpeg(["-i", path, "-vn", "-sn", "-dn", "-ac", "1", "-ar", str(SAMPLE_RATE),
                      "-f", "s16le", "-y", raw], what="解码音轨")
    count = os.path.getsize(raw) // 2
    if count == 0:
        return np.zeros(0, dtype=np.int16), 0.0
    return np.memmap(raw, dtype=np.int16, mode="r", shape=(count,)), count / SAMPLE_RATE


def frame_levels(samples, np):
    """Loudness of every 30 ms frame in dB below full scale."""
    frame = int(SAMPLE_RATE * FRAME_SEC)
    n = len(samples) // frame
    levels = np.empty(n, dtype=np.float64)
    step = 20000
    for i in range(0, n, step):
        j = min(n, i + step)
        block = np.asarray(samples[i * frame:j * frame], dtype=np.float32).reshape(j - i, frame)
        power = np.mean((block / 32768.0) ** 2, axis=1)
        levels[i:j] = 10.0 * np.log10(np.maximum(power, 1e-12))
    return levels


def sentence_spans(samples, np):
    """(start, end) seconds of the stretches of speech, cut at pauses and kept within
    MAX_SENTENCE_SEC by cutting at the quietest frame."""
    levels = frame_levels(samples, np)
    if len(levels) == 0:
        return []
    floor = float(np.percentile(levels, 10))
    threshold = min(max(floor + 12.0, FLOOR_DB), -28.0)
    voiced = levels > threshold
    spans, start, quiet = [], None, 0
    pause = int(round(MIN_PAUSE_SEC / FRAME_SEC))
    for i, v in enumerate(voiced):
        if v:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet >= pause:
                spans.append((start, i - quiet + 1))
                start, quiet = None, 0
    if start is not None:
        spans.append((start, len(voiced) - quiet))
    out = []
    longest = int(MAX_SENTENCE_SEC / FRAME_SEC)
    shortest = int(MIN_SPLIT_SEC / FRAME_SEC)
    for a, b in spans:
        while b - a > longest:
            cut = a + shortest + int(np.argmin(levels[a + shortest:a + longest]))
            out.append((a, cut))
            a = cut
        if (b - a) * FRAME_SEC >= MIN_SPEECH_SEC:
            out.append((a, b))
    total = len(samples) / SAMPLE_RATE
    return [(max(0.0, a * FRAME_SEC - PAD_SEC), min(total, b * FRAME_SEC + PAD_SEC)) for a, b in out]


def segment_of(result, start, end):
    """One transcript segment from a recogniser result, or None when it heard nothing."""
    text = _TAG.sub("", str(getattr(result, "text", "") or "")).strip()
    if not text:
        return None
    seg = {"start": round(start, 2), "end": round(end, 2), "text": text}
    tokens = list(getattr(result, "tokens", None) or [])
    stamps = list(getattr(result, "timestamps", None) or [])
    if tokens and len(tokens) == len(stamps):
        words = []
        for k, (tok, at) in enumerate(zip(tokens, stamps)):
            word = _TAG.sub("", str(tok)).replace("\u2581", " ").strip()
            if not word:
                continue
            until = stamps[k + 1] if k + 1 < len(stamps) else end - start
            words.append([word, round(start + float(at), 2), round(start + max(float(at), float(until)), 2)])
        if words:
            seg["words"] = words
    return seg


def transcribe_file(path, engine, pct_lo, pct_hi):
    """{segments, durationSec} of a file through the engine; stage lines between the two
    progress marks."""
    np = engine.np
    work = tempfile.mkdtemp(prefix="velkor-asr-")
    try:
        proto.stage(pct_lo + 0.02 * (pct_hi - pct_lo), "解码音轨…")
        samples, duration = decode_sound(path, work, np)
        spans = sentence_spans(samples, np)
        segments = []
        total = len(spans)
        proto.stage(pct_lo + 0.05 * (pct_hi - pct_lo), "识别中 0/%d 句…" % total)
        for i in range(0, total, BATCH):
            batch = spans[i:i + BATCH]
            streams = []
            for start, end in batch:
                piece = np.asarray(samples[int(start * SAMPLE_RATE):int(end * SAMPLE_RATE)],
                                   dtype=np.float32) / 32768.0
                stream = engine.recognizer.create_stream()
                stream.accept_waveform(SAMPLE_RATE, piece)
                streams.append(stream)
            try:
                engine.recognizer.decode_streams(streams)
            except Exception as e:
                raise ScriptError("语音识别出错: " + type(e).__name__ + ": " + str(e)[:300])
            for (start, end), stream in zip(batch, streams):
                seg = segment_of(stream.result, start, end)
                if seg:
                    segments.append(seg)
            done = min(total, i + BATCH)
            proto.stage(pct_lo + (0.05 + 0.95 * done / total) * (pct_hi - pct_lo),
                        "识别中 %d/%d 句…" % (done, total))
        del samples
        return {"segments": segments, "durationSec": round(duration, 2)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- glossary


def read_glossary(path):
    """[(wrong, right)] from the glossary file; an unreadable one gives none (with a note)."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, UnicodeDecodeError, ValueError) as e:
        proto.log("热词表读不了（%s），这次不纠错" % str(e)[:120])
        return []
    if not isinstance(data, list):
        proto.log("热词表不是列表，这次不纠错")
        return []
    pairs = []
    for item in data:
        if not isinstance(item, dict):
            continue
        wrong, right = item.get("wrong"), item.get("right")
        if not isinstance(wrong, str) or not isinstance(right, str):
            continue
        wrong, right = wrong.strip(), right.strip()
        if wrong and wrong != right:
            pairs.append((wrong, right))
    return pairs


def apply_glossary(segments, pairs):
    """Copies of the segments with every wrong word replaced, scanning each text once from the
    left and taking the longest wrong word at each place (so a replacement is never replaced
    again); the number of replacements. A segment whose text changed loses its word timings,
    which no longer match it."""
    by_first = {}
    for wrong, right in pairs:
        by_first.setdefault(wrong[0], []).append((wrong, right))
    for group in by_first.values():
        group.sort(key=lambda p: len(p[0]), reverse=True)
    fixed = 0
    out = []
    for seg in segments:
        text = seg["text"]
        parts, i, changed = [], 0, False
        while i < len(text):
            for wrong, right in by_first.get(text[i], ()):
                if text.startswith(wrong, i):
                    parts.append(right)
                    i += len(wrong)
                    fixed += 1
                    changed = True
                    break
            else:
                parts.append(text[i])
                i += 1
        copy = dict(seg, text="".join(parts))
        if changed:
            copy.pop("words", None)
        out.append(copy)
    return out, fixed


# ---------------------------------------------------------------- cache


def _valid_segments(value):
    if not isinstance(value, list):
        return False
    for seg in value:
        if not isinstance(seg, dict) or not isinstance(seg.get("text"), str):
            return False
        if media.number(seg.get("start")) is None or media.number(seg.get("end")) is None:
            return False
    return True


def model_in_use(engine):
    """The folder name of the model the engine would load now, or None when none is installed."""
    try:
        return os.path.basename(find_model(engine)[1])
    except ScriptError:
        return None


def read_cache(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError, ValueError):
        proto.log("转写缓存坏了，重新转写")
        return None
    if (not isinstance(data, dict) or data.get("v") != CACHE_VERSION
            or not _valid_segments(data.get("segments")) or not data["segments"]):
        proto.log("转写缓存坏了，重新转写")
        return None
    return data


# ---------------------------------------------------------------- transcribe


def cmd_transcribe(argv):
    opts = proto.parse_options(argv, ("src", "engine", "glossary"))
    src, engine_name, glossary = proto.require(opts, "src", "engine", "glossary")
    if engine_name not in ENGINES:
        raise UsageError("不认识的转写引擎：" + engine_name + "（可用：paraformer、sensevoice）")
    path = media.input_file(src, "录屏文件")
    glossary = media.local_path(glossary)
    if not os.path.isabs(glossary):
        raise ScriptError("热词表路径必须是绝对路径：" + opts["glossary"])
    media.need_ffmpeg()

    proto.stage(0.01, "核对素材指纹…")
    fp = fingerprint(path)
    cache_dir = os.path.join(os.path.dirname(glossary), CACHE_FOLDER)
    cache_path = os.path.join(cache_dir, "%s-%s.json" % (fp, engine_name))
    pairs = read_glossary(glossary)

    cached = read_cache(cache_path)
    if cached is not None:
        # a transcript of another model than the one installed now is made again; without any
        # model installed the cache still answers
        current = model_in_use(engine_name)
        if current is not None and cached.get("model") != current:
            proto.log("转写缓存出自另一个语音模型（%s），用现在的模型（%s）重新转写"
                      % (str(cached.get("model") or "未记录")[:80], current))
            cached = None
    if cached is not None:
        raw, duration, via = cached["segments"], media.number(cached.get("durationSec"), lo=0.0), "cache"
        proto.stage(0.9, "命中转写缓存")
    else:
        engine = load_engine(engine_name)
        transcript = transcribe_file(path, engine, 0.05, 0.95)
        raw, duration, via = transcript["segments"], transcript["durationSec"], engine.via
        if raw:
            try:
                os.makedirs(cache_dir, exist_ok=True)
                media.write_json_atomic(cache_path, {
                    "v": CACHE_VERSION, "engine": engine_name, "model": os.path.basename(engine.folder),
                    "size": os.path.getsize(path), "durationSec": duration, "segments": raw})
            except OSError as e:
                proto.log("转写缓存没写成（下次会重新转写）：" + str(e)[:160])
        else:
            proto.log("没识别出任何一句话（整段静音或声音太小），不留缓存")
    segments, fixed = apply_glossary(raw, pairs)
    if duration is None or not math.isfinite(duration):
        duration = max((s["end"] for s in segments), default=0.0)
    proto.stage(1, "转写完成：%d 段" % len(segments))
    return {"segments": segments, "segmentCount": len(segments), "durationSec": duration,
            "glossaryFixed": fixed, "via": via}
