# Shell functions for the scripts that run Windows test programs under Wine (sourced, POSIX sh):
# a prefix of the script's own, removed with its wineserver at exit, and the programs' checks read.

# wine_prefix NAME: a new folder $work (NAME.XXXXXX under $TMPDIR) holding the prefix, quiet Wine
# without the .NET and HTML engines, both gone when the script exits.
wine_prefix() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  trap wine_prefix_remove EXIT
}

wine_prefix_remove() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}

# The prefix made ready before the first program, or the script ends with one failed check.
wine_boot() {
  wine wineboot -i >/dev/null 2>&1 || { echo "FAIL wineboot"; exit 1; }
}

# run PROGRAM [ARG...]: a Windows program's output, without carriage returns.
run() {
  wine "$@" 2>/dev/null | tr -d '\r'
}

# run_checks OUTPUT NAME PROGRAM [ARG...]: runs a program that prints "ok ..." or "FAIL ..." a check
# and "done" at its end; shows its output (kept in OUTPUT) and adds its failed checks, and one for a
# program that stopped before "done", to $failures.
run_checks() {
  out=$1
  name=$2
  shift 2
  run "$@" >"$out"
  cat "$out"
  [ "$(tail -n 1 "$out")" = done ] || { echo "FAIL $name stopped early"; failures=$((failures + 1)); }
  failures=$((failures + $(grep -c '^FAIL' "$out")))
}
