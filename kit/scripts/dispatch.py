#!/usr/bin/python3 -I
"""dispatch.py: one delegated agent session, run headless, its report filed
and its queue rows settled. dispatch.sh beside it execs this file with its
own arguments (TEAM "BRIEF" [SESSION]); see there for the command line and
the exit codes.

The first half is pure: the brief's header, the title, the engine and model
choices and the reading of what an engine gave back, each a function of its
inputs that tests call with tables. The second half is the run itself."""
import hashlib
import json
import os
import random
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from decimal import Decimal

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import brain_program, kit_git, open_plain, open_plain_read, read_text, sandboxed, write_whole

# ---------------------------------------------------------------- words
# The shell's [[:space:]].
WS = " \t\n\r\f\v"
DESKS = ("research", "hiring", "org", "librarian", "memory", "entity")
ENGINE_NAMES = {"viviro": "Viviro Code", "codex": "Codex", "agy": "Antigravity (agy)"}
USAGE = 'usage: dispatch.sh <team> "<brief>" [session-id]'
VALID_MODEL = re.compile(r"[A-Za-z0-9.-]+")


def trim(s):
    return s.strip(WS)


def one_line(s):
    return s.replace("\r", " ").replace("\n", " ").replace("\t", " ")


def first_word(s):
    return re.split(r"[ \t\n\r\f\v]", trim(s), maxsplit=1)[0]


def ascii_lower(s):
    return s.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"))


def valid_model(name):
    return bool(VALID_MODEL.fullmatch(name))


def to_bytes(s):
    return s.encode("utf-8", "surrogateescape")


def to_text(b):
    return b.decode("utf-8", "surrogateescape")


def chomp(s):
    """A command's answer as the shell's $(...) gives it: no trailing line breaks."""
    return s.rstrip("\n")


def lines_of(text):
    """The lines a shell `while read` loop sees: an unterminated last line is lost."""
    return text.split("\n")[:-1]


def base_name(p):
    """basename(1): trailing slashes dropped, "/" stays "/"."""
    s = p.rstrip("/")
    return "/" if not s and p.startswith("/") else s.rsplit("/", 1)[-1]


def last_line(text):
    """What `tail -n 1` prints, without its line break."""
    if text.endswith("\n"):
        text = text[:-1]
    return text.rsplit("\n", 1)[-1]


# ---------------------------------------------------------------- names
def label_of(words):
    """A row's words as our own row's one-line label: no comment markers, at
    most 240 characters."""
    s = trim(one_line(words).replace("<!--", "").replace("-->", ""))
    return s[:237] + "..." if len(s) > 240 else s


def run_slug(title):
    """The report name's slug: the title's first 60 bytes, other bytes than
    letters and digits as single dashes, lower case (any text gives one)."""
    b = re.sub(rb"-+", b"-", re.sub(rb"[^A-Za-z0-9]", b"-", to_bytes(title)[:60]))
    if b.startswith(b"-"):
        b = b[1:]
    if b.endswith(b"-"):
        b = b[:-1]
    return to_text(b.lower())


def slug_lower(text):
    """A kept brief's name part: lower case, runs of other bytes as one dash,
    at most 60 characters."""
    b = re.sub(rb"[^a-z0-9]+", b"-", to_bytes(ascii_lower(text))).strip(b"-")
    return to_text(b[:60].rstrip(b"-"))


def team_file(team):
    """The team as a file name part."""
    s = to_text(re.sub(rb"[^A-Za-z0-9._-]", b"-", to_bytes(team)))
    return "team" + s if s.startswith(".") else s


def meta_word(text):
    """A value for a row's trailer: every other byte an underscore."""
    return to_text(re.sub(rb"[^A-Za-z0-9._/:-]", b"_", to_bytes(text)))


def lock_key(path):
    """A folder's repository lock key, as the program keys its view of the lock."""
    p = "".join(c for c in path if c not in WS)
    while "//" in p:
        p = p.replace("//", "/")
    while "/./" in p:
        p = p.replace("/./", "/")
    if p.endswith("/."):
        p = p[:-2]
    if p.endswith("/") and p != "/":
        p = p[:-1]
    return hashlib.sha1(to_bytes(p)).hexdigest()[:12]


def note_name(row):
    return hashlib.sha1(to_bytes(row)).hexdigest()[:12] + ".note"


# ---------------------------------------------------------------- the brief
HEADER_LINE = re.compile(r"[A-Za-z][A-Za-z0-9 ()_-]{0,40}:(?: |\Z)")
REQUEST_LINE = re.compile(r"[ \t\r\f\v]*Request:[ \t\r\f\v]*")
NOT_TITLE = re.compile(r"[ \t\r\f\v]*\Z|[ \t\r\f\v]*BRIEF[ \t\r\f\v]*\Z|"
                       r"[ \t\r\f\v]*(?:From|Team|Assign to|Add-dir|Repo|Model|Promote|Engine|Queue|Review by):")


def header_lines(brief):
    """The leading "Key: value" lines (a first line "BRIEF" included), up to
    the first blank line, prose line or code fence: only these steer a run."""
    out = []
    for i, line in enumerate(brief.split("\n")):
        if line.endswith("\r"):
            line = line[:-1]
        if i == 0 and trim(line) == "BRIEF":
            out.append("BRIEF")
            continue
        if not HEADER_LINE.match(line):
            break
        out.append(line)
    return out


def header_values(header, key):
    """Every value of KEY in the header (case-insensitive), trimmed."""
    key = key.lower()
    return [trim(v) for k, sep, v in (line.partition(":") for line in header) if sep and k.lower() == key]


def header_value(header, key):
    values = header_values(header, key)
    return values[0] if values else ""


def request_line(brief):
    """The words of the first Request: line anywhere, as written."""
    for line in brief.split("\n"):
        m = REQUEST_LINE.match(line)
        if m:
            return line[m.end():]
    return ""


def title_of(brief):
    """The first Request: line; else the first line under a "Request..."
    heading; else the first line that is not a header word; else line one."""
    lines = brief.split("\n")
    t = request_line(brief)
    if not trim(t):
        t, under = "", False
        for line in lines:
            if re.match(r"#+[ \t\r\f\v]*Request", line):
                under = True
            elif under and trim(line):
                t = line
                break
    if not trim(t):
        t = next((line for line in lines if not NOT_TITLE.match(line)), "")
    if not trim(t):
        t = lines[0]
    return trim(one_line(t))


@dataclass
class Brief:
    text: str
    header: list
    queue: list            # Queue: words, one row each
    batch: bool
    project: bool
    repo: str              # Repo:, backticks dropped
    add_dirs: list
    knowledge: str
    sender: str            # From:'s first word
    promote: str
    mcp_configs: list
    mcp_all: bool
    skills: bool
    retry_anyway: bool
    model: str
    engine: str
    title: str
    request: str           # the first Request: line's words as written


def read_brief(text, handoff=False):
    """The brief's steering words. A hand-off from inside Codex's sandbox runs
    with no more than its requester had: no project mode, added folders or
    MCP servers."""
    h = header_lines(text)
    add_dirs = [d for v in header_values(h, "Add-dir") for d in (trim(p.replace("`", "")) for p in v.split(",")) if d]
    b = Brief(
        text=text, header=h,
        queue=[v for v in header_values(h, "Queue") if v],
        batch=bool(header_value(h, "Batch")),
        project=re.match(r"[Pp]roject", first_word(header_value(h, "Mode"))) is not None,
        repo=header_value(h, "Repo").replace("`", ""),
        add_dirs=add_dirs,
        knowledge=header_value(h, "Knowledge").replace("`", ""),
        sender=first_word(header_value(h, "From")),
        promote=header_value(h, "Promote"),
        mcp_configs=[v for v in header_values(h, "MCP-config") if v],
        mcp_all=ascii_lower(header_value(h, "MCP")).startswith("all"),
        skills=ascii_lower(header_value(h, "Skills")).startswith("on"),
        retry_anyway=ascii_lower(header_value(h, "Retry")).startswith("anyway"),
        model=re.sub(r"[.,;]+\Z", "", first_word(header_value(h, "Model"))),
        engine=ascii_lower(first_word(header_value(h, "Engine"))),
        title=title_of(text),
        request=request_line(text))
    if handoff:
        b.project, b.add_dirs, b.mcp_configs, b.mcp_all = False, [], [], False
    return b


BATCH_HEADER_KEYS = ("BRIEF", "From", "Mode", "Model", "Override", "Team", "Repo", "Knowledge")


def batch_header(header):
    """The header lines a batch brief keeps, in their fixed order."""
    out = ""
    for k in BATCH_HEADER_KEYS:
        for line in header:
            if (k == "BRIEF" and line == "BRIEF") or (":" in line and line.split(":", 1)[0] == k):
                out += line + "\n"
    return out


# ---------------------------------------------------------------- guards
REPO_WORK = re.compile(r"(?<!\w)(?:integrate|merge|land|implement|install|commit|refactor)(?!\w)", re.I)
LEFT_TO_LIVE = re.compile(r"(?:qa|visual|browser|check|verification|screenshot|click)[^.\n]*the live turn|"
                          r"the live turn[^.\n]*(?:qa|visual|browser|check|verif|screenshot|click)", re.I)
ASKS_A_CHECK = re.compile(r"\b(?:finish|complete|do|redo|retry|perform|run)\b.*"
                          r"\b(?:verification|verify|check|qa|click|owner scenario|installed)\b", re.I)
BLOCKERS = ("no Tamlix browser tools in a detached run", "no Tamlix computer use in a detached run")


def blocked_check_report(title, brief):
    """The earlier report a follow-up only asks to finish a check of, when it
    is that kind of follow-up: not repository work, no step left to the live
    turn, and the title asks for a verification and names the report."""
    asked = title + "\n" + "\n".join(line for line in brief.split("\n") if REQUEST_LINE.match(line))
    if REPO_WORK.search(asked) or LEFT_TO_LIVE.search(brief) or not ASKS_A_CHECK.search(title):
        return ""
    refs = [r for r in re.findall(r"Log/Reports/[A-Za-z0-9._/-]+\.md", title) if ".." not in r]
    return refs[0] if refs else ""


def blocker_in(report_text):
    """Which of the detached run's walls the report's Reply names."""
    lines = report_text.split("\n")
    at = next((i for i, line in enumerate(lines) if line.startswith("## Reply")), None)
    reply = "\n".join(lines[at:]) if at is not None else ""
    return next((b for b in BLOCKERS if b in reply), "")


# ---------------------------------------------------------------- engines and models
def engine_of(brief_engine, env_engine, brain):
    """The engine, where the choice came from, and whether the brief forced it."""
    if brief_engine:
        name, origin, forced = brief_engine, "the brief", True
    elif env_engine:
        name, origin, forced = env_engine.lower(), "HQ_ENGINE", False
    else:
        name, origin, forced = ascii_lower(brain), "the brain picked in Tamlix", False
    engine = "codex" if name == "codex" else "agy" if name in ("agy", "gemini", "antigravity") else "viviro"
    return engine, origin, forced


def fallbacks_of(engine):
    return {"codex": ("viviro",), "agy": ("viviro", "codex")}.get(engine, ("codex",))


def fallback_model(model):
    for part, fb in (("fable", "opus,sonnet"), ("opus", "sonnet"), ("sonnet", "haiku")):
        if part in model:
            return fb
    return ""


def coordinator_model(brief_model, conf_text, floor):
    """The brief's Model:, else the team's dispatch.conf MODEL=, else sonnet;
    a floor caps every model but haiku."""
    model = brief_model
    if not model and conf_text is not None:
        for line in conf_text.split("\n"):
            m = re.match(r"""MODEL=["']?([A-Za-z0-9.-]+)""", line)
            if m:
                model = m.group(1)
                break
    if not valid_model(model):
        model = "sonnet"
    if floor and valid_model(floor) and model not in ("haiku", floor) and not model.startswith("viviro-haiku"):
        model = floor
    return model


LEVEL_WORKERS = {"max": ("viviro-opus-5-5", "high"), "balanced": ("viviro-opus-5-5", "medium"),
                 "eco": ("viviro-sonnet-5-5", "high")}


def worker_choice(level, model, effort, own, catalog_lists):
    """The worker model and effort: the environment's, else the level's, with
    the owner's own model for the level while the catalog lists it."""
    if not model and level in LEVEL_WORKERS:
        model, default_effort = LEVEL_WORKERS[level]
        effort = effort or default_effort
        if re.fullmatch(r"viviro-[A-Za-z0-9.-]+", own) and catalog_lists(own):
            model = own
    if effort not in ("low", "medium", "high", "xhigh", "max"):
        effort = ""
    return model, effort


CODEX_FAMILIES = {"eco": (("sol", "medium"), ("astra", "low"), ("luna", "medium")),
                  "max": (("astra", "high"), ("sol", "xhigh"), ("luna", "xhigh")),
                  "balanced": (("sol", "high"), ("astra", "medium"), ("luna", "high"))}
CODEX_EFFORT = {"eco": "low", "max": "high", "balanced": "medium"}


def newest_codex(listed, family):
    """The newest listed gpt-<major>[.<minor>]-<family> of major 6 or more."""
    best = ""
    for name in listed:
        m = re.fullmatch(r"gpt-([0-9]+)(?:\.([0-9]+))?-" + re.escape(family), name)
        if m and int(m.group(1)) >= 6:
            key = "%06d %06d %s" % (int(m.group(1)), int(m.group(2) or 0), name)
            best = max(best, key)
    return best.split(" ")[2] if best else ""


def codex_choice(level, model, effort, own, listed, cache_exists, rung):
    """Codex's model and effort: the environment's, else the owner's pick for
    the level while Codex lists it, else the settings' rung, else the newest
    listed model of the level's families."""
    if not model:
        lvl = level or "balanced"
        families = CODEX_FAMILIES.get(lvl, CODEX_FAMILIES["balanced"])
        if own and valid_model(own) and (not cache_exists or own in listed):
            model = own
            for fam, eff in families:
                if own.endswith("-" + fam) and not effort:
                    effort = eff
        elif rung and valid_model(rung):
            model = rung
        else:
            for fam, eff in families:
                best = newest_codex(listed, fam)
                if best:
                    model, effort = best, effort or eff
                    break
        effort = effort or CODEX_EFFORT.get(lvl, "medium")
    if model and not valid_model(model):
        model = ""
    if effort not in ("minimal", "low", "medium", "high", "xhigh", "max"):
        effort = ""
    return model, effort


ALL_MCP_WORDS = re.compile(r"\b(?:blender|unity mcp|unity|unreal|ue4|ue5|uproject)\b", re.I)


def wants_all_mcp(brief, env_mcp, header_all):
    """Every tool server the computer knows: asked for, or a brief about a
    program that needs its own, or one naming another server's tool."""
    if env_mcp == "all" or header_all or ALL_MCP_WORDS.search(brief):
        return True
    return any(not t.startswith("mcp__tamlix") for t in re.findall(r"mcp__[A-Za-z0-9_-]+", brief))


PAGE_WORDS = re.compile(r"html|web page|webpage|dossier|art bible|one-pager|explainer|infographic|landing page|"
                        r"report page|visual|mini-site", re.I)


def page_maker_wanted(setting, project, brief):
    return setting != "off" and (not project or bool(PAGE_WORDS.search(brief)))


# ---------------------------------------------------------------- JSON as jq prints it
class JsonStream(list):
    """The values of a file of JSON texts; `whole` is False when reading
    stopped at text that is not JSON."""
    whole = True


def json_values(text):
    out, dec, i = JsonStream(), json.JSONDecoder(), 0
    while True:
        while i < len(text) and text[i] in " \t\n\r":
            i += 1
        if i >= len(text):
            return out
        try:
            value, i = dec.raw_decode(text, i)
        except ValueError:
            out.whole = False
            return out
        out.append(value)


def jq_number(x):
    if isinstance(x, bool):
        return "true" if x else "false"
    f = float(x)
    if f != f:
        return "null"
    if f in (float("inf"), float("-inf")):
        f = 1.7976931348623157e308 if f > 0 else -1.7976931348623157e308
    if f == 0:
        return "-0" if str(f).startswith("-") else "0"
    sign, t = ("-" if f < 0 else ""), Decimal(repr(abs(f))).normalize().as_tuple()
    digits = "".join(map(str, t.digits))
    point = len(digits) + t.exponent
    if point <= -4 or point > len(digits) + 15:
        e = point - 1
        return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e%s%02d" % ("-" if e < 0 else "+", abs(e))
    if point <= 0:
        return sign + "0." + "0" * -point + digits
    if point >= len(digits):
        return sign + digits + "0" * (point - len(digits))
    return sign + digits[:point] + "." + digits[point:]


def jq_string(s):
    out = []
    for c in s:
        if c in '"\\':
            out.append("\\" + c)
        elif c in "\b\f\n\r\t":
            out.append({"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def jq_json(v, indent=None, depth=0):
    """v as jq writes JSON: compact, or indented by two."""
    if v is None:
        return "null"
    if isinstance(v, (bool, int, float)):
        return jq_number(v)
    if isinstance(v, str):
        return jq_string(v)
    items = [(None, x) for x in v] if isinstance(v, list) else list(v.items())
    if not items:
        return "[]" if isinstance(v, list) else "{}"
    if indent is None:
        parts = [(jq_string(k) + ":" if k is not None else "") + jq_json(x) for k, x in items]
        return ("[%s]" if isinstance(v, list) else "{%s}") % ",".join(parts)
    pad = " " * indent * (depth + 1)
    parts = [pad + (jq_string(k) + ": " if k is not None else "") + jq_json(x, indent, depth + 1) for k, x in items]
    close = " " * indent * depth
    return ("[\n%s\n%s]" if isinstance(v, list) else "{\n%s\n%s}") % (",\n".join(parts), close)


def jq_raw(v):
    """A value as `jq -r` prints it."""
    return v if isinstance(v, str) else jq_json(v, indent=2)


def jq_text(v):
    """A value inside jq's string interpolation, or through tostring."""
    return v if isinstance(v, str) else jq_json(v)


class JqError(Exception):
    """A value of the wrong type where jq would stop."""


def pick(v, *keys):
    """v.key1.key2…, None through missing keys and nulls; a key into any other
    value fails, as in jq (whose `//` does not catch that)."""
    for k in keys:
        if v is None:
            return None
        if not isinstance(v, dict):
            raise JqError(k)
        v = v.get(k)
    return v


def jq_outputs(values, program):
    """A jq program over each input value: `program` yields the value's
    outputs; a value it fails on gives no more of them."""
    out = []
    for v in values:
        try:
            for x in program(v):
                out.append(x)
        except JqError:
            pass
    return out


def jq_iter(v):
    """jq's `.[]`."""
    if isinstance(v, list):
        return v
    if isinstance(v, dict):
        return list(v.values())
    raise JqError("[]")


def either(*values):
    """jq's `a // b`: the first value that is neither null nor false."""
    return next((v for v in values if v is not None and v is not False), values[-1])


def json_setting(text, *keys):
    """`jq -r '.k1.k2 // empty'` over a file's text: the value, or ""."""
    def program(value):
        v = pick(value, *keys)
        if v is not None and v is not False:
            yield jq_raw(v)
    return chomp("\n".join(jq_outputs(json_values(text), program)))


def codex_listed(text):
    """The names Codex's model cache lists as visible."""
    def walk(v):
        if isinstance(v, dict):
            if either(v.get("visibility"), "") == "list":
                name = either(v.get("slug"), v.get("id"), v.get("model"), v.get("name"), None)
                if name is not None and name is not False:
                    yield from jq_raw(name).split("\n")
        if isinstance(v, (dict, list)):
            for x in jq_iter(v):
                yield from walk(x)
    return jq_outputs(json_values(text), walk)


def mcp_server_names(texts):
    """The MCP servers of the owner's configuration files, never the password
    keeper's or our own."""
    def keys(value):
        servers = either(pick(value, "mcpServers"), {})
        if isinstance(servers, dict):
            yield from sorted(servers)
        elif isinstance(servers, list):
            yield from (str(i) for i in range(len(servers)))
        else:
            raise JqError("keys")
    names = {k for text in texts for k in jq_outputs(json_values(text), keys)}
    return sorted(k for k in names if not re.search(r"keeper|password|tamlix", k, re.I))


# ---------------------------------------------------------------- what an engine gave back
CREDIT_RX = re.compile(r"out of usage credits|rate_limit|429|overloaded|usage limit|insufficient_quota|quota exceeded",
                       re.I)
AUTH_RX = re.compile(r"not logged in|please run /login|invalid api key|authentication[_ ]error|"
                     r"(?:token|oauth token) (?:has )?(?:expired|revoked)|\b401\b|credit balance is too low", re.I)
LIMIT_RX = re.compile(r"(?:spend|usage) limit|limit (?:reached|hit)|hit your limit", re.I)


def read_viviro(text, stderr_text):
    """What a viviro run's JSON gave: (changes to the run's result fields,
    text its .stderr file gains, whether there is a reply). A reply that is a
    sign-in error or a spend limit is no reply; credits run out only by the
    error fields and the error output, never by the reply's prose."""
    changes = {"result": "", "session": ""}
    if not text:
        return changes, "", False
    values = json_values(text)
    if not values.whole or not values or values[-1] is None or values[-1] is False:
        return changes, text, False

    def each(f):
        def program(v):
            x = f(v)
            if x is not None:
                yield x
        return chomp("\n".join(jq_outputs(values, program)))

    def reply(v):
        r = pick(v, "result")
        return None if r is None or r is False else jq_text(r)

    def count(v):
        d = either(pick(v, "permission_denials"), [])
        if isinstance(d, bool):
            raise JqError("length")
        return jq_number(abs(d)) if isinstance(d, (int, float)) else str(len(d))

    def models(v):
        usage = either(pick(v, "modelUsage"), {})
        if not isinstance(usage, dict):
            raise JqError("to_entries")
        return ", ".join("%s %s out" % (k, jq_text(either(pick(u, "outputTokens"), pick(u, "output_tokens"), 0)))
                         for k, u in usage.items())

    def errors(v):
        return "\n".join([jq_text(either(pick(v, "result"), "")) if pick(v, "is_error") is True else "",
                          jq_text(either(pick(v, "error"), "")), jq_text(either(pick(v, "subtype"), ""))])

    result = each(reply)
    changes.update(result=result,
                   terminal=each(lambda v: jq_raw(either(pick(v, "terminal_reason"), pick(v, "stop_reason"), "?"))),
                   turns=each(lambda v: jq_raw(either(pick(v, "num_turns"), "?"))),
                   denials=each(count),
                   session=each(lambda v: None if either(pick(v, "session_id"), None) in (None, False)
                                else jq_raw(pick(v, "session_id"))),
                   cost=each(lambda v: jq_raw(either(pick(v, "total_cost_usd"), "?"))),
                   models=each(models))
    if CREDIT_RX.search(each(errors)) or CREDIT_RX.search(stderr_text):
        changes["credits"] = "EXHAUSTED"
    failed = each(lambda v: "true" if pick(v, "is_error") is True or pick(v, "terminal_reason") == "api_error"
                  else "false")
    if failed == "true" and AUTH_RX.search(result[:600]):
        changes.update(result="", session="", terminal="viviro-auth-failed")
        return changes, result + "\n", False
    if len(result) < 400 and LIMIT_RX.search(result):
        changes.update(result="", session="", terminal="viviro-limit")
        return changes, result + "\n", False
    return changes, "", bool(result)


def read_agy(text):
    """The reply (the last successful result event's response) and the
    session (the last init event's conversation) of an agy stream."""
    values = json_values(text)
    if not values.whole:
        return "", ""

    def last_of(kind, key):
        try:
            found = [v for v in values if either(pick(v, "event"), pick(v, "type")) == kind
                     and (kind != "result" or pick(v, "status") == "SUCCESS")]
            x = either(pick(found[-1] if found else None, key), None)
        except JqError:
            return ""
        return "" if x is None or x is False else chomp(jq_raw(x))
    return last_of("result", "response"), last_of("init", "conversation_id")


def codex_session(log_text):
    """The session id Codex printed."""
    for line in log_text.split("\n"):
        found = re.findall(r"session id: *[0-9a-f-]{8,}", line, re.I)
        if found:
            return "\n".join(re.sub(r".*: *", "", f) for f in found)
    return ""


def codex_model_said(log_text):
    """The model Codex says it runs on, in the head it writes before the run
    ("model: <name>" between its two rules of dashes)."""
    for line in log_text.split("\n")[:40]:
        m = re.fullmatch(r"model: *([A-Za-z0-9._:/-]+) *", line)
        if m:
            return m.group(1)
    return ""


def denied_lines(text):
    """Up to eight calls the permissions refused, one line each."""
    def program(v):
        denials = either(pick(v, "permission_denials"), [])
        if not isinstance(denials, list):
            raise JqError("[]")
        for d in denials[:8]:
            name = jq_text(either(pick(d, "tool_name"), "?"))
            target = either(pick(d, "tool_input", "command"), pick(d, "tool_input", "file_path"),
                            pick(d, "tool_input", "url"), "")
            yield "- %s: %s" % (name, jq_text(target)[:160])
    return chomp("\n".join(jq_outputs(json_values(text), program)))


PROMISE_RX = re.compile(
    r"will report back|report back (?:once|when)|waiting on the (?:dispatch|lanes?)|dispatched it|"
    r"I'll let you know once|nothing is back yet|the review follows when|holding until|once [^.\n]{1,60} finishes|"
    r"running in the (?:background|detached)|(?:is|are) running detached|in the background now", re.I)
UNVERIFIED_RX = re.compile(r"^[*_ ]*Verified:[*_ ]*[^a-z\n]*(?:no|none|not|n/a|unverified|could not|cannot|skipped)\b",
                           re.I | re.M)


def says_unverified(reply):
    return bool(UNVERIFIED_RX.search(reply))


def is_stub(reply, changed, turns, project, batch, has_row, report_verified):
    """A reply that promises a report instead of being one; for a project, one
    without its Done:, items, test line or verified report.
    report_verified() asks the QA gate, only when it comes to that."""
    if PROMISE_RX.search(reply[:1200]):
        if changed.startswith("no") or (turns.isdigit() and int(turns) <= 6):
            return True
    if project:
        if batch:
            if not re.search(r"^## Item ", reply, re.M):
                return True
        elif not trim(reply).startswith("Done:"):
            return True
        if has_row:
            if not re.search(r"Test it yourself|How to test", reply, re.I) or not report_verified():
                return True
    return False


def missing_items(reply, n):
    return "".join(" %d" % i for i in range(1, n + 1) if not re.search(r"^## Item %d\b" % i, reply, re.M))


def relay_reply(reply):
    """A reply that only passes the work on: no outcome line, no word of
    trouble, no closing question."""
    if re.search(r"^[*_ ]*(?:Done|Not done|Verified|Test it yourself)[*_ ]*:", reply, re.I | re.M):
        return False
    return not re.search(r"needs? (?:the )?owner|needs HQ|decision|approv|fail|error|refus|unable|inability|cannot|"
                         r"can.t|\?[ \t\r\f\v]*$", reply, re.I | re.M)


def already_answered(reply):
    m = re.match(r"Already answered: (Log/Reports/[A-Za-z0-9._-]+\.md)", reply)
    return m.group(1) if m else ""


def runs_named(reply):
    """The pids a reply names after the word run or pid."""
    return [m.group(1) for m in re.finditer(r"\b(?:run|pid)[ \t\r\f\v]+([0-9]{2,})", reply, re.I)]


def item_section(reply, i):
    """The lines under every "## Item i" heading, up to the next heading."""
    out, inside = [], False
    for line in reply.split("\n"):
        if re.match(r"## Item %d(?:[^0-9]|$)" % i, line):
            inside = True
        elif line.startswith("## "):
            inside = False
        elif inside:
            out.append(line)
    return chomp("\n".join(out))


def item_done(section):
    return bool(section) and bool(re.search(r"^[*_ ]*Done[*_ ]*:", section, re.I | re.M)) and \
        not re.search(r"^[*_ ]*Not done:", section, re.I | re.M)


# ---------------------------------------------------------------- what the run changed
def changed_text(before, after, dirs):
    """CHANGED: each repository's HEAD and status, before against after
    (fingerprint lines: top folder, short HEAD, status hash, status lines)."""
    if not before and not after:
        return "unknown (no git repo among: %s) — name one with a Repo: line" % " ".join(dirs)
    if before == after:
        return "no"
    old = {}
    for line in reversed(before):
        f = line.split("\t")
        old[f[0]] = f[1:] + [""] * (3 - len(f[1:]))
    chg = ""
    for line in after:
        top, h, s, n = (line.split("\t") + ["", "", ""])[:4]
        if not top:
            continue
        oh, os_, on = old.get(top, ["", "", ""])[:3]
        name = base_name(top)
        if oh != h:
            chg += " %s %s->%s" % (name, oh or "none", h)
        if (on or "0") != n:
            chg += " %s dirty %s->%s" % (name, on or "0", n)
        if oh == h and (on or "0") == n and os_ != s:
            chg += " %s dirty %s->%s" % (name, n, n)
    return "yes" + chg


# ---------------------------------------------------------------- texts
def trailer(reply, session, report, engine, model, changed, stub, credits, terminal, turns, denials, cost):
    return ("%s\n\n---\nSESSION_ID: %s\nREPORT: %s\nENGINE: %s | MODEL: %s | CHANGED: %s | STUB: %s | CREDITS: %s "
            "| PROMOTE: none | TERMINAL: %s | TURNS: %s | DENIALS: %s | COST: $%s\n"
            % (reply, session or "n/a", report, engine or "?", model or "?", changed, stub, credits, terminal, turns,
               denials, cost))


def delegation_entry(stamp, team, status, title, session, engine, result_path):
    """One DELEGATIONS.md entry: a finished run names its session, engine and
    report; a NOT RUN entry only its report; a DISPATCH FAILED entry nothing."""
    width = 90 if status.startswith("NOT RUN") else 100 if status.startswith("DISPATCH FAILED") else 120
    head = '## %s | %s | %s | "%s"\n' % (stamp, team, status, one_line(title)[:width])
    if status.startswith("NOT RUN"):
        return head + "Result: see %s\n\n" % result_path
    if status.startswith("DISPATCH FAILED"):
        return head + "\n"
    return head + "Session: %s\nEngine: %s\nResult: see %s\n\n" % (session or "n/a", engine or "?", result_path)


def report_head(team, stamp, chain_depth, brief):
    head = "# %s team — %s\n\n" % (team, stamp)
    if re.fullmatch(r"[0-9]+", chain_depth):
        head += "Chain-Depth: %s\n\n" % chain_depth
    return head + "## Brief\n\n%s\n\n## Reply\n\n" % brief


def follow_up_row(label, origin):
    return "Dovrin's follow-up" + (" (from %s)" % origin if origin else "") + ": " + label


def report_origin(named, first_line):
    """`the <team> report of hh:mm` for a report the brief names."""
    m = re.match(r"# (.*) team — ", first_line)
    t = re.match(r"Log/Reports/[0-9]{8}-([0-9]{2})([0-9]{2})-", named)
    return "the %s report of %s" % (m.group(1), "%s:%s" % t.groups() if t else "") if m and m.group(1) else ""


ENGINE_PREFACE = ("You run on %s, not on Viviro Code: there is no Agent tool and no subagents, so do all the delegated "
                  "work yourself in this session.")


def engine_preface(name, why):
    text = ENGINE_PREFACE % name
    if name == "agy":
        text += " Do not use agy's own browser tools; use Tamlix's shared browser tools or leave the step to the live turn."
    if why:
        text += ' You are the fallback: %s. Say so in a "Notes:" line of your reply.' % why
    # its own paragraph, before the brief
    return text + "\n\n"


BATCH_MANUAL = (
    "This run does %d requests for one repository in one agent run. Work every item yourself: no subagents. Make all "
    "the changes, then build and test once at the end. Commit locally; never push or publish unless an owner's request "
    "orders it. Never leave a build or test running in the background. Report progress as items land with "
    ".viviro/scripts/status.sh progress. Verify each item in the owner's own scenario; an item you could not finish gets "
    "\"Not done: <why>\". Keep the knowledge file's \"## Agent notes\" under 150 lines and about 12 KB. Reply with "
    "\"Done:\", \"Changed:\" and \"Notes:\" lines, then one \"## Item N\" section per item, each with \"Done:\" or "
    "\"Not done:\", \"Changed:\", \"Verified:\" and \"Test it yourself:\" lines.")
NOTES_LEAD = "Dovrin's notes on this request, from the brief it had before: "
CLOSE_OUT = (
    "Close-out (HQ): this request has a queue row, and HQ marks it done only when your reply states the result was "
    "checked. End your reply with a \"Verified:\" line saying how you checked it in the owner's own scenario (or "
    "\"Verified: no\" and why not), and a \"Test it yourself:\" line the owner can follow in two minutes.")
WORKTREE_NOTE = (
    "Worktree: you work in %s, on the branch %s made for this run from %s of %s. Edit, build, test and commit only "
    "there; never touch the main checkout at %s. HQ lands your commits on %s when you finish. If HQ asks you to resolve "
    "a rebase conflict, resolve it in this worktree and continue the rebase there.")
PAGES_NOTE = ("Pages: when the work needs a finished HTML page (a dossier, an explainer, a one-pager, a report page), "
              "give it to the page-maker helper with a brief; it writes the page and checks it.")
BROWSER_NOTE = ("Browser: use Tamlix's shared browser tools for anything on the web, never another browser. A detached "
                "run has no browser or computer use: leave such steps to the live turn and give it real file paths.")
GUI_NOTE = "GUI tests: any other GUI program you must try runs through Tamlix's backstage mode, never on the owner's screen."
PAGE_MAKER_AGENT = {"page-maker": {
    "description": "Writes one finished HTML page from a brief and checks it.",
    "prompt": "You write one finished, self-contained HTML page from the brief you are given, save it where the brief "
              "says, then open the file and check it reads and renders as intended. Reply with its path.",
    "tools": ["Read", "Write", "Edit", "Glob", "Grep"], "model": "viviro-sonnet-5-5"}}
STUB_ASK = ("Your reply promised a result instead of being one. Nothing runs after you: there is no later report. "
            "Finish the work now in this session and reply with the actual result.")
STUB_ASK_PROJECT = (" Finish the request, verify it in the owner's own scenario, commit locally, update the knowledge "
                    "file's agent notes, and reply starting with \"Done:\", with a \"Verified:\" line and a \"Test it "
                    "yourself:\" line.")


def repoint(text, repo, worktree):
    """Every mention of the repository but its Repo: line pointed at the
    worktree; a path that merely begins with the repository's is left alone."""
    pat = re.compile(re.escape(repo) + r"(?![A-Za-z0-9_.-])")
    return "\n".join(line if line.lstrip().startswith("Repo:") else pat.sub(lambda m: worktree, line)
                     for line in text.split("\n"))


# ---------------------------------------------------------------- QUEUE.md rows
def _rows(text, fences):
    """(words, comment) of each row line (fenced blocks hidden when asked)."""
    fenced = False
    for line in text.split("\n"):
        if fences:
            line = line.rstrip("\r")
            if line.lstrip().startswith(("```", "~~~")):
                fenced = not fenced
                continue
            if fenced:
                continue
        if not (line.startswith("- [ ] ") or line[:6].lower() == "- [x] "):
            continue
        body = line[6:].rstrip()
        i = body.rfind("<!--")
        if i < 0 or not body.endswith("-->") or (fences and len(body) - i < 7):
            continue
        yield body[:i].strip(), body[i + 4:-3]


def row_status(text, want):
    """The status of the row whose words are exactly `want`, or ""."""
    want = want.strip()
    for words, comment in _rows(text, True):
        if words == want:
            for tok in comment.split():
                k, sep, v = tok.partition(":")
                if sep and k.lower() == "status" and v.strip() not in ("", "-"):
                    return v.strip()
    return ""


def row_report(text, want):
    """The report: value of that row, %-escapes undone, or ""."""
    for words, comment in _rows(text, False):
        if words == want.strip():
            for tok in comment.split():
                k, _, v = tok.partition(":")
                if k.lower() == "report" and v not in ("", "-"):
                    return v.replace("%20", " ").replace("%25", "%")
    return ""


# ================================================================ the run
class Exit(Exception):
    """Ends the run with an exit code (the exit step still runs)."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


def now_local():
    return time.strftime("%Y-%m-%d %H:%M")


def write_out(text, stream=None):
    stream = stream or sys.stdout
    try:
        stream.buffer.write(to_bytes(text))
        stream.flush()
    except OSError:
        pass


def say(text):
    write_out(text + "\n", sys.stderr)


def read(path, missing=""):
    return read_text(path, missing=missing, errors="surrogateescape", newline="")


def read_own(path):
    """A file this run wrote for its agent's output, read back only as the
    plain file it wrote: the agent could have put a link to a key in its place."""
    try:
        with open(open_plain_read(path), "rb") as f:
            return to_text(f.read())
    except OSError:
        return ""


def first_line_of(path):
    return read(path).split("\n", 1)[0]


def append(path, text):
    """A line or more added to a log or list, never through a link."""
    try:
        with open(open_plain(path, append=True), "ab") as f:
            f.write(to_bytes(text))
    except OSError:
        pass


def write_plain(path, text):
    """A file written in place, as a shell redirection writes it, but never
    through a link an agent put at its name or on the way."""
    try:
        with open(open_plain(path), "wb") as f:
            f.write(to_bytes(text))
        return True
    except OSError:
        return False


def write_atomic(path, text):
    try:
        return write_whole(path, text, errors="surrogateescape")
    except OSError:
        return False


def quietly(fn, *args, **kw):
    """A file system step whose failure changes nothing for the run: whether
    it was made."""
    try:
        fn(*args, **kw)
        return True
    except OSError:
        return False


def remove(*paths):
    for p in paths:
        if p:
            quietly(os.unlink, p)


def rmtree(path):
    if path:
        shutil.rmtree(path, ignore_errors=True)
        remove(path)


def mkdirs(*paths):
    for p in paths:
        quietly(os.makedirs, p, exist_ok=True)


def is_exec(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def nonempty(path):
    try:
        return os.path.getsize(path) > 0
    except OSError:
        return False


# A signal that ends the run waits for the short child in progress (a kit
# script may hold a list lock), as a shell's trap waits for its foreground
# command; waiting for the agent and napping end at once.
FOREGROUND = {"depth": 0, "pending": False}


def run(cmd, *, capture=False, stderr=subprocess.DEVNULL, input=None, stdin=None, env=None, cwd=None, stdout=None):
    """A child's exit code and, when captured, its standard output as text;
    a program that cannot start answers as the shell does (127, 126)."""
    if cmd and cmd[0] == "git":
        cmd, env = kit_git(cmd, env, cwd)
    main = threading.current_thread() is threading.main_thread()
    if main:
        FOREGROUND["depth"] += 1
    try:
        p = subprocess.run(cmd, input=None if input is None else to_bytes(input), stdin=stdin, env=env, cwd=cwd,
                           stdout=subprocess.PIPE if capture else (subprocess.DEVNULL if stdout is None else stdout),
                           stderr=stderr)
    except PermissionError:
        return 126, ""
    except OSError:
        return 127, ""
    finally:
        if main:
            FOREGROUND["depth"] -= 1
            if FOREGROUND["depth"] == 0 and FOREGROUND["pending"]:
                FOREGROUND["pending"] = False
                raise Exit(130)
    return p.returncode, to_text(p.stdout) if capture else ""


def out_or(cmd, fallback, **kw):
    """`$(cmd || echo fallback)`."""
    rc, out = run(cmd, capture=True, **kw)
    return chomp(out + (fallback + "\n" if rc else ""))


def start_time_of(pid):
    """A process's start time as `ps -o lstart=` prints it in the C locale."""
    _, out = run(["ps", "-o", "lstart=", "-p", str(pid)], capture=True, env=dict(os.environ, LC_ALL="C"))
    return chomp("\n".join(line.strip(" ") for line in out.split("\n")))


def alive(pid):
    if not re.fullmatch(r"[0-9]+", str(pid)):
        return False
    try:
        os.kill(int(pid), 0)
        return True
    except (OSError, OverflowError):
        return False


def nap(secs):
    try:
        time.sleep(max(0.0, float(secs)))
    except ValueError:
        pass


def env(name, default=""):
    return os.environ.get(name) or default


def env_number(name, default, pattern=r"[0-9]+(?:\.[0-9]+)?"):
    v = env(name, default)
    return v if re.fullmatch(pattern, v) else default


def sha1_short(text, n):
    return hashlib.sha1(to_bytes(text)).hexdigest()[:n]


class Dispatch:
    def __init__(self, args):
        self.kit_dir = os.path.dirname(os.path.realpath(__file__))
        hq = os.path.dirname(self.kit_dir)
        if base_name(hq) == ".viviro":
            hq = os.path.dirname(hq)
        self.hq = os.path.realpath(hq) if os.path.isdir(hq) else ""
        self.args = args
        self.log = os.path.join(self.hq, "Log")
        self.drain = os.path.join(self.log, "DRAIN.md")
        self.runs = os.path.join(self.log, ".dispatch")
        self.state = os.path.join(self.log, ".dispatch-state")
        self.reports = os.path.join(self.log, "Reports")
        home = os.environ.get("HOME", "")
        self.home = home
        self.appdata = env("HQ_APP_CONFIG") or os.path.join(env("XDG_DATA_HOME") or home + "/.local/share",
                                                            "com.tamlix.app")
        self.app_settings = env("HQ_APP_SETTINGS") or os.path.join(self.appdata, "settings.json")
        # Engines this run found no program for.
        self.missing = []

    # ------------------------------------------------------------ helpers
    def dlog(self, fmt, *values):
        """One line appended to Log/DRAIN.md: the format is ours, the values data."""
        mkdirs(self.log)
        append(self.drain, "%s | %s\n" % (now_local(), fmt % values))

    def kit_path(self, name):
        return os.path.join(self.kit_dir, name)

    def kit(self, name, *args, **kw):
        """A kit script's exit code (and output when captured); its failure
        never stops the run."""
        if not is_exec(self.kit_path(name)):
            self.dlog("dispatch.sh: %s is missing from the kit; skipped %s", name, args[0] if args else "")
            return 127, ""
        extra = kw.pop("extra_env", None)
        if extra:
            kw["env"] = dict(os.environ, **extra)
        return run([self.kit_path(name), *args], **kw)

    def rel(self, p):
        return p[len(self.hq) + 1:] if p.startswith(self.hq + "/") else p

    def json_file(self, path, *keys):
        return json_setting(read(path), *keys) if os.path.isfile(path) else ""

    def protect_settings(self):
        for d in (env("HQ_APP_CONFIG"), (env("XDG_DATA_HOME") or self.home + "/.local/share") + "/com.tamlix.app"):
            if d and os.path.isfile(d + "/protect/viviro-settings.json"):
                return d + "/protect/viviro-settings.json"
        return ""

    def guard_config(self):
        s = self.protect_settings()
        return os.path.dirname(os.path.dirname(s)) if s else ""

    # ------------------------------------------------------------ start
    def main(self):
        if not self.hq:
            say("dispatch.sh: HQ folder not found")
            return 1
        # Provider keys would bill the owner's API account instead of the
        # signed-in agent; they never reach an agent this run starts.
        for k in ("VORAZO_API_KEY", "VORAZO_AUTH_TOKEN"):
            os.environ.pop(k, None)
        os.environ["VIVIRO_CODE_PRINT_BG_WAIT_CEILING_MS"] = env("VIVIRO_CODE_PRINT_BG_WAIT_CEILING_MS", "5400000")
        # Appended, so an explicit PATH wins.
        path = os.environ.get("PATH", "")
        os.environ["PATH"] = (path + ":" if path else "") + self.home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

        team_arg = self.args[0] if len(self.args) > 0 else ""
        brief_arg = self.args[1] if len(self.args) > 1 else ""
        self.resume = self.args[2] if len(self.args) > 2 else ""
        if not team_arg:
            return self.usage()
        self.team_arg = team_arg
        code = self.find_team(team_arg)
        if code:
            return code
        if not brief_arg:
            return self.usage()
        self.detached = os.environ.pop("HQ_DETACHED", "") == "1"
        text, from_file = self.brief_text(brief_arg)
        inline = os.environ.pop("HQ_DETACH_INLINE", None)
        if inline == "1":
            from_file = False
        elif inline == "0":
            from_file = True
        if not trim(text):
            return self.usage()
        self.from_file = from_file
        self.brief = read_brief(text, handoff=env("HQ_HANDOFF") == "1")
        if env("CODEX_SANDBOX") and not self.detached:
            return self.hand_off(text)
        # Inside the program's sandbox nothing outlives the agent that started
        # it: a detached run is the program's to start.
        if env("TAMLIX_SANDBOX") and env("HQ_DETACH") == "1" and not self.detached:
            return self.hand_off(text)
        mkdirs(self.runs, self.state, self.reports, os.path.join(self.log, "Briefs"))
        if env("HQ_DETACH") == "1" and not self.detached:
            return self.detach(text)
        return self.run()

    def usage(self):
        say(USAGE)
        return 2

    def find_team(self, arg):
        teams = os.path.join(self.hq, "Teams")
        if arg.startswith("/"):
            folder = os.path.realpath(arg) if os.path.isdir(arg) else ""
            self.team = base_name(folder or arg)
        elif arg in DESKS:
            self.team, folder = arg, self.hq
        elif "/" not in arg and not arg.startswith(".") and os.path.isdir(os.path.join(teams, arg)):
            self.team, folder = arg, os.path.realpath(os.path.join(teams, arg))
        else:
            self.team, folder = arg, ""
        if not folder or not os.path.isdir(folder):
            known = ""
            try:
                names = sorted((e.name for e in os.scandir(teams) if e.is_dir(follow_symlinks=False)
                                and not e.name.startswith(".")), key=to_bytes)
            except OSError:
                names = []
            for n in names:
                known += n + ", "
            say("DISPATCH FAILED: unknown team '%s'. Started nothing. Known teams: %sand the HQ desks research, hiring, "
                "org, librarian, memory, entity." % (self.team, known))
            return 3
        self.team_dir = folder
        return 0

    def brief_text(self, arg):
        """The brief and whether it came from a file; like the text a file or
        standard input gives, it has no trailing line breaks."""
        if arg == "-":
            try:
                data = sys.stdin.buffer.read()
            except (OSError, AttributeError):
                data = b""
            return chomp(to_text(data.replace(b"\0", b""))), False
        if "\n" not in arg and os.path.isfile(arg) and os.access(arg, os.R_OK):
            try:
                with open(open_plain_read(arg), "rb") as f:
                    return chomp(to_text(f.read().replace(b"\0", b""))), True
            except OSError:
                return "", True
        return chomp(arg), False

    # ------------------------------------------------------------ hand-off
    def hand_off(self, text):
        """Inside Codex's sandbox no agent can start: the program outside takes
        the request through the hand-off folder, or the caller is told how to ask."""
        ticket = env("TAMLIX_HANDOFF")
        if not ticket:
            where = ("inside Codex's sandbox, where no agent can start" if env("CODEX_SANDBOX") else
                     "inside Tamlix's sandbox, where no run outlives the agent that started it")
            say("DISPATCH FAILED: this shell is %s. Put each dispatch you still need in your reply as one line "
                "\"NEEDS HQ: dispatch <team> - <what it must do>\" and HQ runs it when this run ends." % where)
            return 7
        hand = os.path.join(self.runs, "handoff")
        mkdirs(hand)
        base = os.path.join(hand, "%d-%d-%d" % (int(time.time()), os.getpid(), random.randrange(32768)))
        write_plain(base + ".brief", text + "\n")
        req = "ticket=%s\nteam=%s\nresume=%s\n" % (one_line(ticket), self.team_arg, one_line(self.resume))
        for k in ("HQ_CHAIN_DEPTH", "HQ_ENGINE"):
            if env(k):
                req += "env.%s=%s\n" % (k, one_line(env(k)))
        if write_plain(base + ".req.tmp", req):
            quietly(os.rename, base + ".req.tmp", base + ".req")
        for _ in range(900):
            if os.path.isfile(base + ".rc"):
                digits = re.sub(r"[^0-9]", "", read(base + ".rc"))
                write_out(read(base + ".out"))
                remove(base + ".brief", base + ".req", base + ".rc", base + ".out")
                return int(digits) % 256 if digits else 1
            time.sleep(0.1)
        remove(base + ".brief", base + ".req", base + ".req.tmp")
        say("DISPATCH FAILED: inside %s sandbox, and Tamlix did not take the dispatch within 90 s (is Tamlix "
            "running and up to date?)." % ("Codex's" if env("CODEX_SANDBOX") else "Tamlix's"))
        return 7

    # ------------------------------------------------------------ detach
    def detach(self, text):
        """The run in a session and process group of its own, so closing the
        caller's terminal or killing its group leaves it alone."""
        stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        logf = os.path.join(self.reports, "%s-detached-%d.log" % (time.strftime("%Y%m%d-%H%M"), os.getpid()))
        # The run reads its brief from this file's descriptor, never from its
        # name again (an agent could have put a link to a key there); the file
        # itself is gone once the run has it.
        brief = tempfile.TemporaryFile(dir=env("TMPDIR", "/tmp"))
        brief.write(to_bytes(text + "\n"))
        brief.flush()
        brief.seek(0)
        args = [self.team_arg, "-"] + ([self.resume] if self.resume else [])
        # The wrapper prints its pid only once it is inside the new session.
        wrapper = ('printf "detached: pid %s in its own session, %s\\n" "$$" "$(date "+%Y-%m-%d %H:%M:%S")"; '
                   'exec "$@"')
        child_env = dict(os.environ, HQ_DETACHED="1", HQ_DETACH="0", HQ_TASK_STAMP=stamp,
                         HQ_DETACH_INLINE="0" if self.from_file else "1")

        def as_background_job():
            # what a shell's background job gets: interrupts from a terminal ignored
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGQUIT, signal.SIG_IGN)
        with brief as src, open(open_plain(logf), "wb") as dst:
            proc = subprocess.Popen(["nohup", "setsid", "bash", "-c", wrapper, "dispatch",
                                     self.kit_path("dispatch.sh"), *args],
                                    stdin=src, stdout=dst, stderr=subprocess.STDOUT, env=child_env,
                                    preexec_fn=as_background_job)
        child = proc.pid

        def records(pid):
            st = start_time_of(pid)
            write_plain(os.path.join(self.runs, "run-%d.queue" % pid),
                        "%d\n%s\n" % (pid, st) + "".join(q + "\n" for q in self.brief.queue))
            write_plain(os.path.join(self.runs, "req-%d.txt" % pid), "%d\n%s\n%s\n" % (pid, st, one_line(self.brief.request)))
        records(child)
        for _ in range(100):
            if nonempty(logf):
                break
            time.sleep(0.1)
        if not nonempty(logf):
            say("DETACH FAILED: pid %d never reached its own session | team %s | output %s" % (child, self.team, logf))
            return 7
        # setsid forks when it cannot start a session in place: the pid the run
        # printed from inside its session is the one that counts.
        m = re.match(r"detached: pid ([0-9]+) ", first_line_of(logf))
        if m and int(m.group(1)) != child:
            remove(os.path.join(self.runs, "run-%d.queue" % child), os.path.join(self.runs, "req-%d.txt" % child))
            child = int(m.group(1))
            records(child)
        time.sleep(2)
        living = proc.poll() is None if child == proc.pid else alive(child)
        logged = read(logf)
        if not living and not re.search(r"^REPORT: ", logged, re.M):
            tail = "".join(re.findall(r"[^\n]*\n|[^\n]+$", logged)[-5:]).replace("\n", " ")
            say("DETACH FAILED: pid %d died within 2 seconds | team %s | output %s | last lines: %s"
                % (child, self.team, logf, tail))
            return 7
        write_out("DISPATCHED (detached): pid %d | task t%s-%d | team %s | output %s\n" % (child, stamp, child, self.team, logf))
        return 0

    # ------------------------------------------------------------ the run
    def run(self):
        b = self.brief
        self.pid = os.getpid()
        self.start_time = start_time_of(self.pid)
        self.start_epoch = int(time.time())
        stamp = os.environ.pop("HQ_TASK_STAMP", "")
        if not re.fullmatch(r"[0-9]{8}T[0-9]{6}Z", stamp):
            stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        self.task_id = "t%s-%d" % (stamp, self.pid)
        self.run_rec = os.path.join(self.runs, "run-%d.queue" % self.pid)
        self.req_rec = os.path.join(self.runs, "req-%d.txt" % self.pid)
        self.pid_file = os.path.join(self.runs, "dispatch-%d.pid" % self.pid)
        self.title = b.title
        self.batch = b.batch
        # where the run stands: what the exit step must undo or keep
        self.rows_ready = False   # its rows were set dispatched
        self.started = False      # it has its repository and works
        self.finished = False     # it settled its rows itself
        self.handed = False       # its rows were given back already
        self.absorbed = False     # it joined another run's batch
        self.rows_taken = False   # rows were set dispatched for it
        self.keep_record = False  # the dead-run check must see its record
        self.why = ""
        self.ending = False
        # its rows
        self.row, self.rows, self.own_row, self.own_row_written = "", [], "", False
        self.late_row_done = False
        self.item_req, self.item_rows = [], []
        # its report, lock, worktree and children
        self.report = self.report_claim = self.report_tmp = ""
        self.lock_dir, self.lock_held, self.ticket, self.gathered = "", False, "", False
        self.worktree = self.wt_branch = self.wt_base = ""
        self.wt_landed = False
        self.agent = None
        self.beat = None
        self.out = Outcome()
        self.model = ""
        if b.repo:
            repo = self.home + "/" + b.repo[2:] if b.repo.startswith("~/") else b.repo
            self.repo = os.path.realpath(repo) if os.path.isdir(repo) else repo
        else:
            self.repo = self.team_dir
        self.run_dir = self.repo if b.project and b.repo and os.path.isdir(self.repo) else self.team_dir
        for sig, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
            # a signal ignored when the run began stays ignored, as for any shell script
            if signal.getsignal(sig) is not signal.SIG_IGN:
                signal.signal(sig, self.on_signal(name))
        code = 0
        try:
            self.go()
        except Exit as e:
            code = e.code
        except Exception as e:  # noqa: BLE001 (a fault is named in DRAIN.md, and the exit step still runs)
            self.fault(e)
            code = 1
        finally:
            code = self.on_exit(code)
        return code

    def on_signal(self, name):
        def handler(signum, frame):
            self.why = name
            if self.ending:
                return
            if FOREGROUND["depth"]:
                FOREGROUND["pending"] = True
                return
            raise Exit(130)
        return handler

    def fault(self, e):
        import traceback
        frames = [f for f in traceback.extract_tb(e.__traceback__) if f.filename == os.path.realpath(__file__)]
        line = frames[-1].lineno if frames else 0
        mkdirs(self.log)
        append(self.drain, "%s | dispatch.sh ERR line %s rc 1: %s\n"
               % (time.strftime("%Y-%m-%d %H:%M:%S"), line, one_line("%s: %s" % (type(e).__name__, e))))

    def go(self):
        b = self.brief
        # The request record exists from the run's first moment.
        self.write_req()
        self.pick_rows()
        self.keep_brief()
        self.team_file = team_file(self.team)
        self.claim_report("%s-%s-%s" % (time.strftime("%Y%m%d-%H%M"), self.team_file, run_slug(self.title) or "request"))
        self.write_own_row()
        # The run's rows are dispatched to this team, and the run record names them.
        for r in self.rows:
            self.kit("queue.sh", "set", "dispatched", r, self.team)
        self.rows_ready = True
        if self.rows:
            self.rows_taken = True
            self.write_records()
        if self.batch:
            self.item_req, self.item_rows = list(b.queue), list(b.queue)
        self.write_req(*self.item_req)
        self.run_stamp = now_local()
        self.blocker_guard()
        self.choose_models()
        self.choose_engine()
        if self.still_paused():
            self.paused_refuse("before start")
        self.disk_guard()
        self.take_repository()
        self.sent = self.prompt()
        self.work()
        self.file_report()
        self.land()
        self.announce()
        self.settle()
        self.finished = True
        self.print_trailer()

    # ------------------------------------------------------------ records
    def write_records(self):
        write_atomic(self.run_rec, "%d\n%s\n" % (self.pid, self.start_time) + "".join(one_line(r) + "\n" for r in self.rows))

    def write_req(self, *more):
        write_atomic(self.req_rec, "%d\n%s\n%s\n" % (self.pid, self.start_time, one_line(self.title))
                     + "".join(one_line(x) + "\n" for x in more))

    def queue_text(self):
        return read_text(os.path.join(self.hq, "QUEUE.md"), errors="replace")

    def take_back_own_row(self):
        if not self.own_row_written:
            return
        if self.kit("queue.sh", "unwrite", self.own_row)[0]:
            self.dlog("%s: could not take back its own row: %s", self.team, self.own_row)
        self.own_row_written = False

    def note_file(self, row):
        return os.path.join(self.state, "notes", note_name(row))

    def notes_of(self, row):
        nf = self.note_file(row)
        if not os.path.isfile(nf):
            return ""
        return chomp("".join(line[6:] + "\n" for line in read(nf).split("\n") if line.startswith("note: ")))

    # ------------------------------------------------------------ rows
    def pick_rows(self):
        """Which row this run serves: its Queue: line, else a queued row with
        the same request (adopted)."""
        b = self.brief
        self.row = b.queue[0] if b.queue else ""
        if self.batch:
            self.rows = list(b.queue)
        elif self.row:
            self.rows = [self.row]
        elif not self.resume and env("HQ_NO_ADOPT") != "1":
            rc, got = self.kit("row-held.sh", "adopt", self.title, capture=True)
            got = chomp(got)
            if rc == 0 and trim(got):
                self.row = got.split("\n")[0]
                self.rows = [self.row]
                self.dlog("%s took its queue row (started without a Queue: line): %s", self.team, self.row)

    def briefs_hold(self, words):
        want = to_bytes(words)
        for folder, dirs, names in os.walk(os.path.join(self.log, "Briefs")):
            for name in names:
                p = os.path.join(folder, name)
                if os.path.islink(p):
                    continue
                try:
                    with open(open_plain_read(p), "rb") as f:
                        if want in f.read():
                            return True
                except OSError:
                    pass
        return False

    def keep_brief(self):
        """An inline brief is kept in Log/Briefs, unless one there already holds it."""
        if self.from_file or self.briefs_hold(self.title):
            return
        name = "%s-%s-%s.md" % (time.strftime("%Y%m%d-%H%M"), slug_lower(self.team) or "team",
                                slug_lower(self.title) or "brief")
        path = os.path.join(self.log, "Briefs", name)
        if not os.path.exists(path):
            write_plain(path, self.brief.text + "\n")

    def claim_report(self, base):
        """The report's name, claimed by a folder so two runs in one minute with
        the same title never share it."""
        claims = os.path.join(self.state, "report-claims")
        mkdirs(claims)
        try:
            for e in os.scandir(claims):
                if e.name.endswith(".d") and e.is_dir(follow_symlinks=False) and \
                        time.time() - e.stat(follow_symlinks=False).st_mtime > 1440 * 60:
                    quietly(os.rmdir, e.path)
        except OSError:
            pass
        n = 1
        while True:
            name = base if n == 1 else "%s-%d" % (base, n)
            report = os.path.join(self.reports, name + ".md")
            if not os.path.exists(report) and not os.path.exists(report + ".landing"):
                try:
                    os.mkdir(os.path.join(claims, name + ".d"))
                    self.report_claim, self.report = os.path.join(claims, name + ".d"), report
                    return True
                except OSError:
                    pass
            n += 1
            if n > 999:
                self.report = report
                return False

    def write_own_row(self):
        """A run that holds no real row writes one, so the Overview shows it."""
        b = self.brief
        if (self.row and row_status(self.queue_text(), self.row)) or self.batch or self.resume \
                or env("HQ_NO_OWN_ROW") == "1":
            return
        if self.row:
            self.dlog("%s: its Queue: words name no QUEUE.md row: %s", self.team, self.row)
        origin = source = ""
        m = re.search(r"Log/Reports/[0-9]{8}-[0-9]{4}-[A-Za-z0-9._-]+\.md", b.text)
        if m and os.path.isfile(os.path.join(self.hq, m.group(0))):
            origin = report_origin(m.group(0), first_line_of(os.path.join(self.hq, m.group(0))))
            source = m.group(0)
        text = follow_up_row(label_of(self.row or self.title), origin or b.sender)
        if row_status(self.queue_text(), text):
            text += " (again, %s)" % time.strftime("%b %d %H:%M:%S")
        proj = ""
        if b.knowledge:
            proj = base_name(b.knowledge)
            if proj.endswith(".md") and proj != ".md":
                proj = proj[:-3]
        elif self.run_dir == self.hq:
            proj = "hq"
        if not re.fullmatch(r"[a-z0-9][a-z0-9-]{0,63}", proj):
            proj = ""
        meta = "kind:followup from:%s task:%s" % (meta_word(source or b.sender or "dispatch"), self.task_id)
        _, ans = self.kit("note.sh", "queue", text, *([proj] if proj else []), capture=True,
                          extra_env={"HQ_NOTE_ALLOW_TWIN": "1", "HQ_NOTE_STATUS": "dispatched", "HQ_NOTE_META": meta})
        if ans.startswith("appended"):
            self.own_row_written, self.own_row, self.row, self.rows = True, text, text, [text]
            self.dlog("%s had no queue row of its own; wrote one so the Overview shows it: %s", self.team, text)

    # ------------------------------------------------------------ guards
    def blocker_guard(self):
        """A follow-up that only asks to finish a check an earlier report could
        not do for want of the browser or computer use would hit the same wall
        detached."""
        b = self.brief
        if self.batch or self.resume or env("HQ_RETRY_BLOCKED") == "1" or b.retry_anyway:
            return
        ref = blocked_check_report(self.title, b.text)
        blocker = blocker_in(read(os.path.join(self.hq, ref))) if ref and os.path.isfile(os.path.join(self.hq, ref)) else ""
        if not blocker:
            return
        o = self.out
        o.engine, o.cost, o.terminal, o.turns, o.denials, o.changed = "none", "0", "needs-live-turn", "0", "0", "no"
        self.model = b.model or "sonnet"
        o.result = ("Not run: the check left in %s needs the live Tamlix turn (%s). A detached run has neither the "
                    "browser nor computer use, so running it again here would hit the same wall.\n\nVerified: no - not "
                    "run; the check needs the live Tamlix turn (%s)." % (ref, blocker, blocker))
        write_atomic(self.report, report_head(self.team, self.run_stamp, env("HQ_CHAIN_DEPTH"), b.text) + o.result
                     + "\n\n---\nSession: n/a | Model: %s | Cost: $0 | Engine: none (needs the live turn)\n" % self.model)
        for r in self.rows:
            self.kit("queue.sh", "set", "needs-owner", r, self.team, self.rel(self.report), "--reason",
                     "not run: the check left in %s needs the live Tamlix turn (%s)" % (ref, blocker))
        self.dlog("%s NOT RUN, needs the live Tamlix turn (%s, from %s): %s", self.team, blocker, ref, self.title)
        self.delegation("NOT RUN (needs the live Tamlix turn)", self.report)
        self.finished = True
        self.print_trailer()
        raise Exit(0)

    def choose_models(self):
        b = self.brief
        conf = os.path.join(self.team_dir, ".viviro", "dispatch.conf")
        self.model = coordinator_model(b.model, read(conf) if os.path.isfile(conf) else None, env("TAMLIX_FLOOR_MODEL"))
        # The throttle level, from HQ's model tier script when there is one.
        level = ""
        if is_exec(self.kit_path("model-tier.sh")):
            rc, got = run([self.kit_path("model-tier.sh"), "profile"], capture=True)
            level = re.sub(r"[ \t\n\r\f\v]", "", got.split("\n")[0]) if rc == 0 else ""
            if level not in ("eco", "balanced", "max"):
                level = ""
        self.viviro_dir = env("VIVIRO_CONFIG_DIR", self.home + "/.viviro")
        self.codex_dir = env("CODEX_HOME", self.home + "/.codex")
        catalog = sorted(glob_files(os.path.join(self.viviro_dir, "cache", "model-catalog"), "-cc.json"))

        def catalog_lists(name):
            return not catalog or not os.path.exists(catalog[0]) or any('"%s"' % name in read(f) for f in catalog)
        own = self.json_file(os.path.join(self.appdata, "viviro-models.json"), level) if level else ""
        worker, self.worker_effort = worker_choice(level, env("TAMLIX_WORKER_MODEL"), env("TAMLIX_WORKER_EFFORT"), own,
                                                   catalog_lists)
        if worker and valid_model(worker):
            self.model = worker
        cache = os.path.join(self.codex_dir, "models_cache.json")
        self.codex_model, self.codex_effort = codex_choice(
            level, env("TAMLIX_CODEX_MODEL"), env("TAMLIX_CODEX_EFFORT"),
            self.json_file(os.path.join(self.appdata, "codex-models.json"), level or "balanced"),
            codex_listed(read(cache)) if os.path.isfile(cache) else [], os.path.isfile(cache),
            self.json_file(self.app_settings, "providers", "rungs", "codex", "R1"))

    def choose_engine(self):
        brain = "" if self.brief.engine or env("HQ_ENGINE") else self.json_file(self.app_settings, "brain")
        self.engine, origin, self.forced = engine_of(self.brief.engine, env("HQ_ENGINE"), brain)
        say("engine: %s (from %s)" % (self.engine, origin))
        if self.engine != "viviro":
            self.dlog("%s: runs on %s (%s)", self.team, self.engine, origin)

    def still_paused(self):
        paused = os.path.join(self.hq, ".viviro", "PAUSED")
        if not os.path.exists(paused):
            return False
        self.kit("pause.sh", "expire")
        return os.path.exists(paused)

    def paused_refuse(self, when):
        self.dlog("PAUSED: not starting %s (%s); the row is back in the queue", self.team, when)
        self.handed = True
        self.take_back_own_row()
        for r in self.rows:
            if r != self.own_row:
                self.kit("queue.sh", "set-if", "dispatched", "queued", r)
        remove(self.run_rec)
        say("PAUSED: HQ is paused (.viviro/PAUSED); not dispatching %s. Press play or run pause.sh resume." % self.team)
        raise Exit(6)

    def disk_guard(self):
        low, warn = env_number("HQ_MIN_FREE_GB", "5"), env_number("HQ_WARN_FREE_GB", "10")
        rc, got = self.kit("disk-full.sh", "gb", capture=True)
        free = re.sub(r"[ \t\n\r\f\v]", "", got.split("\n")[0]) if rc == 0 else ""
        if re.fullmatch(r"[0-9]+(?:\.[0-9]+)?", free):
            if float(free) < float(low):
                self.dlog("DISK LOW: %sG free on %s; refusing to dispatch %s until there is %sG", free, self.hq, self.team, low)
                self.kit("note.sh", "todo", "free disk space: only %sG left and HQ refuses to dispatch below %sG (see "
                         "Log/DRAIN.md) @hq" % (free, low))
                self.kit("disk-full.sh", "mark")
                say("DISK LOW: %sG free; not dispatching (HQ_MIN_FREE_GB=%s)" % (free, low))
                self.why = "exit 5"
                raise Exit(5)
            if float(free) < float(warn):
                self.dlog("DISK WARNING: %sG free on %s", free, self.hq)
        self.kit("disk-full.sh", "clear")

    # ------------------------------------------------------------ repository
    def git_sig(self, d):
        """HEAD plus a hash of the status listing: changes when the tree does."""
        if run(["git", "-C", d, "rev-parse", "--git-dir"])[0]:
            return "none"
        head = out_or(["git", "-C", d, "rev-parse", "HEAD"], "none")
        _, st = run(["git", "--no-optional-locks", "-C", d, "status", "--porcelain"], capture=True)
        return "%s:%s" % (head, sha1_short(st, 8))

    def fingerprints(self, dirs):
        """Top folder, short HEAD, status hash and status line count of each
        repository among the folders, each repository once."""
        out, seen = [], set()
        for d in dirs:
            if not os.path.isdir(d):
                continue
            rc, top = run(["git", "-C", d, "rev-parse", "--show-toplevel"], capture=True)
            top = chomp(top)
            if rc or top in seen:
                continue
            seen.add(top)
            head = out_or(["git", "-C", top, "rev-parse", "--short", "HEAD"], "none")
            _, st = run(["git", "--no-optional-locks", "-C", top, "status", "--porcelain"], capture=True)
            st = chomp(st)
            out.append("%s\t%s\t%s\t%d" % (top, head, sha1_short(st, 8), st.count("\n") + 1 if st else 0))
        return out

    def take_repository(self):
        b = self.brief
        self.fp_dirs = ([self.repo] if b.repo else []) + [self.team_dir] + b.add_dirs
        self.fp_before = self.fingerprints(self.fp_dirs)
        if b.project and not self.resume:
            self.parallel_cap()
        if b.project and not self.resume and env("HQ_NO_WORKTREE") != "1" and b.repo and os.path.isdir(self.repo):
            if self.make_worktree():
                self.run_dir = self.worktree
                self.dlog("%s runs in its own worktree %s on %s; no repo lock to wait for: %s", self.team, self.worktree,
                          self.wt_branch, self.title)
            elif run(["git", "-C", self.repo, "rev-parse", "--show-toplevel"])[0] == 0:
                self.dlog("%s could not make a worktree for %s; falling back to the repo lock", self.team, self.repo)
        key = lock_key(self.repo)
        if not self.worktree:
            self.wait_for_lock(key)
            if self.still_paused():
                if self.lock_held:
                    rmtree(self.lock_dir)
                self.lock_held = False
                self.paused_refuse("after waiting for the repo lock")
        held = env("HQ_HELD_REPO_LOCKS")
        if self.lock_held:
            held = (held + " " if held else "") + "%s:%d" % (key, self.pid)
        os.environ["HQ_HELD_REPO_LOCKS"] = held
        # From here the run is started: an exit no longer hands its request back.
        args = []
        if b.project:
            args = (["repo=" + self.repo] if b.repo else []) + ["dir=" + d for d in b.add_dirs] + ["dir=" + self.team_dir]
        self.kit("status.sh", "team-start", self.team, self.title, self.resume or "-", str(self.pid), *args)
        self.started = True
        self.sig_before = self.git_sig(self.run_dir)

    def parallel_cap(self):
        """Project runs wait while enough runs are live, but never for ever."""
        most, poll, limit = env("HQ_MAX_RUNS", "6"), env("HQ_CAP_POLL", "20"), env("HQ_CAP_WAIT", "1800")
        waited, logged = 0.0, False
        while is_exec(self.kit_path("dispatch-running.sh")):
            _, got = run([self.kit_path("dispatch-running.sh"), "--keep"], capture=True)
            live = sum(1 for line in lines_of(got + ("\n" if got and not got.endswith("\n") else "")) if line)
            try:
                if live < float(most) or waited >= float(limit):
                    break
            except ValueError:
                break
            if not logged:
                self.dlog("%s waiting: %s dispatches already running (HQ_MAX_RUNS), starting when one ends: %s",
                          self.team, most, to_text(to_bytes(self.title)[:100]))
                logged = True
            nap(poll)
            waited += float(poll)

    def make_worktree(self):
        """A worktree of its own for a project run, so runs of one repository
        work in parallel and only their landing is serialised."""
        repo = self.repo
        rc, top = run(["git", "-C", repo, "rev-parse", "--show-toplevel"], capture=True)
        if rc or os.path.realpath(chomp(top)) != repo:
            return False
        rc, branch = run(["git", "-C", repo, "symbolic-ref", "--quiet", "--short", "HEAD"], capture=True)
        if rc:
            return False
        branch = chomp(branch)
        root = env("HQ_WORKTREE_ROOT", self.home + "/.dovrin-worktrees")
        try:
            os.makedirs(root, exist_ok=True)
        except OSError:
            return False
        where = os.path.join(root, "%s-%d" % (base_name(repo), self.pid))
        self.wt_branch = "run/%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), self.pid)
        for _ in range(5):
            if run(["git", "-C", repo, "worktree", "add", "-q", "-b", self.wt_branch, "--", where, branch])[0] == 0:
                self.worktree, self.wt_base = os.path.realpath(where), branch
                if os.path.isdir(repo + "/node_modules") and not os.path.exists(self.worktree + "/node_modules"):
                    quietly(os.symlink, repo + "/node_modules", self.worktree + "/node_modules")
                    ex = chomp(run(["git", "-C", repo, "rev-parse", "--git-path", "info/exclude"], capture=True)[1])
                    ex = ex if ex.startswith("/") else repo + "/" + ex
                    if "/node_modules" not in read(ex).split("\n"):
                        mkdirs(os.path.dirname(ex))
                        append(ex, "/node_modules\n")
                if not env("CARGO_TARGET_DIR"):
                    for target in (repo + "/src-tauri/target", repo + "/target"):
                        if os.path.isdir(target):
                            os.environ["CARGO_TARGET_DIR"] = target
                            break
                return True
            time.sleep(1)
        self.wt_branch = ""
        return False

    # ------------------------------------------------------------ the line
    def live_ticket(self, f):
        """A waiter's ticket whose pid is alive and started when it said."""
        lines = read(f).split("\n")
        p, s = lines[0], lines[1] if len(lines) > 1 else ""
        return alive(p) and (not s or s == start_time_of(p))

    def tickets(self, waitdir):
        try:
            return [os.path.join(waitdir, n) for n in sorted(os.listdir(waitdir), key=to_bytes)
                    if not n.startswith(".") and os.path.isfile(os.path.join(waitdir, n))]
        except OSError:
            return []

    def wait_for_lock(self, key):
        """Runs of one repository take its lock one at a time, in the order they
        arrived (the tickets in its line)."""
        self.lock_dir = os.path.join(self.state, "repo-%s.lock.d" % key)
        waitdir = os.path.join(self.state, "repo-%s.wait" % key)
        poll = env_number("HQ_LOCK_POLL", "10")
        giveup = int(env_number("HQ_LOCK_GIVEUP", "0", r"[0-9]+"))
        mkdirs(waitdir)
        self.batch_min = int(env_number("HQ_BATCH_MIN", "4", r"[0-9]+"))
        self.batch_max = int(env_number("HQ_BATCH_MAX", "8", r"[0-9]+"))
        if self.brief.project and not self.batch and not self.resume and self.batch_min > 0:
            write_plain(os.path.join(self.runs, "batchable-%d" % self.pid), "%d\n%s\n" % (self.pid, self.start_time))
        waited, logged, last_place = 0, False, None
        while True:
            self.join_batch_if_claimed()
            self.take_late_row()
            holder = chomp(read(os.path.join(self.lock_dir, "pid")))
            # A run started by the run that holds this lock, and waited on by it,
            # works under that lock instead of waiting on its own parent.
            if holder and not self.detached and " %s:%s " % (key, holder) in " %s " % env("HQ_HELD_REPO_LOCKS") \
                    and alive(holder):
                self.dlog("%s runs inside pid %s, which holds %s: not waiting on its own parent", self.team, holder, self.repo)
                self.lock_dir = ""
                return
            if not self.ticket:
                self.ticket = os.path.join(waitdir, "%017.6f-%d" % (time.time(), self.pid))
                write_plain(self.ticket, "%d\n%s\n%s\n%s\n%s\ntask:%s\n" % (self.pid, self.start_time, self.repo, self.team,
                                                                         one_line(self.title), self.task_id))
            first, place = "", 0
            for f in self.tickets(waitdir):
                if self.live_ticket(f):
                    place += 1
                    first = first or f
                    if f == self.ticket:
                        break
                elif f != self.ticket and not os.path.isfile(os.path.join(self.runs, "req-%s.txt" % first_line_of(f))):
                    # a dead waiter's request is handed back by the dead-run check first
                    remove(f)
            if first == self.ticket and os.path.isdir(self.lock_dir) and not self.gathered:
                self.gather_batch(waitdir)
            if first == self.ticket and quietly(os.mkdir, self.lock_dir):
                write_plain(os.path.join(self.lock_dir, "pid"), "%d\n" % self.pid)
                self.lock_held = True
                remove(self.ticket)
                self.ticket = ""
                if waited > 0:
                    self.dlog("%s got %s after waiting %ss", self.team, self.repo, waited)
                return
            if os.path.isdir(self.lock_dir):
                holder = chomp(read(os.path.join(self.lock_dir, "pid")))
                if holder and not alive(holder):
                    rmtree(self.lock_dir)
                    continue
            if not logged:
                if holder:
                    self.dlog("%s waiting: another floor holds %s (pid %s)", self.team, self.repo, holder)
                else:
                    self.dlog("%s waiting: another floor holds %s", self.team, self.repo)
                logged = True
            if place != last_place:
                self.dlog("%s is number %s in line for %s (pid %s)", self.team, place, self.repo, self.pid)
                last_place = place
            if giveup > 0 and waited >= giveup:
                self.dlog("%s gave up waiting for %s after %ss; running unlocked", self.team, self.repo, waited)
                remove(self.ticket)
                self.ticket = self.lock_dir = ""
                return
            nap(poll)
            waited = int(waited + float(poll))

    def join_batch_if_claimed(self):
        """A waiter the front run gathered hands it its request and rows and
        leaves the line."""
        claim = os.path.join(self.state, "batch-claim-%d" % self.pid)
        taken = os.path.join(self.state, "batch-taken-%d" % self.pid)
        rows = os.path.join(self.state, "batch-rows-%d" % self.pid)
        if not os.path.isfile(claim):
            return
        by = re.sub(r"[^0-9]", "", read(claim))
        # One rename: the request is either gathered or still waiting, never both.
        try:
            os.rename(claim, taken)
        except OSError:
            return
        if not write_atomic(rows, one_line(self.title) + "\n" + "".join(one_line(r) + "\n" for r in self.rows)):
            remove(taken)
            return
        self.absorbed = True
        remove(self.run_rec, self.ticket)
        self.ticket = ""
        self.dlog("%s joined pid %s's batch for %s; it leaves the line and that run does this request: %s",
                  self.team, by, self.repo, self.title)
        self.finished = True
        raise Exit(0)

    def gather_batch(self, waitdir):
        """The run at the front of its line gathers the project runs waiting
        behind it into one agent run (one build, one commit)."""
        have = len(self.item_req) if self.batch else 1
        want = self.batch_max - have
        if want <= 0:
            return
        candidates, behind = [], False
        for f in self.tickets(waitdir):
            if f == self.ticket:
                behind = True
                continue
            if not behind:
                continue
            p = first_line_of(f)
            if os.path.isfile(os.path.join(self.runs, "batchable-" + p)) and self.live_ticket(f):
                candidates.append(p)
                if len(candidates) >= want:
                    break
        if not candidates or have + len(candidates) < self.batch_min:
            return
        self.gathered = True
        for p in candidates:
            write_plain(os.path.join(self.state, "batch-claim-" + p), "%d\n" % self.pid)
        try:
            deadline = int(time.time() + 2 * float(env("HQ_LOCK_POLL", "10")) + 5)
        except ValueError:
            deadline = int(time.time() + 5)
        while int(time.time()) < deadline:
            if not any(os.path.isfile(os.path.join(self.state, "batch-claim-" + p)) for p in candidates):
                break
            nap(0.5)
        if not self.batch:
            self.item_req, self.item_rows = [self.title], [chomp("".join(r + "\n" for r in self.rows))]
        took = 0
        for p in candidates:
            taken = os.path.join(self.state, "batch-taken-" + p)
            # a claim nobody took is withdrawn: that run keeps its place
            remove(os.path.join(self.state, "batch-claim-" + p))
            if not os.path.isfile(taken):
                continue
            rows_f = os.path.join(self.state, "batch-rows-" + p)
            for _ in range(40):
                if os.path.isfile(rows_f):
                    break
                nap(0.5)
            if os.path.isfile(rows_f):
                lines = read(rows_f).split("\n")
                its = [line for line in lines_of("\n".join(lines[1:])) if line] if len(lines) > 1 else []
                self.rows += its
                self.item_req.append(lines[0])
                self.item_rows.append("".join(r + "\n" for r in its))
                took += 1
            remove(rows_f, taken)
        if not took:
            return
        self.batch = True
        remove(os.path.join(self.runs, "batchable-%d" % self.pid))
        if self.rows:
            self.rows_taken = True
            self.write_records()
        self.dlog("%s took %s waiting requests for %s into this run (pid %s): %s requests, one agent, one build, one commit",
                  self.team, took, self.repo, self.pid, len(self.item_req))
        old_claim = self.report_claim
        self.title = "%d requests for %s in one run, starting with: %s" % (len(self.item_req), self.team,
                                                                           one_line(self.item_req[0])[:70])
        if self.claim_report("%s-%s-%s" % (time.strftime("%Y%m%d-%H%M"), self.team_file, run_slug(self.title) or "batch")) \
                and old_claim:
            quietly(os.rmdir, old_claim)
        self.write_req(*self.item_req)

    def take_late_row(self):
        """A row written for this run after it started (the owner's words,
        queued by the program when it saw the dispatch) is taken while it waits."""
        if self.late_row_done or self.batch or self.resume or env("HQ_NO_ADOPT") == "1":
            return
        if self.row and self.row != self.own_row:
            self.late_row_done = True
            return
        rc, got = self.kit("row-held.sh", "adopt", self.title, capture=True)
        got = got.split("\n")[0] if rc == 0 else ""
        if not got or got == self.own_row:
            return
        self.late_row_done = True
        self.kit("queue.sh", "set", "dispatched", got, self.team)
        if self.own_row_written:
            self.take_back_own_row()
            self.dlog("%s took its queue row (written after the run started) in place of its own stand-in row: %s",
                      self.team, got)
        else:
            self.dlog("%s took its queue row (written after the run started): %s", self.team, got)
        self.own_row, self.row, self.rows, self.rows_taken = "", got, [got], True
        self.write_records()

    # ------------------------------------------------------------ the brief sent
    def prompt(self):
        b = self.brief
        self.page_maker = page_maker_wanted(env("HQ_PAGE_MAKER", "on"), b.project, b.text)
        p = b.text
        if self.batch:
            if not self.item_req:
                self.item_req, self.item_rows = [self.title], [self.row]
            n = len(self.item_req)
            p = batch_header(b.header) + "Batch: %d\nRequest: %s\n\n" % (n, self.title) + BATCH_MANUAL % n + "\n"
            for i, req in enumerate(self.item_req):
                p += "\n## Item %d\n\n%s\n" % (i + 1, req)
                first = (self.item_rows[i] if i < len(self.item_rows) else "").split("\n")[0]
                notes = self.notes_of(first) if first else ""
                if notes:
                    p += "\n" + NOTES_LEAD + notes + "\n"
            write_plain(os.path.join(self.log, "Briefs", "%s-batch-%d-project-%s.md"
                                     % (time.strftime("%Y%m%d-%H%M"), self.pid, self.team_file)), p + "\n")
        elif self.row:
            notes = self.notes_of(self.row)
            if notes:
                p += "\n\n" + NOTES_LEAD + notes
            if "Close-out (HQ):" not in b.text and "Test it yourself:" not in b.text:
                p += "\n\n" + CLOSE_OUT
        if self.worktree:
            p = chomp(repoint(p + "\n", self.repo, self.worktree))
            p += "\n\n" + WORKTREE_NOTE % (self.worktree, self.wt_branch, self.wt_base, self.repo, self.repo, self.wt_base)
        if self.page_maker:
            p += "\n\n" + PAGES_NOTE
        return p + "\n\n" + BROWSER_NOTE + "\n\n" + GUI_NOTE

    # ------------------------------------------------------------ engines
    def launch(self, out, stdin, cmd, extra=None, err=None):
        """One agent process in the run folder; its pid is recorded while it runs."""
        child_env = dict(os.environ, **(extra or {}), PWD=self.run_dir)
        with open(stdin if stdin == "/dev/null" else open_plain_read(stdin), "rb") as i, open(open_plain(out), "wb") as o, \
                open(open_plain(err or self.stderr_file, append=True), "ab") as e:
            try:
                # through env(1), which also says so when the engine is not there;
                # inside the program's sandbox when the program runs this
                self.agent = subprocess.Popen(["env", "-u", "VIVIROCODE", "-u", "VIVIRO_CODE_ENTRYPOINT",
                                               *sandboxed(cmd, self.appdata)],
                                              cwd=self.run_dir, stdin=i, stdout=o, stderr=e, env=child_env)
            except OSError as x:
                e.write(to_bytes("cd: %s: %s\n" % (self.run_dir, x.strerror or x)))
                return 1
            write_plain(self.pid_file, "%d\n%s\n" % (self.agent.pid, start_time_of(self.agent.pid)))
            rc = self.agent.wait()
        self.agent = None
        remove(self.pid_file)
        return rc

    def viviro_args(self, resume):
        """The viviro command line, without the prompt."""
        b, hq = self.brief, self.hq
        args = ["viviro", "-p", "--output-format", "json", "--permission-mode", "acceptEdits", "--model", self.model,
                "--add-dir", self.reports]
        if fallback_model(self.model):
            args += ["--fallback-model", fallback_model(self.model)]
        if self.worker_effort:
            args += ["--effort", self.worker_effort]
        desktop = self.home + "/.config/Viviro/viviro_desktop_config.json"
        if wants_all_mcp(b.text, env("HQ_AGENT_MCP"), b.mcp_all):
            texts = [read(f) for f in (self.home + "/.viviro.json", hq + "/.mcp.json", desktop) if os.path.isfile(f)]
            for name in mcp_server_names(texts):
                args += ["--allowedTools", "mcp__" + name]
            if os.path.isfile(desktop):
                args += ["--mcp-config", desktop]
        else:
            args.append("--strict-mcp-config")
            for d in b.mcp_configs:
                if os.path.isfile(d.replace("`", "")):
                    args += ["--mcp-config", d.replace("`", "")]
            if env("HQ_AGENT_MCP_CONFIG") and os.path.isfile(env("HQ_AGENT_MCP_CONFIG")):
                args += ["--mcp-config", env("HQ_AGENT_MCP_CONFIG")]
        if env("HQ_AGENT_STABLE_PROMPT", "1") == "1":
            args.append("--exclude-dynamic-system-prompt-sections")
        if self.page_maker:
            args += ["--agents", json.dumps(PAGE_MAKER_AGENT, separators=(",", ":"))]
        if self.protect_settings():
            args += ["--settings", self.protect_settings()]
        for d in b.add_dirs:
            if os.path.isdir(d):
                args += ["--add-dir", d]
        if resume:
            args += ["--resume", resume]
        deny = ["%s(/%s/%s)" % (verb, hq, what) for what in (".viviro/scripts/**", ".viviro/scripts-replaced/**",
                                                             "Team/Memory/schema.sql") for verb in ("Edit", "Write")]
        if b.project:
            if not b.skills:
                args.append("--disable-slash-commands")
            if not self.page_maker:
                deny.append("Agent")
            args += ["--allowedTools", "Bash", "Edit", "Write", "Read", "Glob", "Grep", "WebFetch", "WebSearch", "TodoWrite",
                     "NotebookEdit", "--add-dir", self.home, "--add-dir", hq]
        return args + ["--disallowedTools"] + deny

    def floor_ticket(self):
        """The hand-off ticket of this run's agent, which only it knows: what
        it dispatches detached from inside its sandbox the program starts."""
        mkdirs(os.path.join(self.runs, "floor"), os.path.join(self.runs, "handoff"))
        ticket = secrets.token_hex(24)
        fd = open_plain(os.path.join(self.runs, "floor", "%d.ticket" % self.pid), mode=0o600)
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(ticket + "\n")
        return "floor-%d:%s" % (self.pid, ticket)

    def run_viviro(self, prompt, resume):
        program = self.engine_program("viviro")
        if not program:
            return False
        args = [program] + self.viviro_args(resume)[1:]
        self.out.engine, self.out.model = "viviro", ""
        # The secret hook that the settings register refuses every call unless
        # it is told which data folder holds the secrets.
        extra = {"TAMLIX_GUARD_CONFIG": self.guard_config()}
        if env("HQ_SANDBOX") and not env("TAMLIX_SANDBOX"):
            extra["TAMLIX_HANDOFF"] = self.floor_ticket()
        self.launch(self.out_file, "/dev/null", args + ["--", prompt], extra)
        if "TAMLIX_HANDOFF" in extra:
            remove(os.path.join(self.runs, "floor", "%d.ticket" % self.pid))
        changes, to_stderr, ok = read_viviro(read_own(self.out_file), read_own(self.stderr_file))
        self.out.take(changes)
        if to_stderr:
            append(self.stderr_file, to_stderr)
        return ok

    def allowed_outside(self):
        """Folders the owner allowed outside HQ, from the copy the program
        keeps in its data folder, which no agent can write."""
        f = self.protect_settings()

        def program(v):
            yield from (d for d in jq_iter(either(pick(v, "permissions", "additionalDirectories"), [])) if isinstance(d, str))
        out = []
        for d in jq_outputs(json_values(read(f)), program) if f else []:
            if not os.path.isdir(d):
                continue
            # A home folder is given as its plain sub-folders: its hidden ones
            # (.config, .local, .ssh) hold keys and the program's own data.
            if os.path.isdir(d + "/.config") or os.path.isdir(d + "/.local"):
                try:
                    subs = sorted((n for n in os.listdir(d) if not n.startswith(".")), key=to_bytes)
                except OSError:
                    subs = []
                out += [d + "/" + n for n in subs if os.path.isdir(d + "/" + n)]
            else:
                out.append(d)
        return out

    def run_codex(self, prompt, why):
        program = self.engine_program("codex")
        if not program:
            return False
        last = os.path.join(self.runs, "codex-last-%d.txt" % self.pid)
        self.out.engine = "codex"
        remove(last)
        args = [program, "exec", "--skip-git-repo-check", "-C", self.run_dir, "--output-last-message", last]
        if self.codex_model:
            args += ["-m", self.codex_model]
        if self.codex_effort:
            args += ["-c", 'model_reasoning_effort="%s"' % self.codex_effort]
        # No launch without the secret guard: when guard-args.sh refuses (or is
        # missing), this engine gives no result and the run falls back or ends.
        guard_err = os.path.join(self.runs, "guard-%d.err" % self.pid)
        with open(open_plain(guard_err), "wb") as ge:
            rc, sandbox = run([self.kit_path("guard-args.sh"), "codex", self.run_dir], capture=True, stderr=ge,
                              env=dict(os.environ, CODEX_BIN=program))
        if rc:
            self.dlog("%s: codex not started: %s", self.team,
                      first_line_of(guard_err) if os.path.isfile(guard_err) else "guard-args.sh could not run")
            remove(guard_err)
            o = self.out
            o.result, o.terminal, o.turns, o.denials, o.cost = "", "no-result", "?", "0", "?"
            return False
        remove(guard_err)
        sb = chomp(sandbox).split("\n") if chomp(sandbox) else []
        ticket = queue = ""
        if self.brief.project:
            # Full access; only the guard's hook override is kept from its arguments.
            args += ["-s", "danger-full-access"]
            if "--dangerously-bypass-hook-trust" in sb:
                args += sb[sb.index("--dangerously-bypass-hook-trust"):]
        else:
            args += sb or ["-s", "workspace-write"]
            args += ["--add-dir", self.reports]
            args += [x for d in self.brief.add_dirs if os.path.isdir(d) for x in ("--add-dir", d)]
            args += [x for d in self.allowed_outside() if d for x in ("--add-dir", d)]
            # Its own dispatches go through the hand-off with a ticket only this
            # run knows; its commits are queued and made by HQ once it has ended.
            ticket = self.floor_ticket()
            queue = os.path.join(self.runs, "handoff", "commits-%d.q" % self.pid)
            args += ["--add-dir", os.path.join(self.runs, "handoff")]
        codex_err = self.report + ".codex.err"
        write_plain(codex_err, "")
        self.launch(self.report + ".codex.log", "/dev/null", args + ["--", engine_preface("codex", why) + prompt],
                    {"TAMLIX_HANDOFF": ticket, "HQ_COMMIT_QUEUE": queue, "TAMLIX_GUARD_CONFIG": self.guard_config()},
                    err=codex_err)
        append(self.stderr_file, read_own(codex_err))
        o = self.out
        o.result = chomp(read(last))
        remove(last)
        codex_log = read_own(self.report + ".codex.log")
        # Codex writes the head of its run (its session and model) on its
        # error output, its messages on its standard output.
        said = read_own(codex_err)
        o.session = codex_session(codex_log) or codex_session(said)
        o.model = self.codex_model or codex_model_said(said) or codex_model_said(codex_log) or "Codex's own"
        if (CREDIT_RX.search(codex_log) or CREDIT_RX.search(read_own(self.stderr_file))) and not o.result:
            o.credits = "EXHAUSTED"
        o.terminal, o.turns, o.denials, o.cost = ("completed" if o.result else "no-result"), "?", "0", "?"
        if queue and nonempty(queue):
            self.replay_commits(queue)
        remove(os.path.join(self.runs, "floor", "%d.ticket" % self.pid))
        return bool(o.result)

    def replay_commits(self, queue):
        """Commits a Codex run asked for: NUL-separated records (a field count,
        then the arguments), each replayed through commit-desk.sh, never as
        shell text."""
        try:
            with open(open_plain_read(queue), "rb") as f:
                fields = f.read().split(b"\0")[:-1]
        except OSError:
            fields = []
        said, i = "", 0
        while i < len(fields):
            n = to_text(fields[i])
            if not re.fullmatch(r"[0-9]+", n) or not 1 <= int(n) <= 30 or i + 1 + int(n) > len(fields):
                break
            call = [to_text(x) for x in fields[i + 1:i + 1 + int(n)]]
            i += 1 + int(n)
            _, answer = run(["env", "-u", "CODEX_SANDBOX", "-u", "HQ_COMMIT_QUEUE", self.kit_path("commit-desk.sh"), *call],
                            capture=True, stderr=subprocess.STDOUT)
            said += "\n- " + (last_line(answer) or "commit-desk.sh gave no answer")
        remove(queue)
        if said:
            self.out.result += "\n\nCommits HQ made after this run (git is read-only inside Codex's sandbox):" + said

    def run_agy(self, prompt, why):
        program = self.engine_program("agy")
        if not program:
            return False
        out = os.path.join(self.runs, "agy-%d.jsonl" % self.pid)
        event = os.path.join(self.runs, "agy-in-%d.json" % self.pid)
        self.out.engine = "agy"
        model = env("HQ_AGY_MODEL") or self.json_file(self.app_settings, "providers", "rungs", "gemini", "R1")
        self.out.model = model if model and valid_model(model) else "agy's own"
        args = [program, "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--disable-slash-commands",
                "--dangerously-skip-permissions", "--add-dir", self.reports]
        if model and valid_model(model):
            args += ["--model", model]
        args += [x for d in self.brief.add_dirs if os.path.isdir(d) for x in ("--add-dir", d)]
        if self.brief.project:
            args += ["--add-dir", self.home, "--add-dir", self.hq]
        write_plain(event, jq_json({"event": "user", "message": {"content": engine_preface("agy", why) + prompt}}) + "\n")
        self.launch(out, event, args)
        remove(event)
        o = self.out
        o.result, o.session = read_agy(read_own(out))
        if CREDIT_RX.search(read_own(self.stderr_file)) and not o.result:
            o.credits = "EXHAUSTED"
        o.terminal, o.turns, o.denials, o.cost = ("completed" if o.result else "no-result"), "?", "0", "?"
        remove(out)
        return bool(o.result)

    def engine_program(self, engine):
        """The program an engine runs on, the one the program found for her
        turns; "" when there is none, and the run then gives nothing back."""
        program = brain_program(engine)
        if not program:
            if engine not in self.missing:
                self.missing.append(engine)
            o = self.out
            o.engine = engine
            o.result, o.terminal, o.turns, o.denials, o.cost = "", "not-installed", "?", "0", "?"
            append(self.stderr_file, "%s is not installed on this computer; nothing was started\n" % engine)
            self.dlog("%s: %s is not installed on this computer; not started", self.team, engine)
        return program

    def run_engine(self, engine, prompt, why=""):
        if engine == "codex":
            return self.run_codex(prompt, why)
        if engine == "agy":
            return self.run_agy(prompt, why)
        return self.run_viviro(prompt, self.resume)

    def installed(self, engine):
        if env("HQ_NO_" + engine.upper()) == "1" and engine != "agy":
            return False
        return brain_program(engine) != ""

    def failure_reason(self):
        """Why a run that gave nothing back ended so, in one sentence for the
        owner's Queue row."""
        if self.stopped:
            return self.stopped
        name = ENGINE_NAMES.get(self.engine, self.engine)
        if self.engine in self.missing:
            return ("%s is not installed on this computer, so this run could not start: install it, or pick another "
                    "brain in Settings." % name)
        said = ""
        for f in (self.report + ".codex.err", self.stderr_file):
            for line in reversed(read_own(f).splitlines()):
                if line.strip():
                    said = one_line(line)[:160]
                    break
            if said:
                break
        return "%s ended without a reply%s." % (name, ": " + said.rstrip(".") if said else "")

    def promo(self, heading, *lines):
        append(os.path.join(self.log, "PROMOTIONS.md"),
               "\n## %s | %s | %s\n" % (now_local(), self.team, heading) + "".join(line + "\n" for line in lines))

    def stopped_reason(self):
        return first_line_of(self.stall_file) if os.path.isfile(self.stall_file) else ""

    # ------------------------------------------------------------ heartbeat
    def heartbeat(self, stop):
        hb = env("HQ_HEARTBEAT_SECS", "60")
        hb = int(hb) if re.fullmatch(r"[0-9]+", hb) and int(hb) > 0 else 60
        window = ((hb + 59) // 60 + 1) * 60
        watched = [self.viviro_dir + "/projects/" + self.run_dir.replace("/", "-").replace(".", "-"),
                   self.codex_dir + "/sessions", self.home + "/.gemini/antigravity-cli/conversations"]
        last, idle_since = self.git_sig(self.run_dir), int(time.time())
        while not stop.wait(hb):
            now = int(time.time())
            sig = self.git_sig(self.run_dir)
            if sig != last:
                last, idle_since = sig, now
            elif any(changed_within(d, window) for d in watched):
                idle_since = now
            run([self.kit_path("status.sh"), "heartbeat", self.team, str(self.pid), str(now - idle_since)],
                stdin=subprocess.DEVNULL)

    def start_heartbeat(self):
        if is_exec(self.kit_path("status.sh")):
            stop = threading.Event()
            t = threading.Thread(target=self.heartbeat, args=(stop,), daemon=True)
            t.start()
            self.beat = (t, stop)

    def stop_heartbeat(self):
        if self.beat:
            self.beat[1].set()
            self.beat = None

    # ------------------------------------------------------------ the agent
    def work(self):
        prompt = self.sent
        b, o = self.brief, self.out
        self.stderr_file = self.report + ".stderr"
        self.out_file = os.path.join(self.runs, "out-%d.json" % self.pid)
        self.stall_file = os.path.join(self.runs, "stalled-%d.txt" % self.pid)
        self.start_heartbeat()
        write_plain(self.stderr_file, "")
        self.run_engine(self.engine, prompt)
        chain = ()
        if not o.result:
            chain = fallbacks_of(self.engine)
            reason = o.terminal or "no result"
            for fb in chain:
                if o.result or self.forced or self.stopped_reason():
                    break
                if not self.installed(fb):
                    continue
                if self.git_sig(self.run_dir) != self.sig_before:
                    append(self.stderr_file, "fallback not run: the %s run changed %s before it ended with no reply; "
                                             "outcome unknown, nothing replayed\n" % (o.engine, self.run_dir))
                    self.dlog("%s: %s ended with no reply after changing its tree; no fallback brain (outcome unknown)",
                              self.team, o.engine)
                    break
                failed = o.engine
                brief_line = "Brief: " + one_line(self.title)[:100]
                if fb == "viviro":
                    self.promo("VIVIRO FALLBACK used after %s returned nothing (%s)" % (failed, reason), brief_line)
                else:
                    self.promo("CODEX FALLBACK used after viviro failed (%s)" % reason, brief_line,
                               "Note: codex has no subagents; the coordinator did the work itself.")
                self.run_engine(fb, prompt, "%s returned nothing (%s)" % (failed, reason))
                reason = o.terminal or "no result"
        if o.credits == "EXHAUSTED":
            self.promo("CREDITS EXHAUSTED on model=%s (fallbacks: %s)" % (self.model, " ".join(chain) or "none"),
                       "Run: .viviro/scripts/model-tier.sh fallback <tier>  — or wait for the quota to reset.")
        if b.promote or self.model != "sonnet":
            self.promo("%s run%s" % (self.model, ": " + b.promote if b.promote else ""),
                       "Session: %s | Terminal: %s | Turns: %s | Denials: %s | Cost: $%s"
                       % (o.session or "n/a", o.terminal, o.turns, o.denials, o.cost))
        self.stop_heartbeat()

    # ------------------------------------------------------------ the report
    def fp_after(self):
        """What the run changed, repository by repository; a worktree run is
        read from its worktree, under the repository's name."""
        dirs = [self.worktree if self.worktree and d == self.repo else d for d in self.fp_dirs]
        out = self.fingerprints(dirs)
        if self.worktree:
            out = ["\t".join([self.repo] + line.split("\t")[1:]) if line.split("\t")[0] == self.worktree else line
                   for line in out]
        return out

    def write_report(self, target):
        """The report: the brief as the agent received it, the reply, the calls
        the permissions refused, and the Session line last."""
        o = self.out
        text = report_head(self.team, self.run_stamp, env("HQ_CHAIN_DEPTH"), self.sent) + o.result + "\n\n"
        if self.denied:
            settings = []
            for s in (self.run_dir + "/.viviro/settings.json", self.hq + "/.viviro/settings.json"):
                settings.append("~/" + s[len(self.home) + 1:] if s.startswith(self.home + "/") else s)
            text += ("## Refused by permissions\n\nThe run's settings (%s) and HQ's (%s) refused these; nobody was there "
                     "to approve them:\n%s\n\n" % (settings[0], settings[1], self.denied))
        text += "---\nSession: %s | Model: %s | Cost: $%s | Engine: %s" % (o.session or "n/a", o.model or self.model,
                                                                          o.cost, o.engine or "?")
        if o.models:
            text += " | Models: %s" % o.models
        write_atomic(target, text + " | Task: %s\n" % self.task_id)

    def file_report(self):
        b, o = self.brief, self.out
        self.stopped = self.stopped_reason()
        if not o.session and not o.result:
            # Nothing started and nothing came back: every row fails, loudly.
            say("DISPATCH FAILED: no session started and no result returned for %s." % self.team)
            errs = b""
            for f in (self.stderr_file, self.report + ".codex.err"):
                try:
                    with open(open_plain_read(f), "rb") as h:
                        errs += h.read()
                except OSError:
                    pass
            try:
                sys.stderr.buffer.write(errs[:400])
                sys.stderr.flush()
            except OSError:
                pass
            why = self.failure_reason()
            for r in self.rows:
                self.kit("queue.sh", "set", "failed", r, self.team, "--reason", why)
            o.engine = o.engine or self.engine
            self.delegation("DISPATCH FAILED")
            # No report: the board shows the run as failed, with why.
            self.kit("status.sh", "team-end", self.team, self.title, "-", "", str(self.pid), why)
            self.finished = True
            raise Exit(4)
        self.got_result = bool(o.result)
        if not self.got_result:
            o.result = ("Stopped by the drainer (bin/stall-stop.sh): %s. Nothing was finished, and the row is failed."
                        "\n\nVerified: no (the run was stopped)" % self.stopped if self.stopped else
                        "(no result returned. stderr saved at %s)" % self.rel(self.stderr_file))
        o.changed = changed_text(self.fp_before, self.fp_after(), self.fp_dirs)
        if self.got_result:
            remove(self.stderr_file)
        self.answer_report = self.own_report = ""
        self.relay = False
        # A reply that only points at an existing answer marks that report and
        # lets it answer the row; this run's transcript goes to the relay folder.
        ar = already_answered(o.result) if self.got_result else ""
        if ar and os.path.isfile(os.path.join(self.hq, ar)) and os.path.join(self.hq, ar) != self.report:
            append(os.path.join(self.hq, ar), "\n_Asked again %s (queue row: %s). Nothing new to do: this report still "
                                              "answers it._\n" % (now_local(), one_line(self.row or self.title)[:80]))
            self.answer_report = os.path.join(self.hq, ar)
        # A relay: this run's row now belongs to another live run, and the reply
        # only passes the work on.
        if self.got_result and not b.project and not self.batch and self.row and not self.answer_report:
            holder = self.live_record_with(self.row)
            self.relay = bool(holder) and relay_reply(o.result)
        # A report the run's own agent wrote (linked by the row's report: key
        # or named in its reply) is the run's report.
        if self.got_result and not self.relay and not self.answer_report:
            self.own_report = self.agents_report()
        self.denied = denied_lines(read_own(self.out_file)) if o.engine == "viviro" and nonempty(self.out_file) else ""
        if self.answer_report or self.own_report or self.relay:
            mkdirs(os.path.join(self.reports, "relay"))
            self.report = os.path.join(self.reports, "relay", base_name(self.report))
            if self.own_report:
                self.dlog("%s filed its own report %s; this run transcript kept unannounced at %s (one report per "
                          "request)", self.team, self.rel(self.own_report), self.rel(self.report))
        self.report_file = self.report
        if self.worktree:
            self.report_tmp = self.report_file = self.report + ".landing"
        self.write_report(self.report_file)
        try:
            size = os.path.getsize(self.report_file)
        except OSError:
            size = 0
        if size < 400:
            o.changed += " | WARNING: report is only %dB, likely a stub reply" % size
        # A full disk can cut the report short: hold the rows instead of
        # settling them on half a report.
        if not last_line(read(self.report_file)).startswith("Session:") and self.kit("disk-full.sh", "low")[0] == 0:
            self.kit("disk-full.sh", "hold", str(self.pid), self.team, self.task_id,
                     input="".join(r + "\n" for r in self.rows) or "\n")
            remove(self.report, self.report_tmp)
            self.report_tmp = ""
            say("DISK FULL: could not write the report for %s; run held, rows back in the queue." % self.team)
            self.finished = True
            raise Exit(5)
        self.check_stub()

    def live_record_with(self, row):
        """Another live run whose record holds this row as its own."""
        try:
            names = sorted(n for n in os.listdir(self.runs) if n.startswith("run-") and n.endswith(".queue"))
        except OSError:
            names = []
        for name in names:
            f = os.path.join(self.runs, name)
            p = name[4:-6]
            if not os.path.isfile(f) or p == str(self.pid):
                continue
            lines = read(f).split("\n")
            started = lines[1] if len(lines) > 1 else ""
            if alive(p) and (not started or started == start_time_of(p)) and len(lines) > 2 and lines[2] == row:
                return p
        return ""

    def agents_report(self):
        linked = row_report(self.queue_text(), self.row) if self.row else ""
        try:
            entries = list(os.scandir(self.reports))
        except OSError:
            entries = []
        for e in entries:
            if not (e.name.startswith("2") and e.name.endswith(".md") and len(e.name) >= 4):
                continue
            try:
                if not e.is_file(follow_symlinks=False) or e.stat(follow_symlinks=False).st_mtime <= self.start_epoch:
                    continue
            except OSError:
                continue
            f = e.path
            if f == self.report:
                continue
            # another run's transcript is never taken for a report of this one
            if re.fullmatch(r"Session: .* \| Task: t[0-9]{8}T[0-9]{6}Z-[0-9]+", last_line(read(f))):
                continue
            if linked in ("Log/Reports/" + e.name, f) or e.name in self.out.result:
                return f
        return ""

    def check_stub(self):
        """A viviro reply that promised a report instead of being one is
        resumed once for the actual result."""
        b, o = self.brief, self.out
        qa = self.kit_path("qa.sh")

        def verified():
            return not is_exec(qa) or run([qa, "verified", self.report_file])[0] == 0

        def stub(reply):
            return is_stub(reply, o.changed, o.turns, b.project, self.batch, bool(self.row), verified)
        if not self.got_result or self.relay or o.engine != "viviro" or self.answer_report or self.own_report \
                or not stub(o.result):
            return
        if b.project and not self.batch and says_unverified(o.result):
            say("not resumed: the reply states why it could not verify; filing it as it is.")
            return
        if not o.session or env("HQ_NO_STUB_RETRY") == "1":
            return
        o.stub = "1"
        say("STUB DETECTED: the reply promised a report rather than being one. Resuming session %s once for the actual "
            "result." % o.session)
        self.promo("STUB, auto-resumed", "Session: " + o.session, "Brief: " + one_line(self.title)[:100])
        ask = STUB_ASK
        if b.project:
            ask += STUB_ASK_PROJECT
            if self.batch:
                missing = missing_items(o.result, len(self.item_req))
                if missing:
                    ask += ' Give one "## Item N" section for each item; missing:%s.' % missing
        first_reply, first_session = o.result, o.session
        self.run_viviro(ask, first_session)
        second = o.result
        o.session = o.session or first_session
        o.result = first_reply + "\n\n--- the reply above was a promise; the session was resumed and returned: ---\n\n" \
            + (second or "(nothing)")
        self.write_report(self.report_file)
        if not trim(second) or (stub(second) and not says_unverified(second)):
            o.stub, o.terminal = "2", "stub-unresolved"
            o.result = "STUB UNRESOLVED: the agent promised twice and never reported. The work is NOT done; do not mark " \
                       "it done.\n\n" + o.result
            self.write_report(self.report_file)

    # ------------------------------------------------------------ landing
    def wt_dirty(self):
        return bool(run(["git", "--no-optional-locks", "-C", self.worktree, "status", "--porcelain"], capture=True)[1])

    def wt_drop(self):
        run(["git", "-C", self.repo, "worktree", "remove", "--force", "--force", "--", self.worktree])
        run(["git", "-C", self.repo, "branch", "-D", "--", self.wt_branch])

    def land(self):
        if self.worktree:
            self.land_worktree()
        if self.report_tmp and os.path.isfile(self.report_tmp):
            quietly(os.replace, self.report_tmp, self.report)
            self.report_tmp = ""
        self.report_file = self.report

    def land_worktree(self):
        o, wt = self.out, self.worktree
        if self.wt_dirty():
            run(["git", "-C", wt, "add", "-A"])
            run(["git", "-C", wt, "commit", "-q", "-m", "snapshot: work left uncommitted by run %d (%s)" % (self.pid, self.team)])
        ahead = out_or(["git", "-C", wt, "rev-list", "--count", "%s..HEAD" % self.wt_base], "0")
        note = ""
        # Work that could not be committed is never dropped with the worktree.
        if self.wt_dirty():
            note = ("NOT LANDED: the run left work in %s that could not be committed; the worktree was retired with its "
                    "work kept (see Log/DRAIN.md)." % wt)
            self.kit("wt-retire.sh", "one", wt, self.wt_base)
            self.dlog("%s ended without landing: its work is on branch %s (worktree %s retired)", self.team, self.wt_branch, wt)
            ahead = "-1"
        elif ahead == "0":
            self.wt_drop()
            self.wt_landed = True
            return
        merge_log = os.path.join(self.runs, "merge-%d.log" % self.pid)
        if ahead == "-1":
            pass
        elif not self.got_result or self.stopped or o.credits == "EXHAUSTED":
            note = ("NOT LANDED: the run ended without a reply (or was stopped, or ran out of credits), so its %s "
                    "commit(s) on %s were not merged; the worktree %s was retired and the branch kept."
                    % (ahead, self.wt_branch, wt))
            self.kit("wt-retire.sh", "one", wt, self.wt_base)
        else:
            attempt = 0
            while True:
                attempt += 1
                with open(open_plain(merge_log, append=True), "ab") as ml:
                    rc, _ = self.kit("merge-run.sh", "run", self.repo, self.wt_branch, wt, self.wt_base, self.team,
                                     stdout=ml, stderr=subprocess.STDOUT,
                                     extra_env={"HQ_RUN_PID": str(self.pid), "HQ_RUN_REPORT": self.report,
                                                "HQ_MERGE_FINAL": "1" if attempt >= 3 else "0"})
                if rc == 0:
                    note = "Landed: %s commit(s) from %s are on %s in %s." % (ahead, self.wt_branch, self.wt_base, self.repo)
                    rc, repathed = self.kit("merge-run.sh", "repath", wt, self.repo, capture=True, input=o.result + "\n")
                    if rc == 0 and chomp(repathed):
                        o.result = chomp(repathed)
                    break
                if rc == 10 and attempt <= 2 and o.session and self.installed("viviro"):
                    keep = (o.result, o.session, o.terminal)
                    self.dlog("%s: rebase onto %s conflicts (round %s); resuming its agent to resolve it", self.team,
                              self.wt_base, attempt)
                    self.run_viviro("HQ could not land your branch %s: rebasing it onto %s stopped on a conflict in %s. "
                                    "Resolve the conflict there, keeping both sides' intent, finish the rebase (git "
                                    "rebase --continue) and build and test again. Reply in one line with what you did."
                                    % (self.wt_branch, self.wt_base, wt), o.session)
                    o.result, o.session, o.terminal = keep
                    continue
                head = "".join(read(merge_log).splitlines(keepends=True)[:3]).replace("\n", " ")
                note = "NOT LANDED (exit %d): %s (%s commit(s)) waits in %s; %s" % (rc, self.wt_branch, ahead, wt, head)
                self.kit("wt-retire.sh", "trim", wt)
                break
        remove(merge_log)
        self.wt_landed = True
        o.result += "\n\n" + note
        self.write_report(self.report_file)
        self.dlog("%s: %s", self.team, note)

    def abandon_worktree(self):
        """A worktree that never landed: dropped when it holds nothing, else
        retired with its branch kept."""
        if not self.worktree or not os.path.isdir(self.worktree):
            return
        self.wt_landed = True
        ahead = out_or(["git", "-C", self.worktree, "rev-list", "--count", "%s..HEAD" % self.wt_base], "1")
        if not self.wt_dirty() and ahead == "0":
            self.wt_drop()
            return
        self.kit("wt-retire.sh", "one", self.worktree, self.wt_base)
        self.dlog("%s ended without landing: its work is on branch %s (worktree %s retired)", self.team, self.wt_branch,
                  self.worktree)

    def announce(self):
        o = self.out
        self.kit("status.sh", "team-end", self.team, self.title, o.session or "-", self.rel(self.report), str(self.pid))
        self.kit("status.sh", "say", "The %s team is back on: %s" % (self.team, one_line(self.title)[:80]))
        if self.got_result:
            self.delegation("DONE", self.answer_report or self.own_report or self.report)
        else:
            self.delegation("NO RESULT (%s)" % o.terminal, self.report)

    def delegation(self, status, result_path=""):
        append(os.path.join(self.log, "DELEGATIONS.md"),
               delegation_entry(now_local(), self.team, status, self.title, self.out.session, self.out.engine,
                                self.rel(result_path)))

    def print_trailer(self):
        o = self.out
        write_out(trailer(o.result, o.session, self.rel(self.report), o.engine, o.model or self.model, o.changed, o.stub,
                          o.credits, o.terminal, o.turns, o.denials, o.cost))

    # ------------------------------------------------------------ rows settle
    def held_elsewhere(self, row):
        rc, got = self.kit("row-held.sh", row, "--except", str(self.pid), capture=True)
        if rc:
            return ""
        return next((m.group(1) for m in (re.match(r"pid ([0-9]+)", line) for line in got.split("\n")) if m), "")

    def hand_on(self, row, pid):
        """The row stays dispatched and joins that live run's record."""
        f = os.path.join(self.runs, "run-%s.queue" % pid)
        if os.path.isfile(f) and row not in read(f).split("\n"):
            append(f, one_line(row) + "\n")
        self.dlog("%s handed its queue row on to live run pid %s; row stays dispatched, not failed or re-run: %s",
                  self.team, pid, row)

    def could_not_settle(self, row, rc, said):
        self.keep_record = True
        self.dlog("%s could not settle its row (queue.sh exit %s: %s): %s", self.team, rc, one_line(said)[:160], row)

    def queue_sh(self, *args):
        return self.kit("queue.sh", *args, capture=True, stderr=subprocess.STDOUT)

    def settle_done(self, row):
        """Done through the verified gate; a report that does not say it was
        checked leaves the row to the owner."""
        rc, said = self.queue_sh("set", "done", row, self.team, self.settle_report)
        if rc not in (0, 4):
            time.sleep(2)
            rc, said = self.queue_sh("set", "done", row, self.team, self.settle_report)
        if rc == 0:
            return
        if rc == 6:
            self.dlog("%s verified, but its QA.md row could not be written; row held for the owner: %s", self.team, row)
            rc2, said = self.queue_sh("set", "needs-owner", row, self.team, self.settle_report, "--reason",
                                      "verified, but QA.md could not be written; fix QA.md and retry")
            if rc2:
                self.could_not_settle(row, rc2, said)
        elif rc == 4:
            holder = self.held_elsewhere(row) if not self.brief.project else ""
            if not holder:
                holder = next((p for p in runs_named(self.out.result) if p != str(self.pid) and (
                    os.path.isfile(os.path.join(self.runs, "req-%s.txt" % p))
                    or os.path.isfile(os.path.join(self.runs, "run-%s.queue" % p))) and alive(p)), "")
            if holder:
                self.hand_on(row, holder)
                return
            rc2, said = self.queue_sh("set", "needs-owner", row, self.team, self.settle_report, "--reason",
                                      "run finished but its report does not say it was checked in your scenario")
            if rc2:
                self.could_not_settle(row, rc2, said)
            self.dlog("NOT DONE, unverified: %s - %s", self.team, row)
            say("NOT DONE: the report does not state the fix was verified; the queue row is finished, not checked "
                "(needs-owner), not done.")
        else:
            self.could_not_settle(row, rc, said)

    def settle_failed(self, row):
        rc, said = self.queue_sh("set", "failed", row, self.team, self.settle_report,
                                 *(["--reason", self.stopped] if self.stopped else []))
        if rc:
            self.could_not_settle(row, rc, said)
        else:
            self.dlog("%s queue row set failed so it can be re-queued: %s", self.team, row)

    def twins(self, words):
        return self.kit("row-held.sh", "twins", words, capture=True)[1]

    def all_rows(self):
        """The run's rows with their twins: later lines of its record, rows the
        drainer noted as twins, and queued rows that are the same request."""
        text = "".join(r + "\n" for r in self.rows)
        if os.path.isfile(self.run_rec):
            text += "".join(read(self.run_rec).splitlines(keepends=True)[2:])
        if self.row:
            nf = self.note_file(self.row)
            if os.path.isfile(nf):
                text += "".join(line[6:] for line in read(nf).splitlines(keepends=True) if line.startswith("twin: "))
            text += self.twins(self.row)
        if not self.batch:
            text += self.twins(self.title)
        return lines_of(text)

    def settle(self):
        o = self.out
        self.settle_report = self.rel(self.answer_report or self.own_report or self.report)
        settled_well = o.credits == "ok" and o.stub != "2"
        if self.relay:
            self.dlog("%s relay not announced (its row is with a live run, whose own report is the news): %s", self.team,
                      self.row)
        elif self.batch:
            self.settle_batch(settled_well)
        else:
            seen = set()
            for r in self.all_rows():
                r = trim(r)
                if not r or r in seen:
                    continue
                seen.add(r)
                if self.got_result and settled_well:
                    self.settle_done(r)
                else:
                    self.settle_failed(r)
                if r != self.row and self.got_result:
                    self.dlog("%s settled a second row of the same request with its own: %s", self.team, r)

    def settle_batch(self, settled_well):
        """Each item settles from its own section: a "Not done:" item goes back
        to the queue (and is never batched again, by the report: key it carries)."""
        o = self.out
        n = len(self.item_req)
        mkdirs(os.path.join(self.reports, "batch"))
        claimed = set()
        stem = base_name(self.report)
        stem = stem[:-3] if stem.endswith(".md") and stem != ".md" else stem
        for i in range(1, n + 1):
            req = self.item_req[i - 1]
            sect = item_section(o.result, i)
            item_report = os.path.join(self.reports, "batch", "%s-item%d.md" % (stem, i))
            text = "# %s team — %s — item %d of %d in one run\n\n" % (self.team, self.run_stamp, i, n)
            text += "Batch report: %s\n\n## Brief\n\nRequest: %s\n\n## Reply\n\n%s\n\n" % (
                self.rel(self.report), one_line(req), sect or "(no section for this item in the batch reply)")
            if not re.search(r"^[*_ ]*Changed[*_ ]*:", sect, re.I | re.M):
                text += "Changed: %s\n\n" % o.changed
            text += "---\nSession: %s | Model: %s | Cost: $%s (whole batch)\n" % (o.session or "n/a", self.model, o.cost)
            write_atomic(item_report, text)
            self.settle_report = self.rel(item_report)
            done = self.got_result and item_done(sect)
            rows_of = self.item_rows[i - 1] if i - 1 < len(self.item_rows) else ""
            if not trim(rows_of):
                if not done:
                    self.kit("hand-back.sh", str(self.pid), str(self.start_epoch), self.repo, self.team, req,
                             "a batch run left it not done", self.task_id)
                continue
            for r in rows_of.split("\n"):
                if not r:
                    continue
                claimed.add(r)
                if done and settled_well:
                    self.settle_done(r)
                    self.dlog("%s batch item %s of %s settled from its own section: %s", self.team, i, n, r)
                    for tw in lines_of(self.twins(r)):
                        if tw and tw not in claimed:
                            claimed.add(tw)
                            self.settle_done(tw)
                            self.dlog("%s settled a second row of the same request with its own: %s", self.team, tw)
                elif self.got_result:
                    rc, said = self.queue_sh("set-if", "dispatched", "queued", r, "", self.settle_report, "--reason",
                                             "a batch run left this item not done")
                    if rc:
                        self.could_not_settle(r, rc, said)
                    self.dlog("%s batch item %s of %s not done; back in the queue for a run of its own: %s", self.team, i,
                              n, r)
                else:
                    self.settle_failed(r)
        # rows no item claims go back to the queue
        for r in self.rows:
            if r not in claimed and self.kit("queue.sh", "set-if", "dispatched", "queued", r)[0]:
                self.keep_record = True

    # ------------------------------------------------------------ exit
    def hand_back(self, why):
        """A run that leaves before it starts gives its request back."""
        if self.handed or self.absorbed or self.finished:
            return
        self.handed = True
        self.take_back_own_row()
        gave = False
        if self.rows_taken:
            for r in self.rows:
                if r == self.own_row:
                    continue
                gave = True
                self.kit("queue.sh", "set-if", "dispatched", "queued", r)
                self.dlog("%s left the line for %s before starting (pid %s, %s): its row is back in the queue: %s",
                          self.team, self.repo or self.team_dir, self.pid, why, r)
        if not gave:
            self.kit("hand-back.sh", str(self.pid), str(self.start_epoch), self.repo or self.team_dir, self.team,
                     self.title, why, self.task_id)

    def on_exit(self, code):
        self.ending = True
        try:
            self.stop_heartbeat()
            if self.agent is not None and self.agent.poll() is None:
                quietly(self.agent.terminate)
            if not self.started and self.rows_ready:
                self.hand_back(self.why or "exit %d" % code)
            if self.lock_held and self.lock_dir and chomp(read(os.path.join(self.lock_dir, "pid"))) == str(self.pid):
                rmtree(self.lock_dir)
            remove(self.ticket)
            if self.worktree and not self.wt_landed:
                self.abandon_worktree()
            if self.report_tmp and os.path.isfile(self.report_tmp):
                quietly(os.replace, self.report_tmp, self.report)
            remove(self.pid_file, self.req_rec, os.path.join(self.runs, "batchable-%d" % self.pid),
                   os.path.join(self.runs, "out-%d.json" % self.pid), os.path.join(self.runs, "floor", "%d.ticket" % self.pid))
            # A started run that ended before settling keeps its record: the
            # dead-run check settles its rows.
            if not (self.keep_record or (self.started and not self.finished)):
                remove(self.run_rec)
            if self.report_claim:
                quietly(os.rmdir, self.report_claim)
        except Exception as e:  # noqa: BLE001
            self.fault(e)
        return code


@dataclass
class Outcome:
    """What the run's engines gave, as the trailer and report show it."""
    result: str = ""
    session: str = ""
    engine: str = ""
    changed: str = "?"
    stub: str = "0"
    credits: str = "ok"
    terminal: str = "?"
    turns: str = "?"
    denials: str = "?"
    cost: str = "?"
    models: str = ""
    model: str = ""  # the model the engine that answered ran on, when it is not the coordinator's

    def take(self, changes):
        for k, v in changes.items():
            setattr(self, k, v)


def glob_files(folder, suffix):
    try:
        return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(suffix) and not n.startswith(".")]
    except OSError:
        return []


def changed_within(folder, secs):
    """Whether a file under the folder changed within the last secs seconds."""
    cutoff = time.time() - secs
    stack = [folder]
    while stack:
        try:
            entries = list(os.scandir(stack.pop()))
        except OSError:
            continue
        for e in entries:
            try:
                if e.is_dir(follow_symlinks=False):
                    stack.append(e.path)
                elif e.is_file(follow_symlinks=False) and e.stat(follow_symlinks=False).st_mtime > cutoff:
                    return True
            except OSError:
                pass
    return False


def main():
    # A plain interrupt ends the run as it would end a shell script; the run
    # installs its own handlers once it has something to give back.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    d = Dispatch(sys.argv[1:])
    try:
        return d.main()
    except Exception as e:  # noqa: BLE001
        d.fault(e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
