"""Checks that a file is an overlay library the program can load: an ELF
shared object for this machine that exports the dynamic symbol
PmOrdinalTable (the table the control program binds ordinals through)."""
import struct

EXPORT = "PmOrdinalTable"

ET_DYN = 3
SHT_DYNSYM = 11
SHN_UNDEF = 0
PT_INTERP = 3


class LibraryError(Exception):
    """The file cannot be hunted in; the message names the file and why."""


def _native_header():
    """(class, data, machine) of this machine's executables, read from the
    running interpreter."""
    with open("/proc/self/exe", "rb") as f:
        head = f.read(20)
    return head[4], head[5], struct.unpack("<H" if head[5] == 1 else ">H", head[18:20])[0]


def check_library(path):
    """Raises LibraryError unless path is a loadable library of our kind."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except IsADirectoryError:
        raise LibraryError(f"{path}: is a directory, not a library")
    except FileNotFoundError:
        raise LibraryError(f"{path}: no such file")
    except OSError as e:
        raise LibraryError(f"{path}: cannot be read: {e.strerror}")
    if data[:4] != b"\x7fELF":
        raise LibraryError(f"{path}: not an ELF file (not a shared library)")
    if len(data) < 64:
        raise LibraryError(f"{path}: truncated ELF header")
    ei_class, ei_data = data[4], data[5]
    if ei_class not in (1, 2) or ei_data not in (1, 2):
        raise LibraryError(f"{path}: malformed ELF header")
    end = "<" if ei_data == 1 else ">"
    wide = ei_class == 2
    e_type, e_machine = struct.unpack(end + "HH", data[16:20])
    n_class, n_data, n_machine = _native_header()
    if (ei_class, ei_data, e_machine) != (n_class, n_data, n_machine):
        raise LibraryError(f"{path}: built for another machine (ELF machine {e_machine}, "
                           f"{'64' if wide else '32'}-bit; this machine runs machine "
                           f"{n_machine}, {'64' if n_class == 2 else '32'}-bit)")
    if e_type != ET_DYN:
        raise LibraryError(f"{path}: not a shared library (ELF type {e_type})")
    try:
        symbols, interp = _dynamic_symbols(data, end, wide)
    except (struct.error, IndexError, ValueError):
        raise LibraryError(f"{path}: malformed ELF sections")
    if EXPORT not in symbols and interp:
        raise LibraryError(f"{path}: a program, not an overlay library (it does not export "
                           f"{EXPORT})")
    if EXPORT not in symbols:
        raise LibraryError(f"{path}: a shared library, but not an overlay library: it does not "
                           f"export {EXPORT}")


def _dynamic_symbols(data, end, wide):
    """(names of the defined dynamic symbols, whether it has a program
    interpreter)."""
    if wide:
        e_phoff, e_shoff = struct.unpack(end + "QQ", data[32:48])
        e_phentsize, e_phnum, e_shentsize, e_shnum = struct.unpack(end + "HHHH", data[54:62])
    else:
        e_phoff, e_shoff = struct.unpack(end + "II", data[28:36])
        e_phentsize, e_phnum, e_shentsize, e_shnum = struct.unpack(end + "HHHH", data[42:50])
    interp = False
    for i in range(e_phnum):
        off = e_phoff + i * e_phentsize
        (p_type,) = struct.unpack(end + "I", data[off:off + 4])
        interp = interp or p_type == PT_INTERP
    sections = []
    for i in range(e_shnum):
        off = e_shoff + i * e_shentsize
        if wide:
            _, sh_type, _, _, sh_offset, sh_size, sh_link, _, _, sh_entsize = struct.unpack(
                end + "IIQQQQIIQQ", data[off:off + 64])
        else:
            _, sh_type, _, _, sh_offset, sh_size, sh_link, _, _, sh_entsize = struct.unpack(
                end + "IIIIIIIIII", data[off:off + 40])
        sections.append((sh_type, sh_offset, sh_size, sh_link, sh_entsize))
    names = set()
    for sh_type, sh_offset, sh_size, sh_link, sh_entsize in sections:
        if sh_type != SHT_DYNSYM or not sh_entsize:
            continue
        str_off = sections[sh_link][1]
        for k in range(sh_size // sh_entsize):
            off = sh_offset + k * sh_entsize
            if wide:
                st_name, _, _, st_shndx = struct.unpack(end + "IBBH", data[off:off + 8])
            else:
                st_name, _, _, _, _, st_shndx = struct.unpack(end + "IIIBBH", data[off:off + 16])
            if st_shndx == SHN_UNDEF:
                continue
            start = str_off + st_name
            stop = data.index(b"\0", start)
            names.add(data[start:stop].decode("ascii", "replace"))
    return names, interp
