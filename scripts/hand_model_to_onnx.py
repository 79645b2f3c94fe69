#!/usr/bin/python3
"""Converts the hand models from TFLite form to the ONNX form the application loads.

Reads the TFLite flatbuffer directly (no TensorFlow needed) and writes an ONNX graph in
NCHW layout with the operators OpenCV 4.6 reads. Handles the operators the hand-landmark
and palm-detection models use: CONV_2D, DEPTHWISE_CONV_2D, MAX_POOL_2D, ADD, MEAN,
FULLY_CONNECTED, LOGISTIC, PRELU, PAD, RESIZE_BILINEAR, RESHAPE, CONCATENATION, DEQUANTIZE
(of float16 weights). Anything else is refused with a message.

Each model is also written in the compact graph form the application runs on XNNPACK
(".xnn", see write_xnn_graph), named by the "xnnpack" entries of the JSON; the application
falls back to the ONNX file when that one cannot be used.

Usage: hand_model_to_onnx.py landmark.tflite out_dir [palm.tflite]
Writes out_dir/hand_landmark.onnx, out_dir/hand_landmark.xnn and out_dir/hand-pose.json
(input size and the names of the landmark and presence outputs). With a palm detector also
out_dir/palm_detection.onnx and .xnn, described under "palm" in the JSON: its input size,
the names of its box and score outputs and its anchor grids, read from the model (each grid's
side and anchors per cell, in the order of the outputs' rows). Needs Debian's python3-onnx
and python3-numpy.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper, shape_inference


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
CONCAT, RESHAPE, RESIZE, PAD, PRELU = 2, 22, 23, 34, 54
# The smallest feature map (positions) on which a 5 × 5 depthwise convolution pays for its
# split into four 3 × 3 ones: on smaller maps the three more layers cost more than they save.
DECOMPOSE_MIN_POSITIONS = 48 * 48
NP_TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 4: np.int64}
# NHWC axis -> NCHW axis, for 4-D tensors.
NCHW_AXIS = [0, 2, 3, 1]


def same_pads(in_hw, k_hw, s_hw, d_hw=(1, 1)):
    pads_begin, pads_end = [], []
    for n, k, s, d in zip(in_hw, k_hw, s_hw, d_hw):
        ek = (k - 1) * d + 1
        out = -(-n // s)
        total = max((out - 1) * s + ek - n, 0)
        pads_begin.append(total // 2)
        pads_end.append(total - total // 2)
    return pads_begin + pads_end


class Graph:
    """One TFLite subgraph turned into ONNX nodes. 4-D tensors are kept in NCHW; tensors
    made by RESHAPE keep the TFLite layout (`plain`)."""

    def __init__(self, path, opset, split_5x5=True):
        data = open(path, 'rb').read()
        model = Table(data, struct.unpack_from('<I', data, 0)[0])
        self.opset = opset
        self.split_5x5 = split_5x5
        codes = []
        for oc in model.tables(1):
            dep = oc.scalar(0, 'b')
            codes.append(max(dep, oc.scalar(3, 'i')))
        buffers = [b.bytes(0) for b in model.tables(4)]
        graph = model.tables(2)[0]
        self.tensors = tensors = graph.tables(0)
        self.shape = [t.ints(0) for t in tensors]
        self.names = ['t%d_%s' % (i, t.string(3).replace('/', '_').replace(';', '_'))
                      for i, t in enumerate(tensors)]
        self.consts = {}
        for i, t in enumerate(tensors):
            raw = buffers[t.scalar(2, 'I')] if t.scalar(2, 'I') < len(buffers) else b''
            if raw:
                self.consts[i] = np.frombuffer(
                    raw, dtype=NP_TYPES[t.scalar(1, 'b')]).reshape(self.shape[i])
        self.nodes, self.inits = [], []
        (self.input,) = graph.ints(1)
        self.output_ids = graph.ints(2)
        self.produced = {self.input: 'image'}  # tensor index -> ONNX value name
        self.plain = set()  # tensors in TFLite layout
        self.producer = {}  # tensor index -> (operator code, input tensors)
        for op in graph.tables(3):
            code = codes[op.scalar(0, 'I')]
            self.producer[op.ints(2)[0]] = (code, op.ints(1))
            self.operator(code, op.ints(1), op.ints(2), op.table(4))

    def const(self, name, array):
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def activation(self, kind, name):
        if kind == 0:
            return name
        out = name + '_act'
        if kind == 1:
            self.nodes.append(helper.make_node('Relu', [name], [out]))
        elif kind == 3:
            # Opset 10's Clip (bounds as attributes): the form OpenCV 4.6 reads.
            if self.opset != 10:
                raise SystemExit('RELU6 needs opset 10')
            self.nodes.append(helper.make_node('Clip', [name], [out], min=0.0, max=6.0))
        else:
            raise SystemExit('unsupported fused activation %d' % kind)
        return out

    def pad(self, source, pads, out):
        """Zero padding, `pads` as ONNX orders them (the beginnings, then the ends)."""
        if self.opset < 11:
            self.nodes.append(helper.make_node('Pad', [source], [out], mode='constant',
                                               pads=[int(p) for p in pads]))
        else:
            self.nodes.append(helper.make_node(
                'Pad', [source, self.const(out + '_pads', pads)], [out], mode='constant'))

    def depthwise_5x5(self, source, weight, bias, in_hw, strides, pads, out):
        """A 5 × 5 depthwise convolution as the sum of four 3 × 3 ones, which OpenCV runs
        on its fast path (the 5 × 5 one takes a path dozens of times slower). The kernel's
        rows 0-2 and 2-4 (row 2 counted once), and the same for its columns, make the four
        3 × 3 kernels; each reads the input from its own offset through its padding, so the
        input must be padded by at least 2 on every side."""
        top, left, bottom, right = pads
        outs_hw = [(n + p0 + p1 - 5) // s + 1
                   for n, p0, p1, s in zip(in_hw, (top, left), (bottom, right), strides)]
        parts = []
        for a in (0, 1):
            for b in (0, 1):
                block = weight[:, :, 2 * a:2 * a + 3, 2 * b:2 * b + 3].copy()
                if a:
                    block[:, :, 0, :] = 0
                if b:
                    block[:, :, :, 0] = 0
                begin = [top - 2 * a, left - 2 * b]
                end = [(o - 1) * s + 3 - n - p
                       for o, s, n, p in zip(outs_hw, strides, in_hw, begin)]
                name = '%s_%d%d' % (out, a, b)
                inputs = [source, self.const(name + '_w', block)]
                if bias and a == 0 and b == 0:
                    inputs.append(bias)
                self.nodes.append(helper.make_node(
                    'Conv', inputs, [name], kernel_shape=[3, 3], strides=list(strides),
                    pads=begin + end, group=weight.shape[0]))
                parts.append(name)
        self.nodes.append(helper.make_node('Add', parts[0:2], [out + '_top']))
        self.nodes.append(helper.make_node('Add', parts[2:4], [out + '_bottom']))
        self.nodes.append(helper.make_node('Add', [out + '_top', out + '_bottom'], [out]))

    def value(self, i):
        if i in self.produced:
            return self.produced[i]
        if i in self.consts:
            return self.const(self.names[i], self.consts[i].astype(np.float32))
        raise SystemExit('tensor %s has no producer' % self.names[i])

    def operator(self, code, ins, outs, opts):
        nodes, consts, shape, const = self.nodes, self.consts, self.shape, self.const
        out = self.names[outs[0]]
        produced = self.produced
        if code == DEQUANT:
            consts[outs[0]] = consts[ins[0]].astype(np.float32)
            return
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
            bias = None
            if len(ins) > 2 and ins[2] >= 0:
                bias = const(out + '_b', consts[ins[2]].astype(np.float32))
            if (self.split_5x5 and code == DWCONV and (kh, kw) == (5, 5) and (dh, dw) == (1, 1)
                    and min(pads) >= 2 and n_h * n_w >= DECOMPOSE_MIN_POSITIONS):
                self.depthwise_5x5(self.value(ins[0]), weight, bias, (n_h, n_w), (sh, sw), pads,
                                   out + '_pre')
            else:
                inputs = [self.value(ins[0]), const(out + '_w', weight)]
                if bias:
                    inputs.append(bias)
                nodes.append(helper.make_node('Conv', inputs, [out + '_pre'],
                                              kernel_shape=[kh, kw], strides=[sh, sw],
                                              dilations=[dh, dw], pads=pads, group=group))
            produced[outs[0]] = self.activation(act, out + '_pre')
        elif code == MAXPOOL:
            sw, sh = opts.scalar(1, 'i'), opts.scalar(2, 'i')
            fw, fh, act = opts.scalar(3, 'i'), opts.scalar(4, 'i'), opts.scalar(5, 'b')
            n_h, n_w = shape[ins[0]][1:3]
            pads = (same_pads((n_h, n_w), (fh, fw), (sh, sw))
                    if opts.scalar(0, 'b') == 0 else [0, 0, 0, 0])
            nodes.append(helper.make_node('MaxPool', [self.value(ins[0])], [out + '_pre'],
                                          kernel_shape=[fh, fw], strides=[sh, sw], pads=pads))
            produced[outs[0]] = self.activation(act, out + '_pre')
        elif code == ADD:
            act = opts.scalar(0, 'b') if opts else 0
            nodes.append(helper.make_node('Add', [self.value(ins[0]), self.value(ins[1])],
                                          [out + '_pre']))
            produced[outs[0]] = self.activation(act, out + '_pre')
        elif code == MEAN:
            axes = [int(a) for a in consts[ins[1]].reshape(-1)]
            if sorted(axes) != [1, 2]:
                raise SystemExit('MEAN over axes %s is not supported' % axes)
            keep = opts.scalar(0, 'b') if opts else 0
            nodes.append(helper.make_node('GlobalAveragePool', [self.value(ins[0])],
                                          [out + '_gap']))
            if keep:
                produced[outs[0]] = out + '_gap'
            else:
                nodes.append(helper.make_node('Flatten', [out + '_gap'], [out], axis=1))
                produced[outs[0]] = out
        elif code == FC:
            act = opts.scalar(0, 'b') if opts else 0
            flat = out + '_flat'
            nodes.append(helper.make_node('Flatten', [self.value(ins[0])], [flat], axis=1))
            inputs = [flat, const(out + '_w', consts[ins[1]].astype(np.float32))]
            if len(ins) > 2 and ins[2] >= 0:
                inputs.append(const(out + '_b', consts[ins[2]].astype(np.float32)))
            nodes.append(helper.make_node('Gemm', inputs, [out + '_pre'], transB=1))
            produced[outs[0]] = self.activation(act, out + '_pre')
        elif code == LOGISTIC:
            nodes.append(helper.make_node('Sigmoid', [self.value(ins[0])], [out]))
            produced[outs[0]] = out
        elif code == PRELU:
            slope = consts[ins[1]].astype(np.float32).reshape(-1)
            if len(shape[ins[0]]) != 4 or slope.size != shape[ins[0]][3]:
                raise SystemExit('PRELU other than one slope per channel is not supported')
            nodes.append(helper.make_node(
                'PRelu', [self.value(ins[0]), const(out + '_slope', slope.reshape(-1, 1, 1))],
                [out]))
            produced[outs[0]] = out
        elif code == PAD:
            paddings = consts[ins[1]].astype(np.int64).reshape(-1, 2)
            if len(shape[ins[0]]) != 4:
                raise SystemExit('PAD of other than 4-D tensors is not supported')
            begin = [int(paddings[a][0]) for a in (0, 3, 1, 2)]
            end = [int(paddings[a][1]) for a in (0, 3, 1, 2)]
            self.pad(self.value(ins[0]), np.array(begin + end, np.int64), out)
            produced[outs[0]] = out
        elif code == RESIZE:
            align, half = opts.scalar(2, 'b'), opts.scalar(3, 'b')
            _, in_h, in_w, _ = shape[ins[0]]
            _, out_h, out_w, _ = shape[outs[0]]
            mode = 'align_corners' if align else ('half_pixel' if half else 'asymmetric')
            scales = np.array([1, 1, out_h / in_h, out_w / in_w], np.float32)
            nodes.append(helper.make_node(
                'Resize', [self.value(ins[0]), const(out + '_roi', np.zeros(0, np.float32)),
                           const(out + '_scales', scales)], [out], mode='linear',
                coordinate_transformation_mode=mode))
            produced[outs[0]] = out
        elif code == RESHAPE:
            source = self.value(ins[0])
            if ins[0] not in self.plain and len(shape[ins[0]]) == 4:
                nodes.append(helper.make_node('Transpose', [source], [out + '_nhwc'],
                                              perm=[0, 2, 3, 1]))
                source = out + '_nhwc'
            target = np.array(shape[outs[0]], np.int64)
            nodes.append(helper.make_node('Reshape', [source, const(out + '_shape', target)],
                                          [out]))
            produced[outs[0]] = out
            self.plain.add(outs[0])
        elif code == CONCAT:
            axis, act = opts.scalar(0, 'i'), opts.scalar(1, 'b')
            rank = len(shape[outs[0]])
            axis = axis % rank
            if all(i in self.plain for i in ins):
                self.plain.add(outs[0])
            elif rank == 4 and not any(i in self.plain for i in ins):
                axis = NCHW_AXIS[axis]
            else:
                raise SystemExit('CONCATENATION of mixed layouts is not supported')
            nodes.append(helper.make_node('Concat', [self.value(i) for i in ins],
                                          [out + '_pre'], axis=axis))
            produced[outs[0]] = self.activation(act, out + '_pre')
        else:
            raise SystemExit('unsupported operator %d' % code)

    def outputs(self):
        """(ONNX name, TFLite shape) of each output, in the model's order."""
        result = []
        for i in self.output_ids:
            name = 'out_' + self.tensors[i].string(3).replace(':', '_')
            self.nodes.append(helper.make_node('Identity', [self.produced[i]], [name]))
            result.append((name, [int(d) for d in self.shape[i]]))
        return result

    def model(self, outputs, graph_name):
        _, h, w, c = self.shape[self.input]
        g = helper.make_graph(
            self.nodes, graph_name,
            [helper.make_tensor_value_info('image', TensorProto.FLOAT, [1, c, h, w])],
            [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs],
            self.inits)
        m = helper.make_model(g, opset_imports=[helper.make_opsetid('', self.opset)],
                              producer_name='murmelot-hand-model-converter')
        m.ir_version = 6
        onnx.checker.check_model(m)
        return m

    def save(self, outputs, graph_name, path):
        onnx.save(self.model(outputs, graph_name), path)
        return int(self.shape[self.input][1])

    def anchor_grids(self, output):
        """The anchor grids behind one detector output of shape [1, N, k]: the output is the
        concatenation of reshaped [1, H, W, A * k] maps, so each map is an H × W grid of A
        anchors per cell, its rows following the previous map's."""
        code, ins = self.producer[output]
        parts = ins if code == CONCAT else [output]
        k = self.shape[output][2]
        grids = []
        for part in parts:
            code, (source, *_) = self.producer[part]
            if code != RESHAPE or len(self.shape[source]) != 4:
                raise SystemExit('detector output is not made of reshaped feature maps')
            _, h, w, channels = self.shape[source]
            if channels % k:
                raise SystemExit('feature map of %d channels for rows of %d' % (channels, k))
            grids.append([int(h), int(w), int(channels // k)])
        if sum(h * w * a for h, w, a in grids) != self.shape[output][1]:
            raise SystemExit('anchor grids do not cover the detector output')
        return grids


def write_xnn_graph(model, path):
    """Writes an ONNX model of this converter as the application's XNNPACK graph: UTF-8
    lines, then the weights. 4-D tensors are NHWC; every tensor is declared before its
    producer:

      murmelot-xnn 1
      tensor ID RANK DIMS...
      input ID
      conv X Y W B TOP RIGHT BOTTOM LEFT KH KW SH SW DH DW IN OUT   (W: OUT*KH*KW*IN, B: OUT)
      dwconv X Y W B TOP RIGHT BOTTOM LEFT KH KW SH SW DH DW C     (W: KH*KW*C, B: C)
      clamp X Y LOW HIGH | add A B Y | sigmoid X Y | gap X Y
      maxpool X Y TOP RIGHT BOTTOM LEFT KH KW SH SW
      fc X Y W B IN OUT                                           (W: OUT*IN, B: OUT)
      prelu X Y SLOPE                                             (one slope per channel)
      pad X Y BEFORE(4) AFTER(4)
      resize X Y HEIGHT WIDTH half_pixel|align_corners|asymmetric
      output NAME ID...      (the ONNX output NAME: these tensors one after the other)
      weights COUNT          (then COUNT little-endian float32 values; W, B and SLOPE are
                              offsets into them)

    A detector output made of feature maps reshaped to rows and concatenated is listed as
    its maps: an NHWC map is already laid out in those rows."""
    m = shape_inference.infer_shapes(model)
    shapes = {v.name: [d.dim_value for d in v.type.tensor_type.shape.dim]
              for v in list(m.graph.value_info) + list(m.graph.input) + list(m.graph.output)}
    inits = {i.name: numpy_helper.to_array(i) for i in m.graph.initializer}
    ids, lines, blob = {}, ['murmelot-xnn 1'], []
    weights = [0]
    alias = {}

    def real(name):
        return alias.get(name, name)

    def tid(name):
        if name not in ids:
            ids[name] = len(ids)
            s = shapes[name]
            if any(d <= 0 for d in s):
                raise SystemExit('tensor %s has no static shape' % name)
            nhwc = [s[0], s[2], s[3], s[1]] if len(s) == 4 else s
            lines.append('tensor %d %d %s' % (ids[name], len(nhwc), ' '.join(map(str, nhwc))))
        return ids[name]

    def data(array):
        offset = weights[0]
        flat = np.ascontiguousarray(array, dtype='<f4').reshape(-1)
        blob.append(flat.tobytes())
        weights[0] += flat.size
        return offset

    def nhwc_pads(p):
        # ONNX (top, left, bottom, right) as (top, right, bottom, left)
        return p[0], p[3], p[2], p[1]

    lines.append('input %d' % tid(m.graph.input[0].name))
    producer = {}
    for n in m.graph.node:
        for o in n.output:
            producer[o] = n
    for n in m.graph.node:
        a = {x.name: helper.get_attribute_value(x) for x in n.attribute}
        ins = [real(i) for i in n.input if i]
        out = n.output[0]
        if n.op_type in ('Identity', 'Flatten'):
            alias[out] = ins[0]
        elif n.op_type in ('Transpose', 'Reshape', 'Concat'):
            pass  # the detector's output rows: listed by the output lines below
        elif n.op_type == 'Conv':
            w = inits[ins[1]]
            b = inits[ins[2]] if len(ins) > 2 else np.zeros(w.shape[0], np.float32)
            o, i, kh, kw = w.shape
            group = a.get('group', 1)
            pads = nhwc_pads(a.get('pads', [0, 0, 0, 0]))
            s, d = a.get('strides', [1, 1]), a.get('dilations', [1, 1])
            x, y = tid(ins[0]), tid(out)
            if group == 1:
                lines.append('conv %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d' % (
                    x, y, data(w.transpose(0, 2, 3, 1)), data(b), *pads, kh, kw, *s, *d, i, o))
            elif i == 1 and group == o == shapes[ins[0]][1]:
                lines.append('dwconv %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d' % (
                    x, y, data(w.reshape(o, kh, kw).transpose(1, 2, 0)), data(b), *pads,
                    kh, kw, *s, *d, o))
            else:
                raise SystemExit('grouped convolution other than depthwise is not supported')
        elif n.op_type in ('Clip', 'Relu'):
            low, high = (a.get('min', -np.inf), a.get('max', np.inf)) if n.op_type == 'Clip' \
                else (0.0, np.inf)
            if n.op_type == 'Clip' and len(ins) > 1:
                raise SystemExit('Clip with bound inputs is not supported')
            lines.append('clamp %d %d %r %r' % (tid(ins[0]), tid(out), float(low), float(high)))
        elif n.op_type == 'Add':
            if ins[0] in inits or ins[1] in inits:
                raise SystemExit('Add of a constant is not supported')
            lines.append('add %d %d %d' % (tid(ins[0]), tid(ins[1]), tid(out)))
        elif n.op_type == 'MaxPool':
            pads = nhwc_pads(a.get('pads', [0, 0, 0, 0]))
            lines.append('maxpool %d %d %d %d %d %d %d %d %d %d' % (
                tid(ins[0]), tid(out), *pads, *a['kernel_shape'], *a['strides']))
        elif n.op_type == 'GlobalAveragePool':
            lines.append('gap %d %d' % (tid(ins[0]), tid(out)))
        elif n.op_type == 'Gemm':
            w, b = inits[ins[1]], inits[ins[2]]
            if not a.get('transB', 0):
                w = w.T
            lines.append('fc %d %d %d %d %d %d' % (tid(ins[0]), tid(out), data(w), data(b),
                                                   w.shape[1], w.shape[0]))
        elif n.op_type == 'Sigmoid':
            lines.append('sigmoid %d %d' % (tid(ins[0]), tid(out)))
        elif n.op_type == 'PRelu':
            lines.append('prelu %d %d %d' % (tid(ins[0]), tid(out), data(inits[ins[1]])))
        elif n.op_type == 'Pad':
            p = [int(v) for v in (a['pads'] if 'pads' in a else inits[ins[1]].ravel())]
            # NCHW beginnings, then ends, as NHWC
            before, after = [p[0], p[2], p[3], p[1]], [p[4], p[6], p[7], p[5]]
            lines.append('pad %d %d %s %s' % (tid(ins[0]), tid(out), ' '.join(map(str, before)),
                                              ' '.join(map(str, after))))
        elif n.op_type == 'Resize':
            o = shapes[out]
            lines.append('resize %d %d %d %d %s' % (
                tid(ins[0]), tid(out), o[2], o[3],
                a.get('coordinate_transformation_mode', b'half_pixel').decode()))
        else:
            raise SystemExit('%s has no XNNPACK form' % n.op_type)

    def parts(name):
        """The NHWC maps an output is made of, in the order of its rows."""
        name = real(name)
        n = producer.get(name)
        if n is not None and n.op_type == 'Concat':
            if n.attribute[0].i != 1:
                raise SystemExit('concatenation other than of rows is not supported')
            return [p for i in n.input for p in parts(i)]
        if n is not None and n.op_type == 'Reshape':
            source = producer[n.input[0]]
            if source.op_type != 'Transpose' or list(source.attribute[0].ints) != [0, 2, 3, 1]:
                raise SystemExit('reshape of other than an NHWC map is not supported')
            return [tid(real(source.input[0]))]
        return [tid(name)]

    for o in m.graph.output:
        lines.append('output %s %s' % (o.name, ' '.join(map(str, parts(o.name)))))
    lines.append('weights %d' % weights[0])
    with open(path, 'wb') as f:
        f.write(('\n'.join(lines) + '\n').encode())
        for chunk in blob:
            f.write(chunk)


def convert_landmark(path, out_dir):
    graph = Graph(path, opset=10)
    outputs = graph.outputs()
    size = graph.save(outputs, 'hand_landmark', os.path.join(out_dir, 'hand_landmark.onnx'))
    # XNNPACK runs a 5 × 5 depthwise convolution fast as it is.
    whole = Graph(path, opset=10, split_5x5=False)
    write_xnn_graph(whole.model(whole.outputs(), 'hand_landmark'),
                    os.path.join(out_dir, 'hand_landmark.xnn'))
    out_names = [(name, int(np.prod(s))) for name, s in outputs]
    landmarks = [n for n, values in out_names if values == 63]
    presence = [n for n, values in out_names if values == 1]
    if not landmarks or not presence:
        raise SystemExit('%s has no landmark and presence outputs' % path)
    print('landmark outputs:', out_names)
    return {'inputSize': size, 'landmarksOutput': landmarks[0],
            'presenceOutput': presence[0], 'presenceThreshold': 0.5,
            'xnnpack': 'hand_landmark.xnn'}


def convert_palm(path, out_dir):
    # Opset 11: the form of Resize whose pixel centres OpenCV 4.6 reads.
    graph = Graph(path, opset=11)
    boxes = [i for i in graph.output_ids if len(graph.shape[i]) == 3 and graph.shape[i][2] > 4]
    scores = [i for i in graph.output_ids if len(graph.shape[i]) == 3 and graph.shape[i][2] == 1]
    if len(boxes) != 1 or len(scores) != 1:
        raise SystemExit('%s has no box and score outputs' % path)
    grids = graph.anchor_grids(scores[0])
    if graph.anchor_grids(boxes[0]) != grids:
        raise SystemExit('%s: boxes and scores come from different grids' % path)
    outputs = graph.outputs()
    by_id = dict(zip(graph.output_ids, outputs))
    size = graph.save(outputs, 'palm_detection', os.path.join(out_dir, 'palm_detection.onnx'))
    whole = Graph(path, opset=11, split_5x5=False)
    write_xnn_graph(whole.model(whole.outputs(), 'palm_detection'),
                    os.path.join(out_dir, 'palm_detection.xnn'))
    print('palm outputs:', outputs, 'anchor grids:', grids)
    return {'model': 'palm_detection.onnx', 'inputSize': size,
            'boxesOutput': by_id[boxes[0]][0], 'scoresOutput': by_id[scores[0]][0],
            'boxValues': graph.shape[boxes[0]][2], 'anchorGrids': grids,
            'xnnpack': 'palm_detection.xnn'}


if __name__ == '__main__':
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    os.makedirs(sys.argv[2], exist_ok=True)
    config = convert_landmark(sys.argv[1], sys.argv[2])
    if len(sys.argv) == 4:
        config['palm'] = convert_palm(sys.argv[3], sys.argv[2])
    with open(os.path.join(sys.argv[2], 'hand-pose.json'), 'w') as f:
        json.dump(config, f, indent=1)
