"""files.py: reading, whole-file writing, the list lock and the command line
an agent program starts with, for the kit's Python, imported by the programs
beside it (never run on its own)."""
import errno
import fcntl
import os
import shutil
import stat
import subprocess
import time


class LinkRefused(OSError):
    """A list file that is a link may point anywhere (the owner's shell start-up
    file, say): it is never written through, nor replaced by a copy."""

    def __init__(self, path):
        super().__init__(errno.ELOOP, "refusing to write through a link", path)

    def __str__(self):
        return "refusing to write through a link: %s; nothing changed" % os.path.basename(self.filename)


def brain_program(engine):
    """The program of a brain the kit starts (viviro, codex or agy): the one
    the program found for her turns and handed the kit (HQ_BRAIN_<ENGINE>,
    empty when this computer has none); looked up on PATH only when the kit
    is run by hand, without it. "" when there is none."""
    name = "HQ_BRAIN_" + engine.upper()
    if name in os.environ:
        given = os.environ[name]
        return given if given.startswith("/") else ""
    return shutil.which(engine, path=os.environ.get("PATH", "")) or ""


def sandboxed(cmd, data=""):
    """An agent program's command line: inside the program's sandbox when the
    program runs this kit (HQ_SANDBOX names its file), as given when the kit
    is run by hand. `data` is the program's data folder, kept from the agent."""
    program = os.environ.get("HQ_SANDBOX", "")
    where = ["--data", data] if data else []
    return [program, "--sandbox", *where, "--", *cmd] if program else list(cmd)


# The kit's git runs as the program's own untrusted git does: what a
# repository's own settings name (HQ's, a project's, a run worktree's, all of
# which agents can write) starts no program here, outside their sandbox; and
# it works on the repository the folder holds, wherever its settings or its
# .git say the work or the history lie (see git_place).
_GIT_FIXED = ["-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "core.sshCommand=ssh",
              "-c", "core.gitProxy=", "-c", "core.pager=cat", "-c", "core.editor=true", "-c", "sequence.editor=true",
              "-c", "core.askPass=/usr/bin/false", "-c", "credential.helper=",
              "-c", "gpg.program=/usr/bin/false", "-c", "gpg.ssh.program=/usr/bin/false",
              "-c", "gpg.x509.program=/usr/bin/false", "-c", "commit.gpgSign=false", "-c", "tag.gpgSign=false",
              "-c", "protocol.ext.allow=never", "-c", "log.showSignature=false",
              "-c", "safe.bareRepository=explicit", "-c", "submodule.recurse=false",
              "-c", "fetch.recurseSubmodules=false", "-c", "push.recurseSubmodules=no"]
_GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0", "GIT_ASKPASS": "/usr/bin/false",
            "SSH_ASKPASS": "/usr/bin/false", "GIT_PAGER": "cat", "PAGER": "cat", "GIT_EDITOR": "true",
            "GIT_SEQUENCE_EDITOR": "true"}
# What steers git from outside a repository's own folder: none of it is taken
# from the environment the kit was started with.
_GIT_UNSET = ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
              "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
              "GIT_EXEC_PATH", "GIT_TEMPLATE_DIR", "GIT_SSH_VARIANT", "GIT_EXTERNAL_DIFF",
              "GIT_DISCOVERY_ACROSS_FILESYSTEM")
_GIT_DRIVERS = (r"^((filter|diff|merge|remote)\..*\.(clean|smudge|process|command|textconv|driver|uploadpack|receivepack)"
                r"|hook\..*\.command|credential\..+\.helper|diff\.external|interactive\.difffilter"
                r"|core\.alternaterefscommand)$")


def _first_line(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.readline().rstrip("\n")


def git_place(folder):
    """(git folder, work tree) of the repository that holds `folder`, None
    when none does: the nearest .git above it, taken only as a plain folder of
    its own (no commondir leading to another's history) or as the pointer of a
    worktree that its repository lists back. A .git an agent made to lead
    elsewhere raises ValueError, saying so."""
    try:
        d = os.path.realpath(folder, strict=True)
    except OSError:
        return None
    while True:
        w = os.path.join(d, ".git")
        if os.path.islink(w):
            raise ValueError("refusing %s: it is a link" % w)
        if os.path.isdir(w):
            if os.path.lexists(os.path.join(w, "commondir")):
                raise ValueError("refusing %s: it takes its history from another repository" % w)
            return w, d
        if os.path.isfile(w):
            try:
                line = _first_line(w)
                x = os.path.realpath(os.path.join(d, line[len("gitdir: "):]), strict=True)
                back = _first_line(os.path.join(x, "gitdir"))
                common = _first_line(os.path.join(x, "commondir"))
                if (line.startswith("gitdir: ") and os.path.basename(os.path.dirname(x)) == "worktrees"
                        and os.path.realpath(os.path.join(x, back)) == w
                        and os.path.realpath(os.path.join(x, common)) == os.path.dirname(os.path.dirname(x))):
                    return x, d
            except (OSError, ValueError):
                pass
            raise ValueError("refusing %s: it leads to a repository that does not list this folder as its worktree"
                             % w)
        if d == "/":
            return None
        d = os.path.dirname(d)


def kit_git(cmd, env=None, cwd=None):
    """A git command line (["git", ...]) and its environment as the kit runs
    them (in `cwd`, by default this process's folder): the repository the
    folder holds, as that folder's own; the drivers and remotes the settings
    name have their commands emptied, and nothing else of the settings starts
    a program. Where the folder's .git leads elsewhere, git is pointed at no
    repository at all and fails, saying why."""
    rest = list(cmd[1:])
    where, start, sub = [], ".", ""
    i = 0
    while i < len(rest):
        a = rest[i]
        if a == "-C" and i + 1 < len(rest):
            where, start = ["-C", rest[i + 1]], rest[i + 1]
            i += 2
        elif a == "-c":
            i += 2
        elif a.startswith("-"):
            i += 1
        else:
            sub = a
            break
    child_env = {k: v for k, v in (os.environ if env is None else env).items() if k not in _GIT_UNSET}
    child_env.update(_GIT_ENV)
    # (An ssh or proxy command of the owner's own environment is kept; an
    # empty proxy command stops git from taking one from the settings.)
    child_env.setdefault("GIT_PROXY_COMMAND", "")
    if sub not in ("init", "clone"):
        try:
            place = git_place(os.path.join(cwd or os.getcwd(), start))
        except ValueError as e:
            place = ("/dev/null/%s" % e, "/dev/null")
        if place:
            child_env["GIT_DIR"], child_env["GIT_WORK_TREE"] = place
    try:
        listed = subprocess.run(["git", *where, "config", "--name-only", "--show-scope", "--get-regexp", _GIT_DRIVERS],
                                env=child_env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace").splitlines()
    except OSError:
        listed = []
    # Those of the repository's own settings, each made a harmless command: a
    # filter none, a text conversion cat, a merge driver a conflict, a
    # remote's command git's own (a diff command fails the diff). The owner's
    # own and the system's are his. (Only those that are set: an empty
    # external diff program is one git tries to run.)
    names = [n for scope, _, n in (line.partition("\t") for line in listed) if scope in ("local", "worktree") and n]
    harmless = {"textconv": "cat", "driver": "false", "uploadpack": "git-upload-pack",
                "receivepack": "git-receive-pack"}
    keys = [a for n in names for a in ("-c", n + "=" + harmless.get(n.rsplit(".", 1)[-1], ""))]
    keys += [a for n in names if n.startswith("filter.") for a in ("-c", n.rsplit(".", 1)[0] + ".required=false")]
    return [cmd[0], *_GIT_FIXED, *keys, *rest], child_env


def read_text(path, missing="", errors="replace", newline=None):
    """The file's text (bytes that are not UTF-8 handled by `errors`);
    `missing` when it cannot be read. Below HQ it is read only as the plain
    file its name holds: a link there (or in a folder's place on the way),
    which an agent may have laid to a file of keys, reads as missing, so its
    target's text is never copied into a list, a prompt or the ledger."""
    try:
        fd = open_plain_read(path)
    except OSError:
        return missing
    try:
        with open(fd, encoding="utf-8", errors=errors, newline=newline) as f:
            return f.read()
    except OSError:
        return missing


def _kit_hq():
    """HQ's own folder, resolved: the kit lies in <HQ>/.viviro/scripts."""
    here = os.path.dirname(os.path.realpath(__file__))
    up = os.path.dirname(here)
    return os.path.dirname(up) if os.path.basename(up) == ".viviro" else up


_HQ_REAL = _kit_hq()
_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC


def _folder_fd(path):
    """An open descriptor of the folder that holds `path`, and the file's name
    in it. Below HQ (whose own place the owner may keep behind a link) every
    folder on the way is opened without following a link: an agent may have
    made any of them one, to a folder of keys, start-up files or programs."""
    path = os.path.abspath(path)
    parts = path.split("/")[1:]
    below = None
    for i in range(1, len(parts)):
        if os.path.realpath("/" + "/".join(parts[:i])) == _HQ_REAL:
            below = i
            break
    if below is None:
        return os.open(os.path.dirname(path), _DIR_FLAGS), parts[-1]
    fd = os.open("/" + "/".join(parts[:below]), _DIR_FLAGS)
    try:
        for part in parts[below:-1]:
            try:
                nfd = os.open(part, _DIR_FLAGS | os.O_NOFOLLOW, dir_fd=fd)
            except OSError:
                if _is_link(part, fd):
                    raise LinkRefused(path)
                raise
            os.close(fd)
            fd = nfd
    except BaseException:
        os.close(fd)
        raise
    return fd, parts[-1]


def _plain_or_refused(fd, path):
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1:
        os.close(fd)
        raise LinkRefused(path)


def open_plain(path, append=False, mode=0o666, new=False, readable=False):
    """A descriptor of `path` opened for writing (appending, or emptied), only
    as the very plain file its name holds: never through a link, at its name
    or on the way below HQ, nor into a file with a second name
    (LinkRefused). `new`: the file must not be there yet; `readable`: it is
    read as well."""
    dfd, name = _folder_fd(path)
    flags = ((os.O_RDWR if readable else os.O_WRONLY) | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC
             | (os.O_APPEND if append else 0))
    try:
        fd = os.open(name, flags | (os.O_EXCL if new else 0), mode, dir_fd=dfd)
    except OSError as e:
        if e.errno == errno.ELOOP or (e.errno == errno.EEXIST and _is_link(name, dfd)):
            raise LinkRefused(path)
        raise
    finally:
        os.close(dfd)
    _plain_or_refused(fd, path)
    if not append:
        os.ftruncate(fd, 0)
    return fd


def open_plain_read(path):
    """A descriptor of `path` for reading, only as the plain file its name
    holds (an agent may have put a link to a key in its place)."""
    dfd, name = _folder_fd(path)
    try:
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dfd)
        except OSError as e:
            if e.errno == errno.ELOOP:
                raise LinkRefused(path)
            raise
    finally:
        os.close(dfd)
    _plain_or_refused(fd, path)
    return fd


def _is_link(name, dfd):
    try:
        return stat.S_ISLNK(os.lstat(name, dir_fd=dfd).st_mode)
    except OSError:
        return False


def write_whole(path, text, tmp=None, still=None, errors="strict"):
    """Replaces path whole, so a reader never sees half of it: the text goes
    into a fresh sibling (made exclusively, so nothing planted at its name is
    written through), is synced, takes the old file's mode and is renamed over
    the file. still(), when given, is asked last: False leaves the file as it
    is and answers False. A link at path, or on the way below HQ, is refused
    (LinkRefused), and so is anything but a plain file there; any other
    failure raises OSError with the sibling gone."""
    if tmp is None:
        tmp = "%s.tmp.%d" % (path, os.getpid())
    dfd, name = _folder_fd(path)
    tmp_name = os.path.basename(tmp)
    if os.path.dirname(os.path.abspath(tmp)) != os.path.dirname(os.path.abspath(path)):
        tmp_name = "%s.tmp.%d" % (name, os.getpid())
    made = False
    try:
        try:
            old = os.lstat(name, dir_fd=dfd)
        except FileNotFoundError:
            old = None
        if old is not None and stat.S_ISLNK(old.st_mode):
            raise LinkRefused(path)
        # A device, a pipe or a folder at the name (/dev/null handed in as a
        # list's place, say) is never replaced by a plain file.
        if old is not None and not stat.S_ISREG(old.st_mode):
            raise OSError(errno.EINVAL, "refusing to replace what is not a plain file", path)
        try:
            os.unlink(tmp_name, dir_fd=dfd)
        except FileNotFoundError:
            pass
        fd = os.open(tmp_name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666,
                     dir_fd=dfd)
        made = True
        with open(fd, "w", encoding="utf-8", errors=errors, newline="") as f:
            if old is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(old.st_mode))
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if still is not None and not still():
            os.unlink(tmp_name, dir_fd=dfd)
            made = False
            return False
        # Looked at again: a link put in its place meanwhile is not replaced either.
        if _is_link(name, dfd):
            raise LinkRefused(path)
        os.replace(tmp_name, name, src_dir_fd=dfd, dst_dir_fd=dfd)
        made = False
        return True
    except BaseException:
        if made:
            try:
                os.unlink(tmp_name, dir_fd=dfd)
            except OSError:
                pass
        raise
    finally:
        os.close(dfd)


# The list lock shared with the program: "<file>.lock.d" made with one mkdir,
# 100 tries 0.1 s apart, and kept open and flock()ed by its holder. A lock
# older than 30 s is abandoned unless its holder still has it locked (a live
# holder may take longer, with its rewrite still to come); breakers take
# "<lock>.break" first and look again, so two of them never remove a fresh lock.
_held = {}


def _stale(path):
    try:
        return time.time() - os.stat(path).st_mtime > 30
    except OSError:
        return False


def _open_dir(path):
    try:
        return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None


def _live(path):
    """Whether a live holder has the lock directory locked."""
    fd = _open_dir(path)
    if fd is None:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def _hold(lock):
    fd = _open_dir(lock)
    if fd is None:
        return
    try:
        # Only a breaker that found an old lock holds it, and only for a moment.
        fcntl.flock(fd, fcntl.LOCK_EX)
    except OSError:
        pass
    _held[lock] = fd


def lock_take(target):
    """True when the lock is held; False when the tries ran out."""
    lock = target + ".lock.d"
    for _ in range(100):
        try:
            os.mkdir(lock)
            _hold(lock)
            return True
        except FileExistsError:
            pass
        except OSError:
            return False
        if _stale(lock) and not _live(lock):
            try:
                os.mkdir(lock + ".break")
            except OSError:
                if _stale(lock + ".break"):
                    try:
                        os.rmdir(lock + ".break")
                    except OSError:
                        pass
            else:
                try:
                    if _stale(lock) and not _live(lock):
                        os.rmdir(lock)
                finally:
                    try:
                        os.rmdir(lock + ".break")
                    except OSError:
                        pass
                continue
        time.sleep(0.1)
    return False


def lock_drop(target):
    lock = target + ".lock.d"
    try:
        os.rmdir(lock)
    except OSError:
        pass
    # Closed after the removal: until then no breaker takes it for abandoned.
    fd = _held.pop(lock, None)
    if fd is not None:
        os.close(fd)
