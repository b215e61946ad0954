#!/usr/bin/env python3
"""Reads the 20,160-byte white-balance log record the camera host stores with
a picture, with the standard library only.

    awb_log_record.py RECORD              print the decoded record as JSON
    awb_log_record.py RECORD EXPECTED     check it against a JSON object of
                                          dotted field names and values
                                          (numbers within 1e-4); exit 1 on
                                          the first difference

Every value is little-endian; 16.16 fixed-point fields are given as floats,
packed chromaticities (x in the upper, y in the lower 16 bits) as [x, y].
"""
import json
import struct
import sys

RECORD_SIZE = 20160
WRAP_LOG_SIZE = 460
DECIMATED_BLOCKS = 972


def _fix(v):
    return v / 65536.0


def _text(raw):
    return raw.split(b"\0", 1)[0].decode("ascii", "replace")


def read_version(raw):
    """A 64-byte module version record."""
    (name, sub1, sub2, major, minor, revision, build, product, d1_year, d1_md, d2_year, d2_md,
     time) = struct.unpack_from("<8s8s8sBBHI8sHHHHH", raw)
    return {
        "name": _text(name),
        "subname1": _text(sub1),
        "subname2": _text(sub2),
        "major": major,
        "minor": minor,
        "revision": revision,
        "build": build & 0xFFFFF,
        "build_kind": "D" if build & 0x00F00000 else "R",
        "modified": bool(build & 0xF0000000),
        "product": _text(product),
        "date1": "%04x/%02x/%02x" % (d1_year, d1_md >> 8, d1_md & 0xFF),
        "date2": "%04x/%02x/%02x" % (d2_year, d2_md >> 8, d2_md & 0xFF),
        "time": "%02x:%02x" % (time >> 8, time & 0xFF),
    }


def _packed(v):
    return [(v >> 16) & 0xFFFF, v & 0xFFFF]


def read_wrap_log(raw):
    """The wrap layer's 460-byte log."""
    u32 = lambda off, n=1: struct.unpack_from("<%dI" % n, raw, off)
    i32 = lambda off, n=1: struct.unpack_from("<%di" % n, raw, off)
    fixes = lambda off, n: [_fix(v) for v in i32(off, n)]
    sets = u32(172, 18)
    return {
        "tuning_id": struct.unpack_from("<H", raw, 0)[0],
        "indoor_x_table": raw[2],
        "outdoor_x_table": raw[3],
        "last_xy": _packed(u32(4)[0]),
        "cast_xy": _packed(u32(8)[0]),
        "cast_ratio": fixes(12, 3),
        "adjust_matrix": fixes(24, 9),
        "x_blend_weight": struct.unpack_from("<H", raw, 60)[0] * 2 / 65536.0,
        "x_blend_tables": [raw[62], raw[63]],
        "reference_daylight": fixes(64, 2),
        "module_daylight": fixes(72, 2),
        "line_ratio": fixes(80, 2),
        "flash_factors": fixes(88, 3),
        "flash_ratio": fixes(100, 1)[0],
        "flash_detected_xy": _packed(u32(104)[0]),
        "flash_current_xy": _packed(u32(108)[0]),
        "flash_gains": fixes(112, 3),
        "flash_matrix": fixes(124, 9),
        "flash_bv": fixes(160, 1)[0],
        "flash_method": i32(164)[0],
        "post_preferred_mode": u32(168)[0],
        "block_count_sets": [list(sets[3 * k:3 * k + 3]) for k in range(6)],
        "in_count": u32(244)[0],
        "out_count": u32(248)[0],
        "dual_led_active": raw[252],
        "dual_led_saved_index": raw[253],
        "led_adjust_matrix": fixes(256, 9),
        "camera_mode": i32(292)[0],
        "dual_led_bv_history": fixes(296, 4),
        "dual_led_xy_history": [_packed(v) for v in u32(312, 4)],
        "dual_led_index_history": list(raw[328:332]),
        "correction_matrix": fixes(332, 9),
        "face_established": u32(368)[0],
        "face_xy": fixes(372, 2),
        "face_white_xy": fixes(380, 2),
        "background_xy": fixes(388, 2),
        "face_weight": fixes(396, 1)[0],
        "face_record": fixes(400, 5),
        "led_calibration_mode": struct.unpack_from("<H", raw, 420)[0],
        "led_calibration": fixes(424, 2),
        "flash_xy": fixes(432, 2),
        "valid_blocks": u32(440)[0],
        "system_face_mode": raw[444],
        "shade_green_count": u32(448)[0],
        "shade_green_ratio": fixes(452, 1)[0],
        "shade_green_distance": fixes(456, 1)[0],
    }


def read_record(raw):
    """The whole record as a dict; ValueError when it is not one."""
    if len(raw) != RECORD_SIZE:
        raise ValueError("a log record is %d bytes, not %d" % (RECORD_SIZE, len(raw)))
    u16 = lambda off, n=1: struct.unpack_from("<%dH" % n, raw, off)
    i32 = lambda off, n=1: struct.unpack_from("<%di" % n, raw, off)
    out = {
        "format": u16(0)[0],
        "tags": {
            "head": raw[4:12].decode("ascii", "replace"),
            "summary": raw[140:148].decode("ascii", "replace"),
            "statistics": raw[696:700].decode("ascii", "replace"),
            "chromaticity": raw[16260:16264].decode("ascii", "replace"),
            "end": raw[20156:20160].decode("ascii", "replace"),
        },
        "interface_version": read_version(raw[12:76]),
        "tuning_version": read_version(raw[76:140]),
        "bv": _fix(i32(148)[0]),
        "gains": [_fix(v) for v in i32(152, 3)],
        "matrix": [_fix(v) for v in i32(164, 9)],
        "map_range": i32(200)[0],
        "current_xy": [_fix(v) for v in i32(204, 2)],
        "detected_xy": [_fix(v) for v in i32(212, 2)],
        "color_temperature": u16(220)[0],
        "corrected_color_temperature": u16(222)[0],
        "color_mode": raw[224],
        "action": raw[225],
        "color_lock": raw[226],
        "frame_counter": raw[227],
        "average_xy": [_fix(v) for v in u16(228, 2)],
        "map_in_ratio": _fix(i32(232)[0] & 0x7FFFFFFF),
        "super_high_corrected": bool(i32(232)[0] & -0x80000000),
        "wrap_log": read_wrap_log(raw[236:236 + WRAP_LOG_SIZE]),
    }
    if out["tags"]["statistics"] == "IIF8":
        columns, rows, half_w, half_h = u16(700, 4)
        n = columns * rows
        if n > DECIMATED_BLOCKS:
            raise ValueError("decimated grid of %d x %d blocks" % (columns, rows))
        planes = struct.unpack_from("<%dI" % (4 * DECIMATED_BLOCKS), raw, 708)
        out["statistics"] = {
            "columns": columns,
            "rows": rows,
            "half_region": [half_w, half_h],
            "red": list(planes[0:n]),
            "green": list(planes[DECIMATED_BLOCKS:DECIMATED_BLOCKS + n]),
            "blue": list(planes[2 * DECIMATED_BLOCKS:2 * DECIMATED_BLOCKS + n]),
            "count": list(planes[3 * DECIMATED_BLOCKS:3 * DECIMATED_BLOCKS + n]),
        }
    if out["tags"]["chromaticity"] == "IIF9":
        columns, rows = u16(16264, 2)
        n = columns * rows
        if n > DECIMATED_BLOCKS:
            raise ValueError("decimated grid of %d x %d blocks" % (columns, rows))
        xy = u16(16268, 2 * n)
        out["block_xy"] = {"columns": columns, "rows": rows, "xy": [list(xy[2 * k:2 * k + 2]) for k in range(n)]}
    return out


def lookup(record, dotted):
    """A field by its dotted name; list items by their index ("gains.0")."""
    v = record
    for part in dotted.split("."):
        v = v[int(part)] if isinstance(v, list) else v[part]
    return v


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool) or isinstance(a, str) or isinstance(b, str):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return abs(a - b) <= 1e-4
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        record = read_record(f.read())
    if len(argv) == 2:
        json.dump(record, sys.stdout, indent=1)
        sys.stdout.write("\n")
        return 0
    with open(argv[2], "r", encoding="utf-8") as f:
        expected = json.load(f)
    for key, want in expected.items():
        try:
            got = lookup(record, key)
        except (KeyError, IndexError, ValueError):
            got = None
        if not same(got, want):
            sys.stderr.write("%s: read %r, expected %r\n" % (key, got, want))
            return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ValueError as e:
        sys.stderr.write("awb_log_record: %s\n" % e)
        sys.exit(1)
