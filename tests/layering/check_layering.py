#!/usr/bin/env python3
"""Checks the layering from the build.

  check_layering.py exports LIBRARY LIST [--with TAG]...
      LIBRARY's exported symbols (nm -D --defined-only of a shared library,
      the default-visibility globals of a static one) are exactly the
      reviewed LIST, and every entry of LIST is declared as API (PM_API,
      APIENTRY or default visibility) in the headers its layer publishes.
  check_layering.py includes
      No source of a layer includes a header of a layer above it, nor a
      private header of another layer; no public header includes a private
      one; the program includes only platform/include and drixov.h.

Each failure is one line naming the symbol or the include; the status is 1
when there is any.
"""
import fnmatch
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Layer:
    def __init__(self, name, rank, sources, public, headers=(), declared_by=(), sees=None,
                 narrow=None):
        self.name = name
        self.rank = rank
        self.sources = sources          # directories (or files) of its own code
        self.public = public            # its include/ directories
        self.headers = list(headers)    # its headers in platform/include
        self.declared_by = list(declared_by)  # lower layers' headers that declare its API
        self.sees = sees  # the only headers it may include: platform/include and these layers'
        # {layer: [headers]}: of those layers, only these headers
        self.narrow = narrow or {}


# Bottom first, as the README's layout section orders them. The import stub
# stands between the program and the library it calls.
LAYERS = [
    Layer("doscalls", 0, ["platform/doscalls"], ["platform/doscalls/include"],
          ["os2def.h", "bsedos.h", "process.h", "pmres.h", "pmexports.h", "pmsettings.h"]),
    Layer("checks", 1, ["platform/checks"], ["platform/checks/include"]),
    Layer("display", 2, ["platform/display"], ["platform/display/include"]),
    # What the screen shows, judged after each compose; only the session
    # runs these checks.
    Layer("picture_checks", 3, ["platform/picture_checks"], ["platform/picture_checks/include"]),
    # What a session does with the machine; the display sees nothing of it.
    Layer("session", 4, ["platform/session"], ["platform/session/include"]),
    # Graphics and window services know nothing of the session nor of its
    # picture checks: the program links it, and it reads what it needs from
    # the layers below it.
    Layer("pmgpi", 5, ["platform/pmgpi"], ["platform/pmgpi/include"], ["pmgpi.h"],
          narrow={"picture_checks": [], "session": []}),
    Layer("pmwin", 6, ["platform/pmwin"], ["platform/pmwin/include"], ["pmwin.h", "os2.h"],
          narrow={"picture_checks": [], "session": []}),
    # A module's ordinal table is declared by the control program's pmexports.h.
    # The library reaches the adapter through its overlay port alone.
    Layer("drixov", 7, ["plugins/drixov/src"], ["plugins/drixov/include"],
          declared_by=["pmexports.h"],
          narrow={"display": ["display/overlay_port.h", "display/types.h"]}),
    Layer("drixov_import", 8, ["plugins/drixov/drixov_import.cpp"], []),
    # The program sees what a program of the platform sees: platform/include
    # and drixov.h.
    Layer("program", 9, ["drixovtest"], [], sees=["drixov"]),
]
PLATFORM_INCLUDE = os.path.join(ROOT, "platform/include")

# The library files of the layers.
LIBRARIES = {"libdoscalls.so": "doscalls", "libpmchecks.so": "checks",
             "libpmdisplay.so": "display", "libpmpicturechecks.a": "picture_checks",
             "libpmsession.so": "session", "libpmgpi.so": "pmgpi", "libpmwin.so": "pmwin",
             "libdrixov.so": "drixov", "libdrixov_import.a": "drixov_import"}


def layer_named(name):
    return next(layer for layer in LAYERS if layer.name == name)


def public_headers(layer):
    files = [os.path.join(PLATFORM_INCLUDE, h) for h in layer.headers + layer.declared_by]
    for d in layer.public:
        for dirpath, _, names in os.walk(os.path.join(ROOT, d)):
            files += [os.path.join(dirpath, n) for n in names if n.endswith(".h")]
    # The import stub publishes the library's header.
    if layer.name == "drixov_import":
        files += public_headers(layer_named("drixov"))
    return sorted(files)


# --- exports -------------------------------------------------------------

def runtime_copy_patterns():
    """The mangled-name patterns cmake/PmLayer.map keeps local in a shared
    library (the C++ runtime's copies): a static library has no such step,
    so they are left out here the same way."""
    text = re.sub(r"/\*.*?\*/", "", open(os.path.join(ROOT, "cmake/PmLayer.map")).read(),
                  flags=re.S)
    local = text.split("local:", 1)[1]
    return [p.strip() for p in local.replace("}", "").split(";") if p.strip()]


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def exported_symbols(library):
    """{name: nm type letter} of what the library exports."""
    if library.endswith(".a"):
        # readelf: Num Value Size Type Bind Vis Ndx Name
        out = subprocess.run(["readelf", "-sW", library], capture_output=True, text=True,
                             check=True).stdout
        patterns = runtime_copy_patterns()
        mangled = {}
        for line in out.splitlines():
            f = line.split(None, 7)
            if (len(f) == 8 and f[4] in ("GLOBAL", "WEAK") and f[5] == "DEFAULT" and f[6] != "UND"
                    and not any(fnmatch.fnmatchcase(f[7], p) for p in patterns)):
                mangled[f[7]] = "W" if f[4] == "WEAK" else "T"
        return dict(zip(demangle(list(mangled)), mangled.values()))
    out = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library],
                         capture_output=True, text=True, check=True).stdout
    # "<address> <type> <name>"; the name may hold spaces.
    return {f[2]: f[1] for f in (line.split(" ", 2) for line in out.splitlines()) if len(f) == 3}


def reviewed_list(path, tags):
    names = set()
    for raw in open(path):
        line = raw.split("#", 1)[0].rstrip()
        if not line:
            continue
        # "name  @tag": expected only in builds that have the tag.
        m = re.match(r"^(.*?)\s+@(\w+)$", line)
        if m:
            if m.group(2) not in tags:
                continue
            line = m.group(1)
        names.add(line.strip())
    return names


API_MARK = re.compile(r'\bPM_API\b|\bAPIENTRY\b|visibility\("default"\)')


def declared_api(headers):
    """(classes, names): what the headers mark as API. A class marked PM_API
    exports its members; a marked line declares the name before its first
    '(' (a function) or '[' / ';' (data)."""
    classes, names = set(), set()
    for path in headers:
        for line in open(path, encoding="utf-8"):
            if not API_MARK.search(line):
                continue
            m = re.search(r"\b(?:class|struct)\s+PM_API\s+(\w+)", line)
            if m:
                classes.add(m.group(1))
                continue
            m = re.search(r"(\w+)\s*(?:\(|\[|;)", re.sub(r"__attribute__\(\(.*?\)\)", "", line))
            if m:
                names.add(m.group(1))
    return classes, names


def qualified_parts(symbol):
    """'typeinfo for a::B' -> ['a', 'B']; 'a::f[abi:cxx11](int) const' -> ['a', 'f']."""
    s = re.sub(r"^(typeinfo name for |typeinfo for |vtable for )", "", symbol)
    s = s.replace("[abi:cxx11]", "")
    if "(" in s:
        s = s[:s.index("(")]
    return [p for p in s.split("::") if p]


# What sanitizer builds add (ODR indicators and the like): not the code's.
SANITIZER = re.compile(r"^(__odr_asan|__asan|__ubsan|__tsan|__sanitizer|__sancov)")


def is_vague_copy(name, kind, classes):
    """A weak definition that belongs to an API class (its type information,
    vtable, inline data): the compiler emits one wherever the class is used
    (UBSan's vptr check needs the type information in every user), and the
    copies are merged because they are exported. Any layer that uses the
    class may show one; none has to."""
    return kind in "VWuvw" and any(p in classes for p in qualified_parts(name))


def check_exports(library, list_path, tags):
    layer = layer_named(LIBRARIES[os.path.basename(library)])
    classes, names = declared_api(public_headers(layer))
    below = set()
    for other in LAYERS:
        if other.rank <= layer.rank:
            below |= declared_api(public_headers(other))[0]
    have = {n for n, kind in exported_symbols(library).items()
            if not SANITIZER.match(n) and not is_vague_copy(n, kind, below)}
    want = reviewed_list(list_path, tags)
    problems = []
    for name in sorted(have - want):
        problems.append(f"{library}: exports {name}, which is not in {list_path}")
    for name in sorted(want - have):
        problems.append(f"{library}: does not export {name}, which {list_path} lists")
    for name in sorted(want):
        parts = qualified_parts(name)
        owner_is_api = any(p in classes for p in parts[:-1]) or (
            name.startswith(("typeinfo", "vtable")) and parts[-1] in classes)
        if not owner_is_api and parts[-1] not in names and name not in SYSTEM_API:
            problems.append(f"{list_path}: {name} is not declared as API (PM_API, APIENTRY) "
                            f"in the {layer.name} layer's headers")
    return problems


# Functions of the C library a layer takes the place of: declared by the
# system's headers, not ours.
SYSTEM_API = {"malloc", "free", "calloc", "realloc", "memalign", "aligned_alloc",
              "posix_memalign", "pthread_create"}


# --- includes -------------------------------------------------------------

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def owner_of(path):
    """The layer a header file belongs to, and whether it is public."""
    path = os.path.abspath(path)
    if os.path.dirname(path) == PLATFORM_INCLUDE:
        name = os.path.basename(path)
        for layer in LAYERS:
            if name in layer.headers:
                return layer, True
        return None, True
    for layer in LAYERS:
        for d in layer.public:
            if path.startswith(os.path.join(ROOT, d) + os.sep):
                return layer, True
    for layer in LAYERS:
        for s in layer.sources:
            full = os.path.join(ROOT, s)
            if path == full or path.startswith(full + os.sep):
                return layer, False
    return None, False


def source_files(layer):
    seen = set()
    own = layer.sources + layer.public + [f"platform/include/{h}" for h in layer.headers]
    for path in _walk(own):
        if path not in seen:
            seen.add(path)
            yield path


def _walk(places):
    for s in places:
        full = os.path.join(ROOT, s)
        if os.path.isfile(full):
            yield full
            continue
        for dirpath, _, names in os.walk(full):
            for n in sorted(names):
                if n.endswith((".cpp", ".h", ".c")):
                    yield os.path.join(dirpath, n)


def resolve(include, including_file, layer):
    """The header file an include names, searched as the build does: beside
    the including file, in the public include directories, in the layer's
    own private ones; failing that in another layer's private ones (which is
    itself a fault). None for system and third-party headers."""
    dirs = [os.path.dirname(including_file), PLATFORM_INCLUDE]
    dirs += [os.path.join(ROOT, d) for other in LAYERS for d in other.public]
    dirs += [os.path.join(ROOT, s) for s in layer.sources if os.path.isdir(os.path.join(ROOT, s))]
    dirs += [os.path.join(ROOT, s, "src") for s in layer.sources]
    dirs += [os.path.join(ROOT, s, sub) for other in LAYERS for s in other.sources
             for sub in ("src", "")]
    for d in dirs:
        candidate = os.path.join(d, include)
        if os.path.isfile(candidate):
            return candidate
    return None


def check_includes():
    problems = []
    for name in sorted(os.listdir(PLATFORM_INCLUDE)):
        if owner_of(os.path.join(PLATFORM_INCLUDE, name))[0] is None:
            problems.append(f"platform/include/{name} belongs to no layer (check_layering.py)")
    for layer in LAYERS:
        for path in source_files(layer):
            for number, line in enumerate(open(path, encoding="utf-8"), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = resolve(m.group(1), path, layer)
                if header is None:
                    continue
                owner, public = owner_of(header)
                where = f"{os.path.relpath(path, ROOT)}:{number}"
                if owner is layer and not public and owner_of(path)[1]:
                    problems.append(f"{where}: a public header of the {layer.name} layer "
                                    f"includes its private {m.group(1)}")
                if owner is None or owner is layer:
                    continue
                if owner.rank >= layer.rank:
                    problems.append(f"{where}: the {layer.name} layer includes {m.group(1)} "
                                    f"of the {owner.name} layer, which is not below it")
                elif not public:
                    problems.append(f"{where}: the {layer.name} layer includes {m.group(1)}, "
                                    f"a private header of the {owner.name} layer")
                elif (owner.name in layer.narrow and not any(
                        header.endswith(os.sep + h) for h in layer.narrow[owner.name])):
                    seen = ", ".join(layer.narrow[owner.name])
                    problems.append(f"{where}: the {layer.name} layer includes {m.group(1)}; "
                                    + (f"of the {owner.name} layer it sees only {seen}" if seen
                                       else f"it sees nothing of the {owner.name} layer"))
                elif (layer.sees is not None and os.path.dirname(header) != PLATFORM_INCLUDE
                      and owner.name not in layer.sees):
                    problems.append(f"{where}: the {layer.name} includes {m.group(1)}; it sees "
                                    f"only platform/include and the headers of "
                                    f"{', '.join(layer.sees)}")
    return problems


def main(argv):
    if len(argv) >= 3 and argv[0] == "exports":
        tags = {argv[i + 1] for i in range(2, len(argv) - 1) if argv[i] == "--with"}
        problems = check_exports(argv[1], argv[2], tags)
    elif argv == ["includes"]:
        problems = check_includes()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
