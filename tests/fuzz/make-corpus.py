#!/usr/bin/env python3
"""Writes the seed corpus of saved states: valid blocks and the malformed ones hosts meet."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
header = '<?xml version="1.0" encoding="UTF-8"?> '


def block(xml, length=None):
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text) if length is None else length) + text + b"\0"


def params(children, tag="PARAMETERS"):
    return header + "<%s>%s</%s>" % (tag, children, tag)


def param(i, v, extra=""):
    return '<PARAM id="%s" value="%s"%s/>' % (i, v, extra)


default = params(param("air", "0.0") + param("gain", "0.0") + param("threshold", "0.0"))
seeds = {
    "default": block(default),
    "vocal": block(params(param("air", "50.0") + param("gain", "-3.5") + param("threshold", "-18.0"))),
    "reordered-extra": block(params(param("threshold", "-24.0", ' note="x"') + param("air", "20.0") + param("gain", "-2.0"))),
    "lower-case-tag": block(params(param("air", "1.0") + param("gain", "-1.0") + param("threshold", "-1.0"), "parameters")),
    "missing-gain": block(params(param("air", "10.0") + param("threshold", "-6.0"))),
    "out-of-range": block(params(param("air", "250") + param("gain", "7") + param("threshold", "-80"))),
    "off-grid": block(params(param("air", "12.344") + param("gain", "-0.006") + param("threshold", "-1e1"))),
    "not-numbers": block(params(param("air", "nan") + param("gain", "inf") + param("threshold", "loud"))),
    "unknown-id": block(params(param("ratio", "4.0") + param("air", "5.0"))),
    "nested": block(params("<PARAM id=\"air\" value=\"1.0\"><PARAM id=\"gain\" value=\"-5\"/></PARAM>")),
    "other-tag": block(params(param("air", "5.0"), "SETTINGS")),
    "zero-length": block(default, 0),
    "long-length": block(default, 0x7FFFFFFF),
    "negative-length": block(default, 0xFFFFFFFF),
    "truncated": block(default)[:40],
    "wrong-magic": b"VC3!" + block(default)[4:],
    "not-xml": block("this is not xml"),
    "header-only": b"VC2!\x10\x00\x00\x00",
    # 60,000 levels (some 420 KB): reading it recursively once took the host's whole stack.
    "deeply-nested": block(params("<N>" * 60000 + "</N>" * 60000 + param("threshold", "-30.0"))),
}

os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name + ".bin"), "wb") as f:
        f.write(data)
print("wrote %d seeds to %s" % (len(seeds), here))
