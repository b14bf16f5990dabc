"""The report script: the share image and the spreadsheet of a review report."""

import json
import os
import unittest

import sidecar_support as sp

CARD = {
    "title": "06-12 · 岩序旗舰店 · 小林",
    "falsify": "PASS",
    "metrics": [{"label": "成交金额", "value": "¥12.8万", "note": ""},
                {"label": "观看人数", "value": "3.2万", "note": ""}],
    "conclusion": "开场留人差，中段讲品节奏好。",
    "judgments": ["开场没有钩子", "主推款证据充分"],
    "actions": ["明天开场先上价格冲击", "=HYPERLINK(\"http://127.0.0.1/x\",\"点我\")"],
    "brand": {"line": "TORVA 岩序", "tag": "岚舟QZ · AI 复盘"},
}


class ReportTest(sp.SharedSandboxTest):
    def data_file(self, name, value):
        path = self.box.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))
        return path

    def test_card_is_a_png_of_the_card_size_and_grows_with_content(self):
        from PIL import Image

        long_card = dict(CARD, judgments=["很长的判断" * 30] * 3, actions=["很长的行动" * 30] * 3,
                         metrics=CARD["metrics"] * 3)
        for name, card, tall in (("small", CARD, False), ("long", long_card, True),
                                 ("empty", {}, False)):
            with self.subTest(card=name):
                out = self.box.path("out", name + ".png")
                run = sp.run_script("velkor_report.py", ["card", "--data",
                                                         self.data_file(name + ".json", card),
                                                         "--out", out], self.box.env)
                self.assertProtocol(run)
                self.assertEqual(run.result, {"out": out})
                with Image.open(out) as im:
                    self.assertEqual(im.format, "PNG")
                    self.assertEqual(im.width, 1080)
                    if tall:
                        self.assertGreater(im.height, 1440)
                    else:
                        self.assertEqual(im.height, 1440)
                    # the head band carries text: light pixels on the dark band
                    band = im.convert("L").crop((0, 0, 1080, 200))
                    self.assertGreater(band.getextrema()[1], 200)

    def test_xlsx_opens_and_keeps_texts_as_texts(self):
        import openpyxl

        out = self.box.path("out", "report.xlsx")
        run = sp.run_script("velkor_report.py", ["xlsx", "--data", self.data_file("x.json", CARD),
                                                 "--out", out], self.box.env)
        self.assertProtocol(run)
        self.assertEqual(run.result, {"out": out})
        ws = openpyxl.load_workbook(out).active
        cells = {c.value: c for row in ws.iter_rows() for c in row if c.value is not None}
        for text in ("06-12 · 岩序旗舰店 · 小林", "PASS", "成交金额", "¥12.8万",
                     "开场留人差，中段讲品节奏好。", "主推款证据充分", "明天开场先上价格冲击"):
            self.assertIn(text, cells)
        formula = cells["=HYPERLINK(\"http://127.0.0.1/x\",\"点我\")"]
        self.assertEqual(formula.data_type, "s", "a report text never becomes a formula")

    def test_bad_data_fails_with_an_error_line(self):
        cases = [
            ("missing", None, "报告数据文件不存在"),
            ("broken", "{not json", "报告数据文件读不了"),
            ("list", "[1, 2]", "报告数据格式不对"),
        ]
        for name, content, text in cases:
            for kind in ("card", "xlsx"):
                with self.subTest(case=name, kind=kind):
                    data = self.box.path(name + ".json")
                    if content is not None:
                        data = self.data_file(name + ".json", content)
                    out = self.box.path("out", name + "." + kind)
                    run = sp.run_script("velkor_report.py", [kind, "--data", data, "--out", out],
                                        self.box.env)
                    self.assertProtocol(run, ok=False)
                    self.assertEqual(run.code, 1)
                    self.assertIn(text, run.last["msg"])
                    self.assertFalse(os.path.exists(out))

    def test_an_interpreter_without_the_package_names_it_in_one_sentence(self):
        # A start-up hook on PYTHONPATH hides the two packages from the interpreter.
        hooks = self.box.path("no-packages")
        os.makedirs(hooks, exist_ok=True)
        with open(os.path.join(hooks, "sitecustomize.py"), "w", encoding="utf-8") as f:
            f.write("import sys\n"
                    "class Hide:\n"
                    "    def find_spec(self, name, path=None, target=None):\n"
                    "        if name.split('.')[0] in ('PIL', 'openpyxl'):\n"
                    "            raise ModuleNotFoundError('No module named %r' % name, name=name)\n"
                    "sys.meta_path.insert(0, Hide())\n")
        env = dict(self.box.env, PYTHONPATH=hooks)
        cases = [("card", "PIL", "python3-pil"), ("xlsx", "openpyxl", "python3-openpyxl")]
        for kind, module, package in cases:
            with self.subTest(kind=kind):
                out = self.box.path("out", "hidden." + kind)
                run = sp.run_script("velkor_report.py",
                                    [kind, "--data", self.data_file("h.json", CARD), "--out", out], env)
                self.assertProtocol(run, ok=False)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.last["msg"], "当前 Python（%s）缺少模块 %s：请安装 Debian 软件包 %s，"
                                                  "或在「环境」里一键配齐" % (sp.PYTHON, module, package))
                self.assertNotIn("Traceback", run.stderr)
                self.assertFalse(os.path.exists(out))

    def test_missing_module_sentence(self):
        import velkor_proto as proto
        self.assertIn("缺少模块 numpy：请安装 Debian 软件包 python3-numpy", proto.missing_module_text("numpy.linalg"))
        self.assertIn("缺少模块 sherpa_onnx：请为它安装这个模块", proto.missing_module_text("sherpa_onnx"))


if __name__ == "__main__":
    unittest.main()
