"""Houdini's name patterns, as used by ``glob`` and ``globParms``.

Rules:
- ``*`` matches any run of characters (also none), ``?`` exactly one, ``[abc]`` one of the listed
  characters. There are no ranges: in ``[a-z]`` the ``-`` is one more listed character. A ``[``
  without a closing ``]`` is a literal ``[``. There is no escape character.
- A pattern matches the whole name (``bar`` does not match ``foobarbaz``).
- A pattern string holds several terms separated by whitespace. They are applied left to right:
  a plain term adds what it matches, a term starting with ``^`` removes what the rest of the term
  matches from the items gathered so far (``"* ^geo1"``: everything but geo1; ``"^a* *"``:
  everything).
- The result is in the items' own order (children in creation order, parms in ``parms()`` order),
  each item once. An empty pattern, or one that matches nothing, gives an empty result.
- ``@name`` terms (groups and bundles) match nothing in the stand-in.
"""

from __future__ import annotations

import re

_cache = {}


def compile_term(term, ignore_case=False):
    """Return a compiled regular expression that matches the whole-string pattern ``term``."""
    key = (term, ignore_case)
    rx = _cache.get(key)
    if rx is not None:
        return rx
    out = []
    i, n = 0, len(term)
    while i < n:
        c = term[i]
        if c == "*":
            out.append(".*")
        elif c == "?":
            out.append(".")
        elif c == "[":
            j = term.find("]", i + 1)
            if j == -1:
                out.append(re.escape(c))
            else:
                chars = term[i + 1:j]
                if chars:
                    out.append("[" + "".join(re.escape(ch) for ch in chars) + "]")
                else:
                    out.append("(?!)")  # "[]" lists nothing, so it matches nothing
                i = j
        else:
            out.append(re.escape(c))
        i += 1
    rx = re.compile("(?s:" + "".join(out) + r")\Z", re.IGNORECASE if ignore_case else 0)
    _cache[key] = rx
    return rx


def split_pattern(pattern, single_pattern=False):
    """The (remove, term) pairs of a pattern string, in order."""
    if single_pattern:
        return [(False, pattern)] if pattern else []
    terms = []
    for term in pattern.split():
        if term.startswith("^"):
            terms.append((True, term[1:]))
        else:
            terms.append((False, term))
    return terms


def filter_items(items, pattern, key, ignore_case=False, single_pattern=False, extra_keys=None):
    """The items (in their order) that ``pattern`` selects; ``key(item)`` gives the matched text.

    ``extra_keys(item)``, when given, yields further texts that are tried too (parm labels).
    """
    terms = split_pattern(pattern, single_pattern)
    if not terms:
        return ()
    if len(terms) == 1 and not terms[0][0]:
        term = terms[0][1]
        if term.startswith("@"):
            return ()
        match = compile_term(term, ignore_case).match
        if extra_keys is None:
            return tuple(item for item in items if match(key(item)))
        return tuple(item for item in items
                     if match(key(item)) or any(match(k) for k in extra_keys(item)))
    items = list(items)
    chosen = set()
    for remove, term in terms:
        if term.startswith("@"):
            continue
        match = compile_term(term, ignore_case).match
        for index, item in enumerate(items):
            hit = match(key(item)) or (extra_keys is not None and any(match(k) for k in extra_keys(item)))
            if hit:
                if remove:
                    chosen.discard(index)
                else:
                    chosen.add(index)
    return tuple(items[i] for i in sorted(chosen))


def match(pattern, text, ignore_case=False):
    """True if the pattern string selects ``text`` (the hscript ``strmatch`` idea)."""
    return bool(filter_items((text,), pattern, lambda t: t, ignore_case))
