#!/usr/bin/python3
"""Converts a hand-landmark model from TFLite form to the ONNX form the application loads.

Reads the TFLite flatbuffer directly (no TensorFlow needed) and writes an ONNX graph in
NCHW layout with the operators OpenCV 4.6 reads. Handles the operators hand-landmark models
use: CONV_2D, DEPTHWISE_CONV_2D, MAX_POOL_2D, ADD, MEAN, FULLY_CONNECTED, LOGISTIC,
DEQUANTIZE (of float16 weights). Anything else is refused with a message.

Usage: hand_model_to_onnx.py model.tflite out_dir
Writes out_dir/hand_landmark.onnx and out_dir/hand-pose.json (input size and the names of
the landmark and presence outputs). Needs Debian's python3-onnx and python3-numpy.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class Table:
    def __init__(self, data, pos):
        self.data, self.pos = data, pos
        vt = pos - struct.unpack_from('<i', data, pos)[0]
        self.vt, self.vlen = vt, struct.unpack_from('<H', data, vt)[0]

    def _off(self, i):
        p = self.vt + 4 + 2 * i
        if p >= self.vt + self.vlen:
            return 0
        return struct.unpack_from('<H', self.data, p)[0]

    def scalar(self, i, fmt, default=0):
        o = self._off(i)
        return struct.unpack_from('<' + fmt, self.data, self.pos + o)[0] if o else default

    def _ref(self, i):
        o = self._off(i)
        if not o:
            return None
        p = self.pos + o
        return p + struct.unpack_from('<I', self.data, p)[0]

    def table(self, i):
        p = self._ref(i)
        return Table(self.data, p) if p is not None else None

    def vector(self, i):
        p = self._ref(i)
        if p is None:
            return None, 0
        return p + 4, struct.unpack_from('<I', self.data, p)[0]

    def tables(self, i):
        start, n = self.vector(i)
        out = []
        for k in range(n):
            e = start + 4 * k
            out.append(Table(self.data, e + struct.unpack_from('<I', self.data, e)[0]))
        return out

    def ints(self, i):
        start, n = self.vector(i)
        return list(struct.unpack_from('<%di' % n, self.data, start)) if n else []

    def bytes(self, i):
        start, n = self.vector(i)
        return self.data[start:start + n] if n else b''

    def string(self, i):
        return self.bytes(i).decode('utf-8')


ADD, CONV, DWCONV, FC, LOGISTIC, MAXPOOL, MEAN, DEQUANT = 0, 3, 4, 9, 14, 17, 40, 6
NP_TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 4: np.int64}


def same_pads(in_hw, k_hw, s_hw, d_hw=(1, 1)):
    pads_begin, pads_end = [], []
    for n, k, s, d in zip(in_hw, k_hw, s_hw, d_hw):
        ek = (k - 1) * d + 1
        out = -(-n // s)
        total = max((out - 1) * s + ek - n, 0)
        pads_begin.append(total // 2)
        pads_end.append(total - total // 2)
    return pads_begin + pads_end


def convert(path, out_dir):
    data = open(path, 'rb').read()
    model = Table(data, struct.unpack_from('<I', data, 0)[0])
    codes = []
    for oc in model.tables(1):
        dep = oc.scalar(0, 'b')
        codes.append(max(dep, oc.scalar(3, 'i')))
    buffers = [b.bytes(0) for b in model.tables(4)]
    graph = model.tables(2)[0]
    tensors = graph.tables(0)
    shape = [t.ints(0) for t in tensors]
    names = ['t%d_%s' % (i, t.string(3).replace('/', '_').replace(';', '_'))
             for i, t in enumerate(tensors)]

    consts = {}
    for i, t in enumerate(tensors):
        raw = buffers[t.scalar(2, 'I')] if t.scalar(2, 'I') < len(buffers) else b''
        if raw:
            consts[i] = np.frombuffer(raw, dtype=NP_TYPES[t.scalar(1, 'b')]).reshape(shape[i])

    nodes, inits = [], []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def activation(kind, name):
        if kind == 0:
            return name
        out = name + '_act'
        if kind == 1:
            nodes.append(helper.make_node('Relu', [name], [out]))
        elif kind == 3:
            # Opset 10's Clip (bounds as attributes): the form OpenCV 4.6 reads.
            nodes.append(helper.make_node('Clip', [name], [out], min=0.0, max=6.0))
        else:
            raise SystemExit('unsupported fused activation %d' % kind)
        return out

    (inp,) = graph.ints(1)
    produced = {inp: 'image'}  # tensor index -> ONNX value name

    def value(i):
        if i in produced:
            return produced[i]
        if i in consts:
            return const(names[i], consts[i].astype(np.float32))
        raise SystemExit('tensor %s has no producer' % names[i])

    for op in graph.tables(3):
        code = codes[op.scalar(0, 'I')]
        ins, outs = op.ints(1), op.ints(2)
        opts = op.table(4)
        out = names[outs[0]]
        if code == DEQUANT:
            consts[outs[0]] = consts[ins[0]].astype(np.float32)
            continue
        if code in (CONV, DWCONV):
            w = consts[ins[1]].astype(np.float32)
            n_h, n_w = shape[ins[0]][1:3]
            if code == CONV:
                sw, sh, act = opts.scalar(1, 'i'), opts.scalar(2, 'i'), opts.scalar(3, 'b')
                dw, dh = opts.scalar(4, 'i', 1), opts.scalar(5, 'i', 1)
                weight = w.transpose(0, 3, 1, 2)
                group = 1
            else:
                sw, sh, act = opts.scalar(1, 'i'), opts.scalar(2, 'i'), opts.scalar(4, 'b')
                dw, dh = opts.scalar(5, 'i', 1), opts.scalar(6, 'i', 1)
                weight = w.transpose(3, 0, 1, 2)
                group = shape[ins[0]][3]
            kh, kw = weight.shape[2:4]
            pads = (same_pads((n_h, n_w), (kh, kw), (sh, sw), (dh, dw))
                    if opts.scalar(0, 'b') == 0 else [0, 0, 0, 0])
            inputs = [value(ins[0]), const(out + '_w', weight)]
            if len(ins) > 2 and ins[2] >= 0:
                inputs.append(const(out + '_b', consts[ins[2]].astype(np.float32)))
            nodes.append(helper.make_node('Conv', inputs, [out + '_pre'], kernel_shape=[kh, kw],
                                          strides=[sh, sw], dilations=[dh, dw], pads=pads,
                                          group=group))
            produced[outs[0]] = activation(act, out + '_pre')
        elif code == MAXPOOL:
            sw, sh = opts.scalar(1, 'i'), opts.scalar(2, 'i')
            fw, fh, act = opts.scalar(3, 'i'), opts.scalar(4, 'i'), opts.scalar(5, 'b')
            n_h, n_w = shape[ins[0]][1:3]
            pads = (same_pads((n_h, n_w), (fh, fw), (sh, sw))
                    if opts.scalar(0, 'b') == 0 else [0, 0, 0, 0])
            nodes.append(helper.make_node('MaxPool', [value(ins[0])], [out + '_pre'],
                                          kernel_shape=[fh, fw], strides=[sh, sw], pads=pads))
            produced[outs[0]] = activation(act, out + '_pre')
        elif code == ADD:
            act = opts.scalar(0, 'b') if opts else 0
            nodes.append(helper.make_node('Add', [value(ins[0]), value(ins[1])], [out + '_pre']))
            produced[outs[0]] = activation(act, out + '_pre')
        elif code == MEAN:
            axes = [int(a) for a in consts[ins[1]].reshape(-1)]
            if sorted(axes) != [1, 2]:
                raise SystemExit('MEAN over axes %s is not supported' % axes)
            keep = opts.scalar(0, 'b') if opts else 0
            nodes.append(helper.make_node('GlobalAveragePool', [value(ins[0])], [out + '_gap']))
            if keep:
                produced[outs[0]] = out + '_gap'
            else:
                nodes.append(helper.make_node('Flatten', [out + '_gap'], [out], axis=1))
                produced[outs[0]] = out
        elif code == FC:
            act = opts.scalar(0, 'b') if opts else 0
            flat = out + '_flat'
            nodes.append(helper.make_node('Flatten', [value(ins[0])], [flat], axis=1))
            inputs = [flat, const(out + '_w', consts[ins[1]].astype(np.float32))]
            if len(ins) > 2 and ins[2] >= 0:
                inputs.append(const(out + '_b', consts[ins[2]].astype(np.float32)))
            nodes.append(helper.make_node('Gemm', inputs, [out + '_pre'], transB=1))
            produced[outs[0]] = activation(act, out + '_pre')
        elif code == LOGISTIC:
            nodes.append(helper.make_node('Sigmoid', [value(ins[0])], [out]))
            produced[outs[0]] = out
        else:
            raise SystemExit('unsupported operator %d' % code)

    _, h, w, c = shape[inp]
    outputs, out_names = [], []
    for i in graph.ints(2):
        name = 'out_' + tensors[i].string(3).replace(':', '_')
        nodes.append(helper.make_node('Identity', [produced[i]], [name]))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                                     [int(d) for d in shape[i]]))
        out_names.append((name, int(np.prod(shape[i]))))
    g = helper.make_graph(nodes, 'hand_landmark',
                          [helper.make_tensor_value_info('image', TensorProto.FLOAT, [1, c, h, w])],
                          outputs, inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 10)],
                          producer_name='murmelot-hand-model-converter')
    m.ir_version = 6
    onnx.checker.check_model(m)
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(m, os.path.join(out_dir, 'hand_landmark.onnx'))
    landmarks = [n for n, size in out_names if size == 63]
    presence = [n for n, size in out_names if size == 1]
    config = {'inputSize': int(h), 'landmarksOutput': landmarks[0],
              'presenceOutput': presence[0], 'presenceThreshold': 0.5}
    with open(os.path.join(out_dir, 'hand-pose.json'), 'w') as f:
        json.dump(config, f, indent=1)
    print('outputs:', out_names)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    convert(sys.argv[1], sys.argv[2])
