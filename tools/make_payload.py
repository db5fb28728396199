#!/usr/bin/python3
"""Builds the engine payload ("libfile823.obj") and the font archive ("font.obj")
from what Debian installed: the interpreter's standard library, the Ren'Py engine
and its Python dependencies.

The payload is extracted over the engine root at every game start, so it is
stored, not deflated: extraction is then a copy, and the interpreter imports the
sourceless .pyc files directly.

    make_payload.py --out DIR [--bridge-python DIR] [--builtin-table FILE]
"""

import argparse
import importlib.util
import marshal
import os
import subprocess
import sys
import sysconfig
import zipfile


ENGINE_BASE = "/usr/share/games/renpy"
DIST_PACKAGES = "/usr/lib/python3/dist-packages"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

PY = "python%d.%d" % sys.version_info[:2]
LIB = "lib/" + PY
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

# Folders of the standard library that the engine never imports.
STDLIB_SKIP = {"__pycache__", "site-packages", "dist-packages", "test", "tests", "idle_test",
               "idlelib", "ensurepip", "turtledemo", "lib2to3", "tkinter", "venv",
               "lib-dynload"}

FIX_OLD = """    if 'col_offset' in node._attributes:
        if not hasattr(node, 'col_offset'):
            node.col_offset = col_offset
        else:
            col_offset = node.col_offset
"""
# Python 3.11 rejects nodes whose end line lies before their start line.
FIX_NEW = FIX_OLD + """    if 'end_lineno' in node._attributes:
        if getattr(node, 'end_lineno', None) is None or node.end_lineno < node.lineno:
            node.end_lineno = node.lineno
            if getattr(node, 'end_col_offset', None) is not None and node.end_col_offset < node.col_offset:
                node.end_col_offset = node.col_offset
"""

# Debian's engine never writes a compiled script; the phone build writes one
# beside its source whenever the game folder is writable.
RPYC_OLD = """            pickle_data_after_static_transforms = dumps((data, stmts))

            self.loaded_rpy = True
"""
RPYC_NEW = """            pickle_data_after_static_transforms = dumps((data, stmts))

            # The compiled script beside its source keeps the statements' names,
            # which saves refer to, for the next start, and spares it the
            # compilation. It takes its name only once it is whole; a folder that
            # cannot be written goes on without it.
            tmpfn = rpycfn + ".tmp"
            try:
                with open(fullfn, "rb") as sourcef:
                    source_digest = hashlib.md5(sourcef.read()).digest()
                with open(tmpfn, "wb") as tmpf:
                    self.write_rpyc_header(tmpf)
                    self.write_rpyc_data(tmpf, 1, pickle_data_before_static_transforms)
                    self.write_rpyc_data(tmpf, 2, pickle_data_after_static_transforms)
                    self.write_rpyc_md5(tmpf, source_digest)
                os.replace(tmpfn, rpycfn)
            except OSError as e:
                renpy.display.log.write("Could not write %s: %s", rpycfn, e)
                try:
                    os.unlink(tmpfn)
                except OSError:
                    pass

            self.loaded_rpy = True
"""

# Exact-text mends of the engine's modules: (module, old, new, what is missing
# when the text has gone, what the build says it mended).
MENDS = [
    ("renpy/python.py", FIX_OLD, FIX_NEW, "the expected fix_missing_locations",
     "fix_missing_locations for Python %d.%d (end_lineno)" % sys.version_info[:2]),
    ("renpy/script.py", RPYC_OLD, RPYC_NEW, "the expected end of load_file's compilation of a .rpy",
     "load_file writes each compiled script beside its source (.rpyc, through a temporary file)"),
]

BASE_DIR_OLD = '    renpy_base = "/usr/share/games/renpy"\n'
BASE_DIR_NEW = '    renpy_base = os.path.dirname(os.path.realpath(sys.argv[0]))\n'

MAIN_SCRIPT = '''\
# The engine root's main script: makes the dotted built-in modules importable,
# then runs the engine's own main script from the same folder.
import importlib.machinery
import os
import runpy
import sys


class DottedBuiltinFinder:
    """The interpreter's built-in importer answers only lookups without a package
    path, so a built-in named "package.module" is never found as a submodule.
    This finder answers those lookups."""

    names = frozenset(n for n in sys.builtin_module_names if "." in n)

    @classmethod
    def find_spec(cls, fullname, path=None, target=None):
        if fullname in cls.names:
            return importlib.machinery.ModuleSpec(fullname, importlib.machinery.BuiltinImporter, origin="built-in")
        return None


sys.meta_path.insert(0, DottedBuiltinFinder)

if __name__ == "__main__":
    base = os.path.dirname(os.path.realpath(sys.argv[0]))
    if base not in sys.path:
        sys.path.insert(0, base)
    engine_script = os.path.join(base, "renpy.py")
    sys.argv[0] = engine_script
    # On a phone the engine keeps its saves and persistent data in Documents,
    # which every game of this application shares: each game keeps its own in
    # its engine root's save folder instead. A --savedir given by the user
    # comes later on the line and wins.
    if os.environ.get("RENPY_PLATFORM", "").startswith("ios"):
        sys.argv[1:1] = ["--savedir", os.path.join(base, "game", "saves")]
    runpy.run_path(engine_script, run_name="__main__")
'''


class Payload:
    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_STORED)
        self.names = set()
        self.compiled = 0
        self.failed = []

    def _info(self, name, mtime, mode):
        info = zipfile.ZipInfo(name, date_time=_date_time(mtime))
        info.create_system = 3
        info.external_attr = (mode & 0xFFFF) << 16
        if name.endswith("/"):
            info.external_attr |= 0x10
        info.compress_type = zipfile.ZIP_STORED
        return info

    def folder(self, name, mtime):
        name = name.rstrip("/") + "/"
        if name in self.names:
            return
        parent = os.path.dirname(name.rstrip("/"))
        if parent:
            self.folder(parent, mtime)
        self.names.add(name)
        self.zip.writestr(self._info(name, mtime, 0o40755), b"")

    def data(self, name, data, mtime, mode=0o644):
        parent = os.path.dirname(name)
        if parent:
            self.folder(parent, mtime)
        if name in self.names:
            return
        self.names.add(name)
        self.zip.writestr(self._info(name, mtime, 0o100000 | (mode & 0o777)), data)

    def file(self, name, src):
        st = os.stat(src)  # follows links: the payload holds no links
        with open(src, "rb") as f:
            self.data(name, f.read(), st.st_mtime, st.st_mode)

    def module(self, name, src, source=None):
        """A sourceless .pyc for a .py file, under name with ".pyc"."""
        st = os.stat(src)
        if source is None:
            with open(src, "rb") as f:
                source = f.read()
        try:
            code = compile(source, name, "exec", dont_inherit=True)
        except SyntaxError as e:
            self.failed.append("%s: %s" % (src, e))
            return
        pyc = bytearray(importlib.util.MAGIC_NUMBER)
        pyc += (0).to_bytes(4, "little")
        pyc += (int(st.st_mtime) & 0xFFFFFFFF).to_bytes(4, "little")
        pyc += (len(source) & 0xFFFFFFFF).to_bytes(4, "little")
        pyc += marshal.dumps(code)
        self.compiled += 1
        self.data(name[:-3] + ".pyc", bytes(pyc), st.st_mtime)

    def tree(self, dest, src, skip=(), modules=True, keep=lambda rel: True):
        for root, dirs, files in os.walk(src, followlinks=True):
            dirs[:] = sorted(d for d in dirs if d not in skip and d != "__pycache__")
            rel_root = os.path.relpath(root, src)
            for f in sorted(files):
                rel = os.path.normpath(os.path.join(rel_root, f))
                if not keep(rel):
                    continue
                path = os.path.join(root, f)
                name = dest + "/" + rel
                if modules and f.endswith(".py"):
                    self.module(name, path)
                elif f.endswith(".pyc"):
                    continue
                else:
                    self.file(name, path)

    def close(self):
        self.zip.close()


def _date_time(mtime):
    import time
    t = time.localtime(max(mtime, 315532800))
    return t[:6]


def package_files(package):
    out = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if os.path.isfile(p)]


def module_name_of_extension(path):
    rel = os.path.relpath(path, DIST_PACKAGES)
    assert rel.endswith(EXT_SUFFIX), rel
    return rel[: -len(EXT_SUFFIX)].replace("/", ".")


def add_dist_packages(payload, packages):
    """Python files of Debian packages go directly into lib/pythonX.Y: Debian's
    site module adds "dist-packages", not the "site-packages" of this layout."""
    for package in packages:
        for path in package_files(package):
            if not path.startswith(DIST_PACKAGES + "/") or ".egg-info" in path or "__pycache__" in path:
                continue
            rel = os.path.relpath(path, DIST_PACKAGES)
            if path.endswith(".py"):
                payload.module(LIB + "/" + rel, path)
            elif not path.endswith(".so"):
                payload.file(LIB + "/" + rel, path)


def add_extensions(payload, packages, builtins):
    """The engine's compiled modules that are not built in."""
    added = []
    for package in packages:
        for path in package_files(package):
            if not path.endswith(".so") or not path.startswith(DIST_PACKAGES + "/"):
                continue
            name = module_name_of_extension(path)
            if name in builtins:
                continue
            rel = os.path.relpath(path, DIST_PACKAGES)
            # The engine's own package lives in the engine root, pygame_sdl2 and
            # the top-level modules on the library path.
            dest = rel if name.startswith("renpy.") else LIB + "/" + rel
            payload.file(dest, path)
            added.append(name)
    return added


def engine_python(payload):
    # The engine package: its Python files and its "common" folder.
    def keep(rel):
        return not rel.endswith((".pyx", ".pxd", ".pxi"))

    mends = {m[0]: m for m in MENDS}
    mended = []
    src_root = os.path.join(ENGINE_BASE, "renpy")
    for root, dirs, files in os.walk(src_root, followlinks=True):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for f in sorted(files):
            path = os.path.join(root, f)
            rel = os.path.relpath(path, ENGINE_BASE)
            if not keep(rel) or f.endswith(".pyc") or not os.path.exists(path):
                continue
            if rel in mends:
                _, old, new, expected, _ = mends[rel]
                with open(path, "rb") as fh:
                    text = fh.read().decode("utf-8")
                if old not in text:
                    sys.exit("make_payload: %s no longer has %s" % (rel, expected))
                payload.module(rel, path, text.replace(old, new, 1).encode("utf-8"))
                mended.append(rel)
            elif f.endswith(".py") and not rel.startswith("renpy/common/"):
                payload.module(rel, path)
            else:
                payload.file(rel, path)
    for rel, _, _, _, what in MENDS:
        if rel not in mended:
            sys.exit("make_payload: the engine has no %s to mend" % rel)
        print("make_payload: mended %s: %s" % (rel, what))

    # The engine's main script, taking its base folder from its own location.
    with open(os.path.join(ENGINE_BASE, "renpy.py"), encoding="utf-8") as fh:
        text = fh.read()
    if BASE_DIR_OLD not in text:
        sys.exit("make_payload: renpy.py no longer hard-codes its base folder as expected")
    st = os.stat(os.path.join(ENGINE_BASE, "renpy.py"))
    payload.data("renpy.py", text.replace(BASE_DIR_OLD, BASE_DIR_NEW, 1).encode("utf-8"), st.st_mtime, 0o755)
    print("make_payload: renpy.py takes its base folder from its own location")


def build_payload(path, bridge_python, builtins):
    stdlib = sysconfig.get_paths()["stdlib"]
    payload = Payload(path + ".tmp")
    # The standard library first: "lib/pythonX.Y/site.pyc" is what the boot probes.
    payload.tree(LIB, stdlib, skip=STDLIB_SKIP,
                 keep=lambda rel: not rel.startswith("config-") and rel not in ("LICENSE.txt", "EXTERNALLY-MANAGED"))
    dynload = os.path.join(stdlib, "lib-dynload")
    for f in sorted(os.listdir(dynload)):
        if f.endswith(".so"):
            payload.file(LIB + "/" + f, os.path.join(dynload, f))
    add_dist_packages(payload, ["python3-future", "python3-six", "python3-pygame-sdl2"])
    added = add_extensions(payload, ["python3-renpy", "python3-pygame-sdl2"], builtins)
    if bridge_python and os.path.isdir(bridge_python):
        payload.tree(LIB, bridge_python)
    engine_python(payload)
    payload.data("main.py", MAIN_SCRIPT.encode("utf-8"), os.stat(__file__).st_mtime)
    if LIB + "/site.pyc" not in payload.names:
        sys.exit("make_payload: the standard library has no site module")
    payload.close()
    os.replace(path + ".tmp", path)
    print("make_payload: %s: %d entries, %d modules compiled, compiled modules added: %s"
          % (os.path.basename(path), len(payload.names), payload.compiled, " ".join(added)))
    for f in payload.failed:
        print("make_payload: skipped (does not compile): " + f)


def build_font(path):
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        st = os.stat(FONT)
        info = zipfile.ZipInfo("DejaVuSans.ttf", date_time=_date_time(st.st_mtime))
        info.create_system = 3
        info.external_attr = (0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(FONT, "rb") as f:
            z.writestr(info, f.read())
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="folder for libfile823.obj and font.obj")
    ap.add_argument("--bridge-python", help="folder of the bridge's Python package(s)")
    # The compiled modules that the engine boot registers as built-ins; every
    # other compiled module of the engine goes into the payload beside its package.
    ap.add_argument("--builtins", required=True, help="the built-in table's module names, separated by blanks")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    build_payload(os.path.join(args.out, "libfile823.obj"), args.bridge_python, set(args.builtins.split()))
    build_font(os.path.join(args.out, "font.obj"))


if __name__ == "__main__":
    main()
