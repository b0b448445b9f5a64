#!/usr/bin/env python3
# Finds the sources that do not compile together in a unity build: compiles
# every unity unit with -fsyntax-only, adds the first source an error points
# at to cmake/UnitySkip.cmake, and repeats until every unit compiles.
# Usage: scripts/unity-skips.py <source dir> <scratch build dir> [jobs]
import json, os, re, subprocess, sys, concurrent.futures as cf
src = sys.argv[1]; build = sys.argv[2]; jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
skipfile = os.path.join(src, 'cmake/UnitySkip.cmake')
def load():
    t = open(skipfile).read()
    return [l.strip() for l in t[t.index('set(TOL_UNITY_SKIP')+len('set(TOL_UNITY_SKIP'):t.rindex(')')].split('\n') if l.strip()]
def save(skip):
    t = open(skipfile).read()
    head = t[:t.index('set(TOL_UNITY_SKIP')]
    open(skipfile, 'w').write(head + 'set(TOL_UNITY_SKIP\n' + ''.join('    %s\n' % s for s in sorted(set(skip))) + ')\n')
def syntax(e):
    cmd = re.sub(r' -o \S+', ' -o /dev/null', e['command'], count=1)
    cmd = re.sub(r' -MD -MT \S+ -MF \S+', '', cmd) + ' -fsyntax-only'
    r = subprocess.run(cmd, shell=True, cwd=e['directory'], capture_output=True, text=True)
    return e['file'], r.returncode, r.stderr
for it in range(12):
    subprocess.run(['cmake', '-S', src, '-B', build, '-DCMAKE_BUILD_TYPE=Debug', '-DTOL_SANITIZE=ON', '-DTOL_BUILD_BENCH=ON'], check=True, capture_output=True)
    cc = [e for e in json.load(open(os.path.join(build, 'compile_commands.json'))) if '/Unity/' in e['file']]
    bad = set()
    with cf.ThreadPoolExecutor(jobs) as ex:
        for f, rc, err in ex.map(syntax, cc):
            if rc == 0: continue
            files = set(m for m in re.findall(r'^(%s/[^:\s]+\.cpp):\d+:\d+: error' % re.escape(src), err, re.M))
            if not files:
                print('UNEXPLAINED', f, err[:2000]); continue
            # the first erroring source of the unit
            order = re.findall(r'#include "([^"]+)"', open(f).read())
            first = min(files, key=lambda x: order.index(x) if x in order else 10**6)
            bad.add(os.path.relpath(first, src))
    print('iteration', it, 'units', len(cc), 'new skips', len(bad), sorted(bad), flush=True)
    if not bad: break
    save(load() + list(bad))
