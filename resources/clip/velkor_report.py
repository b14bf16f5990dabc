"""Share files of a review report.

    velkor_report.py card --data F --out O   share image (PNG, 1080 wide, at least 1440 high)
    velkor_report.py xlsx --data F --out O   spreadsheet

F is the card data (JSON: title, falsify, metrics [{label, value, note}], conclusion,
judgments, actions, brand {line, tag}). Both end with {"t":"done","result":{"out": O}}.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import velkor_proto as proto  # noqa: E402
from velkor_proto import ScriptError  # noqa: E402
import velkor_media as media  # noqa: E402

CARD_WIDTH = 1080
CARD_MIN_HEIGHT = 1440
MARGIN = 64

VERDICT_LABELS = {
    "PASS": ("独立复核 · PASS", (22, 163, 74)),
    "DEBT": ("独立复核 · DEBT", (217, 119, 6)),
    "BLOCK": ("独立复核 · BLOCK", (220, 38, 38)),
    "UNKNOWN": ("独立复核 · 未出结论", (100, 116, 139)),
}

INK = (15, 23, 42)
MUTED = (100, 116, 139)
ACCENT = (37, 99, 235)
PANEL = (241, 245, 249)
HEAD_BG = (15, 23, 42)


def _text(value, limit=400):
    if value is None:
        return ""
    s = value if isinstance(value, str) else str(value)
    return " ".join(s.split())[:limit]


def _texts(value, count):
    if not isinstance(value, list):
        return []
    out = [_text(v) for v in value]
    return [v for v in out if v][:count]


def load_card(path):
    data = media.read_json_file(media.local_path(path), "报告数据文件")
    if not isinstance(data, dict):
        raise ScriptError("报告数据格式不对：应为 JSON 对象")
    metrics = []
    for m in data.get("metrics") if isinstance(data.get("metrics"), list) else []:
        if isinstance(m, dict):
            metrics.append({"label": _text(m.get("label"), 40), "value": _text(m.get("value"), 40),
                            "note": _text(m.get("note"), 80)})
    brand = data.get("brand") if isinstance(data.get("brand"), dict) else {}
    return {
        "title": _text(data.get("title"), 120),
        "falsify": _text(data.get("falsify"), 20),
        "metrics": metrics[:6],
        "conclusion": _text(data.get("conclusion")),
        "judgments": _texts(data.get("judgments"), 3),
        "actions": _texts(data.get("actions"), 3),
        "brand": {"line": _text(brand.get("line"), 60), "tag": _text(brand.get("tag"), 60)},
    }


def _out_path(opts):
    data, out = proto.require(opts, "data", "out")
    out = media.local_path(out)
    if not os.path.isabs(out):
        raise ScriptError("输出路径必须是绝对路径：" + out)
    folder = os.path.dirname(out)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise ScriptError("建输出目录失败: " + str(e))
    return data, out


# ---------------------------------------------------------------- card


def _wrap(draw, text, font, width, max_lines):
    """Cut text into lines no wider than width (character by character, which suits
    Chinese); more than max_lines ends the last one with "…"."""
    lines, cur = [], ""
    for ch in text:
        if draw.textlength(cur + ch, font=font) <= width:
            cur += ch
            continue
        lines.append(cur)
        cur = ch.lstrip()
    if cur:
        lines.append(cur)
    if len(lines) > max_lines:
        lines = lines[:max_lines]
        last = lines[-1]
        while last and draw.textlength(last + "…", font=font) > width:
            last = last[:-1]
        lines[-1] = last + "…"
    return lines


def render_card(card, out):
    from PIL import Image, ImageDraw

    f_brand = media.load_cjk_font(34, bold=True)
    f_tag = media.load_cjk_font(26)
    f_title = media.load_cjk_font(46, bold=True)
    f_head = media.load_cjk_font(34, bold=True)
    f_body = media.load_cjk_font(30)
    f_value = media.load_cjk_font(44, bold=True)
    f_label = media.load_cjk_font(24)
    f_pill = media.load_cjk_font(28, bold=True)

    canvas = Image.new("RGB", (CARD_WIDTH, 6000), (255, 255, 255))
    d = ImageDraw.Draw(canvas)
    inner = CARD_WIDTH - 2 * MARGIN

    # head band: brand, title, verdict
    title_lines = _wrap(d, card["title"] or "直播复盘", f_title, inner, 2)
    head_h = 56 + 50 + 24 + len(title_lines) * 62 + 40
    verdict = VERDICT_LABELS.get(card["falsify"].upper()) if card["falsify"] else None
    if verdict:
        head_h += 70
    d.rectangle([0, 0, CARD_WIDTH, head_h], fill=HEAD_BG)
    y = 56
    d.text((MARGIN, y), card["brand"]["line"], font=f_brand, fill=(255, 255, 255))
    tag = card["brand"]["tag"]
    if tag:
        d.text((CARD_WIDTH - MARGIN - d.textlength(tag, font=f_tag), y + 6), tag, font=f_tag,
               fill=(148, 163, 184))
    y += 50 + 24
    for line in title_lines:
        d.text((MARGIN, y), line, font=f_title, fill=(255, 255, 255))
        y += 62
    if verdict:
        label, colour = verdict
        w = d.textlength(label, font=f_pill) + 40
        d.rounded_rectangle([MARGIN, y + 12, MARGIN + w, y + 62], radius=25, fill=colour)
        d.text((MARGIN + 20, y + 20), label, font=f_pill, fill=(255, 255, 255))
    y = head_h + 40

    # metrics: up to six boxes, three a row
    if card["metrics"]:
        gap = 20
        box_w = (inner - 2 * gap) // 3
        box_h = 140
        for i, m in enumerate(card["metrics"]):
            col, row = i % 3, i // 3
            x0 = MARGIN + col * (box_w + gap)
            y0 = y + row * (box_h + gap)
            d.rounded_rectangle([x0, y0, x0 + box_w, y0 + box_h], radius=16, fill=PANEL)
            value = _wrap(d, m["value"] or "—", f_value, box_w - 32, 1)[0]
            d.text((x0 + 16, y0 + 22), value, font=f_value, fill=ACCENT)
            label = _wrap(d, m["label"], f_label, box_w - 32, 1)
            if label:
                d.text((x0 + 16, y0 + 88), label[0], font=f_label, fill=MUTED)
        rows = (len(card["metrics"]) + 2) // 3
        y += rows * box_h + (rows - 1) * gap + 48

    def section(heading, items, numbered):
        nonlocal y
        if not items:
            return
        d.rectangle([MARGIN, y + 6, MARGIN + 8, y + 40], fill=ACCENT)
        d.text((MARGIN + 24, y), heading, font=f_head, fill=INK)
        y += 62
        for i, item in enumerate(items):
            prefix = "%d. " % (i + 1) if numbered else ""
            indent = d.textlength(prefix, font=f_body) if prefix else 0
            lines = _wrap(d, item, f_body, inner - indent, 4)
            if prefix:
                d.text((MARGIN, y), prefix, font=f_body, fill=ACCENT)
            for line in lines:
                d.text((MARGIN + indent, y), line, font=f_body, fill=INK)
                y += 46
            y += 12
        y += 28

    section("一句话结论", [card["conclusion"]] if card["conclusion"] else [], False)
    section("三判断", card["judgments"], True)
    section("行动项", card["actions"], True)

    # foot
    height = max(CARD_MIN_HEIGHT, y + 120)
    foot_y = height - 90
    d.line([MARGIN, foot_y, CARD_WIDTH - MARGIN, foot_y], fill=(226, 232, 240), width=2)
    foot = " · ".join(t for t in (card["brand"]["line"], card["brand"]["tag"]) if t)
    d.text((MARGIN, foot_y + 24), foot, font=f_label, fill=MUTED)
    image = canvas.crop((0, 0, CARD_WIDTH, height))
    tmp = out + ".part.png"
    try:
        image.save(tmp, "PNG", optimize=True)
        os.replace(tmp, out)
    except OSError as e:
        raise ScriptError("写分享图失败: " + str(e))


def cmd_card(argv):
    opts = proto.parse_options(argv, ("data", "out"))
    data, out = _out_path(opts)
    card = load_card(data)
    proto.stage(0.3, "生成分享图…")
    render_card(card, out)
    return {"out": out}


# ---------------------------------------------------------------- spreadsheet


def write_xlsx(card, out):
    from openpyxl import Workbook
    from openpyxl.styles import Alignment, Font, PatternFill

    wb = Workbook()
    ws = wb.active
    ws.title = "复盘报告"
    bold = Font(bold=True)
    head_fill = PatternFill("solid", fgColor="E2E8F0")
    wrap = Alignment(wrap_text=True, vertical="top")

    def put(row, col, value, font=None, fill=None):
        cell = ws.cell(row=row, column=col)
        cell.value = value
        # report texts are data: a text beginning with "=" must not become a formula
        cell.data_type = "s"
        cell.alignment = wrap
        if font:
            cell.font = font
        if fill:
            cell.fill = fill
        return cell

    row = 1
    put(row, 1, card["title"] or "直播复盘", Font(bold=True, size=14))
    row += 1
    put(row, 1, "独立复核", bold)
    put(row, 2, card["falsify"] or "—")
    row += 2
    if card["metrics"]:
        for col, h in enumerate(("指标", "数值", "备注"), start=1):
            put(row, col, h, bold, head_fill)
        row += 1
        for m in card["metrics"]:
            put(row, 1, m["label"])
            put(row, 2, m["value"])
            put(row, 3, m["note"])
            row += 1
        row += 1
    put(row, 1, "一句话结论", bold, head_fill)
    put(row, 2, card["conclusion"])
    row += 2
    for heading, items in (("三判断", card["judgments"]), ("行动项", card["actions"])):
        put(row, 1, heading, bold, head_fill)
        row += 1
        for i, item in enumerate(items, start=1):
            put(row, 1, str(i))
            put(row, 2, item)
            row += 1
        row += 1
    put(row, 1, " · ".join(t for t in (card["brand"]["line"], card["brand"]["tag"]) if t),
        Font(color="64748B"))
    ws.column_dimensions["A"].width = 18
    ws.column_dimensions["B"].width = 70
    ws.column_dimensions["C"].width = 30
    tmp = out + ".part.xlsx"
    try:
        wb.save(tmp)
        os.replace(tmp, out)
    except OSError as e:
        raise ScriptError("写表格失败: " + str(e))


def cmd_xlsx(argv):
    opts = proto.parse_options(argv, ("data", "out"))
    data, out = _out_path(opts)
    card = load_card(data)
    proto.stage(0.3, "生成表格…")
    write_xlsx(card, out)
    return {"out": out}


if __name__ == "__main__":
    proto.run({"card": cmd_card, "xlsx": cmd_xlsx})
