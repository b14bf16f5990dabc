"""Output protocol shared by the sidecar scripts.

Every line a script prints on standard output is one compact JSON object, flushed at once:

    {"t":"stage","pct":0.25,"msg":"..."}   progress, pct from 0 to 1
    {"t":"log","msg":"..."}                  a note for the user or the log
    {"t":"done","result":{...}}              the run's answer (exactly one of done/error)
    {"t":"error","msg":"..."}                the run's failure

Exit codes: 0 after "done", 1 after "error", 2 after "error" for a bad command line
(unknown subcommand, unknown or missing option).

The values of the secret variables (speech and model keys) are cut out of every line this
module prints, on standard output and standard error alike.
"""

import json
import math
import os
import sys
import traceback

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

SECRET_VARS = ("VELKOR_TTS_APIKEY", "VELKOR_MM_KEY")
REDACTED = "***"


class ScriptError(Exception):
    """A failure with a text meant for the user; the run ends with {t:"error", msg}."""


class UsageError(ScriptError):
    """A bad command line; the run ends with exit code 2."""


def _secret_values():
    values = []
    for name in SECRET_VARS:
        # a key is secret as given and as trimmed (the reader may trim it before use)
        v = os.environ.get(name, "").strip()
        if len(v) >= 4:
            values.append(v)
            # "appid:token" style keys: each part is secret on its own too
            values.extend(p for p in v.split(":") if len(p) >= 6)
    # longest first, so a whole key is replaced before its parts
    return sorted(set(values), key=len, reverse=True)


def scrub(text):
    """The text with every secret value replaced by ***."""
    if not isinstance(text, str):
        return text
    for v in _secret_values():
        if v in text:
            text = text.replace(v, REDACTED)
    return text


def _clean(value):
    """A copy of a JSON value with secrets removed and non-finite numbers as null."""
    if isinstance(value, str):
        return scrub(value)
    if isinstance(value, bool) or value is None or isinstance(value, int):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {scrub(str(k)): _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    return scrub(str(value))


_finished = False


def emit(record):
    """Print one record as a compact JSON line and flush."""
    line = json.dumps(_clean(record), ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def stage(pct, msg, **fields):
    """A progress line; fields are extra members of the record (after pct and msg)."""
    try:
        pct = float(pct)
    except (TypeError, ValueError):
        pct = 0.0
    if not math.isfinite(pct):
        pct = 0.0
    emit({"t": "stage", "pct": round(min(1.0, max(0.0, pct)), 3), "msg": str(msg), **fields})


def log(msg):
    emit({"t": "log", "msg": str(msg)})


def done(result):
    global _finished
    if _finished:
        return
    _finished = True
    emit({"t": "done", "result": result})


def error(msg):
    global _finished
    if _finished:
        return
    _finished = True
    emit({"t": "error", "msg": str(msg) or "sidecar 出错"})


def warn_stderr(text):
    sys.stderr.write(scrub(text))
    sys.stderr.flush()


def parse_options(argv, names, flags=(), lists=()):
    """Options of the form --name value (each at most once), bare --flag switches and
    --name value value… lists (the values up to the next "--" option).

    Returns a dict from name (without dashes) to its text, True for a flag, or a list of
    texts for a list option.
    """
    out = {}
    i = 0
    while i < len(argv):
        arg = argv[i]
        if not arg.startswith("--"):
            raise UsageError("多余的参数：" + arg)
        name = arg[2:]
        if name in flags:
            out[name] = True
            i += 1
            continue
        if name in lists:
            if name in out:
                raise UsageError("参数重复：" + arg)
            values = []
            i += 1
            while i < len(argv) and not argv[i].startswith("--"):
                values.append(argv[i])
                i += 1
            if not values:
                raise UsageError("参数缺值：" + arg)
            out[name] = values
            continue
        if name not in names:
            raise UsageError("不认识的参数：" + arg)
        if name in out:
            raise UsageError("参数重复：" + arg)
        if i + 1 >= len(argv):
            raise UsageError("参数缺值：" + arg)
        out[name] = argv[i + 1]
        i += 2
    return out


def require(opts, *names):
    for n in names:
        if not opts.get(n):
            raise UsageError("缺少参数：--" + n)
    return [opts[n] for n in names]


def _setup_streams():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError):
            pass


def run(commands, argv=None):
    """Dispatch argv[0] to commands[name](rest) and end the process by the protocol.

    A command returns its result (printed as "done") or raises ScriptError.
    """
    _setup_streams()
    argv = sys.argv[1:] if argv is None else argv
    code = EXIT_OK
    try:
        if not argv:
            raise UsageError("缺少子命令（可用：" + "、".join(sorted(commands)) + "）")
        handler = commands.get(argv[0])
        if handler is None:
            raise UsageError("不认识的子命令：" + argv[0])
        result = handler(argv[1:])
        done(result)
    except UsageError as e:
        error(str(e))
        code = EXIT_USAGE
    except ScriptError as e:
        error(str(e))
        code = EXIT_FAILED
    except KeyboardInterrupt:
        error("已中断")
        code = EXIT_FAILED
    except Exception as e:  # a fault in the script itself: say what, keep the trace on stderr
        warn_stderr(traceback.format_exc())
        error("脚本内部错误: " + type(e).__name__ + ": " + str(e))
        code = EXIT_FAILED
    sys.stdout.flush()
    sys.exit(code)
