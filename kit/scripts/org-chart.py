#!/usr/bin/python3 -I
"""org-chart.py: writes ORG.html, the interactive organisation chart of this HQ.

Reads HQ's VIVIRO.md, its desks (Team/*.md profiles and .viviro/agents/*.md),
the teams of Teams/REGISTRY.md with their floors under Teams/<Key>/, project
sub-teams under projects/<name>/ and the registered projects. Missing or
malformed files never stop it: each gap becomes a warning on standard error
and in the page's notes. The page is self-contained: its data is one JSON
block, and its one inline script has a fixed text, so a page policy can allow
it by hash.
"""
import glob
import html
import json
import os
import re
import sys
from datetime import datetime

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import open_plain_read, write_whole  # noqa: E402


def _hq():
    up = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    return os.path.dirname(up) if os.path.basename(up) == ".viviro" else up


HQ = _hq()
WARNINGS = []


def warn(message):
    WARNINGS.append(message)
    print("warn: " + message, file=sys.stderr)


def read(path):
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except (OSError, ValueError):
        return ""


# ---- reading Markdown -------------------------------------------------------

def front_matter(text):
    """(header dict, body) of an agent file; None for the header when there is none."""
    lines = text.split("\n")
    if not lines or lines[0].strip() != "---":
        return None, text
    head, key = {}, None
    for i in range(1, len(lines)):
        line = lines[i]
        if line.strip() == "---":
            return head, "\n".join(lines[i + 1:])
        m = re.match(r"^([A-Za-z0-9_-]+)\s*:\s*(.*)$", line)
        if m and not line[:1].isspace():
            key = m.group(1).lower()
            value = m.group(2).strip()
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                value = value[1:-1]
            head[key] = value
        elif key and line[:1].isspace() and line.strip():
            head[key] = (head[key] + " " + line.strip()).strip()
    return None, text


def split_tools(value):
    out, depth, cur = [], 0, ""
    for ch in value or "":
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(0, depth - 1)
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return [t for t in out if t]


def row_cells(line):
    s = line.strip()
    if not s.startswith("|"):
        return None
    s = s[1:]
    if s.endswith("|"):
        s = s[:-1]
    return [c.strip() for c in s.split("|")]


def is_separator(cells):
    return bool(cells) and all(re.fullmatch(r":?-{1,}:?", c.replace(" ", "")) for c in cells if c) and \
        any("-" in c for c in cells)


def first_table(text):
    """The first Markdown table: rows keyed by the lower-cased header."""
    header, rows = None, []
    for line in (text or "").split("\n"):
        cells = row_cells(line)
        if cells is None:
            if header is not None:
                break
            continue
        if header is None:
            header = [re.sub(r"[`*]", "", c).strip().lower() for c in cells]
            continue
        if is_separator(cells):
            continue
        rows.append({header[i]: cells[i] if i < len(cells) else "" for i in range(len(header))})
    return header, rows


def plain(text):
    t = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text or "")
    t = t.replace("**", "").replace("`", "")
    return " ".join(t.split())


def first_sentence(text):
    t = plain(text)
    m = re.search(r"^(.*?[.!?])(\s|$)", t)
    return m.group(1) if m else t


def label(text, name):
    pat = re.compile(r"^\s*(?:[-*]\s+)?\*\*%s(?::\*\*|\*\*\s*:)\s*(.*)$" % re.escape(name), re.I)
    for line in (text or "").split("\n"):
        m = pat.match(line)
        if m:
            return plain(m.group(1))
    return ""


def sections_of(text):
    """(preamble, [(heading, body)]) of the level-2 sections."""
    pre, out, cur, body = [], [], None, []
    fence = False
    for line in (text or "").split("\n"):
        if line.lstrip().startswith(("```", "~~~")):
            fence = not fence
        if not fence and line.startswith("## "):
            if cur is not None:
                out.append((cur, "\n".join(body)))
            cur, body = line[3:].strip(), []
        elif cur is None:
            pre.append(line)
        else:
            body.append(line)
    if cur is not None:
        out.append((cur, "\n".join(body)))
    return "\n".join(pre), out


def section_key(heading):
    h = heading.strip().lower()
    if h.startswith("identity"):
        return "identity"
    if "responsibilit" in h or h.startswith("what it owns"):
        return "responsibilities"
    if h.startswith("guardrail"):
        return "guardrails"
    if h.startswith(("handoff", "team interfaces")):
        return "handoffs"
    if h.startswith("voice"):
        return "voice"
    if h.startswith("chain of command"):
        return "chain"
    if h.startswith("core rules") or h == "rules":
        return "rules"
    if h.startswith("routing table"):
        return "routing"
    return None


def section_text(text, key):
    for heading, body in sections_of(text)[1]:
        if section_key(heading) == key:
            return body
    return ""


def build_sections(text, keep_extras=True):
    sections, extras = {}, []
    pre, parts = sections_of(text)
    for heading, body in parts:
        if re.match(r"\d{4}-\d\d-\d\d", heading) or not body.strip():
            continue
        key = section_key(heading)
        if key:
            sections.setdefault(key, md_html(body))
        elif keep_extras:
            extras.append({"label": heading, "html": md_html(body)})
    stripped = "\n".join(l for l in pre.split("\n") if not l.startswith("# ")).strip()
    if "identity" not in sections and stripped and not pre.lstrip().startswith("#"):
        sections["identity"] = md_html(pre)
    elif "identity" not in sections and stripped and pre.lstrip().startswith("# "):
        sections["identity"] = md_html(stripped)
    return sections, extras


# ---- Markdown to HTML (every text escaped first) -----------------------------

def esc(text):
    return html.escape(text or "", quote=True)


def inline(text):
    codes = []

    def keep(m):
        codes.append("<code>%s</code>" % esc(m.group(1)))
        return "\x00%d\x00" % (len(codes) - 1)
    t = re.sub(r"`([^`]+)`", keep, text)
    links = []

    def link(m):
        label_html = esc(m.group(1))
        url = m.group(2).strip()
        if re.match(r"https?://", url, re.I):
            links.append('<a href="%s" target="_blank" rel="noopener noreferrer">%s</a>' % (esc(url), label_html))
        else:
            links.append(label_html)
        return "\x01%d\x01" % (len(links) - 1)
    t = re.sub(r"\[([^\]]*)\]\(((?:[^()\s]|\([^()\s]*\))*)(?:\s+\"[^\"]*\")?\)", link, t)
    t = esc(t)
    t = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", t)
    t = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"<em>\1</em>", t)
    t = re.sub(r"(?<![\w])_(?!\s)(.+?)(?<!\s)_(?![\w])", r"<em>\1</em>", t)
    t = re.sub("\x01(\\d+)\x01", lambda m: links[int(m.group(1))], t)
    return re.sub("\x00(\\d+)\x00", lambda m: codes[int(m.group(1))], t)


ITEM_RE = re.compile(r"^(\s*)([-*+]|\d+[.)])\s+(.*)$")


def indent_of(s):
    return len(s.replace("\t", "    "))


def md_html(text):
    lines = (text or "").split("\n")
    out, para, quote = [], [], []
    stack = []  # open lists: (indent, tag)
    i = 0

    def flush_para():
        if para:
            out.append("<p>%s</p>" % "".join(para))
            para.clear()

    def flush_quote():
        if quote:
            out.append("<blockquote>%s</blockquote>" % "<br>".join(inline(q) for q in quote))
            quote.clear()

    def close_lists(to=0):
        while len(stack) > to:
            out.append("</li></%s>" % stack.pop()[1])

    while i < len(lines):
        line = lines[i]
        s = line.strip()
        if s.startswith(("```", "~~~")):
            flush_para(); flush_quote(); close_lists()
            mark = s[:3]
            code = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith(mark):
                code.append(lines[i])
                i += 1
            out.append("<pre><code>%s</code></pre>" % esc("\n".join(code)))
            i += 1
            continue
        if s.startswith("|"):
            flush_para(); flush_quote(); close_lists()
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                cells = row_cells(lines[i])
                if not is_separator(cells):
                    rows.append(cells)
                i += 1
            if rows:
                head = "".join("<th>%s</th>" % inline(c) for c in rows[0])
                body = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % inline(c) for c in r) for r in rows[1:])
                out.append('<div class="tbl"><table><thead><tr>%s</tr></thead><tbody>%s</tbody></table></div>'
                           % (head, body))
            continue
        m = ITEM_RE.match(line)
        if m:
            flush_para(); flush_quote()
            ind = indent_of(m.group(1))
            tag = "ol" if m.group(2)[0].isdigit() else "ul"
            while stack and stack[-1][0] > ind:
                out.append("</li></%s>" % stack.pop()[1])
            if stack and stack[-1][0] == ind:
                if stack[-1][1] != tag:
                    out.append("</li></%s>" % stack.pop()[1])
                    out.append("<%s><li>" % tag)
                    stack.append((ind, tag))
                else:
                    out.append("</li><li>")
            else:
                out.append("<%s><li>" % tag)
                stack.append((ind, tag))
            out.append(inline(m.group(3)))
            i += 1
            continue
        if not s:
            flush_para(); flush_quote()
            if stack:
                j = i + 1
                while j < len(lines) and not lines[j].strip():
                    j += 1
                if j >= len(lines) or not (ITEM_RE.match(lines[j]) or
                                           (lines[j][:1].isspace() and lines[j].strip())):
                    close_lists()
            i += 1
            continue
        if re.fullmatch(r"(\*\s*){3,}|(-\s*){3,}|(_\s*){3,}", s):
            flush_para(); flush_quote(); close_lists()
            i += 1
            continue
        h = re.match(r"^(#{1,6})\s+(.*)$", s)
        if h:
            flush_para(); flush_quote(); close_lists()
            level = len(h.group(1))
            tag = 4 if level <= 3 else min(6, level + 1)
            out.append("<h%d>%s</h%d>" % (tag, inline(h.group(2).strip().rstrip("#").strip()), tag))
            i += 1
            continue
        if s.startswith(">"):
            flush_para(); close_lists()
            quote.append(s.lstrip(">").strip())
            i += 1
            continue
        if stack and line[:1].isspace():
            out.append(" " + inline(s))
            i += 1
            continue
        flush_quote(); close_lists()
        if para and s.startswith("**"):
            para.append("<br>")
        elif para:
            para.append(" ")
        para.append(inline(s))
        i += 1
    flush_para(); flush_quote(); close_lists()
    return "".join(out)


# ---- the nodes --------------------------------------------------------------

def node(**kw):
    base = {"id": "", "name": "", "kind": "agent", "role": "", "reports_to": None, "reports_to_stated": "",
            "dept": "", "home": "", "home_resolved": "", "profile": "", "agent_file": "", "tools": [],
            "memory": "", "description": "", "status": "", "sections": {}, "extras": []}
    base.update(kw)
    if base["home"] and not base["home_resolved"]:
        base["home_resolved"] = os.path.realpath(base["home"])
    return base


def org_chart_order(manual):
    """Each name's place in the Org Chart code block of VIVIRO.md."""
    body = ""
    for heading, text in sections_of(manual)[1]:
        if heading.strip().lower().startswith("org chart"):
            body = text
            break
    m = re.search(r"```[^\n]*\n(.*?)```", body, re.S)
    order = {}
    for line in (m.group(1) if m else "").split("\n"):
        s = re.sub(r"^[\s│├└─┬┴┼┌┐┘┤|`+\\/-]+", "", line)
        if not s or s.startswith(("Dovrin", "Teams/", "projects/", "<", "```", "~~~")):
            continue
        first = re.split(r"\s{2,}|\t", s.strip())[0]
        for part in first.split(","):
            for tok in re.findall(r"[a-z0-9_-]+", part):
                order.setdefault(tok, len(order))
    return order


def root_node(manual):
    role = "the owner's assistant: routes, tracks, reports; never works"
    for heading, text in sections_of(manual)[1]:
        if heading.strip().lower().startswith("org chart"):
            for line in text.split("\n"):
                s = re.sub(r"^[\s│├└─┬┴┼┌┐┘┤|`]+", "", line)
                m = re.match(r"^Dovrin\s{2,}(.+)$", s)
                if m:
                    role = m.group(1).strip()
                    break
            break
    ident = section_text(manual, "identity")
    para = next((p for p in re.split(r"\n\s*\n", ident) if p.strip()), "")
    sections, _ = build_sections(manual, keep_extras=False)
    return node(id="dovrin", name="Dovrin", kind="dovrin", role=role, reports_to=None,
                reports_to_stated="the owner", dept="hq", home=HQ, profile=os.path.join(HQ, "VIVIRO.md"),
                description=first_sentence(para), sections=sections)


def roster_rows(folder):
    _, rows = first_table(read(os.path.join(folder, "Team", "ROSTER.md")))
    return rows


def row_first(row):
    return plain(next(iter(row.values()), "")) if row else ""


def find_profile(folder, name):
    for path in sorted(glob.glob(os.path.join(folder, "Team", "*.md"))):
        stem = os.path.splitext(os.path.basename(path))[0]
        if stem.upper() in ("ROSTER", "LEAD"):
            continue
        if stem.lower() == name.lower():
            return path
    return ""


def team_registry():
    header, rows = first_table(read(os.path.join(HQ, "Teams", "REGISTRY.md")))
    return header, rows


def no_parens(text):
    return " ".join(re.sub(r"\([^)]*\)", "", text or "").split())


def hq_agents(manual, registry_rows):
    heads = {}
    for row in registry_rows:
        head = plain(row.get("department head", "")).strip().lower()
        if head:
            heads.setdefault(head, row)
    roster = roster_rows(HQ)
    order = org_chart_order(manual)
    nodes = []
    for path in sorted(glob.glob(os.path.join(HQ, ".viviro", "agents", "*.md"))):
        text = read(path)
        head_block, body = front_matter(text)
        head_block = head_block or {}
        name = head_block.get("name") or os.path.splitext(os.path.basename(path))[0]
        profile = find_profile(HQ, name)
        rrow = next((r for r in roster if row_first(r).lower() == name.lower()), None)
        description = plain(head_block.get("description", ""))
        ptext = read(profile) if profile else body
        sections, extras = build_sections(ptext)
        if profile:
            extras.append({"label": "Agent definition (body)", "html": md_html(body)})
        common = dict(home=HQ, profile=profile or path, agent_file=path,
                      tools=split_tools(head_block.get("tools", "")), memory=head_block.get("memory", ""),
                      description=description, status=plain((rrow or {}).get("status", "")),
                      sections=sections, extras=extras, reports_to="dovrin", reports_to_stated="Dovrin")
        if name.lower() in heads:
            row = heads[name.lower()]
            team = no_parens(plain(row.get("team", ""))) or name
            owns = plain(row.get("owns", ""))
            n = node(id="hq:" + name.lower(), name="the %s lead" % team, kind="head",
                     role="Department head: " + owns if owns else first_sentence(description),
                     dept=name.lower(), **common)
        else:
            role = label(ptext, "Role") if profile else ""
            role = role or plain((rrow or {}).get("role", "")) or first_sentence(description)
            n = node(id="hq:" + name.lower(), name=name, kind="desk", role=role, dept="hq", **common)
        n["_order"] = (order.get(name.lower(), len(order) + 1000), 0 if n["kind"] == "desk" else 1)
        nodes.append(n)
    nodes.sort(key=lambda n: n["_order"])
    for n in nodes:
        del n["_order"]
    return nodes, heads


def floor_nodes(key, folder, team, head_id, dept, status, nodes_by_id):
    out = []
    vtext = read(os.path.join(folder, "VIVIRO.md"))
    roster = roster_rows(folder)
    if head_id not in nodes_by_id:
        parent = "dovrin"
    else:
        parent = head_id
    cname = ""
    for heading, _ in sections_of(vtext)[1]:
        m = re.match(r"Identity:\s*You are\s+(.+)$", heading.strip(), re.I)
        if m:
            cname = re.sub(r"^the\s+", "", m.group(1).strip(), flags=re.I).rstrip(".")
            break
    cname = cname or "%s coordinator" % team
    role = "Floor coordinator (the team's VIVIRO.md)"
    for r in roster:
        first = row_first(r).lower()
        if "coordinator" in first or "viviro.md" in plain(r.get("profile", "")).lower():
            role = plain(r.get("role", "")) or role
            break
    chain = section_text(vtext, "chain")
    m = re.search(r"\*\*The ([^*]+?) \(HQ\)\*\*", chain)
    stated = ("The %s (HQ)" % m.group(1)) if m else ""
    sections, extras = build_sections(vtext)
    coord = node(id="coord:" + key, name=cname, kind="coordinator", role=role, reports_to=parent,
                 reports_to_stated=stated, dept=dept, home=folder, profile=os.path.join(folder, "VIVIRO.md"),
                 status=status, sections=sections, extras=extras, floor=key)
    out.append(coord)
    agents_dir = os.path.join(folder, ".viviro", "agents")
    if not os.path.isdir(agents_dir):
        warn("floor %s: no .viviro/agents directory" % key)
        return out
    order = [row_first(r).lower() for r in roster]
    agents = []
    for path in sorted(glob.glob(os.path.join(agents_dir, "*.md"))):
        text = read(path)
        head_block, body = front_matter(text)
        stem = os.path.splitext(os.path.basename(path))[0]
        if head_block is None:
            warn("%s: no frontmatter; using filename \"%s\"" % (path, stem))
            head_block = {}
        name = head_block.get("name") or stem
        profile = os.path.join(folder, "Team", name.upper() + ".md")
        if not os.path.isfile(profile):
            warn("%s: no profile Team/%s.md" % (path, name.upper()))
            profile = ""
        ptext = read(profile) if profile else ""
        rrow = next((r for r in roster if row_first(r).lower() == name.lower()), None)
        description = plain(head_block.get("description", ""))
        role = label(ptext, "Role")
        if not role:
            h1 = next((l[2:] for l in ptext.split("\n") if l.startswith("# ")), "")
            role = plain(h1.split(" — ", 1)[1]) if " — " in h1 else ""
        role = role or plain((rrow or {}).get("role", ""))
        if not role:
            role = re.sub(r"^[A-Za-z ]{1,20}:\s*", "", first_sentence(description))
        sections, extras = build_sections(ptext or body)
        extras.append({"label": "Agent definition (body)", "html": md_html(body)})
        n = node(id="%s:%s" % (key, name), name=name, kind="agent", role=role, reports_to=coord["id"],
                 reports_to_stated=label(ptext, "Reports to"), dept=dept, home=folder, profile=profile,
                 agent_file=path, tools=split_tools(head_block.get("tools", "")),
                 memory=head_block.get("memory", ""), description=description,
                 status=plain((rrow or {}).get("status", "")) or status, sections=sections, extras=extras, floor=key)
        rank = order.index(name.lower()) if name.lower() in order else len(order)
        agents.append((rank, name, n))
    out += [n for _, _, n in sorted(agents, key=lambda a: (a[0], a[1]))]
    return out


def project_registry():
    found = sorted(glob.glob(os.path.join(HQ, "Teams", "*", "Projects", "REGISTRY.md")))
    return found[0] if found else os.path.join(HQ, "Teams", "REGISTRY.md")


def project_nodes():
    reg = project_registry()
    out, seen = [], set()
    for line in read(reg).split("\n"):
        if not line.strip().startswith("|"):
            continue
        parts = line.split("|")
        if len(parts) < 5:
            continue
        name = parts[1].strip()
        key = re.sub(r"[`*\s]", "", parts[2])
        path = parts[3].strip().strip("`").strip()
        if is_separator([p.strip() for p in parts[1:-1]]) or not key or not os.path.isabs(path) or key in seen:
            continue
        if not os.path.isdir(path):
            continue
        seen.add(key)
        know = os.path.join(os.path.dirname(reg), key + ".md")
        sections = {}
        if os.path.isfile(know):
            notes = ""
            for heading, body in sections_of(read(know))[1]:
                if heading.strip().lower() == "agent notes":
                    notes = body.strip()
                    break
            if notes and not notes.startswith("(empty"):
                sections["knowledge"] = md_html(notes)
        out.append(node(id="project:" + key, name=key, kind="agent", role="Project agent — " + (plain(name) or key),
                        reports_to="dovrin", reports_to_stated="Dovrin (project.sh)", dept="projects", home=path,
                        profile=know if os.path.isfile(know) else "",
                        tools=["Bash", "Edit", "Write", "Read", "Glob", "Grep", "WebFetch", "WebSearch"],
                        description='Owns %s. Run: project.sh %s "<request>"' % (path, key), status="Active",
                        sections=sections))
    return out


def build():
    manual = read(os.path.join(HQ, "VIVIRO.md"))
    header, reg_rows = team_registry()
    if header is None:
        warn("Teams/REGISTRY.md has no table")
    nodes = [root_node(manual)]
    desks, heads = hq_agents(manual, reg_rows)
    nodes += desks
    by_id = {n["id"]: n for n in nodes}
    floors = []
    for row in reg_rows:
        key = re.sub(r"[`*\s]", "", row.get("key", ""))
        if not key:
            continue
        folder = os.path.join(HQ, "Teams", key)
        if not os.path.isfile(os.path.join(folder, "VIVIRO.md")):
            warn("registry team \"%s\": no VIVIRO.md at %s" % (key, os.path.join(folder, "VIVIRO.md")))
            continue
        head = plain(row.get("department head", "")).strip()
        floors.append((key, folder, no_parens(plain(row.get("team", ""))) or key, head,
                       plain(row.get("status", ""))))
    for folder in sorted(glob.glob(os.path.join(HQ, "projects", "*"))):
        if os.path.isfile(os.path.join(folder, "VIVIRO.md")):
            name = os.path.basename(folder)
            floors.append(("projects/" + name, folder, name, "dev", ""))
    for key, folder, team, head, status in floors:
        head_id = "hq:" + head.lower()
        if head_id not in by_id or by_id[head_id]["kind"] != "head":
            warn("floor %s: department head \"%s\" has no HQ agent file; attaching to Dovrin" % (key, head))
            head_id = "dovrin"
        dept = head.lower() or "hq"
        for n in floor_nodes(key, os.path.realpath(folder), team, head_id, dept, status, by_id):
            nodes.append(n)
    nodes += project_nodes()
    ids = [n["id"] for n in nodes]
    dups = sorted({i for i in ids if ids.count(i) > 1})
    if dups:
        warn("duplicate node ids: %s" % dups)
    known = set(ids)
    for n in nodes:
        if n["reports_to"] is not None and n["reports_to"] not in known:
            warn("%s reports to unknown \"%s\"" % (n["id"], n["reports_to"]))
    return nodes


def chart_data(nodes):
    now = datetime.now().astimezone()
    counts = {k: sum(1 for n in nodes if n["kind"] == k) for k in ("dovrin", "desk", "head", "coordinator", "agent")}
    counts["total"] = len(nodes)
    departments = []
    if any(n["dept"] == "projects" for n in nodes):
        departments.append({"key": "projects", "label": "Project agents"})
    for n in nodes:
        if n["kind"] == "head":
            lab = re.sub(r"^the ", "", n["name"])
            lab = re.sub(r" lead$", "", lab)
            departments.append({"key": n["dept"], "label": lab})
    return {"generated": now.strftime("%Y-%m-%d %H:%M %Z"), "generated_iso": now.isoformat(timespec="seconds"),
            "hq": HQ, "counts": counts, "departments": departments, "warnings": list(WARNINGS), "nodes": nodes}


def script_json(data):
    """JSON for a script element: nothing in it can end the element or open a comment."""
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    return text.replace("</", "<\\/").replace("<!--", "<\\u0021--")


def main():
    nodes = build()
    data = chart_data(nodes)
    c = data["counts"]
    fill = {"DATA": script_json(data), "GENERATED": esc(data["generated"]), "AGENTS": str(c["agent"]),
            "NODES": str(c["total"])}
    # One pass, so text inside the data can never be taken for a placeholder.
    page = re.sub(r"@@(DATA|GENERATED|AGENTS|NODES)@@", lambda m: fill[m.group(1)], PAGE)
    out = os.path.join(HQ, "ORG.html")
    try:
        write_whole(out, page)
    except OSError as e:
        print("org-chart.py: could not write %s: %s" % (out, e), file=sys.stderr)
        return 1
    print("wrote %s: %d nodes (dovrin %d, desks %d, heads %d, coordinators %d, agents %d); %d warning(s)"
          % (out, c["total"], c["dovrin"], c["desk"], c["head"], c["coordinator"], c["agent"], len(WARNINGS)))
    return 0


# ---- the page ---------------------------------------------------------------
# The page's one inline script below is fixed text (the data lives in the JSON
# block), so a content security policy can allow it by its SHA-256 hash.

PAGE_SCRIPT = r"""
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("org-data").textContent);
  var nodes = data.nodes || [], byId = {}, kids = {};
  nodes.forEach(function (n) { if (!byId[n.id]) { byId[n.id] = n; kids[n.id] = []; } });
  nodes.forEach(function (n) { if (n.reports_to && kids[n.reports_to] && byId[n.id] === n) kids[n.reports_to].push(n); });
  var root = byId.dovrin || nodes[0];
  var CW = 200, CH = 64, GX = 24, GY = 70, RAIL = 34, RSTEP = CH + 14;
  var world = document.getElementById("world"), svg = document.getElementById("wires");
  var view = document.getElementById("view"), panel = document.getElementById("panel");
  var pos = {}, cards = {}, wires = [];
  var DEPTS = { hq: 1, dev: 1, finance: 1, property: 1 };
  function accent(n) { return n.kind === "dovrin" ? "root" : (DEPTS[n.dept] ? n.dept : (n.dept === "projects" ? "dev" : "other")); }
  function el(tag, cls, text) { var e = document.createElement(tag); if (cls) e.className = cls; if (text != null) e.textContent = text; return e; }
  function isRail(n) { var c = kids[n.id]; return n.kind === "coordinator" && c.length >= 2 && c.every(function (k) { return !kids[k.id].length; }); }
  function width(n) {
    var c = kids[n.id].filter(function (k) { return !(n === root && k.kind === "desk"); });
    if (!c.length) return CW;
    if (isRail(n)) return CW + RAIL;
    var w = 0; c.forEach(function (k) { w += width(k) + GX; });
    return Math.max(CW, w - GX);
  }
  function place(n, x, y) {
    var w = width(n), c = kids[n.id].filter(function (k) { return !(n === root && k.kind === "desk"); });
    pos[n.id] = { x: x + w / 2 - CW / 2, y: y };
    if (isRail(n)) {
      c.forEach(function (k, i) { pos[k.id] = { x: pos[n.id].x + RAIL, y: y + (i + 1) * RSTEP, rail: n.id }; });
      return;
    }
    var cx = x + (w - (c.reduce(function (s, k) { return s + width(k) + GX; }, 0) - GX)) / 2;
    c.forEach(function (k) { place(k, cx, y + CH + GY); cx += width(k) + GX; });
  }
  var desks = kids[root.id] ? kids[root.id].filter(function (k) { return k.kind === "desk"; }) : [];
  var left = desks.slice(0, Math.ceil(desks.length / 2)), right = desks.slice(Math.ceil(desks.length / 2));
  var groupW = function (g) { return g.length ? g.length * (CW + GX) - GX + 2 * GX : 0; };
  var lw = groupW(left), mainW = width(root);
  place(root, lw + GX * 2, 40);
  var rp = pos[root.id], groups = [];
  function placeGroup(g, gx) {
    if (!g.length) return;
    g.forEach(function (k, i) { pos[k.id] = { x: gx + GX + i * (CW + GX), y: rp.y }; });
    groups.push({ x: gx, y: rp.y - 26, w: groupW(g), h: CH + 40, side: gx < rp.x ? "left" : "right" });
  }
  placeGroup(left, rp.x - GX * 2 - lw);
  placeGroup(right, rp.x + CW + GX * 2);
  var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  Object.keys(pos).forEach(function (id) { var p = pos[id]; minX = Math.min(minX, p.x); minY = Math.min(minY, p.y); maxX = Math.max(maxX, p.x + CW); maxY = Math.max(maxY, p.y + CH); });
  groups.forEach(function (g) { minX = Math.min(minX, g.x); maxX = Math.max(maxX, g.x + g.w); minY = Math.min(minY, g.y); });
  var ox = 40 - minX, oy = 40 - minY, W = maxX - minX + 80, H = maxY - minY + 80;
  Object.keys(pos).forEach(function (id) { pos[id].x += ox; pos[id].y += oy; });
  groups.forEach(function (g) { g.x += ox; g.y += oy; });
  world.style.width = W + "px"; world.style.height = H + "px";
  svg.setAttribute("width", W); svg.setAttribute("height", H);
  var NS = "http://www.w3.org/2000/svg";
  function wire(d, child) { var p = document.createElementNS(NS, "path"); p.setAttribute("d", d); p.setAttribute("class", "wire"); p.dataset.child = child; svg.appendChild(p); wires.push(p); }
  function elbow(a, b) {
    var x1 = a.x + CW / 2, y1 = a.y + CH, x2 = b.x + CW / 2, y2 = b.y, my = (y1 + y2) / 2, r = Math.min(10, Math.abs(x2 - x1) / 2);
    if (Math.abs(x2 - x1) < 1) return "M" + x1 + "," + y1 + "V" + y2;
    var s = x2 > x1 ? 1 : -1;
    return "M" + x1 + "," + y1 + "V" + (my - r) + "Q" + x1 + "," + my + " " + (x1 + s * r) + "," + my + "H" + (x2 - s * r) + "Q" + x2 + "," + my + " " + x2 + "," + (my + r) + "V" + y2;
  }
  groups.forEach(function (g) {
    var box = el("div", "group"); box.style.left = g.x + "px"; box.style.top = g.y + "px"; box.style.width = g.w + "px"; box.style.height = g.h + "px";
    box.appendChild(el("span", "group-label", "HQ desks")); world.appendChild(box);
    var y = rp.y + CH / 2, x1 = g.side === "left" ? g.x + g.w : g.x, x2 = g.side === "left" ? rp.x : rp.x + CW;
    wire("M" + x1 + "," + y + "H" + x2, g.side === "left" ? left[0].id : right[0].id);
  });
  nodes.forEach(function (n) {
    if (byId[n.id] !== n || !pos[n.id]) return;
    var p = pos[n.id], parent = n.reports_to && pos[n.reports_to];
    if (parent && n.kind !== "desk") {
      if (p.rail) { var x = parent.x + 12; wire("M" + x + "," + (parent.y + CH) + "V" + (p.y + CH / 2 - 8) + "Q" + x + "," + (p.y + CH / 2) + " " + (x + 8) + "," + (p.y + CH / 2) + "H" + p.x, n.id); }
      else wire(elbow(parent, p), n.id);
    }
    var c = el("div", "card kind-" + n.kind + " acc-" + accent(n));
    c.style.left = p.x + "px"; c.style.top = p.y + "px"; c.dataset.id = n.id;
    c.appendChild(el("div", "card-name", n.name)); c.appendChild(el("div", "card-role", n.role));
    c.addEventListener("click", function (e) { e.stopPropagation(); open(n.id); });
    c.addEventListener("mouseenter", function () { trail(n.id, true); });
    c.addEventListener("mouseleave", function () { trail(n.id, false); });
    world.appendChild(c); cards[n.id] = c;
  });
  function chain(id) { var out = [], seen = {}; while (id && byId[id] && !seen[id]) { seen[id] = 1; out.push(id); id = byId[id].reports_to; } return out; }
  function trail(id, on) {
    var ids = chain(id), set = {}; ids.forEach(function (i) { set[i] = 1; });
    ids.forEach(function (i) { if (cards[i]) cards[i].classList.toggle("hl", on); });
    wires.forEach(function (w) { if (set[w.dataset.child]) w.classList.toggle("hl", on); });
  }
  var ORDER = { dovrin: ["identity", "rules", "routing", "voice"], coordinator: ["identity", "chain", "rules", "routing"],
    head: ["identity", "rules"], other: ["identity", "responsibilities", "guardrails", "handoffs", "voice"] };
  var TITLES = { identity: "Identity", rules: "Rules", routing: "Routing table", voice: "Voice", chain: "Chain of command",
    responsibilities: "Responsibilities", guardrails: "Guardrails", handoffs: "Handoffs", knowledge: "Knowledge" };
  function fact(dl, label, value, extra) {
    if (!value || (Array.isArray(value) && !value.length)) return;
    dl.appendChild(el("dt", null, label)); var dd = el("dd");
    if (value instanceof Node) dd.appendChild(value); else dd.textContent = Array.isArray(value) ? value.join(", ") : value;
    if (extra) dd.appendChild(el("div", "muted", extra)); dl.appendChild(dd);
  }
  function fold(title, html, isOpen) {
    var d = el("details"); if (isOpen) d.open = true; d.appendChild(el("summary", null, title));
    var b = el("div", "md"); if (html == null) { b.textContent = "not in the profile"; b.className = "md muted"; } else b.innerHTML = html;
    d.appendChild(b); return d;
  }
  function open(id) {
    var n = byId[id]; if (!n) return;
    panel.textContent = ""; panel.hidden = false;
    var close = el("button", "close", "\u00d7"); close.title = "Close"; close.addEventListener("click", shut); panel.appendChild(close);
    panel.appendChild(el("div", "kind", n.kind)); panel.appendChild(el("h2", null, n.name)); panel.appendChild(el("div", "role", n.role));
    var dl = el("dl"), parent = n.reports_to && byId[n.reports_to];
    if (parent) {
      var a = el("a", null, parent.name); a.href = "#"; a.addEventListener("click", function (e) { e.preventDefault(); open(parent.id); });
      var differs = n.reports_to_stated && n.reports_to_stated.toLowerCase().indexOf(parent.name.toLowerCase()) < 0;
      fact(dl, "Reports to", a, differs ? "profile says: " + n.reports_to_stated : null);
    } else fact(dl, "Reports to", n.reports_to_stated);
    fact(dl, "Home", n.home, n.home_resolved && n.home_resolved !== n.home ? "resolves to " + n.home_resolved : null);
    fact(dl, "Profile", n.profile); fact(dl, "Agent file", n.agent_file); fact(dl, "Memory", n.memory);
    fact(dl, "Status", n.status); fact(dl, "Tools", n.tools);
    panel.appendChild(dl);
    if (n.description) panel.appendChild(el("p", "desc", n.description));
    var order = ORDER[n.kind] || ORDER.other, secs = n.sections || {};
    order.forEach(function (k, i) { panel.appendChild(fold(TITLES[k] || k, secs[k] == null ? null : secs[k], i === 0)); });
    Object.keys(secs).forEach(function (k) { if (order.indexOf(k) < 0) panel.appendChild(fold(TITLES[k] || k, secs[k], false)); });
    (n.extras || []).forEach(function (x) { panel.appendChild(fold(x.label, x.html, false)); });
  }
  function shut() { panel.hidden = true; panel.textContent = ""; }
  var notes = document.getElementById("notes");
  if ((data.warnings || []).length) {
    notes.hidden = false; notes.appendChild(el("strong", null, "Generator notes"));
    var ul = el("ul"); data.warnings.forEach(function (w) { ul.appendChild(el("li", null, w)); }); notes.appendChild(ul);
  }
  var legend = document.getElementById("legend");
  function chip(cls, text) { var s = el("span", "chip acc-" + cls); s.appendChild(el("i")); s.appendChild(document.createTextNode(text)); legend.appendChild(s); }
  chip("hq", "HQ desks");
  (data.departments || []).forEach(function (d) { chip(DEPTS[d.key] ? d.key : (d.key === "projects" ? "dev" : "other"), d.label); });
  var K = { x: 0, y: 0, k: 1 }, KEY = "dovrin-org-chart.view.v1." + nodes.length;
  function apply() { world.style.transform = "translate(" + K.x + "px," + K.y + "px) scale(" + K.k + ")"; try { localStorage.setItem(KEY, JSON.stringify(K)); } catch (e) {} }
  function zoomAt(f, px, py) {
    var k = Math.max(0.2, Math.min(3, K.k * f)); if (px == null) { px = view.clientWidth / 2; py = view.clientHeight / 2; }
    K.x = px - (px - K.x) * k / K.k; K.y = py - (py - K.y) * k / K.k; K.k = k; apply();
  }
  function fit() { var k = Math.max(0.2, Math.min(3, Math.min(view.clientWidth / W, view.clientHeight / H))); K = { k: k, x: (view.clientWidth - W * k) / 2, y: (view.clientHeight - H * k) / 2 }; apply(); }
  function actual() { zoomAt(1 / K.k); }
  function centre(id) { var p = pos[id]; if (!p) return; K.x = view.clientWidth / 2 - (p.x + CW / 2) * K.k; K.y = view.clientHeight / 2 - (p.y + CH / 2) * K.k; apply(); }
  var saved = null; try { saved = JSON.parse(localStorage.getItem(KEY) || "null"); } catch (e) {}
  if (saved && isFinite(saved.x) && isFinite(saved.y) && saved.k >= 0.2 && saved.k <= 3) { K = saved; apply(); } else fit();
  var drag = null;
  view.addEventListener("mousedown", function (e) { if (e.button !== 0 || e.target.closest(".card")) return; drag = { x: e.clientX - K.x, y: e.clientY - K.y }; view.classList.add("grab"); });
  window.addEventListener("mousemove", function (e) { if (drag) { K.x = e.clientX - drag.x; K.y = e.clientY - drag.y; apply(); } });
  window.addEventListener("mouseup", function () { drag = null; view.classList.remove("grab"); });
  view.addEventListener("wheel", function (e) {
    e.preventDefault(); var r = view.getBoundingClientRect();
    if (e.ctrlKey || e.metaKey) zoomAt(Math.exp(-e.deltaY * 0.01), e.clientX - r.left, e.clientY - r.top);
    else { K.x -= e.deltaX; K.y -= e.deltaY; apply(); }
  }, { passive: false });
  view.addEventListener("dblclick", function (e) { if (e.target.closest(".card")) return; var r = view.getBoundingClientRect(); zoomAt(1.5, e.clientX - r.left, e.clientY - r.top); });
  view.addEventListener("click", function (e) { if (!e.target.closest(".card")) shut(); });
  document.getElementById("zin").addEventListener("click", function () { zoomAt(1.25); });
  document.getElementById("zout").addEventListener("click", function () { zoomAt(1 / 1.25); });
  document.getElementById("zfit").addEventListener("click", fit);
  document.getElementById("z1").addEventListener("click", actual);
  var search = document.getElementById("search"), count = document.getElementById("hits"), hits = [], at = -1;
  function find() {
    var q = search.value.trim().toLowerCase(); hits = []; at = -1;
    nodes.forEach(function (n) {
      if (!cards[n.id]) return;
      var hay = [n.name, n.role, n.kind, n.dept, n.floor, n.description].join(" ").toLowerCase();
      var hit = q && hay.indexOf(q) >= 0; if (hit) hits.push(n.id);
      cards[n.id].classList.toggle("dim", !!q && !hit); cards[n.id].classList.toggle("hit", !!hit);
    });
    count.textContent = q ? hits.length + " of " + nodes.length : "";
  }
  search.addEventListener("input", find);
  search.addEventListener("keydown", function (e) { if (e.key === "Enter" && hits.length) { at = (at + 1) % hits.length; centre(hits[at]); } });
  var space = false;
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") { if (!panel.hidden) shut(); else { search.value = ""; find(); } return; }
    if (e.target === search) return;
    if (e.key === " ") { space = true; view.classList.add("grab"); e.preventDefault(); }
    else if (e.key === "+" || e.key === "=") zoomAt(1.25);
    else if (e.key === "-") zoomAt(1 / 1.25);
    else if (e.key === "0") fit();
    else if (e.key === "1") actual();
  });
  document.addEventListener("keyup", function (e) { if (e.key === " ") { space = false; if (!drag) view.classList.remove("grab"); } });
})();
"""

PAGE_STYLE = r"""
:root { --bg: #f6f5f2; --fg: #1d1d1f; --muted: #6b6b70; --card: #ffffff; --line: #b9b7b0; --hl: #e0742b;
  --root: #8a3ffc; --hq: #0f7b6c; --dev: #1f6feb; --finance: #b8860b; --property: #a0522d; --other: #6e6e80; }
@media (prefers-color-scheme: dark) { :root { --bg: #1b1b1d; --fg: #ececf0; --muted: #9a9aa3; --card: #26262a;
  --line: #55555c; --hl: #ff9f5a; --root: #b78cff; --hq: #3cc2ad; --dev: #6ea8ff; --finance: #e2b84c;
  --property: #d9895a; --other: #a3a3b5; } }
* { box-sizing: border-box; }
body { margin: 0; font: 13px/1.4 system-ui, sans-serif; background: var(--bg); color: var(--fg); height: 100vh;
  display: flex; flex-direction: column; overflow: hidden; }
header { display: flex; flex-wrap: wrap; gap: 12px; align-items: center; padding: 10px 16px;
  border-bottom: 1px solid var(--line); }
header h1 { font-size: 16px; margin: 0; }
.meta, .muted { color: var(--muted); }
#legend { display: flex; gap: 10px; flex-wrap: wrap; }
.chip i { display: inline-block; width: 10px; height: 10px; border-radius: 3px; margin-right: 4px; background: var(--c); }
#search { padding: 4px 8px; border: 1px solid var(--line); border-radius: 6px; background: var(--card); color: var(--fg); }
.zoom button { border: 1px solid var(--line); background: var(--card); color: var(--fg); border-radius: 5px; min-width: 28px; }
#notes { margin: 8px 16px; padding: 8px 12px; border: 1px solid var(--hl); border-radius: 6px; }
#notes ul { margin: 4px 0 0 18px; padding: 0; }
#view { position: relative; flex: 1; overflow: hidden; cursor: default; }
#view.grab { cursor: grabbing; }
#world { position: absolute; left: 0; top: 0; transform-origin: 0 0; }
#wires { position: absolute; left: 0; top: 0; overflow: visible; }
.wire { fill: none; stroke: var(--line); stroke-width: 1.5; }
.wire.hl { stroke: var(--hl); stroke-width: 2.5; }
.group { position: absolute; border: 1.5px dashed var(--line); border-radius: 10px; }
.group-label { position: absolute; top: 4px; left: 10px; font-size: 11px; color: var(--muted); }
.card { position: absolute; width: 200px; height: 64px; padding: 8px 10px; background: var(--card);
  border: 1px solid var(--line); border-left: 5px solid var(--c); border-radius: 8px; cursor: pointer; overflow: hidden; }
.card.hl { box-shadow: 0 0 0 2px var(--hl); }
.card.dim { opacity: .25; }
.card.hit { box-shadow: 0 0 0 2px var(--c); }
.card-name { font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.card-role { font-size: 11px; color: var(--muted); display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
.acc-root { --c: var(--root); } .acc-hq { --c: var(--hq); } .acc-dev { --c: var(--dev); }
.acc-finance { --c: var(--finance); } .acc-property { --c: var(--property); } .acc-other { --c: var(--other); }
#panel { position: absolute; right: 0; top: 0; bottom: 0; width: min(440px, 92vw); overflow: auto; padding: 16px;
  background: var(--card); border-left: 1px solid var(--line); }
#panel .close { float: right; border: 0; background: none; color: var(--fg); font-size: 20px; cursor: pointer; }
#panel .kind { text-transform: uppercase; font-size: 11px; color: var(--muted); }
#panel h2 { margin: 2px 0; font-size: 18px; }
#panel dl { display: grid; grid-template-columns: max-content 1fr; gap: 4px 10px; }
#panel dt { color: var(--muted); } #panel dd { margin: 0; word-break: break-all; }
#panel details { border-top: 1px solid var(--line); padding: 6px 0; }
#panel summary { cursor: pointer; font-weight: 600; }
.md .tbl { overflow-x: auto; } .md table { border-collapse: collapse; } .md td, .md th { border: 1px solid var(--line); padding: 2px 6px; }
.md pre { overflow-x: auto; background: var(--bg); padding: 6px; }
"""

PAGE = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Dovrin — Org Chart</title>\n<style>" + PAGE_STYLE + "</style>\n</head>\n<body>\n"
        "<header><h1>Dovrin — Org Chart</h1>"
        "<span class=\"meta\">generated @@GENERATED@@ · @@AGENTS@@ agents · @@NODES@@ nodes</span>"
        "<span id=\"legend\"></span><input id=\"search\" type=\"search\" placeholder=\"Search\" "
        "aria-label=\"Search the chart\"><span id=\"hits\" class=\"meta\"></span>"
        "<span class=\"zoom\"><button id=\"zout\" title=\"Zoom out (-)\">−</button>"
        "<button id=\"zin\" title=\"Zoom in (+)\">+</button><button id=\"zfit\" title=\"Fit (0)\">Fit</button>"
        "<button id=\"z1\" title=\"Actual size (1)\">1:1</button></span></header>\n"
        "<div id=\"notes\" hidden></div>\n"
        "<div id=\"view\"><div id=\"world\"><svg id=\"wires\" xmlns=\"http://www.w3.org/2000/svg\"></svg></div>"
        "<aside id=\"panel\" hidden></aside></div>\n"
        "<script id=\"org-data\" type=\"application/json\">@@DATA@@</script>\n"
        "<script>" + PAGE_SCRIPT + "</script>\n</body>\n</html>\n")


if __name__ == "__main__":
    sys.exit(main())
