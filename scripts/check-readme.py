#!/usr/bin/env python3
"""Runs the commands of README.md as a newcomer would, on fresh homes, with
the programs of a finished build:

    scripts/check-readme.py BIN_DIR CHECK...

CHECK is one of task-demos, capture-demos, ltv-demo, remote-demo,
remote-by-hand, command-session, backup and service-user. Each takes the
code blocks that follow "<!-- example: NAME -->" in README.md and runs them
from the top of the tree, with these changes only: TOL_BIN_DIR=BIN_DIR
(run.sh builds nothing), TOLLOMAR_HOME, TMPDIR and the ports point into a
temporary folder, the README's example file names, paths and (for
service-user) users and groups name ones of the check, and a command that
runs a service is started in the background and stopped by its process
group once its part is done; the remote, ltv and first backup demos are
stopped as the README says instead, SIGTERM to run.sh's process alone (the
ltv demo: started as a script's background job, with SIGINT), after which
nothing it started may be left and the home's lock must be free. The
command session is followed by the hot-folder demo on the same home, which
must leave the session's files alone. What a comment of a command quotes ("...")
must show in what it or the service writes. ctest runs every check; the
exit status is the number of failed checks, or 77 when every check asked
for needs what this machine lacks (service-user: root).
"""
import fcntl
import grp
import json
import os
import pwd
import re
import secrets
import shlex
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


class CheckSkipped(Exception):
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


def commented(lines):
    """Shell lines with their comments, continuations joined."""
    out, pending, notes = [], "", ""
    for line in lines:
        match = re.search(r"\s+#(.*)$", line)
        if match:
            notes += match.group(1)
            line = line[:match.start()]
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        if (pending + line).strip():
            out.append(((pending + line).strip(), notes.strip()))
        pending, notes = "", ""
    return out


def commands(lines):
    """Shell lines without their comments, continuations joined."""
    return [line for line, _ in commented(lines)]


def quoted(note):
    """The texts a comment quotes, without a leading "... "."""
    return [re.sub(r"^\.\.\.\s*", "", text) for text in re.findall(r'"([^"]+)"', note)]


def wait_for(what, predicate, seconds=300):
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

    def start_run_sh(self, line):
        """Starts a README line that runs ./run.sh so that run.sh's own
        process is the one started (its pid the one the README says to
        signal)."""
        process, out_path = self.start(re.sub(r"^((?:\w+=\S*\s+)*)", r"\1exec ", line))
        return process, out_path

    def start_run_sh_as_job(self, line):
        """Starts a README line that runs ./run.sh the way a script's
        background job runs: with SIGINT ignored, as the shell leaves it for
        such jobs. The process started waits for it; returns that process,
        its output and run.sh's process id."""
        pid_file = self.path("run.sh.pid")
        process, out_path = self.start("%s &\necho $! >%s\nwait" % (line, shlex.quote(pid_file)))
        wait_for("run.sh's process id", lambda: read(pid_file).strip().isdigit())
        return process, out_path, int(read(pid_file))

    def stop_run_sh(self, process, home, signum=signal.SIGTERM, pid=None):
        """Stops a demo as the README says: SIGTERM (or SIGINT) to run.sh's
        process alone (`pid`, by default the process started). run.sh must
        stop what it started and wait for it: once it has ended no process
        of its group is left and the home's lock is free."""
        name = signal.Signals(signum).name
        os.kill(pid or process.pid, signum)
        try:
            process.wait(60)
        except subprocess.TimeoutExpired:
            raise CheckFailed("run.sh did not end within 60 s of %s" % name)
        left = group_processes(process.pid)
        if left:
            raise CheckFailed("run.sh ended on %s, but what it started goes on: %s" % (name, left))
        with open(os.path.join(home, ".tollomard.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise CheckFailed("run.sh ended on %s, but the home's lock is still held" % name)

    def close(self, keep):
        # The whole group, also when its first process has ended: what it
        # left running goes too.
        for process in self.services:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)


def group_processes(group):
    """The live processes of a process group: [(pid, name)]."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == group and fields[0] != "Z":
            found.append((int(entry), name))
    return found


def pdf_signed(path):
    result = subprocess.run(["pdfsig", path], capture_output=True, text=True)
    return "Signature is Valid." in result.stdout


def dss(path):
    """The numbers of certificates, OCSP responses and CRLs in the /DSS of a
    PDF (zeros without one)."""
    result = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", path], capture_output=True, text=True)
    if result.returncode not in (0, 3):
        raise CheckFailed("qpdf cannot read %s: %s" % (path, result.stderr))
    objects = json.loads(result.stdout)["qpdf"][1]

    def value(item):
        return objects["obj:" + item]["value"] if isinstance(item, str) and item.endswith(" R") else item
    store = value(value(objects["trailer"]["value"]["/Root"]).get("/DSS", {}))
    return {key: len(value(store.get("/" + key, []))) for key in ("Certs", "OCSPs", "CRLs")}


def make_signer(folder, common_name):
    """A CA and a signer it issued, as a PKCS#12 file my-signer.p12 in
    `folder` under a random password, which my-signer.password holds."""
    work = os.path.join(folder, "my-signer-work")
    os.mkdir(work, 0o700)
    with open(os.path.join(work, "signer.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    with open(os.path.join(folder, "my-signer.password"), "w") as f:
        f.write(secrets.token_hex(12) + "\n")
    steps = [
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj", "/CN=README CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", "ca.key", "-out", "ca.pem"],
        ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=" + common_name,
         "-keyout", "signer.key", "-out", "signer.csr"],
        ["x509", "-req", "-sha256", "-days", "30", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-set_serial", "0x" + secrets.token_hex(8), "-extfile", "signer.ext", "-out", "signer.pem"],
        ["pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
         "-passout", "file:" + os.path.join(folder, "my-signer.password"),
         "-out", os.path.join(folder, "my-signer.p12")],
    ]
    for step in steps:
        subprocess.run(["openssl"] + step, cwd=work, check=True, capture_output=True)
    shutil.rmtree(work)


def copy_in(source, target):
    """A document put into a watched folder whole, as a finished file."""
    shutil.copy(source, target + ".part")
    os.rename(target + ".part", target)


def check_validation_data(out_path, signed):
    """A remote signature of the fake gateway: its OCSP response and CRL in
    the /DSS, no WARNING for either."""
    dropped = [line for line in read(out_path).splitlines() if "Validation data from the trust service" in line]
    if dropped:
        raise CheckFailed("validation data was dropped:\n" + "\n".join(dropped))
    found = dss(signed)
    if found["OCSPs"] < 1 or found["CRLs"] < 1:
        raise CheckFailed("%s: /DSS without OCSP response or CRL: %s" % (signed, found))
    report = subprocess.run(["pdfsig", signed], capture_output=True, text=True).stdout
    if "Not total document signed" not in report:
        raise CheckFailed("pdfsig no longer reports the /DSS revision, as README.md says:\n" + report)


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


def config_section(path, element):
    """The element's lines in a configuration file, stripped, without the
    comment lines the service writes above each element."""
    lines = [l.strip() for l in read(path).splitlines() if not l.strip().startswith("<!--")]
    try:
        return lines[lines.index("<%s>" % element):lines.index("</%s>" % element) + 1]
    except ValueError:
        raise CheckFailed("%s has no section %s" % (path, element))


def check_capture_demos(run):
    home = run.path("demo")
    run.env["TOLLOMAR_HOME"] = home
    shutil.copy(SMALL_PDF, run.path("letter.pdf"))
    service, modes = None, []
    for line in commands(block("capture-demos")):
        line = line.replace("letter.pdf", run.path("letter.pdf"))
        if "./run.sh" in line:
            if service:
                run.stop(service[0])
            service = run.start(line)
            run.wait_started(*service)
            modes.append(re.search(r"TOLLOMAR_DEMO_MODE=(\w+)", line).group(1))
        else:
            output = run.shell(line)
            signed = re.search(r"batch signed: (.*)", output)
            if not signed:
                raise CheckFailed("%r: %s" % (line, output))
            for document in signed.group(1).split():
                if not pdf_signed(document):
                    raise CheckFailed(document + " carries no valid signature")
    run.stop(service[0])
    if sorted(modes) != ["kodak", "kofax", "kofax_xml"]:
        raise CheckFailed("the demos run %s, not the three capture modes" % modes)
    # The sections shown are the ones the demo wrote.
    for mode in modes:
        shown = [l.strip().replace("/srv/scans", home) for l in block("config-" + mode)]
        written = config_section(os.path.join(home, "config-%s.xml" % mode), mode)
        if shown != written:
            raise CheckFailed("the README's section %s differs from the demo's:\n%s" % (mode, "\n".join(written)))


def check_ltv_demo(run):
    home = run.path("demo")
    port = str(free_port())
    run.env.update(TOLLOMAR_HOME=home, TOLLOMAR_RESPONDER_PORT=port)
    shutil.copy(SMALL_PDF, run.path("letter.pdf"))
    service = None
    for line, note in commented(block("ltv-demo")):
        line = re.sub(r"(?<![\w/.-])letter\.pdf", run.path("letter.pdf"), line.replace("demo/", home + "/"))
        if "./run.sh" in line:
            # As a script would start it, in the background; stopped by
            # SIGINT below.
            *service, run_sh = run.start_run_sh_as_job(line)
            run.wait_started(*service)
            continue
        if line.startswith("cp "):
            document = line.split()[-1] + os.path.basename(line.split()[1])
            copy_in(line.split()[1], document)
            signed = os.path.join(home, "out", os.path.basename(document))
            wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
            output = lambda: read(service[1])
        else:
            output = lambda text=run.shell(line): text
        for text in quoted(note):
            wait_for(text, lambda: text in output(), 60)
    run.stop_run_sh(service[0], home, signal.SIGINT, run_sh)
    found = dss(signed)
    if found["CRLs"] < 1 or found["Certs"] < 2:
        raise CheckFailed("%s: /DSS without the CRL or the CA: %s" % (signed, found))
    # The settings shown are in the configuration the demo wrote.
    written = read(os.path.join(home, "config-ltv.xml"))
    for element, value in re.findall(r"<(\w+)>([^<]+)</\1>", "\n".join(block("ltv-config"))):
        value = value.replace("7802", port)
        if not re.search(r"<%s>%s</%s>" % (element, re.escape(value), element), written):
            raise CheckFailed("config-ltv.xml has no <%s>%s</%s>" % (element, value, element))


def check_remote_demo(run):
    home = run.path("demo-remote")
    run.env.update(TOLLOMAR_HOME=home, TOLLOMAR_GATEWAY_PORT=str(free_port()))
    (line,) = commands(block("remote-demo"))
    service = run.start_run_sh(line)
    run.wait_started(*service, text=REMOTE_OPEN)
    copy_in(SMALL_PDF, os.path.join(home, "in", "a.pdf"))
    signed = os.path.join(home, "out", "a.pdf")
    wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
    run.stop_run_sh(service[0], home)
    check_validation_data(service[1], signed)


def check_remote_by_hand(run):
    port = str(free_port())
    replace = [("build/bin/", os.environ["TOL_CHECK_BIN"] + "/"), ("7801", port),
               ("gateway-script", run.path("gateway-script")), ("gateway.port", run.path("gateway.port")),
               ("gateway-ca", run.path("gateway-ca")), ("my-remote-home", run.path("my-remote-home"))]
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
    copy_in(SMALL_PDF, os.path.join(home, "in", "a.pdf"))
    signed = os.path.join(home, "out", "a.pdf")
    wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
    run.stop(service[0])
    check_validation_data(service[1], signed)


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
    password = secrets.token_hex(12)
    run.env.update(TOLLOMAR_HOME=home, TOLLOMAR_DEMO_PORT=str(port), TOLLOMAR_DEMO_MODE="network",
                   TOLLOMAR_DEMO_PASSWORD=password)
    service = run.start("./run.sh")
    run.wait_started(*service)
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        put = re.search(r"`echo hello > demo/([^`]+)`", f.read())
    if not put:
        raise CheckFailed("README.md does not say where the session's document goes")
    document = os.path.join(home, put.group(1))
    with open(document, "w") as f:
        f.write("hello\n")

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
    values = {"<your password>": password}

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
    for made in (document + ".p7s", os.path.join(home, "backup", "letter.txt")):
        if not os.path.exists(made):
            raise CheckFailed("no " + made)

    # HELP lists as many verbs as the README says, each one it names.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = re.sub(r"\s+", " ", f.read())
    said = re.search(r"`HELP` lists (\w+) of the verbs", readme)
    numbers = {"ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13, "fourteen": 14, "fifteen": 15}
    if not said or said.group(1) not in numbers:
        raise CheckFailed("README.md does not say how many verbs HELP lists")
    named = set(re.findall(r"`([A-Z]{3,})(?: [^`]*)?`", readme)) | set(
        l.split()[0] for p in paragraphs[1:] for l in p[:1])
    helper = Client(port)
    helper.read()  # the greeting
    listed = [l.split()[0] for l in helper.command("HELP").split("\r\n")[1:] if l.strip()]
    if len(listed) != numbers[said.group(1)] or not set(listed) <= named:
        raise CheckFailed("HELP lists %s; README.md names %s" % (listed, sorted(named)))
    run.stop(service[0])

    # The hot-folder demo on the same home next: it signs what is dropped
    # into in/ and leaves what the session signed alone.
    run.env.pop("TOLLOMAR_DEMO_MODE")
    service = run.start("./run.sh")
    run.wait_started(*service)
    with open(os.path.join(home, "in", "after.txt"), "w") as f:
        f.write("after the session\n")
    wait_for("after.txt.p7s", lambda: os.path.exists(os.path.join(home, "out", "after.txt.p7s")))
    run.stop(service[0])
    errors = [line for line in read(service[1]).splitlines() if "letter.txt" in line]
    if errors or os.listdir(os.path.join(home, "error")):
        raise CheckFailed("the hot folder tripped over the session's files:\n" + "\n".join(errors))
    for kept in (document, document + ".p7s"):
        if not os.path.exists(kept):
            raise CheckFailed("the hot folder took " + kept)


def check_backup(run):
    home = run.path("demo")
    run.env["TOLLOMAR_HOME"] = home
    service = run.start_run_sh("./run.sh")
    run.wait_started(*service)
    with open(os.path.join(home, "in", "a.txt"), "w") as f:
        f.write("before the backup\n")
    wait_for("a.txt.p7s", lambda: os.path.exists(os.path.join(home, "out", "a.txt.p7s")))
    run.stop_run_sh(service[0], home)
    # The README's way to check such a signature.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        verify = re.search(r"`(openssl cms -verify [^`]*)`", f.read())
    if not verify:
        raise CheckFailed("README.md shows no openssl cms -verify")
    run.shell(verify.group(1).replace("demo/", home + "/") + " -out /dev/null")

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


# The service-user recipe's users and group, as the check names them.
SERVICE_NAMES = {"tollomar": "tolreadme-svc", "docs": "tolreadme-docs", "scanner": "tolreadme-dep",
                 "tolsvc": "tolreadme-svcg"}
NOT_WRITABLE = "The service may not read and write this file"
OWN_SIGNER = "Tollomar README Signer"


def user_command(line):
    """User database commands wait while another program holds its lock."""
    if not re.match(r"(groupadd|useradd|usermod) ", line):
        return line
    return "done=; for _ in $(seq 50); do if %s; then done=1; break; fi; sleep 0.2; done; [ -n \"$done\" ]" % line


def remove_service_names():
    for command in (["userdel", "-r", SERVICE_NAMES["scanner"]], ["userdel", SERVICE_NAMES["tollomar"]],
                    ["groupdel", SERVICE_NAMES["tollomar"]], ["groupdel", SERVICE_NAMES["docs"]],
                    ["groupdel", SERVICE_NAMES["tolsvc"]]):
        subprocess.run(command, capture_output=True)


def check_service_user(run):
    if os.geteuid() != 0:
        raise CheckSkipped("the service-user recipe needs root")
    missing = [program for program in ("useradd", "setfacl") if not shutil.which(program)]
    if missing:
        # Under CI=true the machine has every package the checks use.
        why = "the service-user recipe needs %s, which this machine lacks" % " and ".join(missing)
        raise CheckFailed(why) if os.environ.get("CI") == "true" else CheckSkipped(why)
    # The service user passes through the check's folders; its temporary
    # directory is one like /tmp (PrivateTmp=).
    os.chmod(run.work, 0o755)
    os.chmod(run.tmp, 0o1777)
    home = run.path("var", "lib", "tollomar")
    os.makedirs(os.path.dirname(home))
    bin_dir = os.environ["TOL_CHECK_BIN"]

    def adapt(line):
        paths = {"/opt/tollomar/build/bin": bin_dir, "/opt/tollomar": ROOT, "/var/lib/tollomar": home,
                 "build/bin/": bin_dir + "/"}
        line = re.sub("|".join(map(re.escape, paths)), lambda m: paths[m.group(0)], line)
        for old, new in SERVICE_NAMES.items():
            line = re.sub(r"(?<![\w/.-])%s(?![\w/.-])" % old, new, line)
        return line

    # One check at a time on this machine makes and removes these users.
    lock = open(os.path.join(tempfile.gettempdir(), "tol-readme-service-user.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    remove_service_names()
    try:
        recipe = [user_command(adapt(line)) for line in commands(block("service-user"))
                  if not line.startswith("cmake ")]
        run.shell("\n".join(recipe))

        # A PKCS#12 file of one's own in place of the demo's signer.
        make_signer(run.work, OWN_SIGNER)
        own = [adapt(line).replace("my-signer.", run.path("my-signer.")) for line in commands(block("own-signer"))]
        run.shell("\n".join(own))

        # The unit's service, started as systemd would.
        unit = [adapt(line) for line in block("systemd-unit")]
        settings = dict(line.split("=", 1) for line in unit if re.match(r"^\w+=", line))
        if shutil.which("systemd-analyze"):
            unit_file = run.path("tollomard.service")
            with open(unit_file, "w") as f:
                f.write("\n".join(unit) + "\n")
            report = subprocess.run(["systemd-analyze", "verify", unit_file], capture_output=True, text=True)
            if "tollomard.service" in report.stdout + report.stderr:
                raise CheckFailed("systemd-analyze verify:\n" + report.stdout + report.stderr)
        elif os.environ.get("CI") == "true":
            raise CheckFailed("systemd-analyze (package systemd) is missing, which CI=true does not skip")
        user = settings["User"]
        # The syslog file is the service user's own: one of another owner
        # is refused.
        syslog = run.env["TOLLOMAR_SYSLOG_FILE"]
        open(syslog, "a").close()
        os.chown(syslog, pwd.getpwnam(user).pw_uid, pwd.getpwnam(user).pw_gid)
        os.chmod(syslog, 0o644)

        def start_unit():
            environment = " ".join(shlex.quote(line.split("=", 1)[1]) for line in unit
                                   if line.startswith("Environment="))
            line = "cd %s && exec setpriv --reuid=%s --regid=%s --init-groups -- env %s %s" % (
                settings["WorkingDirectory"], user, pwd.getpwnam(user).pw_gid, environment, settings["ExecStart"])
            service = run.start(line)
            run.wait_started(*service)
            return service

        service = start_unit()
        if "CONFIG: " + home + "/config.xml" not in read(syslog):
            raise CheckFailed("the unit's service reads another configuration:\n" + read(syslog))
        claims = os.path.join(home, "claims")
        wait_for("the input claim in " + claims, lambda: any(n.endswith(".claim") for n in os.listdir(claims)))

        # The depositor's commands, in a folder of its own with two usual
        # 0644 documents.
        depositor = SERVICE_NAMES["scanner"]
        desk = run.path("desk")
        os.mkdir(desk)
        for name in ("report.pdf", "letter.pdf", "later.pdf"):
            shutil.copy(SMALL_PDF, os.path.join(desk, name))
            os.chmod(os.path.join(desk, name), 0o644)
        shutil.chown(desk, depositor)
        for name in os.listdir(desk):
            shutil.chown(os.path.join(desk, name), depositor)
        steps = commands(block("depositor"))
        if len(steps) != 3:
            raise CheckFailed("the depositor's example has not three steps: %s" % steps)
        as_depositor = lambda line: run.shell("cd %s && runuser -u %s -- bash -c %s" % (
            desk, depositor, shlex.quote(adapt(line))))
        as_depositor(steps[0])
        stuck = os.path.join(home, "in", "report.pdf")
        wait_for("the WARNING on report.pdf", lambda: "%s %s" % (stuck, NOT_WRITABLE) in read(service[1]))
        if not os.path.exists(stuck):
            raise CheckFailed("the copy made by cp was taken")
        for step, name in ((steps[1], "report.pdf"), (steps[2], "letter.pdf")):
            as_depositor(step)
            signed = os.path.join(home, "out", name)
            wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
        report = subprocess.run(["pdfsig", os.path.join(home, "out", "letter.pdf")], capture_output=True,
                                text=True).stdout
        if OWN_SIGNER not in report:
            raise CheckFailed("letter.pdf is not signed by the own signer:\n" + report)
        # The group reads what the service placed.
        run.shell("runuser -u %s -- cat %s >/dev/null" % (depositor, os.path.join(home, "out", "letter.pdf")))
        run.stop(service[0])

        # Backup and restore as root keep owners, groups, modes and ACLs.
        def state():
            found = {}
            for name in ("", "in", "out", ".tollomar.key"):
                st = os.stat(os.path.join(home, name))
                found[name] = (pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name, oct(st.st_mode))
            found["acl"] = run.shell("getfacl -p --default %s" % os.path.join(home, "in"))
            return found

        before = state()
        if "group:%s:rwx" % SERVICE_NAMES["docs"] not in before["acl"]:
            raise CheckFailed("in/ has no default ACL for the group:\n" + before["acl"])
        for name in ("backup", "restore"):
            script = "\n".join(commands(block(name))).replace("/var/lib/tollomar", home)
            run.shell("cd %s\n%s" % (run.work, script))
            if name == "backup":
                shutil.rmtree(home)
        after = state()
        if after != before:
            raise CheckFailed("the restore changed the home: %s, was %s" % (after, before))
        service = start_unit()
        as_depositor(steps[2].replace("letter.pdf", "later.pdf"))
        signed = os.path.join(home, "out", "later.pdf")
        wait_for(signed, lambda: os.path.exists(signed) and pdf_signed(signed))
        run.stop(service[0])
    finally:
        for process in run.services:
            run.stop(process)
        remove_service_names()
        lock.close()


CHECKS = {
    "task-demos": check_task_demos,
    "capture-demos": check_capture_demos,
    "ltv-demo": check_ltv_demo,
    "remote-demo": check_remote_demo,
    "remote-by-hand": check_remote_by_hand,
    "command-session": check_command_session,
    "backup": check_backup,
    "service-user": check_service_user,
}


def main():
    if len(sys.argv) < 3 or any(name not in CHECKS for name in sys.argv[2:]):
        print("usage: check-readme.py BIN_DIR CHECK...  (CHECK: %s)" % ", ".join(CHECKS), file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    os.environ["TOL_CHECK_BIN"] = bin_dir
    failed = skipped = 0
    for name in sys.argv[2:]:
        run = Run(bin_dir, name)
        try:
            CHECKS[name](run)
            print("check-readme: %s passed" % name, flush=True)
            run.close(keep=False)
        except CheckSkipped as e:
            skipped += 1
            print("check-readme: %s skipped: %s" % (name, e), flush=True)
            run.close(keep=False)
        except (CheckFailed, subprocess.SubprocessError, OSError, KeyError) as e:
            failed += 1
            print("check-readme: %s FAILED: %s (kept %s)" % (name, e, run.work), flush=True)
            for i in range(1, run.outputs + 1):
                print("--- service output %d:\n%s" % (i, read(run.path("service-%d.txt" % i))[-4000:]))
            run.close(keep=True)
    return 77 if skipped == len(sys.argv) - 2 else failed


if __name__ == "__main__":
    sys.exit(main())
