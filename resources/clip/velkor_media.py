"""Media helpers shared by the sidecar scripts: ffmpeg, fonts, subtitle files, the desktop
delivery folder, safe names and paths, opening a folder.

Every child process is started with an argument vector, never through a shell.
"""

import json
import math
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unicodedata

from velkor_proto import ScriptError

DELIVERY_FOLDER = "岚舟成片"
CJK_FONT_FAMILY = "Noto Sans CJK SC"
_FONT_FILES = (
    "/usr/share/fonts/opentype/noto/NotoSansCJK-{w}.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-{w}.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-{w}.ttc",
)

# ---------------------------------------------------------------- paths and names


def local_path(path):
    """A path handed in by the front end, as this system spells it.

    Paths normally arrive with this system's separator; one written with "\\" separators
    that does not exist as given is read with "/" instead.
    """
    if "\\" in path and not os.path.exists(path):
        alt = path.replace("\\", "/")
        if os.path.exists(alt):
            return alt
    return path


def input_file(path, what):
    """An absolute path of an existing regular file, or ScriptError.

    Only absolute paths are taken, so a text can never be read by ffmpeg as an option or
    a protocol address.
    """
    if not isinstance(path, str) or not path:
        raise ScriptError(what + "路径为空")
    p = local_path(path)
    if not os.path.isabs(p):
        raise ScriptError(what + "路径必须是绝对路径：" + path)
    if not os.path.isfile(p):
        raise ScriptError(what + "不存在：" + path)
    return p


def output_folder(path):
    """An absolute output folder, created when missing, or ScriptError."""
    p = local_path(path)
    if not os.path.isabs(p):
        raise ScriptError("输出目录必须是绝对路径：" + path)
    try:
        os.makedirs(p, exist_ok=True)
    except OSError as e:
        raise ScriptError("建输出目录失败: " + str(e))
    return p


def own_work_folder(parent, name):
    """The work folder <parent>/<name>, created when missing; only a real folder there is used: a
    link (or a file) in its place is refused, so nothing outside the batch is swept or written."""
    path = os.path.join(parent, name)
    try:
        os.mkdir(path)
    except FileExistsError:
        pass
    except OSError as e:
        raise ScriptError("建渲染目录失败: " + str(e))
    try:
        st = os.lstat(path)
    except OSError as e:
        raise ScriptError("建渲染目录失败: " + str(e))
    reparse = getattr(st, "st_file_attributes", 0) & getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0)
    if not stat.S_ISDIR(st.st_mode) or reparse:
        raise ScriptError("渲染工作目录不是批次里的普通文件夹（可能是指向别处的链接），不往里写：" + path)
    return path


def folder_arg(path, what):
    """An absolute path of an existing folder, or ScriptError."""
    p = local_path(path)
    if not os.path.isabs(p):
        raise ScriptError(what + "必须是绝对路径：" + path)
    if not os.path.isdir(p):
        raise ScriptError(what + "不存在：" + path)
    return p


_BARE_MP4 = re.compile(r"^[^/\\\x00-\x1f\x7f]+\.mp4$")


def is_bare_mp4_name(name):
    """A bare file name ending ".mp4": no separator, no "..", no control character."""
    return (isinstance(name, str) and bool(_BARE_MP4.match(name)) and ".." not in name
            and not name.startswith(".") and name.strip() == name)


_NAME_DROP = re.compile(r'[\\/:*?"<>|\x00-\x1f\x7f]+')


def clean_file_stem(text, limit=60, placeholder="商品成片"):
    """A text made safe as a file name stem: NFKC, no separators, reserved characters,
    control characters or "..", no leading or trailing dots and blanks."""
    s = unicodedata.normalize("NFKC", str(text or ""))
    s = _NAME_DROP.sub("", s)
    s = "".join(ch for ch in s if unicodedata.category(ch) not in ("Cc", "Cf", "Cs", "Zl", "Zp"))
    while ".." in s:
        s = s.replace("..", ".")
    s = s.strip(" .")
    s = s[:limit].strip(" .")
    return s or placeholder


def batch_name(batch_dir):
    """The batch folder's own name (the delivery sub-folder takes the same name)."""
    name = os.path.basename(os.path.normpath(batch_dir))
    if name in ("", ".", "..", "/"):
        raise ScriptError("批次目录名无效：" + batch_dir)
    return clean_file_stem(name, limit=80, placeholder="batch")


def read_json_file(path, what):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        raise ScriptError(what + "不存在：" + path)
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise ScriptError(what + "读不了: " + str(e))


def write_json_atomic(path, value):
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", suffix=".json", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
        os.replace(tmp, path)
    except BaseException:
        remove_quietly(tmp)
        raise


def remove_quietly(path):
    """Removes a file; one that is gone already, or cannot be removed, is left as it is."""
    try:
        os.unlink(path)
    except OSError:
        pass


def number(value, lo=None, hi=None):
    """A finite number from a JSON value (bool excluded), clamped, or None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    v = float(value)
    if not math.isfinite(v):
        return None
    if lo is not None:
        v = max(lo, v)
    if hi is not None:
        v = min(hi, v)
    return v


# ---------------------------------------------------------------- ffmpeg


def ffmpeg_path():
    """VELKOR_FFMPEG when it names a file, else ffmpeg on PATH, else None."""
    env = os.environ.get("VELKOR_FFMPEG", "")
    if env and os.path.isfile(env):
        return env
    return shutil.which("ffmpeg")


def need_ffmpeg():
    exe = ffmpeg_path()
    if not exe:
        raise ScriptError("找不到 ffmpeg：请在「环境」里一键配齐，或把 ffmpeg 放进 PATH")
    return exe


def run_ffmpeg(args, cwd=None, what="ffmpeg"):
    """Run ffmpeg with the argument vector; answer its standard error text.

    A failure raises ScriptError with the end of ffmpeg's own complaint.
    """
    exe = need_ffmpeg()
    try:
        proc = subprocess.run([exe, "-hide_banner", "-nostdin", *args], cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise ScriptError("启动 ffmpeg 失败: " + str(e))
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        tail = "\n".join(line for line in err.strip().splitlines()[-4:])
        raise ScriptError(what + "失败（ffmpeg 退出码 " + str(proc.returncode) + "）: " + tail[-600:])
    return err


def ffmpeg_output(args, what="ffmpeg"):
    """Run ffmpeg with the argument vector and answer what it writes to standard output."""
    exe = need_ffmpeg()
    try:
        proc = subprocess.run([exe, "-hide_banner", "-nostdin", "-loglevel", "error", *args],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise ScriptError("启动 ffmpeg 失败: " + str(e))
    if proc.returncode != 0:
        tail = proc.stderr.decode("utf-8", "replace").strip().splitlines()[-4:]
        raise ScriptError(what + "失败（ffmpeg 退出码 " + str(proc.returncode) + "）: "
                          + "\n".join(tail)[-600:])
    return proc.stdout


_DURATION = re.compile(r"Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)")


def probe(path):
    """What ffmpeg tells about a media file: {durationSec, hasAudio, hasVideo}.

    durationSec is None when the file does not state one.
    """
    exe = need_ffmpeg()
    try:
        proc = subprocess.run([exe, "-hide_banner", "-nostdin", "-i", path],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise ScriptError("启动 ffmpeg 失败: " + str(e))
    text = proc.stderr.decode("utf-8", "replace")
    m = _DURATION.search(text)
    dur = None
    if m:
        dur = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    streams = re.findall(r"Stream #\d+:\d+.*?: (Video|Audio):", text)
    width, height = picture_size(text)
    return {"durationSec": dur, "hasAudio": "Audio" in streams, "hasVideo": "Video" in streams,
            "width": width, "height": height}


_STREAM_LINE = re.compile(r"^\s*Stream #\d+:\d+")
_SIZE = re.compile(r"[ ,](\d{1,5})x(\d{1,5})[ ,\[]")
_ROTATION = re.compile(r"rotation of (-?\d+(?:\.\d+)?) degrees")


def picture_size(text):
    """(width, height) of the first picture stream in ffmpeg's description of a file, as it
    is shown (a quarter turn in the display matrix swaps them); (None, None) without one.

    Cover images attached to audio files do not count as a picture stream.
    """
    lines = text.splitlines()
    for k, line in enumerate(lines):
        if not _STREAM_LINE.match(line) or ": Video:" not in line or "attached pic" in line:
            continue
        m = _SIZE.search(line.split(": Video:", 1)[1] + " ")
        if not m or int(m.group(1)) == 0 or int(m.group(2)) == 0:
            continue
        w, h = int(m.group(1)), int(m.group(2))
        for follow in lines[k + 1:]:
            if _STREAM_LINE.match(follow):
                break
            r = _ROTATION.search(follow)
            if r and round(abs(float(r.group(1)))) % 180 == 90:
                w, h = h, w
                break
        return w, h
    return None, None


def media_duration(path):
    try:
        d = probe(path)["durationSec"]
    except ScriptError:
        return None
    return round(d, 2) if d is not None else None


# ---------------------------------------------------------------- fonts


def cjk_font_file(bold=False):
    """The file of a CJK font (Noto Sans CJK), or None."""
    weight = "Bold" if bold else "Regular"
    for pattern in _FONT_FILES:
        p = pattern.format(w=weight)
        if os.path.isfile(p):
            return p
    fc = shutil.which("fc-match")
    if fc:
        try:
            out = subprocess.run([fc, "-f", "%{file}", CJK_FONT_FAMILY + (":bold" if bold else "")],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            p = out.stdout.decode("utf-8", "replace").strip()
            if p and os.path.isfile(p) and "cjk" in p.lower():
                return p
        except (OSError, subprocess.SubprocessError):
            pass
    if not bold:
        return None
    return cjk_font_file(False)


def load_cjk_font(size, bold=False):
    """A Pillow font of the simplified-Chinese face, or ScriptError."""
    from PIL import ImageFont

    path = cjk_font_file(bold)
    if not path:
        raise ScriptError("找不到中文字体（需要 Noto Sans CJK，Debian 包 fonts-noto-cjk）")
    if path.lower().endswith(".ttc"):
        for index in range(8):
            try:
                font = ImageFont.truetype(path, size, index=index)
            except OSError:
                break
            if " SC" in font.getname()[0]:
                return font
    return ImageFont.truetype(path, size)


# ---------------------------------------------------------------- subtitle files (ASS)


_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def drop_lone_surrogates(text):
    """The text without lone UTF-16 surrogates (a JSON text may carry them as escapes, and no
    file or argument can hold them); a pair read from JSON is already one character."""
    return _LONE_SURROGATE.sub("", text)


def ass_text(text):
    """Caption text as ASS dialogue text: the text stays data.

    Braces and backslashes would start override tags or escapes in ASS, so they are shown
    as their full-width forms; line breaks become blanks. Keyword marks 【…】 are drawn in
    the highlight colour (the marks themselves are not shown).
    """
    s = drop_lone_surrogates(str(text or ""))
    s = s.replace("\\", "＼").replace("{", "｛").replace("}", "｝")
    s = re.sub(r"[\r\n\t\x00-\x1f\x7f]+", " ", s).strip()
    return re.sub(r"【([^【】]*)】", lambda m: "{\\c&H00E6FF&}" + m.group(1) + "{\\r}", s)


def ass_time(t):
    t = max(0.0, t)
    cs = int(round(t * 100))
    h, cs = divmod(cs, 360000)
    m, cs = divmod(cs, 6000)
    s, cs = divmod(cs, 100)
    return "%d:%02d:%02d.%02d" % (h, m, s, cs)


def write_ass(path, width, height, styles, events):
    """Write an ASS subtitle file.

    styles: list of (name, size, primary colour &HAABBGGRR, alignment, margin_v, bold,
    outline, border style, back colour). events: list of (start, end, style, text), where
    text is already made safe by ass_text.
    """
    lines = [
        "[Script Info]",
        "ScriptType: v4.00+",
        "PlayResX: %d" % width,
        "PlayResY: %d" % height,
        "WrapStyle: 0",
        "ScaledBorderAndShadow: yes",
        "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
    ]
    for name, size, colour, align, margin_v, bold, outline, border, back in styles:
        lines.append("Style: %s,%s,%d,%s,&H000000FF,&H00000000,%s,%d,0,0,0,100,100,0,0,%d,%d,0,%d,60,60,%d,1"
                     % (name, CJK_FONT_FAMILY, size, colour, back, -1 if bold else 0, border, outline,
                        align, margin_v))
    lines += ["", "[Events]",
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"]
    for start, end, style, text in events:
        if end - start < 0.01 or not text:
            continue
        lines.append("Dialogue: 0,%s,%s,%s,,0,0,0,,%s" % (ass_time(start), ass_time(end), style, text))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- delivery folder and opening


def desktop_dir():
    """The desktop folder: `xdg-user-dir DESKTOP`, else ~/Desktop."""
    tool = shutil.which("xdg-user-dir")
    if tool:
        try:
            out = subprocess.run([tool, "DESKTOP"], stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=20)
            p = out.stdout.decode("utf-8", "replace").strip()
            if out.returncode == 0 and p and os.path.isabs(p):
                return p
        except (OSError, subprocess.SubprocessError):
            pass
    home = os.environ.get("HOME") or os.path.expanduser("~")
    return os.path.join(home, "Desktop")


def delivery_dir(batch_dir):
    """<desktop>/岚舟成片/<batch folder name>, created."""
    path = os.path.join(desktop_dir(), DELIVERY_FOLDER, batch_name(batch_dir))
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise ScriptError("建成片目录失败: " + str(e))
    return path


def open_folder(argv_opts):
    """The "open" subcommand: show a folder in the file manager through xdg-open."""
    path = argv_opts.get("path") or ""
    p = local_path(path)
    if not os.path.isabs(p):
        raise ScriptError("打开目录失败：路径必须是绝对路径")
    if not os.path.isdir(p):
        raise ScriptError("打开目录失败：目录不存在：" + path)
    tool = shutil.which("xdg-open")
    if not tool:
        raise ScriptError("打开目录失败：找不到 xdg-open")
    try:
        subprocess.Popen([tool, p], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as e:
        raise ScriptError("打开目录失败: " + str(e))
    return {"path": p}

