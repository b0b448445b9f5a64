#!/usr/bin/env python3
"""Runs the commands of README.md as a newcomer would, on fresh homes, with
the programs of a finished build:

    scripts/check-readme.py BIN_DIR CHECK...

CHECK is one of task-demos, remote-demo, remote-by-hand, command-session
and backup. Each takes the code block that follows "<!-- example: NAME -->"
in README.md and runs it from the top of the tree, with these changes only:
TOL_BIN_DIR=BIN_DIR (run.sh builds nothing), TOLLOMAR_HOME, TMPDIR and the
ports point into a temporary folder, the README's example file names and
paths name files there, and a command that runs a service is started in the
background and stopped by its process group once its part is done. ctest
runs every check; the exit status is the number of failed checks.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "remoteconn"))
from network_home import Client, free_port  # noqa: E402

SMALL_PDF = os.path.join(ROOT, "tests", "data", "filestore", "small.pdf")
SESSION_OPEN = "The secure signature session was successfully opened."
REMOTE_OPEN = "Remote signature has been started."


class CheckFailed(Exception):
    pass


def block(name):
    """The code block after <!-- example: NAME --> in README.md."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    mark = "<!-- example: %s -->" % name
    if mark not in lines:
        raise CheckFailed("README.md has no example " + name)
    at = lines.index(mark) + 1
    while not lines[at].startswith("```"):
        at += 1
    end = at + 1
    while not lines[end].startswith("```"):
        end += 1
    return lines[at + 1:end]


def commands(lines):
    """Shell lines without their comments, continuations joined."""
    out, pending = [], ""
    for line in lines:
        line = re.sub(r"\s+#.*$", "", line)
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        if (pending + line).strip():
            out.append((pending + line).strip())
        pending = ""
    return out


def wait_for(what, predicate, seconds=90):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    if not predicate():
        raise CheckFailed("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Run:
    """A temporary folder with the environment of one check."""

    def __init__(self, bin_dir, name):
        self.work = tempfile.mkdtemp(prefix="tol-readme-%s-" % name)
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)
        self.env = dict(os.environ, TOL_BIN_DIR=bin_dir, TMPDIR=self.tmp,
                        TOLLOMAR_SYSLOG_FILE=os.path.join(self.work, "syslog.txt"))
        # The demo's rolling log appender trips the sanitizer build at exit
        # (a log4cxx matter, not the service's).
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "") + ":new_delete_type_mismatch=0").lstrip(":")
        self.services = []
        self.outputs = 0

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def shell(self, line, env=None):
        result = subprocess.run(["bash", "-c", "set -e\n" + line], cwd=ROOT, env=env or self.env,
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise CheckFailed("%r ended with %d:\n%s%s" % (line, result.returncode, result.stdout, result.stderr))
        return result.stdout

    def start(self, line, env=None):
        """Starts a service command in a process group of its own; its output
        goes to a file, returned with the process."""
        self.outputs += 1
        out_path = self.path("service-%d.txt" % self.outputs)
        out = open(out_path, "w")
        process = subprocess.Popen(["bash", "-c", line], cwd=ROOT, env=env or self.env, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.services.append(process)
        return process, out_path

    def wait_started(self, process, out_path, text=SESSION_OPEN):
        def started():
            if process.poll() is not None:
                raise CheckFailed("the service ended:\n" + read(out_path))
            return text in read(out_path)
        wait_for("the service to start (%s)" % out_path, started)

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def close(self, keep):
        for process in self.services:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)


def pdf_signed(path):
    result = subprocess.run(["pdfsig", path], capture_output=True, text=True)
    return "Signature is Valid." in result.stdout


# --- The checks -----------------------------------------------------------------------------


def check_task_demos(run):
    home = run.path("demo")
    run.env["TOLLOMAR_HOME"] = home
    shutil.copy(SMALL_PDF, run.path("letter.pdf"))
    service = None
    for line in commands(block("task-demos")):
        line = line.replace("letter.pdf", run.path("letter.pdf"))
        if "./run.sh" in line:
            if service:
                run.stop(service[0])
            service = run.start(line)
            run.wait_started(*service)
        else:
            output = run.shell(line)
            if not re.search(r"task \d+ signed", output):
                raise CheckFailed("%r: %s" % (line, output))
            signed = output.strip().split("signed: ")[-1]
            if not pdf_signed(signed):
                raise CheckFailed(signed + " carries no valid signature")
    run.stop(service[0])


def check_remote_demo(run):
    home = run.path("demo-remote")
    run.env.update(TOLLOMAR_HOME=home, TOLLOMAR_GATEWAY_PORT=str(free_port()))
    (line,) = commands(block("remote-demo"))
    service = run.start(line)
    run.wait_started(*service, text=REMOTE_OPEN)
    shutil.copy(SMALL_PDF, os.path.join(home, "in", "a.pdf"))
    signed = os.path.join(home, "out", "a.pdf")
    wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
    run.stop(service[0])


def check_remote_by_hand(run):
    port = str(free_port())
    replace = [("build/bin/", os.environ["TOL_CHECK_BIN"] + "/"), ("7801", port),
               ("gateway-script", run.path("gateway-script")), ("gateway.port", run.path("gateway.port")),
               ("my-remote-home", run.path("my-remote-home"))]
    lines = []
    for line in commands(block("remote-by-hand")):
        if line.startswith("cmake "):
            continue  # the build is done
        for old, new in replace:
            line = line.replace(old, new)
        lines.append(line)
    # One shell for all of it: the gateway stays its background job.
    service = run.start("\n".join(lines))
    run.wait_started(*service, text=REMOTE_OPEN)
    home = run.path("my-remote-home")
    shutil.copy(SMALL_PDF, os.path.join(home, "in", "a.pdf"))
    signed = os.path.join(home, "out", "a.pdf")
    wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
    run.stop(service[0])


def reply_pattern(line):
    """A README reply line as a pattern: <...> and ... stand for any text,
    blanks and tabs for any white space."""
    parts = re.split(r"(<[^>]*>|\.\.\.)", line.strip())
    pattern = ""
    for part in parts:
        if part == "...":
            pattern += ".*"
        elif part.startswith("<") and part.endswith(">"):
            pattern += ".+?"
        else:
            pattern += r"\s+".join(re.escape(word) for word in part.split())
            if part[-1:].isspace():
                pattern += r"\s+"
    return re.compile(r"\s*" + pattern + r"\s*$")


def check_command_session(run):
    home = run.path("demo")
    port = free_port()
    run.env.update(TOLLOMAR_HOME=home, TOLLOMAR_DEMO_PORT=str(port), TOLLOMAR_DEMO_MODE="network")
    service = run.start("./run.sh")
    run.wait_started(*service)
    with open(os.path.join(home, "in", "letter.txt"), "w") as f:
        f.write("hello\n")
    password = read(os.path.join(home, "command-password")).strip()

    lines = block("command-session")
    paragraphs, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line)
        elif current:
            paragraphs.append(current)
            current = []
    connect = paragraphs[0][0]
    if "TCP:127.0.0.1:7890" not in connect:
        raise CheckFailed("the session does not connect to 127.0.0.1:7890: " + connect)
    client = Client(port)
    values = {"<the password in demo/command-password>": password}

    def compare(command, expected, actual):
        got = [l for l in actual.replace("\r\n", "\n").split("\n") if l.strip()]
        if len(got) != len(expected):
            raise CheckFailed("%s: expected %d lines, got:\n%s" % (command, len(expected), actual))
        for want, have in zip(expected, got):
            for placeholder, value in values.items():
                want = want.replace(placeholder, value)
            if not reply_pattern(want).match(have):
                raise CheckFailed("%s: %r does not match %r" % (command, have, want))

    compare("greeting", paragraphs[0][1:], client.read())
    for paragraph in paragraphs[1:]:
        command = paragraph[0]
        for placeholder, value in values.items():
            command = command.replace(placeholder, value)
        if "<" in command:
            raise CheckFailed("no value for " + command)
        reply = client.command(command)
        compare(command.split()[0], paragraph[1:], reply)
        if command == "GETCERTS":
            signer = [l.split("|") for l in reply.split("\r\n") if "|Tollomar Demo Signer|" in l]
            values["<the fingerprint of Tollomar Demo Signer>"] = signer[0][1]
    for made in ("in/letter.txt.p7s", "backup/letter.txt"):
        if not os.path.exists(os.path.join(home, made)):
            raise CheckFailed("no " + made)
    run.stop(service[0])


def check_backup(run):
    home = run.path("demo")
    run.env["TOLLOMAR_HOME"] = home
    service = run.start("./run.sh")
    run.wait_started(*service)
    with open(os.path.join(home, "in", "a.txt"), "w") as f:
        f.write("before the backup\n")
    wait_for("a.txt.p7s", lambda: os.path.exists(os.path.join(home, "out", "a.txt.p7s")))
    run.stop(service[0])

    def run_block(name):
        script = "\n".join(commands(block(name))).replace("/var/lib/tollomar", home)
        subprocess.run(["bash", "-ec", script], cwd=run.work, env=run.env, check=True, timeout=120)

    run_block("backup")
    archive = run.path("tollomar-home.tar.gz")
    if os.stat(archive).st_mode & 0o077:
        raise CheckFailed("the archive is readable by others")
    shutil.rmtree(home)
    run_block("restore")
    for kept in (".tollomar.key", "config.xml", "out/a.txt.p7s"):
        if not os.path.exists(os.path.join(home, kept)):
            raise CheckFailed("the restored home lacks " + kept)

    # Options it does not know leave it running; its settings lines say
    # what it uses.
    syslog = run.path("syslog.txt")
    os.remove(syslog)
    service = run.start("./run.sh --no-such-option=1 --verbose")
    run.wait_started(*service)
    if "APPHOME: " + home not in read(syslog):
        raise CheckFailed("no APPHOME line in syslog:\n" + read(syslog))
    with open(os.path.join(home, "in", "b.txt"), "w") as f:
        f.write("after the restore\n")
    wait_for("b.txt.p7s", lambda: os.path.exists(os.path.join(home, "out", "b.txt.p7s")))
    run.stop(service[0])
    if not any(re.match(r"TOLNEXO-\d{4}-\d\d-\d\d\.log$", name) for name in os.listdir(os.path.join(home, "log"))):
        raise CheckFailed("no dated event log in " + os.path.join(home, "log"))


CHECKS = {
    "task-demos": check_task_demos,
    "remote-demo": check_remote_demo,
    "remote-by-hand": check_remote_by_hand,
    "command-session": check_command_session,
    "backup": check_backup,
}


def main():
    if len(sys.argv) < 3 or any(name not in CHECKS for name in sys.argv[2:]):
        print("usage: check-readme.py BIN_DIR CHECK...  (CHECK: %s)" % ", ".join(CHECKS), file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    os.environ["TOL_CHECK_BIN"] = bin_dir
    failed = 0
    for name in sys.argv[2:]:
        run = Run(bin_dir, name)
        try:
            CHECKS[name](run)
            print("check-readme: %s passed" % name, flush=True)
            run.close(keep=False)
        except (CheckFailed, subprocess.SubprocessError, OSError) as e:
            failed += 1
            print("check-readme: %s FAILED: %s (kept %s)" % (name, e, run.work), flush=True)
            for i in range(1, run.outputs + 1):
                print("--- service output %d:\n%s" % (i, read(run.path("service-%d.txt" % i))[-4000:]))
            run.close(keep=True)
    return failed


if __name__ == "__main__":
    sys.exit(main())
