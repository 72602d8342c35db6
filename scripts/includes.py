#!/usr/bin/env python3
"""The print manager's include layering.

    scripts/includes.py              which folder of printmgr/ includes
                                     which, and how often; exits 1 when a
                                     folder includes one outside LAYERS
    scripts/includes.py --qualify [FILE ...]
                                     rewrites bare includes of the print
                                     manager's headers to name their folder
                                     ("ports/printer.h"); default: every
                                     C/C++ file of the trees that use them

Every #include names the folder of its header, so the graph is read from
the include lines alone.  The headers at the top of printmgr/ (orvpm.h,
globals.h) keep their bare names.  --qualify is safe to run again.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PM = os.path.join(ROOT, 'printmgr')
FOLDERS = ('shell', 'queue', 'spool', 'ports')
TREES = ('printmgr', 'tests', 'bench', 'tools')
# Which folders each part may include besides its own: ports sit on the
# shared headers alone; a queue owns its spooler and the spooler's threads
# call back into their queue; the shell drives the queues and asks the
# spooler's side how a port's printer stands (spool/printerstate.h).
LAYERS = {
    'top': {'top'},
    'ports': {'top'},
    'spool': {'top', 'ports', 'queue'},
    'queue': {'top', 'spool'},
    'shell': {'top', 'queue', 'spool'},
}
INCLUDE = re.compile(r'^(\s*#\s*include\s+")([^"/]+\.h)(")', re.M)


def header_folders():
    owner = {}
    for folder in FOLDERS:
        for name in os.listdir(os.path.join(PM, folder)):
            if name.endswith('.h'):
                owner[name] = folder
    return owner


def rewrite(path, owner):
    text = open(path, encoding='latin-1').read()
    here = os.path.dirname(os.path.abspath(path))
    in_pm = here.startswith(PM + os.sep)

    def fix(m):
        name = m.group(2)
        folder = owner.get(name)
        # A test's own header of the same name stays its own.
        if folder is None or (not in_pm and os.path.exists(os.path.join(here, name))):
            return m.group(0)
        return '%s%s/%s%s' % (m.group(1), folder, name, m.group(3))

    new = INCLUDE.sub(fix, text)
    if new != text:
        open(path, 'w', encoding='latin-1').write(new)
        print(os.path.relpath(path, ROOT))


def graph():
    owner = header_folders()
    counts = {}
    for top, _, names in os.walk(PM):
        part = os.path.relpath(top, PM)
        part = 'top' if part == '.' else part
        for name in names:
            if not name.endswith(('.cpp', '.h')):
                continue
            text = open(os.path.join(top, name), encoding='latin-1').read()
            for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
                if '/' in inc:
                    used = inc.split('/')[0]
                elif os.path.exists(os.path.join(PM, inc)):
                    used = 'top'
                elif os.path.exists(os.path.join(top, inc)):
                    used = part
                elif inc in owner:          # a bare name reaching another folder
                    used = owner[inc]
                else:
                    continue
                counts[(part, used)] = counts.get((part, used), 0) + 1
    outside = 0
    for (part, used), n in sorted(counts.items()):
        allowed = used == part or used in LAYERS.get(part, ())
        outside += 0 if allowed else n
        print('%-6s -> %-6s %3d%s' % (part, used, n, '' if allowed else '  outside the layering'))
    return 1 if outside else 0


def qualify(files):
    owner = header_folders()
    if not files:
        for tree in TREES:
            for top, _, names in os.walk(os.path.join(ROOT, tree)):
                files += [os.path.join(top, n) for n in names
                          if n.endswith(('.c', '.cpp', '.h'))]
    for path in files:
        rewrite(path, owner)


if __name__ == '__main__':
    if sys.argv[1:2] == ['--qualify']:
        qualify(sys.argv[2:])
    else:
        sys.exit(graph())
