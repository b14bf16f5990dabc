"""A stand-in for the background-removal package, put on PYTHONPATH by the tests.

`remove(image)` takes a PIL image and answers an RGBA copy whose left half is fully
transparent (the "background" it removed) and whose right half is the image unchanged. Each
call is appended as a JSON line {"size": [w, h]} to the file named by STAND_IN_REMBG_LOG.
"""

import json
import os


def remove(image):
    path = os.environ.get("STAND_IN_REMBG_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"size": list(image.size)}) + "\n")
    out = image.convert("RGBA")
    alpha = out.getchannel("A")
    alpha.paste(0, (0, 0, out.width // 2, out.height))
    out.putalpha(alpha)
    return out
