"""A stand-in for the speech engine package, put on PYTHONPATH by the tests.

It hears every piece of sound as a numbered sentence: the k-th piece decoded in a process says
"克罗植实测第k句" (the second one "实测第2句"), with one token per character spread evenly over the
piece. Each load and each decoded piece is appended as a JSON line to the file named by
STAND_IN_ENGINE_LOG.
"""

import json
import os

import numpy as np

_count = 0


def _record(entry):
    path = os.environ.get("STAND_IN_ENGINE_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class _Result:
    def __init__(self, text, seconds):
        self.text = text
        self.tokens = list(text)
        step = seconds / max(1, len(text))
        self.timestamps = [round(k * step, 3) for k in range(len(text))]


class _Stream:
    def __init__(self):
        self.result = None
        self.samples = None
        self.rate = None

    def accept_waveform(self, rate, samples):
        if not isinstance(samples, np.ndarray) or samples.dtype != np.float32:
            raise TypeError("samples must be a float32 array")
        if samples.size and float(np.max(np.abs(samples))) > 1.0:
            raise ValueError("samples must lie within [-1, 1]")
        self.rate, self.samples = rate, samples


class OfflineRecognizer:
    def __init__(self, kind, model, tokens):
        for path in (model, tokens):
            if not os.path.isfile(path):
                raise ValueError(path + " does not exist")
        self.kind = kind
        _record({"load": kind, "model": model, "tokens": tokens})

    @classmethod
    def from_sense_voice(cls, model, tokens, num_threads=1, use_itn=True, language="auto", debug=False):
        return cls("sense_voice", model, tokens)

    @classmethod
    def from_paraformer(cls, paraformer, tokens, num_threads=1, debug=False):
        return cls("paraformer", paraformer, tokens)

    def create_stream(self):
        return _Stream()

    def decode_stream(self, stream):
        self.decode_streams([stream])

    def decode_streams(self, streams):
        global _count
        for s in streams:
            _count += 1
            seconds = len(s.samples) / s.rate
            text = ("" if _count == 2 else "克罗植") + "实测第%d句" % _count
            s.result = _Result(text, seconds)
            _record({"decode": _count, "rate": s.rate, "seconds": round(seconds, 3)})
