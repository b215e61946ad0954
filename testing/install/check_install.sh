#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix (an install must
# not depend on where it was made), and checks it:
# - it holds exactly the files the build's install list names (deliverables,
#   their exported headers, package and pkg-config files, host stand-ins);
# - the deliverables and stand-ins it installs are those of the checked-in
#   list (testing/install/deliverables.txt);
# - each deliverable library exports exactly the names of its export list;
# - no installed program or library has a run path other than $ORIGIN (a host
#   stand-in may also name the Java VM's library folder, --jvm-dir, outside
#   the prefix), and no installed file names the prefix it was installed to;
# - an install of the component "deliverables" alone, as a target image takes
#   it, holds exactly the deliverables' files, and each header it holds
#   compiles on its own with this build's compiler (the JDK's include folders
#   given for <jni.h>).
# On the host (--consumer) also: every installed program and library finds
# the libraries it needs, the Java VM's included, and an outside consumer is
# configured and built against the moved prefix, once through the CMake
# package and once through the pkg-config files, and run; the first build must
# read no header of this source tree or its builds, and must not look for a
# JDK, which it is kept from finding. A second consumer (--bridge-consumer)
# asks the package for the JNI bridge, with the JDK, and is built, with
# nothing but the bridge's target, and run.
#
# check_install.sh --build DIR --expected FILE --deliverables FILE [--nm NM]
#                  --cxx COMPILER [--cxx-flags FLAGS] [--jvm-dir DIR]
#                  [--consumer DIR --bridge-consumer DIR --generator NAME]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
nm_tool=nm
consumer="" bridge_consumer="" cxx="" generator="" cxx_flags="" jvm_dir=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --expected) expected=$2 ;;
    --deliverables) deliverables=$2 ;;
    --nm) nm_tool=$2 ;;
    --consumer) consumer=$2 ;;
    --bridge-consumer) bridge_consumer=$2 ;;
    --cxx) cxx=$2 ;;
    --generator) generator=$2 ;;
    --cxx-flags) cxx_flags=$2 ;;
    --jvm-dir) jvm_dir=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/osp-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Prints the lines only in the first list as "missing", only in the second as
# "extra"; fails when there are any.
compare() {
  local what=$1 want=$2 have=$3
  if [ "$want" != "$have" ]; then
    fail "$what"
    diff <(echo "$want") <(echo "$have") | sed -n 's/^</  missing: /p; s/^>/  extra:   /p'
  fi
}

if ! cmake --install "$build" --prefix "$work/installed" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
mv "$work/installed" "$work/prefix"
prefix=$work/prefix

want=$(awk '{ print $3 }' "$expected" | sort -u)
have=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
compare "the installed files differ from the build's install list" "$want" "$have"

want=$(sed 's/#.*//' "$deliverables" | awk 'NF { print $1, $2 }' | sort)
have=$(awk '$1 == "binary" { print $2, $3 }' "$expected" | sort)
compare "the installed deliverables and stand-ins differ from $(basename "$deliverables")" "$want" "$have"

while read -r path list; do
  NM=$nm_tool bash "$source_root/cmake/check_exports.sh" "$prefix/$path" "$list" > "$work/exports.log" ||
    fail "$(cat "$work/exports.log")"
done < <(awk '$1 == "binary" && NF == 4 { print $3, $4 }' "$expected")

binaries=$(awk '$1 == "binary" { print $3 }' "$expected")
while read -r component path; do
  [ -f "$prefix/$path" ] || continue
  paths=$(readelf -d "$prefix/$path" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' '\n')
  for p in $paths; do
    case $p in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) [ "$component" = host-stand-ins ] && [ -n "$jvm_dir" ] && [ "$p" = "$jvm_dir" ] ||
           fail "$path has the run path $p" ;;
    esac
  done
done < <(awk '$1 == "binary" { print $2, $3 }' "$expected")
if grep -rlF "$work/installed" "$prefix" > "$work/named.log"; then
  fail "installed files name the prefix they were installed to: $(cat "$work/named.log")"
fi

# The JDK, for <jni.h>: where JAVA_HOME says, else the one javac belongs to.
jdk=${JAVA_HOME:-}
if [ -z "$jdk" ] && command -v javac > /dev/null; then
  jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
fi

# A target image installs the deliverables alone: every header it gets must
# compile with what it gets.
if ! cmake --install "$build" --component deliverables --prefix "$work/deliverables" \
     > "$work/install-deliverables.log" 2>&1; then
  cat "$work/install-deliverables.log"
  exit 1
fi
compare "the deliverables-only install differs from the build's install list" \
  "$(awk '$2 == "deliverables" { print $3 }' "$expected" | sort -u)" \
  "$(cd "$work/deliverables" && find . -type f -o -type l | sed 's|^\./||' | sort)"
headers=$(cd "$work/deliverables" && find . -path './include/*.h' | sed 's|^\./include/||' | sort)
[ -n "$headers" ] || fail "the deliverables-only install holds no header"
for header in $headers; do
  # From the work folder, so that nothing of this tree is near.
  # shellcheck disable=SC2086 # the flags are words
  if ! (cd "$work" && echo "#include <$header>" |
        "$cxx" -std=c++17 $cxx_flags -Wall -Wextra -Werror -fsyntax-only \
          -I"$work/deliverables/include" -I"$jdk/include" -I"$jdk/include/linux" -x c++ -) \
       > "$work/header.log" 2>&1; then
    fail "the installed header $header does not compile on its own in a deliverables-only install"
    sed 's/^/  /' "$work/header.log"
  fi
done

if [ -z "$consumer" ]; then
  [ $failed -eq 0 ] && echo "install checked: $(echo "$want" | wc -l) deliverables and stand-ins"
  exit $failed
fi

# The Java VM's library too: a program that loads the JNI bridge, as a VM
# does, must find it.
for path in $binaries; do
  [ -f "$prefix/$path" ] || continue
  missing=$(ldd "$prefix/$path" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    fail "$path needs libraries that are not found: $(echo "$missing" | tr -s ' \t' ' ')"
  fi
done

# The consumer from a copy of its folder, so that nothing of this tree is near.
# It uses no JNI target, so it must configure on a machine without a JDK:
# without JAVA_HOME, and with headers and libraries looked for only below a
# folder that does not exist, FindJNI finds none here.
cp -r "$consumer" "$work/src"
if env -u JAVA_HOME cmake --no-warn-unused-cli -S "$work/src" -B "$work/package" -G "$generator" \
     -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
     -DCMAKE_FIND_ROOT_PATH="$work/no-jdk" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
     -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
     -DCMAKE_PREFIX_PATH="$prefix" > "$work/package.log" 2>&1 &&
   cmake --build "$work/package" -j 2 >> "$work/package.log" 2>&1 &&
   "$work/package/consumer"; then
  found=$(sed -n 's/^osp_native_DIR:PATH=//p' "$work/package/CMakeCache.txt")
  [ "$found" = "$prefix/lib/cmake/osp_native" ] || fail "the consumer found the package in $found"
  looked=$(grep -E '^(JAVA|JNI)_' "$work/package/CMakeCache.txt" || true)
  [ -z "$looked" ] || fail "the consumer's configuration looked for a JDK: $looked"
  if [ "$generator" = Ninja ]; then
    # Every header the compiler read, by the build's dependency records.
    read_headers=$(ninja -C "$work/package" -t deps | awk '/^    / { print $1 }' | sort -u)
    leaked=$(echo "$read_headers" | grep -F "$source_root" || true)
    [ -z "$leaked" ] || fail "the consumer read headers of the source tree: $leaked"
    echo "$read_headers" | grep -qF "$prefix/include/ospdcr.h" ||
      fail "the consumer's dependency records do not show the installed headers"
  fi
else
  cat "$work/package.log"
  fail "the consumer did not build or run through the CMake package"
fi

# The same program on one command line, with what pkg-config says. The run
# path is the caller's business; pkg-config gives none.
if flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs disparity_refocus stereo_calib) &&
   # shellcheck disable=SC2086 # the flags are words
   "$cxx" -std=c++17 $cxx_flags "$work/src/consumer.cpp" $flags -Wl,-rpath,"$prefix/lib" \
     -o "$work/pkg-config-consumer" &&
   "$work/pkg-config-consumer"; then
  :
else
  fail "the consumer did not build or run through the pkg-config files"
fi

# The JNI bridge's consumer, with the JDK as its user has it.
cp -r "$bridge_consumer" "$work/bridge-src"
if JAVA_HOME=$jdk cmake -S "$work/bridge-src" -B "$work/bridge" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
     -DCMAKE_PREFIX_PATH="$prefix" > "$work/bridge.log" 2>&1 &&
   cmake --build "$work/bridge" -j 2 >> "$work/bridge.log" 2>&1 &&
   "$work/bridge/bridge_consumer"; then
  :
else
  cat "$work/bridge.log"
  fail "the JNI bridge's consumer did not build or run through the CMake package"
fi

[ $failed -eq 0 ] && echo "install checked and consumers built and run against $prefix"
exit $failed
