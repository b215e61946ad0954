#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list kept
# beside it (one name a line, '#' starts a comment). Prints the difference.
# The linker's own section markers (__bss_start, _edata, _end) and the
# AddressSanitizer's one-definition markers of exported data are not ours.
set -euo pipefail
library=$1
list=$2
nm_tool=${NM:-nm}
actual=$("$nm_tool" -D --defined-only "$library" | awk 'NF == 3 { print $3 }' |
  grep -vxE '__bss_start|_edata|_end|__odr_asan[._].*' | sort -u)
expected=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols of $(basename "$library") differ from $(basename "$list"):"
  diff <(echo "$expected") <(echo "$actual") | sed -n 's/^</missing: /p; s/^>/extra:   /p'
  exit 1
fi
echo "$(echo "$expected" | wc -l) exported symbols match"
