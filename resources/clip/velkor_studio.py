"""Studio sidecar: product videos from images.

    velkor_studio.py env                                        what this machine can do
    velkor_studio.py tts-check --provider P --endpoint E --voice V   one test sentence
    velkor_studio.py render --batch B                           B/edit_list.json to a video
    velkor_studio.py open --path D                              shows folder D

The speech key arrives only in the environment (VELKOR_TTS_APIKEY) and never appears in
any output line. Output lines and exit codes: velkor_proto.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import velkor_proto as proto  # noqa: E402
from velkor_proto import ScriptError  # noqa: E402
import velkor_media as media  # noqa: E402
import velkor_net as net  # noqa: E402

WIDTH, HEIGHT = 1080, 1920
PRESET = "veryfast"
ZOOM = 1.15
MOTIONS = ("in", "out", "left", "right", "up", "down")
FALLBACK_MOTIONS = ("in", "out", "left", "right")
PROVIDERS = ("doubao", "openai")
TTS_TIMEOUT_SEC = 60  # for the whole reply
TTS_REPLY_LIMIT = 32 * 1024 * 1024
TTS_TEST_SENTENCE = "你好，欢迎来到直播间，这是一句试音。"
SPEECH_PAD_SEC = 0.3
LONG_LINE_CHARS = 22

# ---------------------------------------------------------------- speech


def _has_control(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def tts_settings(provider, endpoint, voice, speed, key):
    provider = (provider or "").strip()
    endpoint = (endpoint or "").strip()
    voice = (voice or "").strip()
    if provider not in PROVIDERS:
        raise ScriptError("不支持的配音服务：" + provider[:40])
    url = urllib.parse.urlsplit(endpoint)
    if url.scheme not in ("http", "https") or not url.netloc:
        raise ScriptError("配音服务地址必须是 http(s) 地址")
    if not voice:
        raise ScriptError("配音还差「音色」没填")
    if not key:
        raise ScriptError("配音 Key 没传进来（VELKOR_TTS_APIKEY 为空）")
    if _has_control(key):
        raise ScriptError("配音 Key 含非法字符（换行/控制字符），请重新粘贴")
    if _has_control(voice) or _has_control(endpoint):
        raise ScriptError("配音设置含非法字符（换行/控制字符）")
    if provider == "doubao" and ":" not in key:
        raise ScriptError("豆包的 Key 要按 appid:token 填")
    sp = media.number(speed, lo=0.5, hi=2.0)
    return {"provider": provider, "endpoint": endpoint, "voice": voice,
            "speed": sp if sp is not None else 1.0, "key": key}


def _post(url, body, headers):
    req = urllib.request.Request(url, data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
                                 headers={"Content-Type": "application/json", **headers},
                                 method="POST")
    try:
        return net.fetch(req, TTS_REPLY_LIMIT, TTS_TIMEOUT_SEC)
    except net.ReplyTooLarge:
        raise ScriptError("配音服务的回复超过 %dMB，已停止读取" % (TTS_REPLY_LIMIT // (1024 * 1024)))
    except net.ReplyTooSlow:
        raise ScriptError("配音服务 %d 秒内没答完，已断开" % TTS_TIMEOUT_SEC)
    except urllib.error.HTTPError as e:
        text = e.read(400).decode("utf-8", "replace") if e.fp else ""
        raise ScriptError("配音服务返回 HTTP %d：%s" % (e.code, " ".join(text.split())[:200]))
    except urllib.error.URLError as e:
        raise ScriptError("连不上配音服务: " + str(e.reason))
    except (TimeoutError, OSError) as e:
        raise ScriptError("配音服务请求失败: " + str(e))


def synthesize(tts, text, out_path):
    """Ask the speech service for text; the audio goes to out_path."""
    if tts["provider"] == "openai":
        url = tts["endpoint"]
        if not urllib.parse.urlsplit(url).path.rstrip("/").endswith("/audio/speech"):
            url = url.rstrip("/") + "/audio/speech"
        audio, ctype = _post(url, {"model": "tts-1", "input": text, "voice": tts["voice"],
                                   "speed": tts["speed"], "response_format": "mp3"},
                             {"Authorization": "Bearer " + tts["key"]})
        if "json" in ctype.lower():
            raise ScriptError("配音服务没返回声音：" + audio.decode("utf-8", "replace")[:200])
    else:
        appid, token = tts["key"].split(":", 1)
        body = {
            "app": {"appid": appid, "token": "access_token", "cluster": "volcano_tts"},
            "user": {"uid": "velkor"},
            "audio": {"voice_type": tts["voice"], "encoding": "mp3", "speed_ratio": tts["speed"]},
            "request": {"reqid": str(uuid.uuid4()), "text": text, "text_type": "plain",
                        "operation": "query"},
        }
        raw, _ = _post(tts["endpoint"], body, {"Authorization": "Bearer;" + token})
        try:
            reply = json.loads(raw.decode("utf-8", "replace"))
        except ValueError:
            raise ScriptError("配音服务的回复读不懂 · 原文: " + raw.decode("utf-8", "replace")[:200])
        if not isinstance(reply, dict) or reply.get("code") != 3000 or not reply.get("data"):
            code = reply.get("code") if isinstance(reply, dict) else None
            msg = reply.get("message") if isinstance(reply, dict) else None
            raise ScriptError("配音服务出错（code %s）：%s" % (code, str(msg or "")[:200]))
        try:
            audio = base64.b64decode(reply["data"], validate=False)
        except (ValueError, TypeError):
            raise ScriptError("配音服务返回的声音数据损坏")
    if not audio:
        raise ScriptError("配音服务没返回声音")
    with open(out_path, "wb") as f:
        f.write(audio)
    return media.media_duration(out_path)


def cmd_tts_check(argv):
    opts = proto.parse_options(argv, ("provider", "endpoint", "voice"))
    proto.require(opts, "provider", "endpoint", "voice")
    tts = tts_settings(opts["provider"], opts["endpoint"], opts["voice"], 1.0,
                       os.environ.get("VELKOR_TTS_APIKEY", ""))
    media.need_ffmpeg()
    proto.stage(0.2, "试音中…")

    with tempfile.TemporaryDirectory(prefix="velkor-tts-") as tmp:
        dur = synthesize(tts, TTS_TEST_SENTENCE, os.path.join(tmp, "check.audio"))
    if not dur:
        # an answer that is no sound (a web page, an error text) cannot voice a render either
        raise ScriptError("配音服务有回复，但回来的不是能播放的声音——检查服务地址和音色")
    return {"durationSec": dur}


# ---------------------------------------------------------------- environment


def cmd_env(argv):
    proto.parse_options(argv, ())
    notes = []
    exe = media.ffmpeg_path()
    ffmpeg_ok = False
    if exe:
        try:
            proc = subprocess.run([exe, "-hide_banner", "-filters"], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=30)
            ffmpeg_ok = proc.returncode == 0
            filters = proc.stdout.decode("utf-8", "replace")
            if ffmpeg_ok:
                for name, note in (("subtitles", "ffmpeg 不带字幕滤镜（libass），字幕烧不上"),
                                   ("zoompan", "ffmpeg 不带运镜滤镜（zoompan）")):
                    if not re.search(r"\s%s\s" % name, filters):
                        notes.append(note)
        except (OSError, subprocess.SubprocessError):
            ffmpeg_ok = False
    if not ffmpeg_ok:
        notes.append("没找到能用的 ffmpeg（「环境」里一键配齐，或装到 PATH）")
    try:
        import PIL  # noqa: F401
    except ImportError:
        notes.append("缺 Pillow（图片处理），没法出片")
    if not media.cjk_font_file():
        notes.append("没找到中文字体 Noto Sans CJK，字幕会显示成方块")
    return {"ffmpeg": ffmpeg_ok, "rembg": cutout_tool() is not None, "notes": notes}


# ---------------------------------------------------------------- edit list


def _bad(msg):
    return ScriptError("成片剪辑单不合规：" + msg)


def _str(value, limit=200):
    return media.drop_lone_surrogates(value).strip()[:limit] if isinstance(value, str) else ""


def _colour(value):
    if isinstance(value, str) and re.fullmatch(r"#[0-9a-fA-F]{6}", value):
        return tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    return (255, 255, 255)


def parse_studio_list(data):
    if not isinstance(data, dict):
        raise _bad("应为 JSON 对象")
    product = data.get("product") if isinstance(data.get("product"), dict) else {}
    name = _str(product.get("name"))
    stem = media.clean_file_stem(_str(product.get("file")) or ("01_" + name), limit=60,
                                 placeholder="01_商品成片")
    scenes = data.get("scenes")
    if not isinstance(scenes, list) or not scenes:
        raise _bad("scenes 为空")
    parsed = []
    for k, sc in enumerate(scenes):
        if not isinstance(sc, dict):
            raise _bad("第 %d 镜不是对象" % (k + 1))
        motion = sc.get("motion") if sc.get("motion") in MOTIONS else FALLBACK_MOTIONS[k % 4]
        dur = media.number(sc.get("dur"), lo=0.5, hi=30.0) or 3.0
        parsed.append({"no": k + 1, "src": _str(sc.get("src"), 4096), "dur": dur,
                       "sub": _str(sc.get("sub")), "motion": motion,
                       "hook": _str(sc.get("hook"), 40) if k == 0 else "",
                       "hookSub": _str(sc.get("hookSub"), 40) if k == 0 else ""})
    encode = data.get("encode") if isinstance(data.get("encode"), dict) else {}
    fps = media.number(encode.get("fps", 30))
    crf = media.number(encode.get("crf", 19))
    if fps is None or not 1 <= fps <= 60:
        raise _bad("fps 应在 1 到 60 之间")
    if crf is None or not 0 <= crf <= 51:
        raise _bad("crf 应在 0 到 51 之间")
    style = data.get("style") if isinstance(data.get("style"), dict) else {}
    prep = data.get("prep") if isinstance(data.get("prep"), dict) else {}
    tts = data.get("tts") if isinstance(data.get("tts"), dict) else None
    bgm = data.get("bgm") if isinstance(data.get("bgm"), str) and data.get("bgm") else None
    bgm_db = media.number(data.get("bgm_db"), lo=-60.0, hi=6.0)
    return {"file": stem + ".mp4", "name": name, "scenes": parsed, "fps": fps,
            "crf": int(round(crf)), "brand_line": _str(style.get("brand_line"), 60),
            "cover_tag": _str(style.get("cover_tag"), 30), "cutout": prep.get("cutout") is True,
            "bg": _colour(prep.get("bg")), "tts": tts, "bgm": bgm,
            "bgm_db": -16.0 if bgm_db is None else bgm_db}


# ---------------------------------------------------------------- render


def cutout_tool():
    """The background-removal function of the user's own rembg install, or None when the
    module does not import (it is never installed from here)."""
    try:
        from rembg import remove
    except Exception:  # a missing module or a broken install of its own dependencies
        return None
    return remove if callable(remove) else None


def prepare_image(src, out_path, bg, cutout=None):
    """The product image fitted onto a 1080×1920 canvas of the background colour; with
    cutout, its background is removed first so the product stands on that colour."""
    from PIL import Image, ImageOps

    with Image.open(src) as im:
        im = ImageOps.exif_transpose(im)
        im = im.convert("RGBA")
        if cutout is not None:
            im = cutout(im)
            if not isinstance(im, Image.Image):
                raise ValueError("抠图结果不是图片")
            im = im.convert("RGBA")
        box_w, box_h = WIDTH, int(HEIGHT * 0.62)
        scale = min(box_w / im.width, box_h / im.height)
        size = (max(1, round(im.width * scale)), max(1, round(im.height * scale)))
        im = im.resize(size, Image.LANCZOS)
        canvas = Image.new("RGBA", (WIDTH, HEIGHT), bg + (255,))
        canvas.alpha_composite(im, ((WIDTH - size[0]) // 2, (HEIGHT - size[1]) // 2))
        canvas.convert("RGB").save(out_path, "PNG")


def motion_filter(motion, frames, fps):
    """zoompan for one still: a camera move over the scene's frames (numbers only)."""
    last = max(1, frames - 1)
    p = "on/%d" % last
    cx, cy = "iw/2-(iw/zoom/2)", "ih/2-(ih/zoom/2)"
    if motion == "in":
        z, x, y = "1+%g*%s" % (ZOOM - 1, p), cx, cy
    elif motion == "out":
        z, x, y = "%g-%g*%s" % (ZOOM, ZOOM - 1, p), cx, cy
    elif motion == "left":   # the view travels from left to right
        z, x, y = "%g" % ZOOM, "(iw-iw/zoom)*%s" % p, cy
    elif motion == "right":
        z, x, y = "%g" % ZOOM, "(iw-iw/zoom)*(1-%s)" % p, cy
    elif motion == "up":     # from the bottom up
        z, x, y = "%g" % ZOOM, cx, "(ih-ih/zoom)*(1-%s)" % p
    else:                    # down: from the top down
        z, x, y = "%g" % ZOOM, cx, "(ih-ih/zoom)*%s" % p
    return "zoompan=z='%s':x='%s':y='%s':d=%d:s=%dx%d:fps=%g" % (z, x, y, frames, WIDTH, HEIGHT, fps)


STUDIO_STYLES = [
    # name, size, colour, alignment, margin_v, bold, outline, border style, back colour
    ("Cap", 66, "&H00FFFFFF", 2, 300, True, 5, 1, "&H80000000"),
    ("Hook", 120, "&H0000E6FF", 8, 200, True, 7, 1, "&H80000000"),
    ("HookSub", 60, "&H00FFFFFF", 8, 360, True, 4, 1, "&H80000000"),
    ("Brand", 36, "&H00FFFFFF", 7, 70, True, 3, 1, "&H80000000"),
    ("Tag", 40, "&H0000E6FF", 9, 70, True, 3, 1, "&H80000000"),
]


def studio_events(plan, timeline, total):
    events = []
    if plan["brand_line"]:
        events.append((0.0, total, "Brand", media.ass_text(plan["brand_line"])))
    for sc, start, end in timeline:
        if sc["sub"]:
            events.append((start, end, "Cap", media.ass_text(sc["sub"])))
        if sc["hook"]:
            events.append((start, end, "Hook", media.ass_text(sc["hook"])))
        if sc["hookSub"]:
            events.append((start, end, "HookSub", media.ass_text(sc["hookSub"])))
    if plan["cover_tag"] and timeline:
        _, start, end = timeline[0]
        events.append((start, end, "Tag", media.ass_text(plan["cover_tag"])))
    return events


def studio_ffmpeg_args(images, voices, bgm, plan, total, ass_name, out_path):
    """images: [(png path, frames, motion)]; voices: [(audio path, start sec)]."""
    fps = plan["fps"]
    args, chains = [], []
    for path, _frames, _motion in images:
        # ffmpeg reads a still's name as a numbered-sequence pattern ("%d"), so the stills go
        # in by their own names inside the work folder (the run's folder), never by a path
        # that may hold "%"
        args += ["-i", os.path.basename(path)]
    for k, (path, frames, motion) in enumerate(images):
        chains.append("[%d:v]%s,setsar=1,format=yuv420p,trim=end_frame=%d,setpts=PTS-STARTPTS[v%d]"
                      % (k, motion_filter(motion, frames, fps), frames, k))
    chains.append("%sconcat=n=%d:v=1:a=0[vc]" % ("".join("[v%d]" % k for k in range(len(images))),
                                                  len(images)))
    chains.append("[vc]subtitles=filename=%s[vo]" % ass_name if ass_name else "[vc]null[vo]")
    index = len(images)
    args += ["-f", "lavfi", "-t", "%.3f" % total, "-i", "anullsrc=r=48000:cl=stereo"]
    mix = ["[%d:a]" % index]
    index += 1
    fmt = "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo"
    for j, (path, start) in enumerate(voices):
        args += ["-i", path]
        chains.append("[%d:a]%s,adelay=delays=%d:all=1[t%d]" % (index, fmt, int(start * 1000), j))
        mix.append("[t%d]" % j)
        index += 1
    if bgm:
        args += ["-stream_loop", "-1", "-i", bgm]
        chains.append("[%d:a]%s,volume=%.1fdB,atrim=0:%.3f[bg]" % (index, fmt, plan["bgm_db"], total))
        mix.append("[bg]")
        index += 1
    chains.append("%samix=inputs=%d:duration=first:normalize=0,%s[ao]"
                  % ("".join(mix), len(mix), fmt))
    args += ["-filter_complex", ";".join(chains), "-map", "[vo]", "-map", "[ao]",
             "-c:v", "libx264", "-preset", PRESET, "-crf", str(plan["crf"]), "-pix_fmt", "yuv420p",
             "-r", "%g" % fps, "-c:a", "aac", "-b:a", "160k", "-t", "%.3f" % total,
             "-movflags", "+faststart", "-y", out_path]
    return args


def cmd_render(argv):
    opts = proto.parse_options(argv, ("batch",))
    (batch,) = proto.require(opts, "batch")
    batch = media.folder_arg(batch, "批次目录")
    proto.stage(0.01, "读剪辑单…")
    plan = parse_studio_list(media.read_json_file(os.path.join(batch, "edit_list.json"), "成片剪辑单"))
    media.need_ffmpeg()
    tts = None
    if plan["tts"] is not None:
        t = plan["tts"]
        tts = tts_settings(t.get("provider") if isinstance(t.get("provider"), str) else "",
                           t.get("endpoint") if isinstance(t.get("endpoint"), str) else "",
                           t.get("voice") if isinstance(t.get("voice"), str) else "",
                           t.get("speed"), os.environ.get("VELKOR_TTS_APIKEY", ""))
    work = media.own_work_folder(batch, "_render")

    warnings = []
    prep = {"cutout": False, "n": 0}
    cutout = cutout_tool() if plan["cutout"] else None
    if plan["cutout"] and cutout is None:
        prep["note"] = "本机没有抠图模块（rembg），已按原图铺底出片"
        warnings.append("没抠图：本机没有抠图模块（rembg），这次按原图出片")
    prep["cutout"] = cutout is not None
    cut_done = set()

    # images
    scenes = []
    n = len(plan["scenes"])
    for i, sc in enumerate(plan["scenes"]):
        proto.stage(0.03 + 0.15 * i / n, "准备第 %d/%d 镜的图片…" % (i + 1, n))
        src = media.local_path(sc["src"]) if sc["src"] else ""
        if not src or not os.path.isabs(src) or not os.path.isfile(src):
            warnings.append("第 %d 镜的图片找不到，已跳过" % sc["no"])
            continue
        png = os.path.join(work, "scene_%02d.png" % sc["no"])
        try:
            prepare_image(src, png, plan["bg"], cutout)
            if cutout is not None:
                cut_done.add(src)
        except Exception as e:  # Pillow and the cut-out raise many kinds for broken files
            if cutout is None:
                proto.log("第 %d 镜的图片打不开：%s" % (sc["no"], e))
                warnings.append("第 %d 镜的图片打不开，已跳过" % sc["no"])
                continue
            proto.log("第 %d 镜抠图失败：%s" % (sc["no"], str(e)[:200]))
            warnings.append("第 %d 镜抠图失败，这镜按原图出片" % sc["no"])
            try:
                prepare_image(src, png, plan["bg"])
            except Exception as e2:
                proto.log("第 %d 镜的图片打不开：%s" % (sc["no"], e2))
                warnings.append("第 %d 镜的图片打不开，已跳过" % sc["no"])
                continue
        if len(sc["sub"]) > LONG_LINE_CHARS:
            warnings.append("第 %d 镜字幕 %d 字，偏长，可能折成两行" % (sc["no"], len(sc["sub"])))
        scenes.append(dict(sc, png=png))
    if not scenes:
        raise ScriptError("分镜里的图片都用不了，没法出片")
    prep["n"] = len(cut_done)

    # voice-over: a scene stretches to hold its whole line
    voices, adjusted = [], []
    if tts:
        spoken = [sc for sc in scenes if sc["sub"]]
        for j, sc in enumerate(spoken):
            proto.stage(0.2 + 0.3 * j / max(1, len(spoken)),
                        "配音第 %d/%d 段…" % (j + 1, len(spoken)))
            path = os.path.join(work, "tts_%02d.audio" % sc["no"])
            try:
                dur = synthesize(tts, sc["sub"], path)
            except ScriptError as e:
                raise ScriptError("第 %d 镜配音失败：%s" % (sc["no"], e))
            if dur is None:
                raise ScriptError("第 %d 镜配音的时长测不出来" % sc["no"])
            sc["voice"] = path
            if dur + SPEECH_PAD_SEC > sc["dur"]:
                sc["dur"] = round(dur + SPEECH_PAD_SEC, 2)
                adjusted.append(sc["no"])

    timeline, images, start = [], [], 0.0
    fps = plan["fps"]
    for sc in scenes:
        frames = max(1, int(round(sc["dur"] * fps)))
        dur = frames / fps
        timeline.append((sc, start, start + dur))
        images.append((sc["png"], frames, sc["motion"]))
        if sc.get("voice"):
            voices.append((sc["voice"], start + 0.1 if start > 0 else 0.0))
        start += dur
    total = start

    bgm = None
    if plan["bgm"]:
        path = media.local_path(plan["bgm"])
        if os.path.isabs(path) and os.path.isfile(path):
            bgm = path
        else:
            warnings.append("背景音乐文件找不到，这次没配乐")

    ass_name = None
    if media.cjk_font_file():
        ass_name = "studio.ass"
        media.write_ass(os.path.join(work, ass_name), WIDTH, HEIGHT, STUDIO_STYLES,
                        studio_events(plan, timeline, total))
    else:
        warnings.append("没找到中文字体，这次没上字幕")

    out_dir = media.delivery_dir(batch)
    final = os.path.join(out_dir, plan["file"])
    tmp = os.path.join(out_dir, "." + plan["file"][:-4] + ".part.mp4")
    proto.stage(0.55, "合成中…（共 %d 镜）" % len(scenes))
    try:
        media.run_ffmpeg(studio_ffmpeg_args(images, voices, bgm, plan, total, ass_name, tmp),
                         cwd=work, what="合成成片")
        os.replace(tmp, final)
    except ScriptError:
        media.remove_quietly(tmp)
        raise
    except OSError as e:
        media.remove_quietly(tmp)
        raise ScriptError("写成片失败: " + str(e))

    # the stills, subtitles and voice pieces are only the render's working material
    shutil.rmtree(work, ignore_errors=True)
    measured = media.media_duration(final)
    if measured is None:
        warnings.append("没测到成片时长，请打开看一眼")
    elif abs(measured - total) > 0.5:
        warnings.append("成片时长 %.1f 秒，与分镜合计 %.1f 秒对不上" % (measured, total))
    proto.stage(1, "合成完成")
    return {
        "outputs": [{"file": plan["file"], "durationSec": measured,
                     "sizeBytes": os.path.getsize(final)}],
        "deliveryDir": out_dir,
        "verify": {"warnings": warnings},
        "prep": prep,
        "tts": {"enabled": tts is not None, "n": len(voices), "adjustedScenes": adjusted},
    }


def cmd_open(argv):
    opts = proto.parse_options(argv, ("path",))
    proto.require(opts, "path")
    return media.open_folder(opts)


COMMANDS = {"env": cmd_env, "tts-check": cmd_tts_check, "render": cmd_render, "open": cmd_open}

if __name__ == "__main__":
    proto.run(COMMANDS)
