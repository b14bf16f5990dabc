"""The output protocol shared by the scripts, their command lines, and the helpers that keep
outside text from changing what a name, a filter or a subtitle means."""

import subprocess
import unittest

import sidecar_support as sp

import velkor_clip  # noqa: E402  (found through sidecar_support's path entry)
import velkor_media
from velkor_proto import ScriptError

SCRIPTS = ("velkor_clip.py", "velkor_studio.py", "velkor_report.py")


class CommandLineTest(sp.SharedSandboxTest):
    def test_bad_command_lines_end_with_one_error_and_exit_2(self):
        cases = [
            ([], "缺少子命令"),
            (["transcribe", "--src", "/x"], "不认识的子命令：transcribe"),
            (["mm-select"], "不认识的子命令：mm-select"),
            (["remix", "probe"], "不认识的子命令：remix"),
            (["nope"], "不认识的子命令：nope"),
        ]
        for script in SCRIPTS:
            for args, text in cases:
                if script == "velkor_clip.py" and args and args[0] in ("transcribe", "mm-select", "remix"):
                    continue  # the clip script's own requests
                with self.subTest(script=script, args=args):
                    run = sp.run_script(script, args, self.box.env)
                    self.assertProtocol(run, ok=False)
                    self.assertEqual(run.code, 2)
                    self.assertIn(text, run.last["msg"])

    def test_bad_options(self):
        cases = [
            ("velkor_clip.py", ["silence", "--src"], "参数缺值：--src"),
            ("velkor_clip.py", ["silence", "--out", "/tmp"], "缺少参数：--src"),
            ("velkor_clip.py", ["render", "--batch", "/a", "--batch", "/b"], "参数重复：--batch"),
            ("velkor_clip.py", ["open", "--folder", "/tmp"], "不认识的参数：--folder"),
            ("velkor_report.py", ["card", "--data", "/x"], "缺少参数：--out"),
            ("velkor_studio.py", ["env", "stray"], "多余的参数：stray"),
        ]
        for script, args, text in cases:
            with self.subTest(args=args):
                run = sp.run_script(script, args, self.box.env)
                self.assertProtocol(run, ok=False)
                self.assertEqual(run.code, 2)
                self.assertEqual(run.last["msg"], text)

    def test_secrets_never_leave_the_script(self):
        # a command that prints the keys in a log line, in its result and in a crash
        code = (
            "import sys, os; sys.path.insert(0, %r)\n"
            "import velkor_proto as p\n"
            "def leak(a):\n"
            "    k = os.environ['VELKOR_TTS_APIKEY']\n"
            "    p.log('key ' + k + ' mm ' + os.environ['VELKOR_MM_KEY'].strip())\n"
            "    p.stage(0.5, 'token part: ' + k.split(':')[1])\n"
            "    if a: raise RuntimeError('boom ' + k)\n"
            "    return {'k': k, k: 1}\n"
            "p.run({'leak': leak})\n" % sp.CLIP_DIR)
        env = dict(self.box.env, VELKOR_TTS_APIKEY="app123:tok-SECRET-456",
                   VELKOR_MM_KEY="  sk-mm-SECRET-789 ")  # pasted with blanks around
        for args in (["leak"], ["leak", "crash"]):
            with self.subTest(args=args):
                proc = subprocess.run([sp.PYTHON, "-u", "-c", code, *args], env=env,
                                      capture_output=True)
                out = proc.stdout.decode() + proc.stderr.decode()
                for secret in ("app123:tok-SECRET-456", "tok-SECRET-456", "sk-mm-SECRET-789"):
                    self.assertNotIn(secret, out)
                self.assertIn("***", proc.stdout.decode())
                self.assertEqual(proc.returncode, 1 if len(args) > 1 else 0)


class NameAndTextRulesTest(unittest.TestCase):
    def test_bare_mp4_names(self):
        table = [
            ("VK_外套_待确认内容_20250612_001.mp4", True),
            ("a.mp4", True),
            ("a.MP4", False),
            ("a.mov", False),
            ("sub/a.mp4", False),
            ("..\\a.mp4", False),
            ("../a.mp4", False),
            ("a..mp4", False),
            (".mp4", False),
            (".hidden.mp4", False),
            ("/abs.mp4", False),
            ("a\nb.mp4", False),
            (" a.mp4", False),
            ("", False),
            (None, False),
            (12, False),
        ]
        for name, ok in table:
            with self.subTest(name=name):
                self.assertEqual(velkor_media.is_bare_mp4_name(name), ok)

    def test_clean_file_stem(self):
        table = [
            ("01_三合一外套", "01_三合一外套"),
            ("01_三合一/外套", "01_三合一外套"),
            ("01_..\\..\\etc", "01_.etc"),
            ("../../x", "x"),
            ("a\x00b\nc\u202ed", "abcd"),
            ("ＡＢＣ：外套", "ABC外套"),
            ("...", "商品成片"),
            ("", "商品成片"),
        ]
        for text, want in table:
            with self.subTest(text=text):
                got = velkor_media.clean_file_stem(text)
                self.assertEqual(got, want)
                self.assertNotIn("/", got)
                self.assertNotIn("..", got)

    def test_caption_text_stays_data_in_the_subtitle_file(self):
        table = [
            ("普通字幕", "普通字幕"),
            ("{\\pos(0,0)\\fs200}大", "｛＼pos(0,0)＼fs200｝大"),
            ("一行\n二行\r\n", "一行 二行"),
            ("这件【外套】很暖", "这件{\\c&H00E6FF&}外套{\\r}很暖"),
            ("【{\\b1}】", "{\\c&H00E6FF&}｛＼b1｝{\\r}"),
        ]
        for text, want in table:
            with self.subTest(text=text):
                self.assertEqual(velkor_media.ass_text(text), want)

    def test_loudness_target_only_from_checked_numbers(self):
        good = [("I=-14:TP=-1.5:LRA=11", "I=-14:TP=-1.5:LRA=11"), ("i=-16", "I=-16"),
                ("", None), (None, None)]
        for text, want in good:
            with self.subTest(text=text):
                self.assertEqual(velkor_clip.parse_loudnorm(text), want)
        bad = ["I=-14,movie=/etc/passwd", "I=-14:I=-15", "I=5", "X=1", "I=-14:", "I=-14;TP=-1", 14]
        for text in bad:
            with self.subTest(text=text):
                with self.assertRaises(ScriptError):
                    velkor_clip.parse_loudnorm(text)


if __name__ == "__main__":
    unittest.main()
