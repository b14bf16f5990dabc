"""Remix requests of the clip sidecar: probing creator videos, splitting them into sentences,
composing planned variants and checking the variants against their sources.

    remix probe --src P [P…]              files [{src, stem, durationSec, width, height}]
    remix asr --src P --out D             files [{src, stem, segments [{start, end, text}]}]
    remix compose --plan F --out D        renders every variant of plan.json into D; count,
                                          outputs [{file, durationSec, plannedSec, short}],
                                          skipped: whole variants {file, reason} and lost
                                          cuts {file, src, start, end, reason}
    remix check --delivery D --refs P…    perceptual-hash similarity of D's videos to the refs

Output lines and exit codes: velkor_proto.
"""

import hashlib
import json
import math
import os

import velkor_proto as proto
from velkor_proto import ScriptError, UsageError
import velkor_media as media

FPS = 30
PRESET = "veryfast"
CRF = 20
AUDIO_BITRATE = "160k"
MIN_SEGMENT_SEC = 0.1
# a cut that ends this much before its planned end (its source is shorter) counts as cut short
CUT_SHORT_TOLERANCE_SEC = 0.3
MAX_SIDE = 8192

# the similarity check
HASH_SIDE = 32
FRAMES_PER_VIDEO = 120
FLAT_FRAME_STD = 4.0           # a frame this even (black, a single colour) tells nothing
PHASH_MAX_DISTANCE = 10
DHASH_MAX_DISTANCE = 12
HIGH_RISK_SHARE = 0.7          # share of a variant's frames that are near copies of one source

# ---------------------------------------------------------------- probe


def probe_one(path):
    """{src, stem, durationSec, width, height} of one video, or ScriptError."""
    p = media.local_path(path) if isinstance(path, str) else ""
    if not p or not os.path.isabs(p) or not os.path.isfile(p):
        raise ScriptError("文件不存在：" + str(path))
    info = media.probe(p)
    if not info["hasVideo"] or not info["width"] or not info["height"]:
        raise ScriptError("读不出分辨率：" + path)
    stem = os.path.splitext(os.path.basename(p))[0]
    dur = info["durationSec"]
    return {"src": path, "stem": stem, "durationSec": round(dur, 3) if dur is not None else 0,
            "width": info["width"], "height": info["height"]}


def cmd_probe(argv):
    opts = proto.parse_options(argv, (), lists=("src",))
    (paths,) = proto.require(opts, "src")
    media.need_ffmpeg()
    files = []
    for k, path in enumerate(paths):
        proto.stage(k / len(paths), "探测素材 %d/%d…" % (k + 1, len(paths)))
        files.append(probe_one(path))
    proto.stage(1, "探测完成")
    return {"files": files}


# ---------------------------------------------------------------- asr


def cmd_asr(argv):
    import velkor_asr as asr

    opts = proto.parse_options(argv, ("src", "out"))
    src, out = proto.require(opts, "src", "out")
    path = media.input_file(src, "素材")
    out = media.output_folder(out)
    stem = os.path.splitext(os.path.basename(path))[0]
    info = media.probe(path)
    if info["hasAudio"]:
        engine = asr.load_engine("sensevoice")
        transcript = asr.transcribe_file(path, engine, 0.0, 0.98)
        segments = [{"start": s["start"], "end": s["end"], "text": s["text"]}
                    for s in transcript["segments"]]
        record = {"src": src, "stem": stem, "segments": segments}
        duration = transcript["durationSec"]
    else:
        # a video without sound has no sentences: it is split into nothing, and the batch goes on
        record = {"src": src, "stem": stem, "segments": [], "note": "没有音轨，拆不出句段"}
        duration = info["durationSec"]
        proto.log("%s 没有音轨，拆不出句段" % stem)
    target = asr_target(out, stem, src)
    try:
        media.write_json_atomic(target, dict(record, durationSec=duration))
    except OSError as e:
        raise ScriptError("写转写结果失败: " + str(e))
    proto.stage(1, "转写完成：%d 句" % len(record["segments"]))
    return {"files": [record]}


def asr_target(out, stem, src):
    """The output file of one source in D: named by its stem, and by its stem and a tag of its
    path when that name already holds another source's sentences."""
    base = media.clean_file_stem(stem, placeholder="material")
    target = os.path.join(out, base + ".json")
    try:
        with open(target, encoding="utf-8") as f:
            held = json.load(f).get("src")
    except (OSError, ValueError, AttributeError):
        return target
    if held == src:
        return target
    tag = hashlib.sha1(src.encode("utf-8", "surrogatepass")).hexdigest()[:8]
    return os.path.join(out, "%s-%s.json" % (base, tag))


# ---------------------------------------------------------------- compose


def _bad(msg):
    return ScriptError("编排计划不合规：" + msg)


def parse_res(value):
    """(width, height) from "WxH", even and within bounds, or None."""
    if not isinstance(value, str) or value.count("x") != 1:
        return None
    w, h = value.split("x")
    if not (w.isdigit() and h.isdigit()):
        return None
    w, h = int(w) // 2 * 2, int(h) // 2 * 2
    if not (16 <= w <= MAX_SIDE and 16 <= h <= MAX_SIDE):
        return None
    return w, h


def parse_plan(data):
    """The plan's variants as dicts {file, res, segments [(src text, start, end)]}, each
    with a `skip` reason instead when it cannot be rendered."""
    if not isinstance(data, dict):
        raise _bad("应为 JSON 对象")
    variants = data.get("variants")
    if not isinstance(variants, list) or not variants:
        raise _bad("variants 为空")
    out = []
    for k, v in enumerate(variants, start=1):
        if not isinstance(v, dict):
            out.append({"file": "#%d" % k, "skip": "不是对象"})
            continue
        file = v.get("file")
        if not media.is_bare_mp4_name(file):
            out.append({"file": str(file)[:80], "skip": "文件名必须是以 .mp4 结尾的纯文件名"})
            continue
        res = parse_res(v.get("res"))
        if res is None:
            out.append({"file": file, "skip": "分辨率无效：" + str(v.get("res"))[:40]})
            continue
        segments = []
        for seg in v.get("segments") if isinstance(v.get("segments"), list) else []:
            if not isinstance(seg, dict) or not isinstance(seg.get("src"), str):
                continue
            start = media.number(seg.get("start"), lo=0.0)
            end = media.number(seg.get("end"))
            if start is None or end is None or end - start < MIN_SEGMENT_SEC:
                continue
            segments.append((seg["src"], start, end))
        if not segments:
            out.append({"file": file, "skip": "没有可用的片段"})
            continue
        out.append({"file": file, "res": res, "segments": segments})
    return out


def compose_args(cuts, size, out_path):
    """The ffmpeg argument vector that cuts, joins and encodes one variant.

    cuts: list of (path, start, duration, info) where info is media.probe's record.
    Pieces already at the variant's size go through untouched; others are fitted with bars.
    """
    w, h = size
    args, chains, joins = [], [], []
    index = 0
    for k, (path, start, dur, info) in enumerate(cuts):
        args += ["-ss", "%.3f" % start, "-t", "%.3f" % dur, "-i", path]
        vin = index
        index += 1
        if info["hasAudio"]:
            ain = "%d:a:0" % vin
        else:
            args += ["-f", "lavfi", "-t", "%.3f" % dur, "-i", "anullsrc=r=48000:cl=stereo"]
            ain = "%d:a" % index
            index += 1
        fit = ""
        if (info["width"], info["height"]) != (w, h):
            fit = ("scale=%d:%d:force_original_aspect_ratio=decrease,"
                   "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black," % (w, h, w, h))
        chains.append("[%d:v:0]%ssetsar=1,fps=%d,format=yuv420p,setpts=PTS-STARTPTS[v%d]"
                      % (vin, fit, FPS, k))
        chains.append("[%s]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                      "apad,atrim=0:%.3f,asetpts=PTS-STARTPTS[a%d]" % (ain, dur, k))
        joins.append("[v%d][a%d]" % (k, k))
    chains.append("%sconcat=n=%d:v=1:a=1[vo][ao]" % ("".join(joins), len(cuts)))
    args += ["-filter_complex", ";".join(chains), "-map", "[vo]", "-map", "[ao]",
             "-c:v", "libx264", "-preset", PRESET, "-crf", str(CRF), "-pix_fmt", "yuv420p",
             "-r", str(FPS), "-c:a", "aac", "-b:a", AUDIO_BITRATE, "-movflags", "+faststart",
             "-y", out_path]
    return args


def source_of(src):
    """(path, info) of a cut's source, or (None, reason) when it cannot be used."""
    p = media.local_path(src)
    if not p or not os.path.isabs(p):
        return None, "素材路径无效"
    if not os.path.isfile(p):
        return None, "素材不存在"
    try:
        info = media.probe(p)
    except ScriptError as e:
        proto.log("读不了 %s：%s" % (src, str(e)[:160]))
        return None, "素材读不了"
    if not info["hasVideo"]:
        return None, "素材没有画面"
    return (p, info), None


def plan_cuts(variant, sources):
    """The variant's cuts with times inside their sources, and the cuts it loses.

    sources caches (path, info) or (None, reason) by path text. Returns (cuts, lost): lost
    holds {src, start, end, reason} for every planned cut left out or cut short, so that a
    variant that comes out shorter than planned is never reported as whole.
    """
    cuts, lost = [], []
    for src, start, end in variant["segments"]:
        if src not in sources:
            sources[src] = source_of(src)
        found, reason = sources[src]
        if found is None:
            lost.append({"src": src, "start": start, "end": end, "reason": reason})
            continue
        path, info = found
        planned_end = end
        if info["durationSec"] is not None:
            end = min(end, info["durationSec"])
        if end - start < MIN_SEGMENT_SEC:
            lost.append({"src": src, "start": start, "end": planned_end, "reason": "片段超出素材时长"})
            continue
        if planned_end - end > CUT_SHORT_TOLERANCE_SEC:
            lost.append({"src": src, "start": start, "end": planned_end,
                         "reason": "片段超出素材时长，截短 %.1f 秒" % (planned_end - end)})
        cuts.append((path, start, end - start, info))
    return cuts, lost


def cmd_compose(argv):
    opts = proto.parse_options(argv, ("plan", "out"))
    plan_path, out = proto.require(opts, "plan", "out")
    plan_path = media.input_file(plan_path, "编排计划")
    out = media.local_path(out)
    if not os.path.isabs(out):
        raise ScriptError("输出目录必须是绝对路径：" + opts["out"])
    proto.stage(0.01, "读编排计划…")
    variants = parse_plan(media.read_json_file(plan_path, "编排计划"))
    media.need_ffmpeg()
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise ScriptError("建成片目录失败: " + str(e))

    outputs, skipped, seen, sources = [], [], set(), {}
    n = len(variants)
    for k, variant in enumerate(variants, start=1):
        file = variant["file"]
        proto.stage(0.02 + 0.96 * (k - 1) / n, "渲染第 %d/%d 条：%s" % (k, n, file))
        reason = variant.get("skip")
        if not reason and file in seen:
            reason = "文件名重复"
        cuts, lost = [], []
        if not reason:
            seen.add(file)
            cuts, lost = plan_cuts(variant, sources)
            for cut in lost:
                proto.log("%s：%s %.2f–%.2f %s" % (file, cut["src"], cut["start"], cut["end"],
                                                  cut["reason"]))
                skipped.append(dict(file=file, **cut))
            if not cuts:
                reason = "没有可用的片段"
        if not reason:
            tmp = os.path.join(out, ".%s.part.mp4" % file[:-4])
            try:
                media.run_ffmpeg(compose_args(cuts, variant["res"], tmp), what="渲染 " + file)
                os.replace(tmp, os.path.join(out, file))
            except (ScriptError, OSError) as e:
                media.remove_quietly(tmp)
                proto.log("%s：%s" % (file, e))
                reason = "渲染失败"
        if reason:
            skipped.append({"file": file, "reason": reason})
            proto.log("跳过 %s：%s" % (file, reason))
            continue
        final = os.path.join(out, file)
        planned = sum(end - start for _, start, end in variant["segments"])
        outputs.append({"file": file, "durationSec": media.media_duration(final),
                        "plannedSec": round(planned, 2), "short": bool(lost)})
        if lost:
            proto.log("已出片（缺 %d 段，比计划短）：%s" % (len(lost), file))
        else:
            proto.log("已出片：" + file)
    if not outputs:
        whole = [s for s in skipped if "src" not in s]
        raise ScriptError("一条也没渲染出来：" + "；".join(
            "%s %s" % (s["file"], s["reason"]) for s in whole[:5]))
    short = sum(1 for o in outputs if o["short"])
    proto.stage(1, "渲染完成：%d 条" % len(outputs) + ("（%d 条缺片段）" % short if short else ""))
    return {"count": len(outputs), "outputs": outputs, "skipped": skipped, "deliveryDir": out}


# ---------------------------------------------------------------- check

_COS = [[math.cos(math.pi * (2 * x + 1) * u / (2 * HASH_SIDE)) for x in range(HASH_SIDE)]
        for u in range(8)]


def frame_hashes(pixels):
    """(pHash, dHash) of one 32×32 grey frame (bytes), or None for a flat frame.

    pHash: the signs of the lowest 8×8 DCT coefficients against their median; dHash: the
    brightness steps between neighbouring columns of a 9×8 reduction.
    """
    n = HASH_SIDE
    rows = [pixels[r * n:(r + 1) * n] for r in range(n)]
    mean = sum(pixels) / (n * n)
    var = sum((p - mean) ** 2 for p in pixels) / (n * n)
    if var < FLAT_FRAME_STD ** 2:
        return None
    # rows first (8 coefficients each), then the columns of that
    row_dct = [[sum(c * p for c, p in zip(_COS[u], row)) for u in range(8)] for row in rows]
    coeffs = []
    for v in range(8):
        cos_v = _COS[v]
        for u in range(8):
            coeffs.append(sum(cos_v[r] * row_dct[r][u] for r in range(n)))
    med = sorted(coeffs[1:])[31]
    phash = 0
    for c in coeffs:
        phash = (phash << 1) | (1 if c > med else 0)
    # 8 bands of 4 rows, 9 bands of columns
    bounds = [round(j * n / 9) for j in range(10)]
    dhash = 0
    for b in range(8):
        band_rows = rows[b * 4:(b + 1) * 4]
        cols = [sum(sum(r[bounds[j]:bounds[j + 1]]) for r in band_rows)
                / (4 * (bounds[j + 1] - bounds[j])) for j in range(9)]
        for j in range(8):
            dhash = (dhash << 1) | (1 if cols[j] > cols[j + 1] else 0)
    return phash, dhash


def video_hashes(path):
    """The hashes of a video's sampled frames (flat frames left out), or None when the file
    cannot be read or holds no usable frame."""
    try:
        info = media.probe(path)
        if not info["hasVideo"]:
            return None
        dur = info["durationSec"] or 1.0
        rate = min(2.0, max(0.2, FRAMES_PER_VIDEO / dur))
        raw = media.ffmpeg_output(["-i", path, "-an", "-vf",
                                   "fps=%.4f,scale=%d:%d:flags=area,format=gray"
                                   % (rate, HASH_SIDE, HASH_SIDE),
                                   "-f", "rawvideo", "-"], what="抽帧")
    except ScriptError as e:
        proto.log("读不了 %s：%s" % (os.path.basename(path), str(e)[:160]))
        return None
    size = HASH_SIDE * HASH_SIDE
    hashes = [frame_hashes(raw[i:i + size]) for i in range(0, len(raw) - size + 1, size)]
    hashes = [h for h in hashes if h is not None]
    return hashes or None


def similarity(frames, ref_frames):
    """Share of frames that have a near copy among ref_frames by both hashes."""
    matched = 0
    for p, d in frames:
        for rp, rd in ref_frames:
            if (p ^ rp).bit_count() <= PHASH_MAX_DISTANCE and (d ^ rd).bit_count() <= DHASH_MAX_DISTANCE:
                matched += 1
                break
    return matched / len(frames)


def is_high_risk(share):
    """Whether a variant whose frames are this share of near copies of one source is high risk."""
    return share >= HIGH_RISK_SHARE


def cmd_check(argv):
    opts = proto.parse_options(argv, ("delivery",), lists=("refs",))
    delivery, refs = proto.require(opts, "delivery", "refs")
    folder = media.folder_arg(delivery, "成片目录")
    media.need_ffmpeg()
    videos = sorted(f for f in os.listdir(folder)
                    if f.lower().endswith(".mp4") and not f.startswith(".")
                    and os.path.isfile(os.path.join(folder, f)))
    if not videos:
        raise ScriptError("成片目录里没有视频：" + delivery)
    total = len(videos) + len(refs)
    ref_hashes = []
    for k, ref in enumerate(refs):
        proto.stage(0.9 * k / total, "读素材画面 %d/%d…" % (k + 1, len(refs)))
        p = media.local_path(ref)
        ok = os.path.isabs(p) and os.path.isfile(p)
        if not ok:
            proto.log("素材不存在：" + ref)
        ref_hashes.append(video_hashes(p) if ok else None)
    pairs, high, unknown = [], 0, 0
    for k, name in enumerate(videos):
        proto.stage(0.9 * (len(refs) + k) / total, "比对成片 %d/%d…" % (k + 1, len(videos)))
        frames = video_hashes(os.path.join(folder, name))
        for ref, ref_frames in zip(refs, ref_hashes):
            if frames is None or ref_frames is None:
                unknown += 1
                pairs.append({"file": name, "ref": ref, "similarity": None, "high": False})
                continue
            share = similarity(frames, ref_frames)
            is_high = is_high_risk(share)
            high += is_high
            pairs.append({"file": name, "ref": ref, "similarity": round(share, 3), "high": is_high})
            if is_high:
                proto.log("高相似：%s ≈ %s（%d%% 画面）" % (name, os.path.basename(media.local_path(ref)),
                                                   round(share * 100)))
    verdict = "HIGH_RISK" if high else ("PARTIAL" if unknown else "PASS")
    proto.stage(1, "自检完成：" + verdict)
    return {"verdict": verdict, "highRisk": high, "unknown": unknown,
            "compared": len(pairs) - unknown, "pairs": pairs}


# ---------------------------------------------------------------- dispatch

SUBCOMMANDS = {"probe": cmd_probe, "asr": cmd_asr, "compose": cmd_compose, "check": cmd_check}


def cmd_remix(argv):
    if not argv:
        raise UsageError("缺少 remix 子命令（可用：" + "、".join(sorted(SUBCOMMANDS)) + "）")
    handler = SUBCOMMANDS.get(argv[0])
    if handler is None:
        raise UsageError("不认识的 remix 子命令：" + argv[0])
    return handler(argv[1:])
