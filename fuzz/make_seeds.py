#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/: one small input for each kind of case the
target's decoder knows (see the *_check.h headers for the layout of an input). Run it again
after changing a decoder; the fuzzers grow their own corpora from these seeds."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def u32(value):
    return list(struct.pack("<I", value & 0xFFFFFFFF))


def u16(value):
    return list(struct.pack("<H", value & 0xFFFF))


# --- utf32_to_utf16: a form byte (bit 0: dense), then the code points
EDGES = [0x0000, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF,
         0x110000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1F600, 0xFFFD]
write("utf32_to_utf16", "raw_edges", [0] + sum((u32(c) for c in EDGES), []))
write("utf32_to_utf16", "raw_text", [0] + sum((u32(ord(c)) for c in "h\u00e9llo \u20ac \U0001F600"), []))
write("utf32_to_utf16", "dense_plain_run", [1] + [ord("a") + i % 26 for i in range(64)])
write("utf32_to_utf16", "dense_edge_in_runs", [1] + [0x41] * 31 + [0xF2] + [0x42] * 32 + [0xF9] + [0x43] * 3)
write("utf32_to_utf16", "dense_every_edge", [1] + list(range(0xF0, 0x100)) * 3)
write("utf32_to_utf16", "raw_incomplete_last", [0] + u32(0x41) + [0x42, 0x00])

# --- build_unicode_string: version, encoding, gDebug, faults, allocation, count, text
VERSION = {0.0: 0, 2011.0: 1, 2012.0: 2, 2012.5: 3, 2013.0: 4, 2019.0: 5}
ENCODING = {"MacRoman": 0, "UTF16": 1, "Latin1": 2, "WinLatin1": 3, "ASCII": 4, "Unknown": 5, "UTF8": 6,
            "UTF32": 7}
ENTRIES = ["REALBuildString", "REALBuildStringWithEncoding", "REALConvertString", "REALSetStringEncoding",
           "REALUnlockString", "PluginNewInstance", "REALSetPropValueString", "REALSetPropValueInteger",
           "RuntimeRaiseException", "REALUnlockObject"]


def build(version, encoding, text, debug=1, faults=None, alloc=0, count=5):
    head = [VERSION[version], ENCODING[encoding] if isinstance(encoding, str) else 0xF0]
    if not isinstance(encoding, str):
        head += u32(encoding)
    head.append(debug)
    if faults:
        head.append(1)
        for entry in ENTRIES:
            head += faults.get(entry, [0])
    else:
        head.append(0)
    return head + [alloc, count] + list(text)


def utf32(text):
    return b"".join(struct.pack("<I", ord(c)) for c in text)


def utf16(text):
    return text.encode("utf-16-le")


MISSING, ZERO = [4], [5]


def throws(kind, on_call=0):
    return [6, kind, on_call]


write("build_unicode_string", "utf8", build(2019.0, "UTF8", "h\u00e9llo".encode()))
write("build_unicode_string", "latin1_ascii", build(2019.0, "Latin1", b"abc"))
write("build_unicode_string", "latin1_high", build(2019.0, "Latin1", b"caf\xe9"))
write("build_unicode_string", "macroman_unknown_ascii", build(2019.0, "Unknown", b"plain"))
write("build_unicode_string", "unrecognised_code", build(2019.0, 0x202, b"abc"))
write("build_unicode_string", "utf16_new_host", build(2012.5, "UTF16", utf16("h\U0001F600\u00e9")))
write("build_unicode_string", "utf16_old_host", build(2011.0, "UTF16", utf16("h\U0001F600\u00e9")))
write("build_unicode_string", "utf16_unpaired", build(2011.0, "UTF16", b"\x00\xd8a\x00"))
write("build_unicode_string", "utf32_host_builds", build(2013.0, "UTF32", utf32("h\U0001F600\u00e9")))
write("build_unicode_string", "utf32_2012", build(2012.5, "UTF32", utf32("h\U0001F600")))
write("build_unicode_string", "utf32_old_odd_count", build(2011.0, "UTF32", utf32("ab") + b"\x01\x02"))
write("build_unicode_string", "utf32_edges_no_version",
      build(0.0, "UTF32", b"".join(struct.pack("<I", c) for c in EDGES)))
write("build_unicode_string", "utf32_long_old_host", build(2011.0, "UTF32", utf32("x\U0001F600" * 150)))
write("build_unicode_string", "utf32_long_no_block", build(2011.0, "UTF32", utf32("x" * 250), alloc=0x80))
write("build_unicode_string", "null_data", build(2019.0, "UTF8", b"abc", count=0))
write("build_unicode_string", "count_zero", build(2019.0, "UTF8", b"abc", count=1))
write("build_unicode_string", "count_negative", build(2019.0, "UTF8", b"abc", count=2))
write("build_unicode_string", "count_too_big", build(2019.0, "UTF8", b"abc", count=3))
write("build_unicode_string", "count_short", build(2019.0, "Latin1", b"abcdef\xe9", count=0x24))
write("build_unicode_string", "no_build_string", build(2011.0, "UTF16", utf16("abc"), faults={"REALBuildString": MISSING}))
write("build_unicode_string", "convert_gives_zero", build(2012.5, "UTF16", utf16("abc"),
                                                          faults={"REALConvertString": ZERO}))
write("build_unicode_string", "build_throws_bad_alloc", build(2019.0, "UTF8", b"abc",
                                                              faults={"REALBuildString": throws(0, 1)}))
write("build_unicode_string", "encoding_throws_number", build(2011.0, "UTF16", utf16("abc"),
                                                              faults={"REALSetStringEncoding": throws(11, 1)}))
write("build_unicode_string", "everything_throws",
      build(2012.5, "UTF32", utf32("y" * 220), faults={e: throws(9) for e in ENTRIES[:5]}))
write("build_unicode_string", "no_raise_no_unlock",
      build(2019.0, "UTF8", b"abc", faults={"REALBuildString": throws(6, 1), "RuntimeRaiseException": MISSING,
                                             "REALUnlockObject": MISSING, "PluginNewInstance": [7, 1, 0, 0, 0, 1]}))

# --- register_class: control, allocation, then the record as RecordBuilder reads it


def t_null():
    return [0x00]


def t_empty():
    return [0x01]


def t_runtime(bits=0, changed=False):
    return [0x12 if changed else 0x02] + u16(bits)


def t_long(length=5000, position=17):
    return [0x03] + u16(length - 4000) + u16(position)


def t(text):
    data = text.encode()
    assert len(data) < 24
    return [0x04, len(data)] + list(data)


R_NULL, R_VARIABLE, R_NOOP = [0], [1], [2]


def r_raw(word):
    return [3] + u32(word)


def empty():
    return [0]


def entries(items):
    assert 1 <= len(items) <= 6
    return [2 + 8 * (len(items) - 1)] + sum(items, [])


def null_with(count):
    return [6, 1, count - 1]  # Bit set: 1 + Byte % 8


def list_without_count(item):
    return [7] + item


def opaque_empty():
    return [0]


def opaque_null_with(count):
    return [2] + u32(count)


def opaque_list(count):
    return [3, 0 if count == 0 else 1]


def attribute(name, value):
    return name + value


def prop(name, type_, getter=R_NOOP, setter=R_NOOP, offset=None, editor=False, enums=None, attributes=None):
    data = [0] + name + type_ + u32(0x26) + getter + setter
    data += [0] + u32(offset) if offset is not None else [1, 128]
    data += [0] if editor else [1]
    data += enums if enums is not None else opaque_empty()
    data += attributes if attributes is not None else empty()
    return data


def method(declaration, function=R_NOOP, setter=R_NULL, attributes=None):
    return function + setter + declaration + u32(4) + (attributes if attributes is not None else empty())


def event(declaration, attributes=None):
    return declaration + u32(0) + (attributes if attributes is not None else empty())


def constant(declaration, attributes=None):
    return declaration + u32(0) + u32(0) + (attributes if attributes is not None else empty())


def klass(name, superclass=None, size=(1,), version=None, for_system=None, properties=None, methods=None,
          events=None, event_instances=None, attributes=None, constants=None, shared_properties=None,
          shared_methods=None, delegates=None, enums=None):
    data = [1] if version is None else [0] + u32(version)
    data += name + (superclass if superclass is not None else t_null())
    data += list(size) if size[0] != 3 else [3] + u32(size[1])
    data += [1] if for_system is None else [0] + u32(for_system)
    data += R_NOOP + R_NOOP
    data += properties if properties is not None else empty()
    data += methods if methods is not None else empty()
    data += events if events is not None else empty()
    data += event_instances if event_instances is not None else opaque_empty()
    data += [0]  # reservedPointer null
    data += attributes if attributes is not None else empty()
    data += constants if constants is not None else empty()
    data += u32(4)
    data += shared_properties if shared_properties is not None else empty()
    data += shared_methods if shared_methods is not None else empty()
    data += delegates if delegates is not None else opaque_empty()
    data += enums if enums is not None else opaque_empty()
    return data


def control(definition_version, no_part_name=False, no_register=False):
    value = definition_version - 9
    if no_part_name:
        value |= 0x18
    if no_register:
        value |= 0x20
    return value


MSF = klass(t("DRMSFZRQ"), size=(1,),
            methods=entries([method(t("Constructor(f as int)")), method(t("frames as integer")),
                             method(t("description as string"))]),
            shared_methods=entries([method(t("msf(f as integer)"))]))
FULL = klass(t("Full"), superclass=t_runtime(0x0155), size=(2, 20),
             properties=entries([prop(t("p"), t("integer"), getter=R_VARIABLE, offset=12,
                                      enums=opaque_list(1), attributes=entries([attribute(t("Hidden"), t_empty())])),
                                 prop(t("q"), t("string"))]),
             methods=entries([method(t("a as integer"), attributes=entries([attribute(t("A"), t("1"))])),
                              method(t("b"))]),
             events=entries([event(t("Changed")), event(t("Done(ok as boolean)"))]),
             event_instances=opaque_list(1),
             attributes=entries([attribute(t("Hidden"), t_empty())]),
             constants=entries([constant(t("kOne = 1")), constant(t("kTwo = 2"))]),
             shared_properties=entries([prop(t("s"), t("boolean"))]),
             shared_methods=entries([method(t("shared as integer"))]),
             delegates=opaque_list(1), enums=opaque_list(1))
WRONG = klass(t("Wrong"), size=(3, 0xFFFFFFF5), version=12, for_system=7,
              properties=null_with(3), methods=list_without_count(method(t("m"))), events=null_with(2),
              event_instances=opaque_null_with(5), attributes=null_with(1),
              constants=list_without_count(constant(t("k = 1"))), shared_properties=list_without_count(prop(t("s"), t("x"))),
              shared_methods=null_with(4), delegates=opaque_list(0), enums=opaque_null_with(2))
NULLS = klass(t_null(), superclass=t("NSPanelZRQ"), size=(2, 8),
              properties=entries([prop(t_null(), t_null(), getter=R_NULL, setter=R_VARIABLE, offset=13, editor=True,
                                       enums=opaque_null_with(1), attributes=null_with(2))]),
              methods=entries([method(t_null(), function=R_NULL,
                                      attributes=entries([attribute(t_null(), t_null())]))]),
              events=entries([event(t_null(), attributes=list_without_count(attribute(t("a"), t("b"))))]),
              constants=entries([constant(t_null())]))
LONG = klass(t_long(), superclass=t_long(4100, 3), size=(2, 4),
             methods=null_with(3), constants=entries([constant(t_long(6000, 5999))]))
OFFSETS = klass(t("Offsets"), superclass=t_runtime(0, changed=True), size=(2, 16),
                properties=entries([prop(t("a"), t("integer"), getter=R_VARIABLE, offset=12),
                                    prop(t("b"), t("integer"), getter=R_VARIABLE, offset=13),
                                    prop(t("c"), t("integer"), setter=R_VARIABLE, offset=-8 & 0xFFFFFFFF),
                                    prop(t("d"), t("integer"), getter=R_VARIABLE, offset=0x7FFFFFFF),
                                    prop(t("e"), t("integer"), getter=r_raw(0xFFFFFFFF), offset=0x80000000)]))

write("register_class", "msf_current_host", [control(13), 0] + MSF)
write("register_class", "msf_old_host", [control(9), 0] + MSF)
write("register_class", "full_old_host", [control(9), 0] + FULL)
write("register_class", "full_host_10", [control(10), 0] + FULL)
write("register_class", "wrong_pairs_old_host", [control(9), 0] + WRONG)
write("register_class", "nulls_old_host", [control(9), 0] + NULLS)
write("register_class", "long_texts_old_host", [control(9), 0] + LONG)
write("register_class", "offsets_host_12", [control(12), 0] + OFFSETS)
write("register_class", "block_fails", [control(9), 0x80] + FULL)
write("register_class", "third_array_fails", [control(9), 0x82] + FULL)
write("register_class", "arrays_fail_from_the_second", [control(9), 0x89] + FULL)
write("register_class", "no_part_name", [control(11, no_part_name=True), 0] + MSF)
write("register_class", "null_record", [0xFF, 0] + MSF)
write("register_class", "no_register_old_host", [control(9, no_register=True), 0] + FULL)


# --- module_header: whole small files, each a sound header of its kind or a classic fault
def elf64():
    e = bytearray(64 + 2 * 56 + 64)
    e[0:7] = b"\x7fELF\x02\x01\x01"
    struct.pack_into("<HHIQQQIHHHHHH", e, 16, 3, 62, 1, 0, 64, 0, 0, 64, 56, 2, 64, 0, 0)
    struct.pack_into("<IIQQQQQQ", e, 64, 1, 5, 0, 0, 0, len(e), len(e), 0x1000)
    struct.pack_into("<IIQQQQQQ", e, 64 + 56, 2, 6, 64, 64, 64, 16, 16, 8)
    return e


def elf32():
    e = bytearray(52 + 2 * 32 + 32)
    e[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHIIIIIHHHHHH", e, 16, 3, 3, 1, 0, 52, 0, 0, 52, 32, 2, 40, 0, 0)
    struct.pack_into("<IIIIIIII", e, 52, 1, 0, 0, 0, len(e), len(e), 5, 0x1000)
    struct.pack_into("<IIIIIIII", e, 52 + 32, 2, 52, 52, 52, 16, 16, 6, 4)
    return e


def pe_dll(machine, magic, optional_size):
    b = bytearray(0x200)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    table = 0x40 + 24 + optional_size
    struct.pack_into("<HHIIIHH", b, 0x44, machine, 1, 0, 0x1A0, 2, optional_size, 0x2102)
    struct.pack_into("<H", b, 0x58, magic)
    struct.pack_into("<8sIIIIIIHHI", b, table, b".text", 0x10, 0x1000, 0x20, 0x180, 0, 0, 0, 0, 0x60000020)
    struct.pack_into("<I", b, 0x1A0 + 2 * 18, 4)  # the string table's size, after two symbols
    return b


def pe_arm64_dll():
    """A whole small DLL for ARM64 as the Windows arm64 part's host maps it: two sections, an
    import, an export, an unwind entry and a 64-bit relocation."""
    b = bytearray(0x800)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", b, 0x44, 0xAA64, 2, 0, 0, 0, 0xF0, 0x2022)
    o = 0x58
    struct.pack_into("<H", b, o, 0x20B)
    struct.pack_into("<I", b, o + 16, 0x1000)                   # entry point
    struct.pack_into("<QII", b, o + 24, 0x180000000, 0x1000, 0x200)
    struct.pack_into("<II", b, o + 56, 0x3000, 0x400)           # image and header sizes
    struct.pack_into("<H", b, o + 70, 0x160)
    struct.pack_into("<I", b, o + 108, 16)
    for i, (rva, size) in {0: (0x20B0, 0x60), 1: (0x2000, 40), 3: (0x2110, 8), 5: (0x2120, 12), 12: (0x2050, 16)}.items():
        struct.pack_into("<II", b, o + 112 + 8 * i, rva, size)
    table = o + 0xF0
    struct.pack_into("<8sIIIIIIHHI", b, table, b".text", 8, 0x1000, 0x200, 0x400, 0, 0, 0, 0, 0x60000020)
    struct.pack_into("<8sIIIIIIHHI", b, table + 40, b".rdata", 0x140, 0x2000, 0x200, 0x600, 0, 0, 0, 0, 0x40000040)
    struct.pack_into("<II", b, 0x400, 0x52800020, 0xD65F03C0)  # mov w0, #1; ret
    r = lambda rva: 0x600 + rva - 0x2000
    struct.pack_into("<IIIII", b, r(0x2000), 0x2040, 0, 0, 0x2080, 0x2050)
    struct.pack_into("<QQ", b, r(0x2040), 0x2090, 0)
    struct.pack_into("<QQ", b, r(0x2050), 0x2090, 0)
    b[r(0x2080):r(0x2080) + 13] = b"KERNEL32.dll\0"
    b[r(0x2092):r(0x2092) + 12] = b"GlobalAlloc\0"
    struct.pack_into("<IIHHIIIIIII", b, r(0x20B0), 0, 0, 0, 0, 0x2100, 1, 1, 1, 0x20E0, 0x20E4, 0x20E8)
    struct.pack_into("<IIH", b, r(0x20E0), 0x1000, 0x20F0, 0)
    b[r(0x20F0):r(0x20F0) + 15] = b"REALPluginMain\0"
    b[r(0x2100):r(0x2100) + 6] = b"x.dll\0"
    struct.pack_into("<II", b, r(0x2110), 0x1000, (2 << 2) | 1)  # packed: 8 bytes of code
    struct.pack_into("<IIHH", b, r(0x2120), 0x2000, 12, (10 << 12) | 0x130, 0)
    struct.pack_into("<Q", b, r(0x2130), 0x180001000)
    return b


write("module_header", "elf64_two_segments", elf64())
write("module_header", "elf32_two_segments", elf32())
write("module_header", "pe32_dll", pe_dll(0x14C, 0x10B, 0xE0))
write("module_header", "pe64_dll", pe_dll(0x8664, 0x20B, 0xF0))
write("module_header", "pe_arm64_dll", pe_arm64_dll())
write("module_header", "mz_lfanew_wraps", b"MZ" + bytes(58) + struct.pack("<I", 0xFFFFFFF0) + bytes(64))

# --- startup: shape, three entries (mode, kind, N), allocation (N, persistent), debug, second call
SHAPE = {2019.0: 0, 2013.04: 1, 2013.035: 2, 2013.03: 3, 2013.02: 4, 2013.0: 5, 2012.5: 6, 2012.0: 7,
         2011.04: 8, 0.0: 9, "nan": 10, "-inf": 11, "inf": 12, "none": 13, "any": 14, "null": 15}
PRESENT, MISSING, ZERO, THROWS, THROWS_NTH, LOOKUP_THROWS = range(6)
NATIVE = {"bad_alloc": 0, "runtime_error": 8, "bad_cast": 9, "derived": 10, "int": 11}


def startup(shape, version=PRESENT, plugin=PRESENT, register=PRESENT, alloc=0, persistent=False, debug=0,
            second=1, real=None):
    def entry(e):
        mode, kind, n = e if isinstance(e, tuple) else (e, 0, 0)
        return [mode, NATIVE.get(kind, 0), max(n - 1, 0)]
    data = [SHAPE[shape]] + entry(version) + entry(plugin) + entry(register)
    if real is not None:
        data += list(struct.pack("<d", real))
    return data + [alloc, int(persistent), debug, second]


for shape in (2019.0, 2013.035, 2013.03, 2013.0, 2012.0, 2011.04, "nan", "none", "null"):
    write("startup", "twice_%s" % str(shape).replace(".", "_"), startup(shape))
write("startup", "any_version_null_second", startup("any", real=2013.5, second=2))
write("startup", "inf_other_host_second", startup("inf", second=3))
write("startup", "version_throws", startup(2019.0, version=(THROWS, "runtime_error", 0)))
write("startup", "version_lookup_throws", startup(2019.0, version=(LOOKUP_THROWS, "bad_alloc", 1)))
write("startup", "version_gives_zero", startup(2013.0, version=ZERO))
write("startup", "plugin_version_throws_int", startup(2011.04, plugin=(THROWS, "int", 0)))
write("startup", "plugin_version_missing", startup(2012.5, plugin=MISSING))
write("startup", "register_throws_always_old", startup(2011.04, register=(THROWS, "derived", 0)))
write("startup", "register_throws_5th_old", startup(0.0, register=(THROWS_NTH, "bad_cast", 5)))
write("startup", "register_throws_1st", startup(2019.0, register=(THROWS_NTH, "bad_alloc", 1)))
write("startup", "register_gives_zero", startup(2013.02, register=ZERO))
write("startup", "register_missing_old", startup("none", register=MISSING))
write("startup", "register_first_lookup_throws", startup(2019.0, register=(LOOKUP_THROWS, "bad_alloc", 1)))
write("startup", "register_every_lookup_throws_old", startup(2011.04, register=(LOOKUP_THROWS, "bad_alloc", 2)))
write("startup", "alloc_first_fails_once", startup(2011.04, alloc=1))
write("startup", "alloc_7th_fails_from_then_on", startup("none", alloc=7, persistent=True))
write("startup", "alloc_fails_and_register_throws", startup(2011.04, alloc=3, register=(THROWS_NTH, "int", 2)))
write("startup", "alloc_fails_current_host", startup(2019.0, alloc=1, persistent=True, debug=1))
