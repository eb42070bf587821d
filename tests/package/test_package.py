"""The Debian package as scripts/package.sh makes it, for a real service host and for the
stand-in: what it holds, what it depends on (read from the binaries), that its desktop files
validate, and that the stand-in's certificate goes only into the stand-in's package.

PELMORA_BUILD_DIR names the build folder whose package/ subfolder the packages are built in."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REAL_HOST = "pelmora.example"
APP_ID = "com.pelmora.desktop"
# The hicolor folders launchers look in, the configured icon list's sizes (32, 128 and 128 at
# twice the scale) among them, with the size in pixels each picture must have.
ICONS = {"16x16": 16, "24x24": 24, "32x32": 32, "48x48": 48, "64x64": 64, "128x128": 128,
         "256x256": 256, "512x512": 512, "128x128@2": 256}


def project_setting(name):
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    if name == "VERSION":
        return re.search(r"project\(pelmora VERSION ([0-9.]+)", text).group(1)
    return re.search(r'set\(%s "([^"]*)"\)' % name, text).group(1)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


class Package:
    """One package, built once and unpacked."""

    def __init__(self, host):
        out = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), host],
                             capture_output=True, text=True, timeout=1800)
        if out.returncode != 0:
            raise AssertionError("package.sh %s failed:\n%s" % (host, out.stderr[-4000:]))
        self.path = out.stdout.strip().splitlines()[-1]
        self.dir = tempfile.TemporaryDirectory()
        subprocess.run(["dpkg-deb", "-x", self.path, self.dir.name], check=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.path, name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def file(self, path):
        return os.path.join(self.dir.name, path.lstrip("/"))

    def files_containing(self, needle):
        found = []
        for folder, _, names in os.walk(self.dir.name):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(os.path.relpath(path, self.dir.name))
        return found


class RealHostPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = Package(REAL_HOST)
        cls.addClassCleanup(cls.package.dir.cleanup)

    def test_named_and_described_from_the_configuration(self):
        name = project_setting("PELMORA_PACKAGE_NAME")
        version = project_setting("VERSION")
        self.assertEqual(os.path.basename(self.package.path), "%s_%s_amd64.deb" % (name, version))
        self.assertEqual(self.package.field("Package"), name)
        self.assertEqual(self.package.field("Version"), version)
        description = self.package.field("Description").splitlines()
        self.assertEqual(description[0], project_setting("PELMORA_PACKAGE_DESCRIPTION"))
        self.assertGreater(len(description), 1, "a longer text follows the summary")
        for line in description[1:]:
            self.assertLessEqual(len(line.strip()), 80, line)

    def test_binaries_carry_no_compiler_signatures(self):
        for path in ("/usr/bin/pelmora",
                     "/usr/lib/pelmora/web-extension/libpelmora_web_extension.so"):
            out = subprocess.run(["readelf", "-S", "-W", self.package.file(path)],
                                 capture_output=True, text=True, check=True)
            self.assertNotIn(" .comment ", out.stdout, path)
            self.assertNotIn(" .symtab ", out.stdout, "stripped: " + path)

    def test_dependencies_are_read_from_the_binaries(self):
        depends = [d.strip().split(" ")[0] for d in self.package.field("Depends").split(",")]
        # The engine, the toolkit and the URL library are linked by the executable; libc by all.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libboost-url1.81.0", "libc6"):
            self.assertIn(library, depends)

    def test_holds_the_programs_and_the_desktop_files(self):
        for path in ("/usr/bin/pelmora",
                     "/usr/lib/pelmora/web-extension/libpelmora_web_extension.so",
                     "/usr/share/applications/%s.desktop" % APP_ID,
                     "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                     "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID):
            self.assertTrue(os.path.isfile(self.package.file(path)), path)
        self.assertTrue(os.access(self.package.file("/usr/bin/pelmora"), os.X_OK))

    def test_a_manual_page_in_spanish_that_man_reads_without_complaint(self):
        page = self.package.file("/usr/share/man/man1/pelmora.1.gz")
        out = subprocess.run(["man", "-l", "--warnings", "-E", "UTF-8", page],
                             capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        for heading in ("NOMBRE", "SINOPSIS", "DESCRIPCIÓN", "OPCIONES", "ARCHIVOS", "ENTORNO",
                        "INFORMAR DE UN PROBLEMA"):
            self.assertIn(heading, out.stdout)
        # Built for this package's host, with the address to report to.
        self.assertIn("https://" + REAL_HOST, out.stdout)
        self.assertIn("soporte@" + REAL_HOST, out.stdout)

    def test_a_changelog_that_debians_tools_read_for_this_version(self):
        changelog = self.package.file("/usr/share/doc/pelmora/changelog.gz")
        out = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Version"],
                             input=subprocess.run(["gzip", "-dc", changelog], check=True,
                                                  capture_output=True).stdout,
                             capture_output=True, check=True)
        self.assertEqual(out.stdout.decode().strip(), self.package.field("Version"))

    def test_icons_at_the_usual_sizes(self):
        for folder, pixels in ICONS.items():
            with self.subTest(folder=folder):
                path = self.package.file("/usr/share/icons/hicolor/%s/apps/%s.png"
                                         % (folder, APP_ID))
                self.assertEqual(png_size(path), (pixels, pixels))

    def test_desktop_files_validate(self):
        entry = self.package.file("/usr/share/applications/%s.desktop" % APP_ID)
        out = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual((fields["Exec"], fields["Icon"]), ("pelmora", APP_ID))
        metainfo = self.package.file("/usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        out = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_both_binaries_are_hardened(self):
        # What hardening-check can find in a binary of this machine; control-flow integrity it
        # cannot, as Debian 12's start files carry no mark of it (see the README), and
        # fortification only where a call's size is known when it is compiled.
        expected = {"/usr/bin/pelmora": ("Position Independent Executable", "Stack protected",
                                         "Fortify Source functions", "Read-only relocations",
                                         "Immediate binding"),
                    "/usr/lib/pelmora/web-extension/libpelmora_web_extension.so": (
                        "Stack protected", "Read-only relocations", "Immediate binding")}
        for path, protections in expected.items():
            out = subprocess.run(["hardening-check", self.package.file(path)],
                                 capture_output=True, text=True)
            found = dict(line.strip().split(": ", 1) for line in out.stdout.splitlines()[1:]
                         if ": " in line)
            for protection in protections:
                with self.subTest(binary=path, protection=protection):
                    self.assertTrue(found.get(protection, "").startswith("yes"),
                                    out.stdout)

    def test_debians_checker_finds_nothing(self):
        # Every tag lintian can give, pedantic and informational ones (the hardening notes are
        # among those) included, fails the test; an override hides a tag, so the overrides
        # themselves are held to the one intended finding.
        out = subprocess.run(["lintian", "--pedantic", "--display-info", "--no-cfg",
                              "--fail-on", "error,warning,info,pedantic", self.package.path],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual((out.returncode, out.stdout), (0, ""), out.stderr)
        with open(self.package.file("/usr/share/lintian/overrides/pelmora"),
                  encoding="utf-8") as f:
            overrides = [line for line in f.read().splitlines()
                         if line.strip() and not line.startswith("#")]
        self.assertEqual(overrides, ["pelmora: description-starts-with-package-name"])

    def test_a_machine_readable_copyright_for_this_host(self):
        with open(self.package.file("/usr/share/doc/pelmora/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/\n"))
        self.assertIn("Source: https://%s\n" % REAL_HOST, text)
        self.assertIn("Files: third_party/tl-expected/*\nCopyright: 2017 Sy Brand\n"
                      "License: CC0-1.0\n", text)
        self.assertNotRegex(text, r"@[A-Z_]+@")

    def test_the_service_host_is_built_in_and_no_certificate_is(self):
        self.assertIn("usr/bin/pelmora", self.package.files_containing(
            ("https://" + REAL_HOST).encode()))
        self.assertEqual(self.package.files_containing(b"-----BEGIN CERTIFICATE"), [])


class StandInPackageTest(unittest.TestCase):
    def test_only_the_stand_ins_package_trusts_its_certificate(self):
        package = Package("localhost")
        self.addCleanup(package.dir.cleanup)
        with open(os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(ROOT, "build")),
                               "stand-in", "cert.pem"), "rb") as f:
            body = f.read().splitlines()[1]  # the first line of the certificate's own data
        self.assertEqual(package.files_containing(body), ["usr/bin/pelmora"])


class ReleaseBuildTest(unittest.TestCase):
    """A release build, the kind that is packaged and handed out, refuses an extra certificate
    at configure time; a test build takes it."""

    def configure(self, build_type):
        cert = os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(ROOT, "build")),
                            "stand-in", "cert.pem")
        with tempfile.TemporaryDirectory() as tree:
            return subprocess.run(
                ["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=" + build_type,
                 "-DBUILD_TESTING=OFF", "-DPELMORA_TRUST_CERT=" + cert],
                capture_output=True, text=True, timeout=300)

    def test_an_extra_certificate_only_in_a_test_build(self):
        for build_type, refused in (("Release", True), ("MinSizeRel", True),
                                    ("RelWithDebInfo", False), ("Debug", False)):
            with self.subTest(build_type=build_type):
                out = self.configure(build_type)
                self.assertEqual(out.returncode != 0, refused, out.stderr[-2000:])
                if refused:
                    self.assertIn("PELMORA_TRUST_CERT is for test and demo builds only",
                                  out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
