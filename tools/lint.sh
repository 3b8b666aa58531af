#!/usr/bin/env bash
# The Python checks: mypy (every function typed: --disallow-untyped-defs)
# over the hunt's package and its launcher, and pyflakes over the package,
# its tests, the program's end-to-end tests and the bench scripts. Both run
# under Debian's interpreter (/usr/bin/python3), which imports Debian's
# python3-mypy and python3-pyflakes (tools/install-deps.sh test installs them).
# Usage: tools/lint.sh [--skip-missing]   (with it, status 77 when a checker
# is not installed: CTest's skip)
set -euo pipefail
cd "$(dirname "$0")/.."
python=${LINT_PYTHON:-/usr/bin/python3}
missing=()
for m in mypy pyflakes; do
  "$python" -c "import $m" 2>/dev/null || missing+=("python3-$m")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "lint: $python cannot import ${missing[*]#python3-}; install ${missing[*]} (tools/install-deps.sh test)" >&2
  [ "${1:-}" = "--skip-missing" ] && exit 77
  exit 1
fi
# The cache outside the tree: the source stays as git has it.
cache=${TMPDIR:-/tmp}/drix-lint-mypy-$(id -u)
"$python" -m mypy --cache-dir "$cache" --disallow-untyped-defs --no-error-summary \
  tools/hunt_lib tools/hunt
"$python" -m pyflakes tools/hunt tools/hunt_lib tests/tools/hunt tests/e2e tests/docs bench/*.py
echo "lint: mypy and pyflakes clean"
