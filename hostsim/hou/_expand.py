"""Variable and backtick expansion of strings, and the small hscript expression evaluator.

Variables, expanded at the current frame (or the frame of ``expandStringAtFrame``):
- ``$F`` the frame rounded to the nearest integer (halves round up: 12.5 -> 13); ``$F<n>`` the same
  zero-padded to n digits (``$F4`` -> ``0007``; a negative frame keeps its sign: ``-007``);
  ``$FF`` the frame rounded to 6 decimals (``12.5``, ``7`` for 7.0); ``$T`` the time in seconds;
  ``$FPS``; ``$FSTART``/``$FEND`` the global frame range, ``$RFSTART``/``$RFEND`` the playback range
  and ``$NFRAMES``; numbers are written without a trailing ``.0``.
- ``$HIP`` the .hip file's directory, ``$HIPNAME`` its name without extension, ``$HIPFILE`` its path;
  ``$ACTIVETAKE`` the current take's name; ``$OS`` the name of the node whose parm is evaluated,
  else of ``hou.pwd()`` (left as written while that is the root).
- then scene variables (``hou.putenv`` / ``scene.set_var``, which may also replace ``$HIP`` and the
  other hip variables), then the process environment.
- ``${NAME}`` delimits a name; without braces the name is the longest run of letters, digits and
  ``_`` (so ``$F4_v2`` is the variable ``F4_v2``: write ``${F4}_v2``).
- An unknown variable is left as written (``$NOPE``, ``${NOPE}``); ``\\$`` and ``\\``` give a literal
  ``$`` / backtick.

Backticks: the text between a pair of backticks is an hscript expression, evaluated and replaced by
its value (numbers in their text form). An unclosed backtick is kept as written. The evaluator knows
numbers, strings in double or single quotes (variables expand inside double quotes), ``$VARS``
(numeric when their text is a number), ``+ - * / %`` (``/`` divides exactly; ``+`` of strings
concatenates), comparisons, ``&& || !``, parentheses and the functions ``ch chf chi chs padzero
opname opfullpath int floor ceil round abs strcat``; channel paths are relative to the node whose
parm is evaluated (``hou.pwd()`` for plain ``expandString``). Anything else (an unknown function,
a syntax error, a missing parm) raises ``hou.OperationFailed``: the stand-in cannot evaluate
arbitrary hscript and refuses rather than inventing a value.
"""

from __future__ import annotations

import math
import os
import re

from ._session import S
from . import _errors

_HIP_EXTS = (".hip", ".hiplc", ".hipnc")


def format_number(value):
    """Houdini's text form of a number: ints as ints, floats without a trailing ".0"."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if value.is_integer():
            return str(int(value))
        return repr(value)
    return str(value)


def int_frame(frame):
    return int(math.floor(frame + 0.5))


def hip_parts():
    hip = S.hip
    directory, _, base = hip.rpartition("/")
    name = base
    for ext in _HIP_EXTS:
        if name.endswith(ext):
            name = name[:-len(ext)]
            break
    return directory or "/", name, hip


def variable(name, frame, node=None):
    """The text of variable ``name`` (no ``$``), or None when it is unknown."""
    c = name[0]
    if c == "F":
        if name == "F":
            return str(int_frame(frame))
        if name[1:].isdigit():
            return "%0*d" % (int(name[1:]), int_frame(frame))
        if name == "FF":
            return format_number(round(frame, 6))
        if name == "FSTART":
            return format_number(S.frame_range[0])
        if name == "FEND":
            return format_number(S.frame_range[1])
        if name == "FPS":
            return format_number(S.fps)
    elif c == "R":
        if name == "RFSTART":
            return format_number(S.playback_range[0])
        if name == "RFEND":
            return format_number(S.playback_range[1])
    elif name == "T":
        return format_number((frame - 1.0) / S.fps)
    elif name == "NFRAMES":
        return format_number(S.frame_range[1] - S.frame_range[0] + 1)
    elif name == "ACTIVETAKE":
        return S.current_take._name
    elif name == "OS":
        if node is None:
            node = S.expr_node[-1] if S.expr_node else S.pwd
        if node is not None and node._parent is not None:
            return node._name
    value = S.vars.get(name)
    if value is not None:
        return value
    if c == "H":
        if name == "HIP":
            return hip_parts()[0]
        if name == "HIPNAME":
            return hip_parts()[1]
        if name == "HIPFILE":
            return S.hip
    return os.environ.get(name)


_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def expand(text, frame=None, node=None, expand_tilde=False):
    """Expand variables and backtick expressions of ``text`` at ``frame`` (default: current)."""
    if "$" not in text and "`" not in text and "\\" not in text:
        if expand_tilde and text.startswith("~"):
            return os.path.expanduser(text).replace("\\", "/")
        return text
    if frame is None:
        frame = S.frame
    out = []
    i, n = 0, len(text)
    start = 0
    while i < n:
        c = text[i]
        if c == "\\" and i + 1 < n and text[i + 1] in "$`":
            out.append(text[start:i])
            out.append(text[i + 1])
            i += 2
            start = i
            continue
        if c == "$":
            if i + 1 < n and text[i + 1] == "{":
                j = text.find("}", i + 2)
                if j != -1:
                    value = variable(text[i + 2:j], frame, node) if j > i + 2 else None
                    if value is not None:
                        out.append(text[start:i])
                        out.append(value)
                        start = j + 1
                    i = j + 1
                    continue
            else:
                m = _NAME.match(text, i + 1)
                if m:
                    value = variable(m.group(), frame, node)
                    if value is not None:
                        out.append(text[start:i])
                        out.append(value)
                        start = m.end()
                    i = m.end()
                    continue
        elif c == "`":
            j = text.find("`", i + 1)
            if j != -1:
                out.append(text[start:i])
                out.append(to_text(evaluate(text[i + 1:j], frame, node)))
                i = start = j + 1
                continue
        i += 1
    out.append(text[start:])
    result = "".join(out)
    if expand_tilde and result.startswith("~"):
        result = os.path.expanduser(result).replace("\\", "/")
    return result


def to_text(value):
    return value if isinstance(value, str) else format_number(value)


# --- hscript expressions -----------------------------------------------------------------------

_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<num>(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?)
  | (?P<str>"(?:[^"\\]|\\.)*"|'[^']*')
  | (?P<var>\$\{[^}]*\}|\$[A-Za-z_][A-Za-z0-9_]*)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op>==|!=|<=|>=|&&|\|\||[-+*/%()<>!,])
""", re.VERBOSE)


def _fail(source, why):
    raise _errors.OperationFailed("Cannot evaluate expression `%s`: %s" % (source, why))


def _tokens(source):
    pos, out = 0, []
    while pos < len(source):
        m = _TOKEN.match(source, pos)
        if not m:
            _fail(source, "unexpected %r" % source[pos])
        pos = m.end()
        kind = m.lastgroup
        if kind != "ws":
            out.append((kind, m.group()))
    return out


def _numeric(text):
    try:
        value = float(text)
    except ValueError:
        return text
    return int(value) if value.is_integer() and "." not in text and "e" not in text.lower() else value


class _Parser(object):
    def __init__(self, source, frame, node):
        self.source = source
        self.frame = frame
        self.node = node
        self.toks = _tokens(source)
        self.pos = 0

    def peek(self):
        return self.toks[self.pos] if self.pos < len(self.toks) else (None, None)

    def take(self, value=None):
        tok = self.peek()
        if tok[0] is None or (value is not None and tok[1] != value):
            _fail(self.source, "expected %s" % (value or "a value"))
        self.pos += 1
        return tok

    def parse(self):
        value = self.orexpr()
        if self.pos != len(self.toks):
            _fail(self.source, "unexpected %r" % self.peek()[1])
        return value

    def orexpr(self):
        value = self.andexpr()
        while self.peek()[1] == "||":
            self.take()
            right = self.andexpr()
            value = 1 if (_truth(value) or _truth(right)) else 0
        return value

    def andexpr(self):
        value = self.compare()
        while self.peek()[1] == "&&":
            self.take()
            right = self.compare()
            value = 1 if (_truth(value) and _truth(right)) else 0
        return value

    def compare(self):
        value = self.additive()
        while self.peek()[1] in ("==", "!=", "<", ">", "<=", ">="):
            op = self.take()[1]
            right = self.additive()
            if isinstance(value, str) or isinstance(right, str):
                value, right = to_text(value), to_text(right)
            value = int({"==": value == right, "!=": value != right, "<": value < right,
                         ">": value > right, "<=": value <= right, ">=": value >= right}[op])
        return value

    def additive(self):
        value = self.term()
        while self.peek()[1] in ("+", "-"):
            op = self.take()[1]
            right = self.term()
            if op == "+" and (isinstance(value, str) or isinstance(right, str)):
                value = to_text(value) + to_text(right)
            else:
                value = _num(self, value) + _num(self, right) if op == "+" else _num(self, value) - _num(self, right)
        return value

    def term(self):
        value = self.unary()
        while self.peek()[1] in ("*", "/", "%"):
            op = self.take()[1]
            right = _num(self, self.unary())
            left = _num(self, value)
            if op == "*":
                value = left * right
            elif right == 0:
                _fail(self.source, "division by zero")
            elif op == "/":
                value = left / right
                if value.is_integer() and isinstance(left, int) and isinstance(right, int):
                    value = int(value)
            else:
                value = math.fmod(left, right) if isinstance(left, float) or isinstance(right, float) else left % right
        return value

    def unary(self):
        op = self.peek()[1]
        if op == "-":
            self.take()
            return -_num(self, self.unary())
        if op == "+":
            self.take()
            return _num(self, self.unary())
        if op == "!":
            self.take()
            return 0 if _truth(self.unary()) else 1
        return self.primary()

    def primary(self):
        kind, text = self.take()
        if kind == "num":
            return _numeric(text)
        if kind == "str":
            body = text[1:-1]
            if text[0] == '"':
                body = expand(body.replace('\\"', '"'), self.frame, self.node)
            return body
        if kind == "var":
            name = text[2:-1] if text.startswith("${") else text[1:]
            value = variable(name, self.frame, self.node) if name else None
            if value is None:
                _fail(self.source, "unknown variable %s" % text)
            return _numeric(value)
        if text == "(":
            value = self.orexpr()
            self.take(")")
            return value
        if kind == "name":
            self.take("(")
            args = []
            if self.peek()[1] != ")":
                args.append(self.orexpr())
                while self.peek()[1] == ",":
                    self.take()
                    args.append(self.orexpr())
            self.take(")")
            return self.call(text, args)
        _fail(self.source, "unexpected %r" % text)

    def call(self, name, args):
        fn = _FUNCTIONS.get(name)
        if fn is None:
            _fail(self.source, "unknown function %s()" % name)
        try:
            return fn(self, *args)
        except TypeError:
            _fail(self.source, "wrong arguments for %s()" % name)


def _truth(value):
    return bool(value) if not isinstance(value, str) else value != ""


def _num(parser, value):
    if isinstance(value, str):
        converted = _numeric(value)
        if isinstance(converted, str):
            return 0
        return converted
    return value


def _parm_at(parser, path):
    from . import _nodes
    path = to_text(path)
    base = parser.node if parser.node is not None else S.pwd
    node_path, _, parm_name = path.rpartition("/")
    node = base if not node_path else (base.node(node_path) if base is not None else None)
    parm = node.parm(parm_name) if node is not None else None
    if parm is None:
        _fail(parser.source, "bad parameter reference %r" % path)
    return parm


def _node_at(parser, path):
    base = parser.node if parser.node is not None else S.pwd
    node = base.node(to_text(path)) if base is not None else None
    if node is None:
        _fail(parser.source, "bad node reference %r" % path)
    return node


def _ch(parser, path):
    parm = _parm_at(parser, path)
    value = parm.evalAtFrame(parser.frame)
    if isinstance(value, str):
        value = _num(parser, value)
    return float(value)


_FUNCTIONS = {
    "ch": _ch,
    "chf": _ch,
    "chi": lambda p, path: int(_ch(p, path)),
    "chs": lambda p, path: _parm_at(p, path).evalAsStringAtFrame(p.frame),
    "padzero": lambda p, width, value: "%0*d" % (int(_num(p, width)), int(_num(p, value))),
    "opname": lambda p, path: _node_at(p, path).name(),
    "opfullpath": lambda p, path: _node_at(p, path).path(),
    "int": lambda p, v: int(_num(p, v)),
    "floor": lambda p, v: float(math.floor(_num(p, v))),
    "ceil": lambda p, v: float(math.ceil(_num(p, v))),
    "round": lambda p, v: float(math.floor(_num(p, v) + 0.5)),
    "abs": lambda p, v: abs(_num(p, v)),
    "strcat": lambda p, a, b: to_text(a) + to_text(b),
}


def evaluate(source, frame=None, node=None):
    """Evaluate an hscript expression; returns int, float or str."""
    if frame is None:
        frame = S.frame
    return _Parser(source, frame, node).parse()


def evaluate_python(source, node):
    """Evaluate a Python parm expression with ``hou`` and ``pwd()`` (the parm's node) available.

    A single expression is evaluated; otherwise the source runs as the body of a function and its
    ``return`` value is the result, as in Houdini's multi-line Python expressions.
    """
    import hou
    namespace = {"hou": hou, "pwd": lambda: node, "ch": lambda name: node.evalParm(name),
                 "evalParm": lambda name: node.evalParm(name), "frame": hou.frame}
    S.expr_node.append(node)
    try:
        try:
            code = compile(source, "<expression>", "eval")
        except SyntaxError:
            body = "\n".join("    " + line for line in source.splitlines())
            exec(compile("def __expr__():\n" + body + "\n", "<expression>", "exec"), namespace)
            return namespace["__expr__"]()
        return eval(code, namespace)
    finally:
        S.expr_node.pop()
