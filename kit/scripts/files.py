"""files.py: reading, whole-file writing, the list lock and the command line
an agent program starts with, for the kit's Python, imported by the programs
beside it (never run on its own)."""
import errno
import fcntl
import os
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


def sandboxed(cmd, data=""):
    """An agent program's command line: inside the program's sandbox when the
    program runs this kit (HQ_SANDBOX names its file), as given when the kit
    is run by hand. `data` is the program's data folder, kept from the agent."""
    program = os.environ.get("HQ_SANDBOX", "")
    where = ["--data", data] if data else []
    return [program, "--sandbox", *where, "--", *cmd] if program else list(cmd)


# The kit's git runs as the program's own untrusted git does: what a
# repository's own settings name (HQ's, a project's, a run worktree's, all of
# which agents can write) starts no program here, outside their sandbox.
_GIT_FIXED = ["-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "core.sshCommand=ssh",
              "-c", "core.gitProxy=", "-c", "core.pager=cat", "-c", "core.editor=true", "-c", "sequence.editor=true",
              "-c", "core.askPass=/usr/bin/false", "-c", "credential.helper=", "-c", "diff.external=",
              "-c", "interactive.diffFilter=", "-c", "gpg.program=/usr/bin/false", "-c", "gpg.ssh.program=/usr/bin/false",
              "-c", "gpg.x509.program=/usr/bin/false", "-c", "commit.gpgSign=false", "-c", "tag.gpgSign=false",
              "-c", "protocol.ext.allow=never", "-c", "core.alternateRefsCommand=", "-c", "log.showSignature=false"]
_GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0", "GIT_ASKPASS": "/usr/bin/false",
            "GIT_PAGER": "cat", "PAGER": "cat", "GIT_EDITOR": "true", "GIT_SEQUENCE_EDITOR": "true",
            "GIT_SSH_COMMAND": "", "GIT_SSH": "", "GIT_EXTERNAL_DIFF": ""}
_GIT_DRIVERS = r"^(filter|diff|merge|remote)\..*\.(clean|smudge|process|command|textconv|driver|uploadpack|receivepack)$"


def kit_git(cmd, env=None):
    """A git command line (["git", ...]) and its environment as the kit runs
    them: the drivers and remotes the settings name have their commands
    emptied, and nothing else of the settings starts a program."""
    rest = list(cmd[1:])
    where = []
    if "-C" in rest[:-1]:
        i = rest.index("-C")
        where = ["-C", rest[i + 1]]
    child_env = dict(os.environ if env is None else env, **_GIT_ENV)
    try:
        names = subprocess.run(["git", *where, "config", "--name-only", "--get-regexp", _GIT_DRIVERS],
                               env=child_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace").split()
    except OSError:
        names = []
    # Each made a harmless command: a filter none, a text conversion cat, a
    # merge driver a conflict, a remote's command git's own (a diff command
    # fails the diff).
    harmless = {"textconv": "cat", "driver": "false", "uploadpack": "git-upload-pack",
                "receivepack": "git-receive-pack"}
    keys = [a for n in names for a in ("-c", n + "=" + harmless.get(n.rsplit(".", 1)[-1], ""))]
    keys += [a for n in names if n.startswith("filter.") for a in ("-c", n.rsplit(".", 1)[0] + ".required=false")]
    return [cmd[0], *_GIT_FIXED, *keys, *rest], child_env


def read_text(path, missing="", errors="replace", newline=None):
    """The file's text (bytes that are not UTF-8 handled by `errors`);
    `missing` when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors=errors, newline=newline) as f:
            return f.read()
    except OSError:
        return missing


def write_whole(path, text, tmp=None, still=None, errors="strict"):
    """Replaces path whole, so a reader never sees half of it: the text goes
    into a fresh sibling (made exclusively, so nothing planted at its name is
    written through), is synced, takes the old file's mode and is renamed over
    the file. still(), when given, is asked last: False leaves the file as it
    is and answers False. A link at path is refused (LinkRefused); any other
    failure raises OSError with the sibling gone."""
    if tmp is None:
        tmp = "%s.tmp.%d" % (path, os.getpid())
    try:
        old = os.lstat(path)
    except FileNotFoundError:
        old = None
    if old is not None and stat.S_ISLNK(old.st_mode):
        raise LinkRefused(path)
    made = False
    try:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
        made = True
        with open(fd, "w", encoding="utf-8", errors=errors, newline="") as f:
            if old is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(old.st_mode))
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if still is not None and not still():
            os.unlink(tmp)
            return False
        # Looked at again: a link put in its place meanwhile is not replaced either.
        if os.path.islink(path):
            raise LinkRefused(path)
        os.replace(tmp, path)
        return True
    except BaseException:
        if made:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        raise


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
