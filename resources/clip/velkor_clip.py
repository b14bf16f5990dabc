"""Clip sidecar: transcription (velkor_asr), the vision timeline (velkor_vision), silence
detection, rendering the clips of an edit list, opening a folder, and the remix requests
(velkor_remix).

    velkor_clip.py silence --src S --out D   writes D/silence.json {segments [{start, end, kind}]}
    velkor_clip.py render --batch B          renders B/edit_list.json into the desktop folder
    velkor_clip.py open --path D             shows folder D in the file manager
    velkor_clip.py transcribe --src S --engine E --glossary G   see velkor_asr
    velkor_clip.py mm-select --src S --out D --transcript T --max-chars N   see velkor_vision
    velkor_clip.py remix probe|asr|compose|check …   see velkor_remix

Output lines and exit codes: velkor_proto.
"""

import errno
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import velkor_proto as proto  # noqa: E402
from velkor_proto import ScriptError  # noqa: E402
import velkor_media as media  # noqa: E402
import velkor_remix as remix  # noqa: E402
import velkor_asr as asr  # noqa: E402
import velkor_vision as vision  # noqa: E402

WIDTH, HEIGHT = 1080, 1920
SILENCE_NOISE_DB = -40
SILENCE_MIN_SEC = 0.8
MIN_PIECE_SEC = 0.1
CARD_DEFAULT_SEC = 2.0
HOOK_SHOW_SEC = 2.5
X264_PRESETS = ("ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                "slower", "veryslow")
ENCODE_DEFAULTS = {"fps": 30, "crf_pieces": 18, "crf_final": 19, "preset_final": "medium",
                   "loudnorm": "I=-14:TP=-1.5:LRA=11"}
LOUDNORM_KEYS = {"I": (-70.0, -5.0), "TP": (-9.0, 0.0), "LRA": (1.0, 50.0)}

# ---------------------------------------------------------------- silence

_SIL_START = re.compile(r"silence_start:\s*(-?[0-9.]+)")
_SIL_END = re.compile(r"silence_end:\s*(-?[0-9.]+)")


def parse_silence_log(text, duration):
    """Silence intervals from silencedetect's log; an open one ends at the duration."""
    segments, start = [], None
    for line in text.splitlines():
        m = _SIL_START.search(line)
        if m:
            start = max(0.0, float(m.group(1)))
            continue
        m = _SIL_END.search(line)
        if m and start is not None:
            end = float(m.group(1))
            if end > start:
                segments.append({"start": round(start, 2), "end": round(end, 2), "kind": "silence"})
            start = None
    if start is not None and duration is not None and duration > start:
        segments.append({"start": round(start, 2), "end": round(duration, 2), "kind": "silence"})
    return segments


def cmd_silence(argv):
    opts = proto.parse_options(argv, ("src", "out"))
    src, out = proto.require(opts, "src", "out")
    src = media.input_file(src, "源视频")
    out = media.output_folder(out)
    proto.stage(0.05, "检测静音段…")
    info = media.probe(src)
    if info["hasAudio"]:
        log = media.run_ffmpeg(["-nostats", "-i", src, "-vn", "-af",
                                "silencedetect=noise=%ddB:d=%s" % (SILENCE_NOISE_DB, SILENCE_MIN_SEC),
                                "-f", "null", "-"], what="静音检测")
        segments = parse_silence_log(log, info["durationSec"])
    else:
        proto.log("源视频没有音轨，不标静音段")
        segments = []
    path = os.path.join(out, "silence.json")
    try:
        media.write_json_atomic(path, {"segments": segments})
    except OSError as e:
        raise ScriptError("写 silence.json 失败: " + str(e))
    proto.stage(1, "静音检测完成")
    return {"out": path, "count": len(segments)}


# ---------------------------------------------------------------- edit list


BAD_NAME_REASON = "文件名不合规（必须是以 .mp4 结尾的纯文件名，不含“..”）"


def _bad(msg):
    return ScriptError("剪辑单不合规：" + msg)


def parse_encode(value):
    enc = dict(ENCODE_DEFAULTS)
    if value is None:
        value = {}
    if not isinstance(value, dict):
        raise _bad("encode 应为对象")
    enc.update({k: v for k, v in value.items() if k in ENCODE_DEFAULTS})
    fps = media.number(enc["fps"])
    if fps is None or not 1 <= fps <= 120:
        raise _bad("fps 应在 1 到 120 之间")
    for key in ("crf_pieces", "crf_final"):
        v = media.number(enc[key])
        if v is None or not 0 <= v <= 51:
            raise _bad(key + " 应在 0 到 51 之间")
        enc[key] = int(round(v))
    if enc["preset_final"] not in X264_PRESETS:
        raise _bad("preset_final 不是可用的编码预设")
    enc["fps"] = fps
    enc["loudnorm"] = parse_loudnorm(enc["loudnorm"])
    return enc


def parse_loudnorm(value):
    """The loudness target as a filter option text built from checked numbers only,
    or None for no normalisation."""
    if value is None or value == "":
        return None
    if not isinstance(value, str):
        raise _bad("loudnorm 应为文本")
    parts = []
    seen = set()
    for item in value.split(":"):
        m = re.fullmatch(r"\s*(I|TP|LRA)\s*=\s*(-?\d+(?:\.\d+)?)\s*", item, re.IGNORECASE)
        if not m:
            raise _bad("loudnorm 格式不对（应为 I=-14:TP=-1.5:LRA=11）")
        key = m.group(1).upper()
        lo, hi = LOUDNORM_KEYS[key]
        v = float(m.group(2))
        if key in seen or not lo <= v <= hi:
            raise _bad("loudnorm 的 " + key + " 不合规")
        seen.add(key)
        parts.append("%s=%g" % (key, v))
    return ":".join(parts)


def parse_edit_list(data):
    if not isinstance(data, dict):
        raise _bad("应为 JSON 对象")
    videos = data.get("videos")
    if not isinstance(videos, list) or not videos:
        raise _bad("videos 为空")
    pieces = data.get("pieces") or {}
    captions = data.get("captions") or {}
    cards = data.get("cards") or {}
    for name, value in (("pieces", pieces), ("captions", captions), ("cards", cards)):
        if not isinstance(value, dict):
            raise _bad(name + " 应为对象")
    for v in videos:
        if not isinstance(v, dict):
            raise _bad("videos 里有不是对象的项")
        if not isinstance(v.get("blocks"), list):
            raise _bad("视频 " + str(v.get("file"))[:80] + " 缺少 blocks")
    source = data.get("source")
    if source is not None and not isinstance(source, str):
        raise _bad("source 应为路径文本")
    brand = data.get("brand") if isinstance(data.get("brand"), dict) else {}
    return {"videos": videos, "pieces": pieces, "captions": captions, "cards": cards,
            "encode": parse_encode(data.get("encode")), "source": source or "",
            "brand": brand}


def plan_video(video, plan, src_duration):
    """The video's segments in order and its caption events on the output timeline.

    Returns (segments, events, counts) where a segment is ("piece", in, out, piece id) or
    ("card", text, duration); counts = (caption rows placed, rows that could not be read).
    """
    segments, events = [], []
    ok = failed = 0
    offset = 0.0
    for block in video["blocks"]:
        if not isinstance(block, dict):
            proto.log("跳过不认识的块：" + str(block)[:60])
            continue
        if "piece" in block:
            pid = block.get("piece")
            piece = plan["pieces"].get(pid) if isinstance(pid, str) else None
            if not isinstance(piece, dict):
                proto.log("片段不存在：" + str(pid)[:40])
                continue
            t_in = media.number(piece.get("in"), lo=0.0)
            t_out = media.number(piece.get("out"), lo=0.0)
            if t_in is None or t_out is None:
                proto.log("片段时间无效：" + pid)
                continue
            if src_duration is not None:
                t_in, t_out = min(t_in, src_duration), min(t_out, src_duration)
            if t_out - t_in < MIN_PIECE_SEC:
                proto.log("片段太短或超出源视频：" + pid)
                continue
            segments.append(("piece", t_in, t_out, pid))
            rows = plan["captions"].get(pid) or []
            for row in rows if isinstance(rows, list) else []:
                start = end = text = None
                if isinstance(row, list) and len(row) >= 3:
                    start, end = media.number(row[0]), media.number(row[1])
                    text = row[2] if isinstance(row[2], str) else None
                if start is None or end is None or text is None or end <= start:
                    failed += 1
                    continue
                s, e = max(start, t_in), min(end, t_out)
                if e - s < 0.05:
                    continue  # outside this cut: not part of the video
                shown = media.ass_text(text)
                if not shown:
                    continue
                events.append((offset + s - t_in, offset + e - t_in, "Cap", shown))
                ok += 1
            offset += t_out - t_in
        elif "card" in block:
            cid = block.get("card")
            card = plan["cards"].get(cid) if isinstance(cid, str) else None
            if not isinstance(card, dict):
                proto.log("标题卡不存在：" + str(cid)[:40])
                continue
            dur = media.number(card.get("dur"), lo=0.5, hi=10.0) or CARD_DEFAULT_SEC
            text = media.ass_text(card.get("main") if isinstance(card.get("main"), str) else "")
            segments.append(("card", text, dur))
            if text:
                events.append((offset, offset + dur, "Card", text))
            offset += dur
        else:
            proto.log("跳过不认识的块：" + str(block)[:60])
    return segments, events, (ok, failed), offset


def overlay_events(video, brand, total):
    events = []
    title = video.get("title") if isinstance(video.get("title"), str) else ""
    if title:
        events.append((0.0, total, "Title", media.ass_text(title)))
    cover = video.get("cover") if isinstance(video.get("cover"), dict) else {}
    lines = [media.ass_text(x) for x in (cover.get("lines") or []) if isinstance(x, str)]
    lines = [x for x in lines if x]
    if lines:
        events.append((0.0, min(HOOK_SHOW_SEC, total), "Hook", "\\N".join(lines)))
    marks = [brand.get(k) for k in ("brand_line", "note_line")]
    mark = " · ".join(m for m in marks if isinstance(m, str) and m.strip())
    if mark:
        events.append((0.0, total, "Brand", media.ass_text(mark)))
    return events


ASS_STYLES = [
    # name, size, colour, alignment, margin_v, bold, outline, border style, back colour
    ("Cap", 64, "&H00FFFFFF", 2, 380, True, 4, 1, "&H80000000"),
    ("Title", 72, "&H00FFFFFF", 8, 220, True, 5, 1, "&H80000000"),
    ("Hook", 96, "&H0000E6FF", 5, 0, True, 6, 1, "&H80000000"),
    ("Card", 88, "&H00FFFFFF", 5, 0, True, 0, 1, "&H00000000"),
    ("Brand", 34, "&H00E0E0E0", 7, 80, False, 2, 1, "&H80000000"),
]


def ffmpeg_video_args(segments, src, src_has_audio, enc, ass_name, out_path):
    """The argument vector that cuts, joins, captions and encodes one video.

    Only numbers chosen here and the subtitle file's own plain name go into the filter
    graph; every text lives in the subtitle file.
    """
    fps = "%g" % enc["fps"]
    args, chains, joins = [], [], []
    index = 0
    for k, seg in enumerate(segments):
        if seg[0] == "piece":
            _, t_in, t_out, _pid = seg
            dur = t_out - t_in
            args += ["-ss", "%.3f" % t_in, "-t", "%.3f" % dur, "-i", src]
            vin = index
            index += 1
            if src_has_audio:
                ain = "%d:a" % vin
            else:
                args += ["-f", "lavfi", "-t", "%.3f" % dur, "-i", "anullsrc=r=48000:cl=stereo"]
                ain = "%d:a" % index
                index += 1
            chains.append("[%d:v]scale=%d:%d:force_original_aspect_ratio=decrease,"
                          "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=%s,"
                          "format=yuv420p,setpts=PTS-STARTPTS[v%d]"
                          % (vin, WIDTH, HEIGHT, WIDTH, HEIGHT, fps, k))
        else:
            _, _text, dur = seg
            args += ["-f", "lavfi", "-t", "%.3f" % dur, "-i",
                     "color=c=0x0F172A:s=%dx%d:r=%s" % (WIDTH, HEIGHT, fps)]
            vin = index
            index += 1
            args += ["-f", "lavfi", "-t", "%.3f" % dur, "-i", "anullsrc=r=48000:cl=stereo"]
            ain = "%d:a" % index
            index += 1
            chains.append("[%d:v]setsar=1,fps=%s,format=yuv420p,setpts=PTS-STARTPTS[v%d]"
                          % (vin, fps, k))
        chains.append("[%s]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                      "asetpts=PTS-STARTPTS[a%d]" % (ain, k))
        joins.append("[v%d][a%d]" % (k, k))
    chains.append("%sconcat=n=%d:v=1:a=1[vc][ac]" % ("".join(joins), len(segments)))
    chains.append("[vc]subtitles=filename=%s[vo]" % ass_name if ass_name else "[vc]null[vo]")
    norm = "loudnorm=%s,aresample=48000," % enc["loudnorm"] if enc["loudnorm"] else ""
    chains.append("[ac]%saformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo[ao]"
                  % norm)
    args += ["-filter_complex", ";".join(chains), "-map", "[vo]", "-map", "[ao]",
             "-c:v", "libx264", "-preset", enc["preset_final"], "-crf", str(enc["crf_final"]),
             "-pix_fmt", "yuv420p", "-r", fps, "-c:a", "aac", "-b:a", "160k",
             "-movflags", "+faststart", "-y", out_path]
    return args


PART_SUFFIX = ".part.mp4"


def deliver_file(tmp, final):
    """Moves a finished clip into the delivery folder; across file systems through a hidden part
    file beside it, so the delivered name only ever holds a whole clip."""
    try:
        os.replace(tmp, final)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    folder, name = os.path.split(final)
    part = os.path.join(folder, "." + name[:-4] + PART_SUFFIX)
    try:
        shutil.copyfile(tmp, part)
        os.replace(part, final)
    finally:
        media.remove_quietly(part)


def sweep_parts(folder, hidden_only):
    """Removes the part files a stopped render left in a folder (in the delivery folder only the
    hidden ones: every other name there is a delivered clip's)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name.endswith(PART_SUFFIX) and (name.startswith(".") or not hidden_only):
            media.remove_quietly(os.path.join(folder, name))


def render_one(k, video, plan, src, src_info, work, out_dir, log_lines):
    """Render one video; answers (output record, None) or (None, skip reason)."""
    file = video["file"]
    src_duration = src_info["durationSec"] if src_info else None
    segments, events, (ok, failed), total = plan_video(video, plan, src_duration)
    if not segments:
        return None, "没有可用的片段"
    if any(s[0] == "piece" for s in segments) and not src:
        return None, "找不到源视频"
    all_events = overlay_events(video, plan["brand"], total) + events
    ass_name = "v%03d.ass" % k
    media.write_ass(os.path.join(work, ass_name), WIDTH, HEIGHT, ASS_STYLES, all_events)
    total_rows = ok + failed
    reason = None
    font_ok = media.cjk_font_file() is not None
    if not font_ok:
        reason = "font"
        log_lines.append("%s: 找不到中文字体（fonts-noto-cjk），字幕没烧上" % file)
    # the clip is encoded inside the batch's work folder: a render stopped mid-way (the stop kills
    # the whole process group, so nothing here can clean up after it) leaves no half file among
    # the delivered ones
    tmp = os.path.join(work, "v%03d.part.mp4" % k)
    has_audio = bool(src_info and src_info["hasAudio"])
    try:
        media.run_ffmpeg(ffmpeg_video_args(segments, src, has_audio, plan["encode"],
                                           ass_name if font_ok else None, tmp),
                         cwd=work, what="渲染 " + file)
    except ScriptError as e:
        log_lines.append("%s: %s" % (file, e))
        if not font_ok:
            return None, "渲染失败"
        # the picture without the caption layer is still worth delivering, flagged
        reason = "render"
        try:
            media.run_ffmpeg(ffmpeg_video_args(segments, src, has_audio, plan["encode"], None, tmp),
                             cwd=work, what="渲染 " + file)
        except ScriptError as e2:
            log_lines.append("%s: %s" % (file, e2))
            media.remove_quietly(tmp)
            return None, "渲染失败"
    final = os.path.join(out_dir, file)
    try:
        deliver_file(tmp, final)
    except OSError as e:
        return None, "写成片失败: " + str(e)
    finally:
        media.remove_quietly(tmp)
    frames_ok, frames_failed, missing = ok, failed, False
    if reason:  # no caption layer at all
        frames_ok, frames_failed, missing = 0, total_rows, total_rows > 0
    elif failed:
        missing, reason = True, ("partial" if ok else "unreadable")
    return {
        "file": file,
        "durationSec": media.media_duration(final),
        "sizeBytes": os.path.getsize(final),
        "captionMissing": bool(missing),
        "captionMissingReason": reason if missing else None,
        "captionFramesOk": frames_ok,
        "captionFramesTotal": total_rows,
        "captionFramesFailed": frames_failed,
    }, None


def cmd_render(argv):
    opts = proto.parse_options(argv, ("batch",))
    (batch,) = proto.require(opts, "batch")
    batch = media.folder_arg(batch, "批次目录")
    proto.stage(0.01, "读剪辑单…")
    plan = parse_edit_list(media.read_json_file(os.path.join(batch, "edit_list.json"), "剪辑单"))
    media.need_ffmpeg()

    needs_source = any(isinstance(b, dict) and "piece" in b
                       for v in plan["videos"] for b in v["blocks"])
    src, src_info = "", None
    if needs_source:
        src = media.input_file(plan["source"], "源视频")
        src_info = media.probe(src)
        if not src_info["hasVideo"]:
            raise ScriptError("源视频没有画面：" + plan["source"])

    out_dir = media.delivery_dir(batch)
    work = media.own_work_folder(batch, "_render")
    # leftovers of a render that was stopped before it could move its clips
    sweep_parts(out_dir, True)
    sweep_parts(work, False)

    outputs, skipped, log_lines, seen = [], [], [], set()
    n = len(plan["videos"])
    for k, video in enumerate(plan["videos"], start=1):
        file = video.get("file")
        if not media.is_bare_mp4_name(file):
            # a name that could leave the delivery folder is refused for this clip alone
            file = str(file)[:80]
            skipped.append({"file": file, "reason": BAD_NAME_REASON})
            proto.log("跳过 %s：%s" % (file, BAD_NAME_REASON))
            continue
        proto.stage(0.02 + 0.96 * (k - 1) / n, "渲染第 %d/%d 条：%s" % (k, n, file))
        if file in seen:
            skipped.append({"file": file, "reason": "文件名重复"})
            continue
        seen.add(file)
        record, reason = render_one(k, video, plan, src, src_info, work, out_dir, log_lines)
        if record:
            outputs.append(record)
            proto.log("已出片：" + file)
        else:
            skipped.append({"file": file, "reason": reason})
            proto.log("跳过 %s：%s" % (file, reason))
    if log_lines:
        try:
            with open(os.path.join(batch, "render_log.txt"), "a", encoding="utf-8") as f:
                f.write("\n".join(proto.scrub(x) for x in log_lines) + "\n")
        except OSError:
            pass
    proto.stage(1, "渲染完成")
    return {"outputs": outputs, "skipped": skipped, "deliveryDir": out_dir}


def cmd_open(argv):
    opts = proto.parse_options(argv, ("path",))
    proto.require(opts, "path")
    return media.open_folder(opts)


COMMANDS = {"silence": cmd_silence, "render": cmd_render, "open": cmd_open,
            "remix": remix.cmd_remix, "transcribe": asr.cmd_transcribe,
            "mm-select": vision.cmd_mm_select}

if __name__ == "__main__":
    proto.run(COMMANDS)
