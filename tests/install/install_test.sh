#!/usr/bin/env bash
# Installs the build into a staging prefix (DESTDIR) and runs keldwick-cli
# from it: an installed copy keeps its files in the XDG directories (or their
# fallbacks under HOME), whether or not its directory can be written, while a
# copy of the program alone keeps them next to itself. Checks that the manual
# page names every option and exit status of --help. Then builds the Debian
# package, checks its files and dependencies, and has lintian find no error
# and no warning in it.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}

DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
bin=$work/stage/usr/bin
installed_files=(usr/bin/keldwick usr/bin/keldwick-cli usr/share/applications/keldwick.desktop
  usr/share/icons/hicolor/32x32/apps/keldwick.png usr/share/man/man1/keldwick.1.gz
  usr/share/man/man1/keldwick-cli.1.gz usr/share/man/zh_CN/man1/keldwick.1.gz
  usr/share/man/zh_CN/man1/keldwick-cli.1.gz usr/share/doc/keldwick/copyright
  usr/share/doc/keldwick/changelog.gz usr/share/doc/keldwick/README.md
  usr/share/keldwick/installed)
for file in "${installed_files[@]}"; do
  [[ -f $work/stage/$file ]] || fail "not installed: $file"
done

# Each manual page, English and Chinese, names every option and every exit
# status that --help names in its language (written in roff, "-" as "\-").
for page in "man1 en_US.UTF-8 Exit status:" "zh_CN/man1 zh_CN.UTF-8 退出状态："; do
  read -r dir locale heading <<<"$page"
  manual=$(gzip -dc "$work/stage/usr/share/man/$dir/keldwick-cli.1.gz")
  help=$(LANGUAGE= LC_ALL= LC_MESSAGES= LANG=$locale "$bin/keldwick-cli" --help)
  grep -q "^$heading" <<<"$help" || fail "--help under $locale has no '$heading'"
  for option in $(grep -oE '(^|[ [])--?[a-z][a-z-]*' <<<"$help" | tr -d ' [' | sort -u); do
    grep -qF -- "${option//-/\\-}" <<<"$manual" ||
      fail "$dir/keldwick-cli.1 does not describe $option (add it to packaging/man)"
  done
  for status in $(sed -n "/^$heading/,\$p" <<<"$help" | grep -oE '^  [0-9]+(\+N)?' | tr -d ' '); do
    grep -qE "^\.BI? ${status%+N}(\+ N)?\$" <<<"$manual" ||
      fail "$dir/keldwick-cli.1 does not describe exit status $status (add it to packaging/man)"
  done
done
file "$work/stage/usr/share/icons/hicolor/32x32/apps/keldwick.png" | grep -q "32 x 32" ||
  fail "the icon is not a 32 x 32 PNG"
grep -qx "Exec=keldwick" "$work/stage/usr/share/applications/keldwick.desktop" ||
  fail "the desktop entry does not start keldwick"

# One engine on loopback that finds one link for a.test.
python3 - "$work/port" <<'PY' &
import http.server, os, sys
class Engine(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<a href="http://other.example/view?a.test">r</a>' if "q=a.test" in self.path else b""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Engine)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.server_port))
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 200); do
  [[ -s $work/port ]] && break
  sleep 0.05
done
port=$(cat "$work/port")
[[ -n $port ]] || fail "the loopback engine did not start"

ini="engines = mine
[engine mine]
url = http://127.0.0.1:$port/?q={query}&p={page}
link = href=\"([^\"]*)\"
next = NEXT"
echo a.test >"$work/addresses"
link=$'http://other.example/view?a.test\r'

# Runs keldwick-cli from the stage with its directory read-only: a read-only
# bind mount for root (who writes anywhere otherwise), the mode bits for
# everybody else.
run_read_only() {
  if [[ $(id -u) == 0 ]]; then
    unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && exec "$@"' \
      "$bin" "$bin/keldwick-cli" "$@"
  else
    chmod a-w "$bin"
    "$bin/keldwick-cli" "$@"
    chmod u+w "$bin"
  fi
}

check_places() {  # $1 data directory, $2 config directory
  mkdir -p "$2"
  printf '%s\n' "$ini" >"$2/keldwick.ini"
  run_read_only "$work/addresses" >/dev/null 2>"$work/err" || fail "keldwick-cli failed: $(cat "$work/err")"
  [[ $(cat "$1/so.txt") == "$link" ]] || fail "so.txt is not in $1"
  run_read_only --list-engines | grep "^mine" | grep -q "$2/keldwick.ini:2" ||
    fail "keldwick.ini was not read from $2"
  # --help names the places of this copy, not the program directory.
  run_read_only --help >"$work/help"
  grep -qxF "  keldwick.ini  $2/keldwick.ini" "$work/help" &&
    grep -qxF "  so.txt        $1/so.txt" "$work/help" ||
    fail "--help does not name $2/keldwick.ini and $1/so.txt: $(tail -4 "$work/help")"
}

export HOME=$work/home
mkdir -p "$HOME"
unset KELDWICK_ENGINES KELDWICK_PROXY KELDWICK_CSV_FILE KELDWICK_OUTPUT_FILE
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
check_places "$XDG_DATA_HOME/keldwick" "$XDG_CONFIG_HOME/keldwick"
unset XDG_DATA_HOME XDG_CONFIG_HOME
check_places "$HOME/.local/share/keldwick" "$HOME/.config/keldwick"
[[ -z $(ls "$bin" | grep -v '^keldwick\(-cli\)\?$') ]] || fail "files written next to the program"

# An installed copy whose directory can be written (an install under the
# home directory) uses the XDG directories all the same.
export XDG_DATA_HOME=$work/data2 XDG_CONFIG_HOME=$work/config2
mkdir -p "$XDG_CONFIG_HOME/keldwick"
printf '%s\n' "$ini" >"$XDG_CONFIG_HOME/keldwick/keldwick.ini"
"$bin/keldwick-cli" "$work/addresses" >/dev/null 2>"$work/err" ||
  fail "keldwick-cli failed in a writable install: $(cat "$work/err")"
[[ $(cat "$XDG_DATA_HOME/keldwick/so.txt") == "$link" ]] ||
  fail "a writable installed copy did not write so.txt to $XDG_DATA_HOME/keldwick"
[[ -z $(ls "$bin" | grep -v '^keldwick\(-cli\)\?$') ]] || fail "files written next to the program"

# The program copied alone (an unpacked copy) keeps the files next to it.
mkdir "$work/unpacked"
cp "$bin/keldwick-cli" "$work/unpacked/"
printf '%s\n' "$ini" >"$work/unpacked/keldwick.ini"
"$work/unpacked/keldwick-cli" "$work/addresses" >/dev/null 2>&1 ||
  fail "keldwick-cli failed next to itself"
[[ $(cat "$work/unpacked/so.txt") == "$link" ]] || fail "so.txt is not next to the program"

# The Debian package: its files and the libraries it depends on.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in "${installed_files[@]}"; do
  grep -q " ./$file\$" <<<"$contents" || fail "the package lacks $file"
done
# Nothing but those files (and their directories): no test fixture.
extra=$(grep -v '/$' <<<"$contents" | awk '{print $NF}' | sed 's|^\./||' |
  grep -vxF -f <(printf '%s\n' "${installed_files[@]}") || true)
[[ -z $extra ]] || fail "the package holds files it should not: $extra"
for program in keldwick keldwick-cli; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/bin/$program" >"$work/$program.packaged"
  file "$work/$program.packaged" | grep -q ", stripped" || fail "$program is not stripped"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qF "fonts-wqy-microhei | fonts-noto-cjk" <<<"$recommends" ||
  fail "the package does not recommend a CJK font: $recommends"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libcurl libpcre2-8 zlib1g; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
[[ $recommends == *qt6-translations-l10n* ]] ||
  fail "the package does not recommend qt6-translations-l10n"
# Debian's own checker: no error and no warning.
lintian --fail-on error,warning "$deb" \
  >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
echo "install_test: passed"
