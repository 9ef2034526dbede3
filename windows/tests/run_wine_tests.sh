#!/bin/sh
# Drives QXPROBIX.dll under Wine in a fresh prefix of its own: registration with regsvr32 (the
# keys checked with reg query), every member read by VBScript and JScript through cscript and
# checked against the same facts read by probix_facts, puts and errors as scripts see them, the
# C++ client, the Invoke cases that the Linux build answers too, unregistration, and where the
# runtime's LoadRegTypeLib finds a library registered under chosen locales (the committed table).
# Usage: run_wine_tests.sh BUILD_DIR TESTS_DIR INVOKE_CASES_DIR
set -u
build=$1
tests=$2
invoke=$3
. "$(dirname "$0")/../../tests/support/wine_prefix.sh"
wine_prefix probix-wine
unset DISPLAY WAYLAND_DISPLAY
failures=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

ok() {
  echo "ok $*"
}

wine_boot
dir="$WINEPREFIX/drive_c/probix"
mkdir -p "$dir"
cp "$build/QXPROBIX.dll" "$build/probix_facts.exe" "$build/probix_client.exe" \
  "$build/invoke_answers.exe" "$build/typelib_locales.exe" "$tests/members.js" "$tests/puts.vbs" \
  "$dir/"
cp "$invoke/cases.tsv" "$dir/invoke-cases.tsv"
cp "$invoke/../typelib-locales.tsv" "$dir/"
cd "$dir" || exit 1

ids=$(run probix_facts.exe ids)
clsid=${ids% *}
libid=${ids#* }
class_key="HKCR\\CLSID\\$clsid"

# The value of one key's default (or named) value, as reg query prints it.
reg_value() {
  if [ $# -eq 2 ]; then
    run reg query "$1" /v "$2" | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
  else
    run reg query "$1" /ve | awk '/REG_SZ/ { sub(/.*REG_SZ[ \t]+/, ""); print }'
  fi
}

expect_value() {  # key, expected text (default value)
  actual=$(reg_value "$1")
  if [ "$actual" = "$2" ]; then ok "$1 = $2"; else fail "$1: '$actual' instead of '$2'"; fi
}

# expected file, answers file, check name, what agreeing answers are, what heads their differences
expect_answers() {
  if [ -s "$2" ] && diff "$1" "$2" >"$2.diff"; then
    ok "$3: $(wc -l <"$2") $4"
  else
    echo "$5"
    cat "$2.diff"
    fail "$3"
  fi
}

expect_absent() {
  if wine reg query "$1" >/dev/null 2>&1; then fail "$1 still present"; else ok "$1 absent"; fi
}

# ---- Registration ----
if wine regsvr32 /s 'C:\probix\QXPROBIX.dll' >/dev/null 2>&1; then ok regsvr32; else fail regsvr32; fi
expect_value 'HKCR\QXPROBIX.Probix' 'Probix Control'
expect_value 'HKCR\QXPROBIX.Probix\CLSID' "$clsid"
expect_value "$class_key" 'Probix Control'
expect_value "$class_key\\InprocServer32" 'C:\probix\QXPROBIX.dll'
expect_value "$class_key\\ProgID" 'QXPROBIX.Probix'
expect_value "$class_key\\ToolboxBitmap32" 'C:\probix\QXPROBIX.dll, 1'
expect_value "$class_key\\MiscStatus" '0'
expect_value "$class_key\\MiscStatus\\1" '132241'
expect_value "$class_key\\TypeLib" "$libid"
expect_value "$class_key\\Version" '1.1'
if wine reg query "$class_key\\Control" >/dev/null 2>&1; then ok Control; else fail Control; fi
expect_value "HKCR\\TypeLib\\$libid\\1.0" 'Torvel Probix OLE Control'
expect_value "HKCR\\TypeLib\\$libid\\1.0\\409\\win64" 'C:\probix\QXPROBIX.dll'

# ---- Scripts ----
run probix_facts.exe vbscript >members.vbs
lists=$(run probix_facts.exe list)
properties=$(echo "$lists" | sed -n 1p)
indexed=$(echo "$lists" | sed -n 2p)

check_reads() {  # script output file, label
  if [ "$(tail -n 1 "$1")" != done ]; then
    fail "$2 stopped early after: $(tail -n 1 "$1")"
  elif run probix_facts.exe check "$(basename "$1")" >"$1.check"; then
    ok "$2: $(tail -n 1 "$1.check")"
  else
    cat "$1.check"
    fail "$2"
  fi
}
run cscript //nologo members.vbs >vbscript.out
check_reads vbscript.out "VBScript reads every member"
run cscript //nologo members.js "$properties" "$indexed" >jscript.out
check_reads jscript.out "JScript reads every member"

run_checks puts.out puts.vbs cscript //nologo puts.vbs

# ---- The C++ client ----
run_checks client.out probix_client probix_client.exe 'C:\probix\QXPROBIX.dll'

# ---- The Invoke cases: the Linux build's answers, except where windows.tsv says the runtime's
# conversions differ ----
run invoke_answers.exe invoke-cases.tsv >invoke.out
awk -F '\t=>\t' 'FNR == NR { if ($0 !~ /^#/ && NF == 2) { split($2, a, "\t"); w[$1] = a[1] } next }
  /^#/ || NF < 2 { next }
  { print $1 "\t=>\t" (($1 in w) ? w[$1] : $2) }' "$invoke/windows.tsv" "$invoke/answers.tsv" \
  >invoke.expected
expect_answers invoke.expected invoke.out "Invoke cases" \
  "answers as the Linux build gives them" \
  "the Windows build's Invoke answers differ (< expected, > Windows build):"

# ---- Unregistration ----
if wine regsvr32 /u /s 'C:\probix\QXPROBIX.dll' >/dev/null 2>&1; then ok "regsvr32 /u"; else fail "regsvr32 /u"; fi
expect_absent 'HKCR\QXPROBIX.Probix'
expect_absent "$class_key"
expect_absent "HKCR\\TypeLib\\$libid"

# ---- Where LoadRegTypeLib finds a library, with the module unregistered: the measured table ----
run typelib_locales.exe 'C:\probix\QXPROBIX.dll' typelib-locales.tsv >locales.out
grep -v '^#' typelib-locales.tsv >locales.expected
expect_answers locales.expected locales.out "LoadRegTypeLib locale lookups" \
  "locale lookups as tests/control/module/typelib-locales.tsv has them" \
  "the runtime's locale lookups differ (< committed, > runtime):"
expect_absent "HKCR\\TypeLib\\$libid"

echo "$failures failures"
[ "$failures" -eq 0 ]
