#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the .deb and holds it, its desktop entry, its metainfo and its manual to Debian's and
# the software centres' checks: any error or warning fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/build-suite"
cpack >/dev/null
package=$(ls memstatus_*.deb | head -n 1)

# As root lintian says so on stderr; only its tags count.
tags=$(lintian --info --pedantic "$package" 2>/dev/null | grep -E '^[EW]:' || true)
[ -z "$tags" ] || { echo "lintian: $tags"; exit 1; }

# The sources, and what the build made of them with the addresses it was given.
for metainfo in "$root/app" "$root/build-suite/app"; do
    appstreamcli validate --no-net "$metainfo/org.memstatus.MemStatus.metainfo.xml"
done
desktop-file-validate "$root/app/org.memstatus.MemStatus.desktop"

for manual in "$root/docs/memstatus.1" "$root/build-suite/memstatus.1"; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man: $warnings"; exit 1; }
done
# The scripts, the VM's scripts among them, and the Python tests.
(cd "$root" && shellcheck -S warning -x -P SCRIPTDIR scripts/* tests/*/*.sh .ci/run)
(cd "$root" && git ls-files '*.py' | xargs /usr/bin/python3 -m pyflakes)
# The tree as .clang-format has it.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)
# The README's and the docs' relative links and anchors.
/usr/bin/python3 "$root/tests/docs/links.py" "$root"
# Each folder keeps to its layer: widgets in the window alone, no include from above.
/usr/bin/python3 "$root/tests/docs/layers.py" "$root"
echo "$package: lintian, appstreamcli, desktop-file-validate and man find nothing to say"
