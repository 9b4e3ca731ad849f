#!/usr/bin/env python3
"""Builds the host call layer's entry tables from host/tables/*.txt.

Usage: host_tables_gen.py <selector_families.txt> <component_calls.txt> <out.cpp>

The output is a build product: it is never edited or checked in. Any line of
the data that does not parse, a routine listed twice or out of order, a
wrapper beside a routine that has no entry, or a component call outside the
block's bounds stops the build with a message naming the line.
"""

import sys

RESULTS = {"none": "None", "u8": "U8", "u16": "U16", "u32": "U32", "u64": "U64", "double": "Double",
           "record": "Record"}
WIDTHS = {"L": 0, "16": 16, "32": 32, "64": 64, "128": 128}
MAX_ARGS = 16
MAX_PARAMS = 16


class DataError(Exception):
    pass


def data_lines(path):
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].split()
            if text:
                yield f"{path}:{number}", text


def number(text):
    return int(text, 0)


def routine_ranges(tokens):
    for token in tokens:
        if ".." in token:
            first, last = (int(x) for x in token.split(".."))
            step = 1 if last >= first else -1
            yield from range(first, last + step, step)
        else:
            yield int(token)


def selector_of(family, routine):
    return (family << 16) + (routine & 0xFFFF)


class Family:
    def __init__(self, family, where):
        self.family = family
        self.where = where
        self.entries = []  # [selector, kind, shape key or None, routine, place]
        self.by_routine = {}
        self.last_routine = None
        self.last_place = None

    def add(self, where, selector, routine):
        if routine is not None:
            if self.last_routine is not None and routine <= self.last_routine:
                raise DataError(f"{where}: routine {routine} not above {self.last_routine}")
            self.last_routine = routine
            place = routine
        else:
            place = self.last_place + 1  # an odd entry stands where the next routine would
        if self.last_place is not None and place <= self.last_place:
            raise DataError(f"{where}: routine {routine} stands where an odd entry does")
        self.last_place = place
        entry = [selector, "Dispatcher", None, routine, place]
        self.entries.append(entry)
        if routine is not None:
            self.by_routine[routine] = entry

    def entry(self, where, routine):
        if routine not in self.by_routine:
            raise DataError(f"{where}: routine {routine} of family {self.family:#x} has no entry")
        return self.by_routine[routine]


def shape_of(where, form, result, widths):
    if result not in RESULTS:
        raise DataError(f"{where}: unknown result {result}")
    try:
        bits = [WIDTHS[w] for w in widths]
    except KeyError as e:
        raise DataError(f"{where}: unknown width {e}") from None
    if not 1 <= len(bits) <= MAX_ARGS:
        raise DataError(f"{where}: {len(bits)} arguments")
    return (form, RESULTS[result], tuple(bits))


def read_families(path):
    families = []
    current = None
    for where, words in data_lines(path):
        head, rest = words[0], words[1:]
        if head == "family":
            current = Family(number(rest[0]), where)
            if any(f.family == current.family for f in families):
                raise DataError(f"{where}: family {current.family:#x} twice")
            families.append(current)
            continue
        if current is None:
            raise DataError(f"{where}: {head} before any family")
        if head == "routines":
            for routine in routine_ranges(rest):
                if not -32768 <= routine <= 32767:
                    raise DataError(f"{where}: routine {routine} is not a 16-bit number")
                current.add(where, selector_of(current.family, routine), routine)
        elif head == "odd":
            after = number(rest[2])
            if rest[1] != "after" or current.last_routine != after:
                raise DataError(f"{where}: odd entry must follow routine {after}")
            current.add(where, number(rest[0]), None)
        elif head == "wrapper":
            current.entry(where, int(rest[0]))[2] = shape_of(where, "ArgumentPointer", rest[1], rest[2:])
        elif head == "packed":
            current.entry(where, int(rest[0]))[2] = shape_of(where, "Packed", rest[1], rest[2:])
        elif head == "variadic":
            fixed = int(rest[2])
            current.entry(where, int(rest[0]))[2] = shape_of(where, "Variadic", rest[1], ["32"] * fixed)
        elif head == "guarded":
            kinds = {"zero": "GuardedZero", "fallback": "GuardedFallback"}
            if rest[1] not in kinds:
                raise DataError(f"{where}: guarded answers zero or fallback")
            current.entry(where, int(rest[0]))[1] = kinds[rest[1]]
        elif head == "mirror":
            if number(rest[0]) != current.family or current.entries:
                raise DataError(f"{where}: a mirror fills its own empty family")
            source = next((f for f in families if f.family == number(rest[1])), None)
            if source is None:
                raise DataError(f"{where}: no family {rest[1]} before it")
            for selector, kind, shape, routine, _ in source.entries:
                current.add(where, selector | 0x80000000, routine)
                current.entries[-1][1:3] = [kind, shape]
        else:
            raise DataError(f"{where}: unknown line {head}")
    return families


def read_component_calls(path):
    requests, members = [], []
    current_set = None
    share = 0
    for where, words in data_lines(path):
        head, rest = words[0], words[1:]
        if head == "set":
            current_set = rest[0]
        elif head == "run" and current_set == "requests":
            run = int(rest[0])
            if rest[1] != "params" or rest[3] != "requests":
                raise DataError(f"{where}: run <k> params <lo>..<hi> requests ...")
            low, high = (int(x) for x in rest[2].split(".."))
            for token in rest[4:]:
                if ":" in token:
                    what, count = (int(x) for x in token.split(":"))
                    if not low <= count <= high:
                        raise DataError(f"{where}: {token} outside the run's bounds")
                    requests.append((what, count, count, 0, run))
                else:
                    for what in routine_ranges([token]):
                        requests.append((what, low, high, 0, run))
        elif head == "share" and current_set == "members":
            share = int(rest[0])
        elif head == "group" and current_set == "members":
            group = int(rest[0])
            for token in rest[1:]:
                what, count = (int(x) for x in token.split(":"))
                members.append((what, count, count, share, group))
        else:
            raise DataError(f"{where}: unknown line {head}")
    for what, low, high, _, _ in requests + members:
        if not -32768 <= what <= 32767 or not 0 <= low <= high <= MAX_PARAMS:
            raise DataError(f"{path}: request {what} with {low}..{high} parameters does not fit a block")
    return requests, members


def write(out, families, requests, members):
    shapes = []
    index = {}
    for family in families:
        for entry in family.entries:
            if entry[2] is not None and entry[2] not in index:
                index[entry[2]] = len(shapes)
                shapes.append(entry[2])
    lines = ["// Generated by tools/gen_tables/host_tables_gen.py from host/tables; do not edit.",
             '#include "host/host_tables.h"', "", "const HostWrapperShape kHostWrapperShapes[] = {"]
    for form, result, bits in shapes:
        lines.append(f"    {{HostWrapperForm::{form}, HostResultKind::{result}, {len(bits)}, "
                     f"{{{', '.join(str(b) for b in bits)}}}}},")
    lines += ["};", f"const size_t kHostWrapperShapeCount = {len(shapes)};", ""]
    for family in families:
        lines.append(f"static const HostTableEntry kEntries_{family.family:x}[] = {{")
        for selector, kind, shape, _, place in family.entries:
            wrapper = "kHostNoWrapper" if shape is None else str(index[shape])
            lines.append(f"    {{0x{selector:08X}u, {place}, HostEntryKind::{kind}, {wrapper}}},")
        lines.append("};")
    lines.append("const HostFamilyTable kHostFamilyTables[] = {")
    for family in families:
        wrappers = sum(1 for e in family.entries if e[2] is not None)
        lines.append(f"    {{0x{family.family:X}u, kEntries_{family.family:x}, {len(family.entries)}, {wrappers}}},")
    lines += ["};", f"const size_t kHostFamilyTableCount = {len(families)};", ""]
    for name, stubs in (("kHostRequestStubs", requests), ("kHostMemberStubs", members)):
        lines.append(f"const HostComponentStubInfo {name}[] = {{")
        for what, low, high, share, group in stubs:
            lines.append(f"    {{{what}, {low}, {high}, {share}, {group}}},")
        lines += ["};", f"const size_t {name[:-1]}Count = {len(stubs)};", ""]
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        families = read_families(argv[1])
        requests, members = read_component_calls(argv[2])
    except (DataError, ValueError, IndexError) as e:
        print(f"host_tables_gen: {e}", file=sys.stderr)
        return 1
    write(argv[3], families, requests, members)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
