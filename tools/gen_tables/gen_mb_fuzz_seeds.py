#!/usr/bin/env python3
"""Writes seeds for fuzz/mb_layer_fuzz.cpp from conformance streams.

    gen_mb_fuzz_seeds.py <conformance folder> <seed folder>

Each seed is the five set-up bytes of the fuzz target, taken from the
stream's parameter sets and slice header (as the header traces give them),
followed by the slice data of one slice from the byte that holds the first
bit after the slice header (CABAC: after the alignment bits); the fifth byte
says how many bits of that byte belong to the header.
"""

import gzip
import os
import sys

STREAMS = ['CABA2_SVA_B', 'CABA3_SVA_B', 'CABAST3_Sony_E', 'CANL1_Sony_E', 'CAWP1_TOSHIBA_E', 'QCIF_2P_I_allIPCM',
           'high_8x8', 'high_cqm', 'main_cabac_b', 'hd720_high', 'BA_MW_D', 'CI_MW_D', 'CVPCMNL1_SVA_C',
           'MR2_MW_A', 'base_cavlc', 'CVWP2_TOSHIBA_E']
WIDTHS = {4: 0, 11: 1, 22: 2, 80: 3}
SLICE_TYPE_INDEX = {0: 0, 1: 1, 2: 2, 5: 3, 6: 4, 7: 5, 3: 0, 8: 3}


def units(stream):
    out, i, n = [], 0, len(stream)
    starts = []
    while i + 3 <= n:
        if stream[i] == 0 and stream[i + 1] == 0 and stream[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        unit = bytearray(stream[s:e])
        while unit and unit[-1] == 0:
            unit.pop()
        rbsp, zeros = bytearray(), 0
        for b in unit:
            if zeros >= 2 and b == 3:
                zeros = 0
                continue
            rbsp.append(b)
            zeros = zeros + 1 if b == 0 else 0
        out.append(bytes(rbsp))
    return out


def sections(trace):
    """(kind, [(pos, name, bits, value)]) in stream order."""
    result, cur = [], None
    for line in trace.splitlines():
        if line in ('Sequence Parameter Set', 'Picture Parameter Set', 'Slice Header'):
            cur = (line, [])
            result.append(cur)
            continue
        parts = line.split()
        if cur and len(parts) >= 5 and parts[0].isdigit() and parts[-2] == '=':
            cur[1].append((int(parts[0]), parts[1], parts[2], int(parts[-1])))
    return result


def main():
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)
    for name in STREAMS:
        path = os.path.join(src, 'streams', name + '.264')
        if not os.path.exists(path):
            path = os.path.join(src, 'streams', name + '.jsv')
        stream = open(path, 'rb').read()
        trace = gzip.open(os.path.join(src, 'headers', name + '.txt.gz'), 'rt').read()
        slices = [u for u in units(stream) if (u[0] & 31) in (1, 5)]
        sps, pps, k, written = {}, {}, 0, 0
        for kind, fields in sections(trace):
            values = {f[1]: f[3] for f in fields}
            if kind == 'Sequence Parameter Set':
                sps = values
                continue
            if kind == 'Picture Parameter Set':
                pps = values
                continue
            if k >= len(slices):
                break
            unit = slices[k]
            k += 1
            if written >= 3 or sps.get('frame_mbs_only_flag', 1) == 0:
                continue
            width = sps['pic_width_in_mbs_minus1'] + 1
            if width not in WIDTHS:
                continue
            st = values['slice_type']
            cabac = pps['entropy_coding_mode_flag']
            last = fields[-1]
            end = last[0] + len(last[2])
            data = unit[end // 8:]
            l0 = values.get('num_ref_idx_l0_active_minus1', pps.get('num_ref_idx_l0_default_active_minus1', 0))
            l1 = values.get('num_ref_idx_l1_active_minus1', pps.get('num_ref_idx_l1_default_active_minus1', 0))
            qp = 26 + pps['pic_init_qp_minus26'] + values['slice_qp_delta']
            c0 = SLICE_TYPE_INDEX[st] | (cabac << 3) | (pps.get('transform_8x8_mode_flag', 0) << 4)
            c1 = (l0 & 15) | ((l1 & 15) << 4)
            mono = 1 if sps.get('chroma_format_idc', 1) == 0 else 0
            c2 = mono | (sps['direct_8x8_inference_flag'] << 1) | (1 << 5) | (WIDTHS[width] << 6)
            c3 = (values.get('cabac_init_idc', 0) & 3) | ((qp % 52) << 2)
            data = data[:24000 - 5]  # the first macroblocks are what the fuzz target needs
            with open(os.path.join(dst, '%s_%d' % (name, k)), 'wb') as f:
                f.write(bytes([c0, c1, c2, c3, end % 8]) + data)
            written += 1


if __name__ == '__main__':
    main()
