#!/usr/bin/env bash
# Build the examples against the installed tarnik, each in a fresh
# folder outside the source tree, and check their results.
#   examples/native/build_and_check.sh [python]
set -euo pipefail
python=${1:-python3}
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp -r "$here/c" "$work/c"
"$python" -m pip install -q --no-build-isolation --no-deps --target "$work/lib" "$work/c"

cp -r "$here/cython" "$work/cython"
"$python" -m pip install -q --no-build-isolation --no-deps --target "$work/lib" "$work/cython"

cmake -S "$here/cpp" -B "$work/cpp" -DPython_EXECUTABLE="$(command -v "$python")" \
      -Dtarnik_DIR="$("$python" -m tarnik --cmakedir)" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$work/lib" >/dev/null
cmake --build "$work/cpp" >/dev/null

for module in norms_c norms_cpp norms_cython; do
    PYTHONPATH="$work/lib${PYTHONPATH:+:$PYTHONPATH}" "$python" "$here/check.py" "$module"
done

cp -r "$here/threads" "$work/threads"
"$python" -m pip install -q --no-build-isolation --no-deps --target "$work/lib" "$work/threads"
PYTHONPATH="$work/lib${PYTHONPATH:+:$PYTHONPATH}" "$python" "$here/threads/check.py"
