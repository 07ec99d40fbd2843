#!/usr/bin/env bash
# Checks the tree's formatting, as test.sh does before it builds:
# - C++ (src/, tests/, bench/, fuzz/): clean under .clang-format
#   (clang-format -i FILE mends a file);
# - Java (device/, src/interop/java/, tests/interop/java/): no tab, no
#   trailing blank, a newline at the end, at most 140 columns.
# Prints one line per fault and fails when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t cpp < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h')
if [ ${#cpp[@]} -gt 0 ] && ! clang-format --dry-run -Werror "${cpp[@]}"; then
  echo "check-format: C++ above is not as .clang-format has it: clang-format -i FILE" >&2
  status=1
fi

mapfile -t java < <(git ls-files -- '*.java')
if [ ${#java[@]} -gt 0 ]; then
  if ! awk '
    /\t/ { printf "%s:%d: a tab (indent with spaces)\n", FILENAME, FNR; bad = 1 }
    / +$/ { printf "%s:%d: trailing blanks\n", FILENAME, FNR; bad = 1 }
    length($0) > 140 { printf "%s:%d: %d columns (at most 140)\n", FILENAME, FNR, length($0); bad = 1 }
    END { exit bad }' "${java[@]}" >&2; then
    status=1
  fi
  for f in "${java[@]}"; do
    if [ -s "$f" ] && [ "$(tail -c1 "$f" | od -An -tx1 | tr -d ' ')" != "0a" ]; then
      echo "$f: no newline at the end" >&2
      status=1
    fi
  done
fi
exit $status
