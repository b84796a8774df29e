#!/usr/bin/env python3
"""End-to-end runs of the installer and of the uninstall script under Wine.

    tests/e2e/e2e_install.py --build BUILD_DIR [unittest names...]
    tests/e2e/e2e_install.py --list

Every test works in a fresh Wine prefix copied from a template of the build tree (Windows 10
64-bit, and made once per build tree: a 32-bit prefix, Windows 11 mode, Windows XP mode) and drives
the real programs as a caller would: command lines, installer file names, registry values set
beforehand, a running application, a locked file. It checks what a user would check: files and
their bytes, registry values read back with the registry tool, shortcuts read back, the calls the
product's statistics library received, exit codes and trace lines.

The installers tested here carry stand-ins of the product's programs (tests/scripts/standins),
which record every call in the file named by QEL_STANDIN_LOG.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = None
PRODUCT_KEY = r"HKLM\Software\QMZaVo"
USER_KEY = r"HKCU\Software\QMZaVo"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QMZaVo"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=;mshtml=", "LANG": "C.UTF-8"}


def winpath(path):
    """Windows form of a Linux path (Wine maps / to Z:)."""
    return "Z:" + path.replace("/", "\\")


def template(kind):
    """The prefix template of a kind, made once per build tree."""
    base = os.path.join(BUILD, "wine", "template")
    subprocess.run([os.path.join(ROOT, "tools", "wine-prefix.sh"), base], check=True)
    if kind == "win10":
        return base
    path = os.path.join(BUILD, "wine", "template-" + kind)
    if kind == "win32":
        # wine-prefix.sh takes its own lock and marks the finished template.
        env = dict(os.environ, QEL_WINEARCH="win32")
        subprocess.run([os.path.join(ROOT, "tools", "wine-prefix.sh"), path], check=True, env=env)
        return path
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(path, ".qel-template")):
            return path
        shutil.rmtree(path, ignore_errors=True)
        subprocess.run(["cp", "-a", base, path], check=True)
        os.remove(os.path.join(path, ".qel-template"))
        env = dict(os.environ, WINEPREFIX=path, **WINE_ENV)
        env.pop("DISPLAY", None)
        if kind == "win11":
            for view in ("/reg:64", "/reg:32"):
                for name in ("CurrentBuildNumber", "CurrentBuild"):
                    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "/v", name,
                                    "/t", "REG_SZ", "/d", "22631", "/f", view], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        elif kind == "winxp":
            subprocess.run(["wine", "winecfg", "-v", "winxp64"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        open(os.path.join(path, ".qel-template"), "w").close()
        return path


class Run:
    """What one program run under dbgcapture.exe showed."""

    def __init__(self, output):
        self.output = output = output.replace("\r", "")
        self.lines = [line[5:] for line in output.splitlines() if line.startswith("dbg: ")]
        codes = re.findall(r"^exit code: (\d+)$", output, re.M)
        self.exit_code = int(codes[-1]) if codes else None
        self.box_caption = next(iter(re.findall(r"^box caption: (.*)$", output, re.M)), None)
        self.box_text = next(iter(re.findall(r"^box text: (.*)$", output, re.M)), None)
        self.timed_out = "timed out" in output

    def traced(self, text):
        return ("xm " + text) in self.lines

    def traced_part(self, part):
        return any(part in line for line in self.lines)


class Prefix:
    """A private Wine prefix copied from a template, with its own persistent wineserver."""

    def __init__(self, name, kind="win10"):
        self.dir = os.path.join(BUILD, "wine", "e2e", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.dirname(self.dir), exist_ok=True)
        subprocess.run(["cp", "-a", template(kind), self.dir], check=True)
        self.kind = kind
        self.standin_log = os.path.join(self.dir, "standin.log")
        self.env = dict(os.environ, WINEPREFIX=self.dir, QEL_STANDIN_LOG=winpath(self.standin_log), **WINE_ENV)
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.wine("cmd", "/c", "exit")
        users = [u for u in os.listdir(self.c("users")) if u not in ("Public", "Default")]
        self.user = users[0]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.2)
        shutil.rmtree(self.dir, ignore_errors=True)

    def c(self, *parts):
        """Linux path of a file below the prefix's drive C."""
        return os.path.join(self.dir, "drive_c", *parts)

    def linux(self, windows_path):
        assert windows_path[1:3] == ":\\", windows_path
        drive = os.path.realpath(os.path.join(self.dir, "dosdevices", windows_path[0].lower() + ":"))
        return os.path.join(drive, *windows_path[3:].split("\\"))

    def wine(self, *args, timeout=180):
        """Runs a Windows program; its output goes through files, not pipes, because Wine's
        services started alongside it would hold a pipe open after the program has ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read().decode("utf-8", "replace"),
                                               err.read().decode("utf-8", "replace"))

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, program, *args, answer=None, timeout_ms=120000):
        tool = [winpath(os.path.join(BUILD, "tests", "testtools", "dbgcapture.exe")), "--timeout", str(timeout_ms)]
        if answer is not None:
            tool += ["--answer", str(answer)]
        result = self.wine(*tool, program, *args, timeout=timeout_ms / 1000 + 60)
        return Run(result.stdout)

    def installer(self, file_name="QMZaVoSetup.exe", variant="inst_standin"):
        """Copies an installer build under the given file name into the prefix; its Windows path."""
        folder = self.c("setup")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(BUILD, "tests", "scripts", variant + ".exe"), os.path.join(folder, file_name))
        return "C:\\setup\\" + file_name

    def install(self, *args, file_name="QMZaVoSetup.exe", variant="inst_standin", answer=None):
        # The entry's keys are slash-separated: its "/InstallSlience true" goes last, so that the
        # script's own arguments do not end up in its value.
        args = list(args)
        if args[:2] == ["/InstallSlience", "true"]:
            args = args[2:] + args[:2]
        return self.run(self.installer(file_name, variant), *args, answer=answer)

    def reg(self, key, name):
        """(type, data) of a registry value in the 32-bit view, None when missing."""
        result = self.wine("reg", "query", key, "/v", name, "/reg:32")
        for line in result.stdout.splitlines():
            parts = line.strip("\r\n").split("    ")
            if len(parts) >= 4 and parts[1] == name:
                return parts[2], "    ".join(parts[3:])
        return None

    def reg_add(self, key, name, kind, data):
        result = self.wine("reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f", "/reg:32")
        assert result.returncode == 0, result.stderr

    def key_exists(self, key):
        return self.wine("reg", "query", key, "/reg:32").returncode == 0

    def calls(self):
        """Lines the stand-ins recorded."""
        if not os.path.exists(self.standin_log):
            return []
        with open(self.standin_log, encoding="utf-8") as f:
            return f.read().splitlines()

    def forget_calls(self):
        if os.path.exists(self.standin_log):
            os.remove(self.standin_log)

    def shortcut(self, windows_path):
        """(target, arguments, working folder) of a shell link, None when it cannot be read."""
        tool = winpath(os.path.join(BUILD, "tests", "testtools", "lnkinfo.exe"))
        result = self.wine(tool, windows_path)
        if result.returncode != 0:
            return None
        fields = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
        return fields.get("target"), fields.get("arguments", ""), fields.get("workdir")

    def program_files(self):
        return "C:\\Program Files" if self.kind == "win32" else "C:\\Program Files (x86)"

    def desktop(self):
        return "C:\\users\\%s\\Desktop" % self.user

    def appdata(self):
        return "C:\\users\\%s\\AppData\\Roaming" % self.user

    def local_appdata(self):
        return "C:\\users\\%s\\AppData\\Local" % self.user

    def start_menu(self):
        return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"

    def pending_renames(self):
        """PendingFileRenameOperations as one text (entries separated by \\0)."""
        value = self.reg(r"HKLM\System\CurrentControlSet\Control\Session Manager", "PendingFileRenameOperations")
        return value[1] if value else ""


def resource_bytes(name):
    with open(os.path.join(BUILD, "scripts", name), "rb") as f:
        return f.read()


PAYLOAD_FILES = ["License.txt", "QMZaVo.exe", "Uninstall.exe", "func_helper.dll", "pemostat.dll", "udp_pemo.dll"]
DEFAULT_FOLDER = r"\Corvalt\QMZaVo"


class InstallTestCase(unittest.TestCase):
    kind = "win10"

    def setUp(self):
        self.prefix = Prefix(self.id().rsplit(".", 1)[-1], self.kind)

    def tearDown(self):
        self.prefix.close()

    def assertReg(self, key, name, kind, data):
        self.assertEqual(self.prefix.reg(key, name), (kind, data), key + "\\" + name)

    def assertInstalled(self, folder, union_id=4400, oem_union_id=4001):
        p = self.prefix
        installed = sorted(os.listdir(p.linux(folder)))
        for name in PAYLOAD_FILES + ["Uninst.dar0", "Uninst.dar1"]:
            self.assertIn(name, installed)
        with open(os.path.join(p.linux(folder), "Uninst.dar0"), "rb") as f:
            self.assertEqual(f.read(), resource_bytes("GLOBAL_VAR.LUAC"))
        with open(os.path.join(p.linux(folder), "Uninst.dar1"), "rb") as f:
            self.assertEqual(f.read(), resource_bytes("UNINSTSCRIPT.LUAC"))
        rows = [
            (PRODUCT_KEY, "AppPath", "REG_SZ", folder),
            (PRODUCT_KEY, "UnionId", "REG_DWORD", hex(union_id)),
            (PRODUCT_KEY, "OEMUnionId", "REG_DWORD", hex(oem_union_id)),
            (PRODUCT_KEY, "OemID", "REG_DWORD", "0x1"),
            (PRODUCT_KEY, "UserID", "REG_BINARY", "00"),
            (USER_KEY, "AppPath", "REG_SZ", folder),
            (USER_KEY, "UnionId", "REG_DWORD", hex(union_id)),
            (USER_KEY, "OEMUnionId", "REG_DWORD", hex(oem_union_id)),
            (USER_KEY, "OemID", "REG_DWORD", "0x1"),
            (USER_KEY, "UserID", "REG_BINARY", "00"),
            (USER_KEY, "DisplayVersion", "REG_SZ", "3.2.1.12"),
            (USER_KEY, "Version", "REG_DWORD", hex(302010012)),
            (USER_KEY, "SearchHtmlUpdate", "REG_DWORD", "0x1"),
            (USER_KEY, "InstallForService", "REG_DWORD", "0x1"),
            (USER_KEY, "QMRECORD_APP_ID", "REG_DWORD", hex(10003)),
            (UNINSTALL_KEY, "DisplayIcon", "REG_SZ", folder + "\\QMZaVo.exe"),
            (UNINSTALL_KEY, "DisplayName", "REG_SZ", "QumoZaVo"),
            (UNINSTALL_KEY, "DisplayVersion", "REG_SZ", "3.2.1.12"),
            (UNINSTALL_KEY, "EstimatedSize", "REG_DWORD", hex(178670)),
            (UNINSTALL_KEY, "NoModify", "REG_DWORD", "0x1"),
            (UNINSTALL_KEY, "NoRepair", "REG_DWORD", "0x1"),
            (UNINSTALL_KEY, "UninstallString", "REG_SZ", folder + "\\Uninstall.exe"),
            (UNINSTALL_KEY, "InstallLocation", "REG_SZ", folder),
            (UNINSTALL_KEY, "InstallDate", "REG_SZ", time.strftime("%Y%m%d")),
        ]
        for key, name, kind, data in rows:
            self.assertReg(key, name, kind, data)
        publisher = p.reg(UNINSTALL_KEY, "Publisher")
        self.assertIsNotNone(publisher)
        self.assertEqual(publisher[0], "REG_SZ")


class FreshInstallChecks(InstallTestCase):
    def check_fresh_install(self):
        p = self.prefix
        run = p.install("/InstallSlience", "true")
        self.assertEqual(run.exit_code, 0, run.output)
        folder = p.program_files() + DEFAULT_FOLDER
        self.assertInstalled(folder)
        self.assertReg(USER_KEY, "QuickLaunchChk", "REG_DWORD", "0x1")
        self.assertReg(USER_KEY, "StartMenuShortcutChk", "REG_DWORD", "0x1")
        self.assertReg(RUN_KEY, "QMZavo", "REG_SZ", '"%s\\QMZavo.exe" /startup system' % folder)
        self.assertEqual(p.shortcut(p.desktop() + "\\QumoZaVo.lnk")[0], folder + "\\QMZaVo.exe")
        self.assertEqual(p.shortcut(p.start_menu() + "\\QumoZaVo\\QumoZaVo.lnk"),
                         (folder + "\\QMZaVo.exe", "/menu", folder))
        self.assertEqual(p.shortcut(p.start_menu() + "\\QumoZaVo\\卸载QumoZaVo.lnk")[0], folder + "\\Uninstall.exe")
        calls = p.calls()
        report = calls[calls.index("stat_unionid(4400)"):]
        self.assertEqual(report, ["stat_unionid(4400)", "stat_appid(111)", "stat_level(2)", "stat_version_ex(3,2,1,12)",
                                  "stat_install_addr(127.0.0.1,8100)", "stat_init()", "stat_install(1)",
                                  "stat_http_post(http://127.0.0.1:8080/api/InstallStat,(null),0)", "stat_close(50)"])
        self.assertIn("AllowAccountPrivilege(%s)" % folder, calls)
        self.assertFalse(os.path.exists(p.linux(p.program_files() + r"\Corvalt\del_reboot")))
        self.assertFalse(any(line.startswith("QMZaVo.exe started") for line in calls), "not started without @st")
        for trace in ("QELSE_OnInstall_4", "QELSE_OnInstall_12", "QELSE_OnInstall_17", "UnCompress successful."):
            self.assertTrue(run.traced_part(trace), trace)
        return run


class FreshInstall(FreshInstallChecks):
    def test_fresh_silent_install_win10(self):
        run = self.check_fresh_install()
        self.assertFalse(any(line.startswith("CreateTaskbarShortcut") for line in self.prefix.calls()))
        self.assertFalse(run.traced("QMInstall win11"))


class FreshInstall32(FreshInstallChecks):
    kind = "win32"

    def test_fresh_silent_install_32bit_prefix(self):
        self.check_fresh_install()
        self.assertFalse(os.path.exists(self.prefix.c("Program Files (x86)", "Corvalt")))


class FreshInstallWin11(FreshInstallChecks):
    kind = "win11"

    def test_win11_taskbar_shortcut_and_earlier_pin_removed(self):
        p = self.prefix
        pinned = p.appdata() + r"\Microsoft\Internet Explorer\Quick Launch\User Pinned\TaskBar\QumoZaVo.lnk"
        os.makedirs(os.path.dirname(p.linux(pinned)), exist_ok=True)
        with open(p.linux(pinned), "wb") as f:
            f.write(b"stale pin")
        run = self.check_fresh_install()
        self.assertTrue(run.traced("QMInstall win11"), run.output)
        folder = p.program_files() + DEFAULT_FOLDER
        calls = p.calls()
        unpin = calls.index(r"UnpinFromTaskbar(%APPDATA%\Microsoft\Internet Explorer\Quick Launch\QumoZaVo.lnk)")
        create = calls.index("CreateTaskbarShortcut(%s\\QMZaVo.exe,QMRecordWnd_ZaVo,QumoZaVo)" % folder)
        self.assertLess(unpin, create)
        self.assertEqual(p.shortcut(pinned)[0], folder + "\\QMZaVo.exe", "the pin is made afresh")


class OverExistingInstall(InstallTestCase):
    def test_installed_union_ids(self):
        p = self.prefix
        folder = p.program_files() + DEFAULT_FOLDER
        for installed, expected_registry, expected_report in ((4400, 4400, 4400), (4999, 4501, 4501)):
            with self.subTest(installed=installed):
                p.wine("reg", "delete", PRODUCT_KEY, "/f", "/reg:32")
                p.wine("reg", "delete", USER_KEY, "/f")
                p.reg_add(PRODUCT_KEY, "UnionId", "REG_DWORD", installed)
                p.reg_add(USER_KEY, "UnionId", "REG_DWORD", installed)
                p.forget_calls()
                run = p.install("/InstallSlience", "true", "-uid=4501")
                self.assertEqual(run.exit_code, 0)
                self.assertReg(PRODUCT_KEY, "UnionId", "REG_DWORD", hex(expected_registry))
                self.assertReg(USER_KEY, "UnionId", "REG_DWORD", hex(expected_registry))
                self.assertIn("stat_unionid(%d)" % expected_report, p.calls())
                self.assertIn("stat_install(3)", p.calls())
                self.assertTrue(run.traced("cover install!!!"))
                self.assertTrue(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))

    def test_install_location_reused_unless_path_given(self):
        p = self.prefix
        p.reg_add(UNINSTALL_KEY, "InstallLocation", "REG_SZ", r"C:\Apps\Earlier")
        run = p.install("/InstallSlience", "true")
        self.assertEqual(run.exit_code, 0)
        self.assertTrue(os.path.exists(p.linux(r"C:\Apps\Earlier\QMZaVo.exe")))
        run = p.install("/InstallSlience", "true", r"-path=C:\Apps\Chosen")
        self.assertTrue(os.path.exists(p.linux(r"C:\Apps\Chosen\QMZaVo.exe")))
        self.assertReg(UNINSTALL_KEY, "InstallLocation", "REG_SZ", r"C:\Apps\Chosen")

    def test_wrong_registry_types_are_ignored(self):
        p = self.prefix
        p.reg_add(UNINSTALL_KEY, "InstallLocation", "REG_DWORD", 7)
        p.reg_add(USER_KEY, "UnionId", "REG_SZ", "not a number")
        run = p.install("/InstallSlience", "true")
        self.assertEqual(run.exit_code, 0, run.output)
        folder = p.program_files() + DEFAULT_FOLDER
        self.assertTrue(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))
        self.assertIn("stat_install(1)", p.calls())


class ArgumentsAndFileNames(InstallTestCase):
    def clean(self):
        p = self.prefix
        for key in (PRODUCT_KEY, UNINSTALL_KEY):
            p.wine("reg", "delete", key, "/f", "/reg:32")
        p.wine("reg", "delete", USER_KEY, "/f")
        p.wine("reg", "delete", RUN_KEY, "/v", "QMZavo", "/f")
        shutil.rmtree(p.linux(p.program_files() + r"\Corvalt"), ignore_errors=True)
        shutil.rmtree(p.linux(p.desktop()), ignore_errors=True)
        os.makedirs(p.linux(p.desktop()))
        p.forget_calls()

    def test_union_id_arguments_and_file_names(self):
        p = self.prefix
        cases = [
            # file name, arguments, variant, union id in the registry, OEM union id
            ("QMZaVoSetup.exe", ["-uid=4501"], "inst_standin", 4501, 4001),
            ("QMZaVoSetup.exe", ["/UID:4501"], "inst_standin", 4400, 4001),
            ("QMZaVoSetup.exe", ["-uid=abc"], "inst_standin", 0, 4001),
            ("QMZaVoSetup.exe", ["-uid=1099511627776"], "inst_standin", 0, 4001),
            ("QMZaVo_4501_x.exe", [], "inst_standin", 4400, 4001),
            ("QMZaVo_4501_x.exe", [], "inst_standin_analyze", 4501, 4001),
            ("qmzavo_4501_x.exe", [], "inst_standin_analyze", 4501, 4001),
            ("QMZaVo_99_x.exe", [], "inst_standin_analyze", 4400, 4001),
            ("QMZaVo_4501.exe", [], "inst_standin_analyze", 4400, 4001),
            ("Other_4501_x.exe", [], "inst_standin_analyze", 4400, 4001),
            ("QMZaVo_4501_x.exe", ["-uid=4600"], "inst_standin_analyze", 4600, 4001),
            ("setup_v2-4105.exe", [], "inst_standin", 4400, 4105),
        ]
        for file_name, args, variant, union_id, oem in cases:
            with self.subTest(file_name=file_name, args=args):
                self.clean()
                run = p.install("/InstallSlience", "true", *args, file_name=file_name, variant=variant)
                self.assertEqual(run.exit_code, 0, run.output)
                self.assertReg(PRODUCT_KEY, "UnionId", "REG_DWORD", hex(union_id))
                self.assertReg(PRODUCT_KEY, "OEMUnionId", "REG_DWORD", hex(oem))

    def test_path_arguments(self):
        p = self.prefix
        for args, folder in (([r"-path=C:\Apps\Q"], r"C:\Apps\Q"),
                             ([r"-PATH=C:\Apps\Q"], p.program_files() + DEFAULT_FOLDER)):
            with self.subTest(args=args):
                self.clean()
                run = p.install("/InstallSlience", "true", *args)
                self.assertEqual(run.exit_code, 0)
                self.assertReg(UNINSTALL_KEY, "InstallLocation", "REG_SZ", folder)
                self.assertTrue(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))

    def test_silent_switches_and_option_markers(self):
        p = self.prefix
        # file name, arguments, variant, application started, desktop link, Run value
        cases = [
            ("QMZaVo@st.exe", [], "inst_standin_ss", True, True, True),
            ("QMZaVo@stt.exe", [], "inst_standin_ss", False, True, True),
            ("QMZaVo@st.exe", [], "inst_standin", False, True, True),
            ("QMZaVo@stt@dto@dtc.exe", [], "inst_standin_ss", False, False, True),
            ("QMZaVo@stt@swc.exe", [], "inst_standin_ss", False, True, False),
            ("QMZaVoSetup.exe", ["/s"], "inst_standin_ss", False, True, True),
            ("QMZaVoSetup.exe", ["-s"], "inst_standin_ss", False, True, True),
        ]
        for file_name, args, variant, started, desktop, run_value in cases:
            with self.subTest(file_name=file_name, args=args, variant=variant):
                self.clean()
                # A Run value of an earlier install, which "@swc" removes.
                p.reg_add(RUN_KEY, "QMZavo", "REG_SZ", "earlier")
                silent = [] if variant == "inst_standin_ss" else ["/InstallSlience", "true"]
                run = p.install(*silent, *args, file_name=file_name, variant=variant)
                self.assertEqual(run.exit_code, 0, run.output)
                self.assertFalse(run.timed_out)
                folder = p.program_files() + DEFAULT_FOLDER
                self.assertTrue(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))
                for _ in range(50):
                    if not started or any(c.startswith("QMZaVo.exe started") for c in p.calls()):
                        break
                    time.sleep(0.1)
                self.assertEqual(any(c.startswith("QMZaVo.exe started") for c in p.calls()), started)
                self.assertEqual(os.path.exists(p.linux(p.desktop() + "\\QumoZaVo.lnk")), desktop)
                self.assertEqual(p.reg(RUN_KEY, "QMZavo") is not None, run_value)
                p.wine("taskkill", "/f", "/im", "QMZaVo.exe")

    def test_unusable_folders_are_refused(self):
        p = self.prefix
        long_path = "C:\\" + "\\".join(["a" * 49] * 6)
        for folder in ("C:\\", "C:\\windows", p.program_files(), "C:\\users", "C:\\users\\" + p.user,
                       p.desktop(), long_path, 'C:\\Apps\\"quoted"', "Apps\\Relative", "C:\\Apps\\..\\windows"):
            with self.subTest(folder=folder):
                self.clean()
                installer = p.installer()
                before = sorted(os.listdir(p.c()))
                run = p.run(installer, "-path=" + folder, "/InstallSlience", "true")
                self.assertEqual(run.exit_code, 0, run.output)
                self.assertFalse(run.timed_out)
                self.assertTrue(run.traced_part("install folder refused"), run.output)
                self.assertFalse(p.key_exists(UNINSTALL_KEY))
                self.assertEqual(sorted(os.listdir(p.c())), before)
                self.assertFalse(os.path.exists(p.linux("C:\\Apps\\Relative")))


class InteractiveRefusal(InstallTestCase):
    def test_unusable_folder_in_an_interactive_run_is_explained(self):
        p = self.prefix
        scripts = os.path.join(BUILD, "scripts")
        runner = winpath(os.path.join(BUILD, "scriptrunner", "qelscript.exe"))
        driver = winpath(os.path.join(ROOT, "tests", "e2e", "before_install.lua"))
        run = p.run(runner, driver, winpath(os.path.join(scripts, "GLOBAL_VAR.LUAC")),
                    winpath(os.path.join(scripts, "INSTSCRIPT.LUAC")), "C:\\windows", answer=1)
        self.assertEqual(run.exit_code, 0, run.output)
        self.assertEqual(run.box_caption, "QumoZaVo - 安装")
        self.assertEqual(run.box_text, "不能安装到此文件夹：")
        self.assertIn("C:\\windows\n请为 QumoZaVo 选择一个单独的文件夹。", run.output)
        self.assertNotIn("folder accepted", run.output)


class RunningApplication(InstallTestCase):
    def test_running_application_is_ended_and_replaced(self):
        p = self.prefix
        p.install("/InstallSlience", "true")
        folder = p.program_files() + DEFAULT_FOLDER
        app = p.start(folder + "\\QMZaVo.exe")
        for _ in range(100):
            if any(c.startswith("QMZaVo.exe started") for c in p.calls()):
                break
            time.sleep(0.1)
        p.forget_calls()
        run = p.install("/InstallSlience", "true")
        self.assertEqual(run.exit_code, 0, run.output)
        self.assertIsNone(run.box_text)
        self.assertEqual(app.wait(timeout=30), 0, "the application was asked to close")
        self.assertTrue(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))


class LockedPayloadFile(InstallTestCase):
    def lock(self, path):
        """Holds a file open the way a loaded program image is: no writing, renaming allowed."""
        return self.prefix.start(winpath(os.path.join(BUILD, "tests", "testtools", "filelocker.exe")), "--share-delete",
                                 path, "60000")

    def check_locked(self, folder, aside_folder):
        p = self.prefix
        p.install("/InstallSlience", "true", "-path=" + folder)
        locker = self.lock(folder + "\\udp_pemo.dll")
        time.sleep(1.5)
        try:
            run = p.install("/InstallSlience", "true", "-path=" + folder)
        finally:
            locker.kill()
            locker.wait()
        self.assertEqual(run.exit_code, 0, run.output)
        self.assertTrue(run.traced_part("udp_pemo.dll"), run.output)
        self.assertTrue(run.traced("UnCompress successful.\r\n") or run.traced_part("UnCompress successful."))
        pending = p.pending_renames()
        self.assertIn(aside_folder.lower(), pending.lower(), pending)
        return run

    def test_locked_file_moved_to_the_temporary_folder(self):
        p = self.prefix
        self.check_locked(r"C:\Apps\Q", "C:\\users\\%s\\Temp\\JsZ" % p.user)

    def test_locked_file_on_a_second_drive_goes_beside_the_install_folder(self):
        p = self.prefix
        second = os.path.join(p.dir, "second-drive")
        os.makedirs(second)
        os.symlink(second, os.path.join(p.dir, "dosdevices", "d:"))
        self.check_locked(r"D:\Apps\Q", r"D:\Apps\del_reboot\JsZ")
        # The folder goes at the end; while the moved file is still held, at the next restart.
        self.assertTrue(not os.path.exists(os.path.join(second, "Apps", "del_reboot")) or
                        "d:\\apps\\del_reboot\\0" in p.pending_renames().lower())


class UnsupportedAndDamaged(InstallTestCase):
    def test_damaged_payload(self):
        p = self.prefix
        run = p.install("/InstallSlience", "true", variant="inst_standin_damaged", answer=1)
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.box_text, "释放文件时出现错误，安装程序将终止！")
        self.assertEqual(run.box_caption, "QumoZaVo - 安装")
        self.assertFalse(p.key_exists(PRODUCT_KEY))
        self.assertFalse(p.key_exists(UNINSTALL_KEY))

    def test_unwritable_install_folder(self):
        p = self.prefix
        os.makedirs(p.linux(r"C:\Apps"))
        with open(p.linux(r"C:\Apps\blocker"), "w") as f:
            f.write("a file where the install folder's parent should be")
        run = p.install("/InstallSlience", "true", r"-path=C:\Apps\blocker\Q", answer=1)
        self.assertEqual(run.exit_code, 0)
        self.assertTrue(run.traced_part(r"Lua_CreateDirectory, Description:C:\Apps\blocker\Q it's not exists!"), run.output)
        self.assertEqual(run.box_text, "释放文件时出现错误，安装程序将终止！")
        self.assertFalse(p.key_exists(PRODUCT_KEY))
        self.assertEqual(os.listdir(p.linux(r"C:\Apps")), ["blocker"])

    def test_missing_helper_and_statistics_libraries(self):
        p = self.prefix
        run = p.install("/InstallSlience", "true", variant="inst_standin_bare", answer=1)
        self.assertEqual(run.exit_code, 0)
        folder = p.program_files() + DEFAULT_FOLDER
        self.assertEqual(run.box_text, "LoadLibrary %s\\pemostat.dll failed" % folder)
        self.assertIn("\n      <call stack>\n", run.output)
        self.assertEqual(run.box_caption, ":-( 杯具，脚本执行时发生错误")
        self.assertReg(UNINSTALL_KEY, "InstallLocation", "REG_SZ", folder)
        self.assertReg(RUN_KEY, "QMZavo", "REG_SZ", '"%s\\QMZavo.exe" /startup system' % folder)
        self.assertTrue(os.path.exists(p.linux(p.start_menu() + "\\QumoZaVo\\QumoZaVo.lnk")))
        self.assertTrue(run.traced_part("func_helper.dll not loaded"))


class WindowsXP(InstallTestCase):
    kind = "winxp"

    def test_unsupported_windows(self):
        p = self.prefix
        run = p.install("/InstallSlience", "true", answer=1)
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.box_text, "QumoZaVo 目前只支持WIN7和更新的Windows操作系统！")
        self.assertFalse(p.key_exists(PRODUCT_KEY))
        self.assertFalse(os.path.exists(p.linux(r"C:\Program Files (x86)\Corvalt")))


class Uninstall(InstallTestCase):
    def uninstall(self, folder, *switches):
        """Runs the uninstaller the way the product's would run: a copy outside the install folder."""
        p = self.prefix
        runner = r"C:\uninst-run\Uninstall.exe"
        os.makedirs(p.linux(r"C:\uninst-run"), exist_ok=True)
        if not os.path.exists(p.linux(runner)):
            shutil.copyfile(p.linux(folder + "\\Uninstall.exe"), p.linux(runner))
        driver = winpath(os.path.join(ROOT, "tests", "e2e", "uninstall_driver.lua"))
        return p.run(runner, driver, folder, *switches)

    def test_uninstall_round_trip(self):
        p = self.prefix
        folder = p.program_files() + DEFAULT_FOLDER
        self.assertEqual(p.install("/InstallSlience", "true").exit_code, 0)
        app = p.start(folder + "\\QMZaVo.exe")
        data = p.linux(p.local_appdata() + r"\Corvalt\QMZaVo\list.dat")
        for _ in range(100):
            if os.path.exists(data):
                break
            time.sleep(0.1)
        p.forget_calls()
        run = self.uninstall(folder, "/S", "/ClearUserData", "/ReasonID=3", r'/Contact=a b\r\n"c')
        self.assertEqual(run.exit_code, 0, run.output)
        self.assertEqual(app.wait(timeout=30), 0)
        self.assertFalse(os.path.exists(p.linux(folder)), os.listdir(p.linux(folder)) if os.path.exists(p.linux(folder)) else "")
        self.assertFalse(os.path.exists(p.linux(p.desktop() + "\\QumoZaVo.lnk")))
        self.assertFalse(os.path.exists(p.linux(p.start_menu() + "\\QumoZaVo")))
        for key in (PRODUCT_KEY, USER_KEY, UNINSTALL_KEY):
            self.assertFalse(p.key_exists(key), key)
        self.assertIsNotNone(p.reg(RUN_KEY, "QMZavo"), "the Run value stays")
        self.assertFalse(os.path.exists(os.path.dirname(data)))
        calls = [c for c in p.calls() if c.startswith("stat_")]
        self.assertEqual(calls, [
            "stat_init()", "stat_level(2)", "stat_unionid(4400)", "stat_appid(111)", "stat_install_addr(127.0.0.1,8100)",
            "stat_version_ex(3,2,1,12)", "stat_install(2)", "stat_http_post(http://127.0.0.1:8080/api/UnInstallStat,(null),0)",
            'stat_http_post(http://127.0.0.1:8080/api/v1/feedback/add,{"come_from":32772, "content_ids":"3", '
            '"uninstsuggest":"nil","contact":"ab\\"c"},%d)' % len('{"come_from":32772, "content_ids":"3", '
                                                                 '"uninstsuggest":"nil","contact":"ab\\"c"}'),
            "stat_close(50)"])

    def test_user_data_stays_without_clear_user_data(self):
        p = self.prefix
        folder = p.program_files() + DEFAULT_FOLDER
        p.install("/InstallSlience", "true")
        data = p.linux(p.local_appdata() + r"\Corvalt\QMZaVo")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "list.dat"), "w") as f:
            f.write("my list")
        run = self.uninstall(folder, "/S")
        self.assertEqual(run.exit_code, 0, run.output)
        self.assertTrue(os.path.exists(os.path.join(data, "list.dat")))
        self.assertFalse(os.path.exists(p.linux(folder + "\\QMZaVo.exe")))
        self.assertFalse(any(c.startswith("stat_http_post(http://127.0.0.1:8080/api/v1") for c in p.calls()),
                         "no feedback without contact or reason")

    def test_install_location_at_a_drive_root_or_profile_deletes_nothing(self):
        p = self.prefix
        folder = p.program_files() + DEFAULT_FOLDER
        p.install("/InstallSlience", "true")
        os.makedirs(p.linux(r"C:\uninst-run"))
        shutil.copyfile(p.linux(folder + "\\Uninstall.exe"), p.linux(r"C:\uninst-run\Uninstall.exe"))
        for location in ("C:\\", "C:\\users\\" + p.user):
            with self.subTest(location=location):
                p.reg_add(UNINSTALL_KEY, "InstallLocation", "REG_SZ", location)
                before = sorted(os.listdir(p.linux(location)))
                run = self.uninstall(folder, "/S", "/InstallPath=" + location)
                self.assertEqual(run.exit_code, 0, run.output)
                self.assertTrue(run.traced_part("install folder refused"), run.output)
                self.assertEqual(sorted(os.listdir(p.linux(location))), before)
                self.assertNotIn(location.lower(), p.pending_renames().lower().split("\x00"))


class Collector:
    """tools/stat-collector.py on free loopback ports, writing what it receives to a file."""

    def __init__(self, folder):
        self.out = os.path.join(folder, "reports.jsonl")
        port_file = os.path.join(folder, "ports.json")
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "stat-collector.py"), "--udp-port", "0",
                                         "--http-port", "0", "--out", self.out, "--port-file", port_file],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.1)
        with open(port_file) as f:
            ports = json.load(f)
        self.udp_port, self.http_port = ports["udp"][0], ports["http"]

    def reports(self):
        if not os.path.exists(self.out):
            return []
        with open(self.out) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, predicate, seconds=30):
        for _ in range(int(seconds * 10)):
            found = [r for r in self.reports() if predicate(r)]
            if found:
                return found
            time.sleep(0.1)
        return []

    def close(self):
        self.process.terminate()
        self.process.wait()


class ShippedProduct(InstallTestCase):
    """The shipped installer with the real product, its statistics going to a local collector."""

    def setUp(self):
        if not os.path.exists(os.path.join(BUILD, "payload", "APP.7Z")):
            self.skipTest("the build has no product payload")
        super().setUp()
        self.collector = Collector(self.prefix.dir)

    def tearDown(self):
        self.collector.close()
        super().tearDown()

    def shipped_installer(self):
        """A copy of QMZaVoSetup.exe whose configuration points the statistics at the collector."""
        p = self.prefix
        with open(os.path.join(BUILD, "scripts", "global_var.lua"), encoding="utf-8") as f:
            config = f.read()
        config = config.replace("global_udp_un_install_port = 8100", "global_udp_un_install_port = %d" % self.collector.udp_port)
        config = config.replace("http://127.0.0.1:8080/api/", "http://127.0.0.1:%d/api/" % self.collector.http_port)
        self.config = config.encode("utf-8")
        config_path = os.path.join(p.dir, "global_var_test.lua")
        with open(config_path, "wb") as f:
            f.write(self.config)
        os.makedirs(p.c("setup"), exist_ok=True)
        shutil.copyfile(os.path.join(BUILD, "installer", "QMZaVoSetup.exe"), p.c("setup", "QMZaVoSetup.exe"))
        tool = winpath(os.path.join(BUILD, "tests", "testtools", "resupdate.exe"))
        result = p.wine(tool, r"C:\setup\QMZaVoSetup.exe", "LUA", "GLOBAL_VAR.LUAC", winpath(config_path))
        self.assertEqual(result.returncode, 0, result.stderr)
        return r"C:\setup\QMZaVoSetup.exe"

    def test_shipped_install_and_uninstall(self):
        p = self.prefix
        folder = p.program_files() + DEFAULT_FOLDER
        run = p.run(self.shipped_installer(), "/InstallSlience", "true")
        self.assertEqual(run.exit_code, 0, run.output)
        installed = sorted(os.listdir(p.linux(folder)))
        for name in PAYLOAD_FILES + ["Uninst.dar0", "Uninst.dar1"]:
            self.assertIn(name, installed)
        with open(p.linux(folder + "\\Uninst.dar0"), "rb") as f:
            self.assertEqual(f.read(), self.config)
        with open(p.linux(folder + "\\Uninst.dar1"), "rb") as f:
            self.assertEqual(f.read(), resource_bytes("UNINSTSCRIPT.LUAC"))
        self.assertReg(UNINSTALL_KEY, "InstallLocation", "REG_SZ", folder)
        self.assertReg(RUN_KEY, "QMZavo", "REG_SZ", '"%s\\QMZavo.exe" /startup system' % folder)
        self.assertEqual(p.shortcut(p.desktop() + "\\QumoZaVo.lnk")[0], folder + "\\QMZaVo.exe")
        udp = self.collector.wait_for(lambda r: r["transport"] == "udp" and r["message"]["kind"] == "install")
        self.assertTrue(udp, self.collector.reports())
        self.assertEqual((udp[0]["message"]["install_kind"], udp[0]["message"]["union_id"], udp[0]["message"]["version"]),
                         (1, 4400, "3.2.1.12"))
        self.assertTrue(self.collector.wait_for(lambda r: r.get("path") == "/api/InstallStat"))

        app = p.start(folder + "\\QMZaVo.exe")
        time.sleep(3)
        run = p.run(folder + "\\Uninstall.exe", "/S", "/ClearUserData", "/ReasonID=3", "/Contact=a b\r\nc")
        self.assertEqual(run.exit_code, 0, run.output)
        feedback = self.collector.wait_for(lambda r: r.get("path") == "/api/v1/feedback/add", seconds=60)
        self.assertTrue(feedback, self.collector.reports())
        self.assertEqual(json.loads(feedback[0]["message"]["text"]),
                         {"come_from": 32772, "content_ids": "3", "uninstsuggest": "nil", "contact": "abc"})
        self.assertTrue(self.collector.wait_for(lambda r: r.get("path") == "/api/UnInstallStat"))
        self.assertEqual(app.wait(timeout=60), 0)
        for _ in range(300):
            if not os.path.exists(p.linux(folder)):
                break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(p.linux(folder)))
        for key in (PRODUCT_KEY, USER_KEY, UNINSTALL_KEY):
            self.assertFalse(p.key_exists(key), key)
        self.assertIsNotNone(p.reg(RUN_KEY, "QMZavo"), "the Run value stays")
        self.assertFalse(os.path.exists(p.linux(p.start_menu() + "\\QumoZaVo")))


class Reproducible(unittest.TestCase):
    def test_payload_built_twice_is_identical(self):
        folder = os.path.join(BUILD, "tests", "scripts")
        with open(os.path.join(folder, "standin.7z"), "rb") as a, open(os.path.join(folder, "standin-again.7z"), "rb") as b:
            first, second = a.read(), b.read()
        self.assertGreater(len(first), 1000)
        self.assertEqual(first, second)


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--list", action="store_true")
    args, rest = parser.parse_known_args()
    if args.list:
        suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
        def walk(s):
            for t in s:
                if isinstance(t, unittest.TestSuite):
                    yield from walk(t)
                else:
                    yield t.id().replace("__main__.", "")
        for name in sorted(set(walk(suite))):
            print(name)
        return
    BUILD = os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
