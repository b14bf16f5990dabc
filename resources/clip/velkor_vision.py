"""Vision timeline for clip selection: key frames of a recording described by a vision model.

    velkor_clip.py mm-select --src S --out D --transcript T --max-chars N
        environment VELKOR_MM_KEY (the user's own key), VELKOR_MM_BASE (the chat-completions base)
        writes D/mm_timeline.md, one line "[m:ss] what the frame shows" per key frame

Frames are taken with ffmpeg at even intervals (at least 8, one every 12 s on long recordings,
at most 600), sent in groups as JPEG images with the transcript of their stretch, to
{base}/chat/completions and nowhere else. Progress comes as stage lines carrying phase, done
and total, and the same as a log line "MM_PROGRESS {json}". The timeline is written only when
every frame group was described, so a half-seen recording is never kept as a finished one.
"""

import base64
import json
import os
import re
import shutil
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import velkor_proto as proto
from velkor_proto import ScriptError, UsageError
import velkor_media as media
import velkor_net as net

MODEL = "glm-4v-flash"
FRAME_INTERVAL_SEC = 12.0
MIN_FRAMES = 8
MAX_FRAMES = 600
FRAME_SIDE = 512
SEEKS_PER_RUN = 8
FRAMES_PER_REQUEST = 6
REQUEST_TIMEOUT_SEC = 120  # for the whole reply
REPLY_LIMIT = 8 * 1024 * 1024
RETRY_WAIT_SEC = 1.5
MAX_TOKENS = 1024
DESCRIPTION_CHARS = 120
MIN_EXCERPT_CHARS = 100

SYSTEM_PROMPT = "你是直播电商切片的画面记录员：只写画面里看得见的东西，不推测、不评价、不编造。"

_TIMED = re.compile(r"^\[(\d+):(\d{2})\]\s*[:：-]?\s*(.*)$")
_BULLET = re.compile(r"^(?:[-*•]|\d+[.、)])\s*")

# ---------------------------------------------------------------- settings


def _has_control(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def vision_settings():
    """(chat-completions url, key) from the environment, or ScriptError."""
    key = os.environ.get("VELKOR_MM_KEY", "").strip()
    base = os.environ.get("VELKOR_MM_BASE", "").strip().rstrip("/")
    if not key:
        raise ScriptError("看画面选片要用自己的大模型 Key（VELKOR_MM_KEY 为空）")
    if _has_control(key):
        raise ScriptError("大模型 Key 含非法字符（换行/控制字符），请重新粘贴")
    if not base:
        raise ScriptError("没配视觉模型的接口地址（VELKOR_MM_BASE 为空）：到设置里填接口地址")
    url = urllib.parse.urlsplit(base)
    if url.scheme not in ("http", "https") or not url.netloc or _has_control(base) or " " in base:
        raise ScriptError("视觉模型接口地址必须是 http(s) 地址")
    return base + "/chat/completions", key


def label(seconds):
    """m:ss of a time rounded to whole seconds."""
    s = int(round(max(0.0, seconds)))
    return "%d:%02d" % (s // 60, s % 60)


def frame_times(duration):
    count = int(min(MAX_FRAMES, max(MIN_FRAMES, duration // FRAME_INTERVAL_SEC)))
    step = duration / count
    return [round(step * (k + 0.5), 3) for k in range(count)]


# ---------------------------------------------------------------- progress


def progress(phase, done, total):
    if phase == "frames":
        pct, msg = 0.02 + 0.13 * done / total, "看画面准备：抽关键帧…"
    else:
        pct, msg = 0.15 + 0.8 * done / total, "AI 逐帧看画面 %d/%d 帧" % (done, total)
    proto.stage(pct, msg, phase=phase, done=done, total=total)
    proto.log("MM_PROGRESS " + json.dumps({"phase": phase, "done": done, "total": total},
                                          separators=(",", ":")))


# ---------------------------------------------------------------- frames


def extract_frames(src, times, work):
    """JPEG files of the frames at the times (None where the recording gave no frame)."""
    paths = [None] * len(times)
    for i in range(0, len(times), SEEKS_PER_RUN):
        group = list(range(i, min(len(times), i + SEEKS_PER_RUN)))
        args = []
        for k in group:
            args += ["-ss", "%.3f" % times[k], "-i", src]
        for n, k in enumerate(group):
            args += ["-map", "%d:v:0" % n, "-frames:v", "1", "-vf",
                     "scale=w='min(iw\\,%d)':h='min(ih\\,%d)':force_original_aspect_ratio=decrease"
                     % (FRAME_SIDE, FRAME_SIDE),
                     "-q:v", "5", "-y", os.path.join(work, "f%05d.jpg" % k)]
        media.run_ffmpeg(args, what="抽关键帧")
        for k in group:
            p = os.path.join(work, "f%05d.jpg" % k)
            if os.path.isfile(p) and os.path.getsize(p) > 0:
                paths[k] = p
        progress("frames", group[-1] + 1, len(times))
    return paths


# ---------------------------------------------------------------- transcript


def read_transcript(path):
    """[(start, end, text)] from the transcript file ({segments}); none when unreadable."""
    try:
        data = media.read_json_file(path, "逐字稿")
    except ScriptError as e:
        proto.log(str(e)[:160] + "——只看画面")
        return []
    segs = data.get("segments") if isinstance(data, dict) else None
    out = []
    for s in segs if isinstance(segs, list) else []:
        if not isinstance(s, dict) or not isinstance(s.get("text"), str):
            continue
        a, b = media.number(s.get("start")), media.number(s.get("end"))
        if a is not None and b is not None and s["text"].strip():
            out.append((a, b, s["text"].strip()))
    return out


def excerpt(segments, start, end, limit):
    text = "".join(t for a, b, t in segments if b >= start and a <= end)
    return text if len(text) <= limit else text[:limit] + "…"


# ---------------------------------------------------------------- the model


def post_json(url, key, body):
    """The parsed JSON reply, or ScriptError. Redirects are not followed: the key goes to the
    given address only. Sets .retry on failures worth one more try."""
    req = urllib.request.Request(url, data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
                                 headers={"Content-Type": "application/json",
                                          "Authorization": "Bearer " + key}, method="POST")
    err = None
    try:
        raw, _ = net.fetch(req, REPLY_LIMIT, REQUEST_TIMEOUT_SEC)
    except net.ReplyTooLarge:
        err = ScriptError("视觉模型接口的回复超过 %dMB，已停止读取" % (REPLY_LIMIT // (1024 * 1024)))
        err.retry = False
    except net.ReplyTooSlow:
        err = ScriptError("视觉模型接口 %d 秒内没答完，已断开" % REQUEST_TIMEOUT_SEC)
        err.retry = True
    except urllib.error.HTTPError as e:
        text = e.read(600).decode("utf-8", "replace") if e.fp else ""
        detail = " ".join(text.split())[:300]
        if e.code in (400, 404, 422) and _names_model(text):
            err = ScriptError("这个接口地址不提供视觉模型 %s（HTTP %d）：看画面选片只用这个模型，"
                              "到设置里换成提供它的接口地址 · %s" % (MODEL, e.code, detail))
        else:
            err = ScriptError("视觉模型接口返回 HTTP %d: %s" % (e.code, detail))
        err.retry = e.code == 429 or e.code >= 500
    except urllib.error.URLError as e:
        err = ScriptError("连不上视觉模型接口: " + str(e.reason))
        err.retry = True
    except (TimeoutError, OSError) as e:
        err = ScriptError("视觉模型接口请求失败: " + str(e))
        err.retry = True
    if err is not None:
        raise err
    try:
        return json.loads(raw.decode("utf-8", "replace"))
    except ValueError:
        err = ScriptError("视觉模型回复解析失败 · 原文: " + raw.decode("utf-8", "replace")[:200])
        err.retry = True
        raise err


def _names_model(text):
    """Whether a refusal is about the model asked for (an unknown or unserved model)."""
    low = text.lower()
    return MODEL in low or "model" in low or "模型" in text


def reply_text(reply):
    try:
        content = reply["choices"][0]["message"]["content"]
    except (KeyError, IndexError, TypeError):
        return ""
    if isinstance(content, list):  # content parts
        content = "".join(p.get("text", "") for p in content if isinstance(p, dict))
    return content if isinstance(content, str) else ""


def reply_tokens(reply):
    usage = reply.get("usage") if isinstance(reply, dict) else None
    if not isinstance(usage, dict):
        return None
    total = media.number(usage.get("total_tokens"), lo=0)
    if total is None:
        parts = [media.number(usage.get(k), lo=0) for k in ("prompt_tokens", "completion_tokens")]
        total = sum(p for p in parts if p is not None) if any(p is not None for p in parts) else None
    return int(total) if total is not None else None


def descriptions(text, labels):
    """One description per frame label (empty where the reply said nothing about it). Lines
    that carry a time go to the frame of that time; the others fill the remaining frames in
    order."""
    out = [""] * len(labels)
    loose = []
    for line in text.splitlines():
        line = _BULLET.sub("", line.strip().strip("`").strip())
        if not line:
            continue
        m = _TIMED.match(line)
        if m:
            at = "%d:%s" % (int(m.group(1)), m.group(2))
            if at in labels and not out[labels.index(at)]:
                out[labels.index(at)] = m.group(3)
                continue
            line = m.group(3)
        if line:
            loose.append(line)
    for k in range(len(out)):
        if not out[k] and loose:
            out[k] = loose.pop(0)
    return [" ".join(d.split())[:DESCRIPTION_CHARS] for d in out]


def describe(url, key, group, segments, half, limit):
    """[(time, description)] of a group of (time, jpeg path), tokens used (or None); the
    transcript excerpt covers the group's frames and half a frame step around them."""
    labels = [label(t) for t, _ in group]
    said = excerpt(segments, group[0][0] - half, group[-1][0] + half, limit)
    prompt = ("下面 %d 张图是一场直播录屏按时间顺序抽出的关键帧，时间依次是：%s。\n"
              % (len(group), "、".join("[%s]" % x for x in labels)))
    if said:
        prompt += "这段时间主播在说（逐字稿节选）：" + said + "\n"
    prompt += ("逐帧描述画面：主播在做什么、展示的是什么商品和哪个部位、画面上的文字/价格/道具、"
               "是否换了镜头或场景。每帧一行，格式为「[分:秒] 描述」，描述不超过 60 字，"
               "只输出这 %d 行。" % len(group))
    content = [{"type": "text", "text": prompt}]
    for _, path in group:
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        content.append({"type": "image_url", "image_url": {"url": "data:image/jpeg;base64," + data}})
    body = {"model": MODEL, "messages": [{"role": "system", "content": SYSTEM_PROMPT},
                                         {"role": "user", "content": content}],
            "max_tokens": MAX_TOKENS, "temperature": 0.2, "stream": False}
    for attempt in (1, 2):
        try:
            reply = post_json(url, key, body)
            break
        except ScriptError as e:
            if attempt == 2 or not getattr(e, "retry", False):
                raise
            proto.log("视觉模型这次没答上（%s），稍等重试一次" % str(e)[:120])
            time.sleep(RETRY_WAIT_SEC)
    text = reply_text(reply)
    if not text.strip():
        raise ScriptError("视觉模型回了空内容")
    return list(zip([t for t, _ in group], descriptions(text, labels))), reply_tokens(reply)


# ---------------------------------------------------------------- mm-select


def cmd_mm_select(argv):
    opts = proto.parse_options(argv, ("src", "out", "transcript", "max-chars"))
    src, out = proto.require(opts, "src", "out")
    max_chars = opts.get("max-chars", "8000")
    if not max_chars.isdigit() or int(max_chars) <= 0:
        raise UsageError("--max-chars 应为正整数")
    max_chars = int(max_chars)
    url, key = vision_settings()
    path = media.input_file(src, "录屏文件")
    out = media.output_folder(out)
    segments = read_transcript(media.local_path(opts["transcript"])) if opts.get("transcript") else []
    info = media.probe(path)
    if not info["hasVideo"]:
        raise ScriptError("素材里没有画面，看不了：" + os.path.basename(path))
    duration = info["durationSec"] or (segments[-1][1] if segments else 0.0)
    if duration <= 0:
        raise ScriptError("读不出素材时长：" + os.path.basename(path))

    times = frame_times(duration)
    work = tempfile.mkdtemp(prefix="velkor-mm-")
    try:
        progress("frames", 0, len(times))
        frames = [(t, p) for t, p in zip(times, extract_frames(path, times, work)) if p]
        if not frames:
            raise ScriptError("一帧画面也没抽出来：" + os.path.basename(path))
        groups = [frames[i:i + FRAMES_PER_REQUEST] for i in range(0, len(frames), FRAMES_PER_REQUEST)]
        limit = max(MIN_EXCERPT_CHARS, max_chars // len(groups))
        lines, tokens, counted, done = [], 0, True, 0
        progress("vision", 0, len(frames))
        for group in groups:
            described, used = describe(url, key, group, segments, duration / len(times) / 2, limit)
            lines += ["[%s] %s" % (label(t), d) for t, d in described if d]
            if used is None:
                counted = False
            else:
                tokens += used
            done += len(group)
            progress("vision", done, len(frames))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not lines:
        raise ScriptError("视觉模型没描述出任何画面")
    target = os.path.join(out, "mm_timeline.md")
    tmp = target + ".part"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, target)
    except OSError as e:
        media.remove_quietly(tmp)
        raise ScriptError("写画面时间线失败: " + str(e))
    note = "看画面用量：%d 帧，%d 次调用" % (len(frames), len(groups))
    note += "，约 %d token（走你自己的 Key）" % tokens if counted else "（接口没报 token 数，按你自己的 Key 计费）"
    proto.log(note)
    proto.stage(1, "画面时间线完成：%d 帧" % len(lines))
    return {"out": target, "frames": len(frames), "described": len(lines), "requests": len(groups),
            "tokens": tokens if counted else None, "model": MODEL}
