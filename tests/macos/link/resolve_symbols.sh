#!/bin/bash
# Stands in for the linker of an Apple build made on Linux (see apple_toolchain.cmake): given the
# link command CMake generates for an executable, resolves its symbols as ld64 would, and fails,
# naming each symbol and the object that needs it, when one is defined by nothing the executable
# links and is not in apple_symbols.txt, what Apple's libraries provide. On success it writes, in
# place of the executable, the symbols it took from Apple's libraries.
#
#   resolve_symbols.sh <compiler> <arguments of the link...>
#
# Objects are always loaded; an archive member only when it defines a symbol still needed, as ld64
# loads them (in any order). The host's builds of Homebrew's libraries (speexdsp, googletest, ELF
# files) stand in for theirs: what they define counts as provided, with Mach-O's leading
# underscore; what they need is theirs to find.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)

# LLVM's tools from beside the compiler, with its version suffix (clang++-14: llvm-nm-14).
compiler=$1
shift
suffix=${compiler##*/clang++}
llvm() {
  if [ -x "$(dirname "$compiler")/llvm-$1$suffix" ]; then echo "$(dirname "$compiler")/llvm-$1$suffix"; else echo "llvm-$1"; fi
}
nm=$(llvm nm) cxxfilt=$(llvm cxxfilt) objdump=$(llvm objdump)

output="" objects=() archives=() hosts=() frameworks=" libSystem " unknown=""
while [ $# -gt 0 ]; do
  case "$1" in
    -o) output=$2; shift ;;
    -framework) frameworks+="$2 "; shift ;;
    -Xlinker | -target | -arch | -isystem | -isysroot) shift ;;
    -lSystem | -lc | -lm | -lpthread | -ldl) ;;
    -l*) unknown+=" $1" ;;
    -*) ;;
    *.o) objects+=("$1") ;;
    *.a | *.so | *.so.* | *.dylib)
      case $("$objdump" -f "$1" 2>/dev/null | grep -m1 'file format') in
        *mach-o*) archives+=("$1") ;;
        *elf*) hosts+=("$1") ;;
        *) unknown+=" $1" ;;
      esac
      ;;
  esac
  shift
done
[ -n "$output" ] || { echo "resolve_symbols.sh: no -o in the link command" >&2; exit 2; }
if [ -n "$unknown" ]; then
  echo "$output would not link on a Mac: it links$unknown, which no Apple library provides" >&2
  exit 1
fi

# One line per symbol: <unit> <kind> <type> <name>, kind "object", "member" or "host".
symbols() {
  [ ${#objects[@]} -eq 0 ] || "$nm" -P -A --extern-only "${objects[@]}" | awk '{sub(/:$/, "", $1); print $1, "object", $3, $2}'
  [ ${#archives[@]} -eq 0 ] || "$nm" -P -A --extern-only "${archives[@]}" | awk '{sub(/:$/, "", $1); print $1, "member", $3, $2}'
  [ ${#hosts[@]} -eq 0 ] || "$nm" -P -A --extern-only --defined-only -D "${hosts[@]}" 2>/dev/null | awk '{print "host", "host", $3, "_" $2}'
  [ ${#hosts[@]} -eq 0 ] || "$nm" -P -A --extern-only --defined-only "${hosts[@]}" 2>/dev/null | awk '{print "host", "host", $3, "_" $2}'
}

# Loads objects, then the members that define what is still needed, until nothing more is;
# prints "<symbol> <unit that needs it>" for each symbol nothing in the link defines.
unresolved=$(symbols | awk '
  $3 ~ /^[Uvw]$/ { if ($2 != "host") needs[$1] = needs[$1] " " $4; next }
  $2 == "member" { if (!($4 in member)) member[$4] = $1; next }
  { defined[$4] = 1; if ($2 == "object") loaded[$1] = 1 }
  END {
    for (unit in loaded) queue[++tail] = unit
    for (head = 1; head <= tail; head++) {
      n = split(needs[queue[head]], wanted, " ")
      for (i = 1; i <= n; i++) {
        name = wanted[i]
        if (name in defined) continue
        if (name in member && !(member[name] in loaded)) {
          loaded[member[name]] = 1
          queue[++tail] = member[name]
          continue
        }
        if (name in member) continue
        if (!(name in missing)) missing[name] = queue[head]
      }
    }
    for (name in missing) if (!(name in member) && !(name in defined)) print name, missing[name]
  }' | sort)

# Each of those by its demangled name: taken from an Apple library the link names, or reported.
[ -z "$unresolved" ] && { : > "$output"; exit 0; }
demangled=$(printf '%s\n' "$unresolved" | cut -d' ' -f1 | "$cxxfilt" -_)
report=$(paste -d' ' <(printf '%s\n' "$demangled" | tr ' ' '\037') <(printf '%s\n' "$unresolved") |
  awk -v linked="$frameworks" -v list="$here/apple_symbols.txt" '
    BEGIN {
      while ((getline line < list) > 0) {
        if (line ~ /^#/ || line == "") continue
        if (line ~ /^\[.*\]$/) { section = substr(line, 2, length(line) - 2); continue }
        if (section == "C++ library") patterns[line] = 1
        else library[line] = section
      }
    }
    {
      name = $1; gsub("\037", " ", name); symbol = substr($2, 2); unit = $3
      if (name == $2) name = symbol  # not C++: the C name
      for (p in patterns) if (name ~ p) next
      if (symbol in library) {
        from = library[symbol]
        if (from == "libSystem" || from == "host headers" || index(linked, " " from " ")) { print "ok", symbol; next }
        print "bad", unit ": " name " is in " from ", which the link does not name (-framework " from ")"
        next
      }
      print "bad", unit ": " name (name == symbol ? "" : " (" $2 ")") " is defined by nothing this executable links"
    }')
printf '%s\n' "$report" | awk '$1 == "ok" { print $2 }' > "$output"
if printf '%s\n' "$report" | grep -q '^bad '; then
  rm -f "$output"
  {
    echo "$output would not link on a Mac:"
    printf '%s\n' "$report" | sed -n 's/^bad /  /p'
    echo "(A symbol Apple's libraries export goes in tests/macos/link/apple_symbols.txt.)"
  } >&2
  exit 1
fi
